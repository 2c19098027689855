// Small texture-pack fixtures built in the test: a scratch folder, PNG and WebP files of given pixels, and the CRC
// that names a replacement.
#pragma once
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <stb/stb_image_write.h>
#include <webp/encode.h>
#include <unistd.h>

// Defined by the stb_image_write implementation in the core, declared only inside it.
extern "C" unsigned char* stbi_write_png_to_mem(const unsigned char* pixels, int stride_bytes, int x, int y, int n,
                                                int* out_len);

namespace texture_test {

namespace fs = std::filesystem;

// A folder under the build tree, emptied on creation and removed at the end of the test.
struct ScratchDir {
    fs::path path;
    explicit ScratchDir(const std::string& name) {
        path = fs::path(VEXLAN_BINARY_DIR) / "tests" / "textures" / "scratch" / (name + "-" + std::to_string(getpid()));
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~ScratchDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string str() const { return path.string(); }
};

// w x h RGBA pixels where pixel i has the bytes (i, i >> 8, 0x40 + tag, 255).
inline std::vector<uint8_t> pattern(int w, int h, uint8_t tag = 0) {
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (int i = 0; i < w * h; ++i) {
        px[size_t(i) * 4 + 0] = uint8_t(i);
        px[size_t(i) * 4 + 1] = uint8_t(i >> 8);
        px[size_t(i) * 4 + 2] = uint8_t(0x40 + tag);
        px[size_t(i) * 4 + 3] = 255;
    }
    return px;
}

inline void write_png(const fs::path& path, int w, int h, const std::vector<uint8_t>& rgba, int channels = 4) {
    fs::create_directories(path.parent_path());
    stbi_write_png(path.string().c_str(), w, h, channels, rgba.data(), w * channels);
}

inline std::vector<uint8_t> png_bytes(int w, int h, const std::vector<uint8_t>& px, int channels = 4) {
    int len = 0;
    unsigned char* mem = stbi_write_png_to_mem(px.data(), w * channels, w, h, channels, &len);
    std::vector<uint8_t> out(mem, mem + len);
    std::free(mem);
    return out;
}

inline std::vector<uint8_t> webp_bytes(int w, int h, const std::vector<uint8_t>& rgba) {
    uint8_t* out = nullptr;
    const size_t size = WebPEncodeLosslessRGBA(rgba.data(), w, h, w * 4, &out);
    std::vector<uint8_t> bytes(out, out + size);
    WebPFree(out);
    return bytes;
}

inline void write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Asks request() until it stops answering 0 (pending); 0 when it still pends after 20 seconds, so a stuck worker
// fails the test rather than hanging it.
template <typename Request>
int settle(Request request) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        const int r = int(request());
        if (r != 0 || std::chrono::steady_clock::now() > deadline) return r;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

inline void write_text(const fs::path& path, const std::string& text) {
    write_bytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

inline std::vector<uint8_t> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace texture_test
