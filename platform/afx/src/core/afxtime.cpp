/*
 * Turns whole seconds counted from 1970 into calendar fields, FILETIME, SYSTEMTIME and text, and
 * back. A point in time is held as one UTC count in m_time; local readings go through GetLocalTm
 * and UTC readings through GetGmtTm, each converting afresh on every call. Text for points in time
 * ends in StrFTime, while spans have a formatter of their own with fewer letters. A failed
 * conversion shows up as 0, FALSE or an empty string, so callers that must tell these from real
 * values have to check beforehand.
 */
#include <afxtime.h>

#include <ntx_kernel_ext.h>

#include <cstring>
#include <string>

namespace {

constexpr LONGLONG kEpochDiff = 11644473600LL;  // 1601-01-01 to 1970-01-01, seconds
constexpr LONGLONG kTicksPerSecond = 10000000LL;

CString StrFTime(LPCSTR fmt, const struct tm* tm) {
    if (!fmt || !*fmt || !tm) return CString();
    std::string buf(256, '\0');
    // The buffer tried grows from 256 to 65536 bytes over the five rounds. The limit is needed
    // because a format with an empty result also returns 0 and would otherwise loop forever.
    for (int round = 0; round < 5; ++round) {
        size_t n = strftime(buf.data(), buf.size(), fmt, tm);
        if (n > 0) return CString(buf.substr(0, n));
        buf.resize(buf.size() * 4);  // 0 means too small (or an empty result)
    }
    return CString();
}

}  // namespace

// The casts to time_t keep the products from being computed in int. One day, 2 hours, 3 minutes
// and 4 seconds give 4 + 60 * (3 + 60 * 26) = 93784.
CTimeSpan::CTimeSpan(LONG lDays, int nHours, int nMins, int nSecs)
    : m_timeSpan(nSecs + 60 * (static_cast<time_t>(nMins) + 60 * (nHours + 24 * static_cast<time_t>(lDays)))) {}

CString CTimeSpan::Format(LPCSTR pFormat) const {
    std::string out;
    if (!pFormat) return CString();
    // The fields are taken from the magnitude so that none comes out negative by itself; the sign
    // is put back by %D and %H only.
    CTimeSpan mag(m_timeSpan < 0 ? -m_timeSpan : m_timeSpan);
    for (const char* p = pFormat; *p; ++p) {
        if (*p != '%' || !p[1]) {
            out += *p;
            continue;
        }
        char buf[32];
        switch (*++p) {
        case 'D':
            snprintf(buf, sizeof buf, "%s%lld", m_timeSpan < 0 ? "-" : "", static_cast<long long>(mag.GetDays()));
            out += buf;
            break;
        case 'H':
            snprintf(buf, sizeof buf, "%s%02ld", m_timeSpan < 0 ? "-" : "", static_cast<long>(mag.GetHours()));
            out += buf;
            break;
        case 'M':
            snprintf(buf, sizeof buf, "%02ld", static_cast<long>(mag.GetMinutes()));
            out += buf;
            break;
        case 'S':
            snprintf(buf, sizeof buf, "%02ld", static_cast<long>(mag.GetSeconds()));
            out += buf;
            break;
        case '%':
            out += '%';
            break;
        default:
            // An unknown letter is copied together with its percent sign, so %x stays %x.
            out += '%';
            out += *p;
            break;
        }
    }
    return CString(std::move(out));
}

CTime PASCAL CTime::GetCurrentTime() { return CTime(NtxTime(nullptr)); }

CTime::CTime(int nYear, int nMonth, int nDay, int nHour, int nMin, int nSec, int nDST) {
    struct tm tm {};
    tm.tm_year = nYear - 1900;
    tm.tm_mon = nMonth - 1;
    tm.tm_mday = nDay;
    tm.tm_hour = nHour;
    tm.tm_min = nMin;
    tm.tm_sec = nSec;
    tm.tm_isdst = nDST;
    // mktime normalises fields out of range, so month 13 becomes January of the next year. A
    // negative nDST lets the C library decide on daylight saving.
    time_t t = mktime(&tm);
    m_time = (t == static_cast<time_t>(-1)) ? 0 : t;
}

CTime::CTime(const SYSTEMTIME& st, int nDST)
    : CTime(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, nDST) {}

CTime::CTime(const FILETIME& ft, int) {
    ULONGLONG ticks = (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    // Dividing while unsigned brings the count into signed range before the subtraction; parts of
    // a second are dropped. 116444736000000000 ticks become 11644473600 seconds and so m_time 0.
    m_time = static_cast<time_t>(static_cast<LONGLONG>(ticks / kTicksPerSecond) - kEpochDiff);
}

BOOL CTime::IsValidFILETIME(const FILETIME& ft) {
    ULONGLONG ticks = (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return static_cast<LONGLONG>(ticks / kTicksPerSecond) >= kEpochDiff;
}

struct tm* CTime::GetLocalTm(struct tm* ptm) const {
    if (!ptm) return nullptr;
    // POSIX does not oblige localtime_r to read the time zone, so tzset runs once, on the first
    // call from any thread.
    static const bool zoneRead = (tzset(), true);
    (void)zoneRead;
    return localtime_r(&m_time, ptm);
}

struct tm* CTime::GetGmtTm(struct tm* ptm) const {
    if (!ptm) return nullptr;
    return gmtime_r(&m_time, ptm);
}

BOOL CTime::GetAsSystemTime(SYSTEMTIME& st) const {
    struct tm tm;
    // These are the years a Windows SYSTEMTIME can hold.
    if (!GetLocalTm(&tm) || tm.tm_year + 1900 < 1601 || tm.tm_year + 1900 > 30827) return FALSE;
    st.wYear = static_cast<WORD>(tm.tm_year + 1900);
    st.wMonth = static_cast<WORD>(tm.tm_mon + 1);
    st.wDayOfWeek = static_cast<WORD>(tm.tm_wday);
    st.wDay = static_cast<WORD>(tm.tm_mday);
    st.wHour = static_cast<WORD>(tm.tm_hour);
    st.wMinute = static_cast<WORD>(tm.tm_min);
    st.wSecond = static_cast<WORD>(tm.tm_sec);
    st.wMilliseconds = 0;
    return TRUE;
}

BOOL CTime::GetAsFileTime(FILETIME& ft) const {
    // Times before 1601 would make the sum below negative, which the unsigned tick count cannot
    // express.
    if (m_time < -kEpochDiff) return FALSE;
    ULONGLONG ticks = static_cast<ULONGLONG>(m_time + kEpochDiff) * kTicksPerSecond;
    ft.dwLowDateTime = static_cast<DWORD>(ticks);
    ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return TRUE;
}

// Defines one getter per field, each in local time and 0 if the conversion fails. GetDayOfWeek
// adds 1 to tm_wday, so Sunday is 1, unlike wDayOfWeek above, where it is 0.
#define AFX_TM_FIELD(name, expr)      \
    int CTime::name() const {         \
        struct tm tm;                 \
        if (!GetLocalTm(&tm)) return 0; \
        return expr;                  \
    }
AFX_TM_FIELD(GetYear, tm.tm_year + 1900)
AFX_TM_FIELD(GetMonth, tm.tm_mon + 1)
AFX_TM_FIELD(GetDay, tm.tm_mday)
AFX_TM_FIELD(GetHour, tm.tm_hour)
AFX_TM_FIELD(GetMinute, tm.tm_min)
AFX_TM_FIELD(GetSecond, tm.tm_sec)
AFX_TM_FIELD(GetDayOfWeek, tm.tm_wday + 1)
#undef AFX_TM_FIELD

CString CTime::Format(LPCSTR pFormat) const {
    struct tm tm;
    return StrFTime(pFormat, GetLocalTm(&tm));
}

CString CTime::FormatGmt(LPCSTR pFormat) const {
    struct tm tm;
    return StrFTime(pFormat, GetGmtTm(&tm));
}

CString CTime::Format(UINT nFormatID) const {
    CString fmt;
    fmt.LoadString(nFormatID);
    return Format(fmt);
}

CString CTime::FormatGmt(UINT nFormatID) const {
    CString fmt;
    fmt.LoadString(nFormatID);
    return FormatGmt(fmt);
}
