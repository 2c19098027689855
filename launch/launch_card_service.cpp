// The card service: drafts of two memory-card images that the card manager edits save by save.
#include "launch/launch_card_service.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/file_write.h"
#include "hw/sio/memcard.h"
#include "hw/sio/memcard_saves.h"

namespace {

// A single-save file: the save's directory frame, then its blocks.
constexpr size_t kSaveFileHeader = MEMCARD_SECTOR_BYTES;

struct SaveText {
    std::string file_name, title, region, game_id, raw_title;
};

struct Slot {
    std::string path, error, note;
    std::vector<uint8_t> file;   // the card as its file holds it (the image, then any trailer)
    std::vector<uint8_t> draft;  // the image being edited
    bool loaded = false, writable = false;
    uint64_t revision = 1;
    std::vector<SaveText> texts;
    std::vector<KorviLauncherCCardSave> saves;
    KorviLauncherCCard report{};
};

struct Service {
    Slot slots[2];
    uint64_t last_revision = 0;  // revisions are never reused, so a request against a closed card cannot pass
};

std::vector<uint8_t> read_whole(const std::string& path, bool* ok) {
    std::ifstream in(path, std::ios::binary);
    *ok = bool(in);
    return *ok ? std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}) : std::vector<uint8_t>{};
}

bool write_whole(const std::string& path, const std::vector<uint8_t>& bytes, std::string* why) {
    return psx_atomic_write_file(path, std::string(bytes.begin(), bytes.end()), why);
}

// The report the launcher reads: rebuilt from the draft after every request.
void refresh(Slot& s) {
    s.texts.clear();
    s.saves.clear();
    KorviLauncherCCard& r = s.report;
    r = KorviLauncherCCard{};
    r.path = s.path.empty() ? nullptr : s.path.c_str();
    r.error = s.error.c_str();
    r.note = s.note.c_str();
    r.loaded = s.loaded;
    r.revision = s.revision;
    if (!s.loaded) return;
    const uint8_t* image = s.draft.data();
    r.valid = image[0] == 'M' && image[1] == 'C';
    r.structure_ok = memcard_saves_structure_ok(image);
    r.writable = s.writable;
    r.dirty = !std::equal(s.draft.begin(), s.draft.end(), s.file.begin());
    r.free_blocks = memcard_saves_free_blocks(image, &r.used_blocks);
    std::vector<MemcardSave> found(MEMCARD_SAVE_BLOCKS);
    found.resize(memcard_saves_list(image, found.data(), MEMCARD_SAVE_BLOCKS));
    s.texts.resize(found.size());
    s.saves.resize(found.size());
    for (size_t i = 0; i < found.size(); ++i) {
        const MemcardSave& f = found[i];
        SaveText& t = s.texts[i];
        t.file_name = f.file_name;
        t.title = f.title;
        t.raw_title.assign(reinterpret_cast<const char*>(f.raw_title), strnlen(reinterpret_cast<const char*>(f.raw_title), 64));
        // "BASLUS-12345...": the region letter after "B", then the game's id.
        const char region = t.file_name.size() > 1 ? t.file_name[1] : 0;
        t.region = region == 'A' ? "NTSC-U" : region == 'E' ? "PAL" : region == 'I' ? "NTSC-J" : "";
        t.game_id = t.file_name.size() >= 12 ? t.file_name.substr(2, 10) : "";
        KorviLauncherCCardSave& out = s.saves[i];
        out = KorviLauncherCCardSave{};
        out.size = f.size;
        out.block_count = uint32_t(f.block_count);
        out.icon_frame_count = uint32_t(f.icon_frames);
        std::memcpy(out.icon_frames, f.icon, sizeof out.icon_frames);
    }
    for (size_t i = 0; i < found.size(); ++i) {
        const SaveText& t = s.texts[i];
        KorviLauncherCCardSave& out = s.saves[i];
        out.file_name = t.file_name.c_str();
        out.title = t.title.c_str();
        out.region = t.region.c_str();
        out.game_id = t.game_id.c_str();
        out.raw_title = t.raw_title.c_str();
    }
    r.save_count = s.saves.size();
    r.saves = s.saves.empty() ? nullptr : s.saves.data();
}

bool fail(char* error, size_t size, const std::string& why) {
    if (error && size) std::snprintf(error, size, "%s", why.c_str());
    return false;
}

bool open_card(Slot& s, const std::string& path, char* error, size_t size) {
    bool ok = false;
    std::vector<uint8_t> bytes = read_whole(path, &ok);
    s = Slot{};
    s.path = path;
    if (!ok) s.error = path.empty() ? "No card file chosen." : "Cannot read " + path + ".";
    else if (bytes.size() < MEMCARD_IMAGE_BYTES) s.error = path + " is not a memory-card image (too short).";
    if (!s.error.empty()) {
        refresh(s);
        return fail(error, size, s.error);
    }
    s.file = std::move(bytes);
    s.draft.assign(s.file.begin(), s.file.begin() + MEMCARD_IMAGE_BYTES);
    s.loaded = true;
    s.writable = access(path.c_str(), W_OK) == 0;
    if (s.file.size() > MEMCARD_IMAGE_BYTES) s.note = "The file's data after the card is kept as it is.";
    return true;
}

// The draft and the file's trailer, as a save writes them.
std::vector<uint8_t> file_bytes(const Slot& s) {
    std::vector<uint8_t> bytes = s.draft;
    bytes.insert(bytes.end(), s.file.begin() + MEMCARD_IMAGE_BYTES, s.file.end());
    return bytes;
}

bool save_to(Slot& s, const std::string& path, char* error, size_t size) {
    if (!memcard_saves_structure_ok(s.draft.data()))
        return fail(error, size, "The card's directory is damaged; it is not written.");
    std::string why;
    const std::vector<uint8_t> bytes = file_bytes(s);
    if (!write_whole(path, bytes, &why)) return fail(error, size, "Cannot write " + path + ": " + why);
    s.file = bytes;
    s.path = path;
    s.writable = true;
    return true;
}

const char* copy_refusal(int result) {
    return result == -2   ? "Not enough free blocks on the other card."
           : result == -3 ? "The other card already holds a save of that name."
                          : "That save cannot be copied: one of the cards is damaged.";
}

bool export_save(const Slot& s, uint64_t index, const std::string& path, char* error, size_t size) {
    std::vector<MemcardSave> saves(MEMCARD_SAVE_BLOCKS);
    saves.resize(memcard_saves_list(s.draft.data(), saves.data(), MEMCARD_SAVE_BLOCKS));
    if (index >= saves.size()) return fail(error, size, "No such save.");
    // The chain's blocks in order, found through a copy onto an empty card: blocks 1, 2, ... in chain order.
    std::vector<uint8_t> single(MEMCARD_IMAGE_BYTES);
    memcard_format(single.data());
    if (memcard_saves_copy(s.draft.data(), int(index), single.data()) != 0)
        return fail(error, size, "That save cannot be exported: the card is damaged.");
    std::vector<uint8_t> bytes(single.begin() + kSaveFileHeader, single.begin() + 2 * kSaveFileHeader);
    bytes[8] = bytes[9] = 0xFF;  // the file holds one chain of its own
    const size_t blocks = size_t(saves[index].block_count);
    bytes.insert(bytes.end(), single.begin() + MEMCARD_BLOCK_BYTES, single.begin() + (1 + blocks) * MEMCARD_BLOCK_BYTES);
    std::string why;
    if (!write_whole(path, bytes, &why)) return fail(error, size, "Cannot write " + path + ": " + why);
    return true;
}

bool import_save(Slot& s, const std::string& path, char* error, size_t size) {
    bool ok = false;
    const std::vector<uint8_t> bytes = read_whole(path, &ok);
    const size_t blocks = bytes.size() > kSaveFileHeader ? (bytes.size() - kSaveFileHeader) / MEMCARD_BLOCK_BYTES : 0;
    if (!ok || blocks == 0 || blocks > MEMCARD_SAVE_BLOCKS ||
        bytes.size() != kSaveFileHeader + blocks * MEMCARD_BLOCK_BYTES || bytes[0] != 0x51)
        return fail(error, size, path + " is not a single-save file (a directory frame and whole blocks).");
    // The save laid on an empty card as blocks 1..n, then copied like a save of another card.
    std::vector<uint8_t> single(MEMCARD_IMAGE_BYTES);
    memcard_format(single.data());
    for (size_t b = 1; b <= blocks; ++b) {
        uint8_t* e = single.data() + b * MEMCARD_SECTOR_BYTES;
        if (b == 1) std::memcpy(e, bytes.data(), kSaveFileHeader);
        else std::memset(e, 0, MEMCARD_SECTOR_BYTES);
        e[0] = b == 1 ? 0x51 : b == blocks ? 0x53 : 0x52;
        const uint16_t next = b < blocks ? uint16_t(b) : 0xFFFF;
        e[8] = uint8_t(next);
        e[9] = uint8_t(next >> 8);
        uint8_t x = 0;
        for (uint32_t i = 0; i + 1 < MEMCARD_SECTOR_BYTES; ++i) x ^= e[i];
        e[MEMCARD_SECTOR_BYTES - 1] = x;
        std::memcpy(single.data() + b * MEMCARD_BLOCK_BYTES, bytes.data() + kSaveFileHeader + (b - 1) * MEMCARD_BLOCK_BYTES,
                    MEMCARD_BLOCK_BYTES);
    }
    const int result = memcard_saves_copy(single.data(), 0, s.draft.data());
    if (result != 0)
        return fail(error, size, result == -2   ? "Not enough free blocks on this card."
                                 : result == -3 ? "This card already holds a save of that name."
                                                : "That save cannot be imported: the card is damaged.");
    return true;
}

bool run(Service& svc, const KorviLauncherCCardRequest& q, char* error, size_t size) {
    if (q.card < 0 || q.card > 1) return fail(error, size, "No such card slot.");
    Slot& s = svc.slots[q.card];
    const std::string path = q.path ? q.path : "";
    if (q.op == CARD_OP_OPEN) return open_card(s, path, error, size);
    if (!s.loaded) return fail(error, size, "No card is open in this slot.");
    // A request prepared against an older draft (another edit came first) is refused rather than applied to
    // whatever the draft holds now.
    if (q.revision != s.revision) return fail(error, size, "The card changed meanwhile; look again and retry.");
    switch (q.op) {
    case CARD_OP_DISCARD:
        s.draft.assign(s.file.begin(), s.file.begin() + MEMCARD_IMAGE_BYTES);
        return true;
    case CARD_OP_COPY: {
        if (q.target < 0 || q.target > 1 || q.target == q.card || !svc.slots[q.target].loaded)
            return fail(error, size, "The other card is not open.");
        const int result = memcard_saves_copy(s.draft.data(), int(q.index), svc.slots[q.target].draft.data());
        return result == 0 || fail(error, size, copy_refusal(result));
    }
    case CARD_OP_DELETE:
        if (!q.confirmed) return fail(error, size, "A delete needs the player's confirmation.");
        return memcard_saves_delete(s.draft.data(), int(q.index)) == 0 || fail(error, size, "No such save.");
    case CARD_OP_IMPORT: return import_save(s, path, error, size);
    case CARD_OP_EXPORT: return export_save(s, q.index, path, error, size);
    case CARD_OP_SAVE:
        if (!s.writable) return fail(error, size, "This card's file cannot be written; use Save Card As.");
        return save_to(s, s.path, error, size);
    case CARD_OP_SAVE_AS:
        if (path.empty()) return fail(error, size, "No file chosen.");
        return save_to(s, path, error, size);
    default: return fail(error, size, "Backup folders are not kept by this card service.");
    }
}

void* service_open() { return new Service(); }
void service_close(void* handle) { delete static_cast<Service*>(handle); }

const KorviLauncherCCard* service_card(void* handle, int32_t slot) {
    if (!handle || slot < 0 || slot > 1) return nullptr;
    return &static_cast<Service*>(handle)->slots[slot].report;
}

int32_t service_execute(void* handle, const KorviLauncherCCardRequest* q, char* error, size_t size) {
    if (!handle || !q) return fail(error, size, "No card service.");
    Service& svc = *static_cast<Service*>(handle);
    const std::vector<uint8_t> before[2] = {svc.slots[0].draft, svc.slots[1].draft};
    const bool ok = run(svc, *q, error, size);
    for (int i = 0; i < 2; ++i) {
        Slot& s = svc.slots[i];
        if (s.draft != before[i] || (q->op == CARD_OP_OPEN && q->card == i)) s.revision = ++svc.last_revision;
        refresh(s);
    }
    return ok ? 1 : 0;
}

const char* service_backup_location(void*, int32_t) { return nullptr; }

const KorviLauncherCCardService kService = {1,           service_open,    service_close, service_card,
                                            service_execute, service_backup_location};

}  // namespace

const KorviLauncherCCardService* launch_card_service() { return &kService; }
