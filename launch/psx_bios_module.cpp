#include "launch/psx_bios_module.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launch/launch_bios.h"
#include "mods/mod_runtime.h"
#include "base/crc32.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/dispatch.h"
#include "runtime/exec/fntrace.h"
#include "runtime/bus/interrupts.h"
#include "runtime/mod_sites.h"
#include "runtime/overlays/overlay_loader.h"
#include "runtime/cpu/traps.h"
#include "debug/dispatch_rings.h"

extern char** environ;

// Runtime variables a module shares; their own headers are for generated code and the interrupt unit.
extern "C" {
extern uint32_t g_psx_ram_mask;
extern uint64_t s_frame_count;
}

namespace {

constexpr uint32_t kMaxIdentityBytes = 8u * 1024 * 1024;

struct Toolchain {
    std::string root, python, builder, translator, tcc, compiler;
    bool tcc_usable = false, system_compiler_usable = false;
};

struct ModuleState {
    PsxBiosModuleProgressFn progress = nullptr;
    void* progress_context = nullptr;
    char last_message[512] = "";
};
ModuleState s;

bool is_file(const std::string& path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void log_line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void log_line(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(s.last_message, sizeof s.last_message, fmt, args);
    va_end(args);
    std::printf("psx_bios_module: %s\n", s.last_message);
    std::fflush(stdout);
}

void set_error(char* error, size_t size, const std::string& text) {
    if (error && size) std::snprintf(error, size, "%s", text.c_str());
}

bool read_identity(const char* path, uint32_t& crc, uint32_t& size) {
    FILE* f = path && path[0] ? std::fopen(path, "rb") : nullptr;
    if (!f) return false;
    std::vector<uint8_t> bytes(kMaxIdentityBytes + 1);
    const size_t n = std::fread(bytes.data(), 1, bytes.size(), f);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    if (!ok || n == 0 || n > kMaxIdentityBytes) return false;
    crc = crc32_compute(bytes.data(), n);
    size = uint32_t(n);
    return true;
}

const PsxKnownBiosImage* known_image(uint32_t crc, uint32_t size) {
    if (size != kRetailBiosSize) return nullptr;
    for (const PsxKnownBiosImage& row : psx_known_bios_images)
        if (row.crc32 == crc) return &row;
    return nullptr;
}

bool compiler_on_path() {
    const char* path = std::getenv("PATH");
    const std::string all = path ? path : "/usr/bin:/bin";
    for (const char* name : {"cc", "gcc", "clang"}) {
        size_t at = 0;
        while (true) {
            const size_t end = all.find(':', at);
            const std::string dir = all.substr(at, end == std::string::npos ? std::string::npos : end - at);
            const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
            if (is_file(candidate) && access(candidate.c_str(), X_OK) == 0) return true;
            if (end == std::string::npos) break;
            at = end + 1;
        }
    }
    return false;
}

bool probe_toolchain(const char* exe_dir, Toolchain& tc) {
    tc = Toolchain();
    if (!exe_dir || !exe_dir[0]) return false;
    tc.root = std::string(exe_dir) + "/overlay_toolchain";
    tc.python = tc.root + "/python/bin/python3";
    tc.builder = tc.root + "/bios_module_build.py";
    tc.translator = tc.root + "/vexlan-bios";
    tc.tcc = tc.root + "/tcc/tcc";
    if (!is_file(tc.python) || !is_file(tc.builder) || !is_file(tc.translator)) return false;
    tc.tcc_usable = is_file(tc.tcc);
    if (FILE* f = std::fopen((tc.root + "/compiler.txt").c_str(), "r")) {
        char line[1100] = "";
        if (std::fgets(line, sizeof line, f)) {
            size_t n = std::strlen(line);
            while (n && (line[n - 1] == ' ' || line[n - 1] == '\r' || line[n - 1] == '\n')) line[--n] = 0;
            if (is_file(line)) tc.compiler = line;
        }
        std::fclose(f);
    }
    tc.system_compiler_usable = !tc.compiler.empty() || compiler_on_path();
    return tc.system_compiler_usable || tc.tcc_usable;
}

const PsxBiosBackend* registered_for(uint32_t crc) {
    for (uint32_t i = 0; i < psx_bios_registry_count; i++) {
        const PsxBiosBackend* b = psx_bios_registry[i];
        if (b && b->image && b->image->crc32 == crc && b->image->size == kRetailBiosSize) return b;
    }
    return nullptr;
}

void make_parent_dirs(const std::string& path) {
    for (size_t i = 1; i < path.size(); i++)
        if (path[i] == '/' || path[i] == '\\') mkdir(path.substr(0, i).c_str(), 0755);
}

void report(float fraction, const char* text) {
    if (s.progress) s.progress(s.progress_context, fraction, text);
}

// One line of the builder's output: echoed, and turned into a progress report by its prefix.
void builder_line(const char* line) {
    std::printf("%s\n", line);
    const char* p = line;
    while (*p == ' ') p++;
    if (!*p || std::strstr(p, "opcode 0x2F")) return;
    struct Phase {
        const char* prefix;
        float fraction;
        const char* shown;  // null: the line itself
    };
    static const Phase phases[] = {
        {"dump:", 0.05f, nullptr},
        {"emit:", 0.15f, "Rovivoiling your BIOS image…"},
        {"compile:", 0.30f, "Compiling the BIOS backend (this is the long step)…"},
        {"self-check:", 0.90f, "Checking the built backend…"},
        {"PSX_BIOS_MODULE_PUBLISHED", 1.0f, "BIOS backend ready."},
    };
    float fraction = -1.0f;
    const char* shown = nullptr;
    for (const Phase& phase : phases)
        if (!std::strncmp(p, phase.prefix, std::strlen(phase.prefix))) {
            fraction = phase.fraction;
            shown = phase.shown;
            break;
        }
    if (shown) {
        report(fraction, shown);
        return;
    }
    char text[200];
    std::snprintf(text, sizeof text, "%s", p);
    size_t n = std::strlen(text);
    while (n && (text[n - 1] == '\r' || text[n - 1] == '\n')) text[--n] = 0;
    report(fraction, text);
}

// Runs the builder with an argument vector, its output read line by line; its exit code, -1 when it did not start
// or did not exit normally.
int run_builder(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return -1;
    }
    if (FILE* in = fdopen(fds[0], "r")) {
        char line[1024];
        while (std::fgets(line, sizeof line, in)) {
            size_t n = std::strlen(line);
            while (n && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = 0;
            builder_line(line);
        }
        std::fclose(in);
    } else {
        close(fds[0]);
    }
    std::fflush(stdout);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

uint32_t psx_bios_module_codegen_hash_expected() { return overlay_loader_codegen_hash(); }

void psx_bios_module_set_progress(PsxBiosModuleProgressFn callback, void* context) {
    s.progress = callback;
    s.progress_context = context;
}

const char* psx_bios_module_last_message() { return s.last_message; }

void psx_bios_module_fill_callbacks(PsxBiosModuleHostTable* table) {
    if (!table) return;
    std::memset(table, 0, sizeof *table);
    table->size = sizeof *table;
    void* entries[23] = {
        reinterpret_cast<void*>(&psx_arith_overflow),
        reinterpret_cast<void*>(&psx_break),
        reinterpret_cast<void*>(&psx_unaligned_access),
        reinterpret_cast<void*>(&psx_rfe_escape_check),
        reinterpret_cast<void*>(&dirty_ram_dispatch),
        reinterpret_cast<void*>(&dirty_ram_is_dirty),
        reinterpret_cast<void*>(&dirty_ram_text_native_ok),
        reinterpret_cast<void*>(&psx_kernel_bless_dispatchable),
        reinterpret_cast<void*>(&psx_game_address_in_text),
        reinterpret_cast<void*>(&fntrace_is_game_started),
        reinterpret_cast<void*>(&fntrace_record),
        nullptr,  // the debug server's dispatch trace: this runtime records dispatches in its rings instead
        nullptr,  // the debug server's probe log: not part of this runtime
        reinterpret_cast<void*>(&psx_segment_miss_record_kind),
        &g_psx_bios_hle_hook,
        &g_psx_dispatch_depth,
        &g_dispatch_static_hits,
        nullptr,  // the current-function address lives in the cycle profiler's record, not in a global
        &g_psx_bail_flattened,
        &g_psx_ram_mask,
        &s_frame_count,
        &g_psx_mod_guest_functions,
        reinterpret_cast<void*>(&psx_mod_dispatch_guest_function),
    };
    std::memcpy(table->entries, entries, sizeof entries);
}

int psx_bios_module_supported(const char* exe_dir) {
    Toolchain tc;
    return psx_bios_bundled() && probe_toolchain(exe_dir, tc) ? 1 : 0;
}

const char* psx_bios_module_known_id(uint32_t crc, uint32_t size) {
    const PsxKnownBiosImage* row = known_image(crc, size);
    return row ? row->model : nullptr;
}

int psx_bios_module_cache_path(const char* exe_dir, const char* stem, uint32_t crc, char* buffer, size_t size) {
    if (!exe_dir || !exe_dir[0] || !stem || !stem[0] || !buffer || !size) return 0;
    const int n = std::snprintf(buffer, size, "%s/cache/bios/%s/bm%d_%08x_f%d/%s_%08X.so", exe_dir,
                                overlay_loader_arch_abi(), int(kBiosModuleAbiTag),
                                psx_bios_module_codegen_hash_expected(), kBiosModuleFlavor, stem, crc);
    return n > 0 && size_t(n) < size && n < 1400 ? 1 : 0;
}

int psx_bios_module_is_cached(const char* bios_path, const char* exe_dir) {
    uint32_t crc = 0, size = 0;
    if (!read_identity(bios_path, crc, size)) return 0;
    const PsxKnownBiosImage* row = known_image(crc, size);
    char path[1400];
    return row && psx_bios_module_cache_path(exe_dir, row->stem, crc, path, sizeof path) && is_file(path) ? 1 : 0;
}

const PsxBiosBackend* psx_bios_module_load(const char* module_path, char* error, size_t error_size) {
    if (!module_path || !is_file(module_path)) {
        set_error(error, error_size, "module file missing");
        return nullptr;
    }
    void* lib = dlopen(module_path, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char* why = dlerror();
        set_error(error, error_size, std::string(why ? why : "dlopen failed").substr(0, 255));
        return nullptr;
    }
    using AbiFn = uint32_t (*)();
    using InitFn = int (*)(const PSXOverlayCallbacks*, const PsxBiosModuleHostTable*);
    using BackendFn = const PsxBiosBackend* (*)();
    const auto abi = reinterpret_cast<AbiFn>(dlsym(lib, "psx_bios_module_abi"));
    const auto hash = reinterpret_cast<AbiFn>(dlsym(lib, "psx_bios_module_codegen_hash"));
    const auto init = reinterpret_cast<InitFn>(dlsym(lib, "psx_bios_module_init"));
    const auto backend_fn = reinterpret_cast<BackendFn>(dlsym(lib, "psx_bios_module_backend"));
    auto refuse = [&](const std::string& why) -> const PsxBiosBackend* {
        dlclose(lib);
        set_error(error, error_size, why);
        return nullptr;
    };
    if (!abi || !hash || !init || !backend_fn) return refuse("not a BIOS module (exports missing)");
    char text[96];
    if (abi() != kBiosModuleAbiTag) {
        std::snprintf(text, sizeof text, "ABI tag %08x != host %08x", abi(), kBiosModuleAbiTag);
        return refuse(text);
    }
    if (hash() != psx_bios_module_codegen_hash_expected()) {
        std::snprintf(text, sizeof text, "codegen hash %08x != host %08x", hash(),
                      psx_bios_module_codegen_hash_expected());
        return refuse(text);
    }
    PsxBiosModuleHostTable table;
    psx_bios_module_fill_callbacks(&table);
    if (!init(overlay_loader_callbacks(), &table)) return refuse("module init refused the callback tables");
    const PsxBiosBackend* backend = backend_fn();
    if (!backend || !backend->image || !backend->dispatch || !backend->dispatch_call)
        return refuse("module descriptor incomplete");
    if (!psx_bios_register(backend)) return refuse("backend registry full");
    log_line("loaded %s (%s, CRC %08X)", module_path, backend->image->image_id ? backend->image->image_id : "?",
             backend->image->crc32);
    return backend;  // the library stays open for the rest of the process
}

const PsxBiosBackend* psx_bios_module_acquire(const char* bios_path, const char* exe_dir, int allow_build,
                                              char* error, size_t error_size) {
    if (!psx_bios_bundled()) {
        set_error(error, error_size, "no bundled backend (setup host)");
        return nullptr;
    }
    uint32_t crc = 0, size = 0;
    if (!read_identity(bios_path, crc, size)) {
        set_error(error, error_size, "cannot read the BIOS file");
        return nullptr;
    }
    const PsxKnownBiosImage* row = known_image(crc, size);
    if (!row) {
        set_error(error, error_size, "no shipped profile matches this image (size/CRC)");
        return nullptr;
    }
    if (const PsxBiosBackend* b = registered_for(crc)) return b;
    char cache[1400];
    if (!exe_dir || !exe_dir[0] || !psx_bios_module_cache_path(exe_dir, row->stem, crc, cache, sizeof cache)) {
        set_error(error, error_size, "cache path too long");
        return nullptr;
    }
    if (is_file(cache)) {
        char why[256] = "";
        if (const PsxBiosBackend* b = psx_bios_module_load(cache, why, sizeof why)) return b;
        log_line("cached module %s rejected: %s (rebuilding)", cache, why);
        std::remove(cache);
    }
    if (!allow_build) {
        set_error(error, error_size, "not built yet");
        return nullptr;
    }
    Toolchain tc;
    if (!probe_toolchain(exe_dir, tc)) {
        set_error(error, error_size, "no overlay toolchain beside the executable (or no compiler)");
        return nullptr;
    }
    make_parent_dirs(cache);
    const char* kind = tc.system_compiler_usable ? "gcc" : "tcc";
    std::vector<std::string> args = {tc.python,   tc.builder, "--dump",   bios_path,       "--toolchain", tc.root,
                                     "--stem",    row->stem,  "--out",    cache,           "--flavor",
                                     std::to_string(kBiosModuleFlavor), "--arch-abi", overlay_loader_arch_abi(),
                                     "--compiler", kind};
    if (!tc.system_compiler_usable) args.insert(args.end(), {"--tcc", tc.tcc});
    else if (!tc.compiler.empty()) args.insert(args.end(), {"--gcc", tc.compiler});
    log_line("building %s backend from %s with %s (one-time; this can take a while)", row->stem, bios_path, kind);
    report(0.02f, "Starting the BIOS build…");
    std::string shown;
    for (const std::string& a : args) shown += (shown.empty() ? "" : " ") + a;
    std::printf("psx_bios_module: %s\n", shown.c_str());
    std::fflush(stdout);
    const int code = run_builder(args);
    if (code != 0) {
        char text[96];
        std::snprintf(text, sizeof text, "bios_module_build.py exited %d (see log above)", code);
        set_error(error, error_size, text);
        return nullptr;
    }
    if (!is_file(cache)) {
        set_error(error, error_size, "builder reported success but wrote no module");
        return nullptr;
    }
    char why[256] = "";
    if (const PsxBiosBackend* b = psx_bios_module_load(cache, why, sizeof why)) return b;
    set_error(error, error_size, std::string("freshly built module rejected: ") + why);
    return nullptr;
}
