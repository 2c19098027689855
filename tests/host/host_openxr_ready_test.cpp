// The OpenXR ready file: refused paths, the error receipt of an invalid or failed load, the ready receipt once the
// OpenXR session submits a frame after the load, one receipt per session, and the retry after a failed write.
#include "host/host_openxr_ready.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/bios/cd_boot_disc.h"

namespace {

namespace fs = std::filesystem;

class host_openxr_ready : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("openxr_ready_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        path_ = (dir_ / "ready.json").string();
        openxr_ready_reset();
        SavestateStatus st{};
        savestate_get_status(&st);
        base_generation_ = st.generation;
    }
    void TearDown() override {
        openxr_ready_reset();
        fs::remove_all(dir_);
    }

    // A running OpenXR session that has submitted `submitted` frames, and save states at rest.
    OpenXrReadyView running(uint64_t submitted) const {
        OpenXrReadyView v{};
        v.frame = 42;
        v.now_ms = 10000;
        v.session_generation = v.submitted_session_generation = 1;
        v.session = v.running = v.tracking = 1;
        v.submitted = submitted;
        v.savestate.generation = base_generation_;
        v.savestate_json = "\"generation\":0";
        return v;
    }

    std::string receipt() const {
        std::ifstream f(path_);
        std::stringstream text;
        text << f.rdbuf();
        return text.str();
    }

    fs::path dir_;
    std::string path_;
    uint32_t base_generation_ = 0;
};

TEST_F(host_openxr_ready, refused_paths_leave_the_receipt_off) {
    std::ofstream(dir_ / "taken") << "keep";
    const struct {
        std::string path;
        const char* message;
    } cases[] = {
        {(dir_ / "taken").string(), "refusing existing OpenXR readiness path"},
        {(dir_ / "taken" / "below").string(), "refusing unreadable OpenXR readiness path"},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(openxr_ready_configure(c.path.c_str(), nullptr), 0) << c.path;
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.message) EXPECT_NE(err.find(c.message), std::string::npos) << err;
        else EXPECT_EQ(err, "");
        openxr_ready_session_started();
        openxr_ready_step(running(5));
    }
    std::ifstream kept(dir_ / "taken");
    std::string text;
    kept >> text;
    EXPECT_EQ(text, "keep") << "a refused path is never written";
}

TEST_F(host_openxr_ready, an_invalid_slot_is_reported_at_once) {
    for (const char* slot : {"12", "-1", "3x", "99999999999999999999"}) {
        openxr_ready_reset();
        fs::remove(path_);
        openxr_ready_session_started();
        ASSERT_EQ(openxr_ready_configure(path_.c_str(), slot), 1);
        OpenXrReadyView idle{};  // no OpenXR session at all
        idle.frame = 7;
        idle.savestate.generation = base_generation_;
        openxr_ready_step(idle);
        const std::string r = receipt();
        EXPECT_EQ(r.rfind("{\"schema\":2,\"ready\":0,\"error\":\"state_load_request_invalid\",\"frame\":7,", 0), 0u)
            << slot << ": " << r;
        EXPECT_EQ(r.back(), '\n');
    }
}

TEST_F(host_openxr_ready, ready_after_the_load_and_a_new_frame_once_per_session) {
    openxr_ready_session_started();
    ASSERT_EQ(openxr_ready_configure(path_.c_str(), "3"), 1);
    openxr_ready_record_load_request(3, nullptr);
    OpenXrReadyView v = running(10);
    openxr_ready_step(v);
    EXPECT_FALSE(fs::exists(path_)) << "the load has not run";

    v.savestate = SavestateStatus{base_generation_ + 1, 0, 1, 1, 2};  // a load of another slot
    openxr_ready_step(v);
    v.submitted = 11;
    openxr_ready_step(v);
    EXPECT_FALSE(fs::exists(path_)) << "slot 2 is not the requested load";

    v.savestate = SavestateStatus{base_generation_ + 2, 0, 1, 1, 3};
    openxr_ready_step(v);
    EXPECT_FALSE(fs::exists(path_)) << "no frame submitted since the load";
    v.submitted = 12;
    v.submitted_session_generation = 0;
    openxr_ready_step(v);
    EXPECT_FALSE(fs::exists(path_)) << "the submitting session is not this one";
    v.submitted_session_generation = 1;
    openxr_ready_step(v);
    EXPECT_EQ(receipt().rfind("{\"schema\":2,\"ready\":1,\"error\":\"\",\"frame\":42,\"openxr\":{\"session_generation\":1,"
                              "\"submitted_session_generation\":1,\"running\":1,\"tracking\":1,\"submitted\":12,",
                              0),
              0u)
        << receipt();
    EXPECT_NE(receipt().find("\"savestate\":{\"generation\":0}}\n"), std::string::npos) << receipt();

    fs::remove(path_);
    v.submitted = 20;
    openxr_ready_step(v);
    EXPECT_FALSE(fs::exists(path_)) << "one receipt per session";

    // The next session expects its own load; this one fails.
    openxr_ready_session_started();
    openxr_ready_record_load_request(3, nullptr);
    v.savestate = SavestateStatus{base_generation_, 1, 1, 1, 3};  // pending
    openxr_ready_step(v);
    EXPECT_FALSE(fs::exists(path_));
    v.savestate = SavestateStatus{base_generation_ + 1, 0, 0, 1, 3};
    openxr_ready_step(v);
    EXPECT_EQ(receipt().rfind("{\"schema\":2,\"ready\":0,\"error\":\"state_load_failed\",", 0), 0u) << receipt();
}

TEST_F(host_openxr_ready, without_a_load_a_running_session_is_enough_and_a_failed_write_retries) {
    const fs::path sub = dir_ / "gone";
    fs::create_directories(sub);
    path_ = (sub / "ready.json").string();
    openxr_ready_session_started();
    ASSERT_EQ(openxr_ready_configure(path_.c_str(), ""), 1);
    fs::remove_all(sub);
    OpenXrReadyView v = running(1);
    openxr_ready_step(v);  // takes the floor
    v.submitted = 2;
    testing::internal::CaptureStderr();
    openxr_ready_step(v);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("vexlan: cannot publish OpenXR startup receipt '" + path_ + "'"), std::string::npos) << err;
    fs::create_directories(sub);
    v.now_ms += 999;
    openxr_ready_step(v);
    EXPECT_FALSE(fs::exists(path_)) << "retried before a second passed";
    v.now_ms += 1;
    openxr_ready_step(v);
    EXPECT_EQ(receipt().rfind("{\"schema\":2,\"ready\":1,", 0), 0u) << receipt();
}

// The game executable writes the receipt: a session asked for slot 12 reports the invalid request on its first
// vblank, without an OpenXR session.
TEST(session_openxr_ready, an_invalid_load_slot_is_reported_by_the_running_game) {
    const auto dir = vexlan_test::temp_dir("session_openxr_ready");
    const std::string receipt = (dir / "ready.json").string();
    const auto r = vexlan_test::run_command("cd " + dir.string() + " && PSX_MAX_FRAMES=20 PSX_LOAD_SLOT=12 " +
                                            "PSX_OPENXR_READY_FILE=" + receipt + " " + std::string(VEXLAN_PRODUCT) +
                                            " --headless --disc " + vexlan_test::write_audio_disc(dir) + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    std::ifstream f(receipt);
    std::string line;
    std::getline(f, line);
    EXPECT_EQ(line.rfind("{\"schema\":2,\"ready\":0,\"error\":\"state_load_request_invalid\",\"frame\":1,", 0), 0u)
        << line << "\n" << r.output;
    fs::remove_all(dir);
}

}  // namespace
