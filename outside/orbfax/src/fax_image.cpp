/*
 * Turns a list of DCX and TIFF files into one multi-page Group 3 TIFF for sending, and decodes a
 * received fax TIFF back into pages for a callback. On the way out each page is decoded into
 * memory, fitted to the fax width, and written as one TIFF directory; the finished file is then
 * reopened to measure its coded pages. Pages in memory hold white as 1 bits, while the TIFF
 * written here holds white as 0, so rows are inverted on the way. Failures come back as false with
 * a text, and libtiff's own message is used where there is one.
 */
#include "fax_image.h"

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace orbfax {

namespace {

// Returns false in every case, so a caller can set the text and leave in one statement. A null
// error pointer drops the text.
bool Fail(std::string* error, std::string why) {
    if (error) *error = std::move(why);
    return false;
}

// libtiff's messages go to the operation's error text, never to stderr.
int TiffError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* text = static_cast<std::string*>(user);
    // The first message is kept and later ones are dropped. vsnprintf cuts the formatted part at
    // 255 characters.
    if (text && text->empty()) {
        char buf[256];
        std::vsnprintf(buf, sizeof buf, fmt, ap);
        *text = std::string(module ? module : "libtiff") + ": " + buf;
    }
    // A nonzero result tells libtiff the message is handled, so its global handler is not called
    // as well.
    return 1;
}
int TiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
    void operator()(TIFF* t) const {
        if (t) TIFFClose(t);
    }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

TiffPtr OpenTiff(const std::string& path, const char* mode, std::string* libError) {
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    if (!opts) return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(opts, &TiffError, libError);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, &TiffWarning, nullptr);
    // A hostile file cannot make libtiff allocate more than a page's worth.
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, 16 << 20);
    TIFF* t = TIFFOpenExt(path.c_str(), mode, opts);
    // The handle has taken its own copy of the settings by now, so the options are freed whether
    // or not the open succeeded.
    TIFFOpenOptionsFree(opts);
    return TiffPtr(t);
}

// Snaps a resolution to one of the two fax values without resampling: 100 dpi becomes standard and
// 200 dpi fine, with the row count unchanged.
int FaxYDpi(float dpi) { return dpi >= 150.0f ? ntxdcx::kFaxFineYDpi : ntxdcx::kFaxStandardYDpi; }

// Reads the current directory of a 1-bit TIFF as a page.
bool ReadTiffPage(TIFF* t, ntxdcx::Page* page, std::string* error, const std::string& libError) {
    uint32_t w = 0, h = 0;
    // These values stand when a tag is absent; a page without a photometric tag is read as
    // min-is-white.
    uint16_t bps = 1, spp = 1, photometric = PHOTOMETRIC_MINISWHITE, unit = RESUNIT_INCH;
    float xres = 0, yres = 0;
    if (!TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h))
        return Fail(error, "a TIFF page without its size");
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &unit);
    TIFFGetField(t, TIFFTAG_XRESOLUTION, &xres);
    TIFFGetField(t, TIFFTAG_YRESOLUTION, &yres);
    if (bps != 1 || spp != 1) return Fail(error, "a TIFF page that is not black and white");
    // Checked before the casts to int and before the page is allocated, so the file's own numbers
    // cannot size the buffer.
    if (w == 0 || h == 0 || w > static_cast<uint32_t>(ntxdcx::kMaxWidth) ||
        h > static_cast<uint32_t>(ntxdcx::kMaxHeight))
        return Fail(error, "a TIFF page beyond the image bounds");
    if (photometric != PHOTOMETRIC_MINISWHITE && photometric != PHOTOMETRIC_MINISBLACK)
        return Fail(error, "a TIFF page of another colour model");
    // Dots per centimetre become dots per inch: 77 * 2.54 = 195.6, which counts as fine. A missing
    // resolution stays 0 and is replaced by 196 below, also fine.
    if (unit == RESUNIT_CENTIMETER) yres *= 2.54f;
    ntxdcx::Page p(static_cast<int>(w), static_cast<int>(h), ntxdcx::kFaxXDpi, FaxYDpi(yres > 0 ? yres : 196));
    const tmsize_t scan = TIFFScanlineSize(t);
    // The copy loop takes stride bytes from each decoded line, so a shorter line is refused.
    if (scan <= 0 || scan < p.stride()) return Fail(error, "a TIFF page with a bad line size");
    std::vector<uint8_t> line(static_cast<size_t>(scan));
    const int stride = p.stride();
    const int tailBits = static_cast<int>(w % 8);
    for (uint32_t y = 0; y < h; ++y) {
        if (TIFFReadScanline(t, line.data(), y, 0) < 0)
            return Fail(error, libError.empty() ? "a TIFF page that cannot be decoded" : libError);
        uint8_t* row = p.row(static_cast<int>(y));
        for (int i = 0; i < stride; ++i)
            row[i] = photometric == PHOTOMETRIC_MINISWHITE ? static_cast<uint8_t>(~line[i]) : line[i];
        // Padding bits after the last pixel are forced to white. For w = 1730, 1730 % 8 = 2 and
        // 0xFF >> 2 = 0x3F, so the low six bits of the last byte are set.
        if (tailBits) row[stride - 1] |= static_cast<uint8_t>(0xFF >> tailBits);
    }
    *page = std::move(p);
    return true;
}

// Call order is open, add once per page, then close. A job is good only when close returns true,
// since the last writes may happen there.
class SendTiffWriter {
public:
    bool open(const std::string& path, std::string* error) {
        m_tiff = OpenTiff(path, "w", &m_libError);
        if (!m_tiff) return Fail(error, "cannot create the fax image: " + m_libError);
        return true;
    }
    bool add(const ntxdcx::Page& in, std::string* error) {
        ntxdcx::Page page = ToFaxWidth(in);
        TIFF* t = m_tiff.get();
        const bool fine = page.ydpi >= 150;
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(page.width));
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(page.height));
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
        // No option bits means one-dimensional coding, without byte-aligned line ends.
        TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, 0);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        // This orders the bits of the coded data in the file; the pixel rows passed to libtiff
        // stay most significant bit first.
        TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        // The whole page goes into a single strip.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(page.height));
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(t, TIFFTAG_XRESOLUTION, static_cast<float>(ntxdcx::kFaxXDpi));
        TIFFSetField(t, TIFFTAG_YRESOLUTION,
                     static_cast<float>(fine ? ntxdcx::kFaxFineYDpi : ntxdcx::kFaxStandardYDpi));
        // Page numbers start at 0. The total is written as 0, meaning unknown, because more pages
        // may follow.
        TIFFSetField(t, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(m_pages), static_cast<uint16_t>(0));
        std::vector<uint8_t> line(static_cast<size_t>(page.stride()));
        for (int y = 0; y < page.height; ++y) {
            const uint8_t* row = page.row(y);
            for (size_t i = 0; i < line.size(); ++i) line[i] = static_cast<uint8_t>(~row[i]);
            if (TIFFWriteScanline(t, line.data(), static_cast<uint32_t>(y), 0) < 0)
                return Fail(error, "cannot write the fax image: " + m_libError);
        }
        // Ends this page and starts an empty directory, which is why each add sets every tag
        // again.
        if (!TIFFWriteDirectory(t)) return Fail(error, "cannot write the fax image: " + m_libError);
        ++m_pages;
        return true;
    }
    bool close(std::string* error) {
        // TIFFClose returns nothing, so a failed final flush shows only in the text left by the
        // error handler.
        m_tiff.reset();
        if (!m_libError.empty()) return Fail(error, "cannot write the fax image: " + m_libError);
        return true;
    }
    int pages() const { return m_pages; }

private:
    TiffPtr m_tiff;
    std::string m_libError;
    int m_pages = 0;
};

bool AddDcx(const std::string& path, SendTiffWriter& out, std::string* error) {
    ntxdcx::DcxReader reader;
    if (!reader.open(path)) return Fail(error, path + ": " + reader.error());
    for (int i = 0; i < reader.pageCount(); ++i) {
        // The count is the writer's, so the limit covers all files of the job together.
        if (out.pages() >= ntxdcx::kMaxPages) return Fail(error, "more than 1023 pages");
        ntxdcx::Page page;
        if (!reader.readPage(i, page)) return Fail(error, path + ": " + reader.error());
        if (!out.add(page, error)) return false;
    }
    return true;
}

bool AddTiff(const std::string& path, SendTiffWriter& out, std::string* error) {
    std::string libError;
    TiffPtr t = OpenTiff(path, "r", &libError);
    if (!t) return Fail(error, path + ": " + (libError.empty() ? "not a TIFF" : libError));
    // Opening has already loaded the first directory, so it is read before moving on.
    do {
        if (out.pages() >= ntxdcx::kMaxPages) return Fail(error, "more than 1023 pages");
        ntxdcx::Page page;
        std::string why;
        if (!ReadTiffPage(t.get(), &page, &why, libError)) return Fail(error, path + ": " + why);
        if (!out.add(page, error)) return false;
    } while (TIFFReadDirectory(t.get()));
    // TIFFReadDirectory returns 0 both at the end of the file and on a damaged directory; a
    // recorded message tells the second case.
    if (!libError.empty()) return Fail(error, path + ": " + libError);
    return true;
}

}  // namespace

// Judges by the first four bytes, never by the file name. A file that cannot be opened or is
// shorter than that is Unknown.
ImageKind SniffImage(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return ImageKind::Unknown;
    uint8_t head[4] = {};
    ssize_t n = ::read(fd, head, sizeof head);
    ::close(fd);
    if (n != 4) return ImageKind::Unknown;
    if (ntxdcx::LooksLikeDcx(head, 4)) return ImageKind::Dcx;
    // The number 42 follows the byte-order mark, low byte first after II and high byte first after
    // MM.
    if ((head[0] == 'I' && head[1] == 'I' && head[2] == 42 && head[3] == 0) ||
        (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 42))
        return ImageKind::Tiff;
    return ImageKind::Unknown;
}

// Crops or extends at the right edge without scaling; height and vertical resolution are kept.
ntxdcx::Page ToFaxWidth(const ntxdcx::Page& in) {
    if (in.width == ntxdcx::kFaxWidth) return in;
    ntxdcx::Page out(ntxdcx::kFaxWidth, in.height, ntxdcx::kFaxXDpi, in.ydpi);
    const int keep = in.width < ntxdcx::kFaxWidth ? in.width : ntxdcx::kFaxWidth;
    const int fullBytes = keep / 8;
    for (int y = 0; y < in.height; ++y) {
        const uint8_t* src = in.row(y);
        uint8_t* dst = out.row(y);
        std::memcpy(dst, src, static_cast<size_t>(fullBytes));
        // The pixels of a partly used last byte are copied singly, so its padding bits stay
        // behind. With keep = 1700, 212 bytes cover 1696 pixels and this loop handles 1696 to
        // 1699.
        for (int x = fullBytes * 8; x < keep; ++x)
            if (in.ink(x, y)) out.setInk(x, y, true);
    }
    return out;
}

// On success stripBytes holds one entry per page, in sending order. A failure can leave a partial
// file at tiffPath.
bool BuildSendTiff(const std::vector<std::string>& files, const std::string& tiffPath,
                   std::vector<uint32_t>* stripBytes, std::string* error) {
    if (files.empty()) return Fail(error, "no file to send");
    {
        // The inner block ends the writer's life before the file is opened again for reading.
        SendTiffWriter out;
        if (!out.open(tiffPath, error)) return false;
        for (const std::string& f : files) {
            switch (SniffImage(f)) {
            case ImageKind::Dcx:
                if (!AddDcx(f, out, error)) return false;
                break;
            case ImageKind::Tiff:
                if (!AddTiff(f, out, error)) return false;
                break;
            default:
                return Fail(error, f + ": missing, unreadable or neither DCX nor TIFF");
            }
        }
        if (!out.close(error)) return false;
    }
    // The coded size of each page, for the progress of its transfer.
    std::string libError;
    TiffPtr t = OpenTiff(tiffPath, "r", &libError);
    if (!t) return Fail(error, "cannot read the fax image back: " + libError);
    stripBytes->clear();
    do {
        // The array belongs to libtiff and is not freed here.
        uint64_t* counts = nullptr;
        uint32_t n = TIFFNumberOfStrips(t.get());
        uint64_t total = 0;
        if (TIFFGetField(t.get(), TIFFTAG_STRIPBYTECOUNTS, &counts) && counts)
            for (uint32_t i = 0; i < n; ++i) total += counts[i];
        // A total beyond 32 bits is held at the maximum instead of wrapping to a small size.
        stripBytes->push_back(total > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(total));
    } while (TIFFReadDirectory(t.get()));
    return true;
}

// Hands pages over in file order, one at a time. The sink may already have taken earlier pages
// when a later one fails, and its returning false stops the reading.
bool ReadFaxTiff(const std::string& tiffPath, const std::function<bool(const ntxdcx::Page&)>& sink,
                 std::string* error) {
    std::string libError;
    TiffPtr t = OpenTiff(tiffPath, "r", &libError);
    if (!t) return Fail(error, "cannot open the received image: " + libError);
    int pages = 0;
    do {
        // Pages past the limit are left out, and the result is still true.
        if (pages >= ntxdcx::kMaxPages) break;
        ntxdcx::Page page;
        if (!ReadTiffPage(t.get(), &page, error, libError)) return false;
        if (!sink(page)) return Fail(error, "cannot write the received fax");
        ++pages;
    } while (TIFFReadDirectory(t.get()));
    return true;
}

}  // namespace orbfax
