// The launch commit of the mod selection: the background job's rules, Play committing before the game starts, a
// failed commit keeping the launcher open on the Mods page, and a close during the commit cancelling it without
// touching the saved selection.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <thread>

#include <SDL.h>

#include "launcher/mods/launcher_mod_visibility.h"
#include "launcher/mods/launcher_mods.h"
#include "tests/launcher/launcher_run_fixture.h"
#include "mod_package_fixture.h"
#include "mods/mod_runtime.h"

namespace {

namespace fs = std::filesystem;

// A provider whose commit the test steers: its result, its error text, and whether it waits for a cancel.
struct FakeCommit {
    std::atomic<int> commits{0};
    int result = 1;
    bool wait_for_cancel = false;
    bool saw_cancel = false;
    std::string error;
};
FakeCommit g_fake;

void reset_fake() {
    g_fake.commits = 0;
    g_fake.result = 1;
    g_fake.wait_for_cancel = false;
    g_fake.saw_cancel = false;
    g_fake.error.clear();
}

int fake_commit(void*, const char*) {
    g_fake.commits++;
    return g_fake.result;
}
const char* fake_error(void*) { return g_fake.error.c_str(); }
int fake_commit_with_progress(void*, const char*, int (*report)(void*, float, const char*), void* context) {
    g_fake.commits++;
    if (!report(context, 0.25f, "Checking selected content")) return 0;
    for (int i = 0; g_fake.wait_for_cancel && i < 20000; i++) {
        if (!report(context, 0.5f, "Preparing")) {
            g_fake.saw_cancel = true;
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return g_fake.result;
}

KorviLauncherCModProvider fake_provider(bool background) {
    KorviLauncherCModProvider p{};
    p.commit = fake_commit;
    p.error = fake_error;
    p.background_commit = background ? 1 : 0;
    p.commit_with_progress = fake_commit_with_progress;
    return p;
}

int throws_standard(void*, const char*) { throw std::runtime_error("disc unreadable"); }
int throws_other(void*, const char*) { throw 7; }
const char* empty_error(void*) { return ""; }

}  // namespace

TEST(launcher_mods_commit_job, progress_reports_follow_the_cancel_flag) {
    LauncherModCommitJob job;
    const struct {
        float fraction;
        const char* text;
        float progress;
        const char* step;
    } cases[] = {{0.5f, "Reading", 0.5f, "Reading"}, {1.5f, "Past the end", -1.0f, "Past the end"},
                 {NAN, nullptr, -1.0f, ""},          {0.0f, "Start", 0.0f, "Start"}};
    for (const auto& c : cases) {
        EXPECT_EQ(LauncherModCommitJob::report(&job, c.fraction, c.text), 1);
        EXPECT_EQ(job.progress, c.progress);
        EXPECT_STREQ(job.step_text, c.step);
    }
    job.cancel_requested = true;
    EXPECT_EQ(LauncherModCommitJob::report(&job, 0.9f, "Later"), 0);
    EXPECT_STREQ(job.step_text, "Start");  // a cancelled run reports nothing more

    // Queueing clears the last run's traces and refuses a second run or a missing commit.
    EXPECT_FALSE(job.queue(nullptr, fake_error, nullptr, "a.cue", nullptr));
    ASSERT_TRUE(job.queue(fake_commit, fake_error, nullptr, nullptr, nullptr));
    EXPECT_FALSE(job.cancel_requested);
    EXPECT_EQ(job.progress, -1.0f);
    EXPECT_STREQ(job.step_text, "");
    EXPECT_EQ(job.path, "");
    EXPECT_TRUE(job.active && job.start_pending);
    EXPECT_FALSE(job.queue(fake_commit, fake_error, nullptr, "b.cue", nullptr));
}

TEST(launcher_mods_commit_job, a_run_records_its_outcome_in_the_job) {
    const struct {
        LauncherModCommitJob::CommitFn commit;
        LauncherModCommitJob::ErrorFn error_text;
        int result;
        const char* provider_error;
        bool succeeded;
        const char* error;
    } cases[] = {
        {fake_commit, fake_error, 1, "", true, ""},
        {fake_commit, fake_error, 0, "Disc rejected", false, "Disc rejected"},
        {fake_commit, empty_error, 0, "", false, "The mod operation failed."},
        {fake_commit, nullptr, 0, "", false, "The mod operation failed."},
        {throws_standard, fake_error, 0, "", false, "disc unreadable"},
        {throws_other, fake_error, 0, "", false, "The mod operation raised an exception."},
    };
    for (const auto& c : cases) {
        g_fake.result = c.result;
        g_fake.error = c.provider_error;
        LauncherModCommitJob job;
        ASSERT_TRUE(job.queue(c.commit, c.error_text, nullptr, "game.cue", nullptr));
        job.start();
        job.worker.join();
        EXPECT_TRUE(job.finished);
        EXPECT_EQ(job.succeeded, c.succeeded) << c.error;
        EXPECT_STREQ(job.error, c.error);
    }
}

namespace {
int g_check_result;
bool g_check_throws;
int fake_check(void*, const char*, const char*, int) {
    if (g_check_throws) throw std::runtime_error("check failed");
    return g_check_result;
}
}  // namespace

TEST(launcher_mods_preparation, a_request_checks_first_and_queues_only_what_needs_a_run) {
    KorviLauncherCModProvider p = fake_provider(true);
    p.prepare_check = fake_check;
    const struct {
        int check;
        bool throws;
        int outcome;
        const char* error;
        bool queued;
    } cases[] = {
        {1, false, 1, "", false},
        {5, false, 3, "Disc rejected", false},
        {0, true, 3, "check failed", false},
        {0, false, 2, "", true},
    };
    for (const auto& c : cases) {
        LauncherModPreparation prep;
        g_check_result = c.check;
        g_check_throws = c.throws;
        g_fake.error = "Disc rejected";
        EXPECT_EQ(prep.request(&p, "game.cue", true), c.outcome);
        EXPECT_STREQ(prep.error, c.error);
        EXPECT_EQ(prep.job.active, c.queued);
        EXPECT_EQ(prep.failed, c.throws);
        if (c.queued) {
            EXPECT_TRUE(prep.launch_when_done);
            EXPECT_EQ(prep.request(&p, "game.cue", true), 3);  // one run at a time
        }
    }
}

TEST(launcher_mods_visibility, hidden_features_and_their_packages) {
    KorviLauncherCModProvider p{};
    KorviLauncherCModFeature shown{}, hidden_off{}, hidden_on{};
    hidden_off.hidden = hidden_on.hidden = 1;
    hidden_on.enabled = 1;
    EXPECT_FALSE(launcher_mod_feature_listed(&p, nullptr));
    EXPECT_TRUE(launcher_mod_feature_listed(&p, &shown));
    EXPECT_FALSE(launcher_mod_feature_listed(&p, &hidden_off));
    EXPECT_TRUE(launcher_mod_feature_listed(&p, &hidden_on));
    EXPECT_TRUE(launcher_mod_feature_listed(nullptr, &hidden_on));
    p.hide_hidden_features = 1;
    EXPECT_FALSE(launcher_mod_feature_listed(&p, &hidden_on));
    EXPECT_TRUE(launcher_mod_feature_concealed(&p, &hidden_off));
    EXPECT_FALSE(launcher_mod_feature_concealed(&p, &shown));
}

TEST(launcher_mods_play, play_commits_the_selection_before_the_game_starts) {
    for (const bool background : {false, true}) {
        LauncherScriptRun r("launcher_mods_play");
        KorviLauncherCModProvider p = fake_provider(background);
        r.game.mod_provider = &p;
        reset_fake();
        g_fake.result = 1;
        ASSERT_EQ(r.run("wait:2;quit"), 1);
        EXPECT_EQ(g_fake.commits, 0);  // nothing is committed before Play
        EXPECT_EQ(r.run("wait:1;" + click_play() + ";wait:30"), 0) << "background " << background;
        EXPECT_EQ(g_fake.commits, 1);
        EXPECT_EQ(std::string(r.out), r.disc.string());
    }
}

TEST(launcher_mods_play, closing_a_launcher_opened_from_the_game_commits_and_resumes) {
    for (const bool background : {false, true}) {
        LauncherScriptRun r("launcher_mods_resume");
        KorviLauncherCModProvider p = fake_provider(background);
        r.game.mod_provider = &p;
        r.game.opened_from_game = 1;
        reset_fake();
        // The window is closed (not the script's quit, which leaves as Quit): pushed from another thread once the
        // window's event queue takes it.
        std::atomic<bool> closed{false}, done{false};
        std::thread closer([&] {
            while (!done && !closed) {
                SDL_Event e{};
                e.type = SDL_QUIT;
                if (SDL_WasInit(SDL_INIT_VIDEO) && SDL_PushEvent(&e) == 1) closed = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        EXPECT_EQ(r.run("wait:2000"), 0) << "background " << background;
        done = true;
        closer.join();
        EXPECT_EQ(g_fake.commits, 1) << "background " << background;
    }
}

TEST(launcher_mods_play, a_refused_commit_keeps_the_launcher_open_on_the_mods_page) {
    for (const bool background : {false, true}) {
        LauncherScriptRun r("launcher_mods_refused");
        KorviLauncherCModProvider p = fake_provider(background);
        r.game.mod_provider = &p;
        reset_fake();
        g_fake.result = 0;
        g_fake.error = "Feature F needs a texture pack.";
        ASSERT_EQ(r.run("wait:2;quit"), 1);
        const uint64_t before = launcher_ui_item_frame("mod_status");
        EXPECT_EQ(r.run("wait:1;" + click_play() + ";wait:30;quit"), 1) << "background " << background;
        EXPECT_EQ(g_fake.commits, 1);
        EXPECT_GT(launcher_ui_item_frame("mod_status"), before);  // the reason was shown on the Mods page
    }
}

TEST(launcher_mods_play, closing_during_the_commit_cancels_it_and_waits) {
    LauncherScriptRun r("launcher_mods_close");
    KorviLauncherCModProvider p = fake_provider(true);
    r.game.mod_provider = &p;
    reset_fake();
    g_fake.wait_for_cancel = true;
    ASSERT_EQ(r.run("wait:2;quit"), 1);
    // The script ends (a close) while the commit waits: the close cancels it, and the launcher ends without playing.
    EXPECT_EQ(r.run("wait:1;" + click_play() + ";wait:3"), 1);
    EXPECT_TRUE(g_fake.saw_cancel);
}

namespace {
// A fresh mods folder holding package "pkg" with the one feature "f".
fs::path mods_root_with_one_feature(const char* tag) {
    const fs::path root = vexlan_test::fresh_mods_root(tag);
    vexlan_test::write_mod_package(
        root, "installed", "pkg", "1.0.0",
        vexlan_test::mod_manifest("pkg", "1.0.0", "[[feature]]\nid = \"f\"\nname = \"Feature F\"\n"));
    return root;
}

std::atomic<bool> g_content_check_canceled;
// A disc check that takes until the launcher cancels the preparation (or gives up after a while).
bool slow_content_check(const fs::path&, std::string* error) {
    for (int i = 0; i < 20000; i++) {
        if (!VexlanV4::preparation_continues(0.1f, "Checking the disc", error)) {
            g_content_check_canceled = true;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
}  // namespace

TEST(launcher_mods_play, cancel_mid_commit_leaves_state_toml_as_it_was) {
    using namespace VexlanV4;
    LauncherScriptRun r("launcher_mods_cancel");
    const fs::path root = mods_root_with_one_feature("launcher_mods_cancel");
    std::string error;
    ASSERT_TRUE(mod_runtime_initialize(root, "GAME", 0x80010000u, {}, &error)) << error;
    ASSERT_TRUE(mod_runtime_manager().save_state(&error)) << error;
    const auto saved = vexlan_test::read_file(root / "state.toml");
    // A change the commit would save with the plan.
    ASSERT_TRUE(mod_runtime_manager().set_feature_enabled("pkg", "f", true, &error)) << error;
    r.game.mod_provider = mod_runtime_launcher_provider();
    mod_runtime_set_disc_content_check(slow_content_check);
    g_content_check_canceled = false;

    ASSERT_EQ(r.run("wait:2;quit"), 1);
    EXPECT_EQ(r.run("wait:1;" + click_play() + ";wait:3"), 1);
    mod_runtime_set_disc_content_check(nullptr);
    EXPECT_TRUE(g_content_check_canceled);
    EXPECT_EQ(vexlan_test::read_file(root / "state.toml"), saved);
}

namespace {
bool content_accepted(const fs::path&, std::string*) { return true; }
}  // namespace

TEST(launcher_mods_preparation, the_runtime_asks_for_a_commit_after_each_change_of_selection_or_game) {
    using namespace VexlanV4;
    LauncherScriptRun r("launcher_mods_prepared");
    const fs::path root = mods_root_with_one_feature("launcher_mods_prepared");
    std::string error;
    ASSERT_TRUE(mod_runtime_initialize(root, "GAME", 0x80010000u, {}, &error)) << error;
    mod_runtime_set_disc_content_check(content_accepted);
    KorviLauncherCModProvider* p = mod_runtime_launcher_provider();
    ASSERT_TRUE(p->prepare_check && p->selection_revision);
    const std::string disc = r.disc.string(), other = (r.dir / "Other.bin").string();
    auto check = [&](const std::string& path) { return p->prepare_check(p->user, path.c_str(), path.c_str(), 0); };

    const uint64_t first = p->selection_revision(p->user);
    EXPECT_EQ(check(disc), 1);  // nothing switched on: nothing to prepare
    EXPECT_EQ(p->feature_enable(p->user, "pkg", "missing", 1), 0);  // a refused change changes nothing
    EXPECT_EQ(p->selection_revision(p->user), first);
    ASSERT_EQ(p->feature_enable(p->user, "pkg", "f", 1), 1) << p->error(p->user);
    const uint64_t second = p->selection_revision(p->user);
    EXPECT_NE(second, first);
    EXPECT_EQ(check(disc), 0);
    ASSERT_EQ(p->commit(p->user, disc.c_str()), 1) << p->error(p->user);
    EXPECT_EQ(check(disc), 1);
    EXPECT_EQ(check(other), 0);  // another game
    EXPECT_EQ(p->selection_revision(p->user), second);
    ASSERT_EQ(p->feature_enable(p->user, "pkg", "f", 0), 1) << p->error(p->user);
    ASSERT_EQ(p->feature_enable(p->user, "pkg", "f", 1), 1) << p->error(p->user);
    EXPECT_EQ(check(disc), 0);  // changed and changed back: committed again to be sure
    ASSERT_EQ(p->commit(p->user, disc.c_str()), 1) << p->error(p->user);
    EXPECT_EQ(check(disc), 1);

    // The mods folder opened again (a new launcher run or the session) starts unprepared.
    ASSERT_TRUE(mod_runtime_initialize(root, "GAME", 0x80010000u, {}, &error)) << error;
    EXPECT_EQ(check(disc), 0);
    mod_runtime_set_disc_content_check(nullptr);
}

TEST(launcher_mods_rom_patch, the_block_switches_and_clears_the_chosen_patch) {
    LauncherScriptRun r("launcher_mods_rom_patch");
    r.game.offer_rom_patch = 1;
    const std::string patch = (r.dir / "fix.ips").string();
    vexlan_test::write_file(patch, std::vector<uint8_t>{'P', 'A', 'T', 'C', 'H', 'E', 'O', 'F'});
    std::snprintf(r.settings.rom_patch_path, sizeof r.settings.rom_patch_path, "%s", patch.c_str());
    r.settings.rom_patch_enabled = 1;
    ASSERT_EQ(r.run("view:mods;wait:3;quit"), 1);
    EXPECT_EQ(launcher_ui_item_text("rom_patch_path"), patch);
    const std::string toggle = click_on("rom_patch_enable"), clear = click_on("rom_patch_clear");
    ASSERT_FALSE(toggle.empty());
    ASSERT_FALSE(clear.empty());

    // Off keeps the file; Clear forgets it, and the switch cannot come on without one.
    ASSERT_EQ(r.run("view:mods;wait:2;" + toggle + ";wait:2;quit"), 1);
    EXPECT_EQ(r.settings.rom_patch_enabled, 0);
    EXPECT_EQ(std::string(r.settings.rom_patch_path), patch);
    ASSERT_EQ(r.run("view:mods;wait:2;" + toggle + ";wait:2;" + clear + ";wait:2;" + toggle + ";wait:2;quit"), 1);
    EXPECT_EQ(std::string(r.settings.rom_patch_path), "");
    EXPECT_EQ(r.settings.rom_patch_enabled, 0);
    EXPECT_EQ(launcher_ui_item_text("rom_patch_path"), "No patch selected");
}

namespace {

// Three features for the quick-mods tile: one marked quick, one marked quick but concealed, one not marked.
struct QuickFeature {
    const char* id;
    int quick, hidden, enabled;
};
QuickFeature g_quick[] = {{"qa", 1, 0, 0}, {"qb", 1, 1, 0}, {"qc", 0, 0, 0}};
std::string g_quick_calls;

uint32_t quick_count(void*) { return 3; }
int quick_get(void*, int index, KorviLauncherCModFeature* out) {
    if (index < 0 || index >= 3) return 0;
    *out = {};
    std::snprintf(out->package_id, sizeof out->package_id, "pkg");
    std::snprintf(out->id, sizeof out->id, "%s", g_quick[index].id);
    std::snprintf(out->name, sizeof out->name, "Feature %s", g_quick[index].id);
    out->quick = g_quick[index].quick;
    out->hidden = g_quick[index].hidden;
    out->enabled = g_quick[index].enabled;
    return 1;
}
int quick_no_option(void*, const char*, const char*, int, KorviLauncherCModOption*) { return 0; }
int quick_set_option(void*, const char*, const char*, const char*, const char*) { return 0; }
int quick_enable(void*, const char*, const char* feature, int on) {
    g_quick_calls += std::string("enable ") + feature + (on ? " on;" : " off;");
    for (QuickFeature& f : g_quick)
        if (std::string(f.id) == feature) f.enabled = on;
    return 1;
}
int quick_mark(void*, const char*, const char* feature, int on) {
    g_quick_calls += std::string("quick ") + feature + (on ? " on;" : " off;");
    for (QuickFeature& f : g_quick)
        if (std::string(f.id) == feature) f.quick = on;
    return 1;
}

}  // namespace

TEST(launcher_mods_quick, the_dashboard_tile_switches_the_features_marked_quick) {
    LauncherScriptRun r("launcher_mods_quick");
    KorviLauncherCModProvider p{};
    p.feature_count = quick_count;
    p.feature_get = quick_get;
    p.feature_option_get = quick_no_option;
    p.feature_set_option = quick_set_option;
    p.feature_enable = quick_enable;
    p.feature_set_quick = quick_mark;
    p.hide_hidden_features = 1;
    r.game.mod_provider = &p;
    r.game.quick_controls = 1;
    // Tall enough that the tile, under the player card and the memory cards, is on screen.
    ASSERT_EQ(r.run("size:1100x1000;wait:4;quit"), 1);
    float rect[4];
    EXPECT_FALSE(launcher_ui_item_rect("quick_mod:qb", rect));  // concealed
    EXPECT_FALSE(launcher_ui_item_rect("quick_mod:qc", rect));  // not marked
    const std::string qa = click_on("quick_mod:qa");
    ASSERT_FALSE(qa.empty());
    ASSERT_EQ(r.run("size:1100x1000;wait:2;" + qa + ";wait:2;quit"), 1);
    EXPECT_EQ(g_quick_calls, "enable qa on;");

    // The features page marks a feature for the tile.
    g_quick_calls.clear();
    ASSERT_EQ(r.run("view:mods;mod-select:2;wait:3;quit"), 1);
    const std::string mark = click_on("mod_show_quick");
    ASSERT_FALSE(mark.empty());
    ASSERT_EQ(r.run("view:mods;mod-select:2;wait:2;" + mark + ";wait:2;view:dashboard;wait:3;quit"), 1);
    EXPECT_EQ(g_quick_calls, "quick qc on;");
    EXPECT_TRUE(launcher_ui_item_rect("quick_mod:qc", rect));
}

TEST(launcher_mods_author, the_author_line_links_each_name_where_it_first_stands) {
    const KorviLauncherCModAuthorLink links[] = {
        {"Bob", "https://b.example"}, {"Ann", "https://a1.example"}, {"Ann", "https://a2.example"},
        {"Cy", ""},  // no address: plain text
    };
    using Segs = std::vector<std::pair<std::string, std::string>>;
    const struct {
        const char* author;
        int count;
        Segs want;
    } cases[] = {
        {"Ann and Bob", 4, {{"Ann", "https://a1.example"}, {" and ", ""}, {"Bob", "https://b.example"}}},
        {"Ann & Ann, Cy", 4, {{"Ann", "https://a1.example"}, {" & ", ""}, {"Ann", "https://a1.example"}, {", Cy", ""}}},
        {"Ann and Bob", 1, {{"Ann and ", ""}, {"Bob", "https://b.example"}}},
        {"Ann and Bob", 0, {{"Ann and Bob", ""}}},
        {"Ann and Bob", -3, {{"Ann and Bob", ""}}},
        {"", 4, {}},
    };
    for (const auto& c : cases) {
        Segs got;
        for (const ModAuthorSegment& s : mod_author_segments(c.author, links, c.count)) got.push_back({s.text, s.url});
        EXPECT_EQ(got, c.want) << c.author << " / " << c.count;
    }
    // Only web pages go to the desktop's opener.
    for (const char* url : {"https://x.example/a", "http://x.example"}) EXPECT_TRUE(mod_link_openable(url)) << url;
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "steam://run/1", "", "httpsx://a"})
        EXPECT_FALSE(mod_link_openable(url)) << url;
    EXPECT_FALSE(mod_link_openable(nullptr));
}

namespace {

// A feature needing two files ("Disc A" and "Disc B", *.bin) that have no paths yet.
std::string g_resource_calls;
std::string g_resource_paths[2];
uint32_t one_needy_feature(void*) { return 1; }
int needy_feature(void*, int index, KorviLauncherCModFeature* out) {
    if (index != 0) return 0;
    *out = {};
    std::snprintf(out->package_id, sizeof out->package_id, "pkg");
    std::snprintf(out->id, sizeof out->id, "needy");
    std::snprintf(out->name, sizeof out->name, "Needs discs");
    return 1;
}
int needy_enable(void*, const char*, const char*, int on) {
    g_resource_calls += on ? "on;" : "off;";
    return 1;
}
uint32_t two_resources(void*, const char*, const char*) { return 2; }
int needy_resource(void*, const char*, const char*, int index, KorviLauncherCModResource* out) {
    if (index < 0 || index > 1) return 0;
    *out = {};
    std::snprintf(out->id, sizeof out->id, "r%d", index + 1);
    std::snprintf(out->label, sizeof out->label, "Disc %c", 'A' + index);
    std::snprintf(out->file_patterns, sizeof out->file_patterns, "*.bin,,*.img");
    std::snprintf(out->path, sizeof out->path, "%s", g_resource_paths[index].c_str());
    out->required = 1;
    return 1;
}
int needy_set_path(void*, const char*, const char*, const char* resource, const char* path) {
    g_resource_calls += std::string("set ") + resource + ";";
    g_resource_paths[resource[1] - '1'] = path;
    return 1;
}

// A provider with the feature operations every features-page test needs; tests add what they look at.
KorviLauncherCModProvider feature_provider(uint32_t (*count)(void*), int (*get)(void*, int, KorviLauncherCModFeature*),
                                           int (*enable)(void*, const char*, const char*, int) = needy_enable) {
    KorviLauncherCModProvider p{};
    p.feature_count = count;
    p.feature_get = get;
    p.feature_option_get = quick_no_option;
    p.feature_set_option = quick_set_option;
    p.feature_enable = enable;
    return p;
}

}  // namespace

TEST(launcher_mods_files, switching_a_feature_on_asks_for_each_missing_file_in_turn) {
    LauncherScriptRun r("launcher_mods_files");
    KorviLauncherCModProvider p = feature_provider(one_needy_feature, needy_feature);
    p.feature_resource_count = two_resources;
    p.feature_resource_get = needy_resource;
    p.feature_resource_set_path = needy_set_path;
    r.game.mod_provider = &p;
    const fs::path disc_a = r.dir / "a.bin";
    vexlan_test::write_file(disc_a, std::vector<uint8_t>(16, 1));
    ASSERT_EQ(r.run("view:mods;wait:3;quit"), 1);
    const std::string on = click_on("mod_feature:needy");
    ASSERT_FALSE(on.empty());

    // On: Disc A is asked for at once and taken; then Disc B, whose pick is cancelled.
    ASSERT_EQ(r.run("view:mods;wait:2;" + on + ";wait-item:picker_confirm;wait:2;text:" + disc_a.string() +
                    ";wait:2;click-item:picker_confirm;wait:3;wait-item:picker_cancel;wait:2;click-item:picker_cancel;"
                    "wait:3;quit"),
              1);
    EXPECT_EQ(g_resource_calls, "on;set r1;");
    EXPECT_EQ(g_resource_paths[0], disc_a.string());
    EXPECT_EQ(launcher_ui_item_text("mod_status"), "Disc B not selected. Select it under Files before PLAY.");
    EXPECT_EQ(launcher_ui_item_text("mod_resource_status:r2"), "Not selected");
}

TEST(launcher_mods_options, integer_text_is_read_and_stored_on_the_step_grid) {
    const struct {
        const char* text;
        int64_t min, max, shown;
    } shown[] = {
        {"7", 0, 10, 7}, {"12", 0, 10, 10}, {"-4", 0, 10, 0}, {"5abc", 2, 10, 2}, {"", 3, 10, 3},
        {" 5", 1, 10, 1}, {"99999999999999999999", 1, 10, 1}, {"8", 10, 4, 10},  // crossed: the minimum wins
    };
    for (const auto& c : shown) EXPECT_EQ(mod_integer_shown(c.text, c.min, c.max), c.shown) << c.text;
    const struct {
        int64_t value, min, max, step, stored;
    } stored[] = {
        {10, 0, 10, 3, 9}, {7, 1, 10, 3, 7}, {8, 1, 10, 3, 7}, {11, 0, 10, 1, 10}, {-3, -10, 10, 0, -3},
        {INT64_MAX, INT64_MIN, INT64_MAX, 2, INT64_MAX - 1}, {25, 20, 180, 5, 25}, {29, 20, 180, 5, 25},
    };
    for (const auto& c : stored)
        EXPECT_EQ(mod_integer_commit(c.value, c.min, c.max, c.step), c.stored) << c.value << " step " << c.step;
}

namespace {

// One feature ("opts") with three choice options: the value names a labelled choice, an unlabelled one, or none.
const char* const kChoiceValues[] = {"b", "c", "zz"};
int opts_feature(void*, int index, KorviLauncherCModFeature* out) {
    if (index != 0) return 0;
    *out = {};
    std::snprintf(out->package_id, sizeof out->package_id, "pkg");
    std::snprintf(out->id, sizeof out->id, "opts");
    std::snprintf(out->name, sizeof out->name, "Options");
    out->option_count = 3;
    return 1;
}
int opts_option(void*, const char*, const char*, int index, KorviLauncherCModOption* out) {
    if (index < 0 || index > 2) return 0;
    *out = {};
    std::snprintf(out->id, sizeof out->id, "choice%d", index);
    std::snprintf(out->label, sizeof out->label, "Choice %d", index);
    std::snprintf(out->value, sizeof out->value, "%s", kChoiceValues[index]);
    out->type = 1;
    out->choice_count = 3;
    return 1;
}
int opts_choice(void*, const char*, const char*, const char*, int index, KorviLauncherCModChoice* out) {
    static const char* const labels[][2] = {{"a", "Alpha"}, {"b", "Bravo"}, {"c", ""}};
    if (index < 0 || index > 2) return 0;
    std::snprintf(out->value, sizeof out->value, "%s", labels[index][0]);
    std::snprintf(out->label, sizeof out->label, "%s", labels[index][1]);
    return 1;
}

}  // namespace

TEST(launcher_mods_options, a_choice_shows_its_label_else_its_value_else_the_raw_value) {
    LauncherScriptRun r("launcher_mods_choice");
    KorviLauncherCModProvider p = feature_provider(one_needy_feature, opts_feature);
    p.feature_option_get = opts_option;
    p.feature_choice_get = opts_choice;
    r.game.mod_provider = &p;
    ASSERT_EQ(r.run("view:mods;wait:3;quit"), 1);
    EXPECT_EQ(launcher_ui_item_text("mod_option:choice0"), "Bravo");
    EXPECT_EQ(launcher_ui_item_text("mod_option:choice1"), "c");
    EXPECT_EQ(launcher_ui_item_text("mod_option:choice2"), "zz");
}

namespace {

// Three features for "Disable all": a and b on, c off; switching `g_refuse` off fails with the provider's reason.
struct Switchable {
    const char* id;
    int enabled;
};
Switchable g_switch[3];
std::string g_refuse, g_switch_calls;
uint32_t three_features(void*) { return 3; }
int switch_get(void*, int index, KorviLauncherCModFeature* out) {
    if (index < 0 || index > 2) return 0;
    *out = {};
    std::snprintf(out->package_id, sizeof out->package_id, "pkg");
    std::snprintf(out->id, sizeof out->id, "%s", g_switch[index].id);
    std::snprintf(out->name, sizeof out->name, "Feature %s", g_switch[index].id);
    out->enabled = g_switch[index].enabled;
    return 1;
}
int switch_enable(void*, const char*, const char* feature, int on) {
    g_switch_calls += std::string(on ? "on " : "off ") + feature + ";";
    if (!on && g_refuse == feature) return 0;
    for (Switchable& f : g_switch)
        if (std::string(f.id) == feature) f.enabled = on;
    return 1;
}
const char* switch_error(void*) { return "b is locked by the lobby"; }

}  // namespace

TEST(launcher_mods_features, disable_all_switches_everything_off_or_puts_it_all_back) {
    const struct {
        const char* refuse;
        const char* calls;
        int a, b;
        const char* status;
    } cases[] = {
        {"", "off a;off b;", 0, 0, "All mod features disabled. Changes apply on PLAY."},
        {"b", "off a;off b;on a;", 1, 1, "b is locked by the lobby"},
        {"a", "off a;", 1, 1, "b is locked by the lobby"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refuse);
        LauncherScriptRun r("launcher_mods_disable_all");
        g_switch[0] = {"a", 1};
        g_switch[1] = {"b", 1};
        g_switch[2] = {"c", 0};
        g_refuse = c.refuse;
        g_switch_calls.clear();
        KorviLauncherCModProvider p = feature_provider(three_features, switch_get, switch_enable);
        p.error = switch_error;
        r.game.mod_provider = &p;
        ASSERT_EQ(r.run("view:mods;wait:3;click-item:mod_disable_all;wait:3;quit"), 1);
        EXPECT_EQ(g_switch_calls, c.calls);
        EXPECT_EQ(g_switch[0].enabled, c.a);
        EXPECT_EQ(g_switch[1].enabled, c.b);
        EXPECT_EQ(launcher_ui_item_text("mod_status"), c.status);
    }
}

namespace {

int g_camera_enabled;
int camera_feature(void*, int index, KorviLauncherCModFeature* out) {
    if (index != 0) return 0;
    *out = {};
    std::snprintf(out->package_id, sizeof out->package_id, "pkg");
    std::snprintf(out->id, sizeof out->id, "voxel");
    std::snprintf(out->name, sizeof out->name, "Voxel view");
    out->camera_controls = 1;
    out->enabled = g_camera_enabled;
    return 1;
}

}  // namespace

TEST(launcher_mods_features, a_camera_feature_leads_to_its_bindings_once_enabled) {
    LauncherScriptRun r("launcher_mods_camera");
    KorviLauncherCModProvider p = feature_provider(one_needy_feature, camera_feature);
    r.game.mod_provider = &p;
    float rect[4];
    g_camera_enabled = 0;
    launcher_ui_forget_items();
    ASSERT_EQ(r.run("view:mods;wait:3;quit"), 1);
    EXPECT_EQ(launcher_ui_item_text("mod_camera_note"),
              "Enable this feature to expose its camera bindings on the Controller page.");
    EXPECT_FALSE(launcher_ui_item_rect("mod_review_camera", rect));

    g_camera_enabled = 1;
    ASSERT_EQ(r.run("view:mods;wait:3;click-item:mod_review_camera;wait:3;quit"), 1);
    EXPECT_EQ(launcher_ui_item_text("mod_camera_note"),
              "This mod adds live camera input. Review the current right-stick and keyboard bindings before playing.");
    EXPECT_TRUE(launcher_ui_item_rect("camera_0", rect));  // the Controller page's camera table, player 1
}

namespace {

// A resource that is imported by the launcher's job rather than stored as a path.
std::string g_import_calls;
int import_resource(void*, const char*, const char*, int index, KorviLauncherCModResource* out) {
    if (index != 0) return 0;
    *out = {};
    std::snprintf(out->id, sizeof out->id, "dump");
    std::snprintf(out->label, sizeof out->label, "Soundtrack dump");
    std::snprintf(out->path, sizeof out->path, "%s", g_resource_paths[0].c_str());
    out->required = 1;
    out->needs_import = 1;
    return 1;
}
uint32_t one_resource(void*, const char*, const char*) { return 1; }
int fake_import(void*, const char* package, const char* feature, const char* resource, const char* source,
                const char* game, void (*progress)(void*, const char*, float), void* job, char* message, size_t cap) {
    progress(job, "Reading", 0.5f);
    g_import_calls += std::string(package) + "/" + feature + "/" + resource + " " +
                      std::filesystem::path(source).filename().string() + " for " +
                      std::filesystem::path(game).filename().string() + ";";
    if (std::string(source).find("bad") != std::string::npos) {
        std::snprintf(message, cap, "Not a soundtrack.");
        return 0;
    }
    return 1;
}

}  // namespace

std::string g_installed;
int record_install(void*, const char* path) {
    g_installed = path;
    return 1;
}

TEST(launcher_mods_packages, the_install_button_names_the_providers_package_kind) {
    LauncherScriptRun r("launcher_mods_install");
    KorviLauncherCModProvider p = feature_provider(one_needy_feature, needy_feature);
    p.install = record_install;
    r.game.mod_provider = &p;
    ASSERT_EQ(r.run("view:mods;wait:3;quit"), 1);
    EXPECT_EQ(launcher_ui_item_text("mod_install:caption"), "Install .dozure");

    p.package_extension = ".zip";
    p.package_filter_label = "Zipped mods";
    const fs::path package = r.dir / "pack.zip";
    vexlan_test::write_file(package, std::vector<uint8_t>(16, 1));
    g_installed.clear();
    ASSERT_EQ(r.run("view:mods;wait:3;click-item:mod_install;wait-item:picker_confirm;wait:2;text:" +
                    package.string() + ";wait:2;click-item:picker_confirm;wait-text:mod_status=Package installed. "
                    "Changes apply when you press PLAY.;quit"),
              1);
    EXPECT_EQ(launcher_ui_item_text("mod_install:caption"), "Install .zip");
    EXPECT_EQ(g_installed, package.string());
}

TEST(launcher_mods_files, a_file_marked_for_import_goes_through_the_launcher_job) {
    LauncherScriptRun r("launcher_mods_import");
    KorviLauncherCModProvider p = feature_provider(one_needy_feature, needy_feature);
    p.feature_resource_count = one_resource;
    p.feature_resource_get = import_resource;
    p.feature_resource_set_path = needy_set_path;
    p.feature_resource_import = fake_import;
    r.game.mod_provider = &p;
    g_resource_calls.clear();
    g_resource_paths[0].clear();
    const struct {
        const char* file;
        const char* status;
    } cases[] = {{"music.bin", "Content imported. Changes apply on PLAY."}, {"bad.bin", "Not a soundtrack."}};
    for (const auto& c : cases) {
        const fs::path file = r.dir / c.file;
        vexlan_test::write_file(file, std::vector<uint8_t>(16, 1));
        g_import_calls.clear();
        ASSERT_EQ(r.run("view:mods;wait:3;click-item:mod_resource_pick:dump;wait-item:picker_confirm;wait:2;text:" +
                        file.string() + ";wait:2;click-item:picker_confirm;wait-text:mod_status=" + c.status +
                        ";quit"),
                  1);
        EXPECT_EQ(g_import_calls, std::string("pkg/needy/dump ") + c.file + " for Pellidor.bin;");
        EXPECT_EQ(launcher_ui_item_text("mod_status"), c.status);
    }
    EXPECT_EQ(g_resource_calls, "");  // the path is never stored directly
}

namespace {

// A provider without feature operations: one package with a switch and one switch option.
int g_package_on;
std::string g_package_calls;
bool g_package_issue;
uint32_t one_package(void*) { return 1; }
int package_get(void*, int index, KorviLauncherCModPackage* out) {
    if (index != 0) return 0;
    *out = {};
    std::snprintf(out->id, sizeof out->id, "pkg.whole");
    std::snprintf(out->name, sizeof out->name, "Whole package");
    std::snprintf(out->version, sizeof out->version, "1.0");
    out->has_enabled_feature = g_package_on;
    out->option_count = 1;
    out->has_issue = g_package_issue;
    std::snprintf(out->issue, sizeof out->issue, "Needs the 1.1 disc.");
    return 1;
}
int package_enable(void*, const char* package, int on) {
    g_package_calls += std::string("enable ") + package + (on ? " on;" : " off;");
    g_package_on = on;
    return 1;
}
int package_option(void*, const char*, int index, KorviLauncherCModOption* out) {
    if (index != 0) return 0;
    *out = {};
    std::snprintf(out->id, sizeof out->id, "crisp");
    std::snprintf(out->label, sizeof out->label, "Crisp text");
    std::snprintf(out->value, sizeof out->value, "false");
    out->disabled = 1;  // package options are edited whatever this flag says
    return 1;
}
int package_set_option(void*, const char* package, const char* option, const char* value) {
    g_package_calls += std::string("set ") + package + " " + option + "=" + value + ";";
    return 1;
}

}  // namespace

TEST(launcher_mods_packages, without_feature_operations_a_package_is_switched_and_configured_whole) {
    LauncherScriptRun r("launcher_mods_packages");
    KorviLauncherCModProvider p{};
    p.package_count = one_package;
    p.package_get = package_get;
    p.enable = package_enable;
    p.option_get = package_option;
    p.set_option = package_set_option;
    r.game.mod_provider = &p;
    g_package_on = 0;
    ASSERT_EQ(r.run("view:mods;wait:3;click-item:mod_package_enabled;wait:3;click-item:mod_option:crisp;wait:3;quit"),
              1);
    EXPECT_EQ(g_package_calls, "enable pkg.whole on;set pkg.whole crisp=true;");
    EXPECT_FALSE(launcher_ui_item_frame("mod_package_issue:pkg.whole"));  // the text is there but not the flag

    g_package_issue = true;
    ASSERT_EQ(r.run("view:mods;wait:3;quit"), 1);
    g_package_issue = false;
    EXPECT_EQ(launcher_ui_item_text("mod_package_issue:pkg.whole"), "Needs the 1.1 disc.");
}
