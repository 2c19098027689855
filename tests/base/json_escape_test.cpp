// JSON strings of arbitrary bytes: well-formed UTF-8 passes, every other byte becomes \u00XX, and the bounded form
// never cuts an escape or a UTF-8 sequence.
#include <gtest/gtest.h>

#include <string>

#include "base/json_escape.h"

namespace {

TEST(json_escape, well_formed_utf8_passes_and_other_bytes_are_escaped) {
    struct Case {
        std::string text, quoted;
    };
    const Case cases[] = {
        {"a\"b\\c\n", R"("a\"b\\c\u000A")"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},  // 2, 3 and 4 bytes
        {"\xFF", R"("\u00FF")"},
        // The first and last code points of each length pass: U+0080, U+07FF, U+0800, U+FFFF, U+10000, U+10FFFF.
        {"\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
         "\"\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF\""},
        {"\xC1\xBF\xF5\x80\x80\x80", R"("\u00C1\u00BF\u00F5\u0080\u0080\u0080")"},  // leads just outside
        {"\xC3", R"("\u00C3")"},                  // a sequence cut at the end
        {"\xC3(", R"("\u00C3(")"},                // a lead byte without its continuation
        {"\xC0\xAF", R"("\u00C0\u00AF")"},        // overlong
        {"\xED\xA0\x80", R"("\u00ED\u00A0\u0080")"},  // a surrogate
        {"\xF4\x90\x80\x80", R"("\u00F4\u0090\u0080\u0080")"},  // past U+10FFFF
        {" \x1F\x7F", "\" \\u001F\x7F\""},  // the edges of the control range: a space and DEL pass
        {"\x80", R"("\u0080")"},                // a continuation byte alone
    };
    for (const Case& c : cases) EXPECT_EQ(json_quoted(c.text), c.quoted) << c.quoted;
}

TEST(json_escape, the_bounded_form_stops_before_a_piece_that_does_not_fit) {
    struct Case {
        size_t capacity;
        const char* out;
    };
    // "x" then a two-byte sequence then a byte that is escaped: pieces of 1, 2 and 6 bytes.
    const char* text = "x\xC3\xA9\xFF";
    const Case cases[] = {{1, ""}, {2, "x"}, {3, "x"}, {4, "x\xC3\xA9"}, {9, "x\xC3\xA9"}, {10, "x\xC3\xA9\\u00FF"}};
    for (const Case& c : cases) {
        char out[16];
        json_escape_string(out, c.capacity, text);
        EXPECT_STREQ(out, c.out) << c.capacity;
    }
}

}  // namespace
