// The transmission page against the host: loading with its defaults and
// bounds, the time edits and their spin buttons, the delay rule, and writing
// only what was changed.
#include "admin_test_util.h"

#include <AdminIds.h>
#include <SystemXmitPage.h>

namespace {

using admintest::PageTest;

// The tests drive the page in three stages: LoadFromHost before the sheet opens, edits while
// RunSheet runs, and SaveToHost after it has closed. The page itself carries the values from one
// stage to the next.
class XmitTest : public PageTest {
protected:
    // Times are seconds since midnight. The tests fill this by position, so the order of the
    // fields matters.
    struct Values {
        LONG start, end, retries, delay, greeting, message, repeat;
    };
    void SetValues(const Values& v) {
        ASSERT_EQ(0u, m_pHost->SetSystemProps({{RD_SYS_XMIT_START_TIME, v.start},
                                               {RD_SYS_XMIT_END_TIME, v.end},
                                               {RD_SYS_RETRY_TIMES, v.retries},
                                               {RD_SYS_RETRY_DELAY, v.delay},
                                               {RD_SYS_VOICE_GREETING_DELAY, v.greeting},
                                               {RD_SYS_VOICE_MESSAGE_DELAY, v.message},
                                               {RD_SYS_VOICE_REPEAT, v.repeat}}));
    }
    Values GetValues() {
        // No test expects -1 back, so a value that was not read stands out. The read is checked
        // with EXPECT because ASSERT cannot be used in a function that returns a value.
        Values v{-1, -1, -1, -1, -1, -1, -1};
        EXPECT_EQ(0u, m_pHost->GetSystemProps({{RD_SYS_XMIT_START_TIME, &v.start},
                                               {RD_SYS_XMIT_END_TIME, &v.end},
                                               {RD_SYS_RETRY_TIMES, &v.retries},
                                               {RD_SYS_RETRY_DELAY, &v.delay},
                                               {RD_SYS_VOICE_GREETING_DELAY, &v.greeting},
                                               {RD_SYS_VOICE_MESSAGE_DELAY, &v.message},
                                               {RD_SYS_VOICE_REPEAT, &v.repeat}}));
        return v;
    }
    static void ExpectValues(const Values& a, const Values& b) {
        EXPECT_EQ(a.start, b.start);
        EXPECT_EQ(a.end, b.end);
        EXPECT_EQ(a.retries, b.retries);
        EXPECT_EQ(a.delay, b.delay);
        EXPECT_EQ(a.greeting, b.greeting);
        EXPECT_EQ(a.message, b.message);
        EXPECT_EQ(a.repeat, b.repeat);
    }
    static void ExpectDefaults(const CSystemXmitPage& p) {
        // 72000 is 20 * 3600, eight in the evening, and 21600 is 6 * 3600, six in the morning. The
        // default period thus runs over midnight, and a start later than the end is valid.
        EXPECT_EQ(p.m_lStartTime, 72000);
        EXPECT_EQ(p.m_lEndTime, 21600);
        EXPECT_EQ(p.m_lRetryTimes, 2);
        EXPECT_EQ(p.m_lRetryDelay, 5);
        EXPECT_EQ(p.m_uGreetingDelay, 2u);
        EXPECT_EQ(p.m_uMessageDelay, 10u);
        EXPECT_FALSE(p.m_bRepeat);
    }
};

TEST_F(XmitTest, ShowsTheHostsValuesAndAnUntouchedPageWritesNothing) {
    StartHost();
    // The start is 25509 seconds, 7:05:09. It shows that minutes and seconds get a leading zero
    // and hours do not.
    SetValues({7 * 3600 + 5 * 60 + 9, 23 * 3600 + 59 * 60, 4, 12, 3, 30, TRUE});
    CSystemXmitPage page;
    ASSERT_EQ(0u, page.LoadFromHost(m_pHost));
    INT_PTR r = RunSheet({&page}, [&](HWND sheet) {
        HWND w = page.m_hWnd;
        EXPECT_EQ(Text(w, IDC_XMIT_START_HOURS), "7");
        EXPECT_EQ(Text(w, IDC_XMIT_START_MINUTES), "05");
        EXPECT_EQ(Text(w, IDC_XMIT_START_SECONDS), "09");
        EXPECT_EQ(Text(w, IDC_XMIT_END_HOURS), "23");
        EXPECT_EQ(Text(w, IDC_XMIT_END_MINUTES), "59");
        EXPECT_EQ(Text(w, IDC_XMIT_END_SECONDS), "00");
        EXPECT_EQ(Text(w, IDC_XMIT_RETRY_TIMES), "4");
        EXPECT_EQ(Text(w, IDC_XMIT_RETRY_DELAY), "12");
        EXPECT_EQ(Text(w, IDC_XMIT_GREETING_DELAY), "3");
        EXPECT_EQ(Text(w, IDC_XMIT_MESSAGE_DELAY), "30");
        EXPECT_EQ(IsDlgButtonChecked(w, IDC_XMIT_REPEAT), static_cast<UINT>(BST_CHECKED));
        Press(sheet, PSBTN_OK);
    });
    EXPECT_EQ(r, IDOK);
    // Filling the edits when the page opens must not count as a change by the user.
    EXPECT_EQ(page.m_nModified, 0);
    // Someone else changes the host meanwhile: the untouched page keeps out.
    Values other{100, 200, 1, 1, 1, 1, FALSE};
    SetValues(other);
    page.SaveToHost(m_pHost);
    // If the page had written its own values, the start would be 25509 again and not 100.
    ExpectValues(GetValues(), other);
}

TEST_F(XmitTest, EditedValuesAndTimesAreWrittenAtOk) {
    StartHost();
    CSystemXmitPage page;
    // Nothing was set on this host before, so the page must come up with its defaults.
    ASSERT_EQ(0u, page.LoadFromHost(m_pHost));
    ExpectDefaults(page);
    INT_PTR r = RunSheet({&page}, [&](HWND sheet) {
        HWND w = page.m_hWnd;
        // Only some parts of each time are edited; the others must keep what was loaded. 20:00:00
        // becomes 8:30:00, and 6:00:00 becomes 6:00:15.
        SetDlgItemText(w, IDC_XMIT_START_HOURS, "8");
        SetDlgItemText(w, IDC_XMIT_START_MINUTES, "30");
        SetDlgItemText(w, IDC_XMIT_END_SECONDS, "15");
        SetDlgItemText(w, IDC_XMIT_RETRY_TIMES, "10");
        // Zero is a valid delay and must reach the host as 0, not as the default 5.
        SetDlgItemText(w, IDC_XMIT_RETRY_DELAY, "0");
        SendMessage(GetDlgItem(w, IDC_XMIT_REPEAT), BM_CLICK, 0, 0);
        afx::test::PumpUntilIdle();
        Press(sheet, PSBTN_OK);
    });
    EXPECT_EQ(r, IDOK);
    EXPECT_EQ(page.m_nModified, 1);
    page.SaveToHost(m_pHost);
    // The greeting and message delays were not edited and are written with their defaults, 2 and
    // 10.
    ExpectValues(GetValues(), {8 * 3600 + 30 * 60, 6 * 3600 + 15, 10, 0, 2, 10, TRUE});
}

TEST_F(XmitTest, ValuesOutOfRangeFromTheHostTakeTheirDefaults) {
    StartHost();
    // Most of these lie just outside their range: 86400 is one second past the last of the day,
    // 86399, and 31 and 361 are one above the limits accepted below.
    SetValues({86400, -1, 11, 31, 361, -5, 0});
    CSystemXmitPage page;
    ASSERT_EQ(0u, page.LoadFromHost(m_pHost));
    ExpectDefaults(page);
    // The limits themselves are accepted. The same page is loaded again, so the defaults of the
    // first load must be replaced.
    SetValues({0, 86399, 0, 30, 0, 360, 0});
    ASSERT_EQ(0u, page.LoadFromHost(m_pHost));
    EXPECT_EQ(page.m_lStartTime, 0);
    EXPECT_EQ(page.m_lEndTime, 86399);
    EXPECT_EQ(page.m_lRetryDelay, 30);
    EXPECT_EQ(page.m_uMessageDelay, 360u);
}

TEST_F(XmitTest, AFailedReadGivesTheDefaultsAndAFailedWriteSays2184) {
    StartHost();
    // These values and the 9 below differ from the defaults, so neither a stale host value nor an
    // untouched member could pass for one.
    SetValues({100, 200, 3, 3, 3, 3, TRUE});
    StopHost();
    CSystemXmitPage page;
    page.m_lRetryTimes = 9;
    EXPECT_NE(0u, page.LoadFromHost(m_pHost));
    ExpectDefaults(page);
    // The box has to be announced before SaveToHost, which shows it before returning.
    afx::test::ExpectBox(IDS_SYSTEM_WRITE_FAILED, IDOK);
    // Set by hand, because an unmodified page writes nothing and would not meet the failure.
    page.m_nModified = 1;
    page.SaveToHost(m_pHost);
    EXPECT_EQ(BoxIds(), std::vector<UINT>{IDS_SYSTEM_WRITE_FAILED});
    // Without a host nothing is read or written.
    EXPECT_EQ(page.LoadFromHost(nullptr), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    page.SaveToHost(nullptr);
}

TEST_F(XmitTest, TimeEditsRefuseTooBigValuesAndShowTwoDigitsWhenLeft) {
    CSystemXmitPage page;
    RunSheet({&page}, [&](HWND sheet) {
        HWND w = page.m_hWnd;
        HWND minutes = GetDlgItem(w, IDC_XMIT_START_MINUTES);
        // The edit is emptied first, so that the typed keys are its whole text. After "6" the "5"
        // would make 65 and is refused, which leaves the "6".
        SetDlgItemText(w, IDC_XMIT_START_MINUTES, "");
        SetFocus(minutes);
        // A person's keys, each handled before the next.
        for (const char* key : {"6", "5"}) {
            afx::test::Type(minutes, key);
            afx::test::PumpUntilIdle();
        }
        EXPECT_EQ(Text(w, IDC_XMIT_START_MINUTES), "6");  // 65 is above 59
        // The leading zero is added only when the focus leaves the edit, so that it does not get
        // in the way of typing.
        MoveFocus(w, IDC_XMIT_START_MINUTES, IDC_XMIT_RETRY_TIMES);
        EXPECT_EQ(Text(w, IDC_XMIT_START_MINUTES), "06");

        HWND hours = GetDlgItem(w, IDC_XMIT_END_HOURS);
        SetDlgItemText(w, IDC_XMIT_END_HOURS, "");
        SetFocus(hours);
        for (const char* key : {"2", "4"}) {
            afx::test::Type(hours, key);
            afx::test::PumpUntilIdle();
        }
        EXPECT_EQ(Text(w, IDC_XMIT_END_HOURS), "2");  // 24 is above 23
        SetDlgItemText(w, IDC_XMIT_END_HOURS, "7");
        MoveFocus(w, IDC_XMIT_END_HOURS, IDC_XMIT_RETRY_TIMES);
        EXPECT_EQ(Text(w, IDC_XMIT_END_HOURS), "7");  // hours have no leading zero
        EXPECT_EQ(page.m_nModified, 1);
        Press(sheet, PSBTN_OK);
    });
    // No host was loaded, so the hour is still the 20 of the default start, with the 6 minutes
    // typed.
    EXPECT_EQ(page.m_lStartTime, 20 * 3600 + 6 * 60);
    EXPECT_EQ(page.m_lEndTime, 7 * 3600);
}

TEST_F(XmitTest, SpinButtonsStepTheFocusedTimeEditWithinItsRange) {
    CSystemXmitPage page;
    // 58 minutes and 22 hours are one below their tops. The first click reaches the top and the
    // second must stay there, without starting again at 0 or carrying into the hours.
    page.m_lStartTime = 10 * 3600 + 58 * 60 + 30;
    page.m_lEndTime = 22 * 3600;
    RunSheet({&page}, [&](HWND sheet) {
        HWND w = page.m_hWnd;
        struct Step {
            int spin, focus;
            int expect;
        };
        const Step steps[] = {
            {IDC_XMIT_START_SPIN, IDC_XMIT_START_MINUTES, 59},
            {IDC_XMIT_START_SPIN, IDC_XMIT_START_MINUTES, 59},  // the top of 0 to 59
            {IDC_XMIT_END_SPIN, IDC_XMIT_END_HOURS, 23},
            {IDC_XMIT_END_SPIN, IDC_XMIT_END_HOURS, 23},  // the top of 0 to 23
        };
        for (const Step& s : steps) {
            SCOPED_TRACE(s.focus);
            // One spin button serves the three edits of a time and steps the one with the focus,
            // so the focus must be set before the click.
            SetFocus(GetDlgItem(w, s.focus));
            HWND spin = GetDlgItem(w, s.spin);
            RECT rc;
            GetClientRect(spin, &rc);
            // The upper arrow.
            SendMessage(spin, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(rc.right / 2, 1));
            // The release follows at once, so that holding the arrow down adds no further steps.
            SendMessage(spin, WM_LBUTTONUP, 0, MAKELPARAM(rc.right / 2, 1));
            afx::test::PumpUntilIdle();
            EXPECT_EQ(CTwoDigitEdit::ValueOf(Text(w, s.focus)), s.expect);
        }
        // With no time edit focused the seconds are stepped.
        SetFocus(GetDlgItem(w, IDC_XMIT_RETRY_TIMES));
        HWND spin = GetDlgItem(w, IDC_XMIT_START_SPIN);
        RECT rc;
        GetClientRect(spin, &rc);
        // A point just above the bottom edge hits the lower arrow, which takes the seconds from 30
        // to 29.
        SendMessage(spin, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(rc.right / 2, rc.bottom - 1));
        SendMessage(spin, WM_LBUTTONUP, 0, MAKELPARAM(rc.right / 2, rc.bottom - 1));
        afx::test::PumpUntilIdle();
        EXPECT_EQ(CTwoDigitEdit::ValueOf(Text(w, IDC_XMIT_START_SECONDS)), 29);
        EXPECT_EQ(Text(w, IDC_XMIT_START_HOURS), "10");
        EXPECT_EQ(page.m_nModified, 1);
        Press(sheet, PSBTN_OK);
    });
    // 10:59:29 holds one step up in the minutes and one down in the seconds; the second click on
    // the minutes added nothing.
    EXPECT_EQ(page.m_lStartTime, 10 * 3600 + 59 * 60 + 29);
    EXPECT_EQ(page.m_lEndTime, 23 * 3600);
}

TEST_F(XmitTest, AGreetingDelayLongerThanTheMessageDelayIsRefusedAndResetAtOk) {
    StartHost();
    CSystemXmitPage page;
    ASSERT_EQ(0u, page.LoadFromHost(m_pHost));
    INT_PTR r = RunSheet({&page}, [&](HWND sheet) {
        HWND w = page.m_hWnd;
        SetDlgItemText(w, IDC_XMIT_GREETING_DELAY, "20");
        SetDlgItemText(w, IDC_XMIT_MESSAGE_DELAY, "10");
        afx::test::ExpectBox(IDS_DELAY_ORDER, IDOK);
        // The order of the delays is checked when the focus leaves the pair, here for the retry
        // times. 20 is above 10, so the message appears and the focus is sent back to the greeting
        // delay.
        MoveFocus(w, IDC_XMIT_MESSAGE_DELAY, IDC_XMIT_RETRY_TIMES);
        EXPECT_EQ(BoxIds(), std::vector<UINT>{IDS_DELAY_ORDER});
        EXPECT_EQ(GetFocus(), GetDlgItem(w, IDC_XMIT_GREETING_DELAY));
        afx::test::ExpectBox(IDS_DELAY_RESET, IDOK);
        // OK with the focus in the message delay: one message, the reset.
        SetFocus(GetDlgItem(w, IDC_XMIT_MESSAGE_DELAY));
        afx::test::PumpUntilIdle();
        Press(sheet, PSBTN_OK);
    });
    EXPECT_EQ(r, IDOK);  // the sheet closes all the same
    // The list covers the whole test. Moving from the greeting delay to the message delay added no
    // message, and OK added only the reset.
    EXPECT_EQ(BoxIds(), (std::vector<UINT>{IDS_DELAY_ORDER, IDS_DELAY_RESET}));
    page.SaveToHost(m_pHost);
    LONG greeting = -1, message = -1;
    ASSERT_EQ(0u, m_pHost->GetSystemProps(
                      {{RD_SYS_VOICE_GREETING_DELAY, &greeting}, {RD_SYS_VOICE_MESSAGE_DELAY, &message}}));
    // The 20 has given way to the default 2. For the message delay the typed value and the default
    // are both 10.
    EXPECT_EQ(greeting, 2);
    EXPECT_EQ(message, 10);
}

}  // namespace
