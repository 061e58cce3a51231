/*
 * Turns PNG bytes held in memory into one DIB block: header, colour table and bottom-up rows.
 * PngToDib drives libpng, which pulls its input through readFn and reports failure through
 * errorFn; both reach the same Reader, one by the I/O pointer, the other by the error pointer. An
 * error leaves by a long jump to the setjmp in PngToDib, which frees libpng's structs and returns
 * false with *dib untouched.
 */
#include "png_dib.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

namespace res::rc {
namespace {

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at;
    std::string error;
};

void readFn(png_structp png, png_bytep out, png_size_t n) {
    auto* r = static_cast<Reader*>(png_get_io_ptr(png));
    // at never passes size, so the subtraction cannot wrap; png_error does not return.
    if (n > r->size - r->at) png_error(png, "truncated PNG data");
    std::memcpy(out, r->data + r->at, n);
    r->at += n;
}

// libpng requires that this does not return. The text is copied first, since msg may lie in a
// stack frame that the jump discards.
void errorFn(png_structp png, png_const_charp msg) {
    auto* r = static_cast<Reader*>(png_get_error_ptr(png));
    r->error = msg;
    png_longjmp(png, 1);
}
void warnFn(png_structp, png_const_charp) {}

void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = uint8_t(x >> (8 * i));
}

}  // namespace

bool PngToDib(const uint8_t* data, size_t size, std::vector<uint8_t>* dib, std::string* error) {
    if (size < 8 || png_sig_cmp(data, 0, 8) != 0) {
        *error = "not a PNG image";
        return false;
    }
    Reader r{data, size, 0, {}};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r, errorFn, warnFn);
    if (!png) {
        *error = "out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    // Everything the jump may skip is declared before it.
    std::vector<uint8_t> out;
    std::vector<png_bytep> rows;
    std::vector<uint8_t> pixels;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        *error = r.error.empty() ? "bad PNG image" : "bad PNG image: " + r.error;
        return false;
    }
    png_set_read_fn(png, &r, readFn);
    png_set_user_limits(png, 4096, 4096);
    png_read_info(png, info);
    png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    int colorType = png_get_color_type(png, info), depth = png_get_bit_depth(png, info);
    bool paletted = colorType == PNG_COLOR_TYPE_PALETTE;
    png_colorp palette = nullptr;
    int colors = 0;
    if (paletted) {
        png_get_PLTE(png, info, &palette, &colors);
        // Packing widens 1, 2 and 4 bit indexes to a byte each without scaling them, so they still
        // index the palette.
        if (depth < 8) png_set_packing(png);
    } else {
        if (depth == 16) png_set_strip_16(png);
        if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
            if (depth < 8) png_set_expand_gray_1_2_4_to_8(png);
            png_set_gray_to_rgb(png);
        }
        png_set_strip_alpha(png);
        png_set_bgr(png);
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    size_t rowBytes = png_get_rowbytes(png, info);
    size_t bpp = paletted ? 8 : 24;
    // The row copy below relies on one index byte or three colour bytes per pixel.
    if (rowBytes != size_t(w) * (bpp / 8)) png_error(png, "unexpected row layout");
    pixels.resize(rowBytes * h);
    rows.resize(h);
    for (png_uint_32 y = 0; y < h; ++y) rows[y] = pixels.data() + size_t(y) * rowBytes;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);

    // Rows are padded to 4 bytes: 10 pixels at 24 bits are 240 bits, and 271 / 32 * 4 gives 32
    // bytes for 30 of data.
    size_t stride = (size_t(w) * bpp + 31) / 32 * 4;
    size_t table = paletted ? size_t(colors) * 4 : 0;
    out.assign(40 + table + stride * h, 0);
    put32(out, 0, 40);
    put32(out, 4, w);
    put32(out, 8, h);  // bottom-up
    out[12] = 1;
    out[14] = uint8_t(bpp);
    put32(out, 20, uint32_t(stride * h));
    put32(out, 24, 2835);
    put32(out, 28, 2835);
    put32(out, 32, paletted ? uint32_t(colors) : 0);
    // palette points into libpng's memory, so it is copied before the structs are destroyed.
    // colors stays 0 for 24-bit output, which skips the loop.
    for (int i = 0; i < colors; ++i) {
        out[40 + 4 * i] = palette[i].blue;
        out[40 + 4 * i + 1] = palette[i].green;
        out[40 + 4 * i + 2] = palette[i].red;
    }
    for (png_uint_32 y = 0; y < h; ++y)
        std::memcpy(out.data() + 40 + table + size_t(h - 1 - y) * stride, rows[y], rowBytes);
    png_destroy_read_struct(&png, &info, nullptr);
    *dib = std::move(out);
    return true;
}

}  // namespace res::rc
