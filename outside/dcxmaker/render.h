// dcxmaker's rendering: documents of several kinds into 1-bit fax pages.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <string>
#include <vector>

#include "dcx.h"

namespace dcxmaker {

// Exit codes of the program.
enum Code { kOk = 0, kUsage = 1, kBadInput = 2, kRenderFailed = 3, kOutputFailed = 4, kTimeLimit = 124 };

// The page: A4 at fine resolution, 10 mm margins.
constexpr int kPageWidth = ntxdcx::kFaxWidth;
constexpr int kPageHeight = ntxdcx::kA4FineLines;
constexpr int kMarginX = 80;  // 10 mm at 204 dpi
constexpr int kMarginY = 77;  // 10 mm at 196 dpi

// Limits on what is read.
constexpr size_t kMaxListBytes = 1u << 20;
constexpr size_t kMaxListPaths = 1024;
constexpr size_t kMaxPathBytes = 4096;
constexpr size_t kMaxTextBytes = 8u << 20;
constexpr int kImageAllocationMB = 256;

// Where pages go; refuses a page past the 1023rd.
class PageSink {
public:
    virtual ~PageSink() = default;
    virtual bool add(const ntxdcx::Page& page, std::string& reason) = 0;
};

// The list file: paths each ended by a zero byte, then one more zero byte.
bool ParseList(const QByteArray& bytes, std::vector<std::string>& paths, std::string& reason);

// Text bytes as UTF-8 when they are valid UTF-8, else as code page 1252;
// tabs expanded to every 8th column.
QString DecodeText(const QByteArray& bytes);
QString ExpandTabs(const QString& text, int tabWidth = 8);

// A grey image to 1 bit by Floyd-Steinberg error diffusion.
ntxdcx::Page DitherToPage(const QImage& image);

// Renders one document (recognised by its content) into the sink. Answers
// kOk, or a code with the reason.
int RenderDocument(const std::string& path, PageSink& sink, std::string& reason);

// True when this build reads TIFF documents.
bool HaveTiff();

}  // namespace dcxmaker
