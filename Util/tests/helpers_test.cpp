// Registry readers and writers, groups, prompt names, capability bits, the
// keypad, file naming and the small text helpers.
#include "Util.h"

#include <gtest/gtest.h>
#include <ntx_win32.h>
#include <windows.h>

#include <sys/stat.h>
#include <string>

namespace {

// Scratch key for the registry tests. TearDown deletes it with everything below it, so a test may
// leave values here.
const char kTestKey[] = "Software\\NorvelTelvix\\Test";

class UtilTest : public ::testing::Test {
protected:
    // Runs even after an ASSERT has cut a test short. The results are ignored because a test need
    // not have created either key. Values written directly under g_szOrbRegRoot are not covered,
    // so the tests that set them delete them themselves.
    void TearDown() override {
        dwRegDelKey(HKEY_LOCAL_MACHINE, kTestKey);
        dwRegDelKey(HKEY_LOCAL_MACHINE, g_szOrbGroupsKey);
    }
};

TEST_F(UtilTest, StringAndNumberValuesRoundTripAndFailedReadsLeaveTheTarget) {
    ASSERT_EQ(0u, dwRegSetValue(HKEY_LOCAL_MACHINE, kTestKey, "Name", "a longer text than sixteen bytes"));
    ASSERT_EQ(0u, dwRegSetValue(HKEY_LOCAL_MACHINE, kTestKey, "Number", 0xFFFF1234u));
    CString str = "unchanged";
    EXPECT_EQ(0u, dwRegGetValue(HKEY_LOCAL_MACHINE, kTestKey, "Name", str));
    EXPECT_STREQ("a longer text than sixteen bytes", str);

    DWORD dw = 0;
    WORD w = 0;
    int n = 0;
    EXPECT_EQ(0u, dwRegGetValue(HKEY_LOCAL_MACHINE, kTestKey, "Number", &dw));
    EXPECT_EQ(0xFFFF1234u, dw);
    // The WORD form keeps the low half, 0x1234 of 0xFFFF1234, and reports success although the
    // high half is lost.
    EXPECT_EQ(0u, dwRegGetValue(HKEY_LOCAL_MACHINE, kTestKey, "Number", &w));
    EXPECT_EQ(0x1234, w);
    EXPECT_EQ(0u, dwRegGetValue(HKEY_LOCAL_MACHINE, kTestKey, "Number", &n));

    // A string longer than four bytes does not fit a DWORD.
    dw = 7;
    EXPECT_EQ(static_cast<DWORD>(ERROR_MORE_DATA), dwRegGetValue(HKEY_LOCAL_MACHINE, kTestKey, "Name", &dw));
    EXPECT_EQ(7u, dw);

    str = "unchanged";
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), dwRegGetValue(HKEY_LOCAL_MACHINE, kTestKey, "Missing", str));
    EXPECT_STREQ("unchanged", str);
}

TEST_F(UtilTest, StringFormsRefuseAnEmptySubKeyWithoutTouchingTheRegistry) {
    CString str = "x";
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), dwRegGetValue(HKEY_LOCAL_MACHINE, "", "Path", str));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), dwRegGetValue(HKEY_LOCAL_MACHINE, NULL, "Path", str));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), dwRegSetValue(HKEY_LOCAL_MACHINE, "", "Stray", "v"));
    HKEY hkey = NULL;
    // Opening with a NULL subkey yields the root key itself, which is where a write with an empty
    // subkey would have landed. The query then shows that no such value was left there.
    ASSERT_EQ(ERROR_SUCCESS, ::RegOpenKeyEx(HKEY_LOCAL_MACHINE, NULL, 0, KEY_QUERY_VALUE, &hkey));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, ::RegQueryValueEx(hkey, "Stray", NULL, NULL, NULL, NULL));
    ::RegCloseKey(hkey);
}

TEST_F(UtilTest, DeletingAKeyRemovesItsWholeTree) {
    const std::string base = kTestKey;
    // Branches of different depth, with parents such as \a\x that exist only because a child was
    // written. Windows refuses to delete a key that has subkeys, so children must go first.
    // Siblings such as 1 and 2 matter because deleting while counting an enumeration index upwards
    // can skip keys.
    for (const char* sub : {"\\a\\x\\1", "\\a\\x\\2", "\\a\\y", "\\b", "\\c\\z"})
        ASSERT_EQ(0u, dwRegSetValue(HKEY_LOCAL_MACHINE, (base + sub).c_str(), "v", "1"));
    EXPECT_EQ(0u, dwRegDelKey(HKEY_LOCAL_MACHINE, kTestKey));
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, kTestKey));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), dwRegDelKey(HKEY_LOCAL_MACHINE, kTestKey));
}

TEST_F(UtilTest, SystemTypeIsMinusOneWhenMissing) {
    // This value lies outside the keys TearDown removes, so the test clears it both before and
    // after use.
    dwRegDelValue(HKEY_LOCAL_MACHINE, g_szOrbRegRoot, "SystemType");
    EXPECT_EQ(0xFFFFFFFFu, GetSystemType());
    ASSERT_EQ(0u, dwRegSetValue(HKEY_LOCAL_MACHINE, g_szOrbRegRoot, "SystemType", 1u));
    EXPECT_EQ(1u, GetSystemType());
    dwRegDelValue(HKEY_LOCAL_MACHINE, g_szOrbRegRoot, "SystemType");
}

TEST_F(UtilTest, GroupsAndMembers) {
    EXPECT_TRUE(HrAddGroup("Sales"));
    EXPECT_FALSE(HrAddGroup("Sales"));
    EXPECT_FALSE(HrAddGroup("SALES"));  // one key, whatever the case
    EXPECT_FALSE(HrAddGroup(""));

    EXPECT_TRUE(HrAddGroupUser("Sales", "Bob", "first"));
    EXPECT_TRUE(HrAddGroupUser("Sales", "alice", NULL));
    // The name matches "Bob" without regard to case, so nothing is written, and the text read back
    // below is still "first".
    EXPECT_FALSE(HrAddGroupUser("Sales", "bob", "second"));  // exists: text unchanged
    EXPECT_FALSE(HrAddGroupUser("Sales", "", "x"));

    CStringArray users, texts;
    ASSERT_TRUE(HrGetGroupUsers("Sales", users, &texts));
    // The members come back sorted without regard to case, not in the order added: a plain byte
    // comparison would put "Bob" before "alice", since 'B' is 0x42 and 'a' is 0x61.
    ASSERT_EQ(2, users.GetSize());
    EXPECT_STREQ("alice", users[0]);
    // A member added with a NULL text reads back with an empty one, and the two arrays stay
    // parallel by index.
    EXPECT_STREQ("", texts[0]);
    EXPECT_STREQ("Bob", users[1]);
    EXPECT_STREQ("first", texts[1]);
    EXPECT_EQ(2, HrGetGroupUserCount("Sales"));

    EXPECT_TRUE(HrIsGroupUser("Sales", "Bob"));
    EXPECT_TRUE(HrIsGroupUser("Sales", "bob"));
    EXPECT_FALSE(HrIsGroupUser("Sales", "carol"));

    EXPECT_STREQ("", HrGetGroupDefault("Sales"));
    EXPECT_TRUE(HrSetGroupDefault("Sales", "Bob"));
    EXPECT_STREQ("Bob", HrGetGroupDefault("Sales"));
    // Setting a default does not create the group: one that was never added is refused.
    EXPECT_FALSE(HrSetGroupDefault("Nobody", "Bob"));

    EXPECT_FALSE(HrDeleteGroup("Sales"));  // members first
    // The target comes first and the source second. The copy creates "Support" and takes over the
    // members and the default.
    EXPECT_TRUE(HrCopyGroup("Support", "Sales"));
    ASSERT_TRUE(HrGetGroupUsers("Support", users, &texts));
    EXPECT_EQ(2, users.GetSize());
    EXPECT_STREQ("Bob", HrGetGroupDefault("Support"));

    EXPECT_TRUE(HrDeleteGroupUser("Sales", "Bob"));
    EXPECT_TRUE(HrDeleteGroupUser("Sales", "alice"));
    EXPECT_TRUE(HrDeleteGroup("Sales"));

    CStringArray groups;
    ASSERT_TRUE(HrGetGroups(groups, NULL));
    // A single remaining group shows both that "Sales" is gone and that deleting it and its
    // members left the copy untouched.
    ASSERT_EQ(1, groups.GetSize());
    EXPECT_STREQ("Support", groups[0]);
    // A missing group counts as zero members, so a count of zero does not prove that the group
    // exists.
    EXPECT_EQ(0, HrGetGroupUserCount("Sales"));
}

TEST_F(UtilTest, NamesThatWouldNestKeysAreRefused) {
    ASSERT_TRUE(HrAddGroup("Sales"));
    // A backslash separates registry keys, so "a\b" used as a name would create b below a instead
    // of one key. The same list is tried for groups and for members.
    const char* bad[] = {"a\\b", "a/b", "..", ".", "line\nfeed"};
    for (const char* name : bad) {
        EXPECT_FALSE(HrAddGroup(name)) << name;
        EXPECT_FALSE(HrAddGroupUser("Sales", name, "x")) << name;
    }
    // Here the group name itself is a path, which would otherwise reach a key below "Sales".
    EXPECT_FALSE(HrAddGroupUser("Sales\\Bob", "Messages", "x"));
    EXPECT_EQ(0, HrGetGroupUserCount("Sales"));
    // Registry key names are limited to 255 characters, so 256 is refused while 200 passes.
    EXPECT_FALSE(HrAddGroup(std::string(256, 'g').c_str()));
    EXPECT_TRUE(HrAddGroup(std::string(200, 'g').c_str()));
}

TEST_F(UtilTest, PromptFilesAreNumberedFromTheirIds) {
    ASSERT_EQ(0u, dwRegSetValue(HKEY_LOCAL_MACHINE, g_szOrbRegRoot, "Path", "/opt/ntx"));
    // The file number is the id minus 99 for ids 100 to 329, so 329 gives 0230. The ids just
    // outside, 99 and 330, and the negative one fall back to 0228, the file that id 327 would
    // have.
    struct {
        int id;
        const char* path;
    } cases[] = {
        {100, "/opt/ntx/Prompts/Pmpt0001.wav"}, {101, "/opt/ntx/Prompts/Pmpt0002.wav"},
        {329, "/opt/ntx/Prompts/Pmpt0230.wav"}, {99, "/opt/ntx/Prompts/Pmpt0228.wav"},
        {330, "/opt/ntx/Prompts/Pmpt0228.wav"}, {-1, "/opt/ntx/Prompts/Pmpt0228.wav"},
    };
    for (const auto& c : cases) EXPECT_STREQ(c.path, GetPromptFilename(c.id)) << c.id;
    dwRegDelValue(HKEY_LOCAL_MACHINE, g_szOrbRegRoot, "Path");
    // Without the Path value the folder part is empty and the name starts at "/Prompts".
    EXPECT_STREQ("/Prompts/Pmpt0001.wav", GetPromptFilename(100));
}

TEST(UtilLine, CapabilitiesFromMediaModes) {
    // The result is not always the union of what the single bits give. 0x08 gives 0x03 and 0x10
    // gives 0x1C, yet 0x18 gives 0x13 and not 0x1F; adding 0x20, as in 0x38, does give 0x1F. The
    // bit 0x40 adds nothing, alone or with 0x08.
    struct {
        DWORD modes, caps;
    } cases[] = {{0x08, 0x03}, {0x10, 0x1C}, {0x18, 0x13}, {0x20, 0x0C}, {0x28, 0x0F},
                 {0x30, 0x1C}, {0x38, 0x1F}, {0x40, 0x00}, {0x00, 0x00}, {0x48, 0x03}};
    for (const auto& c : cases) EXPECT_EQ(c.caps, GetDevCaps(c.modes)) << std::hex << c.modes;
}

TEST(UtilLine, KeypadLettersBecomeDigits) {
    // Letters of either case are replaced in place, and digits, punctuation and spaces stay, so
    // the length does not change: FLOWERS becomes 3569377. Q maps to 7 and Z to 9.
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"1-800-FLOWERS", "1-800-3569377"}, {"call me", "2255 63"}, {"*70#0", "*70#0"},
        {"(555) 123-4567", "(555) 123-4567"}, {"qz", "79"}, {"", ""},
    };
    for (const auto& c : cases) {
        CString s = c.in;
        KeypadDigits(s);
        EXPECT_STREQ(c.out, s) << c.in;
    }
}

TEST(UtilText, MakePath) {
    // Exactly one slash ends up between folder and name, whether or not the folder brings its own.
    // An empty folder gives a path from the root, not a relative one.
    struct {
        const char *folder, *name, *path;
    } cases[] = {{"/", "a", "/a"}, {"/var", "a", "/var/a"}, {"/var/", "a", "/var/a"}, {"", "a", "/a"}};
    for (const auto& c : cases) EXPECT_STREQ(c.path, MakePath(c.folder, c.name)) << c.folder;
}

TEST(UtilText, SplitFromTheEndAndJoinBack) {
    // The last word becomes item 0. Two spaces in a row yield an empty item between them, and an
    // empty text yields one empty item rather than none, which is what lets the join restore the
    // text exactly.
    struct {
        const char* text;
        std::vector<const char*> items;
    } cases[] = {
        {"11 22 33", {"33", "22", "11"}},
        {"a  b", {"b", "", "a"}},
        {"", {""}},
        {"one", {"one"}},
    };
    for (const auto& c : cases) {
        CStringArray a;
        Str2Array(c.text, a);
        ASSERT_EQ(static_cast<INT_PTR>(c.items.size()), a.GetSize()) << c.text;
        for (size_t i = 0; i < c.items.size(); ++i) EXPECT_STREQ(c.items[i], a[static_cast<INT_PTR>(i)]);
        // Array2Str has to run from the last item to the first: "33", "22", "11" becomes "11 22
        // 33" again.
        EXPECT_STREQ(c.text, Array2Str(a));
    }
}

TEST(UtilFiles, UniqueNamesCountUpFromTheTimeAndTheFilesExist) {
    // NTX_ROOT must be set, because a std::string cannot be built from the null that getenv
    // returns otherwise. The folder may already exist from an earlier run, so the result of
    // creating it is not checked.
    const std::string folder = std::string(std::getenv("NTX_ROOT")) + "/unique";
    ::CreateDirectory(folder.c_str(), NULL);
    CString first = GetUniqueFileName(".wav", folder.c_str());
    CString second = GetUniqueFileName(".wav", folder.c_str());
    ASSERT_FALSE(first.IsEmpty());
    ASSERT_FALSE(second.IsEmpty());
    EXPECT_EQ(folder + "/", std::string(first.Left(folder.size() + 1)));
    EXPECT_STREQ(".wav", first.Right(4));
    // After the folder and its slash come eight hexadecimal digits, which are compared as numbers:
    // the second name must be higher even when both calls fall into the same moment.
    const unsigned long a = std::strtoul(first.Mid(folder.size() + 1, 8), nullptr, 16);
    const unsigned long b = std::strtoul(second.Mid(folder.size() + 1, 8), nullptr, 16);
    EXPECT_GT(b, a);
    struct stat st;
    // The call creates the file, empty, and not just its name.
    EXPECT_EQ(0, ::stat(first, &st));
    EXPECT_EQ(0, st.st_size);
    // A file that cannot be created, here for want of the folder, gives an empty name.
    EXPECT_STREQ("", GetUniqueFileName(".wav", (folder + "/missing").c_str()));
}

TEST(UtilFiles, TempFileAndAccessError) {
    CString temp = GetTempFileName();
    ASSERT_FALSE(temp.IsEmpty());
    // Success right after the call shows that the temporary file already exists on disk.
    EXPECT_EQ(0u, GetFileAccessError(temp));
    ::DeleteFile(temp);
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetFileAccessError(temp));
}

}  // namespace
