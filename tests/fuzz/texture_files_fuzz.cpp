// Feeds arbitrary bytes to the readers of downloaded texture packs and of the texture state in save states: the
// image decoder (PNG, JPEG, WebP, within a memory budget), the pack's Hashes.ini and file names, the upload tracking
// state "HDT1" and the residency record "PHDR". The first byte picks the reader.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz_file.h"
#include "textures/hd_texture_pack.h"
#include "textures/texture_image_decode.h"

extern "C" int gpu_hd_textures_residency_load(const uint8_t* data, size_t len);

namespace {

// A pack folder holding the bytes as Hashes.ini and one image file whose name is the first line of the bytes.
void open_pack(const uint8_t* data, size_t size) {
    static const std::filesystem::path folder = fuzz_folder("texture_files_fuzz");
    const std::filesystem::path root = folder / "pack";
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    std::filesystem::create_directories(root);
    fuzz_write(root / "Hashes.ini", data, size);
    std::string name;
    for (size_t i = 0; i < size && i < 200 && data[i] != '\n'; i++)
        name += data[i] == '/' || data[i] == 0 ? '_' : char(data[i]);
    if (!name.empty() && name != "." && name != "..") fuzz_write(root / name, data, size);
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t pick = data[0] % 4;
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
    default: (void)gpu_hd_textures_residency_load(data, size); break;
    }
    return 0;
}
