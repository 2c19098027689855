// The moderation list and its file.
#include <gtest/gtest.h>

#include <string>

#include "launcher/launcher_moderation.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

std::string text_of(const fs::path& path) {
    const auto bytes = vexlan_test::read_file(path.string());
    return std::string(bytes.begin(), bytes.end());
}

void put_text(const fs::path& path, const std::string& text) {
    vexlan_test::write_file(path.string(), std::vector<uint8_t>(text.begin(), text.end()));
}

TEST(launcher_moderation, reads_sections_exactly_and_rewrites_in_table_order) {
    korvi_moderation_reset();  // the lobby's pages load the list when they open
    // Before any load a change only lives in memory.
    korvi_moderation_set("early", "E", 2);
    EXPECT_EQ(korvi_moderation_level("early"), 2);
    EXPECT_EQ(korvi_moderation_save(), -1);

    const fs::path dir = vexlan_test::temp_dir("launcher_moderation");
    const std::string id39(39, 'x'), id40(40, 'y');
    put_text(dir / "moderation.ini",
             "stray = before any section\n[Ignored]\nskipped = S\n[ignored]\n  a1 = Ann  \r\n# note\n"
             "[blocked]\nb1\nb2 = Bob = Jr\n" + id39 + " = long\n" + id40 + " = too long\n =no id\n[other]\nc = C\n"
             "[blocked]\nb3=Cy\na1 = dup\n");
    korvi_moderation_load(dir.c_str());
    EXPECT_EQ(korvi_moderation_level("early"), 0);
    EXPECT_EQ(korvi_moderation_count(), 6);
    EXPECT_EQ(korvi_moderation_level("skipped"), 0);
    EXPECT_EQ(korvi_moderation_level("stray"), 0);
    EXPECT_EQ(korvi_moderation_level("c"), 0);
    EXPECT_EQ(korvi_moderation_level(id40.c_str()), 0);
    EXPECT_EQ(korvi_moderation_level("a1"), 1);  // the first entry wins
    EXPECT_EQ(korvi_moderation_is_ignored("b1"), 1);
    EXPECT_EQ(korvi_moderation_is_blocked("b1"), 1);
    EXPECT_EQ(korvi_moderation_is_blocked("a1"), 0);
    char id[40], label[64];
    int level = 0;
    ASSERT_EQ(korvi_moderation_get(2, id, sizeof id, label, sizeof label, &level), 1);
    EXPECT_STREQ(id, "b2");
    EXPECT_STREQ(label, "Bob = Jr");
    EXPECT_EQ(korvi_moderation_get(6, id, sizeof id, nullptr, 0, nullptr), 0);

    // Removing the first entry moves the last one (the second "a1", blocked) into its place.
    korvi_moderation_set("a1", nullptr, 0);
    const std::string header_end = "safe to edit by hand while it is closed.\n";
    const std::string file = text_of(dir / "moderation.ini");
    ASSERT_NE(file.find(header_end), std::string::npos);
    EXPECT_EQ(file.rfind("# Players you have chosen not to hear from, or not to meet.\n#\n", 0), 0u);
    EXPECT_EQ(file.substr(file.find(header_end) + header_end.size()),
              "\n[blocked]\na1 = dup\nb1 = \nb2 = Bob = Jr\n" + id39 + " = long\nb3 = Cy\n");
    EXPECT_EQ(korvi_moderation_level("a1"), 2);
    EXPECT_FALSE(fs::exists(dir / "moderation.ini.tmp"));
}

TEST(launcher_moderation, blocked_list_writes_whole_ids_and_measures_all) {
    const fs::path dir = vexlan_test::temp_dir("launcher_moderation_list");
    korvi_moderation_load(dir.c_str());
    EXPECT_EQ(korvi_moderation_count(), 0);
    korvi_moderation_set("abc", "A", 2);
    korvi_moderation_set("quiet", "Q", 1);
    korvi_moderation_set("de", "D", 2);
    char small[4];
    EXPECT_EQ(korvi_moderation_blocked_list(small, sizeof small), 6u);
    EXPECT_STREQ(small, "abc");
    char big[16];
    EXPECT_EQ(korvi_moderation_blocked_list(big, sizeof big), 6u);
    EXPECT_STREQ(big, "abc;de");
    EXPECT_EQ(korvi_moderation_blocked_list(nullptr, 0), 6u);
    // A label given again replaces the old one; an empty one keeps it.
    korvi_moderation_set("abc", "", 1);
    char label[64];
    ASSERT_EQ(korvi_moderation_get(0, nullptr, 0, label, sizeof label, nullptr), 1);
    EXPECT_STREQ(label, "A");
    EXPECT_EQ(korvi_moderation_blocked_list(big, sizeof big), 2u);
    EXPECT_NE(text_of(dir / "moderation.ini").find("[ignored]\nabc = A\nquiet = Q\n"), std::string::npos);
}

// A lobby display name is only a label: whatever bytes it holds, the file read back holds one entry under the
// section it was set in. An id the file cannot give back as the same key is refused.
TEST(launcher_moderation, names_and_ids_cannot_add_lines_to_the_file) {
    struct Case {
        const char* id;
        const char* label;
        bool stored;
        const char* label_read;
    };
    const Case cases[] = {
        {"victim", "x\n[blocked]\nother = y", true, "x [blocked] other = y"},
        {"tabs", "\tA\r\nB\x7f ", true, "A  B"},
        {"a\nb", "N", false, ""},
        {"[blocked]", "N", false, ""},
        {"k=v", "N", false, ""},
        {"#c", "N", false, ""},
        {" pad", "N", false, ""},
        {"pad ", "N", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const fs::path dir = vexlan_test::temp_dir("launcher_moderation_labels");
        fs::remove(dir / "moderation.ini");
        korvi_moderation_load(dir.c_str());
        korvi_moderation_set(c.id, c.label, 1);
        korvi_moderation_load(dir.c_str());
        ASSERT_EQ(korvi_moderation_count(), c.stored ? 1 : 0);
        if (!c.stored) continue;
        char id[40], label[64];
        int level = 0;
        ASSERT_EQ(korvi_moderation_get(0, id, sizeof id, label, sizeof label, &level), 1);
        EXPECT_STREQ(id, c.id);
        EXPECT_STREQ(label, c.label_read);
        EXPECT_EQ(level, 1);
    }
}

}  // namespace
