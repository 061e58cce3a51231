// An application with a main window: its loop runs until the main window
// goes.
#include <afxtest.h>

#include <gtest/gtest.h>

namespace {

class CMainWnd : public CWnd {
protected:
    afx_msg LRESULT OnBye(WPARAM, LPARAM) {
        DestroyWindow();
        return 0;
    }
    void PostNcDestroy() override { delete this; }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CMainWnd, CWnd)
    ON_MESSAGE(WM_APP + 1, OnBye)
END_MESSAGE_MAP()

class CTestApp : public CWinApp {
public:
    CTestApp() : CWinApp("TestApp") {}
};
CTestApp theApp;

TEST(AppTest, LoopEndsWhenTheMainWindowIsDestroyed) {
    afx::test::Init();
    auto* w = new CMainWnd;
    ASSERT_TRUE(w->CreateEx(0, NULL, "main", WS_POPUP | WS_VISIBLE, 0, 0, 40, 40, NULL, NULL));
    theApp.m_pMainWnd = w;
    HWND child = CreateWindowEx(0, "Static", "x", WS_CHILD, 0, 0, 5, 5, w->m_hWnd, NULL, NULL, NULL);
    w->PostMessage(WM_APP + 1);
    // Run returns when the window is gone, with ExitInstance's answer.
    EXPECT_EQ(theApp.Run(), 0);
    EXPECT_EQ(theApp.m_pMainWnd, nullptr);
    EXPECT_FALSE(IsWindow(child));
}

}  // namespace
