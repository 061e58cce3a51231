// The phone program on a single-machine system: it connects to the host at
// start, checks the attendant's lines, takes the attendant and
// do-not-disturb flags from the host, and its two commands change them there.
#include <DialApp.h>
#include <DialSettings.h>
#include <MainFrm.h>
#include <Options.h>

#include <TapiSupport.h>
#include <Util.h>
#include <afxtest.h>

#include "control/switchctl.h"
#include "host_process.h"

#include <windows.h>

#include <gtest/gtest.h>

using ntx::switchctl::Switch;

// Starts a host program, an in-process switch and the whole application once, then lets the tests
// share them. The application holds its own connection to the host. The tests use a second one,
// s_link, to prepare values, change them behind the application's back and read what its commands
// stored. State carries over from test to test, so the order in which they are written matters.
CDialApp theApp;

namespace {

const BYTE kFaxCfg[] = {'c', 'f', 'g'};
// Gives out a pointer to static bytes instead of a copy, so the data stays valid after the call.
// The cast only satisfies the signature: the array is const and must not be written through it.
LONG WINAPI FakeFaxCfg(HANDLE, LPVOID* pp, DWORD* pcb) {
    *pp = const_cast<BYTE*>(kFaxCfg);
    *pcb = sizeof kFaxCfg;
    return 0;
}

// Opens the event without creating it, so one that does not exist reads as not set. The zero
// timeout makes this a poll. On an auto-reset event a successful poll would also clear the signal.
BOOL EventSet(const char* szName) {
    HANDLE h = ::OpenEvent(SYNCHRONIZE, FALSE, szName);
    if (h == NULL) return FALSE;
    BOOL f = ::WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
    ::CloseHandle(h);
    return f;
}

class SingleMachine : public ::testing::Test {
protected:
    // The order matters: the host, the switch, the system type and the starting values must all be
    // in place before InitInstance, which reads them. The fax hook goes in first because the line
    // check during start asks for the configuration.
    static void SetUpTestSuite() {
        afx::test::Init();
        g_pfnTapiGetFaxModemConfiguration = &FakeFaxCfg;
        s_host = new hosttest::HostProgram;
        ASSERT_TRUE(s_host->SetUp());
        ASSERT_TRUE(s_host->Start()) << s_host->Events();
        std::string e;
        s_sw = Switch::startInProcess(&e).release();
        ASSERT_NE(nullptr, s_sw) << e;
        ASSERT_EQ(0u, dwRegSetValue(HKEY_LOCAL_MACHINE, g_szOrbRegRoot, "SystemType", DWORD(ORB_FOR_SOLVO)));
        s_link = CHost::Connect();
        ASSERT_NE(nullptr, s_link);
        // Set to 1 beforehand, so that a do-not-disturb flag found on after start must have come
        // from the host.
        ASSERT_EQ(0u, s_link->SetSystemProps({{RD_SYS_DND, LONG(1)}}));
        // The machine's lines are new to the attendant.
        s_link->AttnUninstall("Default");
        // Two new lines are found: the check list is shown.
        afx::test::OnModal({211, 0, ""}, [](afx::test::ModalContext& c) {
            c.End(IDOK);
            return true;
        });
        // The result is kept instead of asserted here; SetUp checks it, so each test fails plainly
        // when the start did not work.
        s_fStarted = theApp.InitInstance();
        s_nCheckListLeft = afx::test::PendingModalHandlers();
    }
    // Takes things down in reverse: the window, the application, the test's own link, then the
    // switch and the host that they depend on.
    static void TearDownTestSuite() {
        if (theApp.m_pMainWnd) {
            theApp.m_pMainWnd->DestroyWindow();
            theApp.m_pMainWnd = NULL;
        }
        theApp.ExitInstance();
        if (s_link) s_link->Release();
        s_link = nullptr;
        delete s_sw;
        s_sw = nullptr;
        delete s_host;
        s_host = nullptr;
    }
    static LONG SystemDnd() {
        // Starts at -1, so a read that fills in nothing cannot pass for a stored 0 or 1.
        LONG l = -1;
        s_link->GetSystemProps({{RD_SYS_DND, &l}});
        return l;
    }
    // Returns one active flag per attendant line in the host's order, with -1 for a line whose
    // flag was not read.
    static std::vector<LONG> LinesActive() {
        CStringArray lines;
        s_link->GetAttnLines("Default", &lines);
        std::vector<LONG> v;
        for (INT_PTR i = 0; i < lines.GetSize(); ++i) {
            LONG l = -1;
            s_link->GetAttnLineProps("Default", lines[i], {{RD_LINE_ACTIVE, &l}});
            v.push_back(l);
        }
        return v;
    }
    void SetUp() override { ASSERT_TRUE(s_fStarted); }
    static hosttest::HostProgram* s_host;
    static Switch* s_sw;
    static CHost* s_link;
    static BOOL s_fStarted;
    static size_t s_nCheckListLeft;
};
BOOL SingleMachine::s_fStarted = FALSE;
// Starts at 1, so a set-up that stops early does not look like one in which the check list was
// shown.
size_t SingleMachine::s_nCheckListLeft = 1;
hosttest::HostProgram* SingleMachine::s_host = nullptr;
Switch* SingleMachine::s_sw = nullptr;
CHost* SingleMachine::s_link = nullptr;

TEST_F(SingleMachine, StartTakesTheFlagsFromTheHostAndTheCommandsChangeThem) {
    EXPECT_EQ(0u, s_nCheckListLeft);
    ASSERT_NE(nullptr, theApp.GetHost());
    EXPECT_TRUE(theApp.IsLinesVerified());
    // New lines are written active, so the attendant answers.
    EXPECT_TRUE(theApp.IsAM());
    EXPECT_TRUE(theApp.IsDND());
    // The icon follows both flags: 307 with attendant and do-not-disturb on, 304 with the
    // attendant alone, 306 with both off.
    EXPECT_EQ(307u, theApp.GetTrayIconID());
    EXPECT_TRUE(EventSet("NTXUserXp"));
    EXPECT_TRUE(EventSet("NTXUserSync"));
    EXPECT_FALSE(EventSet("NTXJobsDelivered"));
    EXPECT_TRUE(EventSet("NTXDialHandoff"));
    auto icons = afx::TrayIcons();
    ASSERT_EQ(1u, icons.size());
    EXPECT_EQ(std::string(GetResString(2291)), icons[0].tip);

    theApp.OnDnd();
    EXPECT_FALSE(theApp.IsDND());
    EXPECT_EQ(0, SystemDnd());
    EXPECT_EQ(304u, theApp.GetTrayIconID());
    EXPECT_EQ(std::string(GetResString(2290)), afx::TrayIcons()[0].tip);

    theApp.OnAm();
    EXPECT_FALSE(theApp.IsAM());
    // The attendant command writes the flag of both lines on the host, not just the application's
    // own copy.
    EXPECT_EQ((std::vector<LONG>{0, 0}), LinesActive());
    EXPECT_EQ(306u, theApp.GetTrayIconID());
    theApp.OnAm();
    EXPECT_EQ((std::vector<LONG>{1, 1}), LinesActive());

    // The flags are read again from the host on request.
    ASSERT_EQ(0u, s_link->SetSystemProps({{RD_SYS_DND, LONG(1)}}));
    // The value was changed through the other link, so the application is told to read it again.
    theApp.RefreshDND();
    EXPECT_TRUE(theApp.IsDND());

    // Jobs delivered sets its event only.
    theApp.OnJobsDelivered();
    EXPECT_TRUE(EventSet("NTXJobsDelivered"));

    // The recount adds up the new messages of all users (none yet).
    auto* pFrame = static_cast<CMainFrame*>(theApp.m_pMainWnd);
    pFrame->SendMessage(WM_DIAL_RECOUNT, 0, 0);
    // Zero holds because this test comes before the one that submits messages; those stay on the
    // host for the rest of the suite.
    EXPECT_EQ(0, pFrame->GetFaxCount());
    EXPECT_EQ(0, pFrame->GetVoiceCount());
}

TEST_F(SingleMachine, RecountAddsUpNewVoiceAndFaxMessagesOfAllUsers) {
    struct Msg {
        const char* user;
        LONG media;
    };
    for (const char* u : {"ann", "bob"}) ASSERT_EQ(0u, s_link->AddUser(u));
    // Media type 1 counts as voice and 2 as fax. Ann has one of each and Bob two faxes, which
    // makes 1 voice and 3 faxes.
    for (const Msg& m : {Msg{"ann", 1}, Msg{"ann", 2}, Msg{"bob", 2}, Msg{"bob", 2}}) {
        CString strMsg;
        ASSERT_EQ(0u, s_link->CreateMessage(&strMsg));
        ASSERT_EQ(0u, s_link->SetMessageProps(strMsg, {{RD_MEDIA_TYPE, m.media}}));
        ASSERT_EQ(0u, s_link->SubmitMessage(strMsg, m.user));
    }
    auto* pFrame = static_cast<CMainFrame*>(theApp.m_pMainWnd);
    pFrame->SendMessage(WM_DIAL_RECOUNT, 0, 0);
    EXPECT_EQ(3, pFrame->GetFaxCount());
    EXPECT_EQ(1, pFrame->GetVoiceCount());
    EXPECT_EQ(3, pFrame->m_wndDisplay.GetFax());
    EXPECT_EQ(1, pFrame->m_wndDisplay.GetVoice());
}

TEST_F(SingleMachine, OptionsDialogSavesOnOkAndReloadsOnCancel) {
    ASSERT_NE(nullptr, theApp.GetOptions());
    COptions* pOptions = theApp.GetOptions();
    // Stores a known choice first, so that Cancel has something definite to go back to.
    pOptions->m_fAsk = FALSE;
    pOptions->m_strProfile = "Office";
    pOptions->Save();

    // Cancel: what the dialog changed goes back to the stored choice.
    afx::test::OnModal({218, 0, ""}, [](afx::test::ModalContext& c) {
        // The press turns asking on in the dialog. Cancel must drop that change and OK must store
        // it.
        c.Press(1107);
        c.End(IDCANCEL);
        return true;
    });
    theApp.OnOptions();
    EXPECT_EQ(0u, afx::test::PendingModalHandlers());
    EXPECT_FALSE(pOptions->m_fAsk);

    // OK: the choice to ask is stored.
    afx::test::OnModal({218, 0, ""}, [](afx::test::ModalContext& c) {
        c.Press(1107);
        c.End(IDOK);
        return true;
    });
    theApp.OnOptions();
    EXPECT_EQ(0u, afx::test::PendingModalHandlers());
    int ask = 0;
    CString profile;
    // Reads the stored choice, not the options object, which would show the new value even if
    // nothing had been saved.
    ASSERT_TRUE(LoadProfile(&ask, profile));
    EXPECT_EQ(1, ask);
}

#if defined(NTX_TEST_HAVE_ADMIN)
TEST_F(SingleMachine, SystemSheetOpensOverTheHostAndIsOffWhileShown) {
    bool sawSheet = false;
    afx::test::OnModal({0, 0, ""}, [&](afx::test::ModalContext& c) {
        // The pointer is looked at while the sheet is open, since it is null again once
        // OnSolvoProperties returns.
        sawSheet = theApp.m_pPropSheet != NULL;
        c.End(IDCANCEL);
        return true;
    });
    theApp.OnSolvoProperties();
    EXPECT_EQ(0u, afx::test::PendingModalHandlers());
    EXPECT_TRUE(sawSheet);
    EXPECT_EQ(nullptr, theApp.m_pPropSheet);
}
#endif

}  // namespace
