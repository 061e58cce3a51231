// SYSTEMTIME, FILETIME, local time and time zones, DOS dates, on the clock.
#include "kernel_internal.h"

#include <cstring>
#include <ctime>

namespace {

// Converts between SYSTEMTIME fields, FILETIME counts, DOS date words, UTC and local time. Most
// paths go through one 64-bit count of 100 ns units since 1601: stToValue builds it from fields,
// valueToSt splits it again, and offsets are added in between. The calendar helpers count days
// from 1970, so the constants here shift between the two epochs. The host's own zone comes from
// localtime_r and mktime, while a zone record given by the caller is worked out from its month and
// weekday rules. The helpers trust their input, so the public conversions validate fields before
// calling stToValue.
constexpr int64_t k100nsPerMs = 10000;
constexpr int64_t k100nsPerSec = 10000000;
constexpr int64_t kMsPerDay = 86400000;
// The same gap as kDays1601To1970, in seconds: 134774 * 86400 = 11644473600. The two must agree.
constexpr int64_t kUnixTo1601Secs = 11644473600;
constexpr int64_t kDays1601To1970 = 134774;

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the year before and the leap
    // day comes last.
    y -= m <= 2;
    // Division truncates toward zero; taking off 399 first makes it round down for negative years.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the March-based year. 1970-01-01 becomes year 1969, month index 10, so doy is 306,
    // doe is 135080, and 4 * 146097 + 135080 - 719468 gives 0.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of daysFromCivil, through the same 400-year eras of 146097 days.
void civilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days before dividing by 365. For 1970-01-01, doe is 135080 and (135080 -
    // 92 + 3 - 0) / 365 gives 369, the March-based year 1969.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1..12, since it indexes the table; validSystemTime tests the month before it calls
// this.
int daysInMonth(int y, int m) {
    static const int dim[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : dim[m - 1];
}

uint64_t ftValue(const FILETIME* ft) { return (static_cast<uint64_t>(ft->dwHighDateTime) << 32) | ft->dwLowDateTime; }

void ftSet(FILETIME* ft, uint64_t v) {
    ft->dwLowDateTime = static_cast<DWORD>(v);
    ft->dwHighDateTime = static_cast<DWORD>(v >> 32);
}

// wDayOfWeek is not checked, because the conversion works from the date alone. The year limits
// keep the count non-negative and within a signed 64-bit value.
bool validSystemTime(const SYSTEMTIME* st) {
    return st->wYear >= 1601 && st->wYear <= 30827 && st->wMonth >= 1 && st->wMonth <= 12 && st->wDay >= 1 &&
           st->wDay <= daysInMonth(st->wYear, st->wMonth) && st->wHour < 24 && st->wMinute < 60 &&
           st->wSecond < 60 && st->wMilliseconds < 1000;
}

// 100 ns units since 1601 of a valid SYSTEMTIME.
uint64_t stToValue(const SYSTEMTIME* st) {
    int64_t days = daysFromCivil(st->wYear, st->wMonth, st->wDay) + kDays1601To1970;
    int64_t ms = days * kMsPerDay + ((st->wHour * 60 + st->wMinute) * 60 + st->wSecond) * 1000LL + st->wMilliseconds;
    return static_cast<uint64_t>(ms) * k100nsPerMs;
}

void valueToSt(uint64_t v, SYSTEMTIME* st) {
    // Anything finer than a millisecond is dropped here.
    int64_t ms = static_cast<int64_t>(v / k100nsPerMs);
    int64_t days = ms / kMsPerDay;
    int64_t rem = ms % kMsPerDay;
    int64_t y;
    unsigned m, d;
    civilFromDays(days - kDays1601To1970, &y, &m, &d);
    st->wYear = static_cast<WORD>(y);
    st->wMonth = static_cast<WORD>(m);
    st->wDay = static_cast<WORD>(d);
    st->wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
    st->wHour = static_cast<WORD>(rem / 3600000);
    st->wMinute = static_cast<WORD>(rem / 60000 % 60);
    st->wSecond = static_cast<WORD>(rem / 1000 % 60);
    st->wMilliseconds = static_cast<WORD>(rem % 1000);
}

// Dividing before the epoch shift rounds down for dates before 1970 too, which come out negative.
int64_t valueToUnix(uint64_t v) { return static_cast<int64_t>(v / k100nsPerSec) - kUnixTo1601Secs; }

// Seconds east of UTC at instant t, the opposite sign of a Win32 bias: one hour east is 3600 here
// and -60 there. Gives 0 if the time cannot be converted.
long gmtoffAt(time_t t, int* isdst = nullptr, char* zone = nullptr, size_t zoneLen = 0) {
    struct tm tm;
    if (!::localtime_r(&t, &tm)) return 0;
    if (isdst) *isdst = tm.tm_isdst > 0;
    if (zone && zoneLen) {
        std::strncpy(zone, tm.tm_zone ? tm.tm_zone : "", zoneLen - 1);
        // strncpy leaves out the terminator when the name fills the space.
        zone[zoneLen - 1] = 0;
    }
    return tm.tm_gmtoff;
}

time_t nowUnix() { return NtxTime(nullptr); }

// The local date of a month/week/weekday rule of a time zone record in `year`
// (wDay 1..5, 5 = last), as 100 ns since 1601 in local time.
uint64_t ruleInstant(int year, const SYSTEMTIME& r) {
    // Weekday of the first of the month, with Sunday as 0; the + 1 is there because day 0 of 1601
    // was a Monday.
    int first = static_cast<int>((daysFromCivil(year, r.wMonth, 1) + kDays1601To1970 + 1) % 7);
    // First matching weekday plus whole weeks, then back a week while past the month's end. The
    // last Sunday of March 2021 (first = 1, wDay = 5) gives 1 + 6 + 28 = 35, then 28.
    int day = 1 + (r.wDayOfWeek - first + 7) % 7 + (r.wDay - 1) * 7;
    while (day > daysInMonth(year, r.wMonth)) day -= 7;
    SYSTEMTIME s{};
    s.wYear = static_cast<WORD>(year);
    s.wMonth = r.wMonth;
    s.wDay = static_cast<WORD>(day);
    s.wHour = r.wHour;
    s.wMinute = r.wMinute;
    s.wSecond = r.wSecond;
    return stToValue(&s);
}

// Is the local time `local` (100 ns since 1601) in daylight time under `tz`?
bool tzIsDaylight(const TIME_ZONE_INFORMATION* tz, uint64_t local, int year) {
    // A month of 0 marks a zone without daylight time.
    if (tz->DaylightDate.wMonth == 0 || tz->StandardDate.wMonth == 0) return false;
    uint64_t dstStart = ruleInstant(year, tz->DaylightDate);
    uint64_t dstEnd = ruleInstant(year, tz->StandardDate);
    // If daylight time starts in October and ends in April, the start lies after the end, so both
    // January and December count as daylight.
    if (dstStart < dstEnd) return local >= dstStart && local < dstEnd;
    return local >= dstStart || local < dstEnd;  // southern hemisphere
}

// Writes at most n - 1 characters and a terminator, so n must be at least 1. The unsigned cast
// keeps bytes above 127 from being sign-extended.
void widen(WCHAR* out, const char* in, size_t n) {
    size_t i = 0;
    for (; in[i] && i + 1 < n; ++i) out[i] = static_cast<unsigned char>(in[i]);
    out[i] = 0;
}

}  // namespace

void GetSystemTimeAsFileTime(LPFILETIME ft) {
    if (ft) ftSet(ft, ntx::k::UtcNow100ns());
}

void GetSystemTime(LPSYSTEMTIME st) {
    if (st) valueToSt(ntx::k::UtcNow100ns(), st);
}

void GetLocalTime(LPSYSTEMTIME st) {
    if (!st) return;
    uint64_t utc = ntx::k::UtcNow100ns();
    long off = gmtoffAt(static_cast<time_t>(valueToUnix(utc)));
    // A negative offset wraps when cast to unsigned, and the addition wraps back, so this
    // subtracts correctly west of UTC.
    valueToSt(utc + static_cast<uint64_t>(static_cast<int64_t>(off) * k100nsPerSec), st);
}

BOOL FileTimeToSystemTime(const FILETIME* ft, LPSYSTEMTIME st) {
    if (!ft || !st || ftValue(ft) > 0x7FFFFFFFFFFFFFFFull) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    valueToSt(ftValue(ft), st);
    return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, LPFILETIME ft) {
    if (!st || !ft || !validSystemTime(st)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ftSet(ft, stToValue(st));
    return TRUE;
}

LONG CompareFileTime(const FILETIME* a, const FILETIME* b) {
    uint64_t x = ftValue(a), y = ftValue(b);
    // Compared instead of subtracted, because a 64-bit difference need not fit in a LONG.
    return x < y ? -1 : (x > y ? 1 : 0);
}

BOOL FileTimeToLocalFileTime(const FILETIME* in, LPFILETIME out) {
    if (!in || !out) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The bias in force now, whatever the date (the platform's rule).
    int64_t off = gmtoffAt(nowUnix());
    ftSet(out, ftValue(in) + static_cast<uint64_t>(off * k100nsPerSec));
    return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* in, LPFILETIME out) {
    if (!in || !out) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Uses the same current offset as FileTimeToLocalFileTime, so a round trip restores the value
    // unless the offset changes in between.
    int64_t off = gmtoffAt(nowUnix());
    ftSet(out, ftValue(in) - static_cast<uint64_t>(off * k100nsPerSec));
    return TRUE;
}

BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* tz, const SYSTEMTIME* utc, LPSYSTEMTIME local) {
    if (!utc || !local || !validSystemTime(utc)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    uint64_t v = stToValue(utc);
    int64_t offSecs;
    if (!tz) {
        offSecs = gmtoffAt(static_cast<time_t>(valueToUnix(v)));  // the bias at that date
    } else {
        // The zone's rules are written in local time, so the UTC value is moved to standard local
        // time before asking about daylight time.
        int64_t stdLocal = static_cast<int64_t>(v) - static_cast<int64_t>(tz->Bias + tz->StandardBias) * 60 * k100nsPerSec;
        bool dst = tzIsDaylight(tz, static_cast<uint64_t>(stdLocal), utc->wYear);
        // A bias is the minutes added to local time to reach UTC, hence the minus: Bias 300 with
        // DaylightBias -60 gives -14400 seconds.
        offSecs = -static_cast<int64_t>(tz->Bias + (dst ? tz->DaylightBias : tz->StandardBias)) * 60;
    }
    int64_t lv = static_cast<int64_t>(v) + offSecs * k100nsPerSec;
    // The first hours of 1601 fall before the epoch in a zone west of UTC and cannot be
    // represented.
    if (lv < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    valueToSt(static_cast<uint64_t>(lv), local);
    return TRUE;
}

BOOL TzSpecificLocalTimeToSystemTime(const TIME_ZONE_INFORMATION* tz, const SYSTEMTIME* local, LPSYSTEMTIME utc) {
    if (!local || !utc || !validSystemTime(local)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    uint64_t lv = stToValue(local);
    int64_t offSecs;
    if (!tz) {
        struct tm tm{};
        tm.tm_year = local->wYear - 1900;
        tm.tm_mon = local->wMonth - 1;
        tm.tm_mday = local->wDay;
        tm.tm_hour = local->wHour;
        tm.tm_min = local->wMinute;
        tm.tm_sec = local->wSecond;
        // Lets mktime decide whether daylight time applies.
        tm.tm_isdst = -1;
        time_t t = ::mktime(&tm);
        // The offset of the instant that local time names (the later one in
        // a gap, the earlier one when the hour repeats).
        int64_t naive = valueToUnix(lv);
        // Local fields read as UTC, minus the true instant, give the offset: 12:00 local at 10:00
        // UTC gives 7200.
        offSecs = naive - static_cast<int64_t>(t);
    } else {
        // The input is already wall-clock time, so it can be held against the rules without a
        // shift.
        bool dst = tzIsDaylight(tz, lv, local->wYear);
        offSecs = -static_cast<int64_t>(tz->Bias + (dst ? tz->DaylightBias : tz->StandardBias)) * 60;
    }
    int64_t uv = static_cast<int64_t>(lv) - offSecs * k100nsPerSec;
    if (uv < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    valueToSt(static_cast<uint64_t>(uv), utc);
    return TRUE;
}

DWORD GetTimeZoneInformation(LPTIME_ZONE_INFORMATION tzi) {
    if (!tzi) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return TIME_ZONE_ID_INVALID;
    }
    std::memset(tzi, 0, sizeof *tzi);
    time_t now = nowUnix();
    struct tm nowTm;
    ::localtime_r(&now, &nowTm);
    int year = nowTm.tm_year + 1900;
    // Sample the offset at the start of each month to find the transitions.
    long offs[13];
    int dsts[13];
    char zoneStd[32] = "", zoneDst[32] = "";
    // Thirteen samples bracket all twelve months; the last is 1 January of the next year, so a
    // change in December is seen too.
    for (int m = 0; m <= 12; ++m) {
        int64_t t = (m < 12 ? daysFromCivil(year, m + 1, 1) : daysFromCivil(year + 1, 1, 1)) * 86400;
        char zone[32];
        offs[m] = gmtoffAt(static_cast<time_t>(t), &dsts[m], zone, sizeof zone);
        std::strcpy(dsts[m] ? zoneDst : zoneStd, zone);
    }
    long stdOff = offs[0], dstOff = offs[0];
    bool hasDst = false;
    for (int m = 0; m <= 12; ++m) {
        if (dsts[m]) {
            dstOff = offs[m];
            hasDst = true;
        } else {
            stdOff = offs[m];
        }
    }
    tzi->Bias = static_cast<LONG>(-stdOff / 60);
    tzi->StandardBias = 0;
    widen(tzi->StandardName, zoneStd, 32);
    widen(tzi->DaylightName, hasDst ? zoneDst : zoneStd, 32);
    if (!hasDst) return TIME_ZONE_ID_UNKNOWN;
    // Relative to the standard offset: 3600 in winter and 7200 in summer give -60.
    tzi->DaylightBias = static_cast<LONG>(-(dstOff - stdOff) / 60);
    for (int m = 0; m < 12; ++m) {
        if (dsts[m] == dsts[m + 1]) continue;
        // The first second of the new offset, between the two samples.
        int64_t lo = daysFromCivil(year, m + 1, 1) * 86400;
        int64_t hi = (m < 11 ? daysFromCivil(year, m + 2, 1) : daysFromCivil(year + 1, 1, 1)) * 86400;
        int d0 = 0;
        gmtoffAt(static_cast<time_t>(lo), &d0);
        // Binary search that keeps lo on the old daylight flag and hi on the new one until they
        // are adjacent. It relies on a single change between the samples; a 31-day month takes at
        // most 22 steps.
        while (hi - lo > 1) {
            int64_t mid = lo + (hi - lo) / 2;
            int dm = 0;
            gmtoffAt(static_cast<time_t>(mid), &dm);
            if (dm == d0) lo = mid; else hi = mid;
        }
        // lo is now the last second before the change. A change at 01:00 UTC with an old offset of
        // 3600 is recorded as 02:00.
        long oldOff = gmtoffAt(static_cast<time_t>(lo));
        // The transition as the wall clock shows it just before the change.
        uint64_t local = static_cast<uint64_t>((hi + oldOff + kUnixTo1601Secs) * k100nsPerSec);
        SYSTEMTIME st;
        valueToSt(local, &st);
        // wYear stays 0, which marks a rule that recurs every year.
        SYSTEMTIME rule{};
        rule.wMonth = st.wMonth;
        rule.wDayOfWeek = st.wDayOfWeek;
        // Turns the date into a week number, the form ruleInstant reads. In March, day 28 has no
        // same weekday after it and gives 5 (last); day 14 gives 13 / 7 + 1 = 2.
        rule.wDay = static_cast<WORD>(st.wDay + 7 > daysInMonth(st.wYear, st.wMonth) ? 5 : (st.wDay - 1) / 7 + 1);
        rule.wHour = st.wHour;
        rule.wMinute = st.wMinute;
        rule.wSecond = st.wSecond;
        // The flag after the change tells which rule this is: entering daylight time fills
        // DaylightDate.
        if (dsts[m + 1]) tzi->DaylightDate = rule; else tzi->StandardDate = rule;
    }
    return nowTm.tm_isdst > 0 ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
}

BOOL DosDateTimeToFileTime(WORD date, WORD time, LPFILETIME ft) {
    SYSTEMTIME st{};
    // The date packs 7 bits of year since 1980, 4 of month and 5 of day: 0x5A21 is 2025-01-01.
    // Seconds are stored in steps of two.
    st.wYear = static_cast<WORD>(1980 + (date >> 9));
    st.wMonth = static_cast<WORD>((date >> 5) & 15);
    st.wDay = static_cast<WORD>(date & 31);
    st.wHour = static_cast<WORD>(time >> 11);
    st.wMinute = static_cast<WORD>((time >> 5) & 63);
    st.wSecond = static_cast<WORD>((time & 31) * 2);
    // The bit fields can hold impossible values, such as month 0 or second 62; the validation in
    // this call rejects them.
    return SystemTimeToFileTime(&st, ft);
}

BOOL FileTimeToDosDateTime(const FILETIME* ft, LPWORD date, LPWORD time) {
    SYSTEMTIME st;
    if (!FileTimeToSystemTime(ft, &st)) return FALSE;
    // Seven bits of year reach 1980 + 127 = 2107. Odd seconds are rounded down below: 59 is stored
    // as 29 and reads back as 58.
    if (st.wYear < 1980 || st.wYear > 2107 || !date || !time) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *date = static_cast<WORD>(((st.wYear - 1980) << 9) | (st.wMonth << 5) | st.wDay);
    *time = static_cast<WORD>((st.wHour << 11) | (st.wMinute << 5) | (st.wSecond / 2));
    return TRUE;
}
