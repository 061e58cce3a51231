// The resource compiler: lexer, script parser, bundle writer and the
// manifest checks.
#include "ntxrc.h"

#include "ntx_res_format.h"
#include "ntx_res_views.h"
#include "png_dib.h"
#include "tables.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

namespace fs = std::filesystem;

namespace res::rc {

// Turns resource scripts into one bundle and checks it against manifests. Each script is split
// into tokens, and a recursive-descent parser turns each resource it declares into a finished
// binary record, with shared texts kept in one pool. If no error was found, the records are sorted
// and laid out behind a header, an index and the pool, and the result is opened with the loader's
// code before the manifests are compared. Symbols, pool and records belong to one Compiler for the
// whole run, so files are read in order and a definition serves what comes after it.
std::string Diagnostic::Format() const {
    std::string s = file;
    if (line > 0) s += ":" + std::to_string(line) + ":" + std::to_string(col);
    return s + (error ? ": error: " : ": warning: ") + message;
}

std::string Result::Messages() const {
    std::string s;
    for (const auto& d : diagnostics) s += d.Format() + "\n";
    return s;
}

// Reduces a format text to its conversions, joined by spaces, with flags, width and precision
// dropped: "%5.1f of %ld" gives "%f %ld". Manifests compare two texts by this result, so texts
// with different words but the same conversions in the same order match.
std::string ConversionSignature(std::string_view t) {
    std::string out;
    auto add = [&](const std::string& c) {
        if (!out.empty()) out += ' ';
        out += c;
    };
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] != '%') continue;
        if (++i >= t.size()) {
            add("%?");
            break;
        }
        if (t[i] == '%') {
            add("%%");
            continue;
        }
        if (t[i] >= '1' && t[i] <= '9') {
            // "%1" inserts; "%5d" and "%5.1f" are printf widths.
            size_t j = i;
            while (j < t.size() && std::isdigit(static_cast<unsigned char>(t[j]))) ++j;
            // Digits followed by neither a dot nor a conversion letter are an insert number. The
            // digit after the percent sign is kept: "%1 of %2" gives "%1 %2", and "%12" gives "%1"
            // with the 2 left as plain text.
            if (j >= t.size() || (t[j] != '.' && !std::strchr("hlLzjtqIdiouxXcsSeEfgGaApn", t[j]))) {
                add(std::string("%") + t[i]);
                continue;
            }
        }
        while (i < t.size() && std::strchr("-+ #0", t[i])) ++i;
        while (i < t.size() && (std::isdigit(static_cast<unsigned char>(t[i])) || t[i] == '*')) ++i;
        if (i < t.size() && t[i] == '.') {
            ++i;
            while (i < t.size() && (std::isdigit(static_cast<unsigned char>(t[i])) || t[i] == '*')) ++i;
        }
        // Length modifiers stay in the signature because they change the argument's size, so %d
        // and %ld do not match, and %I64d is kept whole.
        std::string len;
        while (i < t.size() && std::strchr("hlLzjtqI", t[i])) {
            len += t[i++];
            if (len.back() == 'I') {  // I64, I32
                while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) len += t[i++];
            }
        }
        if (i < t.size() && std::strchr("diouxXcsSeEfgGaApn", t[i]))
            add("%" + len + t[i]);
        else {
            // An unknown letter such as the y in %y is recorded as %? and skipped by the loop's
            // own step.
            add("%?");
            if (i >= t.size()) break;
        }
    }
    return out;
}

namespace {

using namespace res::fmt;

struct Loc {
    std::string file;
    int line = 0, col = 0;
};

struct SyntaxStop {};  // unwinds a file after its first syntax error

enum class Tok { End, Name, Int, String, Punct };
struct Token {
    Tok kind = Tok::End;
    std::string text;
    int64_t value = 0;
    Loc loc;
};

// Decodes each sequence and accepts just its shortest form. The bytes C3 A9 have a two-byte lead,
// give 3 << 6 | 0x29 = 0xE9 and pass. An empty string passes.
bool validUtf8(const std::string& s) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
    size_t n = s.size();
    for (size_t i = 0; i < n;) {
        unsigned c = p[i];
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > n) return false;
        unsigned cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
        for (size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = cp << 6 | (p[i + k] & 0x3F);
        }
        // Refuses overlong forms, surrogates and values past 0x10FFFF. C0 80 decodes to 0, which
        // is below 0x80, so it fails.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

// Characters of a control text as shown: '&' marks the mnemonic.
size_t shownChars(const std::string& s) {
    // Counts code points by skipping continuation bytes. "&Open" counts 4, since the marker is not
    // drawn, and "A && B" counts 5, since a doubled ampersand shows as one.
    size_t n = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = s[i];
        if ((c & 0xC0) == 0x80) continue;
        if (c == '&' && i + 1 < s.size() && s[i + 1] != '&') continue;
        if (c == '&') ++i;
        ++n;
    }
    return n;
}

// Changes ASCII letters alone; the bytes of other UTF-8 characters stay as they are. Resource
// names, type names and the class names compared by manifests go through here.
std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

bool endsWithNoCase(const std::string& s, const char* tail) {
    size_t n = std::strlen(tail);
    return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, tail) == 0;
}

// Stores each distinct text once with a terminating zero and hands out its byte offset. Adding
// "OK" and then "Cancel" gives 0 and 3, and "OK" again gives 0. Bytes are appended and not
// reordered, so offsets already placed in records stay valid.
class Pool {
public:
    uint32_t Add(const std::string& s) {
        // Empty text takes no space. It needs its own marker because offset 0 is a real text, the
        // first one added.
        if (s.empty()) return kNoText;
        auto it = refs_.find(s);
        if (it != refs_.end()) return it->second;
        uint32_t ref = uint32_t(bytes_.size());
        bytes_ += s;
        bytes_ += '\0';
        refs_[s] = ref;
        return ref;
    }
    const std::string& bytes() const { return bytes_; }
    const char* At(uint32_t ref) const { return bytes_.c_str() + ref; }

private:
    std::string bytes_;
    std::map<std::string, uint32_t> refs_;
};

// The parser sets one of the two: ids start at 1 and an empty text is refused, so id 0 leaves no
// doubt that the text counts.
struct Name {
    uint32_t id = 0;   // 0: by text
    std::string text;  // upper case
    std::string Show() const { return id ? std::to_string(id) : "\"" + text + "\""; }
};

// A record ready to be copied into the bundle. Type 0 means that typeText names the type, as for
// waves.
struct Resource {
    uint32_t type = 0;
    std::string typeText;
    Name name;
    std::vector<uint8_t> data;
    Loc loc;
};

void put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}
template <typename T>
void putStruct(std::vector<uint8_t>& v, const T& s) {
    // Copies the struct as it lies in memory, so its field order and padding are part of the
    // bundle format; changing a record struct changes what is written.
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&s);
    v.insert(v.end(), p, p + sizeof s);
}

// Several keywords share one control family and differ in their default style bits, which
// parseDialog combines with kChildVisible. defpushbutton therefore starts as 0x50000000 | 0x10000
// | 0x1 = 0x50010001.
struct KindInfo {
    const char* keyword;
    uint32_t kind;
    uint32_t style;  // default bits beyond WS_CHILD | WS_VISIBLE
};
constexpr uint32_t WS_TABSTOP = 0x10000, WS_GROUP = 0x20000, WS_BORDER = 0x800000, WS_VSCROLL = 0x200000;
constexpr uint32_t kChildVisible = 0x50000000;
const KindInfo kKinds[] = {
    {"pushbutton", kButton, 0x0 | WS_TABSTOP},      {"defpushbutton", kButton, 0x1 | WS_TABSTOP},
    {"checkbox", kButton, 0x2 | WS_TABSTOP},        {"autocheckbox", kButton, 0x3 | WS_TABSTOP},
    {"state3", kButton, 0x5 | WS_TABSTOP},          {"radio", kButton, 0x4},
    {"autoradio", kButton, 0x9},                    {"groupbox", kButton, 0x7},
    {"ownerbutton", kButton, 0xB | WS_TABSTOP},     {"edit", kEdit, 0x80 | WS_BORDER | WS_TABSTOP},
    {"ltext", kStatic, 0x0 | WS_GROUP},             {"ctext", kStatic, 0x1 | WS_GROUP},
    {"rtext", kStatic, 0x2 | WS_GROUP},             {"iconstatic", kStatic, 0x3},
    {"picture", kStatic, 0xE},                      {"listbox", kListBox, WS_TABSTOP},
    {"combobox", kComboBox, 0x3 | WS_VSCROLL | WS_TABSTOP},
    {"scrollbar", kScrollBar, 0},                   {"tree", kTree, WS_TABSTOP},
    {"listview", kListView, WS_TABSTOP},            {"tab", kTab, WS_TABSTOP},
    {"progress", kProgress, 0},                     {"updown", kUpDown, 0},
    {"trackbar", kTrackbar, WS_TABSTOP},            {"richedit", kRichEdit, WS_TABSTOP},
    {"control", kCustom, 0},
};
const KindInfo* findKind(const std::string& k) {
    for (const auto& ki : kKinds)
        if (k == ki.keyword) return &ki;
    return nullptr;
}

// Manifest kind words: the control families and the script's own keywords.
bool manifestKind(const std::string& w, uint32_t* kind) {
    static const std::map<std::string, uint32_t> families = {
        {"any", 0},           {"button", kButton},     {"static", kStatic},   {"edit", kEdit},
        {"listbox", kListBox}, {"combobox", kComboBox}, {"scrollbar", kScrollBar}, {"tree", kTree},
        {"listview", kListView}, {"tab", kTab},        {"progress", kProgress}, {"updown", kUpDown},
        {"trackbar", kTrackbar}, {"richedit", kRichEdit}, {"control", kCustom}, {"custom", kCustom},
    };
    auto it = families.find(w);
    if (it != families.end()) {
        *kind = it->second;
        return true;
    }
    // A script keyword demands its family alone, not its style: radio and pushbutton both come out
    // as kButton.
    if (const KindInfo* ki = findKind(w)) {
        *kind = ki->kind;
        return true;
    }
    return false;
}

// Serves one Run. The parse methods share one token list and position, so each must leave pos_ on
// the first token after its own construct. Reporting with error goes on parsing, while stop gives
// up the current file.
class Compiler {
public:
    explicit Compiler(const Options& o) : opt_(o) {
        // These come first, so a define statement or header that uses the same name replaces the
        // command line's value.
        for (const auto& [k, v] : o.defines) symbols_[k] = v;
    }

    Result Run(const std::vector<std::string>& scripts);

private:
    // Diagnostics
    void error(const Loc& l, const std::string& m) { diags_.push_back({l.file, l.line, l.col, true, m}); }
    void warning(const Loc& l, const std::string& m) { diags_.push_back({l.file, l.line, l.col, false, m}); }
    // Records the error before throwing, which is why the handlers in runFile and checkManifest
    // are empty.
    [[noreturn]] void stop(const Loc& l, const std::string& m) {
        error(l, m);
        throw SyntaxStop{};
    }

    // Lexing
    std::vector<Token> lex(const std::string& file, const std::string& text, bool manifest);

    // Token access
    const Token& peek(size_t k = 0) const { return toks_[std::min(pos_ + k, toks_.size() - 1)]; }
    // Stays on the End token once it is reached, so reading past the end yields End again and
    // cannot leave the list.
    Token next() { return toks_[pos_ < toks_.size() - 1 ? pos_++ : pos_]; }
    bool isPunct(const char* p, size_t k = 0) const { return peek(k).kind == Tok::Punct && peek(k).text == p; }
    bool isWord(const char* w, size_t k = 0) const { return peek(k).kind == Tok::Name && peek(k).text == w; }
    void expectPunct(const char* p) {
        if (!isPunct(p)) stop(peek().loc, std::string("expected '") + p + "'" + found());
        next();
    }
    std::string found() const {
        const Token& t = peek();
        switch (t.kind) {
            case Tok::End: return " at the end of the file";
            case Tok::String: return ", found a string";
            case Tok::Int: return ", found " + std::to_string(t.value);
            default: return ", found '" + t.text + "'";
        }
    }
    // A text: adjacent literals are joined.
    std::string expectString() {
        std::string s = oneString();
        while (peek().kind == Tok::String) s += next().text;
        return s;
    }
    // One literal of a list (items, image files).
    std::string oneString() {
        // Used where neighbouring strings are separate values; expectString would turn "One" "Two"
        // into the single text "OneTwo".
        if (peek().kind != Tok::String) stop(peek().loc, "expected a string" + found());
        return next().text;
    }
    bool lookup(const std::string& n, int64_t* v) const {
        // Script and command-line symbols hide predefined ones, and those hide style names. On a
        // miss *v is left untouched, so callers test the result.
        auto it = symbols_.find(n);
        if (it != symbols_.end()) return *v = it->second, true;
        auto p = PredefinedSymbols().find(n);
        if (p != PredefinedSymbols().end()) return *v = p->second, true;
        auto s = StyleNames().find(n);
        if (s != StyleNames().end()) return *v = s->second, true;
        return false;
    }
    int64_t primary();
    int64_t sum();
    int64_t expr();
    void sexpr(uint32_t* add, uint32_t* remove);
    int64_t coord();
    Name name(const char* what);
    Name idName(const Loc& l, int64_t v, const char* what);

    // Scripts
    void runFile(const fs::path& path, const Loc& from);
    void parseScript();
    void parseHeader(const fs::path& path, const std::string& text);
    // A path relative to the script being read, else to an include folder.
    fs::path resolve(const std::string& rel);
    bool readFile(const fs::path& p, std::string* out);
    void add(uint32_t type, const std::string& typeText, Name n, std::vector<uint8_t> data, const Loc& l, const char* kw);

    void parseStrings();
    void parseDialog();
    void parseMenu();
    void parseMenuEntries(std::vector<MenuItem>& items, uint32_t depth);
    uint32_t menuFlags();
    void parseAccelerators();
    void parseToolbar();
    void parseBitmap();
    void parseIcon(bool cursor);
    void parseWave();
    void parseData();
    void parseVersion();
    void parseDefine();
    void parseInclude();

    // Output
    std::vector<uint8_t> write();
    void checkManifest(const std::string& file, const Bundle& b);

    Options opt_;
    std::vector<Diagnostic> diags_;
    std::vector<std::string> deps_;
    std::map<std::string, int64_t> symbols_;
    Pool pool_;
    std::vector<Resource> resources_;
    std::map<std::tuple<uint32_t, std::string, uint32_t, std::string>, Loc> seen_;  // where each was defined
    std::vector<fs::path> stack_;
    // Holds at least the End token while a file is being parsed; peek and next compute size() - 1
    // and need that.
    std::vector<Token> toks_;
    size_t pos_ = 0;
    fs::path dir_;  // folder of the script being read
};

bool Compiler::readFile(const fs::path& p, std::string* out) {
    std::error_code ec;
    // Nothing larger than a whole bundle can go into one.
    if (!fs::is_regular_file(p, ec) || fs::file_size(p, ec) > kMaxBundleSize || ec) return false;
    std::ifstream in(p, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    *out = ss.str();
    // Files enter the list once they were read, manifests and images included, and it becomes the
    // depfile. Paths are absolute so that they do not depend on the folder of the including
    // script.
    deps_.push_back(fs::absolute(p).lexically_normal().string());
    return true;
}

// Produces the whole token list before any parsing, so a lexical error anywhere means that no
// statement of the file is parsed. The manifest flag also accepts -- and # as the start of a line
// comment.
std::vector<Token> Compiler::lex(const std::string& file, const std::string& s, bool manifest) {
    std::vector<Token> out;
    int line = 1;
    size_t lineStart = 0;
    size_t i = 0;
    auto loc = [&](size_t at) { return Loc{file, line, int(at - lineStart) + 1}; };
    if (s.compare(0, 3, "\xEF\xBB\xBF") == 0) i = lineStart = 3;  // a byte-order mark
    while (i < s.size()) {
        char c = s[i];
        if (c == '\n') {
            ++line;
            lineStart = ++i;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        if ((c == '/' && i + 1 < s.size() && s[i + 1] == '/') || (manifest && c == '-' && i + 1 < s.size() && s[i + 1] == '-') ||
            (manifest && c == '#')) {
            while (i < s.size() && s[i] != '\n') ++i;
            continue;
        }
        if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            Loc start = loc(i);
            i += 2;
            while (i + 1 < s.size() && !(s[i] == '*' && s[i + 1] == '/')) {
                if (s[i] == '\n') ++line, lineStart = i + 1;
                ++i;
            }
            if (i + 1 >= s.size()) stop(start, "unterminated comment");
            i += 2;
            continue;
        }
        Token t;
        t.loc = loc(i);
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            size_t b = i;
            while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_')) ++i;
            t.kind = Tok::Name;
            t.text = s.substr(b, i - b);
        } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                   (c == '-' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
            // A minus belongs to the number it touches; there is no subtraction. "5 -3" and "5-3"
            // both give the two tokens 5 and -3.
            bool neg = c == '-';
            if (neg) ++i;
            size_t b = i;
            int base = 10;
            if (s[i] == '0' && i + 1 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X')) base = 16, i += 2, b = i;
            while (i < s.size() && std::isalnum(static_cast<unsigned char>(s[i]))) ++i;
            // The run takes letters as well, so 12ab is reported as one malformed number instead
            // of being read as 12 and a name.
            std::string digits = s.substr(b, i - b);
            if (!digits.empty() && (digits.back() == 'L' || digits.back() == 'l' || digits.back() == 'U' || digits.back() == 'u'))
                digits.pop_back();
            // At most 8 hex or 10 decimal digits get through, so stoll cannot overflow. A bare 0x
            // leaves nothing and fails, and 10UL fails because one suffix letter is dropped, not
            // two.
            if (digits.empty() || digits.size() > (base == 16 ? 8u : 10u) ||
                digits.find_first_not_of(base == 16 ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
                stop(t.loc, "malformed number '" + s.substr(b, i - b) + "'");
            t.kind = Tok::Int;
            t.value = std::stoll(digits, nullptr, base);
            if (neg) t.value = -t.value;
            t.text = s.substr(b, i - b);
        } else if (c == '"') {
            t.kind = Tok::String;
            {
                ++i;
                while (true) {
                    if (i >= s.size() || s[i] == '\n') stop(t.loc, "unterminated string");
                    char d = s[i];
                    if (d == '"') break;
                    if (d == '\\') {
                        if (i + 1 >= s.size()) stop(t.loc, "unterminated string");
                        char e = s[++i];
                        switch (e) {
                            case 'n': t.text += '\n'; break;
                            case 't': t.text += '\t'; break;
                            case '"': t.text += '"'; break;
                            case '\\': t.text += '\\'; break;
                            case 'x': {
                                // Exactly two digits are taken, so "\x41B" is "AB". At this point
                                // i is on the x, so the digits are at i + 1 and i + 2, and the
                                // shared ++i below steps past the second.
                                if (i + 2 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
                                    !std::isxdigit(static_cast<unsigned char>(s[i + 2])))
                                    stop(loc(i - 1), "\\x needs two hex digits");
                                char byte = char(std::stoi(s.substr(i + 1, 2), nullptr, 16));
                                // Pool texts end at their first zero, so one inside would cut the
                                // text short.
                                if (byte == 0) stop(loc(i - 1), "a string cannot hold a zero byte");
                                t.text += byte;
                                i += 2;
                                break;
                            }
                            default: stop(loc(i - 1), std::string("unknown escape '\\") + e + "'");
                        }
                        ++i;
                        continue;
                    }
                    t.text += d;
                    ++i;
                }
                ++i;  // closing quote
            }
            // Checked after the escapes are decoded: \xC3\xA9 together form one character and
            // pass, while \xC3 alone fails.
            if (!validUtf8(t.text)) stop(t.loc, "string is not valid UTF-8");
        } else if (c == '.' && i + 1 < s.size() && s[i + 1] == '.') {
            t.kind = Tok::Punct;
            t.text = "..";
            i += 2;
        } else if (std::strchr("{}()|+;", c)) {
            t.kind = Tok::Punct;
            t.text = std::string(1, c);
            ++i;
        } else {
            stop(t.loc, std::string("unexpected character '") + c + "'");
        }
        out.push_back(std::move(t));
    }
    Token end;
    end.kind = Tok::End;
    end.loc = loc(i);
    out.push_back(end);
    return out;
}

// ---------------------------------------------------------------------------
// Expressions

int64_t Compiler::primary() {
    const Token& peeked = peek();
    if (peeked.kind != Tok::Int && peeked.kind != Tok::Name && !(peeked.kind == Tok::Punct && peeked.text == "("))
        stop(peeked.loc, "expected a number or a symbol" + found());
    Token t = next();
    if (t.kind == Tok::Int) return t.value;
    if (t.kind == Tok::Name) {
        int64_t v;
        if (!lookup(t.text, &v)) {
            // An unknown symbol is an error, but parsing goes on with 0, so one run can report
            // several of them.
            error(t.loc, "unknown symbol '" + t.text + "'");
            return 0;
        }
        return v;
    }
    int64_t v = expr();  // "(" expr ")"
    expectPunct(")");
    return v;
}

// Plus binds tighter than the bar, since expr calls this for each operand: 1 | 2 + 4 is 1 | 6,
// which is 7.
int64_t Compiler::sum() {
    int64_t v = primary();
    while (isPunct("+")) {
        next();
        v += primary();
    }
    return v;
}

int64_t Compiler::expr() {
    int64_t v = sum();
    while (isPunct("|")) {
        next();
        v |= sum();
    }
    return v;
}

// Reads a style expression in which a term can be taken away: "A | not B" puts A in add and B in
// remove. It reads sums so that the bars stay for its own loop, and a "not" covers one term, so
// removing two takes a second "not" or parentheses. Both masks gather bits over repeated
// statements, and the caller applies remove last.
void Compiler::sexpr(uint32_t* add, uint32_t* remove) {
    do {
        if (isPunct("|")) next();
        if (isWord("not")) {
            next();
            *remove |= uint32_t(sum());
        } else {
            *add |= uint32_t(sum());
        }
    } while (isPunct("|"));
}

// Reports a value outside the range and then clamps it, so the dialog checks can add positions and
// sizes without overflowing 32 bits: 32767 + 32767 fits.
int64_t Compiler::coord() {
    Loc l = peek().loc;
    int64_t v = sum();
    if (v < 0 || v > 32767) error(l, "coordinate " + std::to_string(v) + " outside 0..32767");
    return std::clamp<int64_t>(v, 0, 32767);
}

// Clamping after the error keeps the id at 1 or more, because 0 in a Name means that the text
// counts. 0 becomes 1 and 70000 becomes 65535, and the error already makes the run fail.
Name Compiler::idName(const Loc& l, int64_t v, const char* what) {
    if (v < 1 || v > 65535) error(l, std::string(what) + " id " + std::to_string(v) + " outside 1..65535");
    Name n;
    n.id = uint32_t(std::clamp<int64_t>(v, 1, 65535));
    return n;
}

// A name can be written three ways. A string "#12" is id 12, another string is a text name in
// upper case, and anything else is a numeric expression. A text name therefore cannot begin with a
// hash.
Name Compiler::name(const char* what) {
    Loc l = peek().loc;
    if (peek().kind == Tok::String) {
        std::string s = next().text;
        if (s.empty()) stop(l, std::string("empty ") + what + " name");
        if (s[0] == '#') {
            if (s.size() < 2 || s.size() > 6 || s.find_first_not_of("0123456789", 1) != std::string::npos)
                stop(l, "malformed id name '" + s + "'");
            return idName(l, std::stoll(s.substr(1)), what);
        }
        Name n;
        n.text = upper(s);
        return n;
    }
    return idName(l, expr(), what);
}

// ---------------------------------------------------------------------------
// Files

fs::path Compiler::resolve(const std::string& rel) {
    fs::path p(rel);
    if (p.is_absolute()) return p;
    fs::path local = dir_ / p;
    if (fs::exists(local)) return local;
    for (const auto& d : opt_.includeDirs)
        if (fs::exists(fs::path(d) / p)) return fs::path(d) / p;
    return local;
}

// Takes over a finished record. The type and the name together must be new; a second definition is
// reported with the place of the first and dropped, so the first one stays.
void Compiler::add(uint32_t type, const std::string& typeText, Name n, std::vector<uint8_t> data, const Loc& l,
                   const char* kw) {
    auto [it, fresh] = seen_.emplace(std::make_tuple(type, typeText, n.id, n.text), l);
    if (!fresh) {
        error(l, std::string("duplicate ") + kw + " " + n.Show() + " (first at " + it->second.file + ":" +
                     std::to_string(it->second.line) + ")");
        return;
    }
    // Names must be in the pool before write measures it; its later lookups then find them and add
    // nothing.
    if (!n.text.empty()) pool_.Add(n.text);
    if (!typeText.empty()) pool_.Add(typeText);
    resources_.push_back({type, typeText, std::move(n), std::move(data), l});
}

// Reads one script or header. A syntax error ends this file alone: the catch swallows it, the
// includer's state is restored below, and parsing goes on after the include statement, so later
// errors are reported in the same run.
void Compiler::runFile(const fs::path& path, const Loc& from) {
    // Canonical form makes two spellings of one path compare equal. Including a file twice in a
    // row is no cycle, because the first reading has left stack_ by then.
    fs::path canon = fs::weakly_canonical(path);
    for (const auto& s : stack_)
        if (s == canon) {
            error(from, "include cycle: " + path.string() + " is already being read");
            return;
        }
    std::string text;
    if (!readFile(path, &text)) {
        error(from, "cannot read " + path.string());
        return;
    }
    // Each file has its own tokens; the includer's are restored afterwards.
    std::vector<Token> savedToks = std::move(toks_);
    size_t savedPos = pos_;
    fs::path savedDir = dir_;
    stack_.push_back(canon);
    dir_ = path.parent_path();
    try {
        if (endsWithNoCase(path.string(), ".h") || endsWithNoCase(path.string(), ".hpp") ||
            endsWithNoCase(path.string(), ".hh")) {
            parseHeader(path, text);
        } else {
            toks_ = lex(path.string(), text, false);
            pos_ = 0;
            parseScript();
        }
    } catch (const SyntaxStop&) {
    }
    stack_.pop_back();
    toks_ = std::move(savedToks);
    pos_ = savedPos;
    dir_ = savedDir;
}

// Scans a C header line by line for defines with a decimal or hexadecimal number and passes over
// lines it does not recognise without a message. Conditional directives have no effect, so when a
// name is defined twice the later value stays.
void Compiler::parseHeader(const fs::path& path, const std::string& text) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string hash, name, value;
        ls >> hash;
        if (hash == "#") ls >> hash, hash = "#" + hash;
        if (hash != "#define") continue;
        ls >> name >> value;
        while (!value.empty() && value.front() == '(') value.erase(0, 1);
        while (!value.empty() && value.back() == ')') value.pop_back();
        if (name.empty() || value.empty() || name.find('(') != std::string::npos) continue;
        bool neg = value[0] == '-';
        std::string v = neg ? value.substr(1) : value;
        while (!v.empty() && std::strchr("uUlL", v.back())) v.pop_back();
        int base = 10;
        if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) base = 16, v = v.substr(2);
        if (v.empty() || v.size() > 10 ||
            v.find_first_not_of(base == 16 ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
            continue;
        int64_t n = std::stoll(v, nullptr, base);
        symbols_[name] = neg ? -n : n;
    }
}

void Compiler::parseScript() {
    while (peek().kind != Tok::End) {
        const Token& t = peek();
        if (t.kind != Tok::Name) stop(t.loc, "expected a statement" + found());
        const std::string kw = t.text;
        if (kw == "include") parseInclude();
        else if (kw == "define") parseDefine();
        else if (kw == "strings") parseStrings();
        else if (kw == "dialog") parseDialog();
        else if (kw == "menu") parseMenu();
        else if (kw == "accelerators") parseAccelerators();
        else if (kw == "toolbar") parseToolbar();
        else if (kw == "bitmap") parseBitmap();
        else if (kw == "icon") parseIcon(false);
        else if (kw == "cursor") parseIcon(true);
        else if (kw == "wave") parseWave();
        else if (kw == "data") parseData();
        else if (kw == "version") parseVersion();
        else stop(t.loc, "unknown statement '" + kw + "'");
    }
}

void Compiler::parseInclude() {
    Loc l = next().loc;
    std::string rel = expectString();
    runFile(resolve(rel), l);
}

void Compiler::parseDefine() {
    next();
    if (peek().kind != Tok::Name) stop(peek().loc, "expected a name" + found());
    std::string n = next().text;
    // Evaluated at once, so symbols must be defined above their use. Defining a name again
    // replaces the value.
    symbols_[n] = expr();
}

void Compiler::parseStrings() {
    next();
    expectPunct("{");
    while (!isPunct("}")) {
        if (peek().kind == Tok::End) stop(peek().loc, "expected '}'" + found());
        Loc l = peek().loc;
        Name n = idName(l, expr(), "string");
        Loc sl = peek().loc;
        std::string text = expectString();
        if (text.empty()) warning(sl, "string " + n.Show() + " is empty: it reads as missing");
        // String texts go into the entry's own data, not into the pool, and write adds the
        // terminator.
        std::vector<uint8_t> data(text.begin(), text.end());
        add(kString, "", n, std::move(data), l, "string");
    }
    next();
}

// Gathers the attributes and controls first and writes the record at the end, because the counts
// and some checks need the complete template. Attributes and controls may come in any order.
// Mistakes that do not confuse the parser are reported and the reading goes on.
void Compiler::parseDialog() {
    Loc dl = next().loc;
    Name dn = name("dialog");
    expectPunct("{");
    DialogRecord d{};
    d.tag = kDialogTag;
    // Zero would point at the first pool text, so absent texts are marked explicitly.
    d.caption = d.face = d.className = kNoText;
    uint32_t addStyle = 0, removeStyle = 0, addEx = 0, removeEx = 0;
    // What the checks need beyond the stored item. rawId keeps the number as written: -1 and 65535
    // both end up as 0xFFFF in the item, yet -1 may repeat and 65535 may not.
    struct Ctl {
        DialogItem item;
        std::vector<std::string> items;
        Loc loc;
        std::string text;
        int64_t rawId;
    };
    std::vector<Ctl> ctls;
    while (!isPunct("}")) {
        const Token& t = peek();
        if (t.kind != Tok::Name) stop(t.loc, "expected a dialog attribute or control" + found());
        std::string kw = t.text;
        Loc l = t.loc;
        if (kw == "rect") {
            next();
            // The commas fix the order, so the four numbers are read as x, y, cx and cy.
            d.x = int32_t(coord()), d.y = int32_t(coord()), d.cx = int32_t(coord()), d.cy = int32_t(coord());
        } else if (kw == "style") {
            next();
            sexpr(&addStyle, &removeStyle);
        } else if (kw == "exstyle") {
            next();
            sexpr(&addEx, &removeEx);
        } else if (kw == "caption") {
            next();
            d.caption = pool_.Add(expectString());
        } else if (kw == "font") {
            next();
            Loc fl = peek().loc;
            int64_t pt = sum();
            if (pt < 1 || pt > 72) error(fl, "font size " + std::to_string(pt) + " outside 1..72");
            d.pointSize = uint32_t(std::clamp<int64_t>(pt, 1, 72));
            d.face = pool_.Add(expectString());
            // Each word is looked for once and in this order, so weight has to come before italic.
            if (isWord("weight")) {
                next();
                d.weight = uint32_t(sum());
            }
            if (isWord("italic")) {
                next();
                d.italic = 1;
            }
        } else if (kw == "class") {
            next();
            d.className = pool_.Add(expectString());
        } else if (kw == "menu") {
            next();
            Name m = name("menu");
            // An id is stored as it is. A text name is stored as its pool offset with kStringRef
            // set, which tells the two apart.
            d.menu = m.id ? m.id : (kStringRef | pool_.Add(m.text));
        } else if (const KindInfo* ki = findKind(kw)) {
            next();
            Ctl c{};
            c.loc = l;
            DialogItem& it = c.item;
            it.kind = ki->kind;
            it.className = it.text = kNoText;
            if (ki->kind == kCustom) it.className = pool_.Add(expectString());
            Loc il = peek().loc;
            c.rawId = expr();
            if (c.rawId < -1 || c.rawId > 65535) error(il, "control id " + std::to_string(c.rawId) + " outside -1..65535");
            it.id = uint32_t(c.rawId) & 0xFFFF;
            if (peek().kind == Tok::String) {
                c.text = next().text;
                it.text = pool_.Add(c.text);
            }
            if (!isWord("at")) stop(peek().loc, "expected 'at'" + found());
            next();
            it.x = int32_t(coord()), it.y = int32_t(coord()), it.cx = int32_t(coord()), it.cy = int32_t(coord());
            uint32_t add = 0, remove = 0, eadd = 0, eremove = 0;
            bool hasImage = false;
            Loc imageLoc, itemsLoc;
            while (true) {
                // The options may come in any order and more than once, and style terms add up.
                // For a repeated image the last one counts.
                if (isWord("style")) {
                    next();
                    sexpr(&add, &remove);
                } else if (isWord("exstyle")) {
                    next();
                    sexpr(&eadd, &eremove);
                } else if (isWord("image")) {
                    imageLoc = next().loc;
                    Name m = name("image");
                    it.image = m.id ? m.id : (kStringRef | pool_.Add(m.text));
                    hasImage = true;
                } else if (isWord("items")) {
                    itemsLoc = next().loc;
                    if (ki->kind != kListBox && ki->kind != kComboBox)
                        error(itemsLoc, std::string("'items' is allowed on listbox and combobox only, not on ") + kw);
                    expectPunct("{");
                    while (peek().kind == Tok::String) c.items.push_back(oneString());
                    expectPunct("}");
                } else {
                    break;
                }
            }
            // Removal comes last, so it can also clear a default bit. An edit starts as
            // 0x50810080; taking away 0x800000, its border, leaves 0x50010080.
            it.style = ((kChildVisible | ki->style) | add) & ~remove;
            it.exStyle = eadd & ~eremove;
            if (hasImage) {
                // Judged on the final style, after the loop, so a style given after the image
                // counts. The low five bits select the static type, where 3 is the icon and 0xE
                // the bitmap; a button needs BS_ICON, 0x40, or BS_BITMAP, 0x80.
                bool ok = false;
                if (ki->kind == kStatic) ok = (it.style & 0x1F) == 0x3 || (it.style & 0x1F) == 0xE;
                if (ki->kind == kButton) ok = (it.style & 0xC0) != 0;
                if (!ok)
                    error(imageLoc, std::string("'image' is allowed on iconstatic, picture and buttons with BS_ICON or "
                                                "BS_BITMAP, not on ") + kw);
            }
            ctls.push_back(std::move(c));
        } else {
            stop(l, "unknown dialog attribute or control kind '" + kw + "'");
        }
        if (peek().kind == Tok::End) stop(peek().loc, "expected '}'" + found());
    }
    next();
    d.style = addStyle & ~removeStyle;
    if (d.pointSize) d.style |= 0x40;  // DS_SETFONT
    d.exStyle = addEx & ~removeEx;

    // Checks over the whole template.
    std::map<int64_t, Loc> ids;
    for (const auto& c : ctls) {
        // Controls with -1 do not claim an id, so several of them may stand in one dialog.
        if (c.rawId != -1) {
            auto [it, fresh] = ids.emplace(c.rawId, c.loc);
            if (!fresh)
                error(c.loc, "duplicate control id " + std::to_string(c.rawId) + " in dialog " + dn.Show() +
                                 " (first at line " + std::to_string(it->second.line) + ")");
        }
        const DialogItem& it = c.item;
        if (d.cx > 0 && d.cy > 0 && (it.x + it.cx > d.cx || it.y + it.cy > d.cy))
            warning(c.loc, "control " + std::to_string(c.rawId) + " lies outside the dialog rectangle");
        bool textual = it.kind == kButton || (it.kind == kStatic && (it.style & 0x1F) <= 2);
        if (textual && !c.text.empty()) {
            // A dialog unit is a quarter of an average character wide and an eighth high, so a
            // label of 50 by 16 units holds about 12 characters on each of 2 lines, 24 in all. A
            // height below 8 units still counts as one line, and a button has one line at any
            // height.
            size_t perLine = size_t(it.cx / 4), lines = size_t(std::max(1, it.cy / 8));
            if (it.kind == kButton) lines = 1;
            if (shownChars(c.text) > perLine * lines)
                warning(c.loc, "text of control " + std::to_string(c.rawId) + " needs more than its width of " +
                                   std::to_string(it.cx) + " dialog units");
        }
    }
    for (size_t a = 0; a < ctls.size(); ++a)
        for (size_t b = a + 1; b < ctls.size(); ++b) {
            const DialogItem &p = ctls[a].item, &q = ctls[b].item;
            // Compares tab stops alone, since a group box, for one, is meant to surround other
            // controls.
            if (!(p.style & WS_TABSTOP) || !(q.style & WS_TABSTOP)) continue;
            // A combo box's height includes its drop-down list.
            int32_t ph = p.kind == kComboBox ? std::min(p.cy, 12) : p.cy, qh = q.kind == kComboBox ? std::min(q.cy, 12) : q.cy;
            // The comparisons are strict, so controls that merely touch do not overlap: one at x 0
            // with width 50 and one at x 50 pass.
            if (p.x < q.x + q.cx && q.x < p.x + p.cx && p.y < q.y + qh && q.y < p.y + ph)
                warning(ctls[b].loc, "control " + std::to_string(ctls[b].rawId) + " overlaps control " +
                                         std::to_string(ctls[a].rawId));
        }

    std::vector<uint32_t> lists;
    for (auto& c : ctls) {
        // The lists of all controls lie in one array. With 2 and 3 items, the first control gets
        // start 0 and count 2, the second start 2 and count 3.
        c.item.firstListItem = uint32_t(lists.size());
        c.item.listItemCount = uint32_t(c.items.size());
        for (const auto& s : c.items) lists.push_back(pool_.Add(s));
    }
    d.itemCount = uint32_t(ctls.size());
    d.listCount = uint32_t(lists.size());
    std::vector<uint8_t> data;
    putStruct(data, d);
    for (const auto& c : ctls) putStruct(data, c.item);
    for (uint32_t r : lists) put32(data, r);
    add(kDialog, "", dn, std::move(data), dl, "dialog");
}

uint32_t Compiler::menuFlags() {
    uint32_t f = 0;
    while (true) {
        if (isWord("checked")) f |= kMenuChecked;
        else if (isWord("grayed")) f |= kMenuGrayed;
        else if (isWord("disabled")) f |= kMenuDisabled;
        else if (isWord("default")) f |= kMenuDefault;
        else if (isWord("break")) f |= kMenuBreak;
        else return f;
        next();
    }
}

// Writes the tree as a flat list in reading order, each entry with its depth. A popup "File"
// holding an item "Open" becomes File at depth 0 followed by Open at depth 1, so a popup must be
// appended before its children are parsed.
void Compiler::parseMenuEntries(std::vector<MenuItem>& items, uint32_t depth) {
    expectPunct("{");
    while (!isPunct("}")) {
        // Entries may lie at depths 0 to 16; the limit bounds the recursion as well.
        if (depth > 16) stop(peek().loc, "menu nested too deep");
        MenuItem m{depth, 0, 0, kNoText};
        if (isWord("separator")) {
            next();
            m.flags = kMenuSeparator;
            items.push_back(m);
        } else if (isWord("item")) {
            next();
            m.text = pool_.Add(expectString());
            Loc l = peek().loc;
            int64_t id = expr();
            if (id < 1 || id > 65535) error(l, "command id " + std::to_string(id) + " outside 1..65535");
            m.id = uint32_t(id) & 0xFFFF;
            m.flags = menuFlags();
            items.push_back(m);
        } else if (isWord("popup")) {
            next();
            m.text = pool_.Add(expectString());
            m.flags = menuFlags() | kMenuPopup;
            items.push_back(m);
            parseMenuEntries(items, depth + 1);
        } else {
            stop(peek().loc, "expected 'item', 'popup' or 'separator'" + found());
        }
    }
    next();
}

void Compiler::parseMenu() {
    Loc l = next().loc;
    Name n = name("menu");
    std::vector<MenuItem> items;
    parseMenuEntries(items, 0);
    std::vector<uint8_t> data;
    putStruct(data, MenuRecord{kMenuTag, uint32_t(items.size())});
    for (const auto& m : items) putStruct(data, m);
    add(kMenu, "", n, std::move(data), l, "menu");
}

// Each entry gives a key, a command id and flag words. The key is a one-character string or a
// number, and the flags end at the first other word or value, which starts the next entry.
void Compiler::parseAccelerators() {
    Loc l = next().loc;
    Name n = name("accelerators");
    expectPunct("{");
    std::vector<AccelItem> items;
    while (!isPunct("}")) {
        if (peek().kind == Tok::End) stop(peek().loc, "expected '}'" + found());
        AccelItem a{};
        Loc kl = peek().loc;
        bool fromChar = false;
        if (peek().kind == Tok::String) {
            std::string k = next().text;
            if (k.size() != 1) error(kl, "an accelerator key string holds one character");
            a.key = k.empty() ? 0 : uint8_t(k[0]);
            fromChar = true;
        } else {
            a.key = uint32_t(expr());
        }
        Loc il = peek().loc;
        int64_t id = expr();
        if (id < 1 || id > 65535) error(il, "command id " + std::to_string(id) + " outside 1..65535");
        a.id = uint32_t(id) & 0xFFFF;
        while (true) {
            if (isWord("virtkey")) a.flags |= kAccVirtKey;
            else if (isWord("ctrl")) a.flags |= kAccControl;
            else if (isWord("shift")) a.flags |= kAccShift;
            else if (isWord("alt")) a.flags |= kAccAlt;
            else if (isWord("noinvert")) a.flags |= kAccNoInvert;
            else break;
            next();
        }
        // A letter taken as a virtual key is its upper-case key code.
        if (fromChar && (a.flags & kAccVirtKey) && a.key >= 'a' && a.key <= 'z') a.key -= 'a' - 'A';
        items.push_back(a);
    }
    next();
    std::vector<uint8_t> data;
    putStruct(data, AccelRecord{kAccelTag, uint32_t(items.size())});
    for (const auto& a : items) putStruct(data, a);
    add(kAccelerator, "", n, std::move(data), l, "accelerators");
}

void Compiler::parseToolbar() {
    Loc l = next().loc;
    Name n = name("toolbar");
    if (!isWord("size")) stop(peek().loc, "expected 'size'" + found());
    next();
    // Braced initialisation evaluates from left to right, so the two sizes are stored in the order
    // written.
    ToolbarRecord t{kToolbarTag, uint32_t(coord()), uint32_t(coord()), 0};
    expectPunct("{");
    std::vector<uint32_t> ids;
    while (!isPunct("}")) {
        if (peek().kind == Tok::End) stop(peek().loc, "expected '}'" + found());
        if (isWord("separator")) {
            next();
            // Commands start at 1, which leaves 0 free to mark a separator. Separators are part of
            // the count.
            ids.push_back(0);
            continue;
        }
        Loc il = peek().loc;
        int64_t id = expr();
        if (id < 1 || id > 65535) error(il, "command id " + std::to_string(id) + " outside 1..65535");
        ids.push_back(uint32_t(id) & 0xFFFF);
    }
    next();
    t.count = uint32_t(ids.size());
    std::vector<uint8_t> data;
    putStruct(data, t);
    for (uint32_t id : ids) put32(data, id);
    add(kToolbar, "", n, std::move(data), l, "toolbar");
}

// Both file types end as a DIB that CheckDib must accept before it is stored. The statement's
// tokens are all consumed before the file is read, so each early return reports one error and
// parsing goes on with the next statement.
void Compiler::parseBitmap() {
    Loc l = next().loc;
    Name n = name("bitmap");
    Loc fl = peek().loc;
    std::string rel = expectString();
    fs::path p = resolve(rel);
    std::string bytes;
    if (!readFile(p, &bytes)) return error(fl, "cannot read bitmap " + rel);
    std::vector<uint8_t> dib;
    std::string why;
    if (endsWithNoCase(rel, ".bmp")) {
        // The file header goes; the DIB stays byte for byte.
        if (bytes.size() < 14 + 40 || bytes[0] != 'B' || bytes[1] != 'M') return error(fl, rel + ": not a BMP file");
        dib.assign(bytes.begin() + 14, bytes.end());
        const uint8_t* u = reinterpret_cast<const uint8_t*>(bytes.data());
        uint32_t fileSize = Rd32(u + 2);
        if (fileSize > bytes.size()) return error(fl, rel + ": truncated BMP file");
    } else if (endsWithNoCase(rel, ".png")) {
        if (!PngToDib(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &dib, &why))
            return error(fl, rel + ": " + why);
    } else {
        return error(fl, rel + ": a bitmap is a .bmp or .png file");
    }
    if (!CheckDib(dib.data(), dib.size(), nullptr, &why)) return error(fl, rel + ": " + why);
    add(kBitmap, "", n, std::move(dib), l, "bitmap");
}

// Both kinds give one record: the head, a table of image entries, then the PNG files themselves. A
// cursor has one image and a hot spot; an icon has one or more images and hot spot 0, 0.
void Compiler::parseIcon(bool cursor) {
    Loc l = next().loc;
    Name n = name(cursor ? "cursor" : "icon");
    std::vector<std::pair<std::string, Loc>> files;
    Loc fl = peek().loc;
    files.push_back({oneString(), fl});
    int64_t hx = 0, hy = 0;
    if (cursor) {
        if (!isWord("hotspot")) stop(peek().loc, "expected 'hotspot'" + found());
        next();
        hx = coord();
        hy = coord();
    } else {
        while (peek().kind == Tok::String) {
            Loc ol = peek().loc;
            files.push_back({next().text, ol});
        }
    }
    std::vector<std::string> images;
    std::vector<fmt::IconImage> heads;
    for (const auto& [rel, at] : files) {
        std::string bytes, why;
        if (!readFile(resolve(rel), &bytes)) return error(at, "cannot read image " + rel);
        uint32_t w, h;
        if (!CheckPng(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &w, &h, &why))
            return error(at, rel + ": " + why);
        // Each size may occur once, so that a size picks out a single image.
        for (const auto& e : heads)
            if (e.width == w && e.height == h)
                return error(at, rel + ": a second image of " + std::to_string(w) + "x" + std::to_string(h));
        // The hot spot counts from 0, so a 32 by 32 image allows 0 to 31 each way.
        if (cursor && (hx >= w || hy >= h)) return error(at, "hot spot outside the cursor image");
        heads.push_back({w, h, 0, uint32_t(bytes.size()), int32_t(hx), int32_t(hy)});
        images.push_back(std::move(bytes));
    }
    std::vector<uint8_t> data;
    putStruct(data, IconRecord{kIconTag, uint32_t(heads.size())});
    // Offsets count from the start of the record. The first image follows the table, and each next
    // one starts at a multiple of 4: an image of 70 bytes moves the offset by 72. The padding loop
    // below must follow the same rule, or the offsets would miss their images.
    uint32_t at = uint32_t(sizeof(IconRecord) + heads.size() * sizeof(fmt::IconImage));
    for (size_t i = 0; i < heads.size(); ++i) {
        heads[i].offset = at;
        at += uint32_t((images[i].size() + 3) & ~size_t(3));
        putStruct(data, heads[i]);
    }
    for (const auto& im : images) {
        data.insert(data.end(), im.begin(), im.end());
        while (data.size() % 4) data.push_back(0);
    }
    add(cursor ? kGroupCursor : kGroupIcon, "", n, std::move(data), l, cursor ? "cursor" : "icon");
}

void Compiler::parseWave() {
    Loc l = next().loc;
    Name n = name("wave");
    Loc fl = peek().loc;
    std::string rel = expectString(), bytes, why;
    if (!readFile(resolve(rel), &bytes)) return error(fl, "cannot read wave " + rel);
    if (!CheckWave(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &why)) return error(fl, rel + ": " + why);
    // Type 0 with a text is a type known by name; the file is stored byte for byte.
    add(0, "WAVE", n, std::vector<uint8_t>(bytes.begin(), bytes.end()), l, "wave");
}

// Stores a file as it is, under kRcData unless a type is given. The type may be a number or a
// text, read by the same rules as a resource name.
void Compiler::parseData() {
    Loc l = next().loc;
    Name n = name("data");
    uint32_t type = kRcData;
    std::string typeText;
    if (isWord("type")) {
        next();
        Name t = name("type");
        type = t.id;
        typeText = t.text;
        if (typeText == "WAVE") error(l, "type \"WAVE\" is written with 'wave'");
    }
    Loc fl = peek().loc;
    std::string rel = expectString(), bytes;
    if (!readFile(resolve(rel), &bytes)) return error(fl, "cannot read " + rel);
    std::vector<uint8_t> data(bytes.begin(), bytes.end());
    // Typed data of the kinds with their own record would bypass their checks.
    if (typeText.empty()) {
        static const std::set<uint32_t> own = {kCursor, kBitmap, kIcon, kMenu, kDialog, kString, kAccelerator,
                                               kGroupCursor, kGroupIcon, kVersionType, kToolbar};
        if (own.count(type)) return error(l, "data of type " + std::to_string(type) + " is written with its own statement");
    }
    add(type, typeText, n, std::move(data), l, "data");
}

// Reads the fields in any order and builds the record after the closing brace, because the text
// offsets depend on the number of values. The record is stored under id 1, so a second version
// statement in a run is reported as a duplicate.
void Compiler::parseVersion() {
    Loc l = next().loc;
    expectPunct("{");
    uint32_t fv[4] = {0, 0, 0, 0}, pv[4] = {0, 0, 0, 0};
    bool haveFile = false, haveProduct = false;
    uint32_t fileType = 1;
    std::vector<std::pair<std::string, std::string>> values;
    while (!isPunct("}")) {
        if (peek().kind == Tok::End) stop(peek().loc, "expected '}'" + found());
        auto four = [&](uint32_t* v) {
            for (int i = 0; i < 4; ++i) {
                Loc vl = peek().loc;
                int64_t x = sum();
                if (x < 0 || x > 65535) error(vl, "version number " + std::to_string(x) + " outside 0..65535");
                v[i] = uint32_t(x) & 0xFFFF;
            }
        };
        if (isWord("fileversion")) {
            next();
            four(fv);
            haveFile = true;
        } else if (isWord("productversion")) {
            next();
            four(pv);
            haveProduct = true;
        } else if (isWord("filetype")) {
            next();
            if (isWord("app")) fileType = 1;
            else if (isWord("dll")) fileType = 2;
            else stop(peek().loc, "expected 'app' or 'dll'" + found());
            next();
        } else if (isWord("value")) {
            next();
            // The key has to be a single literal, because joined literals would swallow the value
            // after it.
            std::string k = oneString();
            values.push_back({k, expectString()});
        } else {
            stop(peek().loc, "unknown version field" + found());
        }
    }
    next();
    // A version given once serves for both; with neither, both stay 0.0.0.0.
    if (!haveProduct) std::copy(fv, fv + 4, pv);
    if (!haveFile) std::copy(pv, pv + 4, fv);
    VersionRecord v{};
    v.tag = kVersionTag;
    v.fixed.dwSignature = 0xFEEF04BD;
    v.fixed.dwStrucVersion = 0x00010000;
    // Two 16-bit numbers share each word, so 1 2 gives 0x00010002. The mask in four keeps a part
    // from spilling into its neighbour.
    v.fixed.dwFileVersionMS = fv[0] << 16 | fv[1];
    v.fixed.dwFileVersionLS = fv[2] << 16 | fv[3];
    v.fixed.dwProductVersionMS = pv[0] << 16 | pv[1];
    v.fixed.dwProductVersionLS = pv[2] << 16 | pv[3];
    v.fixed.dwFileFlagsMask = 0x3F;
    v.fixed.dwFileOS = 0x40004;
    v.fixed.dwFileType = fileType;
    v.language = 0x0409;
    v.codePage = 0x04B0;
    v.valueCount = uint32_t(values.size());
    std::vector<uint8_t> texts;
    std::vector<uint32_t> offs;
    // Each value needs two 32-bit offsets, its key's and its text's, so the texts start 8 bytes
    // per value after the fixed part.
    uint32_t base = uint32_t(sizeof v + 8 * values.size());
    for (const auto& [k, val] : values) {
        // Offsets count from the start of the record. With key "A" first, the key is at base and
        // its value at base + 2, past the letter and its zero.
        offs.push_back(base + uint32_t(texts.size()));
        texts.insert(texts.end(), k.begin(), k.end());
        texts.push_back(0);
        offs.push_back(base + uint32_t(texts.size()));
        texts.insert(texts.end(), val.begin(), val.end());
        texts.push_back(0);
    }
    while ((base + texts.size()) % 4) texts.push_back(0);
    v.size = base + uint32_t(texts.size());
    std::vector<uint8_t> data;
    putStruct(data, v);
    for (uint32_t o : offs) put32(data, o);
    data.insert(data.end(), texts.begin(), texts.end());
    Name n;
    n.id = 1;
    add(kVersionType, "", n, std::move(data), l, "version");
}

// ---------------------------------------------------------------------------
// Output

std::vector<uint8_t> Compiler::write() {
    // Sort keys: ids before names, names by their bytes.
    auto key = [](const Resource& r) {
        // False sorts before true, so numbered types come before named ones, and the same holds
        // for names within a type.
        return std::make_tuple(r.type == 0, r.type, r.typeText, r.name.id == 0, r.name.id, r.name.text);
    };
    // The index order does not depend on the order in the scripts. No two keys are equal, since
    // add refuses duplicates.
    std::sort(resources_.begin(), resources_.end(), [&](const Resource& a, const Resource& b) { return key(a) < key(b); });
    // Gives the index word for an id or a text. The text went into the pool in Compiler::add, so
    // this Add returns its old offset and the pool no longer grows; growth at this point would
    // make the offsets below wrong.
    auto word = [&](uint32_t id, const std::string& text) { return id ? id : (kStringRef | pool_.Add(text)); };
    const std::string& poolBytes = pool_.bytes();
    uint32_t indexOffset = kHeaderSize;
    uint32_t poolOffset = indexOffset + uint32_t(resources_.size()) * kEntrySize;
    uint64_t at = poolOffset + 4 + poolBytes.size();
    // Rounds up to a multiple of 4, for example 45 to 48, so the first record is aligned.
    at = (at + 3) & ~uint64_t(3);
    std::vector<uint8_t> out(at, 0);
    std::vector<IndexEntry> index;
    for (const auto& r : resources_) {
        // out.size() is a multiple of 4 here, which makes it the record's aligned offset. The
        // stored size leaves out the terminator and padding that are added next.
        IndexEntry e{word(r.type, r.typeText), word(r.name.id, r.name.text), uint32_t(out.size()), uint32_t(r.data.size()), 0, 0};
        index.push_back(e);
        out.insert(out.end(), r.data.begin(), r.data.end());
        if (r.type == kString) out.push_back(0);  // a terminator beyond the counted bytes
        while (out.size() % 4) out.push_back(0);
    }
    BundleHeader h{};
    std::memcpy(h.magic, kMagic, sizeof kMagic);
    h.version = kVersion;
    h.count = uint32_t(index.size());
    h.indexOffset = indexOffset;
    h.poolOffset = poolOffset;
    h.totalSize = uint32_t(out.size());
    std::memcpy(out.data(), &h, sizeof h);
    for (size_t i = 0; i < index.size(); ++i) std::memcpy(out.data() + indexOffset + i * kEntrySize, &index[i], kEntrySize);
    uint32_t pb = uint32_t(poolBytes.size());
    std::memcpy(out.data() + poolOffset, &pb, 4);
    std::memcpy(out.data() + poolOffset + 4, poolBytes.data(), poolBytes.size());
    return out;
}

// Reads the scripts in order into shared state, writes the bundle if no error turned up, and
// checks it. A script with a syntax error does not stop the ones after it. On failure the bundle
// is empty, while diagnostics and dependencies are still returned.
Result Compiler::Run(const std::vector<std::string>& scripts) {
    Result r;
    for (const auto& s : scripts) {
        dir_ = fs::path(s).parent_path();
        runFile(fs::path(s), Loc{s, 0, 0});
    }
    // Warnings do not count yet even with werror, so the manifests are still checked and their
    // messages shown.
    bool failed = std::any_of(diags_.begin(), diags_.end(), [](const Diagnostic& d) { return d.error; });
    if (!failed) {
        r.bundle = write();
        if (r.bundle.size() > kMaxBundleSize) {
            error(Loc{scripts.empty() ? "" : scripts[0], 0, 0}, "bundle larger than 256 MiB");
        } else {
            // The loader's own check runs over what was written.
            std::vector<uint32_t> aligned((r.bundle.size() + 3) / 4);
            std::memcpy(aligned.data(), r.bundle.data(), r.bundle.size());
            Bundle b;
            std::string why;
            if (!b.Open(aligned.data(), r.bundle.size(), &why))
                error(Loc{scripts.empty() ? "" : scripts[0], 0, 0}, "internal: written bundle is invalid: " + why);
            else
                for (const auto& m : opt_.manifests) checkManifest(m, b);
        }
    }
    // Asked again because writing and the manifests may have added errors; with werror a single
    // warning is enough to fail.
    failed = std::any_of(diags_.begin(), diags_.end(), [&](const Diagnostic& d) { return d.error || opt_.werror; });
    r.ok = !failed;
    if (!r.ok) r.bundle.clear();
    r.diagnostics = std::move(diags_);
    r.dependencies = std::move(deps_);
    return r;
}

// ---------------------------------------------------------------------------
// Manifests

void Compiler::checkManifest(const std::string& file, const Bundle& b) {
    // Reads requirements with the script lexer and checks them against the opened bundle. Symbols
    // from the scripts and headers are still defined, so a manifest can name ids by symbol. A
    // missing resource is reported and checking goes on; a syntax error ends this manifest.
    std::string text;
    if (!readFile(file, &text)) return error(Loc{file, 0, 0}, "cannot read manifest");
    try {
        toks_ = lex(file, text, true);
        pos_ = 0;
        auto find = [&](uint32_t type, const char* typeText, const Name& n, Entry* e) {
            return b.Find(type, typeText ? typeText : "", n.id, n.text, e);
        };
        auto missing = [&](const Loc& l, const std::string& what) { error(l, what + " is missing"); };
        // One id or a range a..b
        auto ids = [&](std::vector<uint32_t>* out) {
            Loc l = peek().loc;
            int64_t a = sum(), z = a;
            if (isPunct("..")) {
                next();
                z = sum();
            }
            // After this test a range is inclusive and within 1 to 65535: 10..12 gives 10, 11 and
            // 12. A range that runs backwards stops the manifest.
            if (a < 1 || z > 65535 || z < a || z - a > 65535) stop(l, "bad id range");
            for (int64_t i = a; i <= z; ++i) out->push_back(uint32_t(i));
        };
        while (peek().kind != Tok::End) {
            if (isPunct(";")) {
                next();
                continue;
            }
            if (!isWord("require")) stop(peek().loc, "expected 'require'" + found());
            next();
            if (peek().kind != Tok::Name) stop(peek().loc, "expected a resource kind" + found());
            Token kt = next();
            const std::string& k = kt.text;
            Loc l = kt.loc;
            Entry e;
            if (k == "string" || k == "strings") {
                std::vector<uint32_t> list;
                // A symbol name continues the list unless it is require or expect, so those two
                // words cannot serve as ids here.
                do ids(&list);
                while (peek().kind == Tok::Int || (peek().kind == Tok::Name && !isWord("require") && !isWord("expect")));
                std::string expect;
                bool hasExpect = false;
                if (isWord("expect")) {
                    next();
                    expect = expectString();
                    hasExpect = true;
                }
                for (uint32_t id : list) {
                    Name n;
                    n.id = id;
                    if (!find(kString, nullptr, n, &e)) {
                        missing(l, "string " + std::to_string(id));
                        continue;
                    }
                    std::string s(reinterpret_cast<const char*>(e.data), e.size);
                    if (s.empty()) error(l, "string " + std::to_string(id) + " is empty");
                    // The conversions must agree in order and number: with "%d %s" required, "Page
                    // %d of %s" passes and "%s %d" fails.
                    if (hasExpect && ConversionSignature(s) != ConversionSignature(expect))
                        error(l, "string " + std::to_string(id) + ": conversions \"" + ConversionSignature(s) +
                                     "\" differ from the required \"" + ConversionSignature(expect) + "\"");
                }
            } else if (k == "dialog") {
                Name n = name("dialog");
                Dialog d;
                // A dialog that is found but does not decode counts as missing. The block after it
                // is read either way, so the parser stays in step with the text.
                bool have = find(kDialog, nullptr, n, &e) && DecodeDialog(b, e, &d);
                if (!have) missing(l, "dialog " + n.Show());
                if (isPunct("{")) {
                    next();
                    while (!isPunct("}")) {
                        if (isPunct(";")) {
                            next();
                            continue;
                        }
                        Loc cl = peek().loc;
                        std::vector<uint32_t> list;
                        ids(&list);
                        uint32_t kind = 0;
                        std::string cls;
                        // A quoted word is a window class and implies a custom control; class
                        // names are compared in upper case.
                        if (peek().kind == Tok::String) {
                            kind = kCustom;
                            cls = upper(next().text);
                        } else if (peek().kind == Tok::Name) {
                            Token w = next();
                            if (!manifestKind(w.text, &kind)) stop(w.loc, "unknown control kind '" + w.text + "'");
                        } else {
                            stop(peek().loc, "expected a control kind" + found());
                        }
                        // -1 means that no item count was asked for, since 0 is a count that can
                        // be required.
                        int64_t items = -1;
                        if (isWord("items")) {
                            next();
                            items = sum();
                        }
                        if (!have) continue;
                        for (uint32_t id : list) {
                            const DialogControl* c = nullptr;
                            for (const auto& x : d.controls)
                                if (x.id == id) c = &x;
                            std::string what = "dialog " + n.Show() + " control " + std::to_string(id);
                            if (!c) {
                                missing(cl, what);
                                continue;
                            }
                            // Kind 0, from the word any, matches a control of whatever kind.
                            if (kind && (c->kind != kind || (!cls.empty() && upper(c->className) != cls)))
                                error(cl, what + " is of another kind");
                            if (items >= 0 && int64_t(c->items.size()) != items)
                                error(cl, what + " has " + std::to_string(c->items.size()) + " items, not " +
                                              std::to_string(items));
                        }
                    }
                    next();
                }
            } else if (k == "bitmap") {
                Name n = name("bitmap");
                Dib dib;
                bool have = find(kBitmap, nullptr, n, &e) && DecodeDib(b, e, &dib);
                if (!have) missing(l, "bitmap " + n.Show());
                // The demands may repeat and come in either order, as in dib 8 palette 256. The
                // number is read before the have test, so that a missing bitmap does not leave it
                // for the outer loop.
                while (isWord("dib") || isWord("palette")) {
                    bool depth = isWord("dib");
                    next();
                    int64_t v = sum();
                    if (!have) continue;
                    if (depth && dib.info.bitCount != v)
                        error(l, "bitmap " + n.Show() + " has " + std::to_string(dib.info.bitCount) +
                                     " bits per pixel, not " + std::to_string(v));
                    if (!depth && dib.info.colors != v)
                        error(l, "bitmap " + n.Show() + " has " + std::to_string(dib.info.colors) +
                                     " palette colours, not " + std::to_string(v));
                }
            } else if (k == "icon" || k == "cursor") {
                Name n = name(k.c_str());
                IconGroup g;
                bool have = find(k == "icon" ? kGroupIcon : kGroupCursor, nullptr, n, &e) && DecodeIconGroup(b, e, &g);
                if (!have) missing(l, k + " " + n.Show());
                if (isWord("sizes")) {
                    next();
                    while (peek().kind == Tok::Int) {
                        int64_t s = next().value;
                        if (!have) continue;
                        bool found = std::any_of(g.images.begin(), g.images.end(),
                                                 [&](const res::IconImage& im) { return im.width == s && im.height == s; });
                        if (!found) error(l, k + " " + n.Show() + " has no " + std::to_string(s) + "x" + std::to_string(s) + " image");
                    }
                }
            } else if (k == "menu") {
                Name n = name("menu");
                Menu m;
                bool have = find(kMenu, nullptr, n, &e) && DecodeMenu(b, e, &m);
                if (!have) missing(l, "menu " + n.Show());
                if (isPunct("{")) {
                    next();
                    std::set<uint32_t> present;
                    // Walks the menu tree with its own stack and gathers command ids from every
                    // depth. Popups and separators carry no command and are left out. The pointers
                    // stay valid because the decoded menu is not changed here.
                    std::vector<const std::vector<MenuEntry>*> todo{&m.items};
                    while (!todo.empty()) {
                        auto* v = todo.back();
                        todo.pop_back();
                        for (const auto& x : *v) {
                            if (!x.popup && !x.separator) present.insert(x.id);
                            todo.push_back(&x.children);
                        }
                    }
                    while (!isPunct("}")) {
                        Loc il = peek().loc;
                        std::vector<uint32_t> list;
                        ids(&list);
                        for (uint32_t id : list)
                            if (have && !present.count(id))
                                missing(il, "menu " + n.Show() + " command " + std::to_string(id));
                    }
                    next();
                }
            } else if (k == "accelerators" || k == "toolbar" || k == "data") {
                Name n = name(k.c_str());
                // A data requirement looks under kRcData alone; a file stored under another type
                // is not found this way.
                uint32_t type = k == "accelerators" ? kAccelerator : k == "toolbar" ? kToolbar : kRcData;
                if (!find(type, nullptr, n, &e)) missing(l, k + " " + n.Show());
            } else if (k == "wave") {
                Name n = name("wave");
                if (!find(0, "WAVE", n, &e)) missing(l, "wave " + n.Show());
            } else if (k == "version") {
                Name n;
                n.id = 1;
                if (!find(kVersionType, nullptr, n, &e)) missing(l, "version record");
            } else {
                stop(l, "unknown resource kind '" + k + "'");
            }
        }
    } catch (const SyntaxStop&) {
    }
    toks_.clear();
    pos_ = 0;
}

}  // namespace

// Each call has its own Compiler, so symbols, pool texts and records from one call do not reach
// the next.
Result Compile(const std::vector<std::string>& scripts, const Options& options) {
    Compiler c(options);
    return c.Run(scripts);
}

}  // namespace res::rc
