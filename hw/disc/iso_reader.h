// A disc image on the host file system as a linear run of 2352-byte CD sectors addressed by LBA (LBA 0 is the first
// sector of the first track, absolute time 00:02:00): a cue sheet with BIN files, a single .bin/.img/.iso/.car file
// (raw 2352-byte or cooked 2048-byte sectors), or a CHD file. Also the ISO9660 file access a PS1 disc needs.
// One instance is used by one thread at a time; nothing throws and nothing logs: failures are false, 0 or empty,
// and a failed Open leaves a one-line reason in GetError().
#pragma once
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/cd_sector.h"

namespace PS1 {

struct CDTrack {
    int32_t number = 0;       // as the image gives it
    bool is_audio = false;
    uint32_t start_lba = 0;   // INDEX 01
    uint32_t pregap_lba = 0;  // where the track begins (INDEX 00 or an inserted pregap); start_lba without a pregap
};

struct BinSegment {
    std::string path;
    std::ifstream stream;
    uint32_t sector_count = 0;  // whole sectors in the file
    bool raw = false;           // 2352-byte sectors; otherwise 2048-byte user data
};

// LBAs start_lba .. start_lba+count-1 live at file sectors file_sector.. of bin_files[file_index]; file_index -1 is
// an inserted gap whose sectors read as zeros.
struct BinSpan {
    uint32_t start_lba = 0;
    uint32_t count = 0;
    int32_t file_index = -1;
    uint32_t file_sector = 0;
};

// Track types of CD track metadata in a CHD file.
enum class CHDTrackMode : uint32_t {
    Mode1 = 0,
    Mode1Raw = 1,
    Mode2 = 2,
    Mode2Form1 = 3,
    Mode2Form2 = 4,
    Mode2FormMix = 5,
    Mode2Raw = 6,
    Audio = 7,
};

struct CHDSpan {
    uint32_t start_lba = 0;
    uint32_t count = 0;
    uint64_t frame_offset = 0;  // CHD frame that holds start_lba
    CHDTrackMode mode = CHDTrackMode::Mode1;
    bool has_data = false;      // false: a pregap the file does not store, read as zeros
};

struct CHDState;

inline uint8_t cd_bcd(uint32_t value) { return uint8_t((value / 10) * 16 + value % 10); }
// Minutes, seconds and frames of a frame count, in BCD, into out[0..2].
void cd_put_msf_bcd(uint8_t* out, uint32_t frames);
// Bytes 10-11 of a subchannel Q record: the complemented CRC-16 of bytes 0-9, low byte first.
void subq_set_crc(uint8_t* record);

// The 2352-byte sector behind the LBA of a CHD image: raw frames as stored (audio byte-swapped to little-endian
// samples), cooked frames completed with sync, header, subheader and error codes.
bool read_chd_raw(CHDState& state, uint32_t lba, uint8_t* out, CHDTrackMode* mode);

struct ISOFileEntry {
    std::string name;  // identifier without the ";1" version suffix; "." and ".." for self and parent
    uint32_t lba = 0;
    uint32_t size = 0;
    bool is_directory = false;
};

class ISOReader {
public:
    ISOReader();
    ~ISOReader();
    ISOReader(const ISOReader&) = delete;
    ISOReader& operator=(const ISOReader&) = delete;

    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return is_open; }
    // Why the last Open failed, naming the file and, for damaged contents, the byte offset.
    const std::string& GetError() const { return error; }
    // What a successful Open found amiss but could read past (a file that ends in part of a sector, an audio track
    // shorter than any CD track), one line each, naming the file; empty for a clean image.
    const std::vector<std::string>& GetNotices() const { return notices; }

    bool ReadSector(uint32_t lba, uint8_t* out);     // 2048 user-data bytes
    bool ReadRawSector(uint32_t lba, uint8_t* out);  // the whole 2352-byte sector
    const BinSpan* SpanForLBA(uint32_t lba) const;
    uint32_t GetSectorCount() const;

    int TrackCount() const { return int(tracks.size()); }
    uint32_t TrackStartLBA(int track) const;
    uint32_t TrackPregapLBA(int track) const;
    bool TrackIsAudio(int track) const;
    std::string GetVolumeID() const { return volume_id; }
    std::string GetBinPath() const { return bin_path; }

    // The 12-byte subchannel Q record of the LBA built from the track list.
    bool ReadSubChannelQ(uint32_t lba, uint8_t* record, bool* flag) const;
    // Whether the first data file of the image at `path` holds 2352-byte sectors.
    static bool FirstFileIsRaw(const std::string& path, bool* raw);
    bool ParseVolumeDescriptor();

    // ISO9660 access: the root and one level of subdirectories, names compared ignoring ASCII case.
    void GetRootDirectory(uint32_t* lba, uint32_t* size) const;
    static uint32_t Read733(const uint8_t* field);
    static bool ParseDirectoryRecord(const uint8_t* record, ISOFileEntry* entry);
    std::vector<ISOFileEntry> ListFilesByLBA(uint32_t lba, uint32_t size);
    std::vector<ISOFileEntry> ListFiles(const std::string& directory);
    bool FindFile(const std::string& path, ISOFileEntry* entry);
    uint32_t ReadFile(const std::string& path, uint8_t* out, uint32_t max_bytes);
    uint32_t GetFileSize(const std::string& path);

    bool is_open = false;
    std::string volume_id;
    uint32_t volume_sectors = 0;  // the primary volume descriptor's volume space size
    std::string bin_path;
    uint32_t root_lba = 0;
    uint32_t root_size = 0;
    std::vector<CDTrack> tracks;
    std::vector<BinSegment> bin_files;
    std::vector<BinSpan> spans;
    uint32_t sector_count = 0;
    std::unique_ptr<CHDState> chd;
    std::string error;
    std::vector<std::string> notices;

private:
    const CDTrack* FindTrack(int track) const;  // the first entry with that number
    bool OpenBin(const std::string& path);
    void NoteShortAudioTracks(const std::string& path);
    bool OpenChd(const std::string& path);
    bool Fail(std::string reason);
};

}  // namespace PS1
