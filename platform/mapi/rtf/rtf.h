// The suite's RTF dialect: a reader of RTF into a small document model
// (paragraphs of formatted runs) and a writer of that model, with the
// helpers that escape text for RTF and extract plain text.
//
// The reader understands groups, \b \i \ul \ulnone \strike \fs \cf \f
// \plain \pard \ql \qc \qr \qj \par \line \tab \cell \row, \'hh (code page
// 1252), \uN with \ucN, the usual character words (\emdash, \lquote, ...),
// and skips destinations it does not render (font and colour tables, style
// sheet, info, pictures, objects, headers, footers, field instructions and
// every \* destination). Everything else is ignored. Input is bounded: at
// most 64 MiB, groups nested at most 512 deep.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ntxrtf {

constexpr size_t kMaxInputBytes = 64u << 20;
constexpr int kMaxDepth = 512;

enum class Align { Left, Center, Right, Justify };

struct CharFormat {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    int halfPoints = 24;  // \fs: the size in half points
    int colour = 0;       // \cf: index into the colour table
    int font = 0;         // \f
    bool operator==(const CharFormat&) const = default;
};

// A run of text in one format; text is UTF-8, "\t" for a tab and "\n" for
// a line break inside the paragraph.
struct Run {
    std::string text;
    CharFormat format;
    bool operator==(const Run&) const = default;
};

struct Paragraph {
    Align align = Align::Left;
    std::vector<Run> runs;
    bool operator==(const Paragraph&) const = default;
};

struct Document {
    std::vector<Paragraph> paragraphs;
    bool operator==(const Document&) const = default;
};

// Reads RTF. False (with a reason) when the text does not begin with
// "{\rtf", is larger than 64 MiB or nests groups too deep; missing closing
// braces at the end are forgiven. The last paragraph is kept even when no
// \par ends it (when it holds text).
bool Read(std::string_view rtf, Document& doc, std::string* error);

// Writes the model as RTF that Read gives back.
std::string Write(const Document& doc);

// The text of the document: paragraphs ended by "\r\n".
std::string PlainText(const Document& doc);

// UTF-8 text (invalid bytes taken as code page 1252) as RTF text: "\",
// "{", "}" escaped, line ends (CR LF, LF or CR) as \par, tabs as \tab,
// characters beyond ASCII as \uN?, other control characters dropped.
std::string EscapeText(std::string_view text);

// Code page 1252 byte to its Unicode code point.
char32_t Cp1252ToUnicode(unsigned char c);

}  // namespace ntxrtf
