/*
 * Implements the string class over std::string, with printf-style formatting, numbered inserts and
 * loading of text by resource ID. Format calls end in FormatToString, which parses one conversion
 * at a time and picks the platform formatter, the C library or its own string code. LoadString
 * calls AfxLoadString, which asks the installed loader about modules in AfxResourceChain order;
 * until a loader is set, loads fail. Direct buffer access is a pair of calls: GetBuffer or
 * GetBufferSetLength opens it and ReleaseBuffer settles the length.
 */
#include <afxstr.h>

#include <atomic>
#include <afxapp.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <cstring>
#include <vector>

namespace {

// These helpers touch ASCII letters alone and ignore the locale, so bytes of 0x80 and above,
// including UTF-8 sequences, pass through case changes intact.
inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
inline char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Formats one conversion with the platform formatter.
void AppendPlatform(std::string& out, const std::string& spec, ...) {
    char buf[1100];
    va_list args;
    va_start(args, spec);
    int n = wvnsprintf(buf, sizeof buf, spec.c_str(), args);
    va_end(args);
    // The count is capped at the buffer size less its terminator, so a formatter that reports a
    // larger length cannot make append read past buf.
    if (n > 0) out.append(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
}

// Formats one conversion with the C library (floating point, pointers and
// 64-bit integers, which the platform formatter does not have).
template <class T>
void AppendLibc(std::string& out, const std::string& spec, T value) {
    // The first call measures and the second writes. For "%5.1f" and 3.14159, n is 5: the string
    // grows by 6 to hold snprintf's terminator, then shrinks by 1 to drop it.
    int n = snprintf(nullptr, 0, spec.c_str(), value);
    if (n <= 0) return;
    size_t at = out.size();
    out.resize(at + static_cast<size_t>(n) + 1);
    snprintf(&out[at], static_cast<size_t>(n) + 1, spec.c_str(), value);
    out.resize(at + static_cast<size_t>(n));
}

// The platform's printf (its size prefixes: "l" and "h" are 32 and 16 bits,
// "%hs" is a byte string, "%s" of NULL is "(null)"), plus floating point,
// "%p" and the 64-bit prefixes "I64" and "ll". Each conversion takes its
// argument by the type the platform gives it, so a 32-bit LONG passed for
// "%ld" is read as 32 bits.
std::string FormatToString(LPCSTR fmt, va_list args) {
    std::string out;
    if (!fmt) return out;
    const char* p = fmt;
    while (*p) {
        if (*p != '%') {
            const char* q = std::strchr(p, '%');
            size_t n = q ? static_cast<size_t>(q - p) : std::strlen(p);
            out.append(p, n);
            p += n;
            continue;
        }
        const char* start = p++;
        if (*p == '%') {
            out += '%';
            ++p;
            continue;
        }
        std::string flags;
        while (*p && std::strchr("-+ #0", *p)) flags += *p++;
        // Width and precision, with "*" taken from the arguments.
        std::string width, precision;
        bool hasPrecision = false;
        // A "*" takes an int from the list before the value itself, so width, precision and value
        // must be read in exactly this order.
        if (*p == '*') {
            width = std::to_string(va_arg(args, int));
            ++p;
        } else {
            while (*p >= '0' && *p <= '9') width += *p++;
        }
        if (*p == '.') {
            // Recorded separately because "%.f" has a precision of zero with no digits, which
            // differs from having no precision at all.
            hasPrecision = true;
            ++p;
            if (*p == '*') {
                precision = std::to_string(va_arg(args, int));
                ++p;
            } else {
                while (*p >= '0' && *p <= '9') precision += *p++;
            }
        }
        // Bound what the program asks for: a page of padding is plenty.
        if (atoi(width.c_str()) > 4096) width = "4096";
        if (atoi(precision.c_str()) > 4096) precision = "4096";
        // Longer prefixes are tested before shorter ones; otherwise "ll" would be taken as "l" and
        // the second "l" as the conversion. For "%I64d", p moves three places, conv becomes 'd',
        // and the specification is rebuilt as "%lld".
        enum { kNone, kShort, kLong, kLongLong, kLongDouble } size = kNone;
        if (p[0] == 'I' && p[1] == '6' && p[2] == '4') { size = kLongLong; p += 3; }
        else if (p[0] == 'l' && p[1] == 'l') { size = kLongLong; p += 2; }
        else if (*p == 'z' || *p == 't' || *p == 'j') { size = kLongLong; ++p; }  // 64 bits here
        else if (*p == 'l') { size = kLong; ++p; }
        else if (p[0] == 'h' && p[1] == 'h') { size = kShort; p += 2; }
        else if (*p == 'h') { size = kShort; ++p; }
        else if (*p == 'L') { size = kLongDouble; ++p; }
        char conv = *p;
        if (!conv) {
            out.append(start);  // a dangling "%..." is copied as it stands
            break;
        }
        ++p;
        // Rebuilds the specification without its size prefix, which each case adds back in the
        // form its formatter expects. "%-*.2f" with a width argument of 8 becomes "%-8.2f".
        std::string head = "%" + flags + width + (hasPrecision ? "." + precision : "");
        switch (conv) {
        case 'd': case 'i': case 'u': case 'x': case 'X': case 'o':
            if (size == kLongLong) {
                AppendLibc(out, head + "ll" + conv, va_arg(args, long long));
            } else if (conv == 'o') {
                AppendLibc(out, head + conv, va_arg(args, unsigned));
            } else {
                // An "l" prefix arrives here too and is dropped, since a LONG is 32 bits and is
                // read as an int. Reading a long where that type is 64 bits would not match the
                // argument passed.
                AppendPlatform(out, head + (size == kShort ? "h" : "") + conv, va_arg(args, int));
            }
            break;
        case 'c':
            AppendPlatform(out, head + "c", va_arg(args, int));
            break;
        case 's': case 'S': {
            // Strings are cut and padded by hand, precision first and width second, both counted
            // in bytes. "%6.3s" of "abcdef" is cut to "abc" and then gets three leading spaces;
            // with the "-" flag the spaces follow.
            LPCSTR str = va_arg(args, LPCSTR);
            // Long texts would not fit the platform formatter's buffer.
            std::string text = str ? str : "(null)";
            if (hasPrecision) {
                size_t limit = static_cast<size_t>(std::max(0, atoi(precision.c_str())));
                if (text.size() > limit) text.resize(limit);
            }
            size_t w = static_cast<size_t>(std::max(0, atoi(width.c_str())));
            if (text.size() < w) {
                std::string pad(w - text.size(), ' ');
                text = flags.find('-') != std::string::npos ? text + pad : pad + text;
            }
            out += text;
            break;
        }
        case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
            if (size == kLongDouble)
                AppendLibc(out, head + "L" + conv, va_arg(args, long double));
            else
                AppendLibc(out, head + conv, va_arg(args, double));
            break;
        case 'p':
            AppendLibc(out, head + "p", va_arg(args, void*));
            break;
        // The pointer is still taken from the list, so the conversions after it read their own
        // arguments.
        case 'n':
            (void)va_arg(args, void*);  // never writes through the argument
            break;
        // Consumes no argument, because the type of an unknown conversion cannot be known.
        default:
            out.append(start, static_cast<size_t>(p - start));  // unknown: as it stands
            break;
        }
    }
    return out;
}

// Installed once at start-up; read from any thread.
std::atomic<AFX_STRING_LOADER> g_loader{nullptr};

}  // namespace

// A pointer whose value lies in the resource ID range is taken as a string ID and loaded, not
// dereferenced. Null or a failed load leaves the string empty.
CString::CString(LPCSTR psz) {
    if (psz && IS_INTRESOURCE(psz)) {
        LoadString(static_cast<UINT>(reinterpret_cast<ULONG_PTR>(psz)));
    } else if (psz) {
        m_str = psz;
    }
}

// The length is explicit, so embedded zero bytes are kept and no terminator is needed, but pch
// must have nLength readable bytes. A null pointer or a length of zero or less gives an empty
// string.
CString::CString(LPCSTR pch, int nLength) {
    if (pch && nLength > 0) m_str.assign(pch, static_cast<size_t>(nLength));
}

CString::CString(char ch, int nRepeat) {
    if (nRepeat > 0) m_str.assign(static_cast<size_t>(nRepeat), ch);
}

// Accepts a resource ID in the same way as the constructor. Null clears the text, and so does an
// ID that cannot be loaded.
CString& CString::operator=(LPCSTR psz) {
    if (psz && IS_INTRESOURCE(psz)) {
        LoadString(static_cast<UINT>(reinterpret_cast<ULONG_PTR>(psz)));
    } else if (psz) {
        m_str = psz;  // std::string handles self-assignment from c_str()
    } else {
        m_str.clear();
    }
    return *this;
}

CString& CString::operator=(char ch) {
    m_str.assign(1, ch);
    return *this;
}

// Unlike assignment, this does not accept a resource ID: any non-null value is read as text. Null
// adds nothing.
CString& CString::operator+=(LPCSTR psz) {
    if (psz) m_str += psz;
    return *this;
}

// An index equal to the length is rejected too, so the terminator cannot be read here or
// overwritten through SetAt.
char CString::GetAt(int nIndex) const {
    if (nIndex < 0 || nIndex >= GetLength()) AfxThrowInvalidArgException();
    return m_str[static_cast<size_t>(nIndex)];
}

void CString::SetAt(int nIndex, char ch) {
    if (nIndex < 0 || nIndex >= GetLength()) AfxThrowInvalidArgException();
    m_str[static_cast<size_t>(nIndex)] = ch;
}

// Reduces strcmp's result to -1, 0 or 1, so callers may test for exact values. Null compares as
// empty text, and the comparison stops at the first zero byte.
int CString::Compare(LPCSTR psz) const {
    int r = std::strcmp(m_str.c_str(), psz ? psz : "");
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// Folds to lower case and compares as unsigned bytes, so bytes of 0x80 and above sort after ASCII.
// The fold affects order as well: '_' (0x5F) sorts before 'A', which is compared as 'a' (0x61).
int CString::CompareNoCase(LPCSTR psz) const {
    const unsigned char* a = reinterpret_cast<const unsigned char*>(m_str.c_str());
    const unsigned char* b = reinterpret_cast<const unsigned char*>(psz ? psz : "");
    for (;; ++a, ++b) {
        unsigned char ca = static_cast<unsigned char>(AsciiLower(static_cast<char>(*a)));
        unsigned char cb = static_cast<unsigned char>(AsciiLower(static_cast<char>(*b)));
        if (ca != cb) return ca < cb ? -1 : 1;
        if (!ca) return 0;
    }
}

CString CString::Mid(int nFirst) const { return Mid(nFirst, GetLength()); }

// Clamps instead of failing. Comparing nCount with len - nFirst avoids the overflow that nFirst +
// nCount could cause. For "abcdef", Mid(4, 10) has its count cut to 2 and returns "ef".
CString CString::Mid(int nFirst, int nCount) const {
    int len = GetLength();
    if (nFirst < 0) nFirst = 0;
    if (nCount < 0) nCount = 0;
    if (nFirst >= len) return CString();
    if (nCount > len - nFirst) nCount = len - nFirst;
    return CString(m_str.substr(static_cast<size_t>(nFirst), static_cast<size_t>(nCount)));
}

CString CString::Left(int nCount) const {
    if (nCount <= 0) return CString();
    return CString(m_str.substr(0, static_cast<size_t>(nCount)));
}

// The early return for nCount >= len keeps len - nCount positive before it is cast to an unsigned
// type.
CString CString::Right(int nCount) const {
    int len = GetLength();
    if (nCount <= 0) return CString();
    if (nCount >= len) return *this;
    return CString(m_str.substr(static_cast<size_t>(len - nCount)));
}

CString CString::SpanIncluding(LPCSTR set) const {
    size_t n = set ? std::strspn(m_str.c_str(), set) : 0;
    return CString(m_str.substr(0, n));
}

// With a null set nothing is excluded, so the whole text is returned; SpanIncluding returns an
// empty string in that case.
CString CString::SpanExcluding(LPCSTR set) const {
    size_t n = set ? std::strcspn(m_str.c_str(), set) : m_str.size();
    return CString(m_str.substr(0, n));
}

CString& CString::MakeUpper() {
    for (char& c : m_str) c = AsciiUpper(c);
    return *this;
}

CString& CString::MakeLower() {
    for (char& c : m_str) c = AsciiLower(c);
    return *this;
}

CString& CString::MakeReverse() {
    std::reverse(m_str.begin(), m_str.end());
    return *this;
}

CString& CString::TrimLeft() {
    size_t i = 0;
    while (i < m_str.size() && IsSpace(m_str[i])) ++i;
    m_str.erase(0, i);
    return *this;
}

CString& CString::TrimLeft(char ch) {
    size_t i = 0;
    while (i < m_str.size() && m_str[i] == ch) ++i;
    m_str.erase(0, i);
    return *this;
}

// The test for a zero byte is needed because strchr also matches the terminator of targets, which
// would make an embedded zero byte count as a trim character. The right-hand version has the same
// guard.
CString& CString::TrimLeft(LPCSTR targets) {
    if (!targets) return *this;
    size_t i = 0;
    while (i < m_str.size() && m_str[i] && std::strchr(targets, m_str[i])) ++i;
    m_str.erase(0, i);
    return *this;
}

CString& CString::TrimRight() {
    size_t n = m_str.size();
    while (n > 0 && IsSpace(m_str[n - 1])) --n;
    m_str.resize(n);
    return *this;
}

CString& CString::TrimRight(char ch) {
    size_t n = m_str.size();
    while (n > 0 && m_str[n - 1] == ch) --n;
    m_str.resize(n);
    return *this;
}

CString& CString::TrimRight(LPCSTR targets) {
    if (!targets) return *this;
    size_t n = m_str.size();
    while (n > 0 && m_str[n - 1] && std::strchr(targets, m_str[n - 1])) --n;
    m_str.resize(n);
    return *this;
}

// Equal characters return 0 at once, so the result counts characters that really changed.
int CString::Replace(char chOld, char chNew) {
    int count = 0;
    if (chOld == chNew) return 0;
    for (char& c : m_str)
        if (c == chOld) { c = chNew; ++count; }
    return count;
}

// Scans left to right and does not search inserted text again, so a replacement that contains the
// old text cannot loop. In "aaa", replacing "aa" with "b" matches at 0, resumes at 2 and gives
// "ba" with a count of 1. An empty search text is refused because it would match without
// advancing.
int CString::Replace(LPCSTR lpszOld, LPCSTR lpszNew) {
    if (!lpszOld || !*lpszOld) return 0;
    // Copies of both arguments, and a result built apart from m_str, allow the caller to pass
    // pointers into this string.
    std::string from(lpszOld), to(lpszNew ? lpszNew : "");
    std::string out;
    int count = 0;
    size_t pos = 0;
    for (;;) {
        size_t hit = m_str.find(from, pos);
        if (hit == std::string::npos) break;
        out.append(m_str, pos, hit - pos);
        out += to;
        pos = hit + from.size();
        ++count;
    }
    if (count) {
        out.append(m_str, pos, std::string::npos);
        m_str.swap(out);
    }
    return count;
}

int CString::Remove(char ch) {
    size_t before = m_str.size();
    m_str.erase(std::remove(m_str.begin(), m_str.end(), ch), m_str.end());
    return static_cast<int>(before - m_str.size());
}

// Out-of-range positions are clamped, so a negative index inserts at the front and a large one
// appends. The new length is returned.
int CString::Insert(int nIndex, char ch) {
    if (nIndex < 0) nIndex = 0;
    if (nIndex > GetLength()) nIndex = GetLength();
    m_str.insert(m_str.begin() + nIndex, ch);
    return GetLength();
}

int CString::Insert(int nIndex, LPCSTR psz) {
    if (nIndex < 0) nIndex = 0;
    if (nIndex > GetLength()) nIndex = GetLength();
    if (psz) m_str.insert(static_cast<size_t>(nIndex), psz);
    return GetLength();
}

// A negative index becomes 0 without reducing nCount, so Delete(-2, 3) removes the first three
// characters. A count past the end is cut by erase.
int CString::Delete(int nIndex, int nCount) {
    if (nIndex < 0) nIndex = 0;
    if (nCount > 0 && nIndex < GetLength()) m_str.erase(static_cast<size_t>(nIndex), static_cast<size_t>(nCount));
    return GetLength();
}

int CString::Find(char ch, int nStart) const {
    if (nStart < 0) nStart = 0;
    if (nStart >= GetLength()) return -1;
    size_t r = m_str.find(ch, static_cast<size_t>(nStart));
    return r == std::string::npos ? -1 : static_cast<int>(r);
}

// A start equal to the length is allowed here, unlike in the single-character search, so an empty
// sub can match at the very end.
int CString::Find(LPCSTR sub, int nStart) const {
    if (!sub) return -1;
    if (nStart < 0) nStart = 0;
    if (nStart > GetLength()) return -1;
    size_t r = m_str.find(sub, static_cast<size_t>(nStart));
    return r == std::string::npos ? -1 : static_cast<int>(r);
}

int CString::ReverseFind(char ch) const {
    size_t r = m_str.rfind(ch);
    return r == std::string::npos ? -1 : static_cast<int>(r);
}

int CString::FindOneOf(LPCSTR set) const {
    if (!set) return -1;
    size_t r = m_str.find_first_of(set);
    return r == std::string::npos ? -1 : static_cast<int>(r);
}

void CString::FormatImpl(LPCSTR lpszFormat, ...) {
    va_list args;
    va_start(args, lpszFormat);
    FormatV(lpszFormat, args);
    va_end(args);
}

// The result is completed before it is assigned, so the format and string arguments may point into
// this object's text. AppendFormatV relies on the same order.
void CString::FormatV(LPCSTR lpszFormat, va_list argList) { m_str = FormatToString(lpszFormat, argList); }

void CString::AppendFormatImpl(LPCSTR lpszFormat, ...) {
    va_list args;
    va_start(args, lpszFormat);
    AppendFormatV(lpszFormat, args);
    va_end(args);
}

void CString::AppendFormatV(LPCSTR lpszFormat, va_list argList) { m_str += FormatToString(lpszFormat, argList); }

namespace {
// Variable arguments can be read in sequence only, while inserts may appear in any order or
// repeat, so one pass finds the highest number and a second substitutes. "%2 %1" reads two strings
// first and then emits them swapped. A format with just "%3" still reads three, so the caller must
// supply every string up to the highest number.
void FormatInserts(std::string& out, LPCSTR fmt, va_list args) {
    // Collect up to nine string arguments as the format refers to them.
    int highest = 0;
    for (const char* p = fmt; *p; ++p)
        if (p[0] == '%' && p[1] >= '1' && p[1] <= '9') highest = std::max(highest, p[1] - '0');
    LPCSTR inserts[9] = {};
    for (int i = 0; i < highest; ++i) inserts[i] = va_arg(args, LPCSTR);
    out.clear();
    for (const char* p = fmt; *p; ++p) {
        if (p[0] == '%' && p[1] >= '1' && p[1] <= '9') {
            LPCSTR s = inserts[p[1] - '1'];
            out += s ? s : "(null)";
            ++p;
        } else if (p[0] == '%' && p[1] == '%') {
            out += '%';
            ++p;
        } else {
            out += *p;
        }
    }
}
}  // namespace

void CString::FormatMessageImpl(LPCSTR lpszFormat, ...) {
    if (!lpszFormat) {
        Empty();
        return;
    }
    std::string fmt(lpszFormat);  // may be this object's own text
    va_list args;
    va_start(args, lpszFormat);
    FormatInserts(m_str, fmt.c_str(), args);
    va_end(args);
}

// Returns FALSE and clears the text when the load yields nothing, so a missing string and an empty
// one look the same.
BOOL CString::LoadString(UINT nID) {
    // A string that fills the buffer may be longer: try again with more room.
    std::vector<char> buf(512);
    for (;;) {
        int n = AfxLoadString(nID, buf.data(), static_cast<UINT>(buf.size()));
        if (n <= 0) {
            m_str.clear();
            return FALSE;
        }
        // A result is accepted when at least one byte was left over. With 512 bytes, 510
        // characters pass but 511 may have been cut, so the buffer grows to 2048. Growth by four
        // ends at 131072, the first size past the limit, where the text is taken as it is.
        if (static_cast<size_t>(n) + 1 < buf.size() || buf.size() >= (size_t(1) << 16)) {
            m_str.assign(buf.data(), static_cast<size_t>(n));
            return TRUE;
        }
        buf.resize(buf.size() * 4);
    }
}

// Makes room for at least the requested length but does not shrink the string. The pointer holds
// until the string is next resized or reassigned, and ReleaseBuffer must follow to drop the zero
// padding.
LPSTR CString::GetBuffer(int nMinBufLength) {
    size_t want = nMinBufLength > 0 ? static_cast<size_t>(nMinBufLength) : 0;
    size_t len = m_str.size();
    if (want > len) m_str.resize(want, '\0');
    m_bufLen = m_str.size();
    return m_str.data();
}

LPSTR CString::GetBufferSetLength(int nNewLength) {
    m_str.resize(nNewLength > 0 ? static_cast<size_t>(nNewLength) : 0, '\0');
    m_bufLen = m_str.size();
    return m_str.data();
}

// Closes direct access. A negative length means "up to the first zero byte": after GetBuffer(100)
// on a short string and writing "abc" with its terminator, the length becomes 3. An explicit
// length is capped at what was opened, so the string cannot grow here.
void CString::ReleaseBuffer(int nNewLength) {
    size_t limit = m_bufLen == std::string::npos ? m_str.size() : std::min(m_bufLen, m_str.size());
    size_t n;
    if (nNewLength < 0)
        n = strnlen(m_str.data(), limit);
    else
        n = std::min(static_cast<size_t>(nNewLength), limit);
    m_str.resize(n);
    // npos marks that no buffer is open, so a stray later call is limited by the string's own
    // length.
    m_bufLen = std::string::npos;
}

CString operator+(const CString& a, const CString& b) { return CString(a.m_str + b.m_str); }
CString operator+(const CString& a, LPCSTR b) {
    CString r(a);
    r += b;
    return r;
}
CString operator+(LPCSTR a, const CString& b) {
    CString r(a ? a : "");
    r += b;
    return r;
}
CString operator+(const CString& a, char b) {
    CString r(a);
    r += b;
    return r;
}
CString operator+(char a, const CString& b) {
    CString r(a);
    r += b;
    return r;
}

// ---------------------------------------------------------------------------
// Resource strings and inserts.

AFX_STRING_LOADER AFXAPI AfxSetStringLoader(AFX_STRING_LOADER pfnLoader) {
    // Swaps in one atomic step and returns the old loader, so a caller can restore it and two
    // concurrent callers cannot both receive the same predecessor.
    AFX_STRING_LOADER old = g_loader.exchange(pfnLoader);
    return old;
}

AFX_STRING_LOADER AFXAPI AfxGetStringLoader() { return g_loader; }

// Returns the length in bytes, or 0 with an empty buffer. The first module in the chain that has
// the string wins, so earlier modules override later ones.
int AFXAPI AfxLoadString(UINT nIDS, LPSTR lpszBuf, UINT nMaxBuf) {
    if (!lpszBuf || nMaxBuf == 0) return 0;
    lpszBuf[0] = '\0';
    // One read into a local keeps the same loader for the whole walk, even if another thread
    // replaces it meanwhile.
    AFX_STRING_LOADER loader = g_loader;
    if (!loader) return 0;
    int cch = static_cast<int>(std::min<UINT>(nMaxBuf, 0x7FFFFFFF));
    for (HINSTANCE h : AfxResourceChain()) {
        int n = loader(h, nIDS, lpszBuf, cch);
        if (n > 0) {
            // Bound what a loader answers, whatever it claims.
            lpszBuf[cch - 1] = '\0';
            return static_cast<int>(strnlen(lpszBuf, static_cast<size_t>(cch)));
        }
    }
    // A loader that reported failure may still have written to the buffer, so it is emptied again.
    lpszBuf[0] = '\0';
    return 0;
}

// An insert that is null or beyond nString vanishes from the output: "%1 of %2" with the single
// string "3" gives "3 of ". "%%" has no special meaning here, unlike in FormatInserts. The text is
// built in a local, so the format and inserts may come from rString.
void AFXAPI AfxFormatStrings(CString& rString, LPCSTR lpszFormat, LPCSTR const* rglpsz, int nString) {
    std::string out;
    for (const char* p = lpszFormat ? lpszFormat : ""; *p; ++p) {
        if (p[0] == '%' && p[1] >= '1' && p[1] <= '9') {
            int i = p[1] - '1';
            if (i < nString && rglpsz[i]) out += rglpsz[i];
            ++p;
        } else {
            out += *p;
        }
    }
    rString = CString(std::move(out));
}

// If the ID cannot be loaded the format is empty, so rString ends up empty and no error is
// reported.
void AFXAPI AfxFormatString1(CString& rString, UINT nIDS, LPCSTR lpsz1) {
    CString fmt;
    fmt.LoadString(nIDS);
    AfxFormatStrings(rString, fmt, &lpsz1, 1);
}

void AFXAPI AfxFormatString2(CString& rString, UINT nIDS, LPCSTR lpsz1, LPCSTR lpsz2) {
    CString fmt;
    fmt.LoadString(nIDS);
    LPCSTR a[2] = {lpsz1, lpsz2};
    AfxFormatStrings(rString, fmt, a, 2);
}

// Fields count from 0. In "a,b,c", index 1 skips one comma and gives "b", while index 3 runs out
// of separators and returns FALSE. An empty field returns TRUE with empty text, so the result
// tells it apart from a missing one. rString is emptied first, so lpszFullString must not point
// into it.
BOOL AFXAPI AfxExtractSubString(CString& rString, LPCSTR lpszFullString, int iSubString, char chSep) {
    rString.Empty();
    if (!lpszFullString || iSubString < 0) return FALSE;
    const char* p = lpszFullString;
    while (iSubString--) {
        p = std::strchr(p, chSep);
        if (!p) return FALSE;
        ++p;
    }
    const char* end = std::strchr(p, chSep);
    size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
    rString = CString(p, static_cast<int>(n));
    return TRUE;
}

// Copies what fits, terminates it and returns the bytes copied without the terminator. The source
// is scanned for at most cchDest bytes. The two buffers must not overlap, because memcpy does the
// copying.
size_t AFXAPI AfxCopyBounded(LPSTR dest, size_t cchDest, LPCSTR src) {
    if (!dest || cchDest == 0) return 0;
    if (!src) src = "";
    size_t n = strnlen(src, cchDest);
    if (n >= cchDest) {
        // For "abé" in UTF-8 (four bytes) and cchDest 4, n starts at 3, where src holds the second
        // byte of "é". Stepping back to 2 reaches its lead byte, so "ab" is copied and no half
        // character remains.
        n = cchDest - 1;
        // Step back over continuation bytes so the cut falls between sequences.
        size_t k = n;
        while (k > 0 && (static_cast<unsigned char>(src[k]) & 0xC0) == 0x80) --k;
        n = k;
    }
    std::memcpy(dest, src, n);
    dest[n] = '\0';
    return n;
}
