/*
 * Makes throwaway input for the resource tests: a private temporary folder, files and compiled
 * scripts in it, and small BMP, PNG and WAVE files built in memory. A test passes the made bytes
 * to Write under the names its script uses, then calls Compile, which stores the script beside
 * them. The paths returned are good only while the Scratch lives, since its destructor deletes the
 * folder. Pixels and samples depend only on the arguments, so tests can work out the sizes they
 * expect.
 */
#include "res_test_util.h"

#include <png.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

namespace restest {

Scratch::Scratch() {
    const char* base = std::getenv("NTX_USER_ROOT");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/res.XXXXXX";
    // mkdtemp creates only the last folder, so its parent must exist first.
    std::filesystem::create_directories(std::filesystem::path(tmpl).parent_path());
    // mkdtemp overwrites the X characters in place and needs a writable, zero-terminated buffer.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    dir_ = ::mkdtemp(buf.data());
}

Scratch::~Scratch() {
    std::error_code ec;
    // The error_code form does not throw on a failed removal, as a destructor must not.
    std::filesystem::remove_all(dir_, ec);
}

std::string Scratch::Write(const std::string& name, const std::string& bytes) const {
    auto p = dir_ / name;
    std::filesystem::create_directories(p.parent_path());
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its path is returned.
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
}

std::string Scratch::Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    return Write(name, std::string(bytes.begin(), bytes.end()));
}

res::rc::Result Scratch::Compile(const std::string& text, const std::vector<std::string>& manifests, bool werror) const {
    res::rc::Options o;
    o.werror = werror;
    for (size_t i = 0; i < manifests.size(); ++i)
        o.manifests.push_back(Write("m" + std::to_string(i) + ".manifest", manifests[i]));
    return res::rc::Compile({Write("a.ntxr", text)}, o);
}

namespace {
// Low byte first, as BMP and RIFF require: 0x1234 becomes 34 12.
void put16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
    put16(v, uint16_t(x));
    put16(v, uint16_t(x >> 16));
}
}  // namespace

std::vector<uint8_t> MakeBmp(int width, int height, int bpp, int colors) {
    // Rows are padded to 4 bytes: 6 pixels of 8 bits are 48 bits, (48 + 31) / 32 = 2 words, so 8
    // bytes.
    int stride = (width * bpp + 31) / 32 * 4;
    uint32_t table = bpp <= 8 ? uint32_t(colors) * 4 : 0;
    uint32_t bits = uint32_t(stride * height);
    std::vector<uint8_t> v;
    v.push_back('B');
    v.push_back('M');
    put32(v, 14 + 40 + table + bits);
    put32(v, 0);
    put32(v, 14 + 40 + table);
    put32(v, 40);
    put32(v, uint32_t(width));
    put32(v, uint32_t(height));
    put16(v, 1);
    put16(v, uint16_t(bpp));
    put32(v, 0);
    put32(v, bits);
    put32(v, 2835);
    put32(v, 2835);
    put32(v, bpp <= 8 ? uint32_t(colors) : 0);
    put32(v, 0);
    for (uint32_t i = 0; i < table; ++i) v.push_back(uint8_t(i * 7));
    for (uint32_t i = 0; i < bits; ++i) v.push_back(uint8_t(i * 13 + 1));
    return v;
}

std::vector<uint8_t> MakePng(int width, int height, int colors) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here; the caller then gets an empty vector.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            auto* o = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
            o->insert(o->end(), data, data + n);
        },
        nullptr);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8,
                 colors ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> pal(size_t(colors ? colors : 1));
    for (int i = 0; i < colors; ++i) pal[size_t(i)] = {uint8_t(i * 3), uint8_t(i * 5), uint8_t(i * 7)};
    if (colors) png_set_PLTE(png, info, pal.data(), colors);
    png_write_info(png, info);
    std::vector<uint8_t> row(size_t(width) * (colors ? 1 : 3));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // With 2 colours this draws a checkerboard.
            if (colors)
                row[size_t(x)] = uint8_t((x + y) % colors);
            else
                row[size_t(x) * 3] = uint8_t(x), row[size_t(x) * 3 + 1] = uint8_t(y), row[size_t(x) * 3 + 2] = 200;
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::vector<uint8_t> MakeWave(int samples) {
    std::vector<uint8_t> v = {'R', 'I', 'F', 'F'};
    // The RIFF size leaves out its first 8 bytes: 20 samples give 76 in a file of 84.
    put32(v, uint32_t(36 + 2 * samples));
    for (char c : std::string("WAVEfmt ")) v.push_back(uint8_t(c));
    put32(v, 16);
    put16(v, 1);
    put16(v, 1);
    put32(v, 8000);
    // Bytes per second: 8000 samples of 2 bytes.
    put32(v, 16000);
    put16(v, 2);
    put16(v, 16);
    for (char c : std::string("data")) v.push_back(uint8_t(c));
    put32(v, uint32_t(2 * samples));
    for (int i = 0; i < samples; ++i) put16(v, uint16_t(i * 100));
    return v;
}

}  // namespace restest
