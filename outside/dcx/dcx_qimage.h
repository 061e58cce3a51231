// Conversion between DCX/PCX pages and QImage, for the Qt-based programs.
// A separate library (ntxdcx_qt), so that users of the codec without Qt
// need not link it.
#pragma once

#include <QImage>

#include "dcx.h"

namespace ntxdcx {

// A Format_Mono image (colour 0 black, 1 white) with the page's dots per
// metre.
QImage ToQImage(const Page& page);

// Any image to a page of its size: images other than Format_Mono are
// converted with `flags` (Qt::ThresholdDither for text, Qt::DiffuseDither
// for pictures); the page's resolution comes from the image's dots per
// metre, else the fax's. A null image or one beyond the page bounds gives an
// empty page (width 0).
Page FromQImage(const QImage& image, Qt::ImageConversionFlags flags = Qt::ThresholdDither);

}  // namespace ntxdcx
