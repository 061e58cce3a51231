/*
 * Checks that ink keeps its place and meaning across the QImage conversion, whichever palette
 * entry is white. Pages are compared whole after a round trip; other images are checked by ink
 * count and position.
 */
#include "dcx_qimage.h"

#include <gtest/gtest.h>

using namespace ntxdcx;

TEST(DcxQImage, MonoBothWaysKeepsInkAndResolution) {
    Page p(1728, 20, kFaxXDpi, kFaxStandardYDpi);
    for (int x = 100; x < 300; ++x) p.setInk(x, 5, true);
    // The very last pixel shows that the final row and the final bit of its 216 bytes are copied.
    p.setInk(1727, 19, true);
    QImage img = ToQImage(p);
    ASSERT_EQ(img.format(), QImage::Format_Mono);
    EXPECT_EQ(qGray(img.pixel(150, 5)), 0);
    EXPECT_EQ(qGray(img.pixel(150, 6)), 255);
    Page back = FromQImage(img);
    EXPECT_TRUE(back == p);
    EXPECT_EQ(back.ydpi, kFaxStandardYDpi);
}

TEST(DcxQImage, ColourImagesAndReversedColourTables) {
    QImage rgb(40, 10, QImage::Format_RGB32);
    rgb.fill(Qt::white);
    for (int x = 0; x < 10; ++x) rgb.setPixel(x, 2, qRgb(0, 0, 0));
    Page p = FromQImage(rgb);
    ASSERT_EQ(p.width, 40);
    EXPECT_EQ(p.inkCount(), 10u);
    EXPECT_TRUE(p.ink(3, 2));

    // A mono image whose colour 0 is white.
    QImage mono(9, 3, QImage::Format_Mono);
    mono.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    // Index 0 is white here, so the stored bits are the reverse of a Page's.
    mono.fill(0);
    mono.setPixel(4, 1, 1);
    Page q = FromQImage(mono);
    EXPECT_EQ(q.inkCount(), 1u);
    EXPECT_TRUE(q.ink(4, 1));

    EXPECT_EQ(FromQImage(QImage()).width, 0);
    // One pixel over the width limit is enough for an empty page.
    EXPECT_EQ(FromQImage(QImage(kMaxWidth + 1, 2, QImage::Format_Mono)).width, 0);
}
