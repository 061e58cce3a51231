// wsprintf and friends: the platform's small conversion set, bounded.
#include "windows.h"

#include <cstring>
#include <strings.h>

namespace {

// The count includes the final zero, so wsprintf and wvsprintf store at most 1023 characters. They
// are given no size, so the caller's buffer must have room for the whole result up to this bound.
constexpr int kWsprintfMax = 1024;

// Writes into [out, out + cap - 1) and always leaves a final zero when cap > 0.
struct Sink {
    char* out;
    int cap;
    // Never exceeds cap - 1, so out[len] is still free for the final zero.
    int len = 0;
    // Set by the first character that does not fit, not by the last one that does: with cap 4,
    // three characters leave it false and the fourth sets it.
    bool full = false;

    void put(char c) {
        if (len + 1 < cap) {
            out[len++] = c;
        } else {
            full = true;
        }
    }
    void put(const char* s, int n) {
        for (int i = 0; i < n && !full; ++i) put(s[i]);
    }
    void pad(char c, int n) {
        for (int i = 0; i < n && !full; ++i) put(c);
    }
};

// Returns the number of characters stored, not the length the full text would have needed. A cap
// of 0 gives 0; a null buffer or a negative cap gives -1.
int format(char* out, int cap, const char* fmt, va_list ap) {
    if (!out || cap <= 0) return cap == 0 ? 0 : -1;
    Sink s{out, cap};
    if (!fmt) fmt = "";
    for (const char* p = fmt; *p && !s.full; ++p) {
        if (*p != '%') {
            s.put(*p);
            continue;
        }
        const char* start = p++;
        bool left = false, zero = false, alt = false;
        // Flags may come in any order and repeat. A leading 0 is taken here, so the width starts
        // at a nonzero digit.
        for (;; ++p) {
            if (*p == '-') left = true;
            else if (*p == '0') zero = true;
            else if (*p == '#') alt = true;
            else break;
        }
        int width = 0;
        while (*p >= '0' && *p <= '9') {
            // Further digits are consumed but no longer counted once the value reaches 100000,
            // which keeps it at 999999 or less and out of int overflow.
            if (width < 100000) width = width * 10 + (*p - '0');
            ++p;
        }
        int prec = -1;
        if (*p == '.') {
            ++p;
            prec = 0;
            while (*p >= '0' && *p <= '9') {
                if (prec < 100000) prec = prec * 10 + (*p - '0');
                ++p;
            }
        }
        char size = 0;
        if (*p == 'l' || *p == 'h') size = *p++;
        char conv = *p;
        if (conv == 0) {
            // A lone "%" at the end is printed as it stands.
            s.put(start, static_cast<int>(p - start));
            // Leaving the loop also keeps its ++p from stepping past the terminator.
            break;
        }

        // Holds at most 20 zeros from the precision plus 10 decimal digits.
        char digits[40];
        const char* body = nullptr;
        int bodyLen = 0;
        const char* prefix = "";
        switch (conv) {
        case '%':
            s.put('%');
            continue;
        case 'c': {
            digits[0] = static_cast<char>(va_arg(ap, int));
            body = digits;
            bodyLen = 1;
            zero = false;
            break;
        }
        case 's': {
            const char* str = va_arg(ap, const char*);
            if (!str) str = "(null)";
            body = str;
            // With a precision, strnlen reads no further than that many bytes, so "%.8s" accepts
            // an unterminated 8-byte field.
            bodyLen = static_cast<int>(prec >= 0 ? strnlen(str, static_cast<size_t>(prec)) : std::strlen(str));
            zero = false;
            break;
        }
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X': {
            // "l" is 32 bits (LONG, DWORD); plain int is too.
            uint32_t raw = static_cast<uint32_t>(va_arg(ap, int));
            // The low 16 bits count: 0xFFFF prints as -1 with %hd and as 65535 with %hu.
            if (size == 'h') raw = (conv == 'd' || conv == 'i') ? static_cast<uint32_t>(static_cast<int16_t>(raw)) : (raw & 0xFFFF);
            bool neg = false;
            uint32_t v = raw;
            if ((conv == 'd' || conv == 'i') && static_cast<int32_t>(raw) < 0) {
                neg = true;
                // Unsigned negation also covers the smallest value: 0u - 0x80000000 is 0x80000000
                // again, printed as 2147483648 after the minus.
                v = 0u - raw;
            }
            unsigned base = (conv == 'x' || conv == 'X') ? 16 : 10;
            const char* set = conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
            char tmp[16];
            int n = 0;
            // The test comes last so that zero still yields one digit. Digits are produced lowest
            // first and reversed below.
            do {
                tmp[n++] = set[v % base];
                v /= base;
            } while (v);
            if (prec == 0 && raw == 0) n = 0;
            int len = 0;
            for (int z = n; z < prec && len < 20; ++z) digits[len++] = '0';
            while (n) digits[len++] = tmp[--n];
            body = digits;
            bodyLen = len;
            if (neg) prefix = "-";
            else if (alt && base == 16 && raw != 0) prefix = conv == 'X' ? "0X" : "0x";
            if (prec >= 0) zero = false;
            break;
        }
        default:
            // Not a conversion of the set: the character itself.
            s.put(conv);
            continue;
        }
        int prefixLen = static_cast<int>(std::strlen(prefix));
        int fill = width - bodyLen - prefixLen;
        if (fill < 0) fill = 0;
        if (left) {
            s.put(prefix, prefixLen);
            s.put(body, bodyLen);
            s.pad(' ', fill);
        } else if (zero) {
            // The sign goes before the zeros: "%05d" with -42 has a fill of 5 - 2 - 1 = 2 and
            // gives "-0042".
            s.put(prefix, prefixLen);
            s.pad('0', fill);
            s.put(body, bodyLen);
        } else {
            s.pad(' ', fill);
            s.put(prefix, prefixLen);
            s.put(body, bodyLen);
        }
    }
    out[s.len] = 0;
    return s.len;
}

}  // namespace

int wvnsprintf(LPSTR out, int size, LPCSTR fmt, va_list args) {
    va_list ap;
    // Formatting consumes the copy, so the caller's list is left where it was.
    va_copy(ap, args);
    int n = format(out, size, fmt, ap);
    va_end(ap);
    return n;
}

int wnsprintf(LPSTR out, int size, LPCSTR fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = format(out, size, fmt, ap);
    va_end(ap);
    return n;
}

int wvsprintf(LPSTR out, LPCSTR fmt, va_list args) {
    va_list ap;
    va_copy(ap, args);
    int n = format(out, kWsprintfMax, fmt, ap);
    va_end(ap);
    return n;
}

int wsprintf(LPSTR out, LPCSTR fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = format(out, kWsprintfMax, fmt, ap);
    va_end(ap);
    return n;
}

int lstrlen(LPCSTR s) { return s ? static_cast<int>(std::strlen(s)) : 0; }

// The destination must have room for the source and its final zero; a null source copies as an
// empty string.
LPSTR lstrcpy(LPSTR dst, LPCSTR src) {
    if (!dst) return nullptr;
    std::strcpy(dst, src ? src : "");
    return dst;
}

// The size counts the final zero, so 4 copies at most 3 characters. A size of 0 or less writes
// nothing.
LPSTR lstrcpyn(LPSTR dst, LPCSTR src, int size) {
    if (!dst || size <= 0) return dst;
    size_t n = src ? strnlen(src, static_cast<size_t>(size - 1)) : 0;
    // memmove allows the two buffers to overlap.
    if (n) std::memmove(dst, src, n);
    dst[n] = 0;
    return dst;
}

LPSTR lstrcat(LPSTR dst, LPCSTR src) {
    if (!dst) return nullptr;
    std::strcat(dst, src ? src : "");
    return dst;
}

// Null compares as an empty string, and the result is reduced to -1, 0 or 1.
int lstrcmp(LPCSTR a, LPCSTR b) {
    int c = std::strcmp(a ? a : "", b ? b : "");
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int lstrcmpi(LPCSTR a, LPCSTR b) {
    int c = strcasecmp(a ? a : "", b ? b : "");
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}
