// The phone program's application object: the mail client's search path,
// the host connection's tries, the marshalled callbacks, and the start-up
// itself against the telephony server (a bad system type, a networked system
// that opens its lines, a second start, a call handed over by the attendant).
#include <DialApp.h>
#include <MainFrm.h>

#include <Util.h>
#include <afxtest.h>

#include "control/switchctl.h"

#include <tapi.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

using ntx::switchctl::Switch;

CDialApp theApp;

namespace {

bool WaitUntil(const std::function<bool()>& pred, int realMs = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    while (std::chrono::steady_clock::now() < end) {
        afx::test::PumpUntilIdle();
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pred();
}

void SetSystemType(DWORD dw) { ASSERT_EQ(0u, dwRegSetValue(HKEY_LOCAL_MACHINE, g_szOrbRegRoot, "SystemType", dw)); }

TEST(DialAppPath, InstallFolderIsAppendedOnceInAnyLetterCase) {
    struct Case {
        const char* path;
        const char* expected;
    };
    for (const Case& c : {Case{"", "/opt/ntx"}, Case{"/usr/lib", "/usr/lib;/opt/ntx"},
                          Case{"/usr/lib;", "/usr/lib;/opt/ntx"}, Case{"/OPT/NTX;/usr/lib", "/OPT/NTX;/usr/lib"},
                          Case{"/usr/lib;/opt/ntx", "/usr/lib;/opt/ntx"}})
        EXPECT_EQ(std::string(c.expected), std::string(CDialApp::AppendFolderToPath(c.path, "/opt/ntx"))) << c.path;
}

TEST(DialAppPath, MailClientPathIsChangedOnlyWhenItsKeyExists) {
    const char* kKey = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\OUTLOOK.EXE";
    ASSERT_EQ(0u, dwRegSetValue(HKEY_LOCAL_MACHINE, g_szOrbRegRoot, "Path", "/opt/ntx"));
    CDialApp::AddInstallFolderToMailPath();
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, kKey));

    ASSERT_EQ(0u, dwRegSetValue(HKEY_LOCAL_MACHINE, kKey, "Path", "/usr/mail;"));
    CDialApp::AddInstallFolderToMailPath();
    CString s;
    ASSERT_EQ(0u, dwRegGetValue(HKEY_LOCAL_MACHINE, kKey, "Path", s));
    EXPECT_EQ("/usr/mail;/opt/ntx", std::string(s));
    CDialApp::AddInstallFolderToMailPath();
    ASSERT_EQ(0u, dwRegGetValue(HKEY_LOCAL_MACHINE, kKey, "Path", s));
    EXPECT_EQ("/usr/mail;/opt/ntx", std::string(s));

    // A value that is no string is left as it is.
    ASSERT_EQ(0u, dwRegSetValue(HKEY_LOCAL_MACHINE, kKey, "Path", DWORD(7)));
    CDialApp::AddInstallFolderToMailPath();
    DWORD dw = 0;
    ASSERT_EQ(0u, dwRegGetValue(HKEY_LOCAL_MACHINE, kKey, "Path", &dw));
    EXPECT_EQ(7u, dw);
    dwRegDelKey(HKEY_LOCAL_MACHINE, kKey);
}

int g_nTries = 0;
int g_nSucceedAt = 0;
CHost* CountingConnect() {
    ++g_nTries;
    return g_nTries == g_nSucceedAt ? CHost::Connect() : NULL;
}

TEST(DialAppHost, ConnectTriesAsOftenAsAskedAndStopsAtFailure) {
    CHost* (*saved)() = CDialApp::s_pfnConnectHost;
    CDialApp::s_pfnConnectHost = &CountingConnect;
    g_nTries = 0;
    g_nSucceedAt = 0;
    EXPECT_FALSE(theApp.ConnectHost(20, 0));
    EXPECT_EQ(20, g_nTries);
    EXPECT_EQ(nullptr, theApp.GetHost());
    CDialApp::s_pfnConnectHost = saved;
}

TEST(DialAppMarshal, OnlyBodiesThisProgramPostedRun) {
    // A WM_APP that another program posts names no body this one posted:
    // nothing runs and nothing is touched.
    EXPECT_FALSE(theApp.RunMarshalled(reinterpret_cast<WPARAM>(&SetSystemType), 0x1234));
    EXPECT_FALSE(theApp.RunMarshalled(0, 0));
    EXPECT_EQ(0, theApp.GetPendingMarshalCount());
}

// The attendant's side, as in the TAPI object tests: the last opener of line
// 0, owner for automated voice, answers and hands the call over.
struct Attendant {
    HLINEAPP app = 0;
    HLINE line = 0;
    static HCALL s_offered;
    static void CALLBACK Callback(DWORD dev, DWORD msg, DWORD_PTR, DWORD_PTR p1, DWORD_PTR, DWORD_PTR p3) {
        if (msg == LINE_CALLSTATE && p1 == LINECALLSTATE_OFFERING && p3 == LINECALLPRIVILEGE_OWNER)
            s_offered = static_cast<HCALL>(dev);
    }
    bool Open() {
        DWORD n = 0;
        return lineInitialize(&app, nullptr, &Attendant::Callback, "Attendant", &n) == 0 &&
               lineOpen(app, 0, &line, 0x20000, 0, 0, LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_AUTOMATEDVOICE,
                        nullptr) == 0;
    }
    ~Attendant() {
        if (line) lineClose(line);
        if (app) lineShutdown(app);
    }
};
HCALL Attendant::s_offered = 0;

class DialAppStart : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        afx::test::Init();
        const char* kKey = "Software\\NorvelTelvix\\Telephony";
        dwRegSetValue(HKEY_LOCAL_MACHINE, kKey, "RingPeriodMs", DWORD(40));
        dwRegSetValue(HKEY_LOCAL_MACHINE, kKey, "MaxRings", DWORD(200));
        dwRegSetValue(HKEY_LOCAL_MACHINE, kKey, "AnswerRings", DWORD(1));
        std::string e;
        s_sw = Switch::startInProcess(&e).release();
        ASSERT_NE(nullptr, s_sw) << e;
    }
    static void TearDownTestSuite() {
        if (theApp.m_pMainWnd) {
            theApp.m_pMainWnd->DestroyWindow();
            theApp.m_pMainWnd = NULL;
        }
        theApp.ExitInstance();
        delete s_sw;
        s_sw = nullptr;
    }
    static Switch* s_sw;
};
Switch* DialAppStart::s_sw = nullptr;

TEST_F(DialAppStart, BadSystemTypeEndsWithMessageBeforeTheMainWindow) {
    for (DWORD dwType : {DWORD(2), DWORD(0xFFFFFFFF)}) {
        SetSystemType(dwType);
        afx::test::ExpectBox(2213, IDOK);
        EXPECT_FALSE(theApp.InitInstance());
        EXPECT_EQ(0u, afx::test::PendingBoxes());
        EXPECT_EQ(nullptr, theApp.m_pMainWnd);
        EXPECT_EQ(NULL, ::FindWindow(DIAL_FRAME_CLASS, NULL));
    }
    // Not ready for hand-offs.
    HANDLE h = ::OpenEvent(SYNCHRONIZE, FALSE, "NTXDialHandoff");
    ASSERT_NE(nullptr, h);
    EXPECT_NE(WAIT_OBJECT_0, ::WaitForSingleObject(h, 0));
    ::CloseHandle(h);
}

TEST_F(DialAppStart, NetworkedSystemStartsWithoutHostAndTakesHandedOffCalls) {
    SetSystemType(ORB_FOR_PLEXA);
    ASSERT_TRUE(theApp.InitInstance());
    ASSERT_NE(nullptr, theApp.m_pMainWnd);
    HWND hFrame = theApp.m_pMainWnd->m_hWnd;
    EXPECT_EQ(hFrame, ::FindWindow(DIAL_FRAME_CLASS, NULL));
    EXPECT_FALSE(::IsWindowVisible(hFrame));
    EXPECT_EQ(nullptr, theApp.GetHost());
    EXPECT_FALSE(theApp.IsLinesVerified());
    EXPECT_FALSE(theApp.IsAM());
    EXPECT_EQ(306u, theApp.GetTrayIconID());
    auto icons = afx::TrayIcons();
    ASSERT_EQ(1u, icons.size());
    EXPECT_EQ(hFrame, icons[0].hwnd);
    EXPECT_EQ(UINT(WM_DIAL_TRAY), icons[0].callback);
    EXPECT_EQ(std::string(GetResString(2290)), icons[0].tip);
    ASSERT_EQ(2, theApp.GetDialTapi().GetLineCount());
    EXPECT_NE(0u, theApp.GetDialTapi().GetLine(0)->m_hLine);

    // Ready for hand-offs now.
    HANDLE h = ::OpenEvent(SYNCHRONIZE, FALSE, "NTXDialHandoff");
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(h, 0));
    ::CloseHandle(h);

    // The attendant answers a call and hands it over: the phone comes up and
    // takes the call on its user-interface thread.
    Attendant attn;
    ASSERT_TRUE(attn.Open());
    ntx::switchctl::CallerOptions o;
    o.callerId = "5554321";
    o.name = "Ray";
    auto ref = s_sw->placeInbound(0, o);
    ASSERT_NE(0u, ref.id());
    ASSERT_TRUE(WaitUntil([&] { return Attendant::s_offered != 0; }));
    ASSERT_GT(lineAnswer(Attendant::s_offered, nullptr, 0), 0);
    CDialLine* line = theApp.GetDialTapi().GetLine(0);
    ASSERT_TRUE(WaitUntil([&] {
        CDialCall* c = line->GetCall();
        return c && (c->m_dwCallState & LINECALLSTATE_CONNECTED);
    }));
    CDialCall* call = line->GetCall();
    call->AddRef();
    EXPECT_FALSE(call->m_fOwn);
    ASSERT_EQ(0, lineHandoff(Attendant::s_offered, nullptr, LINEMEDIAMODE_INTERACTIVEVOICE));
    ASSERT_TRUE(WaitUntil([&] { return call->m_fOwn != FALSE; }));
    EXPECT_TRUE(::IsWindowVisible(hFrame));
    EXPECT_TRUE(line->IsSpeakerOn());
    EXPECT_EQ(0, theApp.GetPendingMarshalCount());

    // A second start brings this window forward and ends.
    theApp.m_pMainWnd->ShowWindow(SW_HIDE);
    EXPECT_FALSE(theApp.InitInstance());
    EXPECT_TRUE(::IsWindowVisible(hFrame));

    call->DoDrop();
    call->Release();

    // Another program asks for a call: the phone dials it on a free line.
    ASSERT_EQ(0, tapiRequestMakeCall("5551000", "Test", "Bob", NULL));
    CDialCall* dialled = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
        for (int i = 0; i < 2 && !dialled; ++i) {
            CDialCall* c = theApp.GetDialTapi().GetLine(i)->GetCall();
            // (The handed-off call is gone; its address may be in use again.)
            if (c && c->m_fOwn && std::string(c->m_strDisplay).rfind("Bob ", 0) == 0) dialled = c;
        }
        return dialled != nullptr;
    }));
    EXPECT_EQ(0, theApp.GetPendingMarshalCount());
    dialled->DoDrop();
}

}  // namespace
