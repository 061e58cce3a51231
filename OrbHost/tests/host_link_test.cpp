// The host as a program, reached through CHost from the test process and from
// client programs of their own: every kind of object, files in the work
// folder, restarts, a kill in the middle of writes and many clients at once.
#include "Password.h"
#include "host_program_test.h"

#include <Bin.h>
#include <NTXLink.h>
#include <gtest/gtest.h>
#include <winreg.h>
#include <ntx_kernel_ext.h>
#include <ntx_rpc_ext.h>

#include <dirent.h>
#include <map>
#include <set>
#include <sys/stat.h>

using namespace hosttest;

namespace {

// The fixture's base class supplies the host process and the connected link. The helpers here turn
// folders, logs and arrays into plain strings and vectors, which compare with == and print
// readably when an expectation fails.
class HostLinkTest : public HostLinkedTest {
protected:
    // Lists the folder anew at each call, so the count before and after a link call shows whether
    // that call made or removed a file.
    std::vector<std::string> WorkFiles() { return DirNames(host.WorkDir()); }

    // Writes under the host's root and not in its work folder, so a source file never counts in
    // WorkFiles(). The stream is a temporary that closes at the end of its statement, so the text
    // is on disk before the path is returned.
    std::string WriteTemp(const std::string& name, const std::string& text) {
        std::string path = host.root + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // Gives at most the last 3000 bytes of the debug log, enough to explain a failed start without
    // flooding the test output.
    std::string Errors() {
        std::string log = ReadText(host.root + "/log/debug.log");
        return log.size() > 3000 ? log.substr(log.size() - 3000) : log;
    }
    // One line per named object with its kind and number of holders, to show what is still held
    // when a start fails.
    static std::string NamedObjects() {
        std::string s;
        for (auto& o : NtxNamedObjects()) s += o.name + " " + o.kind + " " + std::to_string(o.holders) + "\n";
        return s;
    }

    // Keeps the order of the array, so a comparison with an expected list checks the order as well
    // as the contents.
    static std::vector<std::string> V(const CStringArray& a) {
        std::vector<std::string> v;
        for (INT_PTR i = 0; i < a.GetSize(); ++i) v.push_back((const char*)a[i]);
        return v;
    }
};

TEST_F(HostLinkTest, SystemPropertiesAndPrompts) {
    ASSERT_EQ(0u, link->SetSystemProps({{RD_SYS_RINGS, LONG(4)}, {RD_SYS_GREETING, "Hello"}}));
    LONG lRings = 0, lDays = 30;
    CString strGreeting;
    ASSERT_EQ(0u, link->GetSystemProps({{RD_SYS_RINGS, &lRings}, {RD_SYS_KEEP_MESSAGE_DAYS, &lDays},
                                        {RD_SYS_GREETING, &strGreeting}}));
    EXPECT_EQ(4, lRings);
    EXPECT_EQ(30, lDays);  // never set: the default stays
    EXPECT_EQ(CString("Hello"), strGreeting);

    CBin small, large, back;
    // The two sizes lie on either side of the point where a value moves out to a file: 1500 bytes
    // leave the work folder empty, 40000 bytes make one file.
    std::string a(1500, 'a'), b(40000, 'b');
    small.SetData(reinterpret_cast<const BYTE*>(a.data()), (ULONG)a.size());
    large.SetData(reinterpret_cast<const BYTE*>(b.data()), (ULONG)b.size());
    ASSERT_EQ(0u, link->SetSystemPrompt("Welcome", static_cast<IBin*>(&small)));
    EXPECT_TRUE(WorkFiles().empty());
    // The same name is set again, so the large prompt replaces the small one and exactly one file
    // must appear.
    ASSERT_EQ(0u, link->SetSystemPrompt("Welcome", static_cast<IBin*>(&large)));
    ASSERT_EQ(1u, WorkFiles().size());
    ASSERT_EQ(0u, link->GetSystemPrompt("Welcome", static_cast<IBin*>(&back)));
    // Must stop the test on a wrong size, because the memcmp below reads 40000 bytes from the
    // returned buffer.
    ASSERT_EQ(40000u, back.GetSize());
    EXPECT_EQ(0, memcmp(b.data(), back.GetBuffer(), 40000));
    CStringArray names;
    ASSERT_EQ(0u, link->GetSystemPrompts(&names));
    EXPECT_EQ((std::vector<std::string>{"Welcome"}), V(names));
    ASSERT_EQ(0u, link->DeleteSystemPrompt("Welcome"));
    EXPECT_TRUE(WorkFiles().empty());
    // A name that would act as a step in a path is refused as a bad parameter.
    EXPECT_EQ((DWORD)ERROR_INVALID_PARAMETER, link->SetSystemPrompt("..", static_cast<IBin*>(&small)));
}

// An attendant of its own: the set-up writes the lines of "Default".
TEST_F(HostLinkTest, AttendantLineRecords) {
    // Nothing creates "Annex" first: setting properties has to bring both the attendant and its
    // line into being.
    ASSERT_EQ(0u, link->SetAttnLineProps("Annex", "00010002", {{RD_LINE_NAME, "Front desk"}, {RD_LINE_CAPS, LONG(5)}}));
    CStringArray lines;
    ASSERT_EQ(0u, link->GetAttnLines("Annex", &lines));
    EXPECT_EQ((std::vector<std::string>{"00010002"}), V(lines));
    CString strName;
    // lRings starts at -1 because RD_LINE_RINGS is never set for this line. The call must still
    // succeed and leave the variable alone.
    LONG lCaps = 0, lRings = -1;
    ASSERT_EQ(0u, link->GetAttnLineProps("Annex", "00010002",
                                         {{RD_LINE_NAME, &strName}, {RD_LINE_CAPS, &lCaps}, {RD_LINE_RINGS, &lRings}}));
    EXPECT_EQ(CString("Front desk"), strName);
    EXPECT_EQ(5, lCaps);
    EXPECT_EQ(-1, lRings);
    ASSERT_EQ(0u, link->AttnUninstall("Annex"));
    // Once uninstalled, the attendant is reported as not found, which differs from success with an
    // empty list.
    EXPECT_EQ((DWORD)ERROR_FILE_NOT_FOUND, link->GetAttnLines("Annex", &lines));
}

TEST_F(HostLinkTest, UsersWithPromptsAndDocuments) {
    ASSERT_EQ(0u, link->AddUser("ann"));
    ASSERT_EQ(0u, link->AddUser("bob"));
    // User names are compared without regard to case, so "ANN" collides with "ann".
    EXPECT_EQ((DWORD)ERROR_USER_EXISTS, link->AddUser("ANN"));
    // A backslash separates the levels of a registry path, so a user name may not contain one.
    EXPECT_EQ((DWORD)ERROR_INVALID_PARAMETER, link->AddUser("a\\b"));
    ASSERT_EQ(0u, link->SetUserProps("ann", {{RD_EXTENSION, "12"}, {RD_PASSWORD, "1234"}, {RD_DND, LONG(1)}}));
    ASSERT_EQ(0u, link->SetUserProps("bob", {{RD_EXTENSION, "13"}}));

    CStringArray users;
    ASSERT_EQ(0u, link->GetUsersAtExtension("12", &users));
    EXPECT_EQ((std::vector<std::string>{"ann"}), V(users));
    // The array still holds "ann" from the call before. The exact match with two names proves that
    // a call replaces the contents: appending would give ann, ann, bob.
    ASSERT_EQ(0u, link->GetAllUsers(&users));
    EXPECT_EQ((std::vector<std::string>{"ann", "bob"}), V(users));

    CString strPassword;
    LONG lDnd = 0;
    ASSERT_EQ(0u, link->GetUserProps("ann", {{RD_PASSWORD, &strPassword}, {RD_DND, &lDnd}}));
    EXPECT_EQ(1, lDnd);
    // The password doesn't come back as it was set. What is returned can only be checked against a
    // candidate with MailboxVerifyPassword.
    EXPECT_NE(CString("1234"), strPassword);
    EXPECT_TRUE(MailboxVerifyPassword(strPassword, "1234"));

    CBin greeting, back;
    std::string g(3000, 'g');
    greeting.SetData(reinterpret_cast<const BYTE*>(g.data()), (ULONG)g.size());
    ASSERT_EQ(0u, link->SetUserPrompt("ann", "Greeting", static_cast<IBin*>(&greeting)));
    ASSERT_EQ(0u, link->GetUserPrompt("ann", "Greeting", static_cast<IBin*>(&back)));
    EXPECT_EQ(3000u, back.GetSize());

    std::string src = WriteTemp("menu.tif", "fax-on-demand page");
    CString strDoc;
    ASSERT_EQ(0u, link->CreateUserDoc("ann", &strDoc));
    // RD_DOC_FILE takes the path of a source file, and the host makes a copy of its own. Reading
    // the property later gives the path of that copy, with equal contents but a different name
    // from src.
    ASSERT_EQ(0u, link->SetUserDocProps("ann", strDoc, {{RD_DOC_CODE, LONG(7)}, {RD_DOC_FILE, src.c_str()}}));
    CString strFound;
    ASSERT_EQ(0u, link->GetUserDocByCode("ann", 7, &strFound));
    EXPECT_EQ(strDoc, strFound);
    CString strCopy;
    ASSERT_EQ(0u, link->GetUserDocProps("ann", strDoc, {{RD_DOC_FILE, &strCopy}}));
    EXPECT_EQ("fax-on-demand page", ReadText((const char*)strCopy));
    EXPECT_NE(src, std::string((const char*)strCopy));
    EXPECT_EQ(2u, WorkFiles().size());  // the greeting and the document's file

    // Deleting the user has to take the prompts and documents along, so both files counted above
    // must go.
    ASSERT_EQ(0u, link->DeleteUser("ann"));
    EXPECT_TRUE(WorkFiles().empty());
    ASSERT_EQ(0u, link->GetAllUsers(&users));
    EXPECT_EQ((std::vector<std::string>{"bob"}), V(users));
}

TEST_F(HostLinkTest, MessagesWithAWaveFileFromSubmissionToDeletion) {
    ASSERT_EQ(0u, link->AddUser("ann"));
    std::string wave = WriteTemp("message.wav", std::string("RIFF") + std::string(5000, 'x'));
    CString strVoice, strFax;
    ASSERT_EQ(0u, link->CreateMessage(&strVoice));
    ASSERT_EQ(0u, link->CreateMessage(&strFax));
    EXPECT_NE(strVoice, strFax);
    ASSERT_EQ(0u, link->SetMessageProps(strVoice, {{RD_MEDIA_TYPE, LONG(1)}, {RD_WAVE_FILE, wave.c_str()},
                                                    {RD_CALLER_ID, "5550100"}}));
    ASSERT_EQ(0u, link->SetMessageProps(strFax, {{RD_MEDIA_TYPE, LONG(2)}}));
    ASSERT_EQ(1u, WorkFiles().size());
    ASSERT_EQ(0u, link->SubmitMessage(strVoice, "ann"));
    ASSERT_EQ(0u, link->SubmitMessage(strFax, "ann"));
    // A message can stand only once in a user's queue, so a second submission to the same user is
    // refused.
    EXPECT_EQ((DWORD)ERROR_INVALID_PARAMETER, link->SubmitMessage(strFax, "ann"));

    LONG lStatus = 0;
    // A newly submitted message has status 9, which is 8 + 1. The counts below ask for 8 and find
    // it, once for each media type.
    ASSERT_EQ(0u, link->GetMessageStatus(strVoice, "ann", &lStatus));
    EXPECT_EQ(9, lStatus);
    // Both start at -1, so a call that reports success without writing a count is caught.
    LONG lNewVoice = -1, lNewFax = -1;
    ASSERT_EQ(0u, link->GetUserMsgsNb("ann", 8, 1, lNewVoice));
    ASSERT_EQ(0u, link->GetUserMsgsNb("ann", 8, 2, lNewFax));
    EXPECT_EQ(1, lNewVoice);
    EXPECT_EQ(1, lNewFax);

    CString strCopy, strCaller;
    ASSERT_EQ(0u, link->GetMessageProps(strVoice, {{RD_WAVE_FILE, &strCopy}, {RD_CALLER_ID, &strCaller}}));
    EXPECT_EQ(ReadText(wave), ReadText((const char*)strCopy));
    EXPECT_EQ(CString("5550100"), strCaller);

    // Heard: no longer new.
    ASSERT_EQ(0u, link->SetMessageStatus(strVoice, "ann", 1));
    // Status 1 no longer contains the 8, so the count for media type 1 drops from 1 to 0.
    ASSERT_EQ(0u, link->GetUserMsgsNb("ann", 8, 1, lNewVoice));
    EXPECT_EQ(0, lNewVoice);
    CStringArray all;
    // Statuses 1 and 9 both share the lowest bit with 0x11111111, and media type 0 sets no limit,
    // so the heard voice message and the fax are both listed.
    ASSERT_EQ(0u, link->GetUserMsgs("ann", 0x11111111, 0, &all));
    EXPECT_EQ(2, all.GetSize());

    // Ann is the only recipient, so removing her entry removes the message itself and its wave
    // file, and its properties can't be read afterwards.
    ASSERT_EQ(0u, link->DeleteMessage(strVoice, "ann"));
    EXPECT_TRUE(WorkFiles().empty());
    EXPECT_EQ((DWORD)ERROR_FILE_NOT_FOUND, link->GetMessageProps(strVoice, {{RD_CALLER_ID, &strCaller}}));

    // A file that can't be read fails the call.
    EXPECT_EQ((DWORD)ERROR_FILE_NOT_FOUND,
              link->SetMessageProps(strFax, {{RD_DATA_FILE, (host.root + "/missing.tif").c_str()}}));
    // The failed call must not leave a partly made copy behind.
    EXPECT_TRUE(WorkFiles().empty());
}

TEST_F(HostLinkTest, ARestartKeepsEverything) {
    ASSERT_EQ(0u, link->AddUser("ann"));
    ASSERT_EQ(0u, link->SetUserProps("ann", {{RD_EXTENSION, "21"}}));
    std::string wave = WriteTemp("m.wav", "RIFF-data");
    CString strMsg;
    ASSERT_EQ(0u, link->CreateMessage(&strMsg));
    ASSERT_EQ(0u, link->SetMessageProps(strMsg, {{RD_WAVE_FILE, wave.c_str()}}));
    ASSERT_EQ(0u, link->SubmitMessage(strMsg, "ann"));
    ASSERT_EQ(0u, link->SetSystemProps({{RD_SYS_RINGS, LONG(6)}}));

    // Up to here one of each sort was stored: a user property, a message with a file, a queue
    // entry and a system property. The id in strMsg comes from the old run and must still name the
    // message in the new one.
    Restart();

    CString strExt, strCopy;
    LONG lRings = 0, lStatus = 0;
    ASSERT_EQ(0u, link->GetUserProps("ann", {{RD_EXTENSION, &strExt}}));
    EXPECT_EQ(CString("21"), strExt);
    ASSERT_EQ(0u, link->GetSystemProps({{RD_SYS_RINGS, &lRings}}));
    EXPECT_EQ(6, lRings);
    ASSERT_EQ(0u, link->GetMessageStatus(strMsg, "ann", &lStatus));
    EXPECT_EQ(9, lStatus);
    ASSERT_EQ(0u, link->GetMessageProps(strMsg, {{RD_WAVE_FILE, &strCopy}}));
    EXPECT_EQ("RIFF-data", ReadText((const char*)strCopy));
}

// After a kill in the middle of writes every queue entry names a message that
// exists and counts it, and every value that names a file has its file.
TEST_F(HostLinkTest, AHostKilledDuringWritesRestartsWithAConsistentStore) {
    hosttest::Run({host.bin + "/ntxreg", "set", "HKLM\\Software\\NorvelTelvix\\Debug", "Enable", "REG_SZ", "On"});
    std::vector<pid_t> writers;
    for (int i = 0; i < 4; ++i)
        writers.push_back(Spawn({host.bin + "/orbhost_client", "writer", ("w" + std::to_string(i)).c_str()}));
    // Let the writers get going: wait until messages exist.
    for (int i = 0; i < 2000; ++i) {
        // Polls user w3, whose writer starts last, until five messages are queued. A failing call,
        // as before that user exists, is simply tried again. After 2000 rounds of 5 ms, about ten
        // seconds, the test goes on regardless, and the check for an empty refs near the end
        // catches a run in which nothing was written.
        CStringArray ids;
        if (link->GetUserMsgs("w3", 0, 0, &ids) == 0 && ids.GetSize() >= 5) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Disconnect();
    // 128 plus the signal number is the usual exit code of a process ended by a signal, here 128 +
    // 9 = 137.
    EXPECT_EQ(128 + SIGKILL, host.Kill());
    // The writers must end with 0 although the host vanished under them. Waiting for them before
    // the restart also keeps them from adding to the store while it is being checked.
    for (pid_t p : writers) EXPECT_EQ(0, Wait(p));
    ASSERT_TRUE(host.Start()) << host.Events() << NamedObjects() << Errors();
    Connect();


    HKEY hMsgs = NULL;
    // Opens the store in the registry directly, so that the stored records can be held against
    // what the host answers through the link.
    ASSERT_EQ(0, RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\NorvelTelvix\\Host\\Messages", 0, KEY_READ, &hMsgs));
    // Maps a message id to the number of queues that name it: an id found in the queues of w0 and
    // w2 ends at 2.
    std::map<std::string, int> refs;
    for (int i = 0; i < 4; ++i) {
        std::string user = "w" + std::to_string(i);
        CStringArray ids;
        ASSERT_EQ(0u, link->GetUserMsgs(user.c_str(), 0, 0, &ids));
        for (INT_PTR k = 0; k < ids.GetSize(); ++k) ++refs[(const char*)ids[k]];
    }
    // Every message: counted as often as queues name it, its body's file there.
    size_t named = 0;
    for (DWORD i = 0;; ++i) {
        char id[64];
        // RegEnumKeyEx takes the buffer size in cch and overwrites it with the length of the name,
        // so it has to be set afresh in each round.
        DWORD cch = sizeof id;
        if (RegEnumKeyEx(hMsgs, i, id, &cch, NULL, NULL, NULL, NULL) != 0) break;
        SCOPED_TRACE(id);
        HKEY h = NULL;
        ASSERT_EQ(0, RegOpenKeyEx(hMsgs, id, 0, KEY_READ, &h));
        DWORD count = 0, cb = sizeof count;
        ASSERT_EQ(0, RegQueryValueEx(h, "00010000", NULL, NULL, reinterpret_cast<BYTE*>(&count), &cb));
        // A message created but not yet submitted at the kill passes with 0 on both sides. The
        // lookup goes through count() because refs[id] alone would insert an entry for such a
        // message, and the loop over refs would then take it for a queue entry.
        EXPECT_EQ((int)count, refs.count(id) ? refs[id] : 0);
        char path[300];
        DWORD cbPath = sizeof path, type = 0;
        // Only a string here names a file. A message without this value, or with one of another
        // type, is passed over and adds nothing to named.
        if (RegQueryValueEx(h, "030F0006", NULL, &type, reinterpret_cast<BYTE*>(path), &cbPath) == 0 &&
            type == REG_SZ) {
            struct stat st;
            EXPECT_EQ(0, stat(path, &st)) << path;
            // The exact size shows that the file is whole: one cut short by the kill would be
            // smaller.
            EXPECT_EQ(6000, st.st_size);
            ++named;
        }
        RegCloseKey(h);
        // And it still reads through the link.
        CBin body;
        // Runs for messages without a body file too, so reading RD_BODY must succeed for them as
        // well.
        EXPECT_EQ(0u, link->GetMessageProps(id, {{RD_BODY, static_cast<IBin*>(&body)}}));
    }
    // Every queue entry names a message that is there.
    for (auto& [id, n] : refs) {
        // Stays NULL if the open fails, so the key is closed only when there is one.
        HKEY h = NULL;
        EXPECT_EQ(0, RegOpenKeyEx(hMsgs, id.c_str(), 0, KEY_READ, &h)) << id;
        if (h) RegCloseKey(h);
    }
    RegCloseKey(hMsgs);
    // Without this, a store with no queue entries would pass the checks above without testing
    // anything.
    EXPECT_FALSE(refs.empty());
    // Every file of the work folder is one that a value names.
    EXPECT_EQ(named, WorkFiles().size());
    // The store takes new work after the restart.
    CString strMsg;
    ASSERT_EQ(0u, link->CreateMessage(&strMsg));
    ASSERT_EQ(0u, link->SubmitMessage(strMsg, "w0"));
}

TEST_F(HostLinkTest, SixteenClientsAtOnceLoseNothing) {
    std::vector<pid_t> clients;
    for (int i = 0; i < 16; ++i)
        clients.push_back(Spawn({host.bin + "/orbhost_client", "work", "u" + std::to_string(i), "20"}));
    // All clients must have finished before anything is counted, and each has to report success.
    for (pid_t p : clients) EXPECT_EQ(0, Wait(p));
    CStringArray users;
    ASSERT_EQ(0u, link->GetAllUsers(&users));
    EXPECT_EQ(16, users.GetSize());
    // A set drops repeats, so an id given to two messages, even of different users, would leave
    // fewer than 16 * 20 = 320.
    std::set<std::string> ids;
    for (int i = 0; i < 16; ++i) {
        CStringArray msgs;
        ASSERT_EQ(0u, link->GetUserMsgs(("u" + std::to_string(i)).c_str(), 9, 1, &msgs));
        EXPECT_EQ(20, msgs.GetSize());
        for (INT_PTR k = 0; k < msgs.GetSize(); ++k) ids.insert((const char*)msgs[k]);
    }
    EXPECT_EQ(16u * 20u, ids.size());  // every message has an id of its own
}

// A start on a configuration the host can't work with ends with the reason as
// the exit code, before anything is served.
TEST(HostStartTest, RefusesABadSystemTypeOrAMissingWorkFolder) {
    // One bad setting: the registry value, type and data handed to ntxreg, and the exit code the
    // host must then end with.
    struct Case {
        const char* value;
        const char* type;
        const char* data;
        int exitCode;
    };
    // An exit status keeps only its low eight bits, so E_FAIL, 0x80004005, arrives as 5.
    // ERROR_PATH_NOT_FOUND is 3 and needs no mask.
    const Case cases[] = {
        {"SystemType", "REG_DWORD", "2", (int)(E_FAIL & 0xFF)},
        {"Files", "REG_SZ", "/nonexistent/ntx-files", ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        HostProgram host;
        ASSERT_TRUE(host.SetUp());
        // Spoils a single value of an otherwise complete set-up, so the refusal can only come from
        // that value.
        ASSERT_EQ(0, hosttest::Run({host.bin + "/ntxreg", "set", "HKLM\\Software\\NorvelTelvix", c.value, c.type, c.data}));
        // Started directly as a child process, because the test needs its exit code and expects it
        // to end by itself.
        pid_t pid = Spawn({host.bin + "/NTXHost", "-run"});
        int rc = Wait(pid);
        EXPECT_EQ(c.exitCode, rc);
        EXPECT_EQ(1u, CountOf(host.Events(), "Failed")) << host.Events();
        // No endpoint may be left registered, which shows that the host offered nothing to
        // clients.
        EXPECT_TRUE(NtxRpcEndpoints().empty());
        // Put right again for the next case.
        ASSERT_TRUE(host.SetUp());
        ASSERT_EQ(0, hosttest::Run({host.bin + "/ntxsetup", "--force", "--tones"}));
        // The event log has to go, or the second case would count the "Failed" of the first as
        // well and find 2 where it expects 1.
        hosttest::Run({"/bin/rm", "-f", host.root + "/log/events.log"});
    }
}

}  // namespace
