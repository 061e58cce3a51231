/*
 * Turns one document into 1-bit fax pages and hands them to a PageSink in order. RenderDocument
 * reads the file, picks a renderer by its content and returns that renderer's code. Text and RTF
 * each become a QTextDocument and share RenderTextDocument; pictures are shrunk and dithered; fax
 * pages and bilevel TIFF pages are just brought to the fax width. PDF and PostScript go through
 * Ghostscript and then the TIFF path. Pages reach the sink as they are made, so a failure part way
 * leaves the earlier ones for the caller to discard.
 */
#include "render.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QFont>
#include <QImageReader>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextOption>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "converter.h"
#include "dcx_qimage.h"

#ifdef DCXMAKER_HAVE_TIFF
#include <tiffio.h>
#endif

namespace dcxmaker {

using ntxdcx::Page;

namespace {

constexpr int kAreaWidth = kPageWidth - 2 * kMarginX;
constexpr int kAreaHeight = kPageHeight - 2 * kMarginY;
constexpr size_t kMaxDocumentBytes = 256u << 20;
// Fax dots are not square: 196 rows against 204 dots per inch gives about 0.96, the factor that
// turns a height in square pixels into fax rows.
constexpr double kYOverX = static_cast<double>(ntxdcx::kFaxFineYDpi) / ntxdcx::kFaxXDpi;

// The length is passed in because some signatures, such as TIFF's, contain a zero byte that would
// end a C string early.
bool StartsWith(const QByteArray& b, const char* magic, int n) {
    return b.size() >= n && std::memcmp(b.constData(), magic, static_cast<size_t>(n)) == 0;
}

}  // namespace

// QImage keeps its resolution in dots per metre, so 204 dpi is stored as 8031 and 196 dpi as 7717.
// Qt uses these values to turn point sizes into pixels, so without them text would be laid out at
// the wrong size.
QImage BlankPageImage() {
    QImage img(kPageWidth, kPageHeight, QImage::Format_RGB32);
    img.fill(Qt::white);
    img.setDotsPerMeterX(static_cast<int>(std::lround(ntxdcx::kFaxXDpi / 0.0254)));
    img.setDotsPerMeterY(static_cast<int>(std::lround(ntxdcx::kFaxFineYDpi / 0.0254)));
    return img;
}

namespace {

// Expects an image already drawn at the fax resolution: the dpi values are labels put on the page
// and rescale nothing.
Page Threshold(const QImage& img) {
    Page p = ntxdcx::FromQImage(img, Qt::ThresholdDither | Qt::MonoOnly);
    p.xdpi = ntxdcx::kFaxXDpi;
    p.ydpi = ntxdcx::kFaxFineYDpi;
    return p;
}

// A page of another width brought to the fax width (both directions scaled,
// so the page keeps its shape), its vertical resolution kept.
Page ToFaxWidth(const Page& in) {
    if (in.width == kPageWidth) return in;
    // The width must not be zero. A page half the fax width gets f = 2 and twice as many rows.
    const double f = static_cast<double>(kPageWidth) / in.width;
    // The floor of 1 keeps a very flat page from vanishing; a page that would pass kMaxHeight is
    // squeezed to it instead.
    const int h = std::clamp(static_cast<int>(std::lround(in.height * f)), 1, ntxdcx::kMaxHeight);
    // Scaling in grey lets the smooth filter average neighbouring dots before the threshold makes
    // them black or white again.
    QImage grey = ntxdcx::ToQImage(in).convertToFormat(QImage::Format_Grayscale8);
    QImage scaled = grey.scaled(kPageWidth, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    Page out = ntxdcx::FromQImage(scaled, Qt::ThresholdDither | Qt::MonoOnly);
    out.xdpi = ntxdcx::kFaxXDpi;
    out.ydpi = in.ydpi;
    return out;
}

// A picture scaled down to fit the page's printable area (never enlarged),
// dithered and placed at the top, centred.
bool AddPicture(QImage image, PageSink& sink, std::string& reason) {
    if (image.isNull()) {
        reason = "the picture is empty";
        return false;
    }
    // Transparent parts are paper.
    if (image.hasAlphaChannel()) {
        // Painting over white blends half-transparent edges with the paper; a plain conversion to
        // grey would lose the alpha and bring out the colour stored beneath it.
        QImage flat(image.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        QPainter p(&flat);
        p.drawImage(0, 0, image);
        p.end();
        image = flat;
    }
    // Source pixels count as square, so the height is converted to fax rows before it is compared
    // with the area. A 204 x 204 picture that fits keeps s = 1 and becomes 204 dots by 196 rows,
    // one inch each way on paper. The 1.0 in the minimum rules out enlarging.
    const double s = std::min({1.0, static_cast<double>(kAreaWidth) / image.width(),
                               static_cast<double>(kAreaHeight) / (image.height() * kYOverX)});
    // A long, thin picture can round to 0 in one direction, and scaling to an empty size gives a
    // null image.
    const int w = std::max(1, static_cast<int>(std::lround(image.width() * s)));
    const int h = std::max(1, static_cast<int>(std::lround(image.height() * s * kYOverX)));
    QImage grey = image.convertToFormat(QImage::Format_Grayscale8)
                      .scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    Page pic = DitherToPage(grey);
    Page page(kPageWidth, kPageHeight);
    // Since w is at most kAreaWidth, x0 stays at or right of the margin. When the space left over
    // is odd, the spare dot falls on the right.
    const int x0 = kMarginX + (kAreaWidth - w) / 2;
    for (int y = 0; y < pic.height; ++y)
        for (int x = 0; x < pic.width; ++x)
            if (pic.ink(x, y)) page.setInk(x0 + x, kMarginY + y, true);
    return sink.add(page, reason);
}

int RenderImage(const QByteArray& data, PageSink& sink, std::string& reason) {
    // QBuffer takes a pointer to a non-const array; this copy shares its bytes with the original
    // until one of them is written to.
    QByteArray copy = data;
    QBuffer buf(&copy);
    buf.open(QIODevice::ReadOnly);
    // The limit applies to the whole process. It makes read() fail for a small file that declares
    // huge dimensions, which then ends as kBadInput.
    QImageReader::setAllocationLimit(kImageAllocationMB);
    QImageReader reader(&buf);
    // Applies an orientation stored in the picture, such as a photo's EXIF rotation, before
    // AddPicture measures it.
    reader.setAutoTransform(true);
    QImage image;
    // read() is called once, so an animated GIF gives one page with its first frame.
    if (!reader.read(&image)) {
        reason = "cannot read the picture: " + reader.errorString().toStdString();
        return kBadInput;
    }
    return AddPicture(image, sink, reason) ? kOk : kRenderFailed;
}

int RenderText(const QByteArray& data, PageSink& sink, std::string& reason) {
    if (static_cast<size_t>(data.size()) > kMaxTextBytes) {
        reason = "text larger than 8 MiB";
        return kBadInput;
    }
    QImage img = BlankPageImage();
    QTextDocument doc;
    // The layout keeps a pointer to img, so img is declared before doc and outlives it. With the
    // page image as its device, the layout measures fonts in fax dots.
    doc.documentLayout()->setPaintDevice(&img);
    QFont font("DejaVu Sans Mono");
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    font.setPointSizeF(10);
    doc.setDefaultFont(font);
    // RenderTextDocument adds the page margins by shifting the painter; Qt's default margin would
    // come on top of them.
    doc.setDocumentMargin(0);
    QTextOption opt;
    // Text without spaces is split anywhere, so a long run cannot leave the right edge.
    opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    doc.setDefaultTextOption(opt);
    QString text = ExpandTabs(DecodeText(data));
    // Pairs go first: replacing lone carriage returns first would make two line ends of each pair
    // and double the spacing. ExpandTabs restarts its column at either character, so it can run
    // before this.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QChar('\r'), QChar('\n'));
    // One block per line; a form feed starts a new page with the next line.
    QTextCursor cursor(&doc);
    // A new document already holds one empty block, which firstBlock says is still to be filled;
    // breakNext carries a form feed over to the next block. "a\fb" gives a block for a, then b
    // with a page break before it. In "a\f\fb" the second form feed finds no pending line and sets
    // the same flag again, so there is still one break.
    bool firstBlock = true, breakNext = false;
    QString line;
    auto addBlock = [&]() {
        QTextBlockFormat block;
        block.setPageBreakPolicy(breakNext && !firstBlock ? QTextFormat::PageBreak_AlwaysBefore
                                                          : QTextFormat::PageBreak_Auto);
        if (firstBlock)
            cursor.setBlockFormat(block);
        else
            cursor.insertBlock(block);
        cursor.insertText(line);
        firstBlock = false;
        breakNext = false;
        line.clear();
    };
    for (QChar c : std::as_const(text)) {
        if (c == QLatin1Char('\n')) {
            addBlock();
        } else if (c == QLatin1Char('\f')) {
            if (!line.isEmpty()) addBlock();
            breakNext = true;
        } else {
            line += c;
        }
    }
    // Adds a last line that has no line end. Empty text also gets its one block here and so yields
    // a blank page, while a closing line end adds nothing more.
    if (!line.isEmpty() || firstBlock) addBlock();
    return RenderTextDocument(doc, img, sink, reason);
}

int RenderRtf(const QByteArray& data, PageSink& sink, std::string& reason) {
    ntxrtf::Document model;
    if (!ntxrtf::Read(std::string_view(data.constData(), static_cast<size_t>(data.size())), model, &reason))
        return kBadInput;
    QImage page = BlankPageImage();
    QTextDocument doc;
    BuildRtfDocument(model, page, doc);
    return RenderTextDocument(doc, page, sink, reason);
}

int RenderFax(const QByteArray& data, bool dcx, PageSink& sink, std::string& reason) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.constData());
    if (!dcx) {
        Page p;
        if (!ntxdcx::DecodePcx(bytes, static_cast<size_t>(data.size()), p, &reason)) return kBadInput;
        return sink.add(ToFaxWidth(p), reason) ? kOk : kRenderFailed;
    }
    ntxdcx::DcxReader r;
    if (!r.openMemory(bytes, static_cast<size_t>(data.size()))) {
        reason = r.error();
        return kBadInput;
    }
    // Pages are decoded and added one at a time. One that cannot be decoded is bad input; one the
    // sink refuses is a rendering failure.
    for (int i = 0; i < r.pageCount(); ++i) {
        Page p;
        if (!r.readPage(i, p)) {
            reason = r.error();
            return kBadInput;
        }
        if (!sink.add(ToFaxWidth(p), reason)) return kRenderFailed;
    }
    return kOk;
}

#ifdef DCXMAKER_HAVE_TIFF
// libtiff passes its error text to a process-wide handler, so the text is kept here until
// RenderTiff builds its reason. A later error replaces an earlier one, and anything past 255 bytes
// is cut.
std::string g_tiffError;
void TiffError(const char* module, const char* fmt, va_list ap) {
    char buf[256];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    g_tiffError = buf;
}
void TiffWarning(const char*, const char*, va_list) {}

int RenderTiff(const std::string& path, PageSink& sink, std::string& reason) {
    TIFFSetErrorHandler(TiffError);
    TIFFSetWarningHandler(TiffWarning);
    g_tiffError.clear();
    // "m" turns memory mapping off, so a file that shrinks while it is read gives a read error and
    // not a signal.
    TIFF* tif = TIFFOpen(path.c_str(), "rm");
    if (!tif) {
        reason = "cannot read the TIFF: " + g_tiffError;
        return kBadInput;
    }
    int result = kOk;
    int pages = 0;
    // TIFFOpen has already loaded the first directory, so the body runs before TIFFReadDirectory
    // moves on. Failures leave by break so that TIFFClose is still reached.
    do {
        if (++pages > ntxdcx::kMaxPages) {
            reason = "TIFF has more than 1023 pages";
            result = kBadInput;
            break;
        }
        uint32_t w = 0, h = 0;
        uint16_t bps = 1, spp = 1;
        float yres = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
        // The defaulted calls supply 1 when a tag is absent. Width and height have no default and
        // stay 0, which the size check refuses.
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
        if (!TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres)) yres = 0;
        // Tested before the raster takes 4 bytes a pixel: the limit of 41,943,040 pixels means at
        // most 160 MiB. A page of 5000 x 8000 passes with 40,000,000; 6000 x 7000 is refused with
        // 42,000,000.
        if (w == 0 || h == 0 || w > 20000 || h > 30000 || static_cast<uint64_t>(w) * h > (40u << 20)) {
            reason = "TIFF page size out of range";
            result = kBadInput;
            break;
        }
        std::vector<uint32_t> raster(static_cast<size_t>(w) * h);
        // Rows are asked for from the top, as QImage stores them. The final 0 lets libtiff carry
        // on past decoding errors where it can.
        if (!TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0)) {
            reason = "cannot read the TIFF: " + g_tiffError;
            result = kBadInput;
            break;
        }
        QImage img(static_cast<int>(w), static_cast<int>(h), QImage::Format_Grayscale8);
        for (uint32_t y = 0; y < h; ++y) {
            uchar* line = img.scanLine(static_cast<int>(y));
            const uint32_t* src = raster.data() + static_cast<size_t>(y) * w;
            for (uint32_t x = 0; x < w; ++x) {
                uint32_t px = src[x];
                // The weights add up to 100, so white stays 255 and black 0, while pure red gives
                // 7650 / 100 = 76. A black and white page therefore reaches the threshold below
                // with nothing in between to lose.
                line[x] = static_cast<uchar>((TIFFGetR(px) * 30 + TIFFGetG(px) * 59 + TIFFGetB(px) * 11) / 100);
            }
        }
        bool ok;
        // Grey, colour and oversized bilevel pages take the other branch, where they are shrunk to
        // fit and dithered.
        if (bps == 1 && spp == 1 && w <= static_cast<uint32_t>(ntxdcx::kMaxWidth) && h <= static_cast<uint32_t>(ntxdcx::kMaxHeight)) {
            // A bilevel page: a fax page as it is, brought to the fax width.
            Page p = ntxdcx::FromQImage(img, Qt::ThresholdDither | Qt::MonoOnly);
            p.xdpi = ntxdcx::kFaxXDpi;
            // A page at 98 dpi is marked as standard resolution and one at 196 as fine; a missing
            // resolution, read as 0, counts as fine.
            p.ydpi = (yres > 0 && yres < 150) ? ntxdcx::kFaxStandardYDpi : ntxdcx::kFaxFineYDpi;
            ok = sink.add(ToFaxWidth(p), reason);
        } else {
            ok = AddPicture(img, sink, reason);
        }
        if (!ok) {
            result = kRenderFailed;
            break;
        }
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return result;
}

// PDF and PostScript: Ghostscript makes fax TIFF pages in the private
// folder, read as any TIFF.
int RenderWithGhostscript(const std::string& path, PageSink& sink, std::string& reason) {
    const std::string gs = ntxconv::FindInPath("gs");
    if (gs.empty()) {
        reason = "PDF and PostScript documents need Ghostscript, which is not installed";
        return kBadInput;
    }
    const std::string dir = ntxconv::PrivateFolder();
    if (dir.empty()) {
        reason = "no private folder";
        return kRenderFailed;
    }
    // The private folder serves the whole run, so each call gets its own subfolder, gs1, then gs2,
    // and cannot pick up another document's pages.
    static int s_run = 0;
    const std::string pages = dir + "/gs" + std::to_string(++s_run);
    if (::mkdir(pages.c_str(), 0700) != 0) {
        reason = std::string("no folder for the pages: ") + std::strerror(errno);
        return kRenderFailed;
    }
    std::string pattern;
    // Ghostscript reads the output name as a format, so a % in the folder's path must be doubled.
    // The real page number field is appended afterwards.
    for (char c : pages) pattern += c == '%' ? std::string("%%") : std::string(1, c);
    pattern += "/p%04d.tif";
    // tiffg4 writes 1-bit pages, here at the fax's own 204 x 196 dpi, so within the size limits
    // RenderTiff takes them as fax pages and not as pictures.
    const int rc = ntxconv::RunHelper({gs, "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=tiffg4", "-r204x196",
                                       "-dLastPage=" + std::to_string(ntxdcx::kMaxPages), "-sOutputFile=" + pattern,
                                       "-f", path});
    int result = kOk;
    if (rc != 0) {
        reason = rc < 0 ? "Ghostscript could not be run" : "Ghostscript could not read it (exit " + std::to_string(rc) + ")";
        result = kBadInput;
    }
    int count = 0;
    // Page files are numbered from 1, and the first missing number ends the loop. After a
    // Ghostscript failure the loop does not start, so pages written before it are not used. Each
    // file is deleted once read, which keeps the folder small.
    for (int i = 1; result == kOk; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/p%04d.tif", i);
        const std::string file = pages + name;
        struct stat st {};
        if (::stat(file.c_str(), &st) != 0) break;
        result = RenderTiff(file, sink, reason);
        ::unlink(file.c_str());
        ++count;
    }
    if (result == kOk && count == 0) {
        reason = "Ghostscript made no pages";
        result = kBadInput;
    }
    // This overload reports through ec and does not throw, so a failed removal leaves the result
    // as it is.
    std::error_code ec;
    std::filesystem::remove_all(pages, ec);
    return result;
}
#endif

// Text: no zero bytes, and few control characters other than tab, line
// ends and form feed.
bool LooksLikeText(const QByteArray& data) {
    size_t controls = 0;
    const qsizetype n = std::min<qsizetype>(data.size(), 64 * 1024);
    for (qsizetype i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(data[i]);
        if (c == 0) return false;
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f') ++controls;
    }
    // Whole-number form of "at most 1 percent": a 200 byte sample may hold 2 such characters but
    // not 3. Data with no bytes passes too and goes on to RenderText.
    return controls * 100 <= static_cast<size_t>(n);
}

// Plain text can also begin with "BM", so the header length at offset 14 must be a known one as
// well. It is little-endian: 28 00 00 00 gives 40. The 18 byte minimum keeps b[17] in range.
bool LooksLikeBmp(const QByteArray& d) {
    if (!StartsWith(d, "BM", 2) || d.size() < 18) return false;
    const auto* b = reinterpret_cast<const uint8_t*>(d.constData());
    uint32_t dib = b[14] | (b[15] << 8) | (b[16] << 16) | (static_cast<uint32_t>(b[17]) << 24);
    return dib == 12 || dib == 40 || dib == 52 || dib == 56 || dib == 64 || dib == 108 || dib == 124;
}

}  // namespace

void BuildRtfDocument(const ntxrtf::Document& model, QImage& page, QTextDocument& doc) {
    // The layout keeps this pointer, so the caller's page must live as long as doc is used.
    doc.documentLayout()->setPaintDevice(&page);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(12);
    doc.setDefaultFont(font);
    doc.setDocumentMargin(0);
    QTextCursor cursor(&doc);
    bool first = true;
    for (const ntxrtf::Paragraph& p : model.paragraphs) {
        QTextBlockFormat block;
        block.setAlignment(p.align == ntxrtf::Align::Center    ? Qt::AlignHCenter
                           : p.align == ntxrtf::Align::Right   ? Qt::AlignRight
                           : p.align == ntxrtf::Align::Justify ? Qt::AlignJustify
                                                               : Qt::AlignLeft);
        // The document starts with one empty block; inserting another for the first paragraph
        // would leave a blank line at the top.
        if (first)
            cursor.setBlockFormat(block);
        else
            cursor.insertBlock(block);
        first = false;
        for (const ntxrtf::Run& r : p.runs) {
            QTextCharFormat f;
            f.setFontFamilies({QStringLiteral("DejaVu Sans")});
            f.setFontWeight(r.format.bold ? QFont::Bold : QFont::Normal);
            f.setFontItalic(r.format.italic);
            f.setFontUnderline(r.format.underline);
            f.setFontStrikeOut(r.format.strike);
            // Sizes come in half points: 24 gives 12 pt.
            f.setFontPointSize(r.format.halfPoints / 2.0);
            QString text = QString::fromUtf8(r.text.data(), static_cast<qsizetype>(r.text.size()));
            // insertText would start a new block at a newline; the line separator breaks the line
            // but keeps one paragraph.
            text.replace(QChar('\n'), QChar::LineSeparator);
            cursor.insertText(text, f);
        }
    }
}

int RenderTextDocument(QTextDocument& doc, QImage& img, PageSink& sink, std::string& reason) {
    // The size is the printable area, not the sheet, so Qt breaks pages where the margins begin.
    // It must be set before pageCount() is asked.
    doc.setPageSize(QSizeF(kAreaWidth, kAreaHeight));
    const int pages = std::max(1, doc.pageCount());
    for (int i = 0; i < pages; ++i) {
        // One image serves all the pages, so the previous page's ink has to be wiped first.
        img.fill(Qt::white);
        QPainter painter(&img);
        painter.setRenderHint(QPainter::TextAntialiasing, false);
        painter.setRenderHint(QPainter::Antialiasing, false);
        // Qt stacks the pages in one tall space, page i starting at i * kAreaHeight. The shift
        // moves that row to kMarginY: on the second page, y = kAreaHeight lands on row 77. The
        // rectangle given to drawContents cuts off the neighbouring pages.
        painter.translate(kMarginX, kMarginY - static_cast<double>(i) * kAreaHeight);
        doc.drawContents(&painter, QRectF(0, static_cast<double>(i) * kAreaHeight, kAreaWidth, kAreaHeight));
        painter.end();
        if (!sink.add(Threshold(img), reason)) return kRenderFailed;
    }
    return kOk;
}

bool HaveTiff() {
#ifdef DCXMAKER_HAVE_TIFF
    return true;
#else
    return false;
#endif
}

// On failure, paths may still hold the names read so far, so it is of use only when the answer is
// true.
bool ParseList(const QByteArray& bytes, std::vector<std::string>& paths, std::string& reason) {
    paths.clear();
    if (static_cast<size_t>(bytes.size()) > kMaxListBytes) {
        reason = "the list file is larger than 1 MiB";
        return false;
    }
    qsizetype pos = 0;
    // "a\0b\0\0" gives a and b. "a\0b\0" is refused when pos reaches the end, so a list cut off
    // between names is not taken as whole. Bytes after the empty name are not looked at.
    for (;;) {
        if (pos >= bytes.size()) {
            reason = "the list file is not ended by an empty name";
            return false;
        }
        qsizetype zero = bytes.indexOf('\0', pos);
        if (zero < 0) {
            reason = "a path in the list file has no zero byte";
            return false;
        }
        if (zero == pos) break;  // the empty name ends the list
        if (static_cast<size_t>(zero - pos) > kMaxPathBytes) {
            reason = "a path in the list file is longer than 4096 bytes";
            return false;
        }
        if (paths.size() >= kMaxListPaths) {
            reason = "the list file names more than 1024 documents";
            return false;
        }
        paths.emplace_back(bytes.constData() + pos, static_cast<size_t>(zero - pos));
        pos = zero + 1;
    }
    if (paths.empty()) {
        reason = "the list file names no documents";
        return false;
    }
    return true;
}

QString DecodeText(const QByteArray& bytes) {
    QByteArray b = bytes;
    if (b.startsWith("\xEF\xBB\xBF")) b.remove(0, 3);
    // Valid UTF-8 decodes back to the same bytes.
    QString utf8 = QString::fromUtf8(b);
    // An invalid byte decodes to U+FFFD, which encodes to other bytes, so a single bad byte sends
    // the whole text to the fallback below.
    if (utf8.toUtf8() == b) return utf8;
    static const char16_t kCp1252[32] = {
        0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
    QString out;
    out.reserve(b.size());
    for (char ch : std::as_const(b)) {
        unsigned char c = static_cast<unsigned char>(ch);
        // Outside 0x80 to 0x9F the byte is itself the character's code: 0xE9 gives U+00E9. Inside
        // that range the table decides, so 0x80 takes entry 0, U+20AC.
        out += (c >= 0x80 && c < 0xA0) ? QChar(kCp1252[c - 0x80]) : QChar(c);
    }
    return out;
}

// tabWidth must be above zero, as the column is divided by it.
QString ExpandTabs(const QString& text, int tabWidth) {
    QString out;
    out.reserve(text.size());
    int column = 0;
    for (QChar c : text) {
        if (c == QLatin1Char('\t')) {
            // Fills up to the next stop: in "ab\tc" the column is 2, so 6 spaces follow and c
            // stands at column 8. A tab already on a stop adds a full width.
            int n = tabWidth - column % tabWidth;
            out += QString(n, QLatin1Char(' '));
            column += n;
            continue;
        }
        out += c;
        column = (c == QLatin1Char('\n') || c == QLatin1Char('\r')) ? 0 : column + 1;
    }
    return out;
}

Page DitherToPage(const QImage& image) {
    QImage grey = image.format() == QImage::Format_Grayscale8 ? image : image.convertToFormat(QImage::Format_Grayscale8);
    const int w = grey.width(), h = grey.height();
    Page page(w, h);
    // Errors are kept in sixteenths, one slot to the right of their pixel. The extra slot at each
    // end takes what the first and last pixels pass outwards, so the loop needs no edge tests.
    std::vector<int> cur(static_cast<size_t>(w) + 2, 0), next(static_cast<size_t>(w) + 2, 0);
    for (int y = 0; y < h; ++y) {
        const uchar* src = grey.constScanLine(y);
        std::fill(next.begin(), next.end(), 0);
        for (int x = 0; x < w; ++x) {
            // In an even grey of 100, the first pixel becomes ink with error 100 and passes on 700
            // / 16 = 43. The next is 143, stays paper and has error -112, which brings the third
            // down to 51, ink again.
            int v = src[x] + cur[static_cast<size_t>(x) + 1] / 16;
            int out = v >= 128 ? 255 : 0;
            if (!out) page.setInk(x, y, true);
            int err = v - out;
            // The shares 7, 3, 5 and 1 add up to 16, so the whole error is handed on: right, then
            // below left, below and below right.
            cur[static_cast<size_t>(x) + 2] += err * 7;
            next[static_cast<size_t>(x)] += err * 3;
            next[static_cast<size_t>(x) + 1] += err * 5;
            next[static_cast<size_t>(x) + 2] += err * 1;
        }
        // The errors gathered for the row below become current; the old row is zeroed at the top
        // of the loop.
        cur.swap(next);
    }
    return page;
}

int RenderDocument(const std::string& path, PageSink& sink, std::string& reason) {
    QByteArray data;
    if (!ntxconv::ReadRegularFile(path, kMaxDocumentBytes, data, reason)) return kBadInput;
    const auto* b = reinterpret_cast<const uint8_t*>(data.constData());
    const size_t n = static_cast<size_t>(data.size());
    // The tests run from the specific to the general. RTF and PostScript are themselves readable
    // text, so they must be recognised before LooksLikeText, or their source would be printed.
    if (ntxdcx::LooksLikeDcx(b, n)) return RenderFax(data, true, sink, reason);
    if (ntxdcx::LooksLikePcx(b, n)) return RenderFax(data, false, sink, reason);
    if (StartsWith(data, "II*\0", 4) || StartsWith(data, "MM\0*", 4)) {
#ifdef DCXMAKER_HAVE_TIFF
        // The TIFF and Ghostscript renderers open the file again by its path and do not use data,
        // so it must stay in place until they return.
        return RenderTiff(path, sink, reason);
#else
        reason = "TIFF documents are not supported by this build";
        return kBadInput;
#endif
    }
    if (StartsWith(data, "{\\rtf", 5)) return RenderRtf(data, sink, reason);
    if (StartsWith(data, "%PDF", 4) || StartsWith(data, "%!", 2)) {
#ifdef DCXMAKER_HAVE_TIFF
        return RenderWithGhostscript(path, sink, reason);
#else
        reason = "PDF and PostScript documents need TIFF support, which this build lacks";
        return kBadInput;
#endif
    }
    if (StartsWith(data, "\x89PNG\r\n\x1a\n", 8) || StartsWith(data, "\xFF\xD8\xFF", 3) || StartsWith(data, "GIF87a", 6) ||
        StartsWith(data, "GIF89a", 6) || LooksLikeBmp(data))
        return RenderImage(data, sink, reason);
    if (LooksLikeText(data)) return RenderText(data, sink, reason);
    reason = "unsupported document type";
    return kBadInput;
}

}  // namespace dcxmaker
