// Scratch directories are removed by the process that made them, also when it is a forked child that ends without
// its exit-time destructors, and never by another process.
#include <gtest/gtest.h>

#include <filesystem>

#include "test_support.h"
#include "tools/scratch_files.h"

namespace {

TEST(scratch_files, a_child_removes_its_own_directories_and_not_its_parents) {
    const std::filesystem::path parents = scratch::temp_dir("scratch_parent");
    // The child names the directory it made in the parent's; in_child ends it with _exit.
    EXPECT_EQ(vexlan_test::in_child([&] {
                  const std::filesystem::path dir = scratch::temp_dir("scratch_child");
                  scratch::write_text(dir / "file", "y");
                  scratch::write_text(parents / "childs", dir.string());
                  return 0;
              }),
              0);
    ASSERT_TRUE(std::filesystem::exists(parents / "childs")) << "the child removed its parent's directory";
    const std::filesystem::path childs = scratch::read_text(parents / "childs");
    EXPECT_FALSE(std::filesystem::exists(childs)) << childs << " stayed after the child ended";
}

}  // namespace
