// The profile options and the check of the attendant's line records against
// the machine's telephone lines, with the host program and the telephony
// server running.
#include <DialApp.h>
#include <DialSettings.h>
#include <Options.h>

#include <Bin.h>
#include <TapiSupport.h>
#include <Util.h>
#include <afxtest.h>

#include "control/switchctl.h"
#include "host_process.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#if __has_include(<MapiSupport.h>)
#include <MapiSupport.h>
#endif

using ntx::switchctl::Switch;

// Checks how the mail profile choice is loaded, and how the attendant's line records on the host
// are brought into step with the machine's telephone lines. The options tests swap the profile
// source for a list they control. The line tests connect the global application to a running host,
// start a switch with chosen lines, run VerifyLinesConfig and read the records back. Function
// pointers stand in for the fax configuration and the check list dialog, and counters show whether
// each was used.
CDialApp theApp;

namespace {

// ---------------------------------------------------------------------------
// Options

// The program's own profile source, before the tests replace it.
BOOL (*const g_pfnRealProfiles)(CStringArray&, int*) = COptions::s_pfnGetProfiles;

CStringArray* g_pProfiles = nullptr;
int g_nDefault = -1;
// Copies the current test's list into names and returns FALSE when it is empty. An index of -1
// means that no default is marked.
BOOL Profiles(CStringArray& names, int* pnDefault) {
    names.RemoveAll();
    if (g_pProfiles) names.Append(*g_pProfiles);
    *pnDefault = g_nDefault;
    return names.GetSize() > 0;
}

class OptionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Removes any stored choice, which would otherwise win over the defaults under test.
        dwRegDelKey(HKEY_CURRENT_USER, g_szDialRegRoot);
        COptions::s_pfnGetProfiles = &Profiles;
        g_pProfiles = &names;
        g_nDefault = -1;
    }
    // The pointer refers to a member of the fixture, which is destroyed after each test, so it is
    // cleared here.
    void TearDown() override { g_pProfiles = nullptr; }
    CStringArray names;
};

TEST_F(OptionsTest, DefaultsFollowTheProfilesAndAreWrittenBack) {
    struct Case {
        std::vector<const char*> profiles;
        int nDefault;
        BOOL fAsk;
        const char* name;
    };
    // With no profile the user is asked. A single profile is taken even without a default. Of
    // three, index 1 counted from zero picks "B".
    for (const Case& c : {Case{{}, -1, TRUE, ""}, Case{{"Only"}, -1, FALSE, "Only"},
                          Case{{"A", "B", "C"}, 1, FALSE, "B"}}) {
        // Load writes its result back, so without this the second case would find the first one's
        // choice and keep it.
        dwRegDelKey(HKEY_CURRENT_USER, g_szDialRegRoot);
        names.RemoveAll();
        for (const char* p : c.profiles) names.Add(p);
        g_nDefault = c.nDefault;
        COptions o;
        o.Load();
        EXPECT_EQ(c.fAsk, o.m_fAsk);
        EXPECT_EQ(std::string(c.name), std::string(o.m_strProfile));
        int ask = -1;
        CString stored;
        // Reads the store directly to show that Load saved the defaults and did not just set the
        // members.
        ASSERT_TRUE(LoadProfile(&ask, stored));
        EXPECT_EQ(c.fAsk, ask);
        EXPECT_EQ(std::string(c.name), std::string(stored));
    }
}

TEST_F(OptionsTest, StoredChoiceWinsOverTheDefaults) {
    names.Add("Default");
    g_nDefault = 0;
    // "Kept" is not among the listed profiles, so this also shows that a stored name is taken
    // without being matched against the list.
    ASSERT_TRUE(SaveProfile(TRUE, "Kept"));
    COptions o;
    o.Load();
    EXPECT_TRUE(o.m_fAsk);
    EXPECT_EQ("Kept", std::string(o.m_strProfile));
}

#if __has_include(<MapiSupport.h>)
// Without a choice stored, the messaging layer's only profile is taken.
TEST_F(OptionsTest, TheMessagingLayersProfileIsTheDefault) {
    ASSERT_EQ(S_OK, MAPIInitialize(NULL));
    std::string root = std::getenv("NTX_USER_ROOT");
    ASSERT_EQ(S_OK, AddNewProfile("Office", (root + "/office.pst").c_str(), (root + "/office.pab").c_str()));
    // SetUp has put in the test source, so the real one is restored to read the profile just
    // added.
    COptions::s_pfnGetProfiles = g_pfnRealProfiles;
    COptions o;
    o.Load();
    EXPECT_FALSE(o.m_fAsk);
    EXPECT_EQ("Office", std::string(o.m_strProfile));
    MAPIUninitialize();
}
#endif

// ---------------------------------------------------------------------------
// VerifyLinesConfig

const BYTE kFaxCfg[] = {'c', 'f', 'g', 1, 2, 3};
int g_nFaxCfgReads = 0;
LONG WINAPI FakeFaxCfg(HANDLE, LPVOID* pp, DWORD* pcb) {
    ++g_nFaxCfgReads;
    *pp = const_cast<BYTE*>(kFaxCfg);
    *pcb = sizeof kFaxCfg;
    return 0;
}

int g_nShown = 0;
// Takes the place of the modal dialog: it counts the call and answers OK, so no window has to be
// handled.
INT_PTR CountShown(CConfigLinesDlg*) {
    ++g_nShown;
    return IDOK;
}

class VerifyLines : public ::testing::Test {
protected:
    // Only the host connection is set up, straight into the application object; InitInstance does
    // not run, so the tests call the line check themselves.
    static void SetUpTestSuite() {
        afx::test::Init();
        s_host = new hosttest::HostProgram;
        ASSERT_TRUE(s_host->SetUp());
        ASSERT_TRUE(s_host->Start()) << s_host->Events();
        theApp.m_pHost = CHost::Connect();
        ASSERT_NE(nullptr, theApp.m_pHost);
    }
    static void TearDownTestSuite() {
        if (theApp.m_pHost) theApp.m_pHost->Release();
        theApp.m_pHost = NULL;
        delete s_host;
        s_host = nullptr;
    }
    // Clears the attendant's records and the telephony settings, so lines count as new and a line
    // count from an earlier test does not carry over.
    void SetUp() override {
        g_pfnTapiGetFaxModemConfiguration = &FakeFaxCfg;
        CConfigLinesDlg::s_pfnShow = &CountShown;
        g_nShown = 0;
        g_nFaxCfgReads = 0;
        host()->AttnUninstall("Default");
        dwRegDelKey(HKEY_LOCAL_MACHINE, "Software\\NorvelTelvix\\Telephony");
    }
    void TearDown() override { sw.reset(); }
    void StartSwitch(int nLines = -1, DWORD dwMedia = 0) {
        const char* kKey = "Software\\NorvelTelvix\\Telephony";
        if (nLines >= 0) {
            ASSERT_EQ(0u, dwRegSetValue(HKEY_LOCAL_MACHINE, kKey, "LineCount", DWORD(nLines)));
        }
        for (int i = 1; dwMedia && i <= nLines; ++i) {
            CString strKey;
            strKey.Format("%s\\Line%d", kKey, i);
            ASSERT_EQ(0u, dwRegSetValue(HKEY_LOCAL_MACHINE, strKey, "MediaModes", dwMedia));
        }
        std::string e;
        sw = Switch::startInProcess(&e);
        ASSERT_TRUE(sw) << e;
    }
    static CHost* host() { return theApp.m_pHost; }
    static std::vector<std::string> HostLines() {
        CStringArray a;
        host()->GetAttnLines("Default", &a);
        std::vector<std::string> v;
        for (INT_PTR i = 0; i < a.GetSize(); ++i) v.push_back(std::string(a[i]));
        return v;
    }
    struct Record {
        // The -1 defaults make a value that was not read differ from a real 0.
        LONG found = -1, caps = -1, active = -1, rings = -1;
        CString name;
        CBin fax;
    };
    static Record Read(const char* szLine) {
        Record r;
        host()->GetAttnLineProps("Default", szLine,
                                 {{RD_LINE_DEV_CAPS, &r.found},
                                  {RD_LINE_CAPS, &r.caps},
                                  {RD_LINE_ACTIVE, &r.active},
                                  {RD_LINE_RINGS, &r.rings},
                                  {RD_LINE_NAME, &r.name}});
        // The fax configuration is binary and is read through the IBin interface, hence the cast
        // and a call of its own.
        host()->GetAttnLineProps("Default", szLine, {{RD_LINE_FAX_CONFIG, static_cast<IBin*>(&r.fax)}});
        return r;
    }
    std::unique_ptr<Switch> sw;
    static hosttest::HostProgram* s_host;
};
hosttest::HostProgram* VerifyLines::s_host = nullptr;

TEST_F(VerifyLines, NewLinesAreWrittenActiveWithTheirCapabilitiesAndFaxConfiguration) {
    StartSwitch();
    ASSERT_TRUE(theApp.VerifyLinesConfig());
    // Two new lines: the check list is shown.
    EXPECT_EQ(1, g_nShown);
    std::vector<std::string> lines = HostLines();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("00010001", lines[0]);
    for (int i = 0; i < 2; ++i) {
        Record r = Read(lines[i].c_str());
        EXPECT_NE(0, r.found);
        // A new line is configured with all the capabilities found on it.
        EXPECT_EQ(r.found, r.caps);
        EXPECT_EQ(1, r.active);
        EXPECT_EQ(0, r.rings);
        EXPECT_FALSE(r.name.IsEmpty());
        ASSERT_EQ(sizeof kFaxCfg, r.fax.GetSize());
        EXPECT_EQ(0, std::memcmp(kFaxCfg, r.fax.GetBuffer(), sizeof kFaxCfg));
    }

    // Nothing differs the second time: nothing is written (a changed name
    // on the host stays), no fax configuration is read again.
    ASSERT_EQ(0u, host()->SetAttnLineProps("Default", lines[0].c_str(), {{RD_LINE_NAME, "renamed"}}));
    g_nFaxCfgReads = 0;
    ASSERT_TRUE(theApp.VerifyLinesConfig());
    // Still 1 from the first run, as the counter is not reset in between.
    EXPECT_EQ(1, g_nShown);
    EXPECT_EQ(0, g_nFaxCfgReads);
    EXPECT_EQ("renamed", std::string(Read(lines[0].c_str()).name));
}

TEST_F(VerifyLines, AnyDifferenceRewritesTheWholeSetWithoutLinesThatAreGone) {
    StartSwitch();
    ASSERT_TRUE(theApp.VerifyLinesConfig());
    // A record of a line this machine no longer has, and a stored rings
    // value wider than the record keeps.
    ASSERT_EQ(0u, host()->SetAttnLineProps("Default", "00090009", {{RD_LINE_NAME, "gone"}, {RD_LINE_CAPS, LONG(1)}}));
    // 70000 does not fit in 16 bits. Both edits differ from what a fresh check wrote, and the
    // record for 00090009 matches no line of the machine.
    ASSERT_EQ(0u, host()->SetAttnLineProps("Default", "00010002", {{RD_LINE_RINGS, LONG(70000)}, {RD_LINE_ACTIVE, LONG(0)}}));
    ASSERT_EQ(3u, HostLines().size());
    g_nShown = 0;
    ASSERT_TRUE(theApp.VerifyLinesConfig());
    // A rewrite alone does not bring up the check list; new lines do.
    EXPECT_EQ(0, g_nShown);  // nothing new
    std::vector<std::string> lines = HostLines();
    ASSERT_EQ(2u, lines.size());
    for (const auto& l : lines) EXPECT_NE("00090009", l);
    Record r = Read("00010002");
    // The rewrite keeps the low 16 bits: 70000 - 65536 = 4464.
    EXPECT_EQ(70000 & 0xFFFF, r.rings);
    // An existing line keeps its inactive flag, unlike a new one, which is written active.
    EXPECT_EQ(0, r.active);
}

TEST_F(VerifyLines, SingleNewLineIsWrittenWithoutTheCheckList) {
    StartSwitch(1);
    ASSERT_TRUE(theApp.VerifyLinesConfig());
    // One new line is accepted silently, whereas two bring up the check list.
    EXPECT_EQ(0, g_nShown);
    std::vector<std::string> lines = HostLines();
    ASSERT_EQ(1u, lines.size());
    Record r = Read(lines[0].c_str());
    EXPECT_EQ(r.found, r.caps);
    EXPECT_EQ(1, r.active);
}

TEST_F(VerifyLines, MachineWithoutUsableLinesGivesTheMessage) {
    // Interactive voice only: neither automated voice, data modem nor fax.
    StartSwitch(1, LINEMEDIAMODE_INTERACTIVEVOICE);
    afx::test::ExpectBox(2239, IDOK);
    EXPECT_FALSE(theApp.VerifyLinesConfig());
    EXPECT_EQ(0u, afx::test::PendingBoxes());
    // The failed check leaves the host without any line records.
    EXPECT_EQ(0u, HostLines().size());
}

// Needs neither host nor switch: the lines are added by hand and ApplyChecks is called directly.
TEST(ConfigLinesDlg, CheckedLinesTakeTheirFoundCapsAndConfiguredLinesBecomeActive) {
    CConfigLinesDlg dlg;
    auto add = [&](DWORD found, DWORD config, BOOL active) {
        auto* p = new CConfigLine;
        p->dwFoundCaps = found;
        p->dwConfigCaps = config;
        p->fActive = active;
        dlg.Add(p);
    };
    add(0x1F, 0, FALSE);  // checked
    add(0x0C, 0, FALSE);  // left unchecked, not configured
    add(0x03, 0x01, FALSE);  // left unchecked, configured before
    CArray<BOOL, BOOL> checks;
    checks.Add(TRUE);
    checks.Add(FALSE);
    checks.Add(FALSE);
    // Checks match lines by position. The first takes 0x1F from its found capabilities and becomes
    // active. The second stays at 0 and inactive. The third keeps its earlier 0x01, does not widen
    // to 0x03, and becomes active although it was added inactive.
    dlg.ApplyChecks(checks);
    EXPECT_EQ(0x1Fu, dlg.GetLine(0)->dwConfigCaps);
    EXPECT_TRUE(dlg.GetLine(0)->fActive);
    EXPECT_EQ(0u, dlg.GetLine(1)->dwConfigCaps);
    EXPECT_FALSE(dlg.GetLine(1)->fActive);
    EXPECT_EQ(0x01u, dlg.GetLine(2)->dwConfigCaps);
    EXPECT_TRUE(dlg.GetLine(2)->fActive);
}

}  // namespace
