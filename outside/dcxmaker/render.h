// dcxmaker's rendering: documents of several kinds into 1-bit fax pages.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <string>
#include <vector>

#include "dcx.h"
#include "rtf.h"

class QTextDocument;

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

// Pages into a DCX writer.
class WriterSink : public PageSink {
public:
    explicit WriterSink(ntxdcx::DcxWriter& w) : m_writer(w) {}
    bool add(const ntxdcx::Page& page, std::string& reason) override {
        if (m_writer.addPage(page)) return true;
        reason = m_writer.error();
        return false;
    }

private:
    ntxdcx::DcxWriter& m_writer;
};

// A blank fax page image (RGB, white) at the fax's resolution, to lay a
// QTextDocument out on (QAbstractTextDocumentLayout::setPaintDevice) and to
// draw it into.
QImage BlankPageImage();

// Lays a document out on pages of the printable area and adds them to the
// sink, text thresholded to 1 bit. The document's paint device must be a
// page image.
int RenderTextDocument(QTextDocument& doc, QImage& page, PageSink& sink, std::string& reason);

// An RTF document model laid out on a page image: alignment, bold, italic,
// underline, strike-out and sizes; fonts and colours are the fax's own.
void BuildRtfDocument(const ntxrtf::Document& model, QImage& page, QTextDocument& doc);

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
