// The sound panel on the manual clock: a recording longer than the slider's
// minute keeps the slider at its end while the position text goes on, and
// shows the real length once it stops.
#include <AudioControlDlg.h>
#include <Sound.h>
#include <afxtest.h>
#include <ntx_kernel_ext.h>
#include <ntx_mm_test.h>
#include <ntx_res.h>
#include <ntx_res_views.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using P = CAudioControlDlg;

enum { IDD_OWNER = 5601, IDC_PLACEHOLDER = 100 };

// The owner: a dialog with a placeholder the panel goes over.
res::Dialog OwnerTemplate() {
    res::Dialog t;
    t.style = WS_POPUP | WS_VISIBLE;
    t.cx = 206;
    t.cy = 79;
    t.hasFont = true;
    t.pointSize = 8;
    t.face = "Sans";
    res::DialogControl c;
    c.kind = res::fmt::kStatic;
    c.id = IDC_PLACEHOLDER;
    c.style = WS_VISIBLE;
    c.x = 5, c.y = 5, c.cx = 196, c.cy = 69;
    t.controls.push_back(c);
    return t;
}

class AudioPanelClockTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("NTX_SOUND", "null", 1);
        // The sound card only (the telephony layer reads the process's
        // environment block, not the C library's).
        ::SetEnvironmentVariable("NTX_TAPI_AUTOSTART", "0");
        NtxClockInstall(NTX_CLOCK_MANUAL);
    }
    void SetUp() override {
        afx::test::Init();
        afx::test::Reset();
        ntx::mm::test::NullSound::reset();
        HMODULE lib = LoadLibrary("NTXRes.dll");
        ASSERT_NE(lib, nullptr) << "NTXRes is built beside the tests";
        AfxSetResourceHandle(lib);
        AfxRegisterDialogTemplate(IDD_OWNER, OwnerTemplate());
    }
    void TearDown() override {
        if (owner.m_hWnd) owner.DestroyWindow();  // the panel with it
        afx::test::PumpUntilIdle();
    }
    std::string Text(int id) const {
        char buf[64] = {};
        ::GetDlgItemText(panel.m_hWnd, id, buf, sizeof(buf));
        return buf;
    }
    int Slider(UINT msg) const { return static_cast<int>(::SendDlgItemMessage(panel.m_hWnd, P::IDC_POSITION, msg, 0, 0)); }
    // Moves the clock on in steps, letting the card, the timer and the
    // panel's messages run, until pred holds (bounded in real time).
    static bool RunUntil(const std::function<bool()>& pred) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            afx::test::PumpUntilIdle();
            if (pred()) return true;
            NtxClockAdvance(200);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return pred();
    }
    CSound sound;
    CDialog owner;
    CAudioControlDlg panel{&sound};
};

TEST_F(AudioPanelClockTest, ARecordingLongerThanTheSliderKeepsItAtTheEnd) {
    ASSERT_TRUE(owner.Create(IDD_OWNER, NULL));
    ASSERT_TRUE(panel.CreateOver(owner.GetDlgItem(IDC_PLACEHOLDER)));
    afx::test::PumpUntilIdle();
    ::SendDlgItemMessage(panel.m_hWnd, P::IDC_RECORD, BM_CLICK, 0, 0);
    afx::test::PumpUntilIdle();
    ASSERT_TRUE(sound.IsRecording());
    const DWORD perSecond = sound.GetFormat()->nAvgBytesPerSec;
    int shown = 0;
    ASSERT_TRUE(RunUntil([&] {
        int tenth = 0;
        return std::sscanf(Text(P::IDC_POSITION_TEXT).c_str(), "%d.%d s", &shown, &tenth) == 2 && shown >= 62;
    })) << Text(P::IDC_POSITION_TEXT);
    // Past the minute: the slider stays at its end, the length at 60.0.
    EXPECT_EQ(P::RECORD_RANGE, Slider(TBM_GETRANGEMAX));
    EXPECT_EQ(P::RECORD_RANGE, Slider(TBM_GETPOS));
    EXPECT_EQ("Length 60.0 s", Text(P::IDC_LENGTH_TEXT));

    ::SendDlgItemMessage(panel.m_hWnd, P::IDC_STOP, BM_CLICK, 0, 0);
    ASSERT_TRUE(RunUntil([&] { return !sound.IsRecording() && ::IsWindowEnabled(::GetDlgItem(panel.m_hWnd, P::IDC_RECORD)); }));
    const int tenths = static_cast<int>(static_cast<ULONGLONG>(sound.GetDataSize()) * 10 / perSecond);
    EXPECT_GE(tenths, 620);  // all that was recorded, past the minute
    EXPECT_EQ(tenths, Slider(TBM_GETRANGEMAX));
    EXPECT_EQ(tenths, Slider(TBM_GETPOS));
    char want[32];
    std::snprintf(want, sizeof(want), "Length %d.%d s", tenths / 10, tenths % 10);
    EXPECT_EQ(want, Text(P::IDC_LENGTH_TEXT));
}

}  // namespace
