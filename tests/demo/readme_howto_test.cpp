// The README's "How do I ..." section, run as written: each settings.toml block is written beside the executable,
// each command runs in a folder of its own (the executable hard-linked there, its BIOS and the demo disc beside it),
// stopped after a few frames, and must exit with status 0 and print the lines the README shows under it.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mod_package_fixture.h"
#include "test_support.h"
#include "zip_writer.h"

namespace fs = std::filesystem;

namespace {

struct HowtoCommand {
    std::string settings;  // settings.toml's text when the command runs
    std::string command;
    bool background = false;
    std::vector<std::string> expected;
};

// The commands of the section, in order, with their settings and their lines.
std::vector<HowtoCommand> howto_commands(const std::string& readme) {
    std::vector<HowtoCommand> out;
    const size_t begin = readme.find("\n## How do I ...\n");
    if (begin == std::string::npos) return out;
    const size_t end = readme.find("\n## ", begin + 1);
    std::istringstream in(readme.substr(begin, end - begin));
    std::string settings;
    bool in_settings = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("**... ", 0) == 0) settings.clear();
        if (line == "    # settings.toml") {
            settings.clear();
            in_settings = true;
        } else if (line.rfind("    $ ", 0) == 0) {
            in_settings = false;
            HowtoCommand c;
            c.settings = settings;
            c.command = line.substr(6);
            if (c.command.size() > 2 && c.command.compare(c.command.size() - 2, 2, " &") == 0) {
                c.background = true;
                c.command.resize(c.command.size() - 2);
            }
            out.push_back(c);
        } else if (line.rfind("      ", 0) == 0 && !out.empty() && !in_settings) {
            out.back().expected.push_back(line.substr(6));
        } else if (in_settings && line.rfind("    ", 0) == 0) {
            settings += line.substr(4) + "\n";
        } else {
            in_settings = false;
        }
    }
    return out;
}

std::string slurp(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The UDP port a background match host bound, from the "psx_netplay: started ... udp_port=N" line of its log (it binds
// port 0, so no other process can take the port between a probe and the bind); empty when the line does not come
// within 60 s.
std::string bound_udp_port(const fs::path& log) {
    for (int waited = 0; waited < 600; waited++) {
        const std::string text = slurp(log);
        const size_t line = text.find("psx_netplay: started ");
        const size_t at = line == std::string::npos ? line : text.find(" udp_port=", line);
        const size_t end = at == std::string::npos ? at : text.find('\n', at);
        if (end != std::string::npos) return text.substr(at + 10, end - at - 10);
        usleep(100000);
    }
    return "";
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

TEST(readme_howto, every_documented_command_runs_and_says_what_the_readme_shows) {
    const std::vector<HowtoCommand> commands =
        howto_commands(slurp(fs::path(VEXLAN_SOURCE_DIR) / "README.md"));
    ASSERT_GE(commands.size(), 7u) << "the README's \"How do I ...\" section lost its commands";
    const fs::path product = VEXLAN_PRODUCT;
    pid_t background = -1;
    fs::path background_log;
    for (size_t i = 0; i < commands.size(); i++) {
        const HowtoCommand& c = commands[i];
        SCOPED_TRACE(c.command);
        // A background command and the one after it share a folder: they play one match.
        static fs::path dir;
        if (i == 0 || !commands[i - 1].background) {
            dir = vexlan_test::temp_dir("readme_howto") / std::to_string(i);
            fs::create_directories(dir);
            std::error_code ec;
            fs::create_hard_link(product, dir / product.filename(), ec);
            if (ec) fs::copy_file(product, dir / product.filename());
            fs::create_directory_symlink(product.parent_path() / "bios", dir / "bios");
            fs::create_directory_symlink(product.parent_path() / "demo", dir / "demo");
            const std::string manifest = vexlan_test::mod_manifest(
                "my_mod", "1.0.0", "[[feature]]\nid = \"main\"\nname = \"Main\"\n");
            vexlan_test::write_file(dir / "my-mod.zip", vexlan_test::build_zip({{"manifest.toml", manifest}}));
        }
        if (!c.settings.empty()) std::ofstream(dir / "settings.toml") << c.settings;
        // Every side binds port 0; a side that names the host's port 7777 gets the one the host bound.
        std::string command = c.command;
        replace_all(command, "--net-bind 127.0.0.1:7777", "--net-bind 127.0.0.1:0");
        replace_all(command, "--net-bind 127.0.0.1:7778", "--net-bind 127.0.0.1:0");
        if (command.find(":7777") != std::string::npos) {
            ASSERT_GT(background, 0) << "the README names a host that no command before it starts";
            const std::string port = bound_udp_port(background_log);
            ASSERT_FALSE(port.empty()) << slurp(background_log);
            replace_all(command, ":7777", ":" + port);
        }
        const std::string line = "cd " + dir.string() + " && PSX_MAX_FRAMES=90 " + command;
        if (c.background) {
            background_log = dir / ("background" + std::to_string(i) + ".log");
            background = fork();
            if (background == 0) {
                const std::string sh = "exec env " + line.substr(line.find("&& ") + 3) + " > " +
                                       background_log.string() + " 2>&1";
                if (chdir(dir.c_str()) != 0) _exit(126);
                execl("/bin/sh", "sh", "-c", sh.c_str(), static_cast<char*>(nullptr));
                _exit(127);
            }
            continue;
        }
        const auto r = vexlan_test::run_command(line + " 2>&1");
        EXPECT_EQ(r.status, 0) << r.output.substr(r.output.size() > 4000 ? r.output.size() - 4000 : 0);
        for (const std::string& expected : c.expected)
            EXPECT_NE(r.output.find(expected), std::string::npos) << expected << "\n" << r.output;
        if (background > 0) {
            int status = 0;
            waitpid(background, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << slurp(background_log);
            background = -1;
        }
    }
}
