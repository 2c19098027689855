#include "hw/disc/iso_reader.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "hw/disc/chd_codecs.h"
#include "hw/disc/cue_sheet.h"
#include "hw/disc/iso_reader_chd.h"

namespace PS1 {
namespace {

constexpr uint32_t kRawSectorBytes = 2352;
constexpr uint32_t kUserBytes = 2048;
constexpr uint32_t kMinTrackSectors = 300;  // four seconds of 75 sectors
constexpr uint32_t kDataTrackSlack = 150;  // the postgap a mastering tool may count into the volume
constexpr uint32_t kRawUserOffset = 24;  // sync 12 + header 4 + Mode 2 subheader 8; also audio and empty sectors
constexpr uint8_t kSyncPattern[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
// A directory extent beyond this is damage, not a PS1 directory; listing it would read the whole disc.
constexpr uint32_t kMaxDirectoryBytes = 16u << 20;

std::string file_name(const std::string& path) { return std::filesystem::path(path).filename().string(); }

std::string upper_ascii(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    }
    return text;
}

// The common non-zero sector size of the sheet tracks stored in file `index`: 0 when none says, -1 when they
// disagree.
int32_t sheet_sector_size(const VexlanV4::CueSheet& sheet, std::size_t index) {
    int32_t size = 0;
    for (const VexlanV4::CueTrackRef& track : sheet.tracks) {
        if (track.file_index != index || track.sector_size == 0) continue;
        if (size != 0 && size != track.sector_size) return -1;
        size = track.sector_size;
    }
    return size;
}

// Why path cannot be an image file (": no such file", ": not a regular file"), or empty when it can.
std::string not_a_file(const std::string& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status)) return ": no such file";
    if (!std::filesystem::is_regular_file(status)) return ": not a regular file";
    return {};
}

// Raw when the first 12 bytes are the CD sync pattern; a file too short for the test is raw when its size is a
// whole number of raw sectors.
bool sniff_raw(std::ifstream& stream, uint64_t size) {
    uint8_t head[12] = {};
    stream.clear();
    stream.seekg(0);
    stream.read(reinterpret_cast<char*>(head), sizeof head);
    bool complete = stream.gcount() == std::streamsize(sizeof head);
    stream.clear();
    if (complete) return std::memcmp(head, kSyncPattern, sizeof head) == 0;
    return size % kRawSectorBytes == 0;
}

// Reads `count` bytes at `offset` of a BIN file; the stream's error state is cleared after every read.
bool read_bin(BinSegment& file, uint64_t offset, uint8_t* out, uint32_t count) {
    file.stream.clear();
    file.stream.seekg(std::streamoff(offset));
    if (!file.stream) {
        file.stream.clear();
        return false;
    }
    file.stream.read(reinterpret_cast<char*>(out), count);
    bool complete = file.stream.gcount() == std::streamsize(count);
    file.stream.clear();
    return complete;
}

}  // namespace

void cd_put_msf_bcd(uint8_t* out, uint32_t frames) {
    out[0] = cd_bcd(frames / 4500);
    out[1] = cd_bcd((frames / 75) % 60);
    out[2] = cd_bcd(frames % 75);
}

void subq_set_crc(uint8_t* record) {
    uint16_t crc = uint16_t(~crc16_ccitt(0, record, 10));
    record[10] = uint8_t(crc & 0xFF);
    record[11] = uint8_t(crc >> 8);
}

ISOReader::ISOReader() = default;
ISOReader::~ISOReader() { Close(); }

bool ISOReader::Fail(std::string reason) {
    Close();
    error = std::move(reason);
    return false;
}

void ISOReader::Close() {
    chd.reset();
    bin_files.clear();
    tracks.clear();
    spans.clear();
    sector_count = 0;
    volume_id.clear();
    bin_path.clear();
    root_lba = 0;
    root_size = 0;
    volume_sectors = 0;
    is_open = false;
}

bool ISOReader::Open(const std::string& path) {
    Close();
    error.clear();
    notices.clear();
    if (std::string why = not_a_file(path); !why.empty()) return Fail(path + why);
    bool opened = VexlanV4::path_has_extension_ci(path, ".chd") ? OpenChd(path) : OpenBin(path);
    if (!opened) return false;
    is_open = true;
    NoteShortAudioTracks(path);
    if (!ParseVolumeDescriptor()) {
        volume_id.clear();
        root_lba = 0;
        root_size = 0;
        return true;
    }
    // The data track must hold the whole volume its descriptor declares; the two-second gap after it may be missing.
    // Where the second track begins (its pregap when the image lists one); a reader that places none: the image's end.
    uint32_t data_end = GetSectorCount();
    if (tracks.size() > 1 && (tracks[1].pregap_lba || tracks[1].start_lba))
        data_end = tracks[1].pregap_lba ? tracks[1].pregap_lba : tracks[1].start_lba;
    if (volume_sectors > uint64_t(data_end) + kDataTrackSlack)
        return Fail(path + ": the data track holds " + std::to_string(data_end) + " sectors but its volume declares " +
                    std::to_string(volume_sectors) + ": the image is cut short");
    return true;
}

// A CD track lasts at least four seconds; an audio track that ends sooner (at the next track's pregap, or at the end
// of the image) was most likely cut short. Its file says nothing of its length, so this is a notice, not a refusal.
void ISOReader::NoteShortAudioTracks(const std::string& path) {
    for (std::size_t t = 0; t < tracks.size(); t++) {
        if (!tracks[t].is_audio) continue;
        uint32_t end = GetSectorCount();
        if (t + 1 < tracks.size()) end = tracks[t + 1].pregap_lba ? tracks[t + 1].pregap_lba : tracks[t + 1].start_lba;
        const uint32_t sectors = end > tracks[t].start_lba ? end - tracks[t].start_lba : 0;
        if (sectors >= kMinTrackSectors) continue;
        notices.push_back(path + ": track " + std::to_string(tracks[t].number) + " holds " + std::to_string(sectors) +
                          " sectors, less than the 4 seconds (" + std::to_string(kMinTrackSectors) +
                          ") of the shortest CD track: the image is probably cut short");
    }
}

bool ISOReader::OpenBin(const std::string& path) {
    VexlanV4::CueSheet sheet;
    std::vector<std::string> paths;
    if (VexlanV4::path_has_extension_ci(path, ".cue")) {
        sheet = VexlanV4::parse_cue_sheet(path);
        if (!sheet.ok) return Fail(path + ": cannot read the cue sheet");
        if (sheet.files.empty()) return Fail(path + ": the cue sheet names no FILE");
        if (sheet.has_non_binary_file()) return Fail(path + ": a FILE of the cue sheet is not BINARY");
        for (const VexlanV4::CueFileRef& file : sheet.files) paths.push_back(file.path.string());
    } else {
        paths.push_back(path);
    }

    for (std::size_t f = 0; f < paths.size(); f++) {
        BinSegment segment;
        segment.path = paths[f];
        if (f || paths[f] != path) {
            if (std::string why = not_a_file(paths[f]); !why.empty()) return Fail(paths[f] + why);
        }
        segment.stream.open(paths[f], std::ios::binary);
        if (!segment.stream) return Fail(paths[f] + ": cannot open the image file");
        segment.stream.seekg(0, std::ios::end);
        std::streamoff end = segment.stream.tellg();
        if (end < 1) return Fail(paths[f] + ": the image file is empty");
        uint64_t size = uint64_t(end);
        int32_t sector_size = sheet_sector_size(sheet, f);
        if (sector_size == -1) return Fail(path + ": tracks in " + file_name(paths[f]) + " declare different sector sizes");
        if (sector_size == 2336) return Fail(path + ": 2336-byte sectors (" + file_name(paths[f]) + ") are not supported");
        segment.raw = sector_size == 0 ? sniff_raw(segment.stream, size) : sector_size == int32_t(kRawSectorBytes);
        const uint32_t sector_bytes = segment.raw ? kRawSectorBytes : kUserBytes;
        uint64_t sectors = size / sector_bytes;
        if (size % sector_bytes)
            notices.push_back(paths[f] + ": the last " + std::to_string(size % sector_bytes) + " bytes (from offset " +
                              std::to_string(sectors * sector_bytes) + ") are not a whole " +
                              std::to_string(sector_bytes) + "-byte sector and are not read");
        if (sectors > UINT32_MAX) return Fail(paths[f] + ": the image file is too large");
        segment.sector_count = uint32_t(sectors);
        bin_files.push_back(std::move(segment));
    }

    // Walk each file's tracks in sheet order: stored data runs become file spans, inserted PREGAP/POSTGAP sectors
    // become zero spans. Positions are 64-bit so that hostile sheet values cannot wrap.
    int64_t lba = 0;
    auto add_span = [&](int64_t count, int32_t file, int64_t file_sector) {
        spans.push_back(BinSpan{uint32_t(lba), uint32_t(count), file, uint32_t(file_sector)});
        lba += count;
    };
    auto begin_of = [](const VexlanV4::CueTrackRef& t) -> int64_t { return t.has_index0 ? t.index0 : t.index1; };
    for (std::size_t f = 0; f < bin_files.size(); f++) {
        const int64_t sectors = bin_files[f].sector_count;
        int64_t pos = 0;
        for (std::size_t t = 0; t < sheet.tracks.size(); t++) {
            const VexlanV4::CueTrackRef& track = sheet.tracks[t];
            if (track.file_index != f) continue;
            int64_t begin = begin_of(track);
            if (track.index1 >= sectors)
                return Fail(path + ": track " + std::to_string(track.number) + " starts at sector " +
                            std::to_string(track.index1) + " but " + file_name(paths[f]) + " holds only " +
                            std::to_string(sectors) + " sectors: the image is cut short");
            if (begin >= pos) {
                int64_t end = std::min(begin, sectors);
                if (pos < end) add_span(end - pos, int32_t(f), pos);
                pos = std::max(pos, end);
            }
            CDTrack out;
            out.number = track.number;
            out.is_audio = track.is_audio;
            out.pregap_lba = uint32_t(lba);
            if (track.pregap > 0) add_span(track.pregap, -1, 0);
            out.start_lba = uint32_t(track.index1 > pos ? lba + (track.index1 - pos) : lba);
            if (lba > UINT32_MAX || (track.index1 > pos && lba + (track.index1 - pos) > UINT32_MAX)) {
                return Fail(path + ": the cue sheet places track " + std::to_string(track.number) +
                            " beyond the 32-bit sector range");
            }
            tracks.push_back(out);
            if (track.postgap > 0) {
                int64_t end = sectors;
                for (std::size_t n = t + 1; n < sheet.tracks.size(); n++) {
                    if (sheet.tracks[n].file_index != f) continue;
                    int64_t next = begin_of(sheet.tracks[n]);
                    end = next < pos ? pos : std::min(next, sectors);
                    break;
                }
                if (pos < end) {
                    add_span(end - pos, int32_t(f), pos);
                    pos = end;
                }
                add_span(track.postgap, -1, 0);
            }
            if (lba > UINT32_MAX) return Fail(path + ": the cue sheet's gaps exceed the 32-bit sector range");
        }
        if (pos < sectors) add_span(sectors - pos, int32_t(f), pos);
        if (lba > UINT32_MAX) return Fail(path + ": the image exceeds the 32-bit sector range");
    }
    sector_count = uint32_t(lba);
    if (tracks.empty()) tracks.push_back(CDTrack{1, false, 0, 0});
    bin_path = bin_files.front().path;
    return true;
}

const BinSpan* ISOReader::SpanForLBA(uint32_t lba) const {
    for (const BinSpan& span : spans) {
        if (lba >= span.start_lba && lba - span.start_lba < span.count) return &span;
    }
    return nullptr;
}

uint32_t ISOReader::GetSectorCount() const {
    if (!is_open) return 0;
    return chd ? chd_sector_count(*chd) : sector_count;
}

bool ISOReader::ReadSector(uint32_t lba, uint8_t* out) {
    if (!is_open || !out) return false;
    if (chd) return chd_read_user_data(*chd, lba, out);
    const BinSpan* span = SpanForLBA(lba);
    if (!span) return false;
    if (span->file_index < 0) {
        std::memset(out, 0, kUserBytes);
        return true;
    }
    BinSegment& file = bin_files[std::size_t(span->file_index)];
    uint64_t sector = uint64_t(lba - span->start_lba) + span->file_sector;
    if (!file.raw) return read_bin(file, sector * kUserBytes, out, kUserBytes);
    // The header's mode byte says where the user data starts (Mode 1 at 16, Mode 2 at 24).
    uint8_t raw[kRawSectorBytes];
    if (!read_bin(file, sector * kRawSectorBytes, raw, kRawSectorBytes)) return false;
    std::memcpy(out, raw + cd_raw_user_offset(raw, kRawUserOffset), kUserBytes);
    return true;
}

bool ISOReader::ReadRawSector(uint32_t lba, uint8_t* out) {
    if (!is_open || !out) return false;
    if (chd) return read_chd_raw(*chd, lba, out, nullptr);
    const BinSpan* span = SpanForLBA(lba);
    if (!span) return false;
    if (span->file_index < 0) {
        std::memset(out, 0, kRawSectorBytes);
        return true;
    }
    BinSegment& file = bin_files[std::size_t(span->file_index)];
    if (!file.raw) return false;  // cooked images have no raw sectors
    uint64_t sector = uint64_t(lba - span->start_lba) + span->file_sector;
    return read_bin(file, sector * kRawSectorBytes, out, kRawSectorBytes);
}

const CDTrack* ISOReader::FindTrack(int track) const {
    for (const CDTrack& t : tracks) {
        if (t.number == track) return &t;
    }
    return nullptr;
}

uint32_t ISOReader::TrackStartLBA(int track) const {
    const CDTrack* t = FindTrack(track);
    return t ? t->start_lba : 0;
}

uint32_t ISOReader::TrackPregapLBA(int track) const {
    const CDTrack* t = FindTrack(track);
    return t ? t->pregap_lba : 0;
}

bool ISOReader::TrackIsAudio(int track) const {
    const CDTrack* t = FindTrack(track);
    return t && t->is_audio;
}

bool ISOReader::ReadSubChannelQ(uint32_t lba, uint8_t* record, bool* flag) const {
    if (!record || !flag || !is_open) return false;
    int32_t current = 1;
    for (const CDTrack& t : tracks) {
        if (t.start_lba > lba) break;
        current = t.number;
    }
    const CDTrack* entry = FindTrack(current);
    uint32_t relative = lba;
    if (entry) relative = lba >= entry->start_lba ? lba - entry->start_lba : 0;
    record[0] = (entry && entry->is_audio) ? 0x01 : 0x41;
    record[1] = cd_bcd(uint32_t(current));
    record[2] = 0x01;
    cd_put_msf_bcd(record + 3, relative);
    cd_put_msf_bcd(record + 6, lba + 150);
    record[9] = 0;
    subq_set_crc(record);
    *flag = true;
    return true;
}

bool ISOReader::FirstFileIsRaw(const std::string& path, bool* raw) {
    if (!raw) return false;
    std::string file = path;
    int32_t sector_size = 0;
    if (VexlanV4::path_has_extension_ci(path, ".cue")) {
        VexlanV4::CueSheet sheet = VexlanV4::parse_cue_sheet(path);
        if (!sheet.ok || sheet.files.empty()) return false;
        file = sheet.files.front().path.string();
        sector_size = sheet_sector_size(sheet, 0);
    }
    std::ifstream stream(file, std::ios::binary);
    if (!stream) return false;
    stream.seekg(0, std::ios::end);
    std::streamoff size = stream.tellg();
    if (size < 1 || sector_size == -1 || sector_size == 2336) return false;
    *raw = sector_size == 0 ? sniff_raw(stream, uint64_t(size)) : sector_size == int32_t(kRawSectorBytes);
    return true;
}

bool ISOReader::ParseVolumeDescriptor() {
    uint8_t sector[kUserBytes];
    if (!ReadSector(16, sector)) return false;
    if (sector[0] != 1 || std::memcmp(sector + 1, "CD001", 5) != 0) return false;
    volume_id.clear();
    for (int i = 0; i < 32; i++) {
        char c = char(sector[40 + i]);
        if (c != 0x00 && c != 0x20) volume_id.push_back(c);
    }
    volume_sectors = Read733(sector + 80);
    root_lba = Read733(sector + 158);
    root_size = Read733(sector + 166);
    return true;
}

void ISOReader::GetRootDirectory(uint32_t* lba, uint32_t* size) const {
    if (lba) *lba = root_lba;
    if (size) *size = root_size;
}

uint32_t ISOReader::Read733(const uint8_t* field) {
    return uint32_t(field[0]) | uint32_t(field[1]) << 8 | uint32_t(field[2]) << 16 | uint32_t(field[3]) << 24;
}

bool ISOReader::ParseDirectoryRecord(const uint8_t* record, ISOFileEntry* entry) {
    if (record[0] <= 32) return false;
    entry->lba = Read733(record + 2);
    entry->size = Read733(record + 10);
    entry->is_directory = (record[25] & 0x02) != 0;
    uint8_t id_length = record[32];
    if (id_length == 0) return false;
    const char* id = reinterpret_cast<const char*>(record + 33);
    if (id_length == 1 && id[0] == 0x00) {
        entry->name = '.';
    } else if (id_length == 1 && id[0] == 0x01) {
        entry->name = "..";
    } else {
        std::size_t length = 0;
        while (length < id_length && id[length] != ';') length++;
        entry->name.assign(id, length);
    }
    return true;
}

std::vector<ISOFileEntry> ISOReader::ListFilesByLBA(uint32_t lba, uint32_t size) {
    std::vector<ISOFileEntry> entries;
    if (!is_open || lba == 0 || size == 0 || size > kMaxDirectoryBytes) return entries;
    uint32_t sectors = (size + kUserBytes - 1) / kUserBytes;
    std::vector<uint8_t> buffer(std::size_t(sectors) * kUserBytes, 0);
    for (uint32_t i = 0; i < sectors; i++) {
        if (!ReadSector(lba + i, buffer.data() + std::size_t(i) * kUserBytes)) return {};
    }
    std::size_t pos = 0;
    while (pos < buffer.size()) {
        uint8_t length = buffer[pos];
        std::size_t next;
        if (length != 0) {
            next = pos + length;
            if (next > buffer.size()) break;
            ISOFileEntry entry;
            // A record shorter than its fixed part cannot be parsed (ParseDirectoryRecord refuses lengths <= 32),
            // and the identifier may not run past the record.
            if (length > 32 && 33u + buffer[pos + 32] <= length && ParseDirectoryRecord(&buffer[pos], &entry) &&
                entry.name != "." && entry.name != "..") {
                entries.push_back(std::move(entry));
            }
        } else {
            if (pos % kUserBytes == 0) break;  // records never cross a block; a zero length at a block start ends it
            next = (pos / kUserBytes + 1) * kUserBytes;
        }
        if (next >= size) break;
        pos = next;
    }
    return entries;
}

std::vector<ISOFileEntry> ISOReader::ListFiles(const std::string& directory) {
    if (!is_open) return {};
    if (directory.empty()) return ListFilesByLBA(root_lba, root_size);
    const std::string wanted = upper_ascii(directory);
    for (const ISOFileEntry& entry : ListFilesByLBA(root_lba, root_size)) {
        if (entry.is_directory && upper_ascii(entry.name) == wanted) {
            return ListFilesByLBA(entry.lba, entry.size == 0 ? kUserBytes : entry.size);
        }
    }
    return {};
}

bool ISOReader::FindFile(const std::string& path, ISOFileEntry* entry) {
    if (!is_open || !entry) return false;
    std::size_t separator = path.find('/');
    if (separator == std::string::npos) separator = path.find('\\');
    std::vector<ISOFileEntry> listing;
    std::string name = path;
    if (separator == std::string::npos) {
        listing = ListFilesByLBA(root_lba, root_size);
    } else {
        listing = ListFiles(path.substr(0, separator));
        name = path.substr(separator + 1);
    }
    const std::string wanted = upper_ascii(name);
    for (const ISOFileEntry& candidate : listing) {
        if (upper_ascii(candidate.name) == wanted) {
            *entry = candidate;
            return true;
        }
    }
    return false;
}

uint32_t ISOReader::ReadFile(const std::string& path, uint8_t* out, uint32_t max_bytes) {
    ISOFileEntry entry;
    if (!out || !FindFile(path, &entry)) return 0;
    uint32_t wanted = std::min(max_bytes, entry.size);
    uint32_t copied = 0;
    uint8_t sector[kUserBytes];
    for (uint32_t i = 0; copied < wanted; i++) {
        if (!is_open || !ReadSector(entry.lba + i, sector)) break;
        uint32_t chunk = std::min(kUserBytes, wanted - copied);
        std::memcpy(out + copied, sector, chunk);
        copied += chunk;
    }
    return copied;
}

uint32_t ISOReader::GetFileSize(const std::string& path) {
    ISOFileEntry entry;
    return FindFile(path, &entry) ? entry.size : 0;
}

}  // namespace PS1
