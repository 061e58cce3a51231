/*
 * Converts pages to and from QImage by copying packed rows, since both sides keep 1-bit pixels
 * with the leftmost in the top bit. ToQImage fixes the colour table so that bit 1 stays white;
 * FromQImage brings an image to that polarity, then repairs the padding. Rows are copied singly
 * because QImage aligns its lines to four bytes and Page does not.
 */
#include "dcx_qimage.h"

#include <cmath>
#include <cstring>

namespace ntxdcx {

namespace {
int DpiToDpm(int dpi) { return static_cast<int>(std::lround(dpi / 0.0254)); }
int DpmToDpi(int dpm, int fallback) {
    if (dpm <= 0) return fallback;
    // Rounding recovers the exact value: 204 dpi is stored as 8031 dots per metre, and 8031 *
    // 0.0254 = 203.99 gives 204 again.
    int dpi = static_cast<int>(std::lround(dpm * 0.0254));
    return dpi > 0 && dpi <= 2400 ? dpi : fallback;
}
}  // namespace

QImage ToQImage(const Page& page) {
    QImage img(page.width, page.height, QImage::Format_Mono);
    if (img.isNull()) return img;
    img.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    for (int y = 0; y < page.height; ++y)
        std::memcpy(img.scanLine(y), page.row(y), static_cast<size_t>(page.stride()));
    img.setDotsPerMeterX(DpiToDpm(page.xdpi));
    img.setDotsPerMeterY(DpiToDpm(page.ydpi));
    return img;
}

Page FromQImage(const QImage& image, Qt::ImageConversionFlags flags) {
    if (image.isNull() || image.width() > kMaxWidth || image.height() > kMaxHeight) return Page();
    QImage mono = image.format() == QImage::Format_Mono ? image : image.convertToFormat(QImage::Format_Mono, flags);
    if (mono.isNull()) return Page();
    // The colour table says which index is paper.
    bool invert = false;
    if (mono.colorCount() >= 2) invert = qGray(mono.color(0)) > qGray(mono.color(1));
    else if (mono.colorCount() == 1) invert = qGray(mono.color(0)) > 127;
    Page page(mono.width(), mono.height(), DpmToDpi(image.dotsPerMeterX(), kFaxXDpi),
              DpmToDpi(image.dotsPerMeterY(), kFaxFineYDpi));
    const int stride = page.stride();
    // With width 13 the mask is 0xFF >> 5 = 0x07, so the last three bits become paper.
    const uint8_t tail = (page.width & 7) ? static_cast<uint8_t>(0xFF >> (page.width & 7)) : 0;
    for (int y = 0; y < page.height; ++y) {
        uint8_t* dst = page.row(y);
        std::memcpy(dst, mono.constScanLine(y), static_cast<size_t>(stride));
        if (invert)
            for (int i = 0; i < stride; ++i) dst[i] = static_cast<uint8_t>(~dst[i]);
        dst[stride - 1] |= tail;
    }
    return page;
}

}  // namespace ntxdcx
