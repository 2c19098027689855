// The value grammars of the mod system: identifiers, SHA-256 texts, hex bytes, canonical integers, semantic versions
// and their order, version requirements, and package-relative names.
#include <gtest/gtest.h>

#include "mods/mod_packages_internal.h"

using namespace VexlanV4;

TEST(mod_package_grammar, identifiers_hashes_hex_and_integers) {
    EXPECT_TRUE(valid_id(std::string(96, 'a')));
    EXPECT_FALSE(valid_id(std::string(97, 'a')));
    for (const char* id : {"a.b", "a-b_c.9", "0"}) EXPECT_TRUE(valid_id(id)) << id;
    for (const char* id : {"", ".a", "a.", "A", "a/b", "a b"}) EXPECT_FALSE(valid_id(id)) << id;

    EXPECT_TRUE(valid_sha256(std::string(64, 'f')));
    EXPECT_FALSE(valid_sha256(std::string(64, 'F')));
    EXPECT_FALSE(valid_sha256(std::string(63, 'a')));

    std::vector<uint8_t> bytes{9};
    EXPECT_TRUE(parse_hex_bytes("DE ad_BE\tef", bytes));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
    EXPECT_FALSE(parse_hex_bytes("abc", bytes));
    EXPECT_FALSE(parse_hex_bytes("zz", bytes));
    EXPECT_TRUE(parse_hex_bytes(" _ ", bytes));
    EXPECT_TRUE(bytes.empty());

    int64_t value = 0;
    EXPECT_TRUE(parse_canonical_int64("-12", value));
    EXPECT_EQ(value, -12);
    EXPECT_TRUE(parse_canonical_int64("9223372036854775807", value));
    EXPECT_TRUE(parse_canonical_int64("0", value));
    for (const char* text : {"+12", "012", "-0", "1e3", " 1", "1 ", "", "9223372036854775808", "-"})
        EXPECT_FALSE(parse_canonical_int64(text, value)) << text;
}

TEST(mod_package_grammar, semantic_versions_and_their_order) {
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {{"1.2.3", true},  {"1.2.3-rc.1", true}, {"1.2.3.", true}, {"1.2.3-", true},
                          {"01.2.3", true}, {"1.2", false},       {"1.2.3.4", false}, {"1..3", false},
                          {"v1.2.3", false}, {"1.2.3+meta", false}, {"", false},    {"99999999999999999999.0.0", false}};
    for (const Case& c : cases) EXPECT_EQ(parse_semver(c.text).valid, c.valid) << c.text;
    EXPECT_EQ(parse_semver("1.2.3-rc-2").prerelease, "rc-2");

    struct Order {
        const char* a;
        const char* b;
        int sign;
    };
    const Order orders[] = {
        {"1.10.0", "1.9.0", 1},          {"2.0.0-beta", "2.0.0", -1},        {"x", "1.0.0", 1},
        {"1.0.0-alpha.10", "1.0.0-alpha.9", -1}, {"1.2.3-", "1.2.3", 0},   {"01.0.0", "1.0.0", 0},
        {"1.0.0-a", "1.0.0-ab", -1},     {"1.0.0-\xff", "1.0.0-a", 1},
    };
    for (const Order& o : orders) {
        const int got = compare_semver(o.a, o.b);
        EXPECT_EQ((got > 0) - (got < 0), o.sign) << o.a << " vs " << o.b;
    }
}

TEST(mod_package_grammar, version_requirements) {
    struct Case {
        const char* version;
        const char* requirement;
        bool satisfied;
    };
    const Case cases[] = {
        {"1.9.0", "^1.2.0", true},  {"2.0.0", "^1.2.0", false}, {"1.1.9", "^1.2.0", false},
        {"0.9.0", "^0.2.0", true},  {"1.0.0", "=1.0.0", false}, {"=1.0.0", "=1.0.0", true},
        {"junk", "", true},         {"junk", "*", true},        {"x", ">=1.0.0", true},
        {"1.0.0", ">=1.0.0", true}, {"1.0.0", ">1.0.0", false}, {"1.0.0", "<=1.0.0", true},
        {"0.9.0", "<1.0.0", true},  {"1.0.0", "1.0.0", true},   {"1.0.0", " 1.0.0", false},
        {"x", "^1.0.0", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(version_satisfies(c.version, c.requirement), c.satisfied) << c.version << " " << c.requirement;
}

TEST(mod_package_grammar, package_relative_names) {
    for (const char* name : {"manifest.toml", "a/../b", "a//b", "./a", "textures\\a.png", "d/e/f.bin"})
        EXPECT_TRUE(modpkg::safe_archive_name(name)) << name;
    for (const char* name : {"", "../x", "/x", "\\x", "C:x", "a/../../x", "a/..", "a/.", "a/", ".", ".."})
        EXPECT_FALSE(modpkg::safe_archive_name(name)) << name;
    EXPECT_FALSE(modpkg::safe_archive_name(std::string(513, 'a')));
    EXPECT_TRUE(modpkg::safe_archive_name(std::string(512, 'a')));
    EXPECT_FALSE(modpkg::safe_archive_name(std::string("a\0/../../x", 10)));
}
