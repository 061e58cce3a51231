// The test controls offered to the suite: the profile builder and the
// scripted UI driver, in process and through NTX_MAPI_UI_SCRIPT in a child.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "mapix.h"
#include "ntx_mapi_testing.h"
#include "ntx_roots.h"

using namespace ntx::mapi;
namespace mt = ntx::mapi::testing;

namespace {

// Each test starts with MAPI initialised and no profiles at all, and writes its files into a
// directory of its own, so profiles left by one test cannot show up in the next one's chooser.
class ControlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
        ASSERT_EQ(mt::DeleteAllProfiles(), S_OK);
        dir = ntx::UserRoot() + "/controls-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        mkdir(dir.c_str(), 0700);
    }
    void TearDown() override {
        // The drivers installed here are locals of the test bodies, so the pointer must not live
        // on into the next test.
        SetMapiUi(nullptr);
        MAPIUninitialize();
    }
    std::string dir;
};

TEST_F(ControlsTest, TheProfileBuilderMakesStoresAddressBookAndService) {
    mt::ProfileSpec spec;
    spec.name = "Built";
    spec.storePaths = {dir + "/a.pst", dir + "/b.pst", dir + "/c.pst"};
    // The index counts from zero: 2 picks c.pst, the third path, and aRow[2] is checked for it
    // below.
    spec.defaultStore = 2;
    spec.pabPath = dir + "/u.pab";
    spec.mailbox = "jsmith";
    spec.makeDefault = true;
    ASSERT_EQ(mt::MakeProfile(spec), S_OK);
    ASSERT_EQ(mt::MakeProfile(spec), S_OK) << "a second build replaces the profile";

    Ref<IMAPISession> s;
    // No profile name is passed, so this logon finds "Built" only because makeDefault was set.
    ASSERT_EQ(MAPILogonEx(0, nullptr, nullptr, MAPI_USE_DEFAULT | MAPI_NEW_SESSION | MAPI_NO_MAIL, s.put()), S_OK);
    Ref<IMAPITable> t;
    ASSERT_EQ(s->GetMsgStoresTable(0, t.put()), S_OK);
    // With a single column, lpProps[0] of each row is the default flag.
    SizedSPropTagArray(1, cols) = {1, {PR_DEFAULT_STORE}};
    LPSRowSet rows = nullptr;
    ASSERT_EQ(HrQueryAllRows(t.get(), (LPSPropTagArray)&cols, nullptr, nullptr, 0, &rows), S_OK);
    ASSERT_EQ(rows->cRows, 3u);
    EXPECT_FALSE(rows->aRow[0].lpProps[0].Value.b);
    EXPECT_TRUE(rows->aRow[2].lpProps[0].Value.b) << "the third store is the default";
    FreeProws(rows);
    ULONG cb = 0;
    LPENTRYID eid = nullptr;
    EXPECT_EQ(s->QueryIdentity(&cb, &eid), S_OK) << "the mail service gives the identity";
    MAPIFreeBuffer(eid);
    Ref<IAddrBook> ab;
    ASSERT_EQ(s->OpenAddressBook(0, nullptr, 0, ab.put()), S_OK);
    ASSERT_EQ(ab->GetPAB(&cb, &eid), S_OK);
    EXPECT_GT(cb, 0u);
    MAPIFreeBuffer(eid);
}

TEST_F(ControlsTest, AScriptAnswersDialogsInOrderAndRecordsThem) {
    mt::ProfileSpec a, b;
    a.name = "One";
    b.name = "Two";
    ASSERT_EQ(mt::MakeProfile(a), S_OK);
    ASSERT_EQ(mt::MakeProfile(b), S_OK);
    std::string script = dir + "/ui.script";
    // Answers are used from top to bottom and the # line is no answer. The chooser offers One and
    // Two, and "pick 1" counts from zero, so it takes Two.
    std::ofstream(script) << "# chooser twice, then an address list\n"
                             "profile pick 1\n"
                             "profile cancel\n"
                             "address to:Ann Smith[NORVEL:5551234@FAX];cc:Bob[SMTP:bob@example.com]\n";
    mt::ScriptedUi ui;
    ASSERT_EQ(ui.LoadScript(script), S_OK);
    SetMapiUi(&ui);
    Ref<IMAPISession> s;
    ASSERT_EQ(MAPILogonEx(0, nullptr, nullptr, MAPI_LOGON_UI | MAPI_NEW_SESSION | MAPI_NO_MAIL, s.put()), S_OK);
    Ref<IMAPITable> status;
    ASSERT_EQ(s->GetStatusTable(0, status.put()), S_OK);
    LPSRowSet rows = nullptr;
    ASSERT_EQ(status->QueryRows(1, 0, &rows), S_OK);
    EXPECT_STREQ(rows->aRow[0].lpProps[0].Value.lpszA, "Two");
    FreeProws(rows);
    Ref<IMAPISession> none;
    EXPECT_EQ(MAPILogonEx(0, nullptr, nullptr, MAPI_LOGON_UI | MAPI_NEW_SESSION, none.put()), MAPI_E_USER_CANCEL);
    Ref<IMAPISession> third;
    // The next unused line is for an address dialog, so this chooser has no answer of its own.
    // That line must still be there for AddressDialog below.
    EXPECT_EQ(MAPILogonEx(0, nullptr, nullptr, MAPI_LOGON_UI | MAPI_NEW_SESSION | MAPI_NO_MAIL, third.put()), S_OK)
        << "an unscripted request gets the headless answer";

    ADRPARM parms{};
    parms.ulFlags = DIALOG_MODAL;
    parms.lpszCaption = const_cast<char*>("Address Book");
    LPADRLIST list = nullptr;
    ASSERT_EQ(CurrentMapiUi()->AddressDialog(0, &parms, nullptr, &list), S_OK);
    ASSERT_EQ(list->cEntries, 2u);
    // Semicolons part the recipients and the order is kept, so index 1 is the cc entry for Bob.
    const ADRENTRY& cc = list->aEntries[1];
    EXPECT_STREQ(PpropFindProp(cc.rgPropVals, cc.cValues, PR_DISPLAY_NAME)->Value.lpszA, "Bob");
    EXPECT_STREQ(PpropFindProp(cc.rgPropVals, cc.cValues, PR_ADDRTYPE)->Value.lpszA, "SMTP");
    EXPECT_EQ(PpropFindProp(cc.rgPropVals, cc.cValues, PR_RECIPIENT_TYPE)->Value.ul, (ULONG)MAPI_CC);
    EXPECT_NE(PpropFindProp(cc.rgPropVals, cc.cValues, PR_ENTRYID), nullptr);
    FreePadrlist(list);

    auto log = ui.Requests();
    // Three choosers and one address dialog were asked for. The unscripted chooser is logged too.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].kind, "profile");
    EXPECT_EQ(log[0].detail, "One;Two");
    EXPECT_EQ(log[3].kind, "address");
    EXPECT_EQ(log[3].caption, "Address Book");
}

// Child side of the next test.
TEST(ControlsChild, LogsOnThroughTheScriptOfItsEnvironment) {
    if (!std::getenv("NTX_MAPI_UI_SCRIPT")) {
        GTEST_SKIP() << "run by AChildProcessTakesItsScriptFromTheEnvironment";
    }
    // MAPI is started here and not through ControlsTest, whose SetUp would delete the profile the
    // parent made for this process.
    ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
    Ref<IMAPISession> s;
    EXPECT_EQ(MAPILogonEx(0, nullptr, nullptr, MAPI_LOGON_UI | MAPI_NEW_SESSION, s.put()), MAPI_E_USER_CANCEL);
    MAPIUninitialize();
}

TEST_F(ControlsTest, AChildProcessTakesItsScriptFromTheEnvironment) {
    mt::ProfileSpec a;
    a.name = "Only";
    ASSERT_EQ(mt::MakeProfile(a), S_OK);
    std::string script = dir + "/child.script";
    std::ofstream(script) << "profile cancel\n";
    std::vector<std::string> envs = {"NTX_MAPI_UI_SCRIPT=" + script};
    // An inherited setting is dropped, so the child sees just the one added above. 19 is the
    // length of the name with its equals sign.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "NTX_MAPI_UI_SCRIPT=", 19) != 0) envs.push_back(*e);
    std::vector<char*> envp;
    // These pointers lead into the strings of envs, so envs must not change until the spawn is
    // done.
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    // Without the filter the child would run this test as well and spawn children of its own.
    std::string filter = "--gtest_filter=ControlsChild.*";
    char exe[] = "/proc/self/exe";
    char* argv[] = {exe, filter.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, exe, nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A skipped child test also exits with 0, so the log below is what proves that the chooser was
    // really asked.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::ifstream log(script + ".log");
    std::stringstream ss;
    ss << log.rdbuf();
    // A log line holds kind, caption and detail with tabs between them. The caption is empty here,
    // hence two tabs in a row.
    EXPECT_EQ(ss.str(), "profile\t\tOnly\n");
}

}  // namespace
