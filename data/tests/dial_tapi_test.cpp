// The Connect and Dialing dialogs in TAPI mode against the telephony server
// and its simulated switch: a call that connects is recorded in the dial
// list, a busy line offers Redial, and the number is translated with its
// letters as keypad digits.
#include "spine_fixture.h"

#include "DialingDlg.h"
#include "ModaraTapi.h"

#include "control/switchctl.h"

#include <afxtest.h>

using namespace spine;
using ntx::switchctl::Switch;

namespace {

CModaraApp theApp;
// The beep hook is a lambda without captures, so its counter has to live outside the fixture.
int g_beeps = 0;

// Creates the key when it is missing. A failing ASSERT leaves only this helper, not the SetUp that
// called it.
void SetDword(const char* key, const char* name, DWORD v) {
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                                             nullptr));
    RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    RegCloseKey(k);
}

bool Enabled(const afx::test::ModalContext& ctx, int id) { return ::IsWindowEnabled(ctx.Item(id)) != FALSE; }

struct DialTapiTest : ::testing::Test {
    std::unique_ptr<Switch> sw;
    RecordingDriver driver;
    std::string folder;
    ControllerBeepHook oldBeep = nullptr;

    void SetUp() override {
        afx::test::Init();
        afx::test::Reset();
        afx::test::SetStrict(true, 2000000000);
        LoadDataResources();
        const char* tel = "Software\\NorvelTelvix\\Telephony";
        // The times are written before the switch process is started, so they are in place
        // whenever it reads them.
        SetDword(tel, "RingPeriodMs", 40);
        SetDword(tel, "AnswerRings", 1);
        SetDword(tel, "NoAnswerMs", 300);
        SetDword(tel, "HangupToneMs", 60);
        std::string e;
        sw = Switch::startProcess(&e);
        ASSERT_TRUE(sw) << e;
        folder = UseInstallFolder();
        std::remove((folder + "/DialList.DEF").c_str());
        // The global controller keeps its entries from one test to the next; loading after the
        // file was removed brings the count back to zero.
        g_Controller.LoadDialList(folder.c_str());
        g_Tapi = ModaraTapiState{};
        g_Controller.m_bTapiMode = 1;
        g_Controller.m_pScreenDriver = &driver;
        g_beeps = 0;
        oldBeep = SetControllerBeepHook([] { ++g_beeps; });
        // The lines have to be listed before one can be selected, and index 0 is valid only when
        // there is at least one.
        ASSERT_TRUE(ListDataLines());
        ASSERT_GE(g_Tapi.nLineCount, 1);
        g_Tapi.nSelectedLine = 0;
    }
    void TearDown() override {
        // The call and the TAPI session are ended while the switch process still runs; the process
        // goes last.
        DropDataCall();
        StopTapi();
        g_Controller.m_pScreenDriver = nullptr;
        SetControllerBeepHook(oldBeep);
        sw.reset();
        EXPECT_EQ(afx::test::PendingModalHandlers(), 0u);
    }
};

TEST_F(DialTapiTest, AConnectedCallClosesTheDialogAndJoinsTheDialList) {
    // Shared ownership keeps the list alive for as long as the stored handler exists.
    auto seen = std::make_shared<std::vector<std::string>>();
    afx::test::OnModal({IDD_DIALING, 0, ""}, [seen](afx::test::ModalContext& ctx) {
        std::string s = static_cast<const char*>(ctx.Text(IDC_DIALING_STATUS));
        if (seen->empty() || seen->back() != s) seen->push_back(s);
        return false;  // the dialog closes by itself
    });
    ASSERT_TRUE(SetTapiDialNumber("5555000"));
    // The dialog returns IDCANCEL even after a successful call, so success has to be read from
    // g_Tapi.bConnected.
    EXPECT_EQ(RunDialingDialog(nullptr, "Echo", "5555000"), IDCANCEL);
    // The handler never returned true and would still count as pending in TearDown, so it is
    // cleared here.
    afx::test::Reset();
    EXPECT_TRUE(g_Tapi.bConnected) << "the call stays up";
    EXPECT_TRUE(g_Controller.m_bPortOpen);
    EXPECT_EQ(std::string(TheDialingDlg().m_strStatus), "Connected !!!");
    EXPECT_EQ(g_beeps, 3);
    EXPECT_EQ(ReadWholeFile(folder + "/DialList.DEF"), "Echo:5555000\n");
    ASSERT_EQ(g_Controller.m_nDialListCount, 1);
    EXPECT_EQ(std::string(g_Controller.m_strDialList[0]), "Echo:5555000");
    EXPECT_EQ(g_pfnTapiCallStateChanged, nullptr) << "the layer no longer calls a closed dialog";

    // The same call again adds nothing.
    EXPECT_FALSE(AddToDialList(g_Controller, "echo:5555000"));
}

TEST_F(DialTapiTest, ABusyLineOffersRedialAndCancelEndsTheSession) {
    auto step = std::make_shared<int>(0);
    afx::test::OnModal({IDD_DIALING, 0, ""}, [step](afx::test::ModalContext& ctx) {
        if (std::string(ctx.Text(IDC_DIALING_STATUS)) != "Line Busy.") return false;
        // The status text alone is not enough: the handler waits until the Redial button can be
        // pressed as well.
        if (!Enabled(ctx, IDC_DIALING_REDIAL)) return false;
        if (*step == 0) {
            ++*step;
            ctx.Press(IDC_DIALING_REDIAL);
            EXPECT_FALSE(Enabled(ctx, IDC_DIALING_REDIAL));
            // The old text is wiped so that the next "Line Busy." must come from the second call
            // and not from the first.
            ctx.SetText(IDC_DIALING_STATUS, "");
            return false;
        }
        ctx.Press(IDCANCEL);
        return true;
    });
    ASSERT_TRUE(SetTapiDialNumber("5550000"));
    EXPECT_EQ(RunDialingDialog(nullptr, "Busy", "5550000"), IDCANCEL);
    EXPECT_FALSE(g_Tapi.bConnected);
    EXPECT_EQ(g_Tapi.hLineApp, 0u) << "no session is left";
    EXPECT_EQ(ReadWholeFile(folder + "/DialList.DEF"), "");
    // Only a call that connects joins the list, so two busy attempts leave it empty.
    EXPECT_EQ(g_Controller.m_nDialListCount, 0);
}

TEST_F(DialTapiTest, TheNumberIsTranslatedWithKeypadDigitsAndKeptAsTyped) {
    afx::test::OnModal({IDD_CONNECT, 0, ""}, [](afx::test::ModalContext& ctx) {
        EXPECT_TRUE(Enabled(ctx, IDC_CONNECT_PROPERTIES)) << "dialing properties in TAPI mode";
        ctx.SetText(IDC_CONNECT_NAME, "Host");
        ctx.SetText(IDC_CONNECT_NUMBER, "555-HOST");
        ctx.Press(IDOK);
        return true;
    });
    CString name, number;
    ASSERT_EQ(RunConnectDialog(nullptr, name, number), IDOK);
    EXPECT_EQ(std::string(number), "555-HOST");
    // On the keypad H is 4, O is 6, S is 7 and T is 8, so HOST becomes 4678.
    EXPECT_NE(std::string(g_Tapi.szDisplayableNumber).find("4678"), std::string::npos) << g_Tapi.szDisplayableNumber;
    EXPECT_EQ(std::string(g_Controller.m_strDialList[0]), "Host:555-HOST");
    // The typed entry stands in slot 0 while the count stays at 0; no call is made in this test.
    EXPECT_EQ(g_Controller.m_nDialListCount, 0);
    EXPECT_TRUE(afx::test::Boxes().empty());
}

}  // namespace
