// SYSTEMTIME/FILETIME conversions, local time and time zones, DOS dates.
#include "ntx_win32.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <clocale>
#include <cstring>
#include <ctime>
#include <locale.h>
#include <string>

namespace {

// Checks date and time conversion, time zones, DOS dates and formatted text, mostly through tables
// of cases. Inputs are built here and compared as single 64-bit counts of 100 ns units, which the
// small helpers get by calling the conversions under test. Zone and format tests work on
// process-wide state, namely TZ, LC_ALL and the manual clock, so the order of setting these and
// calling in matters. Values are narrowed to WORD unchecked and the weekday stays 0, which lets
// the tables hold impossible dates.
SYSTEMTIME makeSt(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(y);
    st.wMonth = static_cast<WORD>(mo);
    st.wDay = static_cast<WORD>(d);
    st.wHour = static_cast<WORD>(h);
    st.wMinute = static_cast<WORD>(mi);
    st.wSecond = static_cast<WORD>(s);
    st.wMilliseconds = static_cast<WORD>(ms);
    return st;
}

// The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
ULONGLONG ftv(const FILETIME& ft) { return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }
// The inverse of ftv: 0x180000000 splits into low 0x80000000 and high 1. The low half comes first
// in FILETIME, and the cast drops the upper bits.
FILETIME ftOf(ULONGLONG v) { return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)}; }

// Uses EXPECT because a fatal assertion cannot stand in a function that returns a value; a refused
// date marks the test failed and the caller goes on.
ULONGLONG toFt(const SYSTEMTIME& st) {
    FILETIME ft{};
    EXPECT_TRUE(SystemTimeToFileTime(&st, &ft));
    return ftv(ft);
}

SYSTEMTIME toSt(ULONGLONG v) {
    FILETIME ft = ftOf(v);
    SYSTEMTIME st{};
    EXPECT_TRUE(FileTimeToSystemTime(&ft, &st));
    return st;
}

// tzset makes the C library read TZ again. The change holds for the whole process until the next
// call.
void pinZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
}

// A POSIX rule, so no zone database is needed. The sign is reversed: -1 means one hour ahead of
// UTC. Daylight time runs from the last Sunday of March (week 5, at 02:00 by default) to the last
// Sunday of October at 03:00.
constexpr const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";

TEST(Time, FileTimeAndSystemTimeRoundTrip) {
    struct Case {
        SYSTEMTIME st;
        ULONGLONG ft;
        // Sunday is 0. The inputs leave the weekday at 0, so these values can only come from the
        // conversion back: 1 January 1601 was a Monday, 1 January 1970 a Thursday.
        int dow;
    } cases[] = {
        {makeSt(1601, 1, 1), 0ull, 1},
        {makeSt(1970, 1, 1), 116444736000000000ull, 4},
        {makeSt(2000, 2, 29, 12, 34, 56, 789), 125963012967890000ull, 2},  // leap day of a 400-year
        {makeSt(2038, 1, 19, 3, 14, 8), 137919572480000000ull, 2},         // past 32-bit time_t
        {makeSt(9999, 12, 31, 23, 59, 59, 999), 2650467743999990000ull, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.st.wYear);
        EXPECT_EQ(toFt(c.st), c.ft);
        SYSTEMTIME back = toSt(c.ft);
        EXPECT_EQ(back.wYear, c.st.wYear);
        EXPECT_EQ(back.wMonth, c.st.wMonth);
        EXPECT_EQ(back.wDay, c.st.wDay);
        EXPECT_EQ(back.wHour, c.st.wHour);
        EXPECT_EQ(back.wMinute, c.st.wMinute);
        EXPECT_EQ(back.wSecond, c.st.wSecond);
        EXPECT_EQ(back.wMilliseconds, c.st.wMilliseconds);
        EXPECT_EQ(back.wDayOfWeek, c.dow);
    }
    // Sub-millisecond units are dropped, not rounded.
    EXPECT_EQ(toSt(9999).wMilliseconds, 0);
    // One millisecond is 10000 units of 100 ns, so 9999 still reads as 0.
    EXPECT_EQ(toSt(10000).wMilliseconds, 1);
}

TEST(Time, ImpossibleDatesAreRefusedWith87) {
    // Each entry breaks one limit. 1900 is no leap year, being a century not divisible by 400. The
    // last two lie one day outside the accepted span, which runs from 1601 to the end of 30827.
    const SYSTEMTIME bad[] = {
        makeSt(2023, 2, 29), makeSt(1900, 2, 29), makeSt(2024, 2, 30), makeSt(2024, 4, 31),
        makeSt(2024, 13, 1), makeSt(2024, 0, 1),  makeSt(2024, 1, 0),  makeSt(2024, 1, 1, 24),
        makeSt(2024, 1, 1, 0, 60), makeSt(2024, 1, 1, 0, 0, 60), makeSt(2024, 1, 1, 0, 0, 0, 1000),
        makeSt(1600, 12, 31), makeSt(30828, 1, 1),
    };
    for (const auto& st : bad) {
        SCOPED_TRACE(testing::Message() << st.wYear << "-" << st.wMonth << "-" << st.wDay << " " << st.wHour << ":"
                                        << st.wMinute << ":" << st.wSecond << "." << st.wMilliseconds);
        FILETIME ft{};
        SetLastError(0);
        EXPECT_FALSE(SystemTimeToFileTime(&st, &ft));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    // 2000 divides by 400, so this 29 February exists, unlike the one of 1900.
    SYSTEMTIME ok = makeSt(2000, 2, 29);
    FILETIME ft;
    EXPECT_TRUE(SystemTimeToFileTime(&ok, &ft));
    ok = makeSt(30827, 12, 31, 23, 59, 59, 999);
    EXPECT_TRUE(SystemTimeToFileTime(&ok, &ft));
    // With the top bit set the count is negative as a signed number, and it is refused rather than
    // turned into a far date.
    FILETIME negative = ftOf(0x8000000000000000ull);
    SYSTEMTIME st;
    SetLastError(0);
    EXPECT_FALSE(FileTimeToSystemTime(&negative, &st));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(Time, CompareFileTimeIsUnsigned64Bit) {
    // a and b differ only in the low half. c has a smaller low half than b but a larger high half,
    // so the high half has to decide.
    FILETIME a = ftOf(0x0000000180000000ull), b = ftOf(0x00000001FFFFFFFFull), c = ftOf(0x0000000200000000ull);
    // Read as signed, this value would be negative and sort below c.
    FILETIME top = ftOf(0xFFFFFFFF00000000ull);
    EXPECT_EQ(CompareFileTime(&a, &b), -1);
    EXPECT_EQ(CompareFileTime(&c, &b), 1);
    EXPECT_EQ(CompareFileTime(&b, &b), 0);
    EXPECT_EQ(CompareFileTime(&top, &c), 1);
}

// The current bias (the platform's rule) against the bias of the date.
TEST(Time, CurrentBiasAgainstDateBiasAcrossDst) {
    pinZone(kBerlin);
    NtxClockInstall(NTX_CLOCK_MANUAL);
    struct Case {
        SYSTEMTIME now;         // the clock's UTC time
        SYSTEMTIME utc;         // a date to convert
        int currentLocalHour;   // FileTimeToLocalFileTime
        int dateLocalHour;      // SystemTimeToTzSpecificLocalTime
    } cases[] = {
        {makeSt(2024, 1, 15, 12), makeSt(2024, 7, 1, 10), 11, 12},   // winter now, summer date
        {makeSt(2024, 7, 15, 12), makeSt(2024, 1, 10, 10), 12, 11},  // summer now, winter date
        {makeSt(2024, 7, 15, 12), makeSt(2024, 7, 1, 10), 12, 12},
        {makeSt(2024, 1, 15, 12), makeSt(2024, 3, 31, 0, 59), 1, 1},  // a minute before the change
        {makeSt(2024, 1, 15, 12), makeSt(2024, 3, 31, 1, 0), 2, 3},   // at the change
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "now month " << c.now.wMonth << ", date " << c.utc.wMonth << "-"
                                        << c.utc.wDay << " " << c.utc.wHour << ":" << c.utc.wMinute);
        // Set anew for each case, since FileTimeToLocalFileTime takes its bias from the clock's
        // present date, not from the date it converts.
        ASSERT_TRUE(NtxClockSetUtc(&c.now));
        FILETIME u = ftOf(toFt(c.utc)), l{}, back{};
        ASSERT_TRUE(FileTimeToLocalFileTime(&u, &l));
        // In the first row it is January, so 10:00 UTC in July gains one hour and gives 11; the
        // date-aware call below adds the two hours of July and gives 12.
        EXPECT_EQ(toSt(ftv(l)).wHour, c.currentLocalHour);
        ASSERT_TRUE(LocalFileTimeToFileTime(&l, &back));
        // The way back uses the same present bias, so the round trip is exact even where the local
        // hour differs from the date's own.
        EXPECT_EQ(ftv(back), ftv(u));

        SYSTEMTIME local{}, utcBack{};
        ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &c.utc, &local));
        EXPECT_EQ(local.wHour, c.dateLocalHour);
        EXPECT_EQ(local.wMinute, c.utc.wMinute);
        // No case falls in the hour that occurs twice in October, so each local time has just one
        // UTC time to return to.
        ASSERT_TRUE(TzSpecificLocalTimeToSystemTime(nullptr, &local, &utcBack));
        EXPECT_EQ(toFt(utcBack), toFt(c.utc));

        // The zone record of this year gives the same answers.
        TIME_ZONE_INFORMATION tzi;
        // The result may be standard or daylight, depending on the row's clock, so only failure is
        // excluded.
        ASSERT_NE(GetTimeZoneInformation(&tzi), TIME_ZONE_ID_INVALID);
        SYSTEMTIME viaRecord{};
        ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(&tzi, &c.utc, &viaRecord));
        EXPECT_EQ(toFt(viaRecord), toFt(local));
        ASSERT_TRUE(TzSpecificLocalTimeToSystemTime(&tzi, &local, &utcBack));
        EXPECT_EQ(toFt(utcBack), toFt(c.utc));
    }
    SYSTEMTIME now = makeSt(2024, 7, 1, 10, 30);
    NtxClockSetUtc(&now);
    SYSTEMTIME lt;
    GetLocalTime(&lt);
    // July is two hours ahead of UTC: 10:30 becomes 12:30.
    EXPECT_EQ(lt.wHour, 12);
    EXPECT_EQ(lt.wMinute, 30);
    // TZ belongs to the process, so it is put back to UTC for whatever runs next.
    pinZone("UTC");
}

TEST(Time, TimeZoneInformation) {
    NtxClockInstall(NTX_CLOCK_MANUAL);
    pinZone(kBerlin);
    SYSTEMTIME winter = makeSt(2024, 1, 15, 12), summer = makeSt(2024, 7, 15, 12);
    NtxClockSetUtc(&winter);
    TIME_ZONE_INFORMATION tzi;
    EXPECT_EQ(GetTimeZoneInformation(&tzi), TIME_ZONE_ID_STANDARD);
    // Biases are minutes to add to local time to get UTC, hence negative east of Greenwich. In
    // summer both parts add up: -60 and -60 make -120, two hours ahead.
    EXPECT_EQ(tzi.Bias, -60);
    EXPECT_EQ(tzi.StandardBias, 0);
    EXPECT_EQ(tzi.DaylightBias, -60);
    // Last Sunday of March at 02:00, last Sunday of October at 03:00.
    EXPECT_EQ(tzi.DaylightDate.wMonth, 3);
    // In a yearly rule wDay is not a day of the month but which such weekday is meant, with 5 for
    // the last one.
    EXPECT_EQ(tzi.DaylightDate.wDay, 5);
    EXPECT_EQ(tzi.DaylightDate.wDayOfWeek, 0);
    EXPECT_EQ(tzi.DaylightDate.wHour, 2);
    EXPECT_EQ(tzi.StandardDate.wMonth, 10);
    EXPECT_EQ(tzi.StandardDate.wDay, 5);
    EXPECT_EQ(tzi.StandardDate.wDayOfWeek, 0);
    // Each change is given in the local time in force just before it, so the return to standard
    // time is at 03:00 daylight time.
    EXPECT_EQ(tzi.StandardDate.wHour, 3);
    EXPECT_EQ(tzi.StandardName[0], 'C');
    NtxClockSetUtc(&summer);
    EXPECT_EQ(GetTimeZoneInformation(&tzi), TIME_ZONE_ID_DAYLIGHT);

    // Southern hemisphere: daylight time spans the turn of the year.
    pinZone("AEST-10AEDT,M10.1.0,M4.1.0/3");
    NtxClockSetUtc(&winter);  // January: summer there
    // The start month, 10, is later than the end month, 4, so a plain test for lying between the
    // two would get January wrong.
    EXPECT_EQ(GetTimeZoneInformation(&tzi), TIME_ZONE_ID_DAYLIGHT);
    EXPECT_EQ(tzi.Bias, -600);
    EXPECT_EQ(tzi.DaylightBias, -60);
    EXPECT_EQ(tzi.DaylightDate.wMonth, 10);
    EXPECT_EQ(tzi.DaylightDate.wDay, 1);
    EXPECT_EQ(tzi.StandardDate.wMonth, 4);
    EXPECT_EQ(tzi.StandardDate.wDay, 1);
    EXPECT_EQ(tzi.StandardDate.wHour, 3);
    // The last date is 07:00 on 1 January 2025 in local time, so the conversion also crosses into
    // a new year while daylight time is on.
    for (const SYSTEMTIME& utc : {makeSt(2024, 1, 10, 0), makeSt(2024, 7, 10, 0), makeSt(2024, 12, 31, 20)}) {
        SYSTEMTIME viaZone{}, viaRecord{};
        ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &utc, &viaZone));
        ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(&tzi, &utc, &viaRecord));
        EXPECT_EQ(toFt(viaRecord), toFt(viaZone)) << utc.wMonth;
    }
    SYSTEMTIME jan{}, jul{};
    SYSTEMTIME janUtc = makeSt(2024, 1, 10, 0), julUtc = makeSt(2024, 7, 10, 0);
    SystemTimeToTzSpecificLocalTime(nullptr, &janUtc, &jan);
    SystemTimeToTzSpecificLocalTime(nullptr, &julUtc, &jul);
    // Midnight UTC shows the offset directly: 11 hours with daylight time in January, 10 without
    // it in July.
    EXPECT_EQ(jan.wHour, 11);
    EXPECT_EQ(jul.wHour, 10);

    pinZone("UTC");
    EXPECT_EQ(GetTimeZoneInformation(&tzi), TIME_ZONE_ID_UNKNOWN);
    EXPECT_EQ(tzi.Bias, 0);
    // Month 0 marks a record with no change dates, which goes with the UNKNOWN result for a zone
    // without daylight time.
    EXPECT_EQ(tzi.DaylightDate.wMonth, 0);
    EXPECT_EQ(tzi.StandardDate.wMonth, 0);
}

TEST(Time, DosDateTime) {
    struct Case {
        SYSTEMTIME st;
        // The date packs year minus 1980, month and day from bits 9, 5 and 0; the time packs hour,
        // minute and half the seconds from bits 11, 5 and 0. So 2024 is stored as 44, 30 seconds
        // as 15, and 1 January 1980 is 32 + 1 = 0x21.
        WORD date, time;
    } cases[] = {
        {makeSt(1980, 1, 1), 0x0021, 0x0000},
        {makeSt(2024, 2, 29, 13, 45, 30), static_cast<WORD>((44 << 9) | (2 << 5) | 29),
         static_cast<WORD>((13 << 11) | (45 << 5) | 15)},
        {makeSt(2107, 12, 31, 23, 59, 58), static_cast<WORD>((127 << 9) | (12 << 5) | 31),
         static_cast<WORD>((23 << 11) | (59 << 5) | 29)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.st.wYear);
        FILETIME ft{};
        ASSERT_TRUE(DosDateTimeToFileTime(c.date, c.time, &ft));
        EXPECT_EQ(ftv(ft), toFt(c.st));  // no zone shift
        WORD d = 0, t = 0;
        ASSERT_TRUE(FileTimeToDosDateTime(&ft, &d, &t));
        EXPECT_EQ(d, c.date);
        EXPECT_EQ(t, c.time);
    }
    // Two-second resolution: an odd second goes down.
    FILETIME odd = ftOf(toFt(makeSt(2001, 5, 6, 7, 8, 9)));
    WORD d, t;
    ASSERT_TRUE(FileTimeToDosDateTime(&odd, &d, &t));
    // The low five bits count pairs of seconds: 9 seconds give 4, which reads back as 8.
    EXPECT_EQ(t & 31, 4);
    // The years just outside the range: seven bits of year reach from 1980 to 1980 + 127 = 2107.
    for (int year : {1979, 2108}) {
        FILETIME out = ftOf(toFt(makeSt(year, 6, 1)));
        SetLastError(0);
        EXPECT_FALSE(FileTimeToDosDateTime(&out, &d, &t));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    FILETIME ft;
    EXPECT_FALSE(DosDateTimeToFileTime(static_cast<WORD>((44 << 9) | (2 << 5) | 30), 0, &ft));  // 30 February
}

}  // namespace

namespace {

// Formats with either flags or a picture. The returned length includes the terminating null, so
// "23:05" must give 6. On failure the test is marked and an empty string comes back, so the
// uninitialized buffer is never read.
std::string timeText(DWORD flags, const SYSTEMTIME& st, const char* pic = nullptr) {
    char buf[64];
    int n = GetTimeFormat(LOCALE_SYSTEM_DEFAULT, flags, &st, pic, buf, sizeof buf);
    EXPECT_GT(n, 0);
    EXPECT_EQ(static_cast<size_t>(n), n > 0 ? std::strlen(buf) + 1 : 0);
    return n > 0 ? buf : "";
}

std::string dateText(DWORD flags, const SYSTEMTIME& st, const char* pic = nullptr) {
    char buf[128];
    int n = GetDateFormat(LOCALE_SYSTEM_DEFAULT, flags, &st, pic, buf, sizeof buf);
    EXPECT_GT(n, 0);
    return n > 0 ? buf : "";
}

// newlocale returns null for a locale that is not installed. The object serves only as a probe and
// is freed at once.
bool haveLocale(const char* name) {
    locale_t l = newlocale(LC_TIME_MASK, name, nullptr);
    if (l) freelocale(l);
    return l != nullptr;
}

TEST(TimeFormat, TwentyFourHourTable) {
    struct Case {
        const char* locale;
        SYSTEMTIME st;
        DWORD flags;
        const char* expect;
    } cases[] = {
        {"C", makeSt(2024, 2, 29, 23, 0, 0), TIME_NOMINUTESORSECONDS, "23"},
        {"C", makeSt(2024, 2, 29, 23, 5, 9), 0, "23:05:09"},
        {"C", makeSt(2024, 2, 29, 23, 5, 9), TIME_NOSECONDS, "23:05"},
        {"C", makeSt(2024, 2, 29, 7, 5, 9), TIME_FORCE24HOURFORMAT, "07:05:09"},
        {"C", makeSt(2024, 2, 29, 0, 0, 0), TIME_NOSECONDS, "00:00"},
        {"en_US.UTF-8", makeSt(2024, 2, 29, 23, 0, 0), TIME_NOMINUTESORSECONDS, "11 PM"},
        {"en_US.UTF-8", makeSt(2024, 2, 29, 23, 5, 9), 0, "11:05:09 PM"},
        {"en_US.UTF-8", makeSt(2024, 2, 29, 9, 5, 9), TIME_NOSECONDS, "9:05 AM"},
        {"en_US.UTF-8", makeSt(2024, 2, 29, 23, 0, 0), TIME_NOMINUTESORSECONDS | TIME_FORCE24HOURFORMAT, "23"},
        {"en_US.UTF-8", makeSt(2024, 2, 29, 23, 5, 9), TIME_NOTIMEMARKER, "11:05:09"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " -> " + c.expect);
        if (!haveLocale(c.locale)) continue;  // not generated on this machine
        // LC_ALL overrides the other locale variables. It is set before each call because the
        // expected text follows the environment, even though the call names the system default.
        setenv("LC_ALL", c.locale, 1);
        EXPECT_EQ(timeText(c.flags, c.st), c.expect);
    }
    // Back to C, as the AM/PM text below depends on the locale.
    setenv("LC_ALL", "C", 1);
    SYSTEMTIME st = makeSt(2024, 2, 29, 14, 7, 3);
    // hh is the padded 12-hour form, so 14 becomes 02, and quoted text is copied as it stands.
    EXPECT_EQ(timeText(0, st, "hh':'mm tt"), "02:07 PM");
    // Single letters are not padded, and a capital H counts 24 hours.
    EXPECT_EQ(timeText(0, st, "H.m.s"), "14.7.3");
}

TEST(TimeFormat, DatesAndBuffers) {
    setenv("LC_ALL", "C", 1);
    SYSTEMTIME st = makeSt(2024, 2, 29, 12);
    // The C locale writes month/day/year with two digits each.
    EXPECT_EQ(dateText(DATE_SHORTDATE, st), "02/29/24");
    EXPECT_EQ(dateText(DATE_LONGDATE, st), "Thursday, February 29, 2024");
    EXPECT_EQ(dateText(0, st, "dddd d MMM yyyy"), "Thursday 29 Feb 2024");
    EXPECT_EQ(dateText(0, st, "yy-MM-dd 'of' ddd"), "24-02-29 of Thu");

    char small[4];
    // A zero size asks for the length needed: eight characters and the terminating null.
    EXPECT_EQ(GetDateFormat(LOCALE_SYSTEM_DEFAULT, DATE_SHORTDATE, &st, nullptr, nullptr, 0), 9);
    SetLastError(0);
    EXPECT_EQ(GetDateFormat(LOCALE_SYSTEM_DEFAULT, DATE_SHORTDATE, &st, nullptr, small, sizeof small), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    SetLastError(0);
    EXPECT_EQ(GetTimeFormat(LOCALE_SYSTEM_DEFAULT, 0, &st, nullptr, small, sizeof small), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    SYSTEMTIME bad = makeSt(2023, 2, 29);
    SetLastError(0);
    // The buffer is too small here as well, yet the error is the one for the date, so the date has
    // to be checked before the size.
    EXPECT_EQ(GetDateFormat(LOCALE_SYSTEM_DEFAULT, DATE_SHORTDATE, &bad, nullptr, small, sizeof small), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    // No time given: the clock's local time.
    NtxClockInstall(NTX_CLOCK_MANUAL);
    SYSTEMTIME now = makeSt(2031, 12, 24, 18, 30);
    NtxClockSetUtc(&now);
    char buf[64];
    ASSERT_GT(GetTimeFormat(LOCALE_SYSTEM_DEFAULT, TIME_NOSECONDS, nullptr, nullptr, buf, sizeof buf), 0);
    // The clock is set in UTC and the text is local time, so the hour comes out unchanged only
    // while the zone is UTC.
    EXPECT_STREQ(buf, "18:30");
    ASSERT_GT(GetDateFormat(LOCALE_SYSTEM_DEFAULT, DATE_SHORTDATE, nullptr, nullptr, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "12/24/31");
}

}  // namespace
