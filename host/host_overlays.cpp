#include "host/host_overlays.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "host/host_startup.h"
#include "runtime/autocompile.h"
#include "runtime/code_provider.h"
#include "runtime/overlay_capture.h"
#include "runtime/overlay_loader.h"
#include "runtime/overlay_posix.h"

namespace fs = std::filesystem;

namespace {

struct HostOverlays {
    bool started;
    bool compiler;
};
HostOverlays s_ov;

// Whether a gcc is on PATH.
int32_t gcc_found() {
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "";
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        const std::string dir = rest.substr(0, colon);
        std::error_code ec;
        if (!dir.empty() && fs::is_regular_file(fs::path(dir) / "gcc", ec)) return 1;
        if (colon == std::string::npos) break;
        rest = rest.substr(colon + 1);
    }
    return 0;
}

bool env_set(const char* name) {
    const char* v = std::getenv(name);
    return v && *v && *v != '0';
}

// The overlay cache: PSX_OVERLAY_CACHE_DIR, else "overlay_cache" in the writable-state directory. Created private:
// the loader opens no library from a folder that others may write to.
std::string cache_root(const HostStartupState& st) {
    const char* env = std::getenv("PSX_OVERLAY_CACHE_DIR");
    const fs::path root = env && *env ? fs::path(env) : fs::path(st.writable_dir) / "overlay_cache";
    return root.string();
}

void make_private_dir(const std::string& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!ec)
        fs::permissions(dir, fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove, ec);
}

void start_worker(const HostStartupState& st) {
    const std::string root = cache_root(st);
    const std::string game = st.game_id.empty() ? std::string("game") : st.game_id;
    overlay_loader_init(root.c_str(), game.c_str(), (int32_t)st.overlay_config_hash);
    for (uint32_t a : st.overlay_native_block) overlay_loader_native_block_add(a);
    const int32_t gcc = gcc_found();
    const int32_t backend = overlay_backend_resolve(st.overlay_backend.c_str(), gcc);

    const char* captures_env = std::getenv("PSX_OVERLAY_CAPTURES");
    const char* capture_root = std::getenv("PSX_OVERLAY_CAPTURE_ROOT");
    const std::string captures = captures_env && *captures_env ? std::string(captures_env)
                                 : capture_root && *capture_root
                                     ? (fs::path(capture_root) / "overlay_captures.json").string()
                                     : (fs::path(st.writable_dir) / "overlay_captures.json").string();
    const char* cmd_env = std::getenv("PSX_OVERLAY_AUTOCOMPILE_CMD");
    const std::string command = cmd_env && *cmd_env ? std::string(cmd_env) : st.overlay_compile_cmd;
    if (!command.empty() && env_set("PSX_OVERLAY_AUTOCOMPILE_OFF")) {
        std::printf("vexlan: overlay autocompile disabled by environment\n");
    } else if (!command.empty()) {
        // Captures only feed the compiler: without one nothing is recorded.
        overlay_capture_set_path(captures.c_str());
        overlay_capture_set_enabled(1);
        // The compiler writes its shards straight into the tag folder this runtime reads.
        char tag_dir[1024];
        overlay_loader_tag_dir(backend == 3 ? "tcc" : "gcc", tag_dir, sizeof tag_dir);
        make_private_dir(tag_dir);
        const char* cwd = std::getenv("PSX_OVERLAY_AUTOCOMPILE_CWD");
        autocompile_set_cache_paths(tag_dir, captures.c_str());
        autocompile_configure(command.c_str(), cwd && *cwd ? cwd : st.exe_dir.c_str());
        overlay_autocapture_set_enabled(1);
        s_ov.compiler = true;
        std::printf("vexlan: overlay autocompile enabled (%s); cache=%s; captures=%s\n", command.c_str(), tag_dir,
                    captures.c_str());
    }
    code_provider_init(overlay_backend_name(backend), gcc);
}

}  // namespace

void host_overlays_start(const HostStartupState& st) {
    if (s_ov.started) return;
    s_ov.started = true;
    // The first scan opens every new shard once; it runs beside the rest of start-up and is joined before the guest.
    std::thread worker(start_worker, std::cref(st));
    worker.join();
}

void host_overlays_frame(void) {
    if (!s_ov.started) return;
    overlay_autocapture_tick();
    if (s_ov.compiler) autocompile_poll_main();
}

void host_overlays_stop(void) {
    if (!s_ov.started) return;
    autocompile_shutdown();
    overlay_autocapture_shutdown();
    overlay_capture_wait_pending();
}
