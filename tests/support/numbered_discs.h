// Small disc images told apart by a number, for tests that change discs.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "disc_fixture.h"
#include "test_support.h"

namespace vexlan_test {

// A disc numbered n (its one file holds the byte n), written as disc<n>.iso in dir; its path.
inline std::string write_numbered_disc(const std::filesystem::path& dir, int n) {
    const auto iso = build_iso({{"DISC.TXT", std::vector<uint8_t>(16, uint8_t(n))}}, "DISC");
    const auto path = dir / ("disc" + std::to_string(n) + ".iso");
    write_file(path, iso);
    return path.string();
}

}  // namespace vexlan_test
