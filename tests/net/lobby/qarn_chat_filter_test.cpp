// The chat filter's masking (whole words, substrings, spellings, separators and repeats, malformed text) and the
// chat report message.
#include "net/lobby/qarn_chat_filter.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string filtered(const std::string& in, int* matches = nullptr, size_t cap = 256) {
    char buf[512] = {};
    in.copy(buf, in.size());
    const int n = qarn_chat_filter_apply(buf, cap);
    if (matches) *matches = n;
    return buf;
}

TEST(chat_filter, masking_cases) {
    ASSERT_TRUE(qarn_chat_filter_enabled());
    EXPECT_GT(qarn_chat_filter_word_count(), 400);
    struct Case {
        const char* in;
        const char* out;
        int matches;
    };
    const Case cases[] = {
        {"well shit happens", "well **** happens", 1},
        {"parse the arsenal", "parse the arsenal", 0},              // whole-word entries inside longer words
        {"what the fuckery", "what the ****ery", 1},                // a substring entry
        {"SHIT and Sh1t and $hit", "**** and **** and ****", 3},    // case and look-alikes
        {"\xC5\xA0H\xC3\x8FT!", "****!", 1},                        // accented capitals
        {"\xEF\xBD\x93\xEF\xBD\x88\xEF\xBD\x89\xEF\xBD\x94 no", "**** no", 1},  // full-width
        {"w.aaa.n.k-e_r", "*************", 1},                     // separators and a tripled letter, one match
        {"shiiiit", "*******", 1},
        {"sh it", "*****", 1},                                      // a gap inside a word of more than 3 letters
        {"crap crap", "**** ****", 2},
        {"bullshit", "********", 1},                                // the longest match wins
        {"nothing to see", "nothing to see", 0},
        {"", "", 0},
        // Other languages and scripts: capitals and accents fold, substring entries serve scripts without spaces.
        {"Cabr\u00F3n!", "******!", 1},
        {"Schei\u00DFe", "*******", 1},
        {"\u0442\u044B \u0421\u0423\u041A\u0410", "\u0442\u044B ****", 1},                          // Cyrillic
        {"\u039C\u0391\u039B\u0386\u039A\u0391", "******", 1},                                       // Greek
        {"\u4F60\u4ED6\u5988\u7684", "\u4F60***", 1},                                              // CJK
        {"\uC544 \uC528\uBC1C \uC9C4\uC9DC", "\uC544 ** \uC9C4\uC9DC", 1},                          // Hangul
        {"\u05D1\u05DF \u05D6\u05D5\u05E0\u05D4", "*******", 1},                                    // Hebrew
        {"\u0924\u0942 \u091A\u0942\u0924\u093F\u092F\u093E", "\u0924\u0942 ******", 1},          // Devanagari
        {"\u0E44\u0E2D\u0E49\u0E40\u0E2B\u0E35\u0E49\u0E22", "\u0E44\u0E2D\u0E49*****", 1},      // Thai
        {"\u062A\u0643\u0646\u064A\u0643", "\u062A\u0643\u0646\u064A\u0643", 0},  // a harmless Arabic word
    };
    for (const Case& c : cases) {
        int n = -1;
        EXPECT_EQ(filtered(c.in, &n), c.out) << c.in;
        EXPECT_EQ(n, c.matches) << c.in;
    }
}

TEST(chat_filter, malformed_or_oversized_text_is_never_changed) {
    const std::string bad[] = {"shit \xC3", "shit \xC0\xAF", "shit \xED\xA0\x80", "shit \xF8\x88\x80\x80\x80",
                               std::string(1025, 'a') + " shit"};
    for (const std::string& b : bad) {
        char buf[2048] = {};
        b.copy(buf, b.size());
        EXPECT_EQ(qarn_chat_filter_apply(buf, sizeof buf), 0);
        EXPECT_EQ(std::string(buf), b);
    }
    EXPECT_EQ(qarn_chat_filter_apply(nullptr, 10), 0);
    char out[8];
    EXPECT_EQ(qarn_chat_filter_copy("oh shit there", out, sizeof out), 1);  // copied "oh shit", then filtered
    EXPECT_STREQ(out, "oh ****");
    EXPECT_EQ(qarn_chat_filter_copy(nullptr, out, sizeof out), 0);
    EXPECT_STREQ(out, "");
}

TEST(chat_filter, report_message) {
    const char* ids[20];
    std::string storage[20];
    for (int i = 0; i < 20; i++) {
        storage[i] = "m" + std::to_string(i);
        ids[i] = storage[i].c_str();
    }
    const QarnChatReportContext ctx{"pellidor", "1.0", "linux", "lobby.example", "room \"7\"", "room"};
    char buf[1024];
    const int n = qarn_chat_report_build(buf, sizeof buf, ids, 20, nullptr, "line1\nline2\t\x01", &ctx);
    ASSERT_GT(n, 0);
    const std::string json(buf, size_t(n));
    EXPECT_EQ(json,
              "{\"op\":\"chat_report\",\"v\":1,\"reason\":\"other\",\"note\":\"line1\\nline2\\t\\u0001\","
              "\"game\":\"pellidor\",\"game_version\":\"1.0\",\"platform\":\"linux\",\"server\":\"lobby.example\","
              "\"lobby\":\"room \\\"7\\\"\",\"scope\":\"room\",\"mids\":[\"m0\",\"m1\",\"m2\",\"m3\",\"m4\",\"m5\","
              "\"m6\",\"m7\",\"m8\",\"m9\",\"m10\",\"m11\",\"m12\",\"m13\",\"m14\",\"m15\"]}");
    const char* empty_ids[3] = {"", nullptr, ""};
    EXPECT_EQ(qarn_chat_report_build(buf, sizeof buf, empty_ids, 3, "spam", nullptr, nullptr), 0);
    EXPECT_EQ(qarn_chat_report_build(buf, 63, ids, 1, "spam", nullptr, nullptr), 0);
    EXPECT_EQ(qarn_chat_report_build(buf, 100, ids, 1, "spam", nullptr, nullptr), 0);  // does not fit
    EXPECT_GT(qarn_chat_report_build(buf, 200, ids, 1, "spam", nullptr, nullptr), 0);
}

}  // namespace
