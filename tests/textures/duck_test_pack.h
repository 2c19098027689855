// A DuckStation-format pack opened for a test and destroyed with it.
#pragma once
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "textures/duckstation_texture_pack.h"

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

}  // namespace texture_test
