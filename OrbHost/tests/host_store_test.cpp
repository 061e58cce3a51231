// The host's store and data operations in one process, on memory hives and a
// fresh work folder, with the clock held still.
#include "HostLink.h"
#include "OrbHostApp.h"
#include "Password.h"
#include "host_store_util.h"
#include "host_test_util.h"

#include <gtest/gtest.h>

#include <LinkIfaces.h>
#include <ntx_files_ext.h>
#include <ntx_kernel_ext.h>
#include <ntx_registry.h>
#include <rpc.h>

#include <dirent.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace hosttest;

namespace {

// The application object of this test program; it records the notices.
class CTestHostApp : public COrbHostApp {
public:
    // User name and event in the order sent, so that tests can check the order as well as the
    // number.
    std::vector<std::pair<std::string, int>> userNotices;
    int attnNotices = 0;
    int lineNotices = 0;
    // The three overrides only record, so no client has to be connected for a notice to be seen.
    void AdviseUser(const char* szUserName, int nEvent) override { userNotices.push_back({szUserName, nEvent}); }
    void AdviseAttn(int) override { ++attnNotices; }
    void AdviseLineChange(const char*, const char*) override { ++lineNotices; }
};

CTestHostApp theApp;

// 2025-01-01 00:00 UTC as a FILETIME.
constexpr ULONGLONG kT0 = 133801632000000000ull;
// A FILETIME counts units of 100 ns: 86,400 seconds times 10,000,000.
constexpr ULONGLONG kDay = 864000000000ull;

// Fixture of all tests here: SetUp resets the shared application object and then has
// BeginStoreTest prepare the store, the work folder and the clock. The helpers wrap calls the
// tests need often and check that these succeed where a failure would make the rest meaningless.
class HostTest : public ::testing::Test {
protected:
    std::string work;

    void SetUp() override {
        // theApp outlives each test, so sync events, remembered submit times and notices of one
        // test would otherwise leak into the next.
        theApp.m_HostSyncList.clear();
        theApp.m_mapOldestSubmit.clear();
        theApp.userNotices.clear();
        theApp.attnNotices = theApp.lineNotices = 0;
        BeginStoreTest(theApp, "Files", kT0, &work);
    }
    void TearDown() override { EndStoreTest(); }

    std::vector<std::string> Files(const char* suffix = "") { return DirNames(work, suffix); }

    // The host's registry tree as text. Searching it shows what was really stored, without going
    // through the read functions under test.
    std::string Export() { return NtxRegExportText(HKEY_LOCAL_MACHINE, g_szHostRoot); }

    // Expects the call as a whole to succeed; a tag that can't be read shows up in its own element
    // of the result, not in the return code.
    tagSDataArray* UserProps(const char* user, std::initializer_list<ULONG> tags) {
        Tags t(tags);
        tagSDataArray* p = nullptr;
        EXPECT_EQ(0u, theApp.GetUserProps(user, t.Get(), &p));
        return p;
    }

    // Makes a message with the given submit time and media type 1 but doesn't submit it, so its
    // reference count is still 0. The id is returned as a string of its own.
    std::string NewMessage(ULONGLONG submitTime) {
        char* sz = nullptr;
        EXPECT_EQ(0u, theApp.CreateMessage(&sz));
        Props p;
        p.Time(RD_SUBMIT_TIME, submitTime).Long(RD_MEDIA_TYPE, 1);
        EXPECT_EQ(0u, theApp.SetMessageProps(sz, p.Get()));
        return sz ? sz : "";
    }

    // Gives -100 if the message's key can't be opened. Real counts are never negative, so a
    // missing message or count can't pass for a count of 0 or 1.
    LONG RefCount(const std::string& msg) {
        CHostKey key;
        if (theApp.OpenSubKey(&key, {HOST_KEY_MESSAGES, msg.c_str()})) return -100;
        LONG l = -1;
        theApp.GetValueLong(key, REGSTR_VAL_CN_RECIP, &l);
        return l;
    }

    // Any error on opening the key counts as "does not exist".
    BOOL MessageExists(const std::string& msg) {
        CHostKey key;
        return theApp.OpenSubKey(&key, {HOST_KEY_MESSAGES, msg.c_str()}) == 0;
    }
};

// ---------------------------------------------------------------------------
// Store.

TEST_F(HostTest, EveryValueTypeReadsBackAndAMissingTagIsAnErrorElement) {
    ASSERT_EQ(0u, theApp.AddUser("ann"));
    Props p;
    p.Long(RD_UN_FLAGS, -7).Long(RD_DND, TRUE).Str(RD_EXTENSION, "12").Time(RD_UN_LAST_TIME, kT0 + 5)
        .Bin(RD_RECORDED_NAME, Pattern(10));
    ASSERT_EQ(0u, theApp.SetUserProps("ann", p.Get()));
    // RD_GREETING was never set and is asked for in second place on purpose, so that the elements
    // after it show whether a missing tag shifts them.
    tagSDataArray* r = UserProps("ann", {RD_UN_FLAGS, RD_GREETING, RD_DND, RD_EXTENSION, RD_UN_LAST_TIME,
                                         RD_RECORDED_NAME});
    ASSERT_NE(nullptr, r);
    ASSERT_EQ(6u, r->cElements);
    EXPECT_EQ(RD_UN_FLAGS, r->adata[0].ulTag);
    EXPECT_EQ(-7, r->adata[0].value.l);
    // The missing tag keeps its place: RD_ERROR replaces the tag and value.l holds the Win32 code,
    // while the other results stay at the index of their tag.
    EXPECT_EQ(RD_ERROR, r->adata[1].ulTag);
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, (DWORD)r->adata[1].value.l);
    EXPECT_EQ(TRUE, r->adata[2].value.b);
    EXPECT_STREQ("12", r->adata[3].value.sz);
    // Only the low half is compared, which is where the added 5 would be lost.
    EXPECT_EQ((DWORD)(kT0 + 5), r->adata[4].value.ft.dwLowDateTime);
    ASSERT_EQ(10u, r->adata[5].value.bin.cb);
    EXPECT_EQ(Pattern(10), std::vector<BYTE>(r->adata[5].value.bin.lpb, r->adata[5].value.bin.lpb + 10));
    // Values are named by their whole tags.
    EXPECT_NE(std::string::npos, Export().find("value \"01020004\" REG_SZ \"12\""));
}

TEST_F(HostTest, AStringTheReaderCouldNotReturnIsRefusedWhenSet) {
    ASSERT_EQ(0u, theApp.AddUser("ann"));
    // 259 characters and the terminating zero fill 260 bytes, the longest string accepted; with
    // one character more the set is refused.
    Props ok, tooLong;
    ok.Str(RD_GREETING, std::string(259, 'g'));
    tooLong.Str(RD_GREETING, std::string(260, 'x'));
    EXPECT_EQ(0u, theApp.SetUserProps("ann", ok.Get()));
    EXPECT_EQ((DWORD)ERROR_INVALID_PARAMETER, theApp.SetUserProps("ann", tooLong.Get()));
    tagSDataArray* r = UserProps("ann", {RD_GREETING});
    ASSERT_NE(nullptr, r);
    // The refused set left the earlier greeting in place.
    EXPECT_EQ(std::string(259, 'g'), r->adata[0].value.sz);

    // One written behind the host's back reads as an error element.
    CHostKey key;
    ASSERT_EQ(0u, theApp.OpenSubKey(&key, {HOST_KEY_USERS, "ann"}));
    std::string s300(300, 's');
    // The value name is the greeting's tag in hex, and the size of 301 includes the terminating
    // zero.
    ASSERT_EQ(0, RegSetValueEx(key, "01090004", 0, REG_SZ, reinterpret_cast<const BYTE*>(s300.c_str()), 301));
    r = UserProps("ann", {RD_GREETING});
    EXPECT_EQ(RD_ERROR, r->adata[0].ulTag);
    // The overlong value spoils only its own element; GetUserProps itself still returned 0, as
    // UserProps checks.
    EXPECT_EQ((LONG)ERROR_MORE_DATA, r->adata[0].value.l);
}

TEST_F(HostTest, LargeBlobsLiveInFilesThatFollowTheirValue) {
    // 2047 and 2048 bytes lie on the two sides of the limit: the first stays in the registry
    // value, the second goes to a file that the value names.
    tagSBin small{2047, nullptr}, large{2048, nullptr}, larger{40000, nullptr};
    auto b1 = Pattern(2047), b2 = Pattern(2048, 3), b3 = Pattern(40000, 5);
    small.lpb = b1.data();
    large.lpb = b2.data();
    larger.lpb = b3.data();

    ASSERT_EQ(0u, theApp.SetSystemPrompt("Welcome", &small));
    EXPECT_TRUE(Files().empty());
    ASSERT_EQ(0u, theApp.SetSystemPrompt("Welcome", &large));
    auto first = Files("._b_");
    ASSERT_EQ(1u, first.size());
    NtxClockAdvance(2000);  // another second, another file name
    ASSERT_EQ(0u, theApp.SetSystemPrompt("Welcome", &larger));
    auto second = Files("._b_");
    // Still one file but under another name: the new blob is written to a file of its own and the
    // replaced one is removed.
    ASSERT_EQ(1u, second.size());
    EXPECT_NE(first, second);

    tagSBin* got = nullptr;
    ASSERT_EQ(0u, theApp.GetSystemPrompt("Welcome", &got));
    ASSERT_EQ(40000u, got->cb);
    EXPECT_EQ(0, memcmp(b3.data(), got->lpb, 40000));

    // Back under the limit: the file goes.
    ASSERT_EQ(0u, theApp.SetSystemPrompt("Welcome", &small));
    EXPECT_TRUE(Files().empty());
    // Stored large again so that the deletion has a file to take along. Deleting the prompt a
    // second time succeeds too: a missing prompt is no error.
    ASSERT_EQ(0u, theApp.SetSystemPrompt("Welcome", &large));
    ASSERT_EQ(0u, theApp.DeleteSystemPrompt("Welcome"));
    EXPECT_EQ(0u, theApp.DeleteSystemPrompt("Welcome"));
    EXPECT_TRUE(Files().empty());
    tagSStringArray* names = nullptr;
    ASSERT_EQ(0u, theApp.GetSystemPrompts(&names));
    EXPECT_TRUE(Names(names).empty());
}

TEST_F(HostTest, AFileRemovedByHandDoesNotBlockDeletingItsValue) {
    tagSBin large{5000, nullptr};
    auto b = Pattern(5000);
    large.lpb = b.data();
    ASSERT_EQ(0u, theApp.SetSystemPrompt("P", &large));
    ASSERT_EQ(1u, Files().size());
    // Takes the file away while the registry value still names it.
    unlink((work + "/" + Files()[0]).c_str());
    tagSBin* got = nullptr;
    // Reading reports the missing file, but deleting counts it as already gone and removes the
    // value. Otherwise such a prompt could never be cleared.
    EXPECT_EQ((DWORD)ERROR_FILE_NOT_FOUND, theApp.GetSystemPrompt("P", &got));
    EXPECT_EQ(0u, theApp.DeleteSystemPrompt("P"));
    EXPECT_EQ(std::string::npos, Export().find("\"P\""));
}

TEST_F(HostTest, AValueNamingAFileOutsideTheWorkFolderIsNeitherReadNorDeleted) {
    // The path begins with the work folder and leaves it through "..", so comparing the beginning
    // alone would not be enough to refuse it.
    std::string outside = work + "/../outside._b_";
    std::ofstream(outside) << std::string(3000, 'o');
    ASSERT_EQ(0u, theApp.AddUser("ann"));
    CHostKey key;
    ASSERT_EQ(0u, theApp.OpenSubKey(&key, {HOST_KEY_USERS, "ann"}));
    // Puts the path straight into the values that RD_RECORDED_NAME and RD_WAVE_FILE are read from,
    // as a blob's file and as a file property.
    for (const char* name : {"01080006", "030E0007"}) ASSERT_EQ(0u, theApp.SetValueString(key, name, outside.c_str()));
    tagSDataArray* r = UserProps("ann", {RD_RECORDED_NAME, RD_WAVE_FILE});
    EXPECT_EQ(RD_ERROR, r->adata[0].ulTag);
    EXPECT_EQ(RD_ERROR, r->adata[1].ulTag);
    // The test's own handle is closed before the key under it is deleted.
    key.Close();
    ASSERT_EQ(0u, theApp.DeleteUser("ann"));
    struct stat st;
    // Deleting the user removed its values but left the file they named, because it lies outside
    // the work folder.
    EXPECT_EQ(0, stat(outside.c_str(), &st));
    unlink(outside.c_str());
}

TEST_F(HostTest, AFailingWriteKeepsTheEarlierElementsAndSendsNoNotice) {
    Props p;
    p.Str(RD_LINE_NAME, "one").Long(RD_LINE_CAPS, 5).Long(RD_LINE_RINGS, 3);
    // Makes one write fail, that of the third element, RD_LINE_RINGS. The elements are written in
    // order and without rollback, so the name and the caps are stored by then.
    NtxRegFault("RegSetValueEx", HKEY_LOCAL_MACHINE, "*", "04060002", ERROR_ACCESS_DENIED, 1);
    EXPECT_EQ((DWORD)ERROR_ACCESS_DENIED, theApp.SetAttnProps("Default", "00010000", p.Get()));
    // The line notice is sent only after all elements are written, so the partial change goes
    // unannounced.
    EXPECT_EQ(0, theApp.lineNotices);
    Tags t({RD_LINE_NAME, RD_LINE_CAPS, RD_LINE_RINGS});
    tagSDataArray* r = nullptr;
    ASSERT_EQ(0u, theApp.GetAttnProps("Default", "00010000", t.Get(), &r));
    EXPECT_STREQ("one", r->adata[0].value.sz);
    EXPECT_EQ(5, r->adata[1].value.l);
    EXPECT_EQ(RD_ERROR, r->adata[2].ulTag);
}

TEST_F(HostTest, FilePropertiesAreCopiesAndAnUncopyableFileFailsTheCall) {
    ASSERT_EQ(0u, theApp.AddUser("ann"));
    char* szDoc = nullptr;
    ASSERT_EQ(0u, theApp.CreateUserDoc("ann", &szDoc));
    // Kept outside the work folder so that Files() counts only what the host itself stores.
    std::string src = work + "/../doc-source.tif";
    {
        // The block closes the stream, so the text is in the file before the host copies it.
        std::ofstream(src) << "fax image";
    }
    Props p;
    p.Str(RD_DOC_FILE, src).Long(RD_DOC_CODE, 42);
    ASSERT_EQ(0u, theApp.SetUserDocProps("ann", szDoc, p.Get()));
    ASSERT_EQ(1u, Files("._f_").size());

    Tags t({RD_DOC_FILE});
    tagSDataArray* r = nullptr;
    ASSERT_EQ(0u, theApp.GetUserDocProps("ann", szDoc, t.Get(), &r));
    ASSERT_EQ(RD_DOC_FILE, r->adata[0].ulTag);
    std::string copy = r->adata[0].value.szFileName;
    // The caller gets a further copy, marked by the "~" in its name, and not the stored file.
    // Removing that copy is up to the caller, as the unlink below does.
    EXPECT_NE(std::string::npos, copy.find('~'));
    std::ifstream in(copy);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ("fax image", text);
    unlink(copy.c_str());

    // A source that can't be read: the call fails, the old copy stays.
    Props bad;
    bad.Str(RD_DOC_FILE, work + "/../no-such-file");
    EXPECT_EQ((DWORD)ERROR_FILE_NOT_FOUND, theApp.SetUserDocProps("ann", szDoc, bad.Get()));
    EXPECT_EQ(1u, Files("._f_").size());

    // The document goes with its file.
    ASSERT_EQ(0u, theApp.DeleteUserDoc("ann", szDoc));
    EXPECT_TRUE(Files().empty());
    unlink(src.c_str());
}

TEST_F(HostTest, IdsOfOneClockTickAdvanceTheLowPart) {
    char *a = nullptr, *b = nullptr, *c = nullptr;
    ASSERT_EQ(0u, theApp.CreateMessage(&a));
    ASSERT_EQ(0u, theApp.CreateMessage(&b));
    ASSERT_EQ(0u, theApp.CreateUserDoc("bob", &c));
    char expect[17];
    // An id is the clock's FILETIME as 16 hex digits, high half first; the buffer of 17 adds the
    // terminating zero. As the clock stands still, the second message would get the same id, so
    // its low half is raised by 1.
    snprintf(expect, sizeof expect, "%08X%08X", (unsigned)(kT0 >> 32), (unsigned)kT0);
    EXPECT_STREQ(expect, a);
    snprintf(expect, sizeof expect, "%08X%08X", (unsigned)(kT0 >> 32), (unsigned)kT0 + 1);
    EXPECT_STREQ(expect, b);
    // Documents have ids of their own, so the first one takes the time itself.
    snprintf(expect, sizeof expect, "%08X%08X", (unsigned)(kT0 >> 32), (unsigned)kT0);
    EXPECT_STREQ(expect, c);
}

TEST_F(HostTest, TheReferenceCountDeletesTheMessageWithItsLastReference) {
    std::string m = NewMessage(kT0);
    // A new message has the count 0. Releasing it is refused instead of going below zero, and the
    // message stays.
    EXPECT_EQ((DWORD)ERROR_INVALID_PARAMETER, theApp.MsgRelease(m.c_str()));
    EXPECT_TRUE(MessageExists(m));
    Props p;
    // 3000 bytes are over the blob limit, so the body lies in a file whose removal can be checked
    // at the end.
    p.Bin(RD_BODY, Pattern(3000));
    ASSERT_EQ(0u, theApp.SetMessageProps(m.c_str(), p.Get()));
    ASSERT_EQ(1u, Files("._b_").size());
    ASSERT_EQ(0u, theApp.MsgAddRef(m.c_str()));
    ASSERT_EQ(0u, theApp.MsgAddRef(m.c_str()));
    // The count goes from 2 to 1 here and the message stays; the next release takes it to 0 and
    // deletes the message with its body file.
    ASSERT_EQ(0u, theApp.MsgRelease(m.c_str()));
    EXPECT_EQ(1, RefCount(m));
    ASSERT_EQ(0u, theApp.MsgRelease(m.c_str()));
    EXPECT_FALSE(MessageExists(m));
    EXPECT_TRUE(Files().empty());
}

TEST_F(HostTest, AMessageWhoseCountCannotBeWrittenIsNotCreated) {
    // The count is a value inside the message's key, so the key already exists when this write
    // fails, and CreateMessage has to take it back.
    NtxRegFault("RegSetValueEx", HKEY_LOCAL_MACHINE, "*", REGSTR_VAL_CN_RECIP, ERROR_ACCESS_DENIED, 1);
    char* sz = nullptr;
    EXPECT_EQ((DWORD)ERROR_ACCESS_DENIED, theApp.CreateMessage(&sz));
    EXPECT_EQ(nullptr, sz);
    CHostKey key;
    ASSERT_EQ(0u, theApp.OpenSubKey(&key, {HOST_KEY_MESSAGES}));
    tagSStringArray* ids = nullptr;
    // Lists the children of the messages key itself, as a half-made message would have no id to
    // look for.
    ASSERT_EQ(0u, theApp.GetSubkeys(key, nullptr, &ids));
    EXPECT_TRUE(Names(ids).empty());
}

// ---------------------------------------------------------------------------
// Names.

TEST_F(HostTest, NamesThatWouldChangeTheKeyPathAreRefused) {
    // Both path separators, the two dot names, a control character, a name of 256 characters and
    // the empty name. The \x01 ends before the "y", which is not a hex digit.
    const std::string names[] = {"a\\b", "a/b", "..", ".", std::string("x\x01y"), std::string(256, 'n'), ""};
    tagSBin bin{1, nullptr};
    BYTE one = 1;
    bin.lpb = &one;
    Props p;
    p.Long(RD_LINE_CAPS, 1);
    for (const std::string& n : names) {
        SCOPED_TRACE(n.size() > 20 ? "long name" : n);
        const char* sz = n.c_str();
        char* id = nullptr;
        EXPECT_EQ((DWORD)ERROR_INVALID_PARAMETER, theApp.AddUser(sz));
        EXPECT_EQ((DWORD)ERROR_INVALID_PARAMETER, theApp.SetUserPrompt(sz, "p", &bin));
        // Setting a prompt makes the key of a user that doesn't exist yet, so the prompt's name
        // has to be checked before that. Otherwise "ann" would be left behind and the search for
        // "Users" below would find it.
        EXPECT_EQ((DWORD)ERROR_INVALID_PARAMETER, theApp.SetUserPrompt("ann", sz, &bin));
        EXPECT_EQ((DWORD)ERROR_INVALID_PARAMETER, theApp.SetUserDocProps("ann", sz, p.Get()));
        EXPECT_EQ((DWORD)ERROR_INVALID_PARAMETER, theApp.CreateUserDoc(sz, &id));
        EXPECT_EQ((DWORD)ERROR_INVALID_PARAMETER, theApp.SetSystemPrompt(sz, &bin));
        EXPECT_EQ((DWORD)ERROR_INVALID_PARAMETER, theApp.SetAttnProps(sz, "00000001", p.Get()));
        EXPECT_EQ((DWORD)ERROR_INVALID_PARAMETER, theApp.SetAttnProps("Default", sz, p.Get()));
    }
    // Nothing was made, not even the parents.
    EXPECT_EQ(std::string::npos, Export().find("Users")) << Export();
    EXPECT_EQ(std::string::npos, Export().find("Attendants"));
}

// ---------------------------------------------------------------------------
// Users.

TEST_F(HostTest, AddingAUserTwiceInAnyCaseIsRefusedAndChangesNothing) {
    ASSERT_EQ(0u, theApp.AddUser("Ann"));
    Props p;
    p.Str(RD_EXTENSION, "12");
    ASSERT_EQ(0u, theApp.SetUserProps("Ann", p.Get()));
    EXPECT_EQ((DWORD)ERROR_USER_EXISTS, theApp.AddUser("Ann"));
    // Registry key names ignore case, so "ANN" is the key of "Ann"; the extension set before shows
    // that it wasn't made anew.
    EXPECT_EQ((DWORD)ERROR_USER_EXISTS, theApp.AddUser("ANN"));
    tagSDataArray* r = UserProps("ann", {RD_EXTENSION});
    EXPECT_STREQ("12", r->adata[0].value.sz);
    tagSStringArray* prompts = nullptr;
    EXPECT_EQ(0u, theApp.GetUserPrompts("ann", &prompts));
    // The properties of a user that does not exist can't be set.
    EXPECT_EQ((DWORD)ERROR_FILE_NOT_FOUND, theApp.SetUserProps("nobody", p.Get()));
}

TEST_F(HostTest, UsersAndDocumentsAreListedByFilter) {
    // The first pair is spelled out to give the list its element type. "dee" has an empty
    // extension here and so gets no such value at all.
    for (auto [user, ext] : {std::pair{"ann", "12"}, {"bob", "13"}, {"cy", "12"}, {"dee", ""}}) {
        ASSERT_EQ(0u, theApp.AddUser(user));
        if (*ext) {
            Props p;
            p.Str(RD_EXTENSION, ext);
            ASSERT_EQ(0u, theApp.SetUserProps(user, p.Get()));
        }
    }
    Props f12, none;
    f12.Str(RD_EXTENSION, "12");
    tagSStringArray* users = nullptr;
    // The filter keeps the users whose stored value equals the given one: "bob" has another
    // extension and "dee" none, so both drop out.
    ASSERT_EQ(0u, theApp.GetUsers(f12.Get(), &users));
    EXPECT_EQ((std::vector<std::string>{"ann", "cy"}), Names(users));
    // A filter without elements lets everyone through, and so does a null one, as the last
    // GetUserDocs call shows.
    ASSERT_EQ(0u, theApp.GetUsers(none.Get(), &users));
    EXPECT_EQ(4u, Names(users).size());

    char *d1 = nullptr, *d2 = nullptr;
    ASSERT_EQ(0u, theApp.CreateUserDoc("ann", &d1));
    ASSERT_EQ(0u, theApp.CreateUserDoc("ann", &d2));
    Props c1, c2;
    c1.Long(RD_DOC_CODE, 101).Str(RD_DOC_NAME, "menu");
    c2.Long(RD_DOC_CODE, 102);
    ASSERT_EQ(0u, theApp.SetUserDocProps("ann", d1, c1.Get()));
    ASSERT_EQ(0u, theApp.SetUserDocProps("ann", d2, c2.Get()));
    Props byCode;
    byCode.Long(RD_DOC_CODE, 102);
    tagSStringArray* docs = nullptr;
    ASSERT_EQ(0u, theApp.GetUserDocs("ann", byCode.Get(), &docs));
    EXPECT_EQ((std::vector<std::string>{d2}), Names(docs));
    ASSERT_EQ(0u, theApp.DeleteUserDoc("ann", d1));
    ASSERT_EQ(0u, theApp.GetUserDocs("ann", nullptr, &docs));
    EXPECT_EQ((std::vector<std::string>{d2}), Names(docs));
}

TEST_F(HostTest, UserPromptsAndTheirNotices) {
    auto b = Pattern(4096);
    tagSBin bin{4096, b.data()};
    ASSERT_EQ(0u, theApp.SetUserPrompt("ann", "Greeting", &bin));  // makes the user's key
    tagSBin* got = nullptr;
    ASSERT_EQ(0u, theApp.GetUserPrompt("ann", "Greeting", &got));
    ASSERT_EQ(4096u, got->cb);
    EXPECT_EQ(0, memcmp(b.data(), got->lpb, 4096));
    EXPECT_EQ(0u, theApp.DeleteUserPrompt("ann", "Greeting"));
    EXPECT_EQ(0u, theApp.DeleteUserPrompt("ann", "Greeting"));
    // One notice for the set and one for each deletion, even the second, which found nothing to
    // delete.
    EXPECT_EQ(3u, theApp.userNotices.size());
    EXPECT_TRUE(Files().empty());
}

TEST_F(HostTest, PasswordsAreStoredAsHashesAndVerifiedThroughOneHelper) {
    ASSERT_EQ(0u, theApp.AddUser("ann"));
    Props p;
    p.Str(RD_PASSWORD, "4711");
    ASSERT_EQ(0u, theApp.SetUserProps("ann", p.Get()));
    EXPECT_STREQ("4711", p.Get()->adata[0].value.sz);  // the caller's array is untouched
    // The plain text must not appear anywhere in the store, under whatever value name.
    EXPECT_EQ(std::string::npos, Export().find("4711"));
    // Reading the property gives the stored hash, so a caller checks a password with
    // MailboxVerifyPassword and not by comparing strings.
    tagSDataArray* r = UserProps("ann", {RD_PASSWORD});
    std::string stored = r->adata[0].value.sz;
    EXPECT_TRUE(MailboxIsPasswordHash(stored.c_str())) << stored;
    EXPECT_TRUE(MailboxVerifyPassword(stored.c_str(), "4711"));
    EXPECT_FALSE(MailboxVerifyPassword(stored.c_str(), "4712"));
    EXPECT_FALSE(MailboxVerifyPassword(stored.c_str(), ""));

    // A filter on the password matches the text the hash was made from.
    ASSERT_EQ(0u, theApp.AddUser("bob"));
    Props byPassword;
    byPassword.Str(RD_PASSWORD, "4711");
    tagSStringArray* users = nullptr;
    ASSERT_EQ(0u, theApp.GetUsers(byPassword.Get(), &users));
    EXPECT_EQ((std::vector<std::string>{"ann"}), Names(users));

    // Written back as read (the administration pages do): kept, not hashed again.
    Props back;
    back.Str(RD_PASSWORD, stored);
    // A text that already has the form of a hash is stored as it is. Hashing it once more would
    // stop "4711" from matching.
    ASSERT_EQ(0u, theApp.SetUserProps("ann", back.Get()));
    r = UserProps("ann", {RD_PASSWORD});
    EXPECT_EQ(stored, r->adata[0].value.sz);
    // No password: empty, and only the empty text matches.
    Props empty;
    empty.Str(RD_PASSWORD, "");
    ASSERT_EQ(0u, theApp.SetUserProps("ann", empty.Get()));
    r = UserProps("ann", {RD_PASSWORD});
    EXPECT_TRUE(MailboxVerifyPassword(r->adata[0].value.sz, ""));
    EXPECT_FALSE(MailboxVerifyPassword(r->adata[0].value.sz, "1"));
}

TEST_F(HostTest, DeletingAUserReleasesItsMessages) {
    ASSERT_EQ(0u, theApp.AddUser("ann"));
    ASSERT_EQ(0u, theApp.AddUser("bob"));
    // "only" will have one reference, from ann's queue, and "shared" two. Deleting ann takes them
    // to 0 and 1, so just the first message goes; deleting bob then takes the second.
    std::string only = NewMessage(kT0), shared = NewMessage(kT0);
    ASSERT_EQ(0u, theApp.SubmitMessage(only.c_str(), "ann"));
    ASSERT_EQ(0u, theApp.SubmitMessage(shared.c_str(), "ann"));
    ASSERT_EQ(0u, theApp.SubmitMessage(shared.c_str(), "bob"));
    ASSERT_EQ(0u, theApp.DeleteUser("ann"));
    EXPECT_FALSE(MessageExists(only));
    EXPECT_EQ(1, RefCount(shared));
    ASSERT_EQ(0u, theApp.DeleteUser("bob"));
    EXPECT_FALSE(MessageExists(shared));
    tagSStringArray* users = nullptr;
    ASSERT_EQ(0u, theApp.GetUsers(nullptr, &users));
    EXPECT_TRUE(Names(users).empty());
    EXPECT_EQ((DWORD)ERROR_FILE_NOT_FOUND, theApp.DeleteUser("ann"));
}

// ---------------------------------------------------------------------------
// Attendant lines.

TEST_F(HostTest, LineRecordsOfAnAttendantComeAndGoTogether) {
    Props p;
    // The 2500 bytes of the fax configuration are over the blob limit and make the file checked
    // below.
    p.Str(RD_LINE_NAME, "Line 1").Long(RD_LINE_ACTIVE, TRUE).Bin(RD_LINE_FAX_CONFIG, Pattern(2500));
    ASSERT_EQ(0u, theApp.SetAttnProps("Default", "00010001", p.Get()));
    // Three properties set in one call make one notice.
    EXPECT_EQ(1, theApp.lineNotices);
    tagSStringArray* lines = nullptr;
    // The attendant is found in any case, while the list of attendants keeps the spelling it was
    // made with.
    ASSERT_EQ(0u, theApp.GetAttnLines("DEFAULT", &lines));
    EXPECT_EQ((std::vector<std::string>{"00010001"}), Names(lines));
    ASSERT_EQ(0u, theApp.GetAttns(&lines));
    EXPECT_EQ((std::vector<std::string>{"Default"}), Names(lines));
    ASSERT_EQ(1u, Files("._b_").size());
    // Removes the attendant with all its line records and their files, so asking for its lines
    // afterwards is an error and not an empty list.
    ASSERT_EQ(0u, theApp.AttnUninstall("Default"));
    EXPECT_TRUE(Files().empty());
    EXPECT_EQ((DWORD)ERROR_FILE_NOT_FOUND, theApp.GetAttnLines("Default", &lines));
}

// ---------------------------------------------------------------------------
// Messages.

TEST_F(HostTest, ASubmittedMessageIsNewAndPendingAndListedByStatus) {
    ASSERT_EQ(0u, theApp.AddUser("ann"));
    std::string a = NewMessage(kT0), b = NewMessage(kT0), c = NewMessage(kT0);
    for (auto& m : {a, b, c}) ASSERT_EQ(0u, theApp.SubmitMessage(m.c_str(), "ann"));
    // A message can be in a user's queue only once. The refused calls must not leave a reference
    // behind, which is why the count is checked after each: it would otherwise never reach 0
    // again.
    EXPECT_EQ((DWORD)ERROR_INVALID_PARAMETER, theApp.SubmitMessage(a.c_str(), "ann"));
    EXPECT_EQ(1, RefCount(a));
    EXPECT_EQ((DWORD)ERROR_FILE_NOT_FOUND, theApp.SubmitMessage(a.c_str(), "nobody"));
    EXPECT_EQ(1, RefCount(a));
    EXPECT_EQ((DWORD)ERROR_NO_SUCH_USER, theApp.SubmitMessage(a.c_str(), ""));
    EXPECT_EQ((DWORD)ERROR_INVALID_PARAMETER, theApp.SubmitMessage("", "ann"));

    LONG l = 0;
    ASSERT_EQ(0u, theApp.GetMessageStatus(a.c_str(), "ann", &l));
    // 9 is 8 (new) plus 1 (pending), the status a message gets on submission.
    EXPECT_EQ(9, l);
    ASSERT_EQ(0u, theApp.SetMessageStatus(b.c_str(), "ann", 1));  // heard
    ASSERT_EQ(0u, theApp.SetMessageStatus(c.c_str(), "ann", 8));  // pending cleared
    Props fax;
    fax.Long(RD_MEDIA_TYPE, 2);
    // Replaces the media type 1 set by NewMessage, so c alone passes the filter of the last case.
    ASSERT_EQ(0u, theApp.SetMessageProps(c.c_str(), fax.Get()));

    struct Case {
        LONG status;
        bool faxOnly;
        std::vector<std::string> expect;
    };
    // By now a has status 9, b has 1 and c has 8. All bits asked for must be set: 8 finds a and c,
    // 1 finds a and b, and 9 finds a alone. 0 asks for no bit and, like MSGSTATUS_ANY, lists all
    // three. The last case adds the media type to the status.
    for (const Case& k : {Case{8, false, {a, c}}, Case{9, false, {a}}, Case{1, false, {a, b}},
                          Case{MSGSTATUS_ANY, false, {a, b, c}}, Case{0, false, {a, b, c}}, Case{8, true, {c}}}) {
        SCOPED_TRACE(k.status);
        Props filter;
        if (k.faxOnly) filter.Long(RD_MEDIA_TYPE, 2);
        tagSStringArray* ids = nullptr;
        ASSERT_EQ(0u, theApp.GetMessages("ann", k.status, k.faxOnly ? filter.Get() : nullptr, &ids));
        EXPECT_EQ(k.expect, Names(ids));
    }
    tagSStringArray* none = nullptr;
    EXPECT_EQ((DWORD)ERROR_NO_SUCH_USER, theApp.GetMessages("", 0, nullptr, &none));
}

TEST_F(HostTest, StatusChangesRecordReadEventsAndNotifyOnlyForVisibleBits) {
    ASSERT_EQ(0u, theApp.AddUser("ann"));
    struct Case {
        LONG from, to;
        bool event, notice;
    };
    // 9 to 1 clears the new bit: a read event and a notice. 9 to 8 clears only the pending bit,
    // which causes neither. 1 to 9 sets the new bit again: the user is told, but nothing was read,
    // so there is no event.
    for (const Case& k : {Case{9, 1, true, true}, Case{9, 8, false, false}, Case{1, 9, false, true}}) {
        SCOPED_TRACE(std::to_string(k.from) + "->" + std::to_string(k.to));
        theApp.m_HostSyncList.clear();
        std::string m = NewMessage(kT0);
        ASSERT_EQ(0u, theApp.SubmitMessage(m.c_str(), "ann"));
        ASSERT_EQ(0u, theApp.SetMessageStatus(m.c_str(), "ann", k.from));
        // Submitting and setting the starting status may already have left events and notices;
        // going from 9 to 1 leaves both. Only those of the next change are to be counted.
        theApp.m_HostSyncList.clear();
        theApp.userNotices.clear();
        ASSERT_EQ(0u, theApp.SetMessageStatus(m.c_str(), "ann", k.to));
        // FindSyncEntry gives the index of the message's event, or -1 if there is none.
        EXPECT_EQ(k.event, theApp.FindSyncEntry(m.c_str()) >= 0);
        EXPECT_EQ(k.notice ? 1u : 0u, theApp.userNotices.size());
    }
    EXPECT_EQ((DWORD)ERROR_FILE_NOT_FOUND, theApp.SetMessageStatus("0000000000000001", "ann", 1));
}

TEST_F(HostTest, ASubmissionExpiresTheUsersOldMessages) {
    ASSERT_EQ(0u, theApp.AddUser("ann"));
    // kDay / 24 is one hour. A message 30 days and one hour old is still kept, while one of 31
    // days expires.
    std::string old = NewMessage(kT0 - 31 * kDay), recent = NewMessage(kT0 - 30 * kDay - kDay / 24);
    Props entry;
    // The entry id has to outlive the message, as the sync event recorded on expiry carries it.
    entry.Bin(RD_MAPI_ENTRYID, Pattern(16));
    ASSERT_EQ(0u, theApp.SetMessageProps(old.c_str(), entry.Get()));
    ASSERT_EQ(0u, theApp.SubmitMessage(recent.c_str(), "ann"));
    ASSERT_EQ(0u, theApp.SubmitMessage(old.c_str(), "ann"));
    std::string now = NewMessage(kT0);
    // Clearing the notices here ties the expiry to the next submission: the change notice expected
    // below can't come from the earlier ones.
    theApp.userNotices.clear();
    ASSERT_EQ(0u, theApp.SubmitMessage(now.c_str(), "ann"));
    tagSStringArray* ids = nullptr;
    ASSERT_EQ(0u, theApp.GetMessages("ann", 0, nullptr, &ids));
    EXPECT_EQ((std::vector<std::string>{recent, now}), Names(ids));
    EXPECT_FALSE(MessageExists(old));
    int i = theApp.FindSyncEntry(old.c_str());
    ASSERT_GE(i, 0);
    // Operation 1 is a deletion.
    EXPECT_EQ(1, theApp.m_HostSyncList[(size_t)i].lOperation);
    EXPECT_EQ(Pattern(16), theApp.m_HostSyncList[(size_t)i].entryId);
    ASSERT_EQ(2u, theApp.userNotices.size());
    // The expiry is announced before the new mail, so the two notices come in this order.
    EXPECT_EQ(EUE_ChangeMessages, theApp.userNotices[0].second);
    EXPECT_EQ(EUE_NewMail, theApp.userNotices[1].second);

    // Keeping 0 days: every earlier message goes at the next submission.
    Props keep;
    keep.Long(RD_SYS_KEEP_MESSAGE_DAYS, 0);
    ASSERT_EQ(0u, theApp.SetSystemProps(keep.Get()));
    // Changing the system properties sends one notice to the attendants.
    EXPECT_EQ(1, theApp.attnNotices);
    // 1000 ms are 10,000,000 FILETIME units, just the offset of the next message's submit time.
    // That message has the age 0 and stays, while "now", one second old, and "recent" are past a
    // limit of 0 days.
    NtxClockAdvance(1000);
    std::string last = NewMessage(kT0 + 10000000);
    ASSERT_EQ(0u, theApp.SubmitMessage(last.c_str(), "ann"));
    ASSERT_EQ(0u, theApp.GetMessages("ann", 0, nullptr, &ids));
    EXPECT_EQ((std::vector<std::string>{last}), Names(ids));
}

TEST_F(HostTest, ASubmitTimeMovedBackAfterSubmissionStillExpires) {
    ASSERT_EQ(0u, theApp.AddUser("ann"));
    std::string a = NewMessage(kT0), b = NewMessage(kT0);
    ASSERT_EQ(0u, theApp.SubmitMessage(a.c_str(), "ann"));
    ASSERT_EQ(0u, theApp.SubmitMessage(b.c_str(), "ann"));
    Props back;
    // The time changes after both submissions, so whatever the host remembered then about ann's
    // oldest message no longer holds. The submission of c must still find a, which is now 40 days
    // old.
    back.Time(RD_SUBMIT_TIME, kT0 - 40 * kDay);
    ASSERT_EQ(0u, theApp.SetMessageProps(a.c_str(), back.Get()));
    std::string c = NewMessage(kT0);
    ASSERT_EQ(0u, theApp.SubmitMessage(c.c_str(), "ann"));
    tagSStringArray* ids = nullptr;
    ASSERT_EQ(0u, theApp.GetMessages("ann", 0, nullptr, &ids));
    EXPECT_EQ((std::vector<std::string>{b, c}), Names(ids));
}

TEST_F(HostTest, DeletingTheLastQueueEntryDeletesTheMessageWithItsFiles) {
    ASSERT_EQ(0u, theApp.AddUser("ann"));
    std::string m = NewMessage(kT0);
    Props body;
    body.Bin(RD_BODY, Pattern(9000));
    ASSERT_EQ(0u, theApp.SetMessageProps(m.c_str(), body.Get()));
    ASSERT_EQ(0u, theApp.SubmitMessage(m.c_str(), "ann"));
    // The queue entry held the only reference, so removing it takes the count to 0, and the
    // message goes with its body file.
    ASSERT_EQ(0u, theApp.DeleteMessage(m.c_str(), "ann"));
    EXPECT_FALSE(MessageExists(m));
    EXPECT_TRUE(Files().empty());
    // Unlike deleting a prompt twice, deleting a message that is not in the queue is an error.
    EXPECT_EQ((DWORD)ERROR_FILE_NOT_FOUND, theApp.DeleteMessage(m.c_str(), "ann"));
}

TEST_F(HostTest, AFailedQueueWriteTakesTheReferenceBack) {
    ASSERT_EQ(0u, theApp.AddUser("ann"));
    std::string m = NewMessage(kT0);
    // The key pattern limits the fault to ann's queue, so raising the count in the message's own
    // key still works.
    NtxRegFault("RegSetValueEx", HKEY_LOCAL_MACHINE, "*\\Users\\ann\\Messages", m.c_str(), ERROR_DISK_FULL, 1);
    EXPECT_EQ((DWORD)ERROR_DISK_FULL, theApp.SubmitMessage(m.c_str(), "ann"));
    // The count was raised before the queue entry was written and is taken back after the failure.
    // The message stays, so it can be submitted again.
    EXPECT_EQ(0, RefCount(m));
    EXPECT_TRUE(theApp.userNotices.empty());
}

TEST_F(HostTest, SyncEventsAreListedAndConsumedByTheirTags) {
    ASSERT_EQ(0u, theApp.AddUser("ann"));
    ASSERT_EQ(0u, theApp.AddUser("bob"));
    std::string a = NewMessage(kT0), b = NewMessage(kT0);
    Props entry;
    entry.Bin(RD_MAPI_ENTRYID, Pattern(8, 9));
    ASSERT_EQ(0u, theApp.SetMessageProps(a.c_str(), entry.Get()));
    ASSERT_EQ(0u, theApp.SubmitMessage(a.c_str(), "ann"));
    ASSERT_EQ(0u, theApp.SubmitMessage(b.c_str(), "bob"));
    ASSERT_EQ(0u, theApp.SetMessageStatus(a.c_str(), "ann", 1));  // read event, status 0
    ASSERT_EQ(0u, theApp.DeleteMessage(a.c_str(), "ann"));        // turns it into a delete
    // b has no entry id, yet its deletion is recorded as well.
    ASSERT_EQ(0u, theApp.DeleteMessage(b.c_str(), "bob"));

    tagSStringArray* ids = nullptr;
    // "<ALL>" lists the events of all users; a user's name limits the list to that user.
    ASSERT_EQ(0u, theApp.GetMessages("<ALL>", MSGSTATUS_SYNC, nullptr, &ids));
    EXPECT_EQ((std::vector<std::string>{a, b}), Names(ids));
    ASSERT_EQ(0u, theApp.GetMessages("ann", MSGSTATUS_SYNC, nullptr, &ids));
    EXPECT_EQ((std::vector<std::string>{a}), Names(ids));
    // Here the name is compared with its case, unlike the names of users in the store.
    ASSERT_EQ(0u, theApp.GetMessages("ANN", MSGSTATUS_SYNC, nullptr, &ids));
    EXPECT_TRUE(Names(ids).empty());

    Tags t({RD_SYNC_OPERATION, RD_SYNC_USER, RD_SYNC_ENTRYID, RD_MEDIA_TYPE});
    tagSDataArray* r = nullptr;
    ASSERT_EQ(0u, theApp.GetMessageProps(a.c_str(), t.Get(), &r));
    // Four tags give three elements: RD_MEDIA_TYPE is left out altogether and gets no error
    // element as it would from GetUserProps.
    ASSERT_EQ(3u, r->cElements);  // the message tag is not a sync tag
    // 1 is the deletion; the earlier read event had 0 and was replaced, so a has one event and not
    // two.
    EXPECT_EQ(1, r->adata[0].value.l);
    EXPECT_STREQ("ann", r->adata[1].value.sz);
    ASSERT_EQ(8u, r->adata[2].value.bin.cb);
    EXPECT_EQ(Pattern(8, 9), std::vector<BYTE>(r->adata[2].value.bin.lpb, r->adata[2].value.bin.lpb + 8));
    // Reading the sync tags consumed the event, so a second read fails, and only b's event is
    // still listed.
    EXPECT_EQ((DWORD)ERROR_INVALID_PARAMETER, theApp.GetMessageProps(a.c_str(), t.Get(), &r));
    ASSERT_EQ(0u, theApp.GetMessages("<ALL>", MSGSTATUS_SYNC, nullptr, &ids));
    EXPECT_EQ((std::vector<std::string>{b}), Names(ids));
}

TEST_F(HostTest, ASyncEventIsRecordedOnlyForAChangeThatHappened) {
    ASSERT_EQ(0u, theApp.AddUser("ann"));
    std::string m = NewMessage(kT0);
    Props entry;
    entry.Bin(RD_MAPI_ENTRYID, Pattern(4));
    ASSERT_EQ(0u, theApp.SetMessageProps(m.c_str(), entry.Get()));
    ASSERT_EQ(0u, theApp.SubmitMessage(m.c_str(), "ann"));
    // Fails one removal of the queue entry. The message is still queued afterwards, so an event
    // would tell the other side of a deletion that never took place.
    NtxRegFault("RegDeleteValue", HKEY_LOCAL_MACHINE, "*Messages", m.c_str(), ERROR_ACCESS_DENIED, 1);
    EXPECT_EQ((DWORD)ERROR_ACCESS_DENIED, theApp.DeleteMessage(m.c_str(), "ann"));
    EXPECT_EQ(-1, theApp.FindSyncEntry(m.c_str()));
    // The change from 9 to 0 would clear the new bit and so record a read event, had the write
    // succeeded.
    NtxRegFault("RegSetValueEx", HKEY_LOCAL_MACHINE, "*Messages", m.c_str(), ERROR_ACCESS_DENIED, 1);
    EXPECT_EQ((DWORD)ERROR_ACCESS_DENIED, theApp.SetMessageStatus(m.c_str(), "ann", 0));
    EXPECT_EQ(-1, theApp.FindSyncEntry(m.c_str()));
    // The real deletion records the entry id read before the message went.
    ASSERT_EQ(0u, theApp.DeleteMessage(m.c_str(), "ann"));
    EXPECT_FALSE(MessageExists(m));
    int i = theApp.FindSyncEntry(m.c_str());
    ASSERT_GE(i, 0);
    EXPECT_EQ(Pattern(4), theApp.m_HostSyncList[(size_t)i].entryId);
}

// ---------------------------------------------------------------------------
// Repair at start.

TEST_F(HostTest, TheRepairMendsWhatAnInterruptedChangeLeft) {
    ASSERT_EQ(0u, theApp.AddUser("ann"));
    // One message for each state the repair has to tell apart: ok has a count of 1 and one queue
    // entry, high a count of 2 and one entry, lost a count of 1 and no holder, fresh a count of 0,
    // and jobbed a count of 1 held by a spooler job.
    std::string ok = NewMessage(kT0), high = NewMessage(kT0), lost = NewMessage(kT0), fresh = NewMessage(kT0),
                jobbed = NewMessage(kT0);
    ASSERT_EQ(0u, theApp.SubmitMessage(ok.c_str(), "ann"));
    ASSERT_EQ(0u, theApp.SubmitMessage(high.c_str(), "ann"));
    ASSERT_EQ(0u, theApp.MsgAddRef(high.c_str()));  // counted, queue entry never written
    ASSERT_EQ(0u, theApp.MsgAddRef(lost.c_str()));
    Props body;
    body.Bin(RD_BODY, Pattern(5000));
    ASSERT_EQ(0u, theApp.SetMessageProps(lost.c_str(), body.Get()));
    ASSERT_EQ(0u, theApp.MsgAddRef(jobbed.c_str()));
    {
        // The block closes both keys before the repair runs, which has to delete the second one.
        CHostKey job;
        ASSERT_EQ(0u, theApp.CreateSubKey(&job, NULL, {HOST_KEY_SPOOLER, "0000000100000001"}));
        ASSERT_EQ(0u, theApp.SetValueString(job, REGSTR_VAL_MESSAGE, jobbed.c_str()));
        CHostKey bare;
        ASSERT_EQ(0u, theApp.CreateSubKey(&bare, NULL, {HOST_KEY_MESSAGES, "00000001000000FF"}));  // no count
    }
    tagSBin prompt{3000, nullptr};
    auto p = Pattern(3000);
    prompt.lpb = p.data();
    ASSERT_EQ(0u, theApp.SetSystemPrompt("Kept", &prompt));
    std::ofstream(work + "/0000AAAA._b_") << "written, never named";
    // The body of lost, the prompt and the file that no value names.
    ASSERT_EQ(3u, Files().size());

    ASSERT_EQ(0u, theApp.RepairStore());

    EXPECT_EQ(1, RefCount(ok));
    // The count is set to the number of references found: 2 becomes 1 for the single queue entry.
    EXPECT_EQ(1, RefCount(high));
    // Its count said 1 but no queue or job names it, so it goes with its body. fresh also has no
    // holder, but its count of 0 agrees with that.
    EXPECT_FALSE(MessageExists(lost));
    EXPECT_EQ(0, RefCount(fresh));  // made, not yet submitted: kept
    // A spooler job holds a reference just as a queue entry does.
    EXPECT_EQ(1, RefCount(jobbed));
    EXPECT_FALSE(MessageExists("00000001000000FF"));
    ASSERT_EQ(1u, Files().size());  // the prompt's file
    tagSBin* got = nullptr;
    EXPECT_EQ(0u, theApp.GetSystemPrompt("Kept", &got));
}

// ---------------------------------------------------------------------------
// Managers.

}  // namespace

NTXLINK_DECLARE_MANAGERS(IHOSTLINK_PROCS)

namespace {

TEST_F(HostTest, ManagersServeOnlyTheirOwnContextAndLeaveNoCurrentLink) {
    // Two context objects of different classes. A manager must serve only the class of its own
    // interface, so the call with reg is refused, as is the one with null.
    CHostLink link(NULL);
    CAccessObject reg(NULL);
    EXPECT_EQ((ULONG)ERROR_INVALID_PARAMETER, IHostLink_AddUser(static_cast<CObject*>(&reg), "ann"));
    EXPECT_EQ((ULONG)ERROR_INVALID_PARAMETER, IHostLink_Ping(nullptr));
    // The refused calls were turned away before they reached the store.
    EXPECT_EQ(std::string::npos, Export().find("ann"));
    EXPECT_EQ(0u, IHostLink_AddUser(static_cast<CObject*>(&link), "ann"));
    EXPECT_EQ((ULONG)ERROR_USER_EXISTS, IHostLink_AddUser(static_cast<CObject*>(&link), "ann"));
    // The managers set the current link only for the length of a call; it is null again after
    // failed calls as well as successful ones.
    EXPECT_EQ(nullptr, theApp.m_pCurrentLink);
    // Starts out non-null so that the null expected below proves that the manager cleared it.
    char* szJob = (char*)"x";
    // A job for a message that does not exist: refused, no id.
    EXPECT_EQ((ULONG)ERROR_FILE_NOT_FOUND, IHostLink_CreateJob(static_cast<CObject*>(&link), "m", &szJob));
    EXPECT_EQ(nullptr, szJob);
}

}  // namespace
