// A DuckStation-format pack opened for a test and destroyed with it.
#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "textures/duckstation_texture_pack.h"
#include "textures/gpu_hd_textures.h"

namespace texture_test {

struct DuckPackDeleter {
    void operator()(DuckTexturePack* p) const { duck_texture_pack_destroy(p); }
};
using DuckPack = std::unique_ptr<DuckTexturePack, DuckPackDeleter>;

inline DuckPack open_duck_pack(const std::filesystem::path& root) {
    DuckTexturePack* pack = nullptr;
    char error[256] = "";
    EXPECT_EQ(duck_texture_pack_create(root.string().c_str(), &pack, error, sizeof error), 1) << error;
    return DuckPack(pack);
}

// The replacement file name of the upload of a 16 x 16-word texture of 4-bit texels with its 16-entry CLUT.
inline std::string p4_upload_name(const std::vector<uint16_t>& texture, const std::vector<uint16_t>& clut) {
    DuckTextureKey key{};
    key.kind = DUCK_TEXTURE_KIND_UPLOAD;
    key.palette_format = DUCK_TEXTURE_P4;
    key.texture_hash = duck_texture_hash_words_le(texture.data(), texture.size());
    key.palette_hash = duck_texture_hash_words_le(clut.data(), clut.size());
    key.source_width = 16, key.source_height = 16, key.width = 64, key.height = 16;
    key.palette_min = 0, key.palette_max = 15;
    char name[200] = "";
    EXPECT_EQ(duck_texture_format_name(&key, name, sizeof name), 1);
    return name;
}

// Opens the pack at root as the HD texture front end's pack (its summary lines kept off the test's output).
inline void configure_hd_pack(const std::filesystem::path& root) {
    char error[256] = "";
    testing::internal::CaptureStdout();
    const int r = gpu_hd_textures_configure(root.string().c_str(), 1, 0, error, sizeof error);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(r, 1) << error;
}

}  // namespace texture_test
