// The moderation list: a fixed table read from and written whole to moderation.ini.
#include "launcher/launcher_moderation.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/file_write.h"

namespace {

struct ModerationEntry {
    char account_id[40];
    char label[64];
    int32_t level;
};

constexpr int kMaxEntries = 512;
ModerationEntry g_entries[kMaxEntries];
int32_t g_count;
bool g_loaded;
char g_path[1024];

const char kHeader[] =
    "# Players you have chosen not to hear from, or not to meet.\n#\n# The key on the left is an opaque account id "
    "from the lobby server.\n# The name on the right is only a LABEL, so this file is readable --\n# it is never "
    "matched on, and it is whatever the player was last\n# called. Renaming does not escape this list, and nobody "
    "inherits an\n# entry by taking a name.\n#\n#   [ignored]  their chat is hidden\n#   [blocked]  hidden "
    "everywhere, and the matchmaker is asked not to\n#              pair you\n#\n# Written by the launcher; safe to "
    "edit by hand while it is closed.\n";

void trim(char* text) {
    size_t start = 0;
    while (text[start] == ' ' || text[start] == '\t') ++start;
    if (start) std::memmove(text, text + start, std::strlen(text + start) + 1);
    size_t n = std::strlen(text);
    while (n && (text[n - 1] == ' ' || text[n - 1] == '\t' || text[n - 1] == '\n' || text[n - 1] == '\r')) text[--n] = 0;
}

// A label is the name a lobby gave the player: control bytes (a newline would start a line of its own in the file)
// become spaces, and the ends are trimmed as a read would trim them, so what is stored is what the file gives back.
void store_label(char (&out)[64], const char* label) {
    std::snprintf(out, sizeof out, "%s", label);
    for (char* c = out; *c; ++c)
        if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f) *c = ' ';
    trim(out);
}

// An id the file could not give back as the same key: control bytes, "=", a leading section or comment mark, or
// spaces at its ends.
bool id_fits_the_file(const char* id) {
    if (id[0] == '[' || id[0] == '#' || id[0] == ';' || id[0] == ' ' || id[0] == '\t') return false;
    for (const char* c = id; *c; ++c)
        if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f || *c == '=') return false;
    const char last = id[std::strlen(id) - 1];
    return last != ' ';
}

int find(const char* id) {
    for (int i = 0; i < g_count; ++i)
        if (!std::strcmp(g_entries[i].account_id, id)) return i;
    return -1;
}

void read_file(std::FILE* f) {
    char line[512];
    int level = 0;
    while (g_count < kMaxEntries && std::fgets(line, sizeof line, f)) {
        trim(line);
        if (!line[0] || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            level = !std::strcmp(line, "[ignored]") ? 1 : !std::strcmp(line, "[blocked]") ? 2 : 0;
            continue;
        }
        if (!level) continue;
        char* eq = std::strchr(line, '=');
        char label[512] = "";
        if (eq) {
            *eq = 0;
            std::snprintf(label, sizeof label, "%s", eq + 1);
            trim(label);
        }
        trim(line);
        if (!line[0] || std::strlen(line) > 39) continue;
        ModerationEntry& e = g_entries[g_count++];
        e = ModerationEntry{};
        std::snprintf(e.account_id, sizeof e.account_id, "%.*s", int(sizeof e.account_id - 1), line);
        std::snprintf(e.label, sizeof e.label, "%.*s", int(sizeof e.label - 1), label);
        e.level = level;
    }
}

}  // namespace

void korvi_moderation_reset(void) {
    std::memset(g_entries, 0, sizeof g_entries);
    g_count = 0;
    g_loaded = false;
    g_path[0] = '\0';
}

void korvi_moderation_load(const char* folder) {
    g_count = 0;
    g_loaded = true;
    std::snprintf(g_path, sizeof g_path, "%s/moderation.ini", folder && folder[0] ? folder : ".");
    if (std::FILE* f = std::fopen(g_path, "r")) {
        read_file(f);
        std::fclose(f);
    }
}

int korvi_moderation_save(void) {
    if (!g_loaded) return -1;
    std::string text = kHeader;
    for (int level = 1; level <= 2; ++level) {
        bool any = false;
        for (int i = 0; i < g_count && !any; ++i) any = g_entries[i].level == level;
        if (!any) continue;
        text += std::string("\n[") + (level == 1 ? "ignored" : "blocked") + "]\n";
        for (int i = 0; i < g_count; ++i)
            if (g_entries[i].level == level)
                text += std::string(g_entries[i].account_id) + " = " + g_entries[i].label + "\n";
    }
    return psx_atomic_write_file(g_path, text) ? 0 : -1;
}

int korvi_moderation_level(const char* id) {
    if (!id || !id[0]) return 0;
    const int i = find(id);
    return i < 0 ? 0 : g_entries[i].level;
}

int korvi_moderation_is_ignored(const char* id) { return korvi_moderation_level(id) != 0 ? 1 : 0; }

int korvi_moderation_is_blocked(const char* id) { return korvi_moderation_level(id) == 2 ? 1 : 0; }

void korvi_moderation_set(const char* id, const char* label, int level) {
    if (!id || !id[0] || !id_fits_the_file(id)) return;
    const int i = find(id);
    if (i >= 0 && level != 0) {
        if (label && label[0]) store_label(g_entries[i].label, label);
        g_entries[i].level = level;
    } else if (i >= 0) {
        g_entries[i] = g_entries[--g_count];
    } else {
        if (level == 0 || g_count >= kMaxEntries) return;
        ModerationEntry& e = g_entries[g_count++];
        e = ModerationEntry{};
        std::snprintf(e.account_id, sizeof e.account_id, "%s", id);
        if (label && label[0]) store_label(e.label, label);
        e.level = level;
    }
    korvi_moderation_save();
}

int korvi_moderation_count(void) { return g_count; }

int korvi_moderation_get(int index, char* id, size_t id_size, char* label, size_t label_size, int* level) {
    if (index < 0 || index >= g_count) return 0;
    if (id && id_size) std::snprintf(id, id_size, "%s", g_entries[index].account_id);
    if (label && label_size) std::snprintf(label, label_size, "%s", g_entries[index].label);
    if (level) *level = g_entries[index].level;
    return 1;
}

size_t korvi_moderation_blocked_list(char* buffer, size_t size) {
    size_t total = 0;
    bool writing = buffer && size;
    if (writing) buffer[0] = 0;
    for (int i = 0; i < g_count; ++i) {
        if (g_entries[i].level != 2) continue;
        const size_t sep = total ? 1 : 0;
        const size_t n = std::strlen(g_entries[i].account_id);
        if (writing && total + sep + n + 1 <= size) {
            if (sep) buffer[total] = ';';
            std::memcpy(buffer + total + sep, g_entries[i].account_id, n + 1);
        } else {
            writing = false;
        }
        total += sep + n;
    }
    return total;
}
