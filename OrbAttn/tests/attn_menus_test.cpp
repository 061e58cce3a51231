// The menus and the owner, fax-on-demand and voice-on-demand states against
// the host as a program: a script runs its states on a call whose keys were
// pressed in advance, and what the caller would hear is the list of prompt
// ids the script queued. The call has no sound device, so nothing waits for
// a sound to finish.
#include <gtest/gtest.h>

#include "DynamicLine.h"
#include "OrbAttnMain.h"
#include "Script.h"
#include "e2e_util.h"
#include "../../OrbLink/Host.h"
#include "../../OrbLink/Password.h"
#include "../../Util/Util.h"

#include <NTXLink.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace {

// The application's host link, handed to the scripts the way the service's
// tick does once it is connected.
class MenusApp : public COrbAttnMain {
public:
    // The pointer and the connected flag change together under m_csHost, so a reader that takes
    // the same lock can't see one without the other. NULL stands for a lost host, which one test
    // uses on purpose. The app just borrows the link; the fixture releases it.
    void UseHost(CHost* pHost) {
        CSingleLock lock(&m_csHost, TRUE);
        m_pHost = pHost;
        m_fConnected = pHost != NULL;
    }
};

// Made by the first suite setup and kept for the life of the program, so a suite that is set up
// again reuses it.
MenusApp* g_pApp = NULL;

// Turns a state into text for failure messages and for ScriptRun::visited. States missing from the
// table come out as "another state", so a test that compares visited can't tell those apart; add a
// row when a test has to. The table is searched in turn because pointers to members can be
// compared for equality but not sorted.
const char* StateName(PSTATE pfn) {
    const struct {
        PSTATE pfn;
        const char* name;
    } names[] = {
        {&CScriptIn::OnOwnerMenu, "OnOwnerMenu"},     {&CScriptIn::OnMsgListMenu, "OnMsgListMenu"},
        {&CScriptIn::OnMsgMenu, "OnMsgMenu"},         {&CScriptIn::OnSettings, "OnSettings"},
        {&CScriptIn::OnBye, "OnBye"},                 {&CScriptIn::OnSelectExt, "OnSelectExt"},
        {&CScriptIn::OnExitRemoteAccess, "OnExitRemoteAccess"},
        {&CScriptIn::OnFODMenu, "OnFODMenu"},         {&CScriptIn::OnVODMenu, "OnVODMenu"},
        {&CScriptIn::OnChangePassword, "OnChangePassword"},
    };
    if (pfn == nullptr) return "end";
    for (const auto& n : names)
        if (n.pfn == pfn) return n.name;
    return "another state";
}

// The states that lead out of the part under test.
bool LeavesTheMenus(PSTATE pfn) {
    // Run stops before such a state is called, so it is returned but does not show up in visited.
    // The nullptr check comes first and also keeps Run from calling through an empty pointer.
    return pfn == nullptr || pfn == &CScriptIn::OnBye || pfn == &CScriptIn::OnSelectExt ||
           pfn == &CScriptIn::OnExitRemoteAccess;
}

// One script on a call whose keys are already buffered.
class ScriptRun {
public:
    // All keys go into the call's buffer before any state runs, so a test's key string has to hold
    // exactly what the states will read, in order. An empty string leaves the buffer empty.
    ScriptRun(const char* szUser, const char* szKeys) {
        m_pCall = new CDynamicCall;
        // Going through unsigned char keeps a character above 0x7F from being sign-extended into a
        // huge DWORD.
        for (const char* p = szKeys; *p; ++p) m_pCall->OnMonitorDigits((DWORD)(unsigned char)*p, 0x2 /*DTMF*/);
        script.m_pCall = m_pCall;
        // No such sound device: every play ends at once.
        script.m_dwWaveOut = 0xFFF0;
        script.m_strUserName = szUser;
        // The script writes prompt ids straight into log. Sounds that are not prompts, such as
        // message bodies or recorded names, leave no id there; tests check those by the size or
        // bytes of m_sound.
        script.m_pQueuedPrompts = &log;
    }
    ~ScriptRun() {
        // Both pointers are taken back while the script still exists. Members are destroyed in
        // reverse order, so log is gone before the script's own destructor runs, and the call is
        // released just below; neither may still be reachable from the script by then.
        script.m_pQueuedPrompts = NULL;
        script.m_pCall = NULL;
        m_pCall->Release(TRUE);
    }
    // Runs states from `first` until one leads out of the menus; the states
    // run are kept in `visited`.
    PSTATE Run(PSTATE first, int nMaxSteps = 60) {
        // Each state returns the next one, which is called on the same script until one leads out.
        // The step limit ends a loop of states that keep answering each other: the state returned
        // is then still a menu state, so a test that expects an exit fails instead of hanging.
        PSTATE pfn = first;
        for (int i = 0; i < nMaxSteps && !LeavesTheMenus(pfn); ++i) {
            visited.push_back(StateName(pfn));
            pfn = (script.*pfn)().pfn;
        }
        return pfn;
    }
    std::string KeysLeft() {
        // Reads the buffer empty, so a second call returns "". Tests compare the result with "" to
        // show that the states used up the whole key string.
        std::string s;
        char ch;
        while (m_pCall->GetDigit(ch, TRUE)) s += ch;
        return s;
    }

    CScriptIn script;
    std::vector<int> log;
    std::vector<std::string> visited;

private:
    CDynamicCall* m_pCall;
};

// The cast gives an unsigned result, to match the 0u and 1u the tests compare with.
size_t Count(const std::vector<int>& v, int id) { return (size_t)std::count(v.begin(), v.end(), id); }

// TRUE when `part` appears in `whole` in this order, one right after the other.
bool Contains(const std::vector<int>& whole, const std::vector<int>& part) {
    // The ids must be neighbours. {281, 128, 278, 201} is not found in 281 128 218 128 278 201,
    // because 218 and a second 128 come between; several tests rely on this to tell one summary
    // from another.
    return std::search(whole.begin(), whole.end(), part.begin(), part.end()) != whole.end();
}

// Prompt lists are compared as text so that a failure prints both sequences in a readable form.
// Each id is followed by a blank, the last one too, and an empty list gives "".
std::string Text(const std::vector<int>& v) {
    std::string s;
    for (int id : v) s += std::to_string(id) + " ";
    return s;
}

// The prompts that announce one menu item.
std::vector<int> Item(int nPrompt, char chKey) { return {nPrompt, 250, CScriptIn::DigitPrompt(chKey), 100}; }
// Joins the parts in order into one flat list: two items of four ids and kRepeatItem with three
// make eleven.
std::vector<int> Cat(std::initializer_list<std::vector<int>> parts) {
    std::vector<int> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}
// Closes each menu checked here. Unlike the lists Item builds, it has no 100 at the end, so 101 is
// the last id of a menu.
const std::vector<int> kRepeatItem = {305, 250, 101};

// The sounds as the script's queue holds them (converted to its format).
void Queue(CSound& out, std::initializer_list<CSound*> sounds) {
    // The format is set before anything is appended, so the total size and the bytes can be
    // compared with the script's m_sound. Append gets a copy, which leaves the caller's sound as
    // it was loaded.
    out.SetStandardFormat(0);
    for (CSound* p : sounds) {
        CSound copy;
        copy.Copy(p);
        out.Append(&copy);
    }
}

class MenusTest : public ::testing::Test {
protected:
    // One host for the program's tests (ctest gives each test fresh roots).
    static void SetUpTestSuite() {
        if (g_pApp == NULL) g_pApp = new MenusApp;
        s_pHostProgram = new hosttest::HostProgram;
        // Start runs only if SetUp worked. The outcome is kept in a flag, and each test's SetUp
        // asserts on it, so a host that did not come up is reported by the tests themselves.
        s_fHostUp = s_pHostProgram->SetUp() && s_pHostProgram->Start();
        // One connection for all: a new one made after the release of one
        // that fetched a file was refused its calls (1726).
        if (s_fHostUp) s_pLink = CHost::Connect();
    }
    static void TearDownTestSuite() {
        // The link goes before the host program it talks to. It is still NULL when the host did
        // not start.
        if (s_pLink) s_pLink->Release();
        s_pLink = NULL;
        delete s_pHostProgram;
        s_pHostProgram = NULL;
        // A host started later on these roots waits for a "Started" of its own.
        remove((hosttest::Env("NTX_ROOT") + "/log/events.log").c_str());
    }

    // A failed ASSERT here ends SetUp and the test body is skipped, but TearDown still runs; it
    // copes with that because m_pReg is then NULL.
    void SetUp() override {
        ASSERT_TRUE(s_fHostUp);
        ASSERT_NE(nullptr, s_pLink);
        m_pHost = s_pLink;
        g_pApp->UseHost(m_pHost);
        // Every user of an earlier test on these roots goes, and the
        // directory is as a new installation has it.
        CStringArray users;
        m_pHost->GetAllUsers(&users);
        // Works on a list fetched beforehand, so deleting does not shift the indexes. Many tests
        // use the same names, such as "bob" and "ann", and expect to find them without messages or
        // documents.
        for (INT_PTR i = 0; i < users.GetSize(); ++i) m_pHost->DeleteUser(users[i]);
        // All three switches are written each time because the directory test changes them and
        // ends with the directory off.
        ASSERT_EQ(0u, m_pHost->SetSystemProps({{RD_SYS_DIRECTORY, (LONG)TRUE},
                                                {RD_SYS_DIRECTORY_BY_NAME, (LONG)TRUE},
                                                {RD_SYS_DIRECTORY_BY_LETTERS, (LONG)FALSE}}));
    }
    void TearDown() override {
        // The app drops the link first. Releasing m_pReg here rather than in the tests covers a
        // test that an ASSERT ends halfway.
        g_pApp->UseHost(NULL);
        if (m_pReg) m_pReg->Release();
    }

    // Without szExt the extension property is not set at all, which the directory tests need for a
    // mailbox that can't be announced. A failed ASSERT leaves this helper only; the calling test
    // goes on.
    void AddUser(const char* szUser, const char* szExt = NULL) {
        ASSERT_EQ(0u, m_pHost->AddUser(szUser));
        if (szExt) {
            ASSERT_EQ(0u, m_pHost->SetUserProps(szUser, {{RD_EXTENSION, szExt}}));
        }
    }

    // A message of ten days ago (its time is then one prompt, 214).
    CString AddMessage(const char* szUser, LONG lMedia, BOOL fNew, CSound* pName = NULL, const char* szWave = NULL) {
        // The checks are EXPECTs because ASSERT can't be used in a function that returns a value.
        CString strMsg;
        EXPECT_EQ(0u, m_pHost->CreateMessage(&strMsg));
        FILETIME ft;
        // A file time counts steps of 100 nanoseconds, so ten days are 10 * 86400 * 10000000 =
        // 8,640,000,000,000. The ull suffix makes the whole product 64 bits wide; it would not fit
        // in 32.
        ULONGLONG ull = GetCurrentFileTime() - 10ull * 86400 * 10000000;
        ft.dwLowDateTime = (DWORD)ull;
        ft.dwHighDateTime = (DWORD)(ull >> 32);
        EXPECT_EQ(0u, m_pHost->SetMessageProps(strMsg, {{RD_MEDIA_TYPE, lMedia}, {RD_SUBMIT_TIME, &ft}}));
        // A recorded name and a body are optional and set before the message is submitted. With a
        // name, the header of a new message is prompt 217 instead of 216.
        if (pName) {
            EXPECT_EQ(0u, m_pHost->SetMessageProps(strMsg, {{RD_MSG_BINARY_0D, static_cast<IBin*>(pName)}}));
        }
        if (szWave) {
            EXPECT_EQ(0u, m_pHost->SetMessageProps(strMsg, {{RD_WAVE_FILE, szWave}}));
        }
        EXPECT_EQ(0u, m_pHost->SubmitMessage(strMsg, szUser));
        // A submitted message starts with bit 8, its new flag, set. The status belongs to a
        // message and a user together, so the flag can be cleared only after the submit. The mask
        // keeps the other bits: 9 would become 1.
        if (!fNew) {
            LONG lStatus = 0;
            EXPECT_EQ(0u, m_pHost->GetMessageStatus(strMsg, szUser, &lStatus));
            EXPECT_EQ(0u, m_pHost->SetMessageStatus(strMsg, szUser, lStatus & ~8L));
        }
        return strMsg;
    }

    // Returns -1 when the status can't be read. As -1 has bit 8 set, a check that the new flag is
    // cleared can't pass for a message that is not there.
    LONG Status(const char* szMsg, const char* szUser) {
        LONG lStatus = -1;
        if (m_pHost->GetMessageStatus(szMsg, szUser, &lStatus) != 0) return -1;
        return lStatus;
    }

    // Returns the id the host gave the document, which tests later look for among the ids of a fax
    // job.
    CString AddDoc(const char* szUser, LONG lCode, const char* szFile) {
        CString strDoc;
        EXPECT_EQ(0u, m_pHost->CreateUserDoc(szUser, &strDoc));
        EXPECT_EQ(0u, m_pHost->SetUserDocProps(szUser, strDoc, {{RD_DOC_CODE, lCode}, {RD_DOC_FILE, szFile}}));
        return strDoc;
    }

    // The fax jobs waiting for a line, of the one sender (handed out to the
    // registered attendant as they are looked up).
    std::vector<CString> FaxJobsOf(const char* szSender) {
        // Asks until the host reports an error or an empty id, at most a hundred times. Jobs of
        // other senders, left by earlier tests on the same host, are taken along the way and
        // dropped from the result. Since looking a job up hands it out, don't count on a second
        // call finding it again.
        std::vector<CString> jobs;
        for (int i = 0; i < 100; ++i) {
            CString strJob, strSender;
            if (m_pHost->QueryJob("Default", 2, &strJob) != 0 || strJob.IsEmpty()) break;
            m_pHost->GetJobProps(strJob, {{RD_SENDER_NAME, &strSender}});
            if (strSender == szSender) jobs.push_back(strJob);
        }
        return jobs;
    }

    // A prompt file of the installation, as a recorded name or a document.
    static CString PromptFile(int nId) { return GetPromptFilename(nId); }

    // Takes a snapshot, so call it after the test has added its documents and set the mailbox
    // type. ScriptRun itself sets only the user name. The kind starts as 1, an ordinary mailbox,
    // in case the host has no value for it.
    void SetUserScript(ScriptRun& run, const char* szUser) {
        // What SetUser leaves for the states: the documents and the kind.
        run.script.m_saDocs.RemoveAll();
        m_pHost->GetAllUserDocs(szUser, &run.script.m_saDocs);
        LONG lKind = 1;
        m_pHost->GetUserProps(szUser, {{RD_TYPEOF_MAILBOX, &lKind}});
        run.script.m_lMailboxKind = lKind;
    }

    static hosttest::HostProgram* s_pHostProgram;
    static bool s_fHostUp;
    static CHost* s_pLink;
    // A copy of the shared link for the test's use; it is not released per test. m_pReg is
    // different: the test that connects it hands it to TearDown.
    CHost* m_pHost = NULL;
    CHostReg* m_pReg = NULL;
};

hosttest::HostProgram* MenusTest::s_pHostProgram = NULL;
bool MenusTest::s_fHostUp = false;
CHost* MenusTest::s_pLink = NULL;

// ---------------------------------------------------------------------------
// The owner menu

TEST_F(MenusTest, OwnerSummaryCountsEachListAndOffersItsItems) {
    // The one key '*' is in the buffer before the menu starts, yet the whole menu is expected: the
    // log takes ids as they are queued, so an early key does not shorten it.
    struct Case {
        const char* name;
        int nNewVoice, nOldVoice, nNewFax, nOldFax;
        std::vector<int> expected;
    };
    // Offered in every case, with messages or without.
    const std::vector<int> tail = Cat({Item(183, '5'), Item(191, '*'), kRepeatItem});
    // A count comes before what it counts, the new ones first and then the total: two new voice
    // messages give 128 218 128 278, three old ones just 146 278. 176 joins the voice part to the
    // fax part. Key 1 needs new voice messages, 2 any voice, 3 new faxes and 4 any fax. Counts
    // have their own prompts: one is 105 here, while the digit 1 of an extension is 104.
    const Case cases[] = {
        {"no messages", 0, 0, 0, 0, Cat({{281, 219, 201}, tail})},
        {"new voice", 2, 0, 0, 0, Cat({{281, 128, 218, 128, 278, 201}, Item(196, '1'), Item(194, '2'), tail})},
        {"old voice only", 0, 3, 0, 0, Cat({{281, 146, 278, 201}, Item(194, '2'), tail})},
        {"new faxes only", 0, 0, 1, 0, Cat({{281, 105, 215, 105, 290, 201}, Item(195, '3'), Item(289, '4'), tail})},
        {"voice and an old fax", 1, 0, 0, 1,
         Cat({{281, 105, 218, 105, 278, 176, 105, 290, 201}, Item(196, '1'), Item(194, '2'), Item(289, '4'), tail})},
        {"voice and a new fax", 1, 0, 1, 0,
         Cat({{281, 105, 218, 105, 278, 176, 105, 215, 105, 290, 201}, Item(196, '1'), Item(194, '2'),
              Item(195, '3'), Item(289, '4'), tail})},
    };
    int nUser = 0;
    for (const auto& c : cases) {
        // A fresh mailbox for each case, so the messages of one case don't add to the counts of
        // the next.
        std::string user = "owner" + std::to_string(nUser++);
        AddUser(user.c_str(), "10");
        // Media type 1 is voice and 2 is fax.
        for (int i = 0; i < c.nNewVoice; ++i) AddMessage(user.c_str(), 1, TRUE);
        for (int i = 0; i < c.nOldVoice; ++i) AddMessage(user.c_str(), 1, FALSE);
        for (int i = 0; i < c.nNewFax; ++i) AddMessage(user.c_str(), 2, TRUE);
        for (int i = 0; i < c.nOldFax; ++i) AddMessage(user.c_str(), 2, FALSE);
        ScriptRun run(user.c_str(), "*");
        EXPECT_EQ(&CScriptIn::OnExitRemoteAccess, run.Run(&CScriptIn::OnOwnerMenu)) << c.name;
        EXPECT_EQ(Text(c.expected), Text(run.log)) << c.name;
    }
}

TEST_F(MenusTest, MenuKeysRepeatChooseOrGiveUp) {
    AddUser("ann", "10");
    struct Case {
        const char* keys;
        PSTATE next;
        size_t nInvalid;  // prompt 286
        size_t nRounds;   // the menu's intro 201
    };
    // A '0' plays the menu again and is not a miss, however often it is pressed: ten of them give
    // eleven rounds. A wrong key says 286 and also plays the menu again, and the third one ends in
    // OnBye. "70#5" has two misses around one repeat, so four rounds, and the 5 still works.
    const Case cases[] = {
        {"5", &CScriptIn::OnSettings, 0, 1},
        {"000*", &CScriptIn::OnExitRemoteAccess, 0, 4},
        {"0000000000*", &CScriptIn::OnExitRemoteAccess, 0, 11},
        {"7*", &CScriptIn::OnExitRemoteAccess, 1, 2},
        {"70#5", &CScriptIn::OnSettings, 2, 4},
        {"777", &CScriptIn::OnBye, 3, 3},
        {"7#9*", &CScriptIn::OnBye, 3, 3},  // the key after three misses is left
    };
    for (const auto& c : cases) {
        ScriptRun run("ann", c.keys);
        // Calls the one state directly instead of using Run, which would go on into OnSettings and
        // hide where the key led.
        SState next = run.script.OnOwnerMenu();
        EXPECT_EQ(c.next, next.pfn) << c.keys << " led to " << StateName(next.pfn);
        EXPECT_EQ(c.nInvalid, Count(run.log, 286)) << c.keys;
        EXPECT_EQ(c.nRounds, Count(run.log, 201)) << c.keys;
    }
}

TEST_F(MenusTest, SettingsAndDocumentMailboxOwner) {
    AddUser("ann", "10");
    {
        ScriptRun run("ann", "9");
        EXPECT_EQ(&CScriptIn::OnOwnerMenu, run.script.OnSettings().pfn);
        EXPECT_EQ(Text(Cat({{201}, Item(182, '1'), Item(197, '9'), Item(191, '*'), kRepeatItem})), Text(run.log));
    }
    {
        // The owner of a document mailbox has no menu.
        ScriptRun run("ann", "");
        // Set on the script alone; the mailbox on the host stays an ordinary one. No key is
        // buffered, so the state has to leave without asking for any: it says 313 and goes back to
        // the choice of an extension.
        run.script.m_lMailboxKind = 3;
        EXPECT_EQ(&CScriptIn::OnSelectExt, run.script.OnOwnerMenu().pfn);
        EXPECT_EQ(Text({313}), Text(run.log));
    }
}

// ---------------------------------------------------------------------------
// Messages

TEST_F(MenusTest, WalkReadAndDeleteMessages) {
    AddUser("bob", "20");
    CSound name;
    ASSERT_TRUE(name.Load(PromptFile(300)));
    // One message is new and has a recorded name, the other is old and has none, so their headers,
    // 217 and 224, tell them apart in the log.
    CString m1 = AddMessage("bob", 1, TRUE, &name, PromptFile(301));
    CString m2 = AddMessage("bob", 1, FALSE, NULL, PromptFile(302));
    CStringArray all;
    ASSERT_EQ(0u, m_pHost->GetUserMsgs("bob", 0x11111111, 1, &all));
    ASSERT_EQ(2, all.GetSize());
    // The test does not assume an order for the host's list but reads it first and derives from it
    // which header is heard first.
    const bool firstIsNew = all[0] == m1;
    const int nHeaderFirst = firstIsNew ? 217 : 224, nHeaderSecond = firstIsNew ? 224 : 217;

    // all voice, first, next, next (none), prev (back to the first), read it,
    // delete it, then leave.
    ScriptRun run("bob", "23334129*");
    EXPECT_EQ(&CScriptIn::OnExitRemoteAccess, run.Run(&CScriptIn::OnOwnerMenu));
    const std::vector<std::string> expectedStates = {
        "OnOwnerMenu", "another state" /*all voice*/, "OnMsgListMenu", "another state" /*first*/, "OnMsgMenu",
        "another state" /*next*/, "OnMsgMenu", "another state" /*next*/, "OnMsgMenu", "another state" /*prev*/,
        "OnMsgMenu", "another state" /*read*/, "OnMsgMenu", "another state" /*delete*/, "OnMsgMenu", "OnOwnerMenu"};
    EXPECT_EQ(expectedStates, run.visited);
    // This run comes from the list of all voice messages. The owner menu before it has one new
    // message to report and so starts 281 105 218 128 278, which does not match.
    EXPECT_TRUE(Contains(run.log, {281, 128, 278, 201})) << Text(run.log);
    EXPECT_TRUE(Contains(run.log, {nHeaderFirst, 254, 214, 201})) << Text(run.log);
    EXPECT_TRUE(Contains(run.log, {nHeaderSecond, 254, 214, 201})) << Text(run.log);
    // Said for the third '3', pressed on the last message. The position stays there, so the '4'
    // after it finds the first message and 271 is not needed.
    EXPECT_EQ(1u, Count(run.log, 272)) << "no next message after the last";
    EXPECT_EQ(0u, Count(run.log, 271));
    EXPECT_EQ(1u, Count(run.log, 212)) << "one delete";
    EXPECT_EQ(0u, Count(run.log, 286));

    // The first message was read with its body and deleted; the other stays.
    CStringArray left;
    ASSERT_EQ(0u, m_pHost->GetUserMsgs("bob", 0x11111111, 1, &left));
    ASSERT_EQ(1, left.GetSize());
    // What is left is the second entry of the list as first read, so '4' did lead back to the
    // first message before the delete.
    EXPECT_EQ(all[1], left[0]);
    // The summary after the delete counts one message.
    EXPECT_TRUE(Contains(run.log, {281, 105, 278, 201})) << Text(run.log);
    EXPECT_EQ("", run.KeysLeft());
}

TEST_F(MenusTest, ReadingANewMessageClearsItsNewFlag) {
    AddUser("bob", "20");
    CString m1 = AddMessage("bob", 1, TRUE, NULL, PromptFile(301));
    ASSERT_NE(0, Status(m1, "bob") & 8);
    {
        // Headers only: the flag stays.
        ScriptRun run("bob", "");
        // With FALSE only the header is played. The -1 here means no key cut it short; the same
        // value comes back below for a message that can't be read.
        EXPECT_EQ(-1, run.script.PlayMessage(m1, FALSE));
        EXPECT_EQ(Text({216, 254, 214}), Text(run.log));
        EXPECT_NE(0, Status(m1, "bob") & 8);
    }
    {
        ScriptRun run("bob", "");
        // The log is the same as for the header alone because the body is a wave file, not a
        // prompt. The body shows in the size of the queue instead, checked below.
        run.script.PlayMessage(m1, TRUE);
        EXPECT_EQ(Text({216, 254, 214}), Text(run.log));
        EXPECT_EQ(0, Status(m1, "bob") & 8);
        // The body went into the queue after the header.
        CSound body, bodyQueued;
        ASSERT_TRUE(body.Load(PromptFile(301)));
        Queue(bodyQueued, {&body});
        EXPECT_GT(run.script.m_sound.GetDataSize(), bodyQueued.GetDataSize());
    }
    {
        ScriptRun run("bob", "");
        run.script.PlayMessage(m1, TRUE);
        // Same message, but its header is now 224 in place of 216, as the play before cleared the
        // flag.
        EXPECT_EQ(Text({224, 254, 214}), Text(run.log)) << "an old message now";
    }
    {
        // A message that can't be read counts as skipped.
        ScriptRun run("bob", "");
        EXPECT_EQ(-1, run.script.PlayMessage("no-such-message", TRUE));
        EXPECT_TRUE(run.log.empty());
    }
}

TEST_F(MenusTest, ReadingTheWholeListPlaysEveryBodyAndClearsEveryNewFlag) {
    AddUser("bob", "20");
    CString m1 = AddMessage("bob", 1, TRUE, NULL, PromptFile(301));
    CString m2 = AddMessage("bob", 1, TRUE, NULL, PromptFile(302));
    // 1: the new messages; 2: read them all; then the settings and away (a
    // '*' right away would be taken by the list as "next message").
    ScriptRun run("bob", "125*");
    EXPECT_EQ(&CScriptIn::OnExitRemoteAccess, run.Run(&CScriptIn::OnOwnerMenu));
    // The list's own summary: the count of new messages and then the menu intro. The owner menu
    // would go on with the total, 128 278, before 201.
    EXPECT_TRUE(Contains(run.log, {281, 128, 218, 201})) << Text(run.log);
    EXPECT_EQ(2u, Count(run.log, 216)) << Text(run.log);
    EXPECT_EQ(0, Status(m1, "bob") & 8);
    EXPECT_EQ(0, Status(m2, "bob") & 8);
    // Back in the owner menu: no new messages now.
    EXPECT_TRUE(Contains(run.log, {281, 128, 278, 201})) << Text(run.log);
}

TEST_F(MenusTest, DocumentListPlaysTheAnnouncementFileOrTheCount) {
    AddUser("docs", "50");
    CSound announcement, queued;
    ASSERT_TRUE(announcement.Load(PromptFile(300)));
    Queue(queued, {&announcement});
    const struct {
        PSTATE list, next;
    } states[] = {{&CScriptIn::OnFODList, &CScriptIn::OnFODEnterCode}, {&CScriptIn::OnVODList, &CScriptIn::OnVODEnterCode}};
    for (const auto& st : states) {
        {
            ScriptRun run("docs", "");
            // An announcement file replaces the spoken count, so no prompt id is logged and the
            // queue holds just that file.
            run.script.m_strDocAnnouncement = PromptFile(300);
            EXPECT_EQ(st.next, (run.script.*st.list)().pfn);
            EXPECT_TRUE(run.log.empty()) << Text(run.log);
            EXPECT_EQ(queued.GetDataSize(), run.script.m_sound.GetDataSize());
        }
        {
            ScriptRun run("docs", "");
            // These ids exist on no host. The state uses only how many there are: 294, then 128
            // for two, then 295.
            run.script.m_saDocs.Add("d1");
            run.script.m_saDocs.Add("d2");
            EXPECT_EQ(st.next, (run.script.*st.list)().pfn);
            EXPECT_EQ(Text({294, 128, 295}), Text(run.log));
        }
    }
    ScriptRun run("docs", "");
    // The two failures have their own values: -2 when no file is named, -1 when the named file
    // can't be loaded. Neither puts anything into the queue.
    EXPECT_EQ(-2, run.script.PlayWaveFile(""));
    EXPECT_EQ(-1, run.script.PlayWaveFile((hosttest::Env("NTX_ROOT") + "/no-such.wav").c_str()));
    EXPECT_EQ(0u, run.script.m_sound.GetDataSize());
}

TEST_F(MenusTest, StarOrPoundDuringAMessageSkipsToTheNext) {
    AddUser("bob", "20");
    AddMessage("bob", 1, TRUE);
    AddMessage("bob", 1, TRUE);
    // '#' over the first header is taken by the list; '5' over the second
    // stays for the owner menu, which leads to the settings.
    ScriptRun run("bob", "21#5*");
    EXPECT_EQ(&CScriptIn::OnExitRemoteAccess, run.Run(&CScriptIn::OnOwnerMenu));
    EXPECT_EQ(2u, Count(run.log, 216)) << "both headers listed: " << Text(run.log);
    EXPECT_EQ(0u, Count(run.log, 286)) << Text(run.log);
    // The last state run, which shows that the 5 got through to the owner menu and was not
    // swallowed by the list.
    EXPECT_EQ("OnSettings", run.visited.back());
}

TEST_F(MenusTest, DeletingTheOnlyMessageLeadsBackToTheOwnerMenu) {
    AddUser("bob", "20");
    AddMessage("bob", 1, FALSE);
    // 2 opens the list, 3 goes to the message, 2 deletes it. With nothing left the script goes
    // back to the owner menu by itself, so the next key, *, is already answered there.
    ScriptRun run("bob", "232*");
    EXPECT_EQ(&CScriptIn::OnExitRemoteAccess, run.Run(&CScriptIn::OnOwnerMenu));
    // -1 means that no message is current.
    EXPECT_EQ(-1, run.script.m_nMsgIndex);
    EXPECT_EQ(1u, Count(run.log, 212));
    EXPECT_TRUE(Contains(run.log, {281, 219, 201})) << "no messages left: " << Text(run.log);
    CStringArray left;
    m_pHost->GetUserMsgs("bob", 0x11111111, 0, &left);
    EXPECT_EQ(0, left.GetSize());
}

TEST_F(MenusTest, ADeleteThatFailsIsNotAnnounced) {
    AddUser("bob", "20");
    CString m1 = AddMessage("bob", 1, FALSE);
    ScriptRun run("bob", "");
    // OnDeleteMsg works on the entry at m_nMsgIndex of the list m_pCurList points to. The test
    // sets up all three by hand because it does not come through the menus.
    run.script.m_saAllVoice.Add(m1);
    run.script.m_pCurList = &run.script.m_saAllVoice;
    run.script.m_nMsgIndex = 0;
    // Gone behind the script's back: the host refuses the delete.
    ASSERT_EQ(0u, m_pHost->DeleteMessage(m1, "bob"));
    // A refused delete says 286 instead of 212 and stays in the message menu.
    EXPECT_EQ(&CScriptIn::OnMsgMenu, run.script.OnDeleteMsg().pfn);
    EXPECT_EQ(Text({286}), Text(run.log));
    EXPECT_EQ(1, run.script.m_saAllVoice.GetSize()) << "the list keeps what was not deleted";
}

// ---------------------------------------------------------------------------
// Password change

TEST_F(MenusTest, ChangePasswordSucceedsOnlyWhenTheHostTakesIt) {
    AddUser("carl", "30");
    // A known start value, different from the first new password, so that the change shows.
    ASSERT_EQ(0u, m_pHost->SetUserProps("carl", {{RD_PASSWORD, "1111"}}));
    struct Case {
        const char* user;
        const char* keys;
        PSTATE next;
        std::vector<int> expected;
        const char* password;  // what the host holds afterwards
    };
    // The cases run in order on one mailbox: the fourth, where the two entries differ three times,
    // must leave the "123" set by the third. In the third, '#' alone gives 284; then the ninth
    // digit ends the entry with 325 without waiting for '#', so 123456789 is used up and the 123#
    // after it is the next try. 324 leads into another try and is not said after the last one.
    const Case cases[] = {
        {"carl", "4321#4321#", &CScriptIn::OnSettings, {190, 189, 230, 189, 227}, "4321"},
        {"carl", "12#13#55#55#", &CScriptIn::OnSettings, {190, 189, 230, 189, 228, 324, 190, 189, 230, 189, 227}, "55"},
        {"carl", "#123456789123#123#", &CScriptIn::OnSettings,
         {190, 189, 284, 324, 190, 189, 325, 324, 190, 189, 230, 189, 227}, "123"},
        {"carl", "1#2#3#4#5#6#", &CScriptIn::OnBye,
         {190, 189, 230, 189, 228, 324, 190, 189, 230, 189, 228, 324, 190, 189, 230, 189, 228}, "123"},
        // No such mailbox: the host refuses, and 227 is not said.
        {"nobody", "77#77#", &CScriptIn::OnSettings, {190, 189, 230, 189, 286}, NULL},
    };
    for (const auto& c : cases) {
        ScriptRun run(c.user, c.keys);
        EXPECT_EQ(c.next, run.script.OnChangePassword().pfn) << c.keys;
        EXPECT_EQ(Text(c.expected), Text(run.log)) << c.keys;
        // NULL for the mailbox that does not exist, where there is nothing to look up.
        if (c.password) {
            CString strStored;
            ASSERT_EQ(0u, m_pHost->GetUserProps("carl", {{RD_PASSWORD, &strStored}}));
            // Checked through MailboxVerifyPassword, so the test does not depend on the form in
            // which the host keeps the password.
            EXPECT_TRUE(MailboxVerifyPassword(strStored, c.password)) << c.keys;
        }
        EXPECT_EQ("", run.KeysLeft()) << c.keys;
    }
}

TEST_F(MenusTest, PasswordKeysAreNotReportedToTheScreeningWindow) {
    AddUser("carl", "30");
    // The stand-in phone program logs every screening notice it is sent.
    const std::string log = hosttest::Env("NTX_ROOT") + "/screen.log";
    pid_t phone = hosttest::Spawn({hosttest::Env("NTX_BIN_DIR") + "/orbattn_phone_standin", log});
    ASSERT_GT(phone, 0);
    // The program writes the ready file once it is up; connecting before that could find nobody to
    // connect to.
    ASSERT_TRUE(attne2e::WaitUntil([&] { return attne2e::Exists(log + ".ready"); }, 20000));
    CCallScreen* pScreen = CCallScreen::Connect();
    ASSERT_NE(nullptr, pScreen);
    // Reads the log again at each call. The blank after 30 keeps a longer number that starts with
    // 30 from being counted.
    auto reported = [&] { return hosttest::CountOf(hosttest::ReadText(log), "screen SetCallState 30 "); };
    {
        ScriptRun run("carl", "2468#2468#");
        run.script.m_pCallScreen = pScreen;
        EXPECT_EQ(&CScriptIn::OnSettings, run.script.OnChangePassword().pfn);
        EXPECT_EQ(1u, Count(run.log, 227));
        // The flag that holds back the reports has to be reset when the state ends, or the menu
        // keys after it would stay hidden too.
        EXPECT_FALSE(run.script.m_fSecretKeys) << "keys are reported again after the password";
        // The test owns pScreen and uses it again below, so it is taken off the script before the
        // script goes away.
        run.script.m_pCallScreen = NULL;
    }
    EXPECT_EQ(0u, reported()) << hosttest::ReadText(log);
    {
        // A menu key is reported.
        ScriptRun run("carl", "9");
        run.script.m_pCallScreen = pScreen;
        EXPECT_EQ(&CScriptIn::OnOwnerMenu, run.script.OnSettings().pfn);
        run.script.m_pCallScreen = NULL;
    }
    // The notice is written by another program, so it may take a moment to reach the log.
    EXPECT_TRUE(attne2e::WaitUntil([&] { return reported() == 1; }, 5000)) << hosttest::ReadText(log);
    pScreen->Release();
    ::kill(phone, SIGTERM);
    hosttest::Wait(phone);
}

// ---------------------------------------------------------------------------
// Directory

TEST_F(MenusTest, DirectoryByNameByExtensionAndByLetters) {
    CSound name;
    ASSERT_TRUE(name.Load(PromptFile(300)));
    AddUser("u1", "13");
    AddUser("u2", "20");
    AddUser("u3");  // no extension: not announced
    AddUser("u4", "40");  // no recorded name: not announced
    ASSERT_EQ(0u, m_pHost->SetUserProps("u1", {{RD_DIRECTORY_NAME, "mary"}, {RD_RECORDED_NAME, static_cast<IBin*>(&name)}}));
    ASSERT_EQ(0u, m_pHost->SetUserProps("u2", {{RD_DIRECTORY_NAME, "John"}, {RD_RECORDED_NAME, static_cast<IBin*>(&name)}}));
    ASSERT_EQ(0u, m_pHost->SetUserProps("u3", {{RD_DIRECTORY_NAME, "Jon"}, {RD_RECORDED_NAME, static_cast<IBin*>(&name)}}));
    ASSERT_EQ(0u, m_pHost->SetUserProps("u4", {{RD_DIRECTORY_NAME, "Abe"}}));
    // Each extension is spoken digit by digit: 20 is 127 101 and 13 is 104 145. The recorded name
    // is played as well but, being a sound and not a prompt, leaves no id.
    const std::vector<int> john = {250, 127, 101}, mary = {250, 104, 145};

    struct Case {
        const char* name;
        BOOL fByName, fByLetters;
        const char* keys;
        BOOL result;
        std::vector<int> expected;
    };
    // By name John comes before mary, by extension 13 comes before 20. By letters, three keys make
    // an entry without '#': 5, 6, 4 are the keys of J, O, H and 627 those of M, A, R. An entry
    // that matches nobody says 270 and asks again with 232; after the third the result is FALSE.
    const Case cases[] = {
        {"by name", TRUE, FALSE, "", TRUE, Cat({john, mary})},
        {"by extension", FALSE, FALSE, "", TRUE, Cat({mary, john})},
        {"by letters J O H", TRUE, TRUE, "564", TRUE, Cat({{232}, john})},
        {"by letters, second round", TRUE, TRUE, "999627", TRUE, Cat({{232, 270, 232}, mary})},
        {"by letters, no match", TRUE, TRUE, "111222333", FALSE, {232, 270, 232, 270, 232, 270}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(0u, m_pHost->SetSystemProps({{RD_SYS_DIRECTORY_BY_NAME, (LONG)c.fByName},
                                                {RD_SYS_DIRECTORY_BY_LETTERS, (LONG)c.fByLetters}}));
        ScriptRun run("", c.keys);
        EXPECT_EQ(c.result, run.script.PlayDirectory()) << c.name;
        EXPECT_EQ(Text(c.expected), Text(run.log)) << c.name;
    }

    // Directory off: nothing is said and the caller goes on.
    ASSERT_EQ(0u, m_pHost->SetSystemProps({{RD_SYS_DIRECTORY, (LONG)FALSE}}));
    // TRUE here, although nothing was announced. A directory that is on but has nobody to announce
    // returns FALSE, as the next test shows.
    ScriptRun off("", "");
    EXPECT_TRUE(off.script.PlayDirectory());
    EXPECT_TRUE(off.log.empty());
}

// The directory is on, but neither mailbox has both an extension and a recorded name. Nothing is
// queued at all, not even an opening prompt.
TEST_F(MenusTest, DirectoryWithNobodyToAnnounceGivesUp) {
    AddUser("u1", "13");  // no recorded name
    AddUser("u2");        // nothing
    ScriptRun run("", "");
    EXPECT_FALSE(run.script.PlayDirectory());
    EXPECT_TRUE(run.log.empty()) << Text(run.log);
}

// The array needs no host, so this test stands outside the fixture.
TEST(DirectoryArray, KeepsOrderAndPutsEqualEntriesLast) {
    CDirectoryArray byName(TRUE);
    for (const char* n : {"mary", "Bob", "alice", "BOB", "carl", "bob"}) byName.Add(n, n, "");
    std::vector<std::string> names;
    for (int i = 0; i < byName.GetSize(); ++i) names.push_back((const char*)byName[i].strName);
    // Names are compared without regard to case: Bob, BOB and bob count as equal and stay in the
    // order they were added.
    EXPECT_EQ((std::vector<std::string>{"alice", "Bob", "BOB", "bob", "carl", "mary"}), names);

    CDirectoryArray byExt(FALSE);
    // Compared as numbers, 3 comes before 20 and 20 before 100; as text, "100" would come first.
    // The two entries with 20 keep their order, a before d.
    const char* exts[][2] = {{"a", "20"}, {"b", "3"}, {"c", "100"}, {"d", "20"}, {"e", "x"}};
    for (auto& e : exts) byExt.Add(e[0], e[0], e[1]);
    std::string order;
    for (int i = 0; i < byExt.GetSize(); ++i) order += (const char*)byExt[i].strUser;
    EXPECT_EQ("ebadc", order) << "numeric order (a text that is no number counts 0), equal ones as they came";
}

// ---------------------------------------------------------------------------
// Number entry and fax back

TEST_F(MenusTest, EnterNumberConfirmsRetriesOrGivesUp) {
    AddUser("ann", "10");
    // One digit more than EnterNumber takes.
    const std::string tooLong(33, '5');
    struct Case {
        std::string keys;
        const char* number;
        std::vector<int> expected;
    };
    const std::vector<int> ask = {322, 100, 189};
    // After a number is read back, 1 accepts it, 2 asks for it again and 3 cancels with 323. An
    // empty entry says 285, a wrong key at the confirmation 286, a number that is too long 328;
    // after three of these the result is "". In "4#74###", 7 and then # are wrong answers to 4#,
    // and the last # is an empty entry.
    const Case cases[] = {
        {"42#1", "42", Cat({{269}, ask, {283, 152, 127, 100, 251}})},
        {"#42#1", "42", Cat({{269}, ask, {285}, ask, {283, 152, 127, 100, 251}})},
        {"4#225#1", "25", Cat({{269}, ask, {283, 152, 100, 251}, ask, {283, 127, 156, 100, 251}})},
        {"4#3", "", Cat({{269}, ask, {283, 152, 100, 251, 323}})},
        {"4#74###", "", Cat({{269}, ask, {283, 152, 100, 251, 286}, ask, {283, 152, 100, 251, 286}, ask, {285}})},
        {tooLong + "##", "", Cat({{269}, ask, {328}, ask, {285}, ask, {285}})},
    };
    for (const auto& c : cases) {
        ScriptRun run("ann", c.keys.c_str());
        EXPECT_EQ(std::string(c.number), (const char*)run.script.EnterNumber()) << c.keys;
        EXPECT_EQ(Text(c.expected), Text(run.log)) << c.keys;
    }
}

TEST_F(MenusTest, FaxOnDemandSelectsByCodeAndQueuesAFaxBackJob) {
    AddUser("docs", "50");
    ASSERT_EQ(0u, m_pHost->SetUserProps("docs", {{RD_TYPEOF_MAILBOX, (LONG)3}}));
    // The catalog is the document with code 0; the menu's key 1 selects it without asking for a
    // code.
    CString strCatalog = AddDoc("docs", 0, PromptFile(300));
    CString strDoc5 = AddDoc("docs", 5, PromptFile(301));
    AddDoc("docs", 6, PromptFile(302));

    // Kept in the fixture so that TearDown releases it. An attendant has to be registered before
    // FaxJobsOf can be handed the jobs.
    m_pReg = CHostReg::Connect();
    ASSERT_NE(nullptr, m_pReg);
    ASSERT_EQ(0u, m_pReg->RegisterAttn("Default", "", ""));

    // Code 5; code 9 (none); code 5 again (kept once); the catalog; then send
    // to 5551234, confirmed with 1.
    ScriptRun run("docs", "25#29#25#1#5551234#1*");
    SetUserScript(run, "docs");
    ASSERT_EQ(3, run.script.m_saDocs.GetSize());
    EXPECT_EQ(&CScriptIn::OnSelectExt, run.Run(&CScriptIn::OnFOD));

    // The menu depends on the selection: with something selected, key 2 is announced by 329
    // instead of 297, and # for sending is offered.
    const std::vector<int> menuNone = Cat({Item(296, '1'), Item(297, '2'), Item(298, '3'), Item(299, '*'), kRepeatItem});
    const std::vector<int> menuSome =
        Cat({Item(296, '1'), Item(329, '2'), Item(298, '3'), Item(299, '*'), Item(300, '#'), kRepeatItem});
    EXPECT_TRUE(Contains(run.log, Cat({{291, 294, 146, 295}, menuNone, {303, 301, 105, 302}, menuSome})))
        << Text(run.log);
    // The wrong code says 286 and leaves the selection alone. Choosing code 5 again still reports
    // 105, one document; the catalog then makes it 128, two.
    EXPECT_TRUE(Contains(run.log, Cat({{303, 286}, menuSome, {303, 301, 105, 302}, menuSome, {301, 128, 302}})))
        << Text(run.log);
    EXPECT_TRUE(Contains(run.log, {269, 322, 100, 189})) << Text(run.log);
    EXPECT_TRUE(Contains(run.log, Cat({{256}, menuNone}))) << "accepted, the selection emptied: " << Text(run.log);
    EXPECT_EQ(0, run.script.m_saSelectedDocs.GetSize());

    // One job waits on the host for a line that sends faxes.
    std::vector<CString> jobs = FaxJobsOf("docs");
    ASSERT_EQ(1u, jobs.size());
    const CString& strJob = jobs[0];
    LONG lMedia = 0, lItemType = 0;
    CString strRecipient, strIds, strSender;
    ASSERT_EQ(0u, m_pHost->GetJobProps(strJob, {{RD_JOB_MEDIA_TYPE, &lMedia},
                                                {RD_JOB_RECIPIENT, &strRecipient},
                                                {RD_JOB_ITEM_TYPE, &lItemType},
                                                {RD_JOB_ITEM_IDS, &strIds},
                                                {RD_SENDER_NAME, &strSender}}));
    EXPECT_EQ(2, lMedia);
    EXPECT_EQ("5551234", std::string((const char*)strRecipient));
    // 1 marks the ids as documents; the owner's faxes, sent as messages, have 2 here.
    EXPECT_EQ(1, lItemType);
    EXPECT_EQ("docs", std::string((const char*)strSender));
    CStringArray ids;
    Str2Array(strIds, ids);
    // Compared as a set, since the order of the ids does not matter here. The document with code 6
    // was not chosen and must not turn up.
    std::set<std::string> got;
    for (INT_PTR i = 0; i < ids.GetSize(); ++i) got.insert((const char*)ids[i]);
    EXPECT_EQ((std::set<std::string>{(const char*)strDoc5, (const char*)strCatalog}), got);
}

TEST_F(MenusTest, FaxOnDemandEntriesThatReturnSilently) {
    AddUser("docs", "50");
    AddDoc("docs", 5, PromptFile(301));
    // Code 5 exists, so it would be selected if the keys were read as a code. A '#' with no digits
    // or a '*' at any point gives up the entry without 286.
    for (const char* keys : {"#", "*5#", "5*#"}) {
        ScriptRun run("docs", keys);
        SetUserScript(run, "docs");
        EXPECT_EQ(&CScriptIn::OnFODMenu, run.script.OnFODEnterCode().pfn) << keys;
        EXPECT_EQ(Text({303}), Text(run.log)) << keys;
        EXPECT_EQ(0, run.script.m_saSelectedDocs.GetSize()) << keys;
    }
}

TEST_F(MenusTest, FaxBackOfTheOwnersFaxes) {
    AddUser("ann", "10");
    CString f1 = AddMessage("ann", 2, TRUE);
    m_pReg = CHostReg::Connect();
    ASSERT_NE(nullptr, m_pReg);
    ASSERT_EQ(0u, m_pReg->RegisterAttn("Default", "", ""));
    // 3 in the owner menu picks the new faxes, 777# is the number to send to, 1 confirms it and *
    // leaves.
    ScriptRun run("ann", "3777#1*");
    EXPECT_EQ(&CScriptIn::OnExitRemoteAccess, run.Run(&CScriptIn::OnOwnerMenu));
    EXPECT_EQ(1u, Count(run.log, 256)) << Text(run.log);
    std::vector<CString> jobs = FaxJobsOf("ann");
    ASSERT_EQ(1u, jobs.size());
    CString strIds;
    LONG lItemType = 0;
    ASSERT_EQ(0u, m_pHost->GetJobProps(jobs[0], {{RD_JOB_ITEM_TYPE, &lItemType}, {RD_JOB_ITEM_IDS, &strIds}}));
    EXPECT_EQ(2, lItemType);
    EXPECT_EQ(std::string((const char*)f1), std::string((const char*)strIds));
}

TEST_F(MenusTest, VoiceOnDemandPlaysTheDocumentOfTheCode) {
    AddUser("talk", "60");
    ASSERT_EQ(0u, m_pHost->SetUserProps("talk", {{RD_TYPEOF_MAILBOX, (LONG)2}}));
    AddDoc("talk", 7, PromptFile(302));
    CSound doc;
    ASSERT_TRUE(doc.Load(PromptFile(302)));
    {
        ScriptRun run("talk", "7#");
        SetUserScript(run, "talk");
        EXPECT_EQ(&CScriptIn::OnVODMenu, run.script.OnVODEnterCode().pfn);
        EXPECT_EQ(Text({303}), Text(run.log));
        // The document is what the queue holds.
        CSound expected;
        Queue(expected, {&doc});
        // An ASSERT, because the memcmp below reads that many bytes from both buffers.
        ASSERT_EQ(expected.GetDataSize(), run.script.m_sound.GetDataSize());
        EXPECT_EQ(0, memcmp(expected.GetBuffer(), run.script.m_sound.GetBuffer(), expected.GetDataSize()));
    }
    // The last code is 4294967296 + 7: cut down to 32 bits it would become 7 and wrongly find the
    // document. The ten nines are refused without a '#' to end them.
    for (const char* keys : {"8#", "0#", "9999999999", "4294967303#"}) {
        ScriptRun run("talk", keys);
        EXPECT_EQ(&CScriptIn::OnVODMenu, run.script.OnVODEnterCode().pfn) << keys;
        EXPECT_EQ(Text({303, 286}), Text(run.log)) << keys;
    }
    {
        // The whole mailbox: greeting, count, menu, a code, then away.
        ScriptRun run("talk", "17#*");
        SetUserScript(run, "talk");
        EXPECT_EQ(&CScriptIn::OnSelectExt, run.Run(&CScriptIn::OnVOD));
        const std::vector<int> menu = Cat({Item(297, '1'), Item(298, '2'), Item(299, '*'), kRepeatItem});
        // Between 303 and the second menu nothing is logged, because the document itself is a wave
        // file.
        EXPECT_EQ(Text(Cat({{292, 294, 105, 295}, menu, {303}, menu})), Text(run.log));
    }
}

TEST_F(MenusTest, RecordedNameTokenTakesNoArgument) {
    CSound name;
    ASSERT_TRUE(name.Load(PromptFile(300)));
    AddUser("ann", "12");
    AddUser("bob", "34");
    ASSERT_EQ(0u, m_pHost->SetUserProps("bob", {{RD_RECORDED_NAME, static_cast<IBin*>(&name)}}));
    {
        ScriptRun run("ann", "");
        run.script.ResetQueue();
        // 218 is meant for %A. If %U took an argument, it would use up the 218 and %A would be
        // left without one.
        run.script.AddPrompts("%U %A", 218);
        // ann has no recorded name, so %U says 277 and her extension, 12, as the digits 104 127.
        EXPECT_EQ(Text({277, 104, 127, 218}), Text(run.log)) << "the extension stands for the name";
    }
    {
        ScriptRun run("bob", "");
        run.script.ResetQueue();
        run.script.AddPrompts("%U %A", 218);
        EXPECT_EQ(Text({218}), Text(run.log));
        CSound p218, expected;
        ASSERT_TRUE(p218.Load(PromptFile(218)));
        Queue(expected, {&name, &p218});
        EXPECT_EQ(expected.GetDataSize(), run.script.m_sound.GetDataSize()) << "the recorded name, then 218";
    }
}

TEST_F(MenusTest, GreetingsAndDocumentCount) {
    AddUser("ann", "10");
    struct Case {
        LONG lKind;
        int nDocs;
        BOOL fGreeting, fCount;
        std::vector<int> expected;
    };
    // PlayGreeting returns FALSE when it falls back to the standard prompts, which differ by
    // mailbox kind. PlayDocCount says nothing and returns FALSE for the ordinary mailbox, kind 1;
    // the other two kinds announce the count.
    const Case cases[] = {
        {1, 0, FALSE, FALSE, {246, 100, 189, 293}},
        {2, 1, FALSE, TRUE, {292, 294, 105, 295}},
        {3, 2, FALSE, TRUE, {291, 294, 128, 295}},
    };
    for (const auto& c : cases) {
        ScriptRun run("ann", "");
        run.script.m_lMailboxKind = c.lKind;
        for (int i = 0; i < c.nDocs; ++i) run.script.m_saDocs.Add("d");
        EXPECT_EQ(c.fGreeting, run.script.PlayGreeting());
        EXPECT_EQ(c.fCount, run.script.PlayDocCount());
        EXPECT_EQ(Text(c.expected), Text(run.log));
    }

    // The mailbox's own greeting, a prompt recorded for it on the host.
    CSound hello, queued;
    ASSERT_TRUE(hello.Load(PromptFile(300)));
    ASSERT_EQ(0u, m_pHost->SetUserPrompt("ann", "Hello", &hello));
    Queue(queued, {&hello});
    // With a greeting of its own, the mailbox plays that recording instead of the prompts of its
    // kind, and the result is TRUE.
    for (LONG lKind : {1L, 3L}) {
        ScriptRun run("ann", "");
        run.script.m_lMailboxKind = lKind;
        run.script.m_strGreeting = "Hello";
        EXPECT_TRUE(run.script.PlayGreeting());
        EXPECT_TRUE(run.log.empty()) << Text(run.log);
        EXPECT_EQ(queued.GetDataSize(), run.script.m_sound.GetDataSize());
    }
    {
        // A greeting the host does not have: nothing is said.
        ScriptRun run("ann", "");
        run.script.m_strGreeting = "Missing";
        // Still TRUE: a greeting that is named but can't be fetched does not bring back the
        // standard prompts.
        EXPECT_TRUE(run.script.PlayGreeting());
        EXPECT_EQ(0u, run.script.m_sound.GetDataSize());
    }
}

TEST_F(MenusTest, HostLostInAMenuThrowsNoHost) {
    AddUser("ann", "10");
    ScriptRun run("ann", "5");
    // Taken away after the script is set up but before the menu runs. The buffered 5 would
    // otherwise lead on to the settings.
    g_pApp->UseHost(NULL);
    int nThrown = 0;
    try {
        run.script.OnOwnerMenu();
    } catch (int n) {
        nThrown = n;
    }
    // Put back before the check, so a failed check doesn't leave the app without its host. nThrown
    // stays 0 if nothing was thrown.
    g_pApp->UseHost(m_pHost);
    EXPECT_EQ(CScript::eeNoHost, nThrown);
}

// ---------------------------------------------------------------------------
// On a call: the host, the telephony server, the attendant and the stand-in
// phone program as programs; what the caller hears is told apart by the tone
// prompts.

class MenusCallTest : public ::testing::Test {
protected:
    // The last prompt of every menu: the key 0 of its repeat item. A key
    // pressed once it was heard answers the menu after it has been played.
    static const int kMenuEnd = 101;

    static attne2e::System* sys;

    static void SetUpTestSuite() {
        sys = new attne2e::System;
        attne2e::SystemOptions o;
        o.users = {{"docs", "50", ""}, {"talk", "60", ""}, {"john", "12", ""}, {"mary", "13", ""}};
        // No assertion here: the reason stays in sys->error, and SetUp reports it for each test.
        if (!sys->Start(o)) return;
        CHost* h = sys->link;
        // Off by default, so that the calls to the fax and voice mailboxes don't go through it;
        // the directory test turns it on for itself.
        h->SetSystemProps({{RD_SYS_DIRECTORY, (LONG)FALSE}});
        h->SetUserProps("docs", {{RD_TYPEOF_MAILBOX, (LONG)3}});
        h->SetUserProps("talk", {{RD_TYPEOF_MAILBOX, (LONG)2}});
        // Documents and recorded names are tone prompt files, heard as those prompts.
        AddDoc(h, "docs", 5, 301);
        AddDoc(h, "talk", 7, 302);
        CSound name;
        // Both mailboxes get the same recording, the tones of prompt 313, so each announced
        // mailbox adds one 313 to what the caller hears.
        if (name.Load(GetPromptFilename(313))) {
            h->SetUserProps("john", {{RD_DIRECTORY_NAME, "John"}, {RD_RECORDED_NAME, static_cast<IBin*>(&name)}});
            h->SetUserProps("mary", {{RD_DIRECTORY_NAME, "Mary"}, {RD_RECORDED_NAME, static_cast<IBin*>(&name)}});
        }
    }
    static void TearDownTestSuite() {
        delete sys;
        sys = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(sys->error.empty()) << sys->error; }

    // Static because the suite setup calls it. A failure is not reported here but shows later,
    // when the caller's code finds no document.
    static void AddDoc(CHost* h, const char* szUser, LONG lCode, int nPromptFile) {
        CString strDoc;
        if (h->CreateUserDoc(szUser, &strDoc) != 0) return;
        h->SetUserDocProps(szUser, strDoc,
                           {{RD_DOC_CODE, lCode}, {RD_DOC_FILE, (const char*)GetPromptFilename(nPromptFile)}});
    }

    // Keys pressed once the prompt they answer has been heard `times` times.
    void KeyOn(attne2e::Caller& c, int nPrompt, int times, const char* keys) {
        // The count tells repeated prompts apart: 101 ends each playing of a menu, so waiting for
        // the second one answers the second menu and not the first. A failed ASSERT leaves KeyOn
        // only; the test goes on.
        ASSERT_TRUE(c.WaitPrompt(nPrompt, times)) << "waiting for " << nPrompt << " in " << attne2e::Describe(c.Heard())
                                                 << "\n" << sys->AttnTrace(400);
        ASSERT_TRUE(c.Keys(keys));
    }
    void End(attne2e::Caller& c) {
        ASSERT_TRUE(c.HangUp());
        // Waits until the phone is idle again, so the next test doesn't ring into a call that is
        // still being cleared.
        ASSERT_TRUE(c.WaitState("idle", 40000));
    }
};
attne2e::System* MenusCallTest::sys = nullptr;

TEST_F(MenusCallTest, ACallerPicksAFaxByCodeAndAFaxBackJobIsQueued) {
    attne2e::Caller c;
    ASSERT_TRUE(c.Ring(*sys, 0, "5551000", "fod"));
    KeyOn(c, 279, 1, "50#");
    // The mailbox's greeting and document count, then its menu: '2', a code.
    KeyOn(c, kMenuEnd, 1, "2");
    KeyOn(c, 303, 1, "5#");
    // One selected; the menu now offers to send.
    KeyOn(c, kMenuEnd, 2, "#");
    KeyOn(c, 189, 1, "5552468#");
    KeyOn(c, 251, 1, "1");
    ASSERT_TRUE(c.WaitPrompt(256)) << attne2e::Describe(c.Heard());
    // Other prompts may come in between: the list leaves out most menu items and names those that
    // matter. From 283 to 251 the number 5552468 is read back digit by digit, 5 being 156 and 8
    // being 168.
    EXPECT_TRUE(attne2e::HeardInOrder(c.Heard(), {291, 294, 105, 295, 296, 297, 303, 301, 105, 302, 329, 300, 269,
                                                  322, 283, 156, 156, 156, 127, 152, 160, 168, 251, 256}))
        << attne2e::Describe(c.Heard());
    End(c);

    // The job the attendant spooled, with what it sends where.
    const std::string trace = sys->AttnTrace(100000);
    const std::string mark = "job '";
    // Finds the first "job '" after PrepareFaxBackJob() in the trace. If the function is not
    // there, the inner find gives npos, the outer search starts past the end and gives npos too,
    // so one check covers both.
    size_t at = trace.find(mark, trace.find("PrepareFaxBackJob()"));
    ASSERT_NE(std::string::npos, at) << "no fax-back job spooled";
    // Takes what stands between the quotes: from "job 'J7'" it cuts J7, the position of the
    // closing quote less the start and the five characters of the mark.
    std::string job = trace.substr(at + mark.size(), trace.find('\'', at + mark.size()) - at - mark.size());
    CString strDoc;
    ASSERT_EQ(0u, sys->link->GetUserDocByCode("docs", 5, &strDoc));
    LONG lMedia = 0, lItemType = 0;
    CString strRecipient, strIds, strSender;
    ASSERT_EQ(0u, sys->link->GetJobProps(job.c_str(), {{RD_JOB_MEDIA_TYPE, &lMedia},
                                                       {RD_JOB_RECIPIENT, &strRecipient},
                                                       {RD_JOB_ITEM_TYPE, &lItemType},
                                                       {RD_JOB_ITEM_IDS, &strIds},
                                                       {RD_SENDER_NAME, &strSender}}));
    EXPECT_EQ(2, lMedia);
    EXPECT_EQ("5552468", std::string((const char*)strRecipient));
    EXPECT_EQ(1, lItemType);
    EXPECT_EQ(std::string((const char*)strDoc), std::string((const char*)strIds));
    EXPECT_EQ("docs", std::string((const char*)strSender));
}

TEST_F(MenusCallTest, ACallerKeysAVoiceDocumentsCodeAndHearsIt) {
    attne2e::Caller c;
    ASSERT_TRUE(c.Ring(*sys, 0, "5551001", "vod"));
    KeyOn(c, 279, 1, "60#");
    KeyOn(c, kMenuEnd, 1, "1");
    KeyOn(c, 303, 1, "7#");
    // The document (the tone file of 302), then the menu again.
    ASSERT_TRUE(c.WaitPrompt(kMenuEnd, 2)) << attne2e::Describe(c.Heard());
    // 302 is the document's own tones, and the 297 after it belongs to the menu that is played
    // again.
    EXPECT_TRUE(attne2e::HeardInOrder(c.Heard(), {292, 294, 105, 295, 297, 298, 299, 303, 302, 297}))
        << attne2e::Describe(c.Heard());
    End(c);
}

TEST_F(MenusCallTest, TheDirectoryByLettersAnnouncesTheMailboxOfTheKeys) {
    ASSERT_EQ(0u, sys->link->SetSystemProps({{RD_SYS_DIRECTORY, (LONG)TRUE}, {RD_SYS_DIRECTORY_BY_LETTERS, (LONG)TRUE}}));
    attne2e::Caller c;
    ASSERT_TRUE(c.Ring(*sys, 0, "5551002", "dir"));
    // J, O, H: only John (extension 12) is announced.
    KeyOn(c, 232, 1, "564");
    // 127 is the 2 at the end of extension 12, so the announcement is complete when it is heard.
    ASSERT_TRUE(c.WaitPrompt(127)) << attne2e::Describe(c.Heard());
    std::vector<int> heard = c.Heard();
    EXPECT_TRUE(attne2e::HeardInOrder(heard, {279, 232, 313, 250, 104, 127})) << attne2e::Describe(heard);
    // Mary's name has the same tones, so announcing her as well would make this 2.
    EXPECT_EQ(1, c.Count(313)) << "one mailbox announced: " << attne2e::Describe(heard);
    End(c);
    // The system is shared by the suite, so the directory goes back to the state the suite setup
    // gave it.
    sys->link->SetSystemProps({{RD_SYS_DIRECTORY, (LONG)FALSE}, {RD_SYS_DIRECTORY_BY_LETTERS, (LONG)FALSE}});
}

}  // namespace
