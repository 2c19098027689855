// The software menu renderer: pixel samples of the panel, rows, header, footer, status countdown, scrolling, the font
// and the toast in memory images.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/korvi/korvi_runtime_ui.h"

namespace {

constexpr uint32_t kBg = 0xFF808080u;
constexpr uint32_t kAccent = 0xFF2D7CFFu, kPanelOverBg = 0xFF141926u, kBackdropOverBg = 0xFF3E3E3Eu;
constexpr uint32_t kBar = 0xFF202C45u, kSeparator = 0xFF283147u, kText = 0xFFE8EBF5u, kDim = 0xFF7D89A2u;

int g_values[32];
int get(void*, const KorviRuntimeUiItem* item, int32_t* out) {
    *out = g_values[item->min];  // the tests keep each item's slot in min
    return 1;
}

struct Menu {
    std::vector<std::string> labels;
    std::vector<KorviRuntimeUiItem> items;
    KorviRuntimeUi* ui = nullptr;
    Menu(int rows, const char* subtitle = "Mounted: Disc 1", const char* title = "Game menu") {
        labels.reserve(size_t(rows));
        for (int i = 0; i < rows; i++) {
            labels.push_back("Row " + std::to_string(i));
            KorviRuntimeUiItem it{};
            it.key = "k";
            it.path = "Disc";
            it.label = labels.back().c_str();
            it.help = i == 1 ? "Help text" : nullptr;
            it.kind = KORVI_UI_RANGE;
            it.min = i, it.max = 99, it.step = 1;
            items.push_back(it);
            g_values[i % 32] = i;
        }
        KorviRuntimeUiConfig c{};
        c.title = title;
        c.subtitle = subtitle;
        c.items = items.data();
        c.item_count = items.size();
        c.get = get;
        c.system = "psx";
        ui = korvi_runtime_ui_create(&c);
    }
    ~Menu() { korvi_runtime_ui_destroy(ui); }
};

struct Image {
    int w, h;
    std::vector<uint32_t> px;
    Image(int width, int height, uint32_t fill = kBg) : w(width), h(height), px(size_t(width * height), fill) {}
    uint32_t at(int x, int y) const { return px[size_t(y * w + x)]; }
    void render(KorviRuntimeUi* ui) { korvi_runtime_ui_render_argb8888(ui, px.data(), w, h, 4 * w); }
};

// Rows of the selected bar: the bar is 15 rows high at scale 1, starting at y 35 + 15k.
int bar_top(const Image& img, int x) {
    for (int y = 0; y < img.h; y++)
        if (img.at(x, y) == kBar) return y;
    return -1;
}

TEST(menu_software_render, a_320x240_image_shows_the_panel_header_rows_and_footer) {
    Menu m(3);
    ASSERT_NE(m.ui, nullptr);
    korvi_runtime_ui_open(m.ui);
    korvi_runtime_ui_enter_section(m.ui, 0);
    Image img(320, 240);
    img.render(m.ui);
    const struct {
        int x, y;
        uint32_t want;
        const char* what;
    } samples[] = {
        {5, 5, kBackdropOverBg, "backdrop 130 of 255 over the game"},
        {38, 120, kAccent, "left outline of the 244-wide panel at x 38"},
        {281, 120, kAccent, "right outline"},
        {37, 120, kBackdropOverBg, "left of the panel"},
        {100, 6, kAccent, "top outline at y 6"},
        {100, 233, kAccent, "bottom outline at y 233"},
        {39, 120, kPanelOverBg, "panel 238 of 255"},
        {46, 14, kPanelOverBg, "G of the title: first column empty"},
        {47, 14, kAccent, "G of the title: top row"},
        {100, 30, kSeparator, "header separator"},
        {100, 202, kSeparator, "footer separator"},
        {43, 36, kBar, "selected bar of row 0 from y 35"},
        {43, 34, kPanelOverBg, "above the bar"},
        {43, 50, kPanelOverBg, "below the bar"},
        {46, 38, kText, "R of the selected row's label, in text colour"},
        {46, 53, kDim, "R of the next row's label, dimmed"},
        {46, 209, kDim, "footer hint of the range without help: the list hint, U"},
        {41, 100, kPanelOverBg, "rows below the last are empty"},
    };
    for (const auto& s : samples) EXPECT_EQ(img.at(s.x, s.y), s.want) << s.what << " at " << s.x << "," << s.y;
    // Values end at x 274: "0" starts at 268 and lights the middle three pixels of its top row; "1" only its middle.
    EXPECT_EQ(img.at(268, 38), kBar);
    EXPECT_EQ(img.at(269, 38), kAccent);
    EXPECT_EQ(img.at(269, 53), kPanelOverBg);
    EXPECT_EQ(img.at(270, 53), kDim) << "the second row's value, dim";
}

TEST(menu_software_render, scale_clipping_and_an_untouched_image) {
    Menu m(3);
    korvi_runtime_ui_open(m.ui);
    const struct {
        int w, h, pitch;
        int x0, s;  // panel left edge and scale; x0 -1: nothing drawn
    } cases[] = {
        {640, 480, 2560, 76, 2}, {320, 223, 1280, 38, 1}, {320, 240, 1276, -1, 0}, {0, 240, 0, -1, 0},
        {100, 240, 400, 6, 1},  // a narrow image: the panel is W - 12s wide
    };
    for (const auto& c : cases) {
        Image img(std::max(c.w, 1), c.h);
        korvi_runtime_ui_render_argb8888(m.ui, img.px.data(), c.w, c.h, c.pitch);
        if (c.x0 < 0) {
            EXPECT_EQ(img.px, std::vector<uint32_t>(img.px.size(), kBg)) << c.w << "x" << c.h << " pitch " << c.pitch;
            continue;
        }
        const int y = c.h / 2;
        EXPECT_EQ(img.at(c.x0 - 1, y), kBackdropOverBg) << c.w << "x" << c.h;
        for (int t = 0; t < c.s; t++) EXPECT_EQ(img.at(c.x0 + t, y), kAccent) << c.w << "x" << c.h << " outline " << t;
        EXPECT_EQ(img.at(c.x0 + c.s, y), kPanelOverBg) << c.w << "x" << c.h;
    }
    korvi_runtime_ui_render_argb8888(nullptr, nullptr, 320, 240, 1280);  // tolerated
    // A wider pitch leaves the bytes between rows alone.
    std::vector<uint32_t> wide(330 * 240, 0x12345678u);
    korvi_runtime_ui_render_argb8888(m.ui, wide.data(), 320, 240, 330 * 4);
    for (int y = 0; y < 240; y += 17) EXPECT_EQ(wide[size_t(y * 330 + 325)], 0x12345678u) << y;
}

TEST(menu_software_render, without_dimming_or_opacity_only_the_drawing_changes_the_game) {
    Menu m(2);
    korvi_runtime_ui_open(m.ui);
    // The backdrop over a white game: alpha 130 at the default dimming, scaled with it and capped at 255.
    const struct {
        float dim;
        uint32_t want;
    } dims[] = {{150.0f / 255.0f, 0xFF7D7D7Du}, {1.0f, 0xFF232323u}, {0.25f, 0xFFC8C8C8u}};
    for (const auto& d : dims) {
        korvi_runtime_ui_set_backdrop(m.ui, d.dim, 1.0f);
        Image white(320, 240, 0xFFFFFFFFu);
        white.render(m.ui);
        EXPECT_EQ(white.at(5, 5), d.want) << d.dim;
    }
    korvi_runtime_ui_set_backdrop(m.ui, 0.0f, 0.0f);
    Image img(320, 240, 0x00808080u);
    img.render(m.ui);
    EXPECT_EQ(img.at(5, 5), kBg) << "channels unchanged, alpha 0xFF";
    EXPECT_EQ(img.at(39, 120), kBg);
    EXPECT_EQ(img.at(38, 120), kAccent);
    EXPECT_EQ(img.at(43, 36), kBar);
}

TEST(menu_software_render, a_long_subtitle_moves_to_a_second_line_and_the_list_follows) {
    Menu m(20, "A subtitle far too long to fit beside the title");
    korvi_runtime_ui_open(m.ui);
    korvi_runtime_ui_enter_section(m.ui, 0);
    Image img(320, 240);
    img.render(m.ui);
    EXPECT_EQ(img.at(53, 30), kPanelOverBg) << "the blank of the subtitle's second character, where the separator was";
    EXPECT_EQ(img.at(100, 31), kPanelOverBg);
    EXPECT_EQ(img.at(100, 40), kSeparator);
    EXPECT_EQ(bar_top(img, 43), 45);
    // Ten rows fit now: row 9 is the last on screen, row 10 scrolls by one.
    for (int i = 0; i < 9; i++) korvi_runtime_ui_handle_input(m.ui, KORVI_UI_IN_DOWN, 1, 0);
    Image nine(320, 240);
    nine.render(m.ui);
    EXPECT_EQ(bar_top(nine, 43), 45 + 9 * 15);
    korvi_runtime_ui_handle_input(m.ui, KORVI_UI_IN_DOWN, 1, 0);
    Image ten(320, 240);
    ten.render(m.ui);
    EXPECT_EQ(bar_top(ten, 43), 45 + 9 * 15) << "the selection stays on the last line";
}

TEST(menu_software_render, the_selection_scrolls_the_list_and_stays_on_the_last_line) {
    Menu m(20);
    korvi_runtime_ui_open(m.ui);
    korvi_runtime_ui_enter_section(m.ui, 0);
    for (int i = 0; i < 15; i++) korvi_runtime_ui_handle_input(m.ui, KORVI_UI_IN_DOWN, 1, 0);
    Image img(320, 240);
    img.render(m.ui);
    EXPECT_EQ(bar_top(img, 43), 35 + 10 * 15) << "eleven rows: row 15 on the last line";
    // Rows 5 to 15: the first line shows row 5's value "5" (top row 1F), not row 0's "0" (top row 0E).
    EXPECT_EQ(img.at(268, 38), kDim) << "5 has a full top row, 0 does not";
    // The help of the selected item replaces the footer hint: row 1 has "Help text", H at x 46.
    korvi_runtime_ui_enter_section(m.ui, 0);
    korvi_runtime_ui_handle_input(m.ui, KORVI_UI_IN_DOWN, 1, 0);
    Image help(320, 240), list(320, 240);
    help.render(m.ui);
    korvi_runtime_ui_leave_section(m.ui);
    list.render(m.ui);
    EXPECT_EQ(help.at(46, 210), kDim) << "H: left column lit on the second row";
    EXPECT_EQ(list.at(46, 210), kDim) << "U: left column lit too";
    EXPECT_NE(help.at(47, 212), list.at(47, 212)) << "H has a bar in its fourth row, U does not";
}

TEST(menu_software_render, the_status_text_shows_for_exactly_its_frames) {
    Menu m(2);
    korvi_runtime_ui_open(m.ui);
    korvi_runtime_ui_set_status(m.ui, "Hi");  // 180 frames; "HI" is 12 wide, right-aligned at 274
    ASSERT_EQ(m.ui->status_frames, 180);
    for (int i = 0; i < 179; i++) {
        Image img(320, 240);
        img.render(m.ui);
    }
    Image last(320, 240), after(320, 240);
    last.render(m.ui);
    EXPECT_EQ(last.at(262, 222), kAccent);
    EXPECT_EQ(m.ui->status_frames, 0);
    after.render(m.ui);
    EXPECT_EQ(after.at(262, 222), kPanelOverBg);
    // A closed menu draws nothing and counts nothing down.
    korvi_runtime_ui_set_status(m.ui, "Hi");
    korvi_runtime_ui_close(m.ui);
    Image closed(320, 240);
    closed.render(m.ui);
    EXPECT_EQ(closed.px, std::vector<uint32_t>(closed.px.size(), kBg));
    EXPECT_EQ(m.ui->status_frames, 180);
}

// The title drawn alone in an image, as a string of the glyphs' pixels, to compare texts.
std::string title_pixels(const char* title) {
    Menu m(1, nullptr, title);
    korvi_runtime_ui_open(m.ui);
    Image img(320, 240);
    img.render(m.ui);
    std::string out;
    for (int y = 14; y < 21; y++)
        for (int x = 46; x < 46 + 6 * 4; x++) out += img.at(x, y) == kAccent ? '#' : '.';
    return out;
}

TEST(menu_software_render, the_font_draws_capitals_a_fallback_and_skips_multibyte_characters) {
    EXPECT_EQ(title_pixels("abc"), title_pixels("ABC"));
    EXPECT_EQ(title_pixels("{"), title_pixels("\""));
    EXPECT_NE(title_pixels("{"), title_pixels("?"));
    EXPECT_EQ(title_pixels("\xC3\xA9X"), title_pixels("X"));
    // A glyph row by row: 'A' is 0E 11 11 1F 11 11 11.
    const std::string a = title_pixels("A");
    const char* rows[7] = {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"};
    for (int r = 0; r < 7; r++) EXPECT_EQ(a.substr(size_t(r * 24), 5), rows[r]) << r;
}

TEST(menu_software_render, the_toast_shows_at_most_eight_lines_also_while_closed) {
    Menu m(1);
    std::string body;
    for (int i = 0; i < 10; i++) body += "Line " + std::to_string(i) + "\n";
    const uint32_t toast_accent = 0xFF2D7CFFu;  // 0.18, 0.49, 1.0 truncated: 45, 124, 255
    const struct {
        const char* title;
        bool open;
    } cases[] = {{"", false}, {"Title", false}, {"Title", true}};
    for (const auto& c : cases) {
        korvi_runtime_ui_set_toast(m.ui, c.title, body.c_str());
        if (c.open) korvi_runtime_ui_open(m.ui);
        Image img(320, 240);
        img.render(m.ui);
        // Eight lines: 9 x 8 + 6 = 78 high from y 4, so the bottom outline is row 81.
        EXPECT_EQ(img.at(160, 81), toast_accent) << c.title << c.open;
        EXPECT_NE(img.at(160, 82), toast_accent) << c.title << c.open;
        // The first line is the title in the accent when set, else body text.
        int first_line_accent = 0;
        for (int x = 0; x < 320; x++) first_line_accent += img.at(x, 8) == toast_accent;
        EXPECT_EQ(first_line_accent > 2, c.title[0] != 0) << c.title << c.open;
        korvi_runtime_ui_close(m.ui);
    }
    korvi_runtime_ui_set_toast(m.ui, "", "");
    Image none(320, 240);
    none.render(m.ui);
    EXPECT_EQ(none.px, std::vector<uint32_t>(none.px.size(), kBg));
}

}  // namespace
