// The view's first opening of the connection with the telephony server
// running: TAPI mode on the last data line, or nothing opened when no line
// carries data calls.
#include "DataDoc.h"
#include "ModaraTapi.h"
#include "TermScreenDriver.h"
#include "TermView.h"

#include "control/switchctl.h"

#include <afxtest.h>
#include <winreg.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

using ntx::switchctl::Switch;

namespace {

void SetDword(const char* key, const char* name, DWORD v) {
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                                             nullptr));
    RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    RegCloseKey(k);
}

struct FirstOpenTest : ::testing::Test {
    std::unique_ptr<Switch> sw;
    std::unique_ptr<CConnectionController> ctl;
    CWnd frame;
    CModaraView* view = nullptr;

    void Start(int lines, DWORD mediaModes) {
        afx::test::Init();
        afx::test::Reset();
        SetDword("Software\\NorvelTelvix\\Telephony", "LineCount", static_cast<DWORD>(lines));
        for (int i = 1; i <= lines && mediaModes; ++i)
            SetDword(("Software\\NorvelTelvix\\Telephony\\Line" + std::to_string(i)).c_str(), "MediaModes", mediaModes);
        std::string e;
        sw = Switch::startProcess(&e);
        ASSERT_TRUE(sw) << e;
        g_Tapi = ModaraTapiState{};
        ctl = std::make_unique<CConnectionController>();
        ctl->m_nComPort = 30;  // a COM port that is not there: opening it would show a box
        CModaraView::s_pController = ctl.get();
        ASSERT_TRUE(frame.CreateEx(0, NULL, "frame", WS_POPUP | WS_VISIBLE, 0, 0, 800, 600, NULL, NULL));
        view = new CModaraView;
        ASSERT_TRUE(view->Create(NULL, "", WS_CHILD | WS_VISIBLE, CRect(0, 0, 800, 600), &frame, AFX_IDW_PANE_FIRST));
        ctl->m_pScreenDriver = view->m_pDriver;
        afx::test::AnswerBoxes(IDOK);
    }
    void TearDown() override {
        if (view && view->m_hWnd) view->DestroyWindow();
        if (frame.m_hWnd) frame.DestroyWindow();
        CModaraView::s_pController = &g_Controller;
        StopTapi();
        g_Tapi = ModaraTapiState{};
        ctl.reset();
        sw.reset();
    }
};

TEST_F(FirstOpenTest, TwoDataLinesChooseTapiModeOnTheSecondAndOpenNoPort) {
    Start(2, 0);
    view->FirstOpen();
    EXPECT_EQ(ctl->m_bTapiMode, 1);
    EXPECT_EQ(g_Tapi.nLineCount, 2);
    EXPECT_EQ(g_Tapi.nSelectedLine, 1);
    EXPECT_EQ(g_Tapi.hLineApp, 0u) << "TAPI stopped again";
    EXPECT_FALSE(ctl->m_bPortOpen);
    EXPECT_FALSE(ctl->m_bReaderRunning);
    EXPECT_TRUE(afx::test::Boxes().empty());
}

TEST_F(FirstOpenTest, NoDataLineOpensNothing) {
    Start(1, 0x4);  // voice only
    view->FirstOpen();
    EXPECT_EQ(ctl->m_bTapiMode, 0);
    EXPECT_FALSE(ctl->m_bPortOpen);
    EXPECT_FALSE(ctl->m_bReaderRunning);
    EXPECT_TRUE(afx::test::Boxes().empty()) << "the COM port was not tried";
}

}  // namespace
