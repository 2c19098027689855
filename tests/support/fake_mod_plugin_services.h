// Spy of the stand-ins for the services the built-in feature plugins call (mod runtime option reads, front-end,
// geometry precision and debug server requests) until those subsystems land.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vexlan_fake {

struct PluginServicesSpy {
    // Option values the stand-in readers deliver: "package/feature/option" for a named feature, "@/option" for the
    // running feature, "@resource/id" for the running feature's resources.
    std::map<std::string, std::string> values;
    std::vector<std::string> calls;  // each request made, as "name arg arg"
    int game_started = 0;            // what psx_mod_game_started answers
    std::map<uint32_t, uint32_t> guest_words;  // what psx_mod_read_word answers (0 elsewhere)
    uint32_t next_gpu_dma = 0x80800000;        // where psx_mod_alloc_gpu_dma_memory hands out memory
};

extern PluginServicesSpy plugin_services;

// Live option callbacks by plugin id. A function-local table: plugins register from static initialisers, which may
// run before this library's globals are constructed.
using OptionChangedFn = int (*)(const char* option, const char* value);
std::map<std::string, OptionChangedFn>& option_changed_callbacks();

}  // namespace vexlan_fake
