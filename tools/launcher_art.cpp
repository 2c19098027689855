// Draws the launcher's own pictures into a folder (its assets/img): the box-art placeholder, the pad pictures, the
// disc-verdict icons, the memory-card picture and the brand mark. Each is a 32-bit TGA with straight alpha, drawn
// from a few shapes with 4 x 4 samples a pixel so the edges are smooth.
// Usage: launcher_art OUT_DIR
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

struct Rgba {
    float r, g, b, a;
};

// A shape: whether a point (in pixels, y down) is inside, and a box no inside point leaves.
struct Shape {
    std::function<bool(float, float)> inside;
    float x0, y0, x1, y1;
    bool operator()(float x, float y) const { return inside(x, y); }
};

struct Picture {
    int w, h;
    std::vector<float> px;  // premultiplied RGBA
    Picture(int width, int height) : w(width), h(height), px(size_t(width) * size_t(height) * 4, 0.0f) {}

    void paint(const Shape& shape, Rgba c) {
        const int ya = std::max(0, int(std::floor(shape.y0))), yb = std::min(h, int(std::ceil(shape.y1)) + 1);
        const int xa = std::max(0, int(std::floor(shape.x0))), xb = std::min(w, int(std::ceil(shape.x1)) + 1);
        for (int y = ya; y < yb; y++)
            for (int x = xa; x < xb; x++) {
                int hits = 0;
                for (int sy = 0; sy < 4; sy++)
                    for (int sx = 0; sx < 4; sx++)
                        hits += shape(float(x) + (float(sx) + 0.5f) / 4, float(y) + (float(sy) + 0.5f) / 4);
                if (!hits) continue;
                const float a = c.a * float(hits) / 16.0f;
                float* p = &px[(size_t(y) * size_t(w) + size_t(x)) * 4];
                const float keep = 1.0f - a;
                p[0] = c.r * a + p[0] * keep;
                p[1] = c.g * a + p[1] * keep;
                p[2] = c.b * a + p[2] * keep;
                p[3] = a + p[3] * keep;
            }
    }

    // A vertical gradient from `top` to `bottom` over the whole picture, inside the shape.
    void paint_gradient(const Shape& shape, Rgba top, Rgba bottom) {
        for (int y = 0; y < h; y++) {
            const float t = h > 1 ? float(y) / float(h - 1) : 0.0f;
            const Rgba c{top.r + (bottom.r - top.r) * t, top.g + (bottom.g - top.g) * t,
                         top.b + (bottom.b - top.b) * t, top.a + (bottom.a - top.a) * t};
            const float row = float(y);
            paint({[&](float x, float py) { return py >= row && py < row + 1 && shape(x, py); }, shape.x0, row,
                   shape.x1, row + 0.99f},
                  c);
        }
    }

    bool write_tga(const std::string& path) const {
        std::vector<uint8_t> out(18 + px.size());
        out[2] = 2;  // uncompressed true colour
        out[12] = uint8_t(w), out[13] = uint8_t(w >> 8);
        out[14] = uint8_t(h), out[15] = uint8_t(h >> 8);
        out[16] = 32;
        out[17] = 0x28;  // 8 alpha bits, rows from the top
        for (size_t i = 0; i < px.size() / 4; i++) {
            const float a = px[i * 4 + 3];
            const auto channel = [&](int k) {
                const float v = a > 0 ? px[i * 4 + size_t(k)] / a : 0.0f;
                return uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255));
            };
            uint8_t* o = &out[18 + i * 4];
            o[0] = channel(2), o[1] = channel(1), o[2] = channel(0);  // BGRA
            o[3] = uint8_t(std::lround(std::clamp(a, 0.0f, 1.0f) * 255));
        }
        // Written whole beside the target, then renamed over it: a reader never sees half a picture.
        const std::string part = path + ".part";
        FILE* f = std::fopen(part.c_str(), "wb");
        if (!f) return false;
        const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size() && std::fflush(f) == 0;
        if (std::fclose(f) != 0 || !ok || std::rename(part.c_str(), path.c_str()) != 0) {
            std::remove(part.c_str());
            return false;
        }
        return true;
    }
};

Shape circle(float cx, float cy, float r) {
    return {[=](float x, float y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; }, cx - r, cy - r,
            cx + r, cy + r};
}

Shape ring(float cx, float cy, float r, float width) {
    return {[=](float x, float y) {
                const float d = std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy));
                return d <= r && d >= r - width;
            },
            cx - r, cy - r, cx + r, cy + r};
}

Shape rounded(float x0, float y0, float x1, float y1, float r) {
    return {[=](float x, float y) {
                if (x < x0 || x > x1 || y < y0 || y > y1) return false;
                const float dx = std::max({x0 + r - x, 0.0f, x - (x1 - r)});
                const float dy = std::max({y0 + r - y, 0.0f, y - (y1 - r)});
                return dx * dx + dy * dy <= r * r;
            },
            x0, y0, x1, y1};
}

// A stroke of the given width from (ax, ay) to (bx, by), round at both ends.
Shape stroke(float ax, float ay, float bx, float by, float width) {
    const float half = width / 2;
    return {[=](float x, float y) {
                const float vx = bx - ax, vy = by - ay;
                const float len2 = vx * vx + vy * vy;
                const float t = len2 > 0 ? std::clamp(((x - ax) * vx + (y - ay) * vy) / len2, 0.0f, 1.0f) : 0.0f;
                const float dx = x - (ax + t * vx), dy = y - (ay + t * vy);
                return dx * dx + dy * dy <= half * half;
            },
            std::min(ax, bx) - half, std::min(ay, by) - half, std::max(ax, bx) + half, std::max(ay, by) + half};
}

Shape triangle(float ax, float ay, float bx, float by, float cx, float cy) {
    return {[=](float x, float y) {
                const auto side = [&](float px0, float py0, float px1, float py1) {
                    return (px1 - px0) * (y - py0) - (py1 - py0) * (x - px0);
                };
                const float d0 = side(ax, ay, bx, by), d1 = side(bx, by, cx, cy), d2 = side(cx, cy, ax, ay);
                return (d0 >= 0 && d1 >= 0 && d2 >= 0) || (d0 <= 0 && d1 <= 0 && d2 <= 0);
            },
            std::min({ax, bx, cx}), std::min({ay, by, cy}), std::max({ax, bx, cx}), std::max({ay, by, cy})};
}

Shape both(Shape a, Shape b) {
    return {[=](float x, float y) { return a(x, y) || b(x, y); }, std::min(a.x0, b.x0), std::min(a.y0, b.y0),
            std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

Shape outline_triangle(float ax, float ay, float bx, float by, float cx, float cy, float width) {
    return both(both(stroke(ax, ay, bx, by, width), stroke(bx, by, cx, cy, width)), stroke(cx, cy, ax, ay, width));
}

constexpr Rgba kBody{0.78f, 0.8f, 0.84f, 1}, kShade{0.55f, 0.57f, 0.62f, 1}, kDark{0.2f, 0.22f, 0.26f, 1};
constexpr Rgba kGreen{0.275f, 0.89f, 0.608f, 1}, kAmber{0.961f, 0.698f, 0.235f, 1}, kRed{0.92f, 0.3f, 0.3f, 1};
constexpr Rgba kWhite{1, 1, 1, 1}, kGrey{0.5f, 0.54f, 0.62f, 1}, kAccent{0.18f, 0.49f, 1, 1};
constexpr Rgba kAccentDeep{0.102f, 0.353f, 0.839f, 1};

// A two-grip pad seen from above, 320 x 200; `sticks` adds the two analog sticks.
Picture pad(bool sticks) {
    Picture p(320, 200);
    p.paint(both(circle(78, 120, 66), circle(242, 120, 66)), kShade);
    p.paint(rounded(40, 30, 280, 140, 44), kBody);
    // Direction pad.
    p.paint(both(rounded(60, 70, 110, 90, 4), rounded(75, 55, 95, 105, 4)), kDark);
    // Face buttons: triangle, circle, cross and square.
    const float fx = 240, fy = 80, gap = 24, r = 12;
    for (const auto& [dx, dy] : {std::pair{0.0f, -gap}, {gap, 0.0f}, {0.0f, gap}, {-gap, 0.0f}})
        p.paint(circle(fx + dx, fy + dy, r), kDark);
    p.paint(outline_triangle(fx - 6, fy - gap + 4, fx + 6, fy - gap + 4, fx, fy - gap - 6, 2), kGreen);
    p.paint(ring(fx + gap, fy, 7, 2), kRed);
    p.paint(both(stroke(fx - 5, fy + gap - 5, fx + 5, fy + gap + 5, 2), stroke(fx + 5, fy + gap - 5, fx - 5, fy + gap + 5, 2)),
            {0.45f, 0.6f, 1, 1});
    p.paint(both(both(stroke(fx - gap - 5, fy - 5, fx - gap + 5, fy - 5, 2), stroke(fx - gap + 5, fy - 5, fx - gap + 5, fy + 5, 2)),
                 both(stroke(fx - gap + 5, fy + 5, fx - gap - 5, fy + 5, 2), stroke(fx - gap - 5, fy + 5, fx - gap - 5, fy - 5, 2))),
            {0.95f, 0.5f, 0.8f, 1});
    // Select and Start.
    p.paint(both(rounded(134, 76, 154, 84, 4), rounded(166, 76, 186, 84, 4)), kDark);
    if (sticks) {
        for (float cx : {124.0f, 196.0f}) {
            p.paint(circle(cx, 126, 22), kDark);
            p.paint(circle(cx, 126, 15), {0.32f, 0.34f, 0.4f, 1});
        }
    }
    return p;
}

Picture verdict(int kind) {
    Picture p(64, 64);
    switch (kind) {
        case 0:  // ok: a check on green
            p.paint(circle(32, 32, 30), kGreen);
            p.paint(both(stroke(17, 33, 28, 44, 6), stroke(28, 44, 47, 22, 6)), kWhite);
            break;
        case 1:  // warn: an exclamation mark on an amber triangle
            p.paint(both(triangle(32, 4, 60, 58, 4, 58), outline_triangle(32, 6, 58, 56, 6, 56, 6)), kAmber);
            p.paint(stroke(32, 22, 32, 40, 6), kDark);
            p.paint(circle(32, 49, 3.5f), kDark);
            break;
        case 2:  // bad: a cross on red
            p.paint(circle(32, 32, 30), kRed);
            p.paint(both(stroke(21, 21, 43, 43, 6), stroke(43, 21, 21, 43, 6)), kWhite);
            break;
        default:  // none: a grey ring with a bar
            p.paint(ring(32, 32, 29, 5), kGrey);
            p.paint(stroke(20, 32, 44, 32, 6), kGrey);
            break;
    }
    return p;
}

Picture memory_card() {
    Picture p(96, 128);
    // A card with its top-right corner cut off.
    const Shape card = rounded(4, 4, 92, 124, 6);
    const Shape body{[card](float x, float y) { return card(x, y) && x - 70 <= y; }, card.x0, card.y0, card.x1,
                     card.y1};
    p.paint(body, {0.36f, 0.38f, 0.43f, 1});
    p.paint(rounded(14, 30, 82, 92, 4), {0.86f, 0.88f, 0.92f, 1});
    p.paint(rounded(22, 42, 74, 52, 2), kAccent);
    p.paint(rounded(22, 60, 60, 66, 2), kGrey);
    p.paint(rounded(22, 72, 66, 78, 2), kGrey);
    for (int i = 0; i < 6; i++) p.paint(rounded(14 + float(i) * 12, 104, 22 + float(i) * 12, 118, 1.5f), {0.85f, 0.7f, 0.3f, 1});
    return p;
}

Picture box_art() {
    Picture p(300, 300);
    p.paint_gradient(rounded(0, 0, 300, 300, 14), {0.11f, 0.153f, 0.251f, 1}, {0.063f, 0.078f, 0.122f, 1});
    p.paint(ring(150, 150, 92, 3), {0.29f, 0.36f, 0.5f, 1});
    p.paint(ring(150, 150, 30, 3), {0.29f, 0.36f, 0.5f, 1});
    p.paint(circle(150, 150, 8), {0.29f, 0.36f, 0.5f, 1});
    return p;
}

Picture brand_mark() {
    Picture p(64, 64);
    p.paint_gradient(rounded(2, 2, 62, 62, 14), kAccent, kAccentDeep);
    p.paint(triangle(24, 18, 24, 46, 46, 32), kWhite);
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: launcher_art OUT_DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    const std::pair<const char*, Picture> pictures[] = {
        {"boxart.tga", box_art()},        {"pad.tga", pad(true)},           {"pad_analog.tga", pad(true)},
        {"pad_digital.tga", pad(false)},  {"verdict_ok.tga", verdict(0)},   {"verdict_warn.tga", verdict(1)},
        {"verdict_bad.tga", verdict(2)},  {"verdict_none.tga", verdict(3)}, {"memcard.tga", memory_card()},
        {"brand_mark.tga", brand_mark()},
    };
    for (const auto& [name, picture] : pictures) {
        const std::string path = dir + "/" + name;
        if (!picture.write_tga(path)) {
            std::fprintf(stderr, "launcher_art: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
