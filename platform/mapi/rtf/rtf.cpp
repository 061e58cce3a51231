#include "rtf.h"

#include <cctype>
#include <cstring>

namespace ntxrtf {

namespace {

// Encodes one code point in one to four bytes: 0x20AC becomes E2 82 AC. Surrogates and values
// beyond 0x10FFFF are not rejected here, so callers must pass only real code points.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes one UTF-8 sequence at text[i]; an invalid one gives false.
bool NextUtf8(std::string_view text, size_t& i, char32_t& out) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char c = b(i);
    // The leading bits give the sequence length. A stray continuation byte (10xxxxxx) matches no
    // pattern and gives 0, which is refused, as is a sequence running past the end of the text.
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + static_cast<size_t>(len) > text.size()) return false;
    char32_t v = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < len; ++k) {
        if ((b(i + static_cast<size_t>(k)) & 0xC0) != 0x80) return false;
        v = (v << 6) | (b(i + static_cast<size_t>(k)) & 0x3F);
    }
    // Smallest value allowed for each length, indexed by length, to refuse overlong forms: C0 80
    // decodes to 0, which is below 0x80.
    static const char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (v < kMin[len] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
    // The output and the index change only on success, so after a failure the caller still stands
    // on the offending byte.
    out = v;
    i += static_cast<size_t>(len);
    return true;
}

// Settings that belong to a group. An opening brace copies the enclosing state and a closing brace
// drops the copy, so changes end with their group. Because skip is copied too, groups nested in a
// skipped destination are silent as well.
struct State {
    CharFormat format;
    Align align = Align::Left;
    bool skip = false;
    int ucSkip = 1;
};

// Destinations whose contents are not text of the document.
bool IsSkippedDestination(std::string_view w) {
    static const char* const kSkip[] = {
        "fonttbl", "colortbl", "stylesheet", "info", "pict", "object", "header", "headerl", "headerr", "headerf",
        "footer", "footerl", "footerr", "footerf", "fldinst", "filetbl", "listtable", "listoverridetable",
        "revtbl", "rsidtbl", "generator", "xmlnstbl", "themedata", "colorschememapping", "latentstyles",
        "datastore", "footnote", "annotation", "bkmkstart", "bkmkend", "shp", "shpinst", "nonshppict",
        "private", "pntext", "pntxta", "pntxtb", "mmathPr", "userprops", "docvar"};
    for (const char* s : kSkip)
        if (w == s) return true;
    return false;
}

// Character words that stand for one character.
char32_t SpecialCharacter(std::string_view w) {
    struct Entry {
        const char* word;
        char32_t c;
    };
    static const Entry kChars[] = {{"emdash", 0x2014},  {"endash", 0x2013},    {"lquote", 0x2018},
                                   {"rquote", 0x2019},  {"ldblquote", 0x201C}, {"rdblquote", 0x201D},
                                   {"bullet", 0x2022},  {"emspace", 0x2003},   {"enspace", 0x2002},
                                   {"qmspace", 0x2005}, {"zwj", 0x200D},       {"zwnj", 0x200C}};
    for (const Entry& e : kChars)
        if (w == e.word) return e.c;
    // Zero means the word is not in the table; no entry maps to it, so apply can use the result
    // directly as a condition.
    return 0;
}

// Good for one run only: the position and the stack are not reset at the start of run. It holds a
// view of the input and a reference to the document, so both must outlive it.
class Reader {
public:
    Reader(std::string_view in, Document& doc) : m_in(in), m_doc(doc) {}

    // The document is cleared before any check, so its earlier content is lost even on failure. If
    // nesting is too deep, paragraphs finished so far remain in it. Input that stops before its
    // closing brace is accepted and still returns true.
    bool run(std::string* error) {
        m_doc = Document();
        m_para = Paragraph();
        if (m_in.size() > kMaxInputBytes) return fail(error, "RTF text larger than 64 MiB");
        if (m_in.substr(0, 5) != "{\\rtf") return fail(error, "not RTF (no {\\rtf at the start)");
        // A base state lies beneath the document's own group, so the stack holds two entries
        // inside the outermost braces. The closing-brace test relies on this and leaves the loop
        // without popping, which keeps state() valid for the final endParagraph.
        m_stack.push_back(State());
        while (m_pos < m_in.size()) {
            char c = m_in[m_pos];
            if (c == '{') {
                ++m_pos;
                if (static_cast<int>(m_stack.size()) >= kMaxDepth) return fail(error, "RTF groups nested too deep");
                m_stack.push_back(m_stack.back());
                m_groupStart = true;
                // Fallback characters do not carry across a brace: an opening or closing one
                // cancels what is left to skip.
                m_pendingSkip = 0;
                continue;
            }
            if (c == '}') {
                ++m_pos;
                m_groupStart = false;
                m_pendingSkip = 0;
                // The document's own group has ended: what follows is not read.
                if (m_stack.size() <= 2) break;
                m_stack.pop_back();
                continue;
            }
            if (c == '\\') {
                controlWord();
                continue;
            }
            m_groupStart = false;
            ++m_pos;
            // Raw line breaks are only layout of the RTF source. They add no text and do not use
            // up the fallback count.
            if (c == '\r' || c == '\n') continue;
            if (m_pendingSkip > 0) {
                --m_pendingSkip;
                continue;
            }
            // Bytes from 0x80 upward are read as Windows-1252.
            addChar(static_cast<unsigned char>(c) < 0x80 ? static_cast<char32_t>(c)
                                                         : Cp1252ToUnicode(static_cast<unsigned char>(c)));
        }
        // Keeps a last paragraph that was not closed by \par.
        if (!m_para.runs.empty()) endParagraph();
        return true;
    }

private:
    static bool fail(std::string* error, const char* why) {
        if (error) *error = why;
        return false;
    }

    State& state() { return m_stack.back(); }

    // Text reaches the document only through here, so this one test silences skipped destinations.
    // A new run starts when the format differs from the last run's, so switching bold on and off
    // with no text between leaves no empty run.
    void addChar(char32_t c) {
        if (state().skip) return;
        if (m_para.runs.empty() || !(m_para.runs.back().format == state().format)) {
            m_para.runs.push_back(Run{std::string(), state().format});
        }
        AppendUtf8(m_para.runs.back().text, c);
    }

    void endParagraph() {
        if (state().skip) return;
        // Alignment is taken from the state in force when the paragraph ends, not when it began.
        // Empty paragraphs are kept, so two \par in a row give a blank line.
        m_para.align = state().align;
        m_doc.paragraphs.push_back(std::move(m_para));
        m_para = Paragraph();
    }

    void controlWord() {
        // The flag is read and cleared at once, so only the first control word or symbol after a
        // brace can mark a destination.
        const bool atGroupStart = m_groupStart;
        m_groupStart = false;
        ++m_pos;  // the backslash
        if (m_pos >= m_in.size()) return;
        char c = m_in[m_pos];
        if (!std::isalpha(static_cast<unsigned char>(c))) {
            ++m_pos;
            controlSymbol(c, atGroupStart);
            return;
        }
        size_t start = m_pos;
        while (m_pos < m_in.size() && m_pos - start < 32 && std::isalpha(static_cast<unsigned char>(m_in[m_pos]))) ++m_pos;
        std::string_view word = m_in.substr(start, m_pos - start);
        bool hasParam = false;
        long param = 0;
        bool negative = false;
        if (m_pos < m_in.size() && m_in[m_pos] == '-') {
            negative = true;
            ++m_pos;
        }
        size_t digits = 0;
        while (m_pos < m_in.size() && std::isdigit(static_cast<unsigned char>(m_in[m_pos]))) {
            // Digits after the tenth are consumed but no longer added to the value.
            if (digits < 10) param = param * 10 + (m_in[m_pos] - '0');
            ++digits;
            ++m_pos;
        }
        hasParam = digits > 0;
        if (negative) param = -param;
        // Only one space belongs to the control word; a second one is text.
        if (m_pos < m_in.size() && m_in[m_pos] == ' ') ++m_pos;  // the delimiter
        apply(word, hasParam, param, atGroupStart);
    }

    void controlSymbol(char c, bool atGroupStart) {
        switch (c) {
            case '\\':
            case '{':
            case '}':
                plainChar(static_cast<char32_t>(c));
                break;
            case '~':
                plainChar(0x00A0);
                break;
            case '_':
                plainChar(0x2011);
                break;
            case '-':  // optional hyphen
                break;
            case '*':
                // Marks the whole group as ignorable, whichever destination word follows.
                if (atGroupStart) state().skip = true;
                break;
            case '\'': {
                int v = 0, n = 0;
                while (n < 2 && m_pos < m_in.size() && std::isxdigit(static_cast<unsigned char>(m_in[m_pos]))) {
                    char h = m_in[m_pos++];
                    v = v * 16 + (std::isdigit(static_cast<unsigned char>(h)) ? h - '0' : (std::tolower(h) - 'a' + 10));
                    ++n;
                }
                // \'e9 gives 14 * 16 + 9 = 233, which is U+00E9. A single hex digit is accepted,
                // and with none nothing is added.
                if (n > 0) plainChar(Cp1252ToUnicode(static_cast<unsigned char>(v)));
                break;
            }
            case '\r':
            case '\n':
                endParagraph();
                break;
            default:
                break;
        }
    }

    // A character that a \uN's fallback count may swallow.
    void plainChar(char32_t c) {
        if (m_pendingSkip > 0) {
            --m_pendingSkip;
            return;
        }
        addChar(c);
    }

    // Applies a control word to the current group's state or to the text. Words not handled here
    // are ignored, but the text of their group is kept unless the group is skipped.
    void apply(std::string_view w, bool hasParam, long param, bool atGroupStart) {
        State& s = state();
        // A toggle word is on without a parameter or with a nonzero one: \b and \b1 switch bold
        // on, \b0 switches it off.
        const bool on = !hasParam || param != 0;
        if (atGroupStart && IsSkippedDestination(w)) {
            s.skip = true;
            return;
        }
        if (w == "par" || w == "sect" || w == "page" || w == "row") {
            m_pendingSkip = 0;
            endParagraph();
        } else if (w == "line") {
            addChar('\n');
        } else if (w == "tab" || w == "cell") {
            // Table cells are flattened to tabs, and \row ends the paragraph, so each table row
            // becomes one line.
            addChar('\t');
        } else if (w == "b") {
            s.format.bold = on;
        } else if (w == "i") {
            s.format.italic = on;
        } else if (w == "ul" || w == "uld" || w == "uldb" || w == "ulw" || w == "ulth") {
            s.format.underline = on;
        } else if (w == "ulnone") {
            s.format.underline = false;
        } else if (w == "strike" || w == "striked") {
            s.format.strike = on;
        } else if (w == "fs") {
            // The unit is half a point, so \fs24 is 12 points. A value out of range leaves the
            // size as it was, whereas a bad colour or font number falls back to 0.
            if (hasParam && param >= 2 && param <= 3276) s.format.halfPoints = static_cast<int>(param);
        } else if (w == "cf") {
            s.format.colour = hasParam && param >= 0 && param < 1024 ? static_cast<int>(param) : 0;
        } else if (w == "f") {
            s.format.font = hasParam && param >= 0 && param < 65536 ? static_cast<int>(param) : 0;
        } else if (w == "plain") {
            s.format = CharFormat();
        } else if (w == "pard") {
            s.align = Align::Left;
        } else if (w == "ql") {
            s.align = Align::Left;
        } else if (w == "qc") {
            s.align = Align::Center;
        } else if (w == "qr") {
            s.align = Align::Right;
        } else if (w == "qj") {
            s.align = Align::Justify;
        } else if (w == "uc") {
            if (hasParam && param >= 0 && param <= 16) s.ucSkip = static_cast<int>(param);
        } else if (w == "u") {
            if (!hasParam || param < -32768 || param > 65535) return;
            // The parameter may be a signed 16-bit number: -10179 + 65536 = 55357, which is
            // 0xD83D.
            long v = param < 0 ? param + 65536 : param;
            char32_t c = static_cast<char32_t>(v & 0xFFFF);
            // A surrogate pair comes as two \u words.
            if (c >= 0xD800 && c <= 0xDBFF) {
                m_highSurrogate = c;
            } else if (c >= 0xDC00 && c <= 0xDFFF) {
                // 0xD83D followed by 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A low
                // half without a remembered high half adds nothing.
                if (m_highSurrogate) addChar(0x10000 + ((m_highSurrogate - 0xD800) << 10) + (c - 0xDC00));
                m_highSurrogate = 0;
            } else {
                addChar(c);
            }
            m_pendingSkip = s.ucSkip;
        } else if (char32_t c = SpecialCharacter(w)) {
            addChar(c);
        }
    }

    std::string_view m_in;
    Document& m_doc;
    Paragraph m_para;
    std::vector<State> m_stack;
    size_t m_pos = 0;
    bool m_groupStart = false;
    int m_pendingSkip = 0;
    // First half of a surrogate pair waiting for its partner. Zero means none, as no surrogate has
    // that value.
    char32_t m_highSurrogate = 0;
};

void EscapeCodePoint(std::string& out, char32_t c) {
    auto u = [&](unsigned v) {
        out += "\\u" + std::to_string(static_cast<int>(static_cast<int16_t>(static_cast<uint16_t>(v)))) + "?";
    };
    if (c >= 0x10000) {
        char32_t v = c - 0x10000;
        u(0xD800 + (v >> 10));
        u(0xDC00 + (v & 0x3FF));
    } else {
        u(c);
    }
}

}  // namespace

// Only 0x80 to 0x9F need the table; other bytes equal their code point. Byte 0x93 uses entry 0x13
// and gives 0x201C. Bytes without a character give U+FFFD.
char32_t Cp1252ToUnicode(unsigned char c) {
    static const char16_t k80[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                     0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                     0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                     0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
    return (c >= 0x80 && c < 0xA0) ? k80[c - 0x80] : c;
}

// The error text is written only on failure, and a null pointer is allowed.
bool Read(std::string_view rtf, Document& doc, std::string* error) {
    Reader r(rtf, doc);
    return r.run(error);
}

// Escapes UTF-8 text for use inside an RTF group; it adds no header or braces. Tabs and line
// breaks become control words, other control characters are dropped, and the result is pure ASCII.
std::string EscapeText(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\r' || c == '\n') {
            ++i;
            // A CR LF pair counts as one break, so it does not produce an empty paragraph.
            if (c == '\r' && i < text.size() && text[i] == '\n') ++i;
            out += "\\par ";
        } else if (c == '\t') {
            ++i;
            out += "\\tab ";
        } else if (c == '\\' || c == '{' || c == '}') {
            ++i;
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            ++i;
        } else if (c < 0x80) {
            ++i;
            out += static_cast<char>(c);
        } else {
            char32_t cp = 0;
            if (!NextUtf8(text, i, cp)) {
                cp = Cp1252ToUnicode(c);
                ++i;
            }
            EscapeCodePoint(out, cp);
        }
    }
    return out;
}

std::string Write(const Document& doc) {
    std::string out = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss DejaVu Sans;}}\\uc1\n";
    for (const Paragraph& p : doc.paragraphs) {
        out += "\\pard";
        out += p.align == Align::Center ? "\\qc" : p.align == Align::Right ? "\\qr" : p.align == Align::Justify ? "\\qj" : "\\ql";
        out += ' ';
        for (const Run& r : p.runs) {
            // Each run gets its own group starting from \plain, so its format cannot leak into the
            // next run and only the attributes in use need writing.
            out += "{\\plain";
            if (r.format.bold) out += "\\b";
            if (r.format.italic) out += "\\i";
            if (r.format.underline) out += "\\ul";
            if (r.format.strike) out += "\\strike";
            if (r.format.font) out += "\\f" + std::to_string(r.format.font);
            if (r.format.colour) out += "\\cf" + std::to_string(r.format.colour);
            out += "\\fs" + std::to_string(r.format.halfPoints) + " ";
            // Line breaks inside a paragraph are \line, not \par.
            std::string_view t = r.text;
            size_t from = 0;
            // The loop goes one step past the end to flush the last piece. For "a\nb" it writes a
            // and \line at k = 1, then b at k = 3. Splitting here matters because EscapeText would
            // turn the line feed into \par and break the paragraph in two.
            for (size_t k = 0; k <= t.size(); ++k) {
                if (k == t.size() || t[k] == '\n') {
                    out += EscapeText(t.substr(from, k - from));
                    if (k < t.size()) out += "\\line ";
                    from = k + 1;
                }
            }
            out += "}";
        }
        out += "\\par\n";
    }
    out += "}";
    return out;
}

// Joins the runs without their formatting and ends each paragraph with CR LF, the last one
// included. Breaks that came from \line stay single line feeds, so the two kinds remain distinct.
std::string PlainText(const Document& doc) {
    std::string out;
    for (const Paragraph& p : doc.paragraphs) {
        for (const Run& r : p.runs) out += r.text;
        out += "\r\n";
    }
    return out;
}

}  // namespace ntxrtf
