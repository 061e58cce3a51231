// CTime and CTimeSpan under a fixed clock and time zone.
#include <afx.h>
#include <ntx_win32.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Checks clock reading, formatting, field access, conversions and arithmetic of CTime and
// CTimeSpan against exact values. SetUp puts the process clock at 2026-03-05 14:07:09 UTC before
// each fixture test; the other two tests build their values from constants. The leap-day test
// gives its fields in local time, so its epoch value also needs TZ to be UTC.
class FixedClock : public ::testing::Test {
protected:
    void SetUp() override {
        NtxClockInstall(NTX_CLOCK_MANUAL);
        // Zeroed first, so the milliseconds are 0 and the clock starts on a whole second.
        SYSTEMTIME st{};
        st.wYear = 2026;
        st.wMonth = 3;
        st.wDay = 5;
        st.wHour = 14;
        st.wMinute = 7;
        st.wSecond = 9;
        ASSERT_TRUE(NtxClockSetUtc(&st));
    }
};

TEST_F(FixedClock, CurrentTimeComesFromTheProcessClock) {
    CTime now = CTime::GetCurrentTime();
    EXPECT_EQ(now.GetTime(), 1772719629);
    // The step is in milliseconds: 61000 gives the 61 seconds expected below.
    ASSERT_TRUE(NtxClockAdvance(61000));
    EXPECT_EQ((CTime::GetCurrentTime() - now).GetTotalSeconds(), 61);
}

TEST_F(FixedClock, FormatsInLocalTime) {
    // The wanted strings are UTC times, so another zone stops the test here.
    ASSERT_STREQ(getenv("TZ"), "UTC");
    CTime now = CTime::GetCurrentTime();
    struct Case {
        const char* fmt;
        const char* want;
    } cases[] = {
        {"%x %X", "03/05/26 14:07:09"},
        {"%m-%d-%Y %I:%M %p", "03-05-2026 02:07 PM"},
        {"%c", "Thu Mar  5 14:07:09 2026"},
        {"%Y%m%d", "20260305"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_STREQ(now.Format(c.fmt), c.want) << c.fmt;
    EXPECT_EQ(now.GetYear(), 2026);
    EXPECT_EQ(now.GetMonth(), 3);
    EXPECT_EQ(now.GetDay(), 5);
    EXPECT_EQ(now.GetHour(), 14);
    EXPECT_EQ(now.GetDayOfWeek(), 5);  // Thursday, with Sunday as 1
}

TEST(CTimeConversions, FileTimeSystemTimeAndArithmetic) {
    // 2000-02-29 12:00:00 UTC, a leap day.
    CTime leap(2000, 2, 29, 12, 0, 0);
    EXPECT_EQ(leap.GetTime(), 951825600);
    FILETIME ft;
    ASSERT_TRUE(leap.GetAsFileTime(ft));
    EXPECT_EQ(CTime(ft), leap);
    SYSTEMTIME st;
    ASSERT_TRUE(leap.GetAsSystemTime(st));
    EXPECT_EQ(st.wYear, 2000);
    EXPECT_EQ(st.wMonth, 2);
    EXPECT_EQ(st.wDay, 29);
    // SYSTEMTIME counts from Sunday as 0, so Tuesday is 2; GetDayOfWeek would give 3.
    EXPECT_EQ(st.wDayOfWeek, 2);
    EXPECT_EQ(CTime(st), leap);

    CTime next = leap + CTimeSpan(1, 0, 0, 0);
    EXPECT_EQ(next.Format("%Y-%m-%d"), "2000-03-01");
    EXPECT_EQ(next - leap, CTimeSpan(86400));
    EXPECT_TRUE(leap < next);
}

TEST(CTimeSpanFormat, FieldsAndText) {
    struct Case {
        CTimeSpan span;
        const char* fmt;
        const char* want;
    } cases[] = {
        {CTimeSpan(0, 1, 2, 3), "%H:%M:%S", "01:02:03"},
        {CTimeSpan(2, 23, 59, 59), "%D days %H:%M:%S", "2 days 23:59:59"},
        {CTimeSpan(0), "%H:%M:%S %%", "00:00:00 %"},
        {CTimeSpan(-75), "%H:%M:%S", "-00:01:15"},
    };
    // A negative span gets one leading sign over its absolute fields: -75 seconds is 1 minute 15.
    for (const auto& c : cases) EXPECT_STREQ(c.span.Format(c.fmt), c.want) << c.want;
    CTimeSpan s(1, 2, 3, 4);
    EXPECT_EQ(s.GetDays(), 1);
    EXPECT_EQ(s.GetHours(), 2);
    EXPECT_EQ(s.GetMinutes(), 3);
    EXPECT_EQ(s.GetSeconds(), 4);
    // 86400 + 7200 + 180 + 4. The total minutes drop the odd seconds: 1440 + 120 + 3 = 1563.
    EXPECT_EQ(s.GetTotalSeconds(), 93784);
    EXPECT_EQ(s.GetTotalMinutes(), 1563);
}

}  // namespace
