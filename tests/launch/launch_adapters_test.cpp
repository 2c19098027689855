// The launcher's disc preparation: the conversion script found upward from the executable's folder, run from an
// argument list (python3, then python), and the image it wrote handed back.
#include "launch/launch_adapters.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "launch/launch_bios.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// A project folder holding tools/prepare_disc.py, the executable two levels below it, and a PATH of our own whose
// python3 and python are chosen per case. The script does what the dump's first line asks: "exit N", "cue", "bin" or
// "none"; it records its arguments, one per line.
struct PrepareFolder {
    fs::path root = vexlan_test::temp_dir("prepare_disc");
    fs::path bin = root / "pybin";
    fs::path args_file = root / "args.txt";
    std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    std::string saved_argv0 = g_lnch_argv0;
    PrepareFolder() {
        fs::create_directories(root / "tools");
        fs::create_directories(root / "build/bin");
        fs::create_directories(bin);
        g_lnch_argv0 = (root / "build/bin/game").string();
        std::ofstream(root / "tools/prepare_disc.py")
            << "import sys\n"
               "open(" << '"' << args_file.string() << '"' << ", 'w').write('\\n'.join(sys.argv[1:]))\n"
               "what = open(sys.argv[1]).read().split()\n"
               "if what[0] == 'exit': sys.exit(int(what[1]))\n"
               "if what[0] != 'none': open(sys.argv[3] + '/Halvereth (USA).' + what[0], 'w').write('x')\n";
        setenv("PATH", bin.c_str(), 1);
    }
    ~PrepareFolder() {
        setenv("PATH", saved_path.c_str(), 1);
        g_lnch_argv0 = saved_argv0;
        fs::remove_all(root);
    }
    // python3 and python in our PATH: the real interpreter, a program that fails, or nothing.
    void interpreters(const char* python3, const char* python) {
        for (auto [name, target] : {std::pair{"python3", python3}, std::pair{"python", python}}) {
            fs::remove(bin / name);
            if (target) fs::create_symlink(target, bin / name);
        }
    }
    fs::path dump(const std::string& name, const std::string& what) {
        const fs::path path = root / name;
        std::ofstream(path) << what;
        return path;
    }
};

std::string real_python() {
    for (const char* candidate : {"/usr/bin/python3", "/usr/local/bin/python3", "/bin/python3"})
        if (fs::exists(candidate)) return candidate;
    return "";
}

TEST(launch_prepare_disc, converts_with_the_script_near_the_executable_and_reports_each_failure) {
    const std::string python = real_python();
    if (python.empty()) GTEST_SKIP() << "no python3 on this machine";
    PrepareFolder f;
    const fs::path vask = f.root / "vask";
    struct Case {
        const char* what;
        const char* python3;  // null: not on PATH
        const char* python;
        int result;
        std::string out;  // the image, or the error text
    };
    const Case cases[] = {
        {"cue", python.c_str(), nullptr, 1, (vask / "Halvereth (USA).cue").string()},
        {"bin", python.c_str(), nullptr, 1, (vask / "Halvereth (USA).bin").string()},
        // python3 fails, python is tried with the same arguments
        {"cue", "/bin/false", python.c_str(), 1, (vask / "Halvereth (USA).cue").string()},
        {"none", python.c_str(), nullptr, 0, "prepare_disc finished but no .cue/.bin was written."},
        {"exit 3", python.c_str(), python.c_str(), 0,
         "prepare_disc.py failed (exit 3). Check the dump is 2448 bytes/sector."},
        // neither interpreter runs: the status of the second attempt is the shell's "not found"
        {"cue", nullptr, nullptr, 0, "prepare_disc.py failed (exit 127). Check the dump is 2448 bytes/sector."},
    };
    for (const Case& c : cases) {
        fs::remove_all(vask);
        f.interpreters(c.python3, c.python);
        const fs::path dump = f.dump("dump.iso", c.what);
        char out[512] = "stale", err[256] = "stale";
        EXPECT_EQ(ae_prepare_disc(dump.c_str(), out, sizeof out, err, sizeof err), c.result) << c.what;
        EXPECT_STREQ(c.result ? out : err, c.out.c_str()) << c.what;
        EXPECT_STREQ(c.result ? err : out, "") << c.what;
    }

    // Quotes and shell syntax in the dump's name reach the script as one argument and are never run.
    f.interpreters(python.c_str(), nullptr);
    const fs::path odd = f.dump("a\" $(touch pwned); `touch pwned2` \".iso", "bin");
    char out[512], err[256];
    ASSERT_EQ(ae_prepare_disc(odd.c_str(), out, sizeof out, err, sizeof err), 1) << err;
    std::ifstream in(f.args_file);
    const std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(args, odd.string() + "\n--out-dir\n" + vask.string());
    EXPECT_FALSE(fs::exists(f.root / "pwned"));
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
}

TEST(launch_prepare_disc, refuses_a_missing_dump_or_script_without_running_anything) {
    PrepareFolder f;
    const fs::path dump = f.dump("dump.iso", "cue");
    char out[512] = "stale", err[256] = "stale";
    EXPECT_EQ(ae_prepare_disc((f.root / "gone.iso").c_str(), out, sizeof out, err, sizeof err), 0);
    EXPECT_STREQ(err, "Source dump not found.");
    fs::remove(f.root / "tools/prepare_disc.py");
    EXPECT_EQ(ae_prepare_disc(dump.c_str(), out, sizeof out, err, sizeof err), 0);
    EXPECT_STREQ(err, "tools/prepare_disc.py not found near the executable.");
    EXPECT_STREQ(out, "");
    EXPECT_FALSE(fs::exists(f.args_file));
    // Missing arguments: nothing is touched; the error buffer is optional.
    EXPECT_EQ(ae_prepare_disc("", out, sizeof out, nullptr, 0), 0);
    EXPECT_EQ(ae_prepare_disc(dump.c_str(), nullptr, 0, err, sizeof err), 0);
    EXPECT_EQ(ae_prepare_disc(dump.c_str(), out, sizeof out, nullptr, 0), 0);
}

}  // namespace
