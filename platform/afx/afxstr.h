// CString: a byte string (UTF-8) with value semantics. Every object owns its
// own buffer, so copies handed to other threads are independent; one object
// used from several threads at once still needs the caller's lock.
#pragma once

#include "afxbase.h"

#include <cstdarg>
#include <string>
#include <string_view>

class CString {
public:
    CString() = default;
    CString(const CString& s) = default;
    CString(CString&& s) noexcept = default;
    // A value from MAKEINTRESOURCE(id) loads string id, as LoadString does.
    CString(LPCSTR psz);
    CString(LPCSTR pch, int nLength);
    CString(const unsigned char* psz) : CString(reinterpret_cast<LPCSTR>(psz)) {}
    explicit CString(char ch, int nRepeat = 1);
    CString(const std::string& s) : m_str(s) {}
    CString(std::string&& s) : m_str(std::move(s)) {}
    CString(std::string_view s) : m_str(s) {}
    ~CString() = default;

    CString& operator=(const CString& s) = default;
    CString& operator=(CString&& s) noexcept = default;
    CString& operator=(LPCSTR psz);
    CString& operator=(char ch);
    CString& operator=(const unsigned char* psz) { return *this = reinterpret_cast<LPCSTR>(psz); }

    // Length in bytes.
    int GetLength() const { return static_cast<int>(m_str.size()); }
    BOOL IsEmpty() const { return m_str.empty(); }
    void Empty() { m_str.clear(); }

    char GetAt(int nIndex) const;
    void SetAt(int nIndex, char ch);
    char operator[](int nIndex) const { return GetAt(nIndex); }

    operator LPCSTR() const { return m_str.c_str(); }
    LPCSTR GetString() const { return m_str.c_str(); }
    const std::string& str() const { return m_str; }

    CString& operator+=(const CString& s) { m_str += s.m_str; return *this; }
    CString& operator+=(LPCSTR psz);
    CString& operator+=(char ch) { m_str += ch; return *this; }

    // strcmp order: < 0, 0 or > 0.
    int Compare(LPCSTR psz) const;
    // ASCII letters fold; every other byte compares by value.
    int CompareNoCase(LPCSTR psz) const;
    int Collate(LPCSTR psz) const { return Compare(psz); }
    int CollateNoCase(LPCSTR psz) const { return CompareNoCase(psz); }

    // Sub-strings; counts and positions are clamped to the string.
    CString Mid(int nFirst) const;
    CString Mid(int nFirst, int nCount) const;
    CString Left(int nCount) const;
    CString Right(int nCount) const;
    CString SpanIncluding(LPCSTR lpszCharSet) const;
    CString SpanExcluding(LPCSTR lpszCharSet) const;

    // ASCII only; other bytes (UTF-8 sequences) are left as they are.
    CString& MakeUpper();
    CString& MakeLower();
    CString& MakeReverse();

    CString& TrimLeft();
    CString& TrimLeft(char chTarget);
    CString& TrimLeft(LPCSTR lpszTargets);
    CString& TrimRight();
    CString& TrimRight(char chTarget);
    CString& TrimRight(LPCSTR lpszTargets);
    CString& Trim() { TrimRight(); return TrimLeft(); }

    // Answer the number of replacements or removals.
    int Replace(char chOld, char chNew);
    int Replace(LPCSTR lpszOld, LPCSTR lpszNew);
    int Remove(char ch);
    // Answer the new length.
    int Insert(int nIndex, char ch);
    int Insert(int nIndex, LPCSTR psz);
    int Delete(int nIndex, int nCount = 1);

    // Positions, or -1.
    int Find(char ch, int nStart = 0) const;
    int Find(LPCSTR lpszSub, int nStart = 0) const;
    int ReverseFind(char ch) const;
    int FindOneOf(LPCSTR lpszCharSet) const;

    // printf-style formatting with the platform's conversions (%hs, %ld of a
    // 32-bit long, "(null)" for a NULL %s), plus floating point and 64-bit
    // integers. A CString argument is passed as its text; other class
    // objects are refused at compile time.
    template <class... Args>
    void Format(LPCSTR lpszFormat, const Args&... args) {
        FormatImpl(lpszFormat, AfxFormatArg(args)...);
    }
    template <class... Args>
    void Format(UINT nFormatID, const Args&... args) {
        CString fmt;
        fmt.LoadString(nFormatID);
        FormatImpl(fmt.GetString(), AfxFormatArg(args)...);
    }
    template <class... Args>
    void AppendFormat(LPCSTR lpszFormat, const Args&... args) {
        AppendFormatImpl(lpszFormat, AfxFormatArg(args)...);
    }
    void FormatV(LPCSTR lpszFormat, va_list argList);
    void AppendFormatV(LPCSTR lpszFormat, va_list argList);
    // "%1".."%9" inserts of string arguments.
    template <class... Args>
    void FormatMessage(LPCSTR lpszFormat, const Args&... args) {
        FormatMessageImpl(lpszFormat, AfxFormatArg(args)...);
    }
    template <class... Args>
    void FormatMessage(UINT nFormatID, const Args&... args) {
        CString fmt;
        fmt.LoadString(nFormatID);
        FormatMessageImpl(fmt.GetString(), AfxFormatArg(args)...);
    }

    // The C-variadic forms behind the templates above.
    void FormatImpl(LPCSTR lpszFormat, ...);
    void AppendFormatImpl(LPCSTR lpszFormat, ...);
    void FormatMessageImpl(LPCSTR lpszFormat, ...);

    // The string resource nID through the string loader; FALSE (and the
    // string emptied) when it cannot be found or no loader is installed.
    BOOL LoadString(UINT nID);

    // Direct buffer access. GetBuffer answers room for at least nMinBufLength
    // bytes plus the terminator; ReleaseBuffer(-1) takes the length up to the
    // first NUL (bounded by the buffer), ReleaseBuffer(n) sets it to n.
    LPSTR GetBuffer(int nMinBufLength = 0);
    LPSTR GetBufferSetLength(int nNewLength);
    void ReleaseBuffer(int nNewLength = -1);
    LPSTR LockBuffer() { return GetBuffer(0); }
    void UnlockBuffer() {}
    void FreeExtra() { m_str.shrink_to_fit(); }
    void Preallocate(int nLength) { if (nLength > 0) m_str.reserve(static_cast<size_t>(nLength)); }
    int GetAllocLength() const { return static_cast<int>(m_str.capacity()); }

    friend CString operator+(const CString& a, const CString& b);
    friend CString operator+(const CString& a, LPCSTR b);
    friend CString operator+(LPCSTR a, const CString& b);
    friend CString operator+(const CString& a, char b);
    friend CString operator+(char a, const CString& b);

private:
    std::string m_str;
    size_t m_bufLen = std::string::npos;  // the buffer size while GetBuffer is out
};

// Arguments of the printf-style calls: a CString goes as its text.
inline LPCSTR AfxFormatArg(const CString& s) { return s.GetString(); }

inline bool operator==(const CString& a, const CString& b) { return a.Compare(b) == 0; }
inline bool operator==(const CString& a, LPCSTR b) { return a.Compare(b) == 0; }
inline bool operator==(LPCSTR a, const CString& b) { return b.Compare(a) == 0; }
inline bool operator!=(const CString& a, const CString& b) { return a.Compare(b) != 0; }
inline bool operator!=(const CString& a, LPCSTR b) { return a.Compare(b) != 0; }
inline bool operator!=(LPCSTR a, const CString& b) { return b.Compare(a) != 0; }
inline bool operator<(const CString& a, const CString& b) { return a.Compare(b) < 0; }
inline bool operator<(const CString& a, LPCSTR b) { return a.Compare(b) < 0; }
inline bool operator<(LPCSTR a, const CString& b) { return b.Compare(a) > 0; }
inline bool operator>(const CString& a, const CString& b) { return a.Compare(b) > 0; }
inline bool operator>(const CString& a, LPCSTR b) { return a.Compare(b) > 0; }
inline bool operator>(LPCSTR a, const CString& b) { return b.Compare(a) < 0; }
inline bool operator<=(const CString& a, const CString& b) { return a.Compare(b) <= 0; }
inline bool operator<=(const CString& a, LPCSTR b) { return a.Compare(b) <= 0; }
inline bool operator<=(LPCSTR a, const CString& b) { return b.Compare(a) >= 0; }
inline bool operator>=(const CString& a, const CString& b) { return a.Compare(b) >= 0; }
inline bool operator>=(const CString& a, LPCSTR b) { return a.Compare(b) >= 0; }
inline bool operator>=(LPCSTR a, const CString& b) { return b.Compare(a) <= 0; }

// The string loader: finds string nID for a module's resources and copies
// it into buf (at most cchBuf - 1 bytes, NUL-terminated); answers the length
// copied, 0 when the string does not exist. The resource layer installs it;
// without one, LoadString fails.
typedef int (*AFX_STRING_LOADER)(HINSTANCE hInstance, UINT nID, LPSTR buf, int cchBuf);
AFX_STRING_LOADER AFXAPI AfxSetStringLoader(AFX_STRING_LOADER pfnLoader);
AFX_STRING_LOADER AFXAPI AfxGetStringLoader();
// Loads through the resource chain (AfxFindResourceHandle's order).
int AFXAPI AfxLoadString(UINT nIDS, LPSTR lpszBuf, UINT nMaxBuf = 256);

// "%1" (and "%2") in the string nIDS replaced by the given texts.
void AFXAPI AfxFormatString1(CString& rString, UINT nIDS, LPCSTR lpsz1);
void AFXAPI AfxFormatString2(CString& rString, UINT nIDS, LPCSTR lpsz1, LPCSTR lpsz2);
// The same with the format given as text; inserts 1..nString.
void AFXAPI AfxFormatStrings(CString& rString, LPCSTR lpszFormat, LPCSTR const* rglpsz, int nString);
// Sub-string iSubString of lpszFullString split at chSep; FALSE past the end.
BOOL AFXAPI AfxExtractSubString(CString& rString, LPCSTR lpszFullString, int iSubString, char chSep = '\n');

// Copies at most cchDest - 1 bytes of src into dest, stepping back so that no
// UTF-8 sequence is cut, and always NUL-terminates (cchDest > 0). Answers the
// bytes copied.
size_t AFXAPI AfxCopyBounded(LPSTR dest, size_t cchDest, LPCSTR src);
