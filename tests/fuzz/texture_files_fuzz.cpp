// Feeds arbitrary bytes to the readers of downloaded texture and movie packs and of the texture state in save states:
// the image decoder (PNG, JPEG, WebP, within a memory budget), the pack's Hashes.ini, file names and config.yaml, the
// upload tracking state "HDT1", the residency record "PHDR", and a movie pack's liste.txt and index.bin. The first
// byte picks the reader.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz_file.h"
#include "textures/gpu_fmv_hd.h"
#include "textures/hd_texture_pack.h"
#include "textures/texture_image_decode.h"

extern "C" int gpu_hd_textures_residency_load(const uint8_t* data, size_t len);

namespace {

const std::filesystem::path& folder() {
    static const std::filesystem::path path = fuzz_folder("texture_files_fuzz");
    return path;
}

std::filesystem::path fresh(const char* name) {
    const std::filesystem::path root = folder() / name;
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    std::filesystem::create_directories(root);
    return root;
}

void open_pack_at(const std::filesystem::path& root) {
    HdTexturePack* pack = nullptr;
    char error[256];
    if (hd_texture_pack_create(root.c_str(), &pack, error, sizeof error) && pack) {
        HdTexturePackInfo info;
        hd_texture_pack_get_info(pack, &info);
        HdTextureEntryInfo entry;
        (void)hd_texture_pack_lookup(pack, 0x12345678u, 0, &entry);
        hd_texture_pack_destroy(pack);
    }
}

// A pack folder holding the bytes as Hashes.ini and one image file whose name is the first line of the bytes.
void open_pack(const uint8_t* data, size_t size) {
    const std::filesystem::path root = fresh("pack");
    fuzz_write(root / "Hashes.ini", data, size);
    std::string name;
    for (size_t i = 0; i < size && i < 200 && data[i] != '\n'; i++)
        name += data[i] == '/' || data[i] == 0 ? '_' : char(data[i]);
    if (!name.empty() && name != "." && name != "..") fuzz_write(root / name, data, size);
    open_pack_at(root);
}

// A pack whose config.yaml is the bytes.
void open_configured_pack(const uint8_t* data, size_t size) {
    const std::filesystem::path root = fresh("configured");
    static const uint8_t kNothing[1] = {0};
    fuzz_write(root / "Hashes.ini", kNothing, 0);
    fuzz_write(root / "config.yaml", data, size);
    open_pack_at(root);
}

// A movie pack listing one movie whose index.bin is the bytes, asked for a frame and closed.
void open_movie_pack(const uint8_t* data, size_t size) {
    const std::filesystem::path root = fresh("movies");
    static const uint8_t kList[] = {'#', ' ', 'm', '\n', 'm', '\n', '.', '.', '\n'};
    fuzz_write(root / "liste.txt", kList, sizeof kList);
    std::filesystem::create_directories(root / "m");
    fuzz_write(root / "m" / "index.bin", data, size);
    setenv("PSX_FMV_HD_DIR", root.c_str(), 1);
    static uint32_t pixels[64 * 48];
    for (size_t i = 0; i < std::size(pixels); i++) pixels[i] = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
    FmvHdFrame frame{};
    FmvHdTimeline timeline{};
    for (uint32_t serial = 1; serial <= 2; serial++) {
        timeline.decode_serial = serial;
        timeline.frame_count = serial;
        (void)gpu_fmv_hd_lookup(pixels, 64, 48, 64, &frame, timeline);
    }
    gpu_fmv_hd_shutdown();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t pick = data[0] % 6;
    data++, size--;
    std::string error;
    switch (pick) {
    case 0: {
        DecodedTextureImage image;
        TextureImageProbe probe;
        if (texture_image_probe(data, size, 1u << 24, &probe, &error))
            (void)texture_image_decode(data, size, 1u << 24, &image, &error);
        break;
    }
    case 1: open_pack(data, size); break;
    case 2: (void)hd_texture_pack_tracking_state_check(data, size); break;
    case 3: open_configured_pack(data, size); break;
    case 4: open_movie_pack(data, size); break;
    default: (void)gpu_hd_textures_residency_load(data, size); break;
    }
    return 0;
}
