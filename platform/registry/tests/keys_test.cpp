// Keys: create and open with their dispositions and paths, case, order,
// deletion, handles, enumeration, key information and access rights.
#include "reg_test_util.h"

#include "ntx_kernel_ext.h"

#include <atomic>
#include <thread>

using namespace regtest;

namespace {

// The fixture for every test below. GoogleTest builds a new object for each test, so hives_ is set
// up before the test body and torn down after it.
class Keys : public ::testing::TestWithParam<Backing> {
protected:
    Keys() : hives_(GetParam()) {}
    Hives hives_;
};

// Runs each test twice, once on Backing::File and once on Backing::Memory, so both have to give
// the same answers. BackingName supplies the suffix of the test's name.
INSTANTIATE_TEST_SUITE_P(Both, Keys, ::testing::Values(Backing::File, Backing::Memory), BackingName);

// The first call makes four levels at once and reports a new key. The second spells the same path
// in other letter cases and must find that key, and the third shows that a level made on the way
// is a key in its own right.
TEST_P(Keys, CreateGivesNewThenExistingAndMakesIntermediates) {
    DWORD disp = 0;
    HKEY a = Create(HKEY_LOCAL_MACHINE, "Software\\NorvelTelvix\\Host\\Users", &disp);
    EXPECT_EQ(disp, REG_CREATED_NEW_KEY);
    HKEY b = Create(HKEY_LOCAL_MACHINE, "software\\NORVELTELVIX\\host\\users", &disp);
    EXPECT_EQ(disp, REG_OPENED_EXISTING_KEY);
    HKEY mid = Create(HKEY_LOCAL_MACHINE, "Software\\NorvelTelvix", &disp);
    EXPECT_EQ(disp, REG_OPENED_EXISTING_KEY);
    // Opening a key again gives another handle, not the same one counted twice; each has to be
    // closed on its own.
    EXPECT_NE(a, b);
    // Both handles name the same key.
    ASSERT_EQ(SetDword(a, "X", 5), ERROR_SUCCESS);
    // Written as "X" through a and read as "x" through b: value names ignore case as well, and a
    // DWORD has 4 bytes.
    EXPECT_EQ(Read(b, "x").size(), 4u);
    // The disposition may be left out.
    HKEY c = nullptr;
    EXPECT_EQ(RegCreateKeyExA(mid, "Other", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &c, nullptr), ERROR_SUCCESS);
    // Volatile keys are not kept by this registry.
    HKEY v = reinterpret_cast<HKEY>(uintptr_t(0x99));
    // v starts with a recognisable value, so the next check can tell that a refused create leaves
    // the output handle alone. No key may appear either.
    EXPECT_EQ(RegCreateKeyExA(mid, "Volatile", 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &v, &disp),
              ERROR_NOT_SUPPORTED);
    EXPECT_EQ(v, reinterpret_cast<HKEY>(uintptr_t(0x99)));
    EXPECT_FALSE(KeyExists(mid, "Volatile"));
    for (HKEY h : {a, b, mid, c}) EXPECT_EQ(RegCloseKey(h), ERROR_SUCCESS);
}

TEST_P(Keys, ClassIsStoredOnCreationOnly) {
    // Arrays and not literals, because the class parameter of RegCreateKeyExA is a pointer to
    // non-const char.
    char cls[] = "Data";
    char other[] = "Other";
    HKEY h = nullptr;
    DWORD disp = 0;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\D", 0, cls, 0, KEY_ALL_ACCESS, nullptr, &h, &disp), 0);
    RegCloseKey(h);
    // The key exists by now, so the class passed here must be ignored; the query below still has
    // to answer "Data".
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\D", 0, other, 0, KEY_ALL_ACCESS, nullptr, &h, &disp), 0);
    EXPECT_EQ(disp, REG_OPENED_EXISTING_KEY);
    char buf[16];
    // Goes in as the size of the buffer and comes back as the length without the final zero, which
    // is why the string is built from buf and cch.
    DWORD cch = sizeof buf;
    ASSERT_EQ(RegQueryInfoKeyA(h, buf, &cch, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(std::string(buf, cch), "Data");
    RegCloseKey(h);
    // The intermediate key got no class; the parent lists the class of its subkey.
    HKEY sw = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &sw), 0);
    char name[16], subCls[16];
    DWORD cchName = sizeof name, cchCls = sizeof subCls;
    FILETIME ft{};
    ASSERT_EQ(RegEnumKeyExA(sw, 0, name, &cchName, nullptr, subCls, &cchCls, &ft), ERROR_SUCCESS);
    EXPECT_EQ(std::string(subCls, cchCls), "Data");
    RegCloseKey(sw);
}

// One path and what is expected of it. seen has the spelling that enumeration must return, which
// for a path with a trailing backslash is shorter than the path.
struct PathCase {
    const char* path;
    LONG rc;          // of RegCreateKeyEx below a fresh key
    const char* seen; // the subkey then enumerated ("" for none)
};

TEST_P(Keys, SubkeyPaths) {
    // These strings must live as long as cases, which keeps only pointers to their characters.
    // They sit on either side of the limit for one key name: 255 bytes pass and 256 do not.
    const std::string k255(255, 'k'), k256(256, 'k');
    const PathCase cases[] = {
        {"Trailing\\", ERROR_SUCCESS, "Trailing"},
        {"\\Leading", ERROR_BAD_PATHNAME, ""},
        {"Empty\\\\Component", ERROR_BAD_PATHNAME, ""},
        {"TwoTrailing\\\\", ERROR_BAD_PATHNAME, ""},
        {".", ERROR_SUCCESS, "."},
        {"..", ERROR_SUCCESS, ".."},
        {"x'; DROP TABLE keys; --", ERROR_SUCCESS, "x'; DROP TABLE keys; --"},
        {"\"q\"", ERROR_SUCCESS, "\"q\""},
        {k255.c_str(), ERROR_SUCCESS, k255.c_str()},
        {k256.c_str(), ERROR_INVALID_PARAMETER, ""},
    };
    for (const auto& c : cases) {
        // Cut to 40 characters so that the two long names do not flood a failure message.
        SCOPED_TRACE(std::string(c.path).substr(0, 40));
        // The parent is the same key in every round, opened again after the first. The checks on
        // SubKeys therefore need each round to leave it empty.
        HKEY parent = Create(HKEY_CURRENT_USER, "Paths");
        HKEY h = reinterpret_cast<HKEY>(uintptr_t(0x1234));
        EXPECT_EQ(RegCreateKeyExA(parent, c.path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr), c.rc);
        if (c.rc == ERROR_SUCCESS) {
            RegCloseKey(h);
            // Compares the whole list, so a path that wrongly made an extra or an unnamed level
            // would fail here too.
            EXPECT_EQ(SubKeys(parent), std::vector<std::string>{c.seen});
            // Open finds it under the same path.
            EXPECT_TRUE(KeyExists(parent, c.path));
            // Deletes through the same path text and empties the parent for the next case.
            EXPECT_EQ(RegDeleteKeyA(parent, c.path), ERROR_SUCCESS);
        } else {
            EXPECT_EQ(h, reinterpret_cast<HKEY>(uintptr_t(0x1234))) << "result written on failure";
            // Open must refuse a malformed path with the same code as create, and not answer that
            // the key was not found.
            EXPECT_EQ(RegOpenKeyExA(parent, c.path, 0, KEY_READ, &h), c.rc);
            EXPECT_TRUE(SubKeys(parent).empty());
        }
        RegCloseKey(parent);
    }
}

// A missing last component and a missing component in the middle give the same answer. A root that
// this registry does not serve is a bad handle, whatever the path.
TEST_P(Keys, OpenAnswers) {
    HKEY base = Create(HKEY_LOCAL_MACHINE, "Software\\NorvelTelvix\\Debug");
    HKEY h = reinterpret_cast<HKEY>(uintptr_t(0x55));
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\NorvelTelvix\\Missing", 0, KEY_READ, &h),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Missing\\Debug", 0, KEY_READ, &h), ERROR_FILE_NOT_FOUND);
    // Checked after two failed opens: neither may have written to h.
    EXPECT_EQ(h, reinterpret_cast<HKEY>(uintptr_t(0x55)));
    EXPECT_EQ(RegOpenKeyExA(HKEY_USERS, "x", 0, KEY_READ, &h), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "x", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);

    // NULL and "" give a new handle to the same key, closed on its own.
    for (const char* self : {static_cast<const char*>(nullptr), ""}) {
        HKEY again = nullptr;
        ASSERT_EQ(RegOpenKeyExA(base, self, 0, KEY_ALL_ACCESS, &again), ERROR_SUCCESS);
        EXPECT_NE(again, base);
        // The value is written through the second handle and read through the first after the
        // second is closed, so closing one must neither undo the write nor close the other.
        ASSERT_EQ(SetDword(again, "Enable", 1), ERROR_SUCCESS);
        EXPECT_EQ(RegCloseKey(again), ERROR_SUCCESS);
        EXPECT_EQ(Read(base, "Enable").size(), 4u);
    }
    RegCloseKey(base);
}

// A closed handle must stay invalid even after many later opens. If its number were given out
// again, a stale copy in some caller would silently reach another key.
TEST_P(Keys, HandlesNeverAliasAfterClose) {
    // Taken before the first open and compared after the last close, so a handle left behind by
    // any call in between shows up.
    const size_t before = NtxRegHandleCount();
    HKEY first = Create(HKEY_CURRENT_USER, "A");
    ASSERT_EQ(RegCloseKey(first), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(first), ERROR_INVALID_HANDLE);
    // Many opens after: none answers to the old value.
    std::vector<HKEY> later;
    // All 200 are open at the same time and name one key, so this exercises the handle numbers and
    // not the store.
    for (int i = 0; i < 200; ++i) later.push_back(Create(HKEY_CURRENT_USER, "B"));
    EXPECT_EQ(SetDword(first, "v", 1), ERROR_INVALID_HANDLE);
    for (HKEY h : later) {
        EXPECT_NE(h, first);
        // The predefined roots such as HKEY_LOCAL_MACHINE have values from 0x80000000 up. Ordinary
        // handles have to stay below to be told apart from them.
        EXPECT_LT(reinterpret_cast<uintptr_t>(h), 0x80000000u);
        RegCloseKey(h);
    }
    EXPECT_EQ(NtxRegHandleCount(), before);
    // The roots are always open.
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_CLASSES_ROOT})
        EXPECT_EQ(RegCloseKey(root), ERROR_SUCCESS);
    // Closing a root reports success but has no effect, so the root still takes a write.
    EXPECT_EQ(SetDword(HKEY_CURRENT_USER, "stillOpen", 1), ERROR_SUCCESS);
}

// Each call must check the handle before it answers anything about the name, the index or the
// buffers, so the result is the same whatever else is passed.
TEST_P(Keys, EveryCallRefusesABadHandle) {
    HKEY closed = Create(HKEY_CURRENT_USER, "Gone");
    RegCloseKey(closed);
    char name[64];
    DWORD cch = sizeof name, cb = 0, disp = 0;
    HKEY out = nullptr;
    BYTE b = 0;
    // Five ways to be bad: closed, two predefined roots that are not served here, a number that
    // was not handed out, and null.
    for (HKEY bad : {closed, HKEY_USERS, HKEY_CURRENT_CONFIG, reinterpret_cast<HKEY>(uintptr_t(0x7FFFFFFE)),
                     static_cast<HKEY>(nullptr)}) {
        SCOPED_TRACE(reinterpret_cast<uintptr_t>(bad));
        EXPECT_EQ(RegOpenKeyExA(bad, "x", 0, KEY_READ, &out), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegCreateKeyExA(bad, "x", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &out, &disp), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegQueryValueExA(bad, "x", nullptr, nullptr, nullptr, &cb), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegSetValueExA(bad, "x", 0, REG_BINARY, &b, 1), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegDeleteValueA(bad, "x"), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegDeleteKeyA(bad, "x"), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegEnumKeyExA(bad, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegEnumValueA(bad, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegQueryInfoKeyA(bad, nullptr, nullptr, nullptr, &cb, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr),
                  ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegFlushKey(bad), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegCloseKey(bad), ERROR_INVALID_HANDLE);
    }
}

// Checks both the order of subkeys and which spelling is kept when a name comes again in another
// case.
TEST_P(Keys, SubkeysSortWithoutCaseAndKeepFirstSpelling) {
    HKEY att = Create(HKEY_LOCAL_MACHINE, "Software\\NorvelTelvix\\Host\\Attendants");
    // Seven creates make six keys, because "DEFAULT" opens the existing "Default" and the first
    // spelling stays. Names compare as text and not as numbers, so "a10" comes before "A2": after
    // the folded letter, 1 sorts before 2.
    for (const char* n : {"b", "Default", "a10", "A2", "_x", "DEFAULT", "C"}) RegCloseKey(Create(att, n));
    // ASCII letters fold to lower case for the order ("_" sorts before them).
    EXPECT_EQ((SubKeys(att)), (std::vector<std::string>{"_x", "a10", "A2", "b", "C", "Default"}));
    RegCloseKey(att);
    // Time-based hex ids enumerate oldest first.
    HKEY msgs = Create(HKEY_LOCAL_MACHINE, "Software\\NorvelTelvix\\Host\\Messages");
    // The ids all have eight digits, so comparing them as text gives their numeric order.
    // "3a2f0000" comes before "3A2F0001" because only the last digit counts once case is folded.
    for (const char* id : {"3A2F0001", "0FFF0000", "3a2f0000", "A0000000"}) RegCloseKey(Create(msgs, id));
    EXPECT_EQ((SubKeys(msgs)), (std::vector<std::string>{"0FFF0000", "3a2f0000", "3A2F0001", "A0000000"}));
    RegCloseKey(msgs);
}

// The usual way to empty a key. Going from the highest index down, a delete leaves the lower
// indexes as they were; going up, the subkey after each deleted one would slide into its place and
// be skipped.
TEST_P(Keys, DeletingDownwardByIndexRemovesEverySubkey) {
    HKEY dial = Create(HKEY_CURRENT_USER, "Software\\NorvelTelvix\\Dial\\SpeedDial");
    char name[16];
    for (int i = 0; i < 50; ++i) {
        std::snprintf(name, sizeof name, "%d", i);
        HKEY k = Create(dial, name);
        // Gives every subkey a value, so the deletes below also show that values do not stand in
        // the way as subkeys do.
        SetDword(k, "n", static_cast<DWORD>(i));
        RegCloseKey(k);
    }
    DWORD count = 0;
    ASSERT_EQ(RegQueryInfoKeyA(dial, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(count, 50u);
    // The index is unsigned, so the test and the decrement are one step: with count 50 the body
    // sees 49 down to 0 and the loop ends without a comparison below zero.
    for (DWORD i = count; i-- > 0;) {
        // Set again in every round, because the call replaces it with the length of the name, and
        // the next name could then seem not to fit.
        DWORD cch = sizeof name;
        ASSERT_EQ(RegEnumKeyExA(dial, i, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
        ASSERT_EQ(RegDeleteKeyA(dial, name), ERROR_SUCCESS) << name;
    }
    EXPECT_TRUE(SubKeys(dial).empty());
    RegCloseKey(dial);
}

// A key with a subkey cannot be deleted, either by path or through its own handle with an empty
// name, and neither can a root.
TEST_P(Keys, DeleteRefusesKeysWithSubkeysAndRoots) {
    HKEY group = Create(HKEY_LOCAL_MACHINE, "Software\\NorvelTelvix\\Groups\\Sales");
    SetSz(group, "Default", "bob");
    RegCloseKey(Create(group, "bob"));
    // The export serves as a picture of the whole subtree. Comparing the text after the refused
    // deletes shows that no value or subkey was lost on the way to the error.
    const std::string before = NtxRegExportText(HKEY_LOCAL_MACHINE, "Software");
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\NorvelTelvix\\Groups\\Sales"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyA(group, ""), ERROR_ACCESS_DENIED);
    EXPECT_EQ(NtxRegExportText(HKEY_LOCAL_MACHINE, "Software"), before);

    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_CLASSES_ROOT})
        EXPECT_EQ(RegDeleteKeyA(root, ""), ERROR_ACCESS_DENIED);
    HKEY rootAgain = nullptr;
    // A null subkey opens the root under an ordinary handle. Deleting through that handle must be
    // refused as well, so the check has to look at the key and not at the handle's number.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, nullptr, 0, KEY_ALL_ACCESS, &rootAgain), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyA(rootAgain, ""), ERROR_ACCESS_DENIED);
    RegCloseKey(rootAgain);
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Nothing"), ERROR_FILE_NOT_FOUND);
    // A null name is an error here, while an empty one means the key of the handle itself.
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, nullptr), ERROR_INVALID_PARAMETER);

    // Without the member the group goes, values and all; made again it is empty.
    EXPECT_EQ(RegDeleteKeyA(group, "bob"), ERROR_SUCCESS);
    // With "bob" gone the group has no subkeys left, so the delete that was refused above now
    // succeeds, although the group still has its "Default" value.
    EXPECT_EQ(RegDeleteKeyA(group, ""), ERROR_SUCCESS);
    RegCloseKey(group);
    // Made under the same path, it must not bring back the old key's "Default" value.
    group = Create(HKEY_LOCAL_MACHINE, "Software\\NorvelTelvix\\Groups\\Sales");
    EXPECT_TRUE(ValueNames(group).empty());
    RegCloseKey(group);
}

// Two handles name the key and the delete goes through one of them. Both must then report the key
// as deleted, including the one that was used for the delete.
TEST_P(Keys, HandlesToADeletedKeyAnswerKeyDeleted) {
    HKEY h = Create(HKEY_CURRENT_USER, "Software\\Victim");
    HKEY other = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Victim", 0, KEY_ALL_ACCESS, &other), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(h, "v", 1), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteKeyA(other, ""), ERROR_SUCCESS);
    // A new key of the same name is another key.
    HKEY fresh = Create(HKEY_CURRENT_USER, "Software\\Victim");

    char name[32];
    DWORD cch = sizeof name, cb = 0, disp = 0;
    HKEY out = nullptr;
    BYTE b = 1;
    // The new key already exists under the same path at this point, so a handle that found its key
    // again by name would wrongly succeed. Closing still works, because the handle is open even
    // though its key is gone.
    for (HKEY stale : {h, other}) {
        EXPECT_EQ(RegQueryValueExA(stale, "v", nullptr, nullptr, nullptr, &cb), ERROR_KEY_DELETED);
        EXPECT_EQ(RegSetValueExA(stale, "v", 0, REG_BINARY, &b, 1), ERROR_KEY_DELETED);
        EXPECT_EQ(RegDeleteValueA(stale, "v"), ERROR_KEY_DELETED);
        EXPECT_EQ(RegEnumKeyExA(stale, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
        EXPECT_EQ(RegEnumValueA(stale, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
        EXPECT_EQ(RegQueryInfoKeyA(stale, nullptr, nullptr, nullptr, &cb, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr),
                  ERROR_KEY_DELETED);
        EXPECT_EQ(RegCreateKeyExA(stale, "sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &out, &disp),
                  ERROR_KEY_DELETED);
        EXPECT_EQ(RegOpenKeyExA(stale, "", 0, KEY_READ, &out), ERROR_KEY_DELETED);
        EXPECT_EQ(RegDeleteKeyA(stale, ""), ERROR_KEY_DELETED);
        EXPECT_EQ(RegCloseKey(stale), ERROR_SUCCESS);
    }
    LONG rc = 0;
    // The new key must have no "v": it takes none from the old key, and the writes through the
    // stale handles have not reached it.
    Read(fresh, "v", &rc);
    EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND);
    RegCloseKey(fresh);
}

// Checks the size rules for enumeration: the size passed in counts the final zero, the size handed
// back for a name does not.
TEST_P(Keys, EnumerationBuffersAndEnd) {
    HKEY k = Create(HKEY_CURRENT_USER, "E");
    RegCloseKey(Create(k, "Sub12345"));
    ASSERT_EQ(SetSz(k, "Name1234", "0123456789"), ERROR_SUCCESS);

    // Exactly fits "Sub12345" or "Name1234", eight characters and the zero.
    char name[9];
    // The fill makes a partial write visible, as name[0] must still be '#' after a call that
    // reports too small a buffer.
    std::memset(name, '#', sizeof name);
    DWORD cch = 8;  // one short of the zero
    EXPECT_EQ(RegEnumKeyExA(k, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    EXPECT_EQ(name[0], '#');
    cch = 9;
    EXPECT_EQ(RegEnumKeyExA(k, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(cch, 8u);
    EXPECT_STREQ(name, "Sub12345");
    // The previous call left 8 in cch. It is set back so that the answer for index 1 depends only
    // on there being no second subkey.
    cch = 9;
    EXPECT_EQ(RegEnumKeyExA(k, 1, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

    // One call of RegEnumValueA: the sizes offered, whether a data buffer is passed at all, and
    // the expected result.
    struct Case {
        DWORD cchName;
        bool data;
        DWORD cbData;
        LONG rc;
    };
    const Case cases[] = {
        {9, false, 0, ERROR_SUCCESS},   // sizes only
        {9, true, 11, ERROR_SUCCESS},   // both fit
        {8, true, 11, ERROR_MORE_DATA}, // name too small
        {9, true, 10, ERROR_MORE_DATA}, // data too small
    };
    for (const auto& c : cases) {
        // Gives each case its own number in a failure message: 900, 911, 811 and 910.
        SCOPED_TRACE(c.cchName * 100 + c.cbData);
        char vname[9];
        BYTE data[16];
        std::memset(vname, '#', sizeof vname);
        std::memset(data, '#', sizeof data);
        DWORD cchV = c.cchName, cb = c.cbData, type = 0;
        EXPECT_EQ(RegEnumValueA(k, 0, vname, &cchV, nullptr, &type, c.data ? data : nullptr, &cb), c.rc);
        EXPECT_EQ(type, REG_SZ);
        // Ten digits and their zero make 11. Both needed sizes and the type are reported in every
        // case, even when one of the buffers was too small, so a caller can allocate and try
        // again.
        EXPECT_EQ(cb, 11u);
        EXPECT_EQ(cchV, 8u);
        if (c.rc == ERROR_SUCCESS) {
            EXPECT_STREQ(vname, "Name1234");
            if (c.data) {
                // Compares 11 bytes, so the literal's own zero is checked against the stored one.
                EXPECT_EQ(std::memcmp(data, "0123456789", 11), 0);
            }
        } else {
            // If either buffer is too small neither is filled, so the one that would have fitted
            // must still hold its '#' as well.
            EXPECT_EQ(vname[0], '#');
            EXPECT_EQ(data[0], '#');
        }
    }
    DWORD cchV = 9;
    EXPECT_EQ(RegEnumValueA(k, 1, name, &cchV, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(RegEnumValueA(k, 0, nullptr, &cchV, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_PARAMETER);
    BYTE d[4];
    // A data buffer without a size is refused, as the call could not know how much may be written.
    EXPECT_EQ(RegEnumValueA(k, 0, name, &cchV, nullptr, nullptr, d, nullptr), ERROR_INVALID_PARAMETER);
    RegCloseKey(k);
}

// Returns the name, or "rc " and the error number, so a test can compare either outcome as one
// string. "rc 259" is ERROR_NO_MORE_ITEMS.
std::string subkeyAt(HKEY h, DWORD i) {
    char name[64];
    DWORD cch = sizeof name;
    LONG rc = RegEnumKeyExA(h, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
    return rc == ERROR_SUCCESS ? std::string(name, cch) : "rc " + std::to_string(rc);
}

// The same for values, so that the two kinds of enumeration can be checked side by side.
std::string valueAt(HKEY h, DWORD i) {
    char name[64];
    DWORD cch = sizeof name;
    LONG rc = RegEnumValueA(h, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
    return rc == ERROR_SUCCESS ? std::string(name, cch) : "rc " + std::to_string(rc);
}

// An index is a position in the key's current content, not a cursor kept by the handle. Changes
// made through other must therefore show at once in what k enumerates.
TEST_P(Keys, EnumerationIndexCountsFromTheStoreAsItIsNow) {
    HKEY k = Create(HKEY_CURRENT_USER, "Software\\Walk");
    HKEY other = Create(HKEY_CURRENT_USER, "Software\\Walk");
    for (const char* n : {"b", "d", "f"}) RegCloseKey(Create(k, n));
    for (const char* n : {"v1", "v2", "v3"}) SetDword(k, n, 1);

    // With b, d, f present, index 1 is "d". Adding "a" makes it a, b, d, f, so index 2 gives "d" a
    // second time; removing "a" again leaves three subkeys and puts index 3 past the end.
    EXPECT_EQ(subkeyAt(k, 0), "b");
    EXPECT_EQ(subkeyAt(k, 1), "d");
    RegCloseKey(Create(other, "a"));  // sorts first: every index moves on
    EXPECT_EQ(subkeyAt(k, 2), "d");
    EXPECT_EQ(subkeyAt(k, 3), "f");
    EXPECT_EQ(RegDeleteKeyA(other, "a"), ERROR_SUCCESS);
    EXPECT_EQ(subkeyAt(k, 3), "rc 259");
    EXPECT_EQ(subkeyAt(k, 2), "f");
    EXPECT_EQ(subkeyAt(k, 0), "b");

    EXPECT_EQ(valueAt(k, 0), "v1");
    EXPECT_EQ(RegDeleteValueA(other, "v1"), ERROR_SUCCESS);
    // Deleting "v1" leaves v2, v3, so index 1 is now "v3" and index 2 is past the end.
    EXPECT_EQ(valueAt(k, 1), "v3");
    EXPECT_EQ(valueAt(k, 2), "rc 259");
    SetDword(other, "v0", 1);  // new values go last
    // "v0" would come first if values were sorted by name. It comes last, so values keep the order
    // in which they were added, unlike subkeys.
    EXPECT_EQ(valueAt(k, 2), "v0");
    RegCloseKey(other);
    RegCloseKey(k);
}

// The counts and maxima must describe what is there now. The longest subkey name, the longest
// value name and the largest data are all removed or replaced before the query, so a maximum that
// only ever grew would give wrong numbers.
TEST_P(Keys, InfoCountsAndMaximaAfterMixedChanges) {
    HKEY k = Create(HKEY_LOCAL_MACHINE, "Software\\Info");
    char cls[] = "Cls_7";
    HKEY sub = nullptr;
    ASSERT_EQ(RegCreateKeyExA(k, "LongestSubkey", 0, cls, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr), 0);
    RegCloseKey(sub);
    RegCloseKey(Create(k, "Short"));
    RegCloseKey(Create(k, "ToGo_1234567890"));
    ASSERT_EQ(RegDeleteKeyA(k, "ToGo_1234567890"), 0);
    ASSERT_EQ(SetSz(k, "A", std::string(99, 'a')), 0);         // 100 bytes
    ASSERT_EQ(SetSz(k, "LongValueName", "x"), 0);
    ASSERT_EQ(SetSz(k, "Gone_LongerValueName", std::string(500, 'b')), 0);
    ASSERT_EQ(RegDeleteValueA(k, "Gone_LongerValueName"), 0);
    ASSERT_EQ(SetDword(k, "A", 1), 0);                          // replaced: now 4 bytes
    ASSERT_EQ(SetSz(k, "B", std::string(19, 'c')), 0);          // 20 bytes

    // sec starts at 9, so the 0 expected below can only come from the call itself.
    DWORD subKeys = 0, maxSub = 0, maxCls = 0, values = 0, maxName = 0, maxData = 0, sec = 9;
    FILETIME ft{};
    ASSERT_EQ(RegQueryInfoKeyA(k, nullptr, nullptr, nullptr, &subKeys, &maxSub, &maxCls, &values, &maxName, &maxData,
                               &sec, &ft),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 2u);
    // "LongestSubkey" has 13 characters. The deleted "ToGo_1234567890" had 15 and must no longer
    // count.
    EXPECT_EQ(maxSub, 13u);
    EXPECT_EQ(maxCls, 5u);
    // "A" is counted once although it was set twice; with "LongValueName" and "B" that makes
    // three.
    EXPECT_EQ(values, 3u);
    EXPECT_EQ(maxName, 13u);
    // 19 characters and a zero in "B". The 100 bytes that "A" had at first were replaced by 4, and
    // the value with 501 bytes is gone.
    EXPECT_EQ(maxData, 20u);
    EXPECT_EQ(sec, 0u);
    // Every output is optional.
    EXPECT_EQ(RegQueryInfoKeyA(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(k);
}

// Moves a manual clock between the operations, so each time read back tells exactly which
// operation set it.
TEST_P(Keys, LastWriteTimesFollowTheClock) {
    NtxClockInstall(NTX_CLOCK_MANUAL);
    // A FILETIME counts in units of 100 nanoseconds, so the steps of 10000000 below are one second
    // each.
    const ULONGLONG t0 = 133000000000000000ull;
    auto lastWrite = [](HKEY h) {
        FILETIME ft{};
        EXPECT_EQ(RegQueryInfoKeyA(h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, &ft),
                  ERROR_SUCCESS);
        // Joins the two 32-bit halves. The high half is widened before the shift, which would
        // otherwise push its bits out.
        return (ULONGLONG(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    };
    ASSERT_TRUE(NtxClockSetUtcFileTime(t0));
    HKEY parent = Create(HKEY_CURRENT_USER, "Software\\Times");
    EXPECT_EQ(lastWrite(parent), t0);

    ASSERT_TRUE(NtxClockSetUtcFileTime(t0 + 10000000));  // one second on: a subkey
    HKEY child = Create(parent, "Child");
    // Creating a subkey counts as a write to the parent, so the parent moves on together with the
    // new child.
    EXPECT_EQ(lastWrite(parent), t0 + 10000000);
    EXPECT_EQ(lastWrite(child), t0 + 10000000);
    char name[16];
    DWORD cch = sizeof name;
    FILETIME ft{};
    ASSERT_EQ(RegEnumKeyExA(parent, 0, name, &cch, nullptr, nullptr, nullptr, &ft), ERROR_SUCCESS);
    EXPECT_EQ((ULONGLONG(ft.dwHighDateTime) << 32) | ft.dwLowDateTime, t0 + 10000000);

    ASSERT_TRUE(NtxClockSetUtcFileTime(t0 + 20000000));  // a value of the child
    ASSERT_EQ(SetDword(child, "v", 1), 0);
    EXPECT_EQ(lastWrite(child), t0 + 20000000);
    // Setting a value stamps only the key that holds it and is not passed up to the parent.
    EXPECT_EQ(lastWrite(parent), t0 + 10000000);

    ASSERT_TRUE(NtxClockSetUtcFileTime(t0 + 30000000));  // reads change nothing
    Read(child, "v");
    EXPECT_EQ(lastWrite(child), t0 + 20000000);
    ASSERT_EQ(RegDeleteValueA(child, "v"), 0);
    // Deleting a value is a write, so the time jumps from the second step to the fourth without a
    // stop at the read in between.
    EXPECT_EQ(lastWrite(child), t0 + 30000000);

    ASSERT_TRUE(NtxClockSetUtcFileTime(t0 + 40000000));  // deleting the subkey
    RegCloseKey(child);
    ASSERT_EQ(RegDeleteKeyA(parent, "Child"), 0);
    EXPECT_EQ(lastWrite(parent), t0 + 40000000);
    RegCloseKey(parent);
    // Goes back to the real clock, so that what runs later in this process does not see a time
    // that stands still.
    NtxClockInstall(NTX_CLOCK_REAL);
}

// Opens one key with different masks and tries every kind of operation through each handle, to
// show which right each one needs.
TEST_P(Keys, AccessMasksOfHandles) {
    RegCloseKey(Create(HKEY_LOCAL_MACHINE, "Software\\Acc\\Existing"));
    HKEY full = Create(HKEY_LOCAL_MACHINE, "Software\\Acc");
    SetDword(full, "v", 1);
    RegCloseKey(full);

    // The mask to open with and, for each operation, whether it has to succeed. createNew and
    // openExisting both go through RegCreateKeyExA and differ only in whether the subkey is there
    // already.
    struct Case {
        REGSAM sam;
        bool query, set, enumerate, createNew, openExisting;
    };
    const Case cases[] = {
        {KEY_QUERY_VALUE, true, false, false, false, true},
        {KEY_SET_VALUE, false, true, false, false, true},
        {KEY_READ, true, false, true, false, true},
        {KEY_WRITE, false, true, false, true, true},
        {KEY_ALL_ACCESS, true, true, true, true, true},
        {GENERIC_READ, true, false, true, false, true},
        {MAXIMUM_ALLOWED, true, true, true, true, true},
        {0, false, false, false, false, true},
    };
    // Gives each case a subkey name of its own. With a shared name, the cases after the first
    // successful create would only open the key and prove nothing about the right to create.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sam);
        HKEY h = nullptr;
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Acc", 0, c.sam, &h), ERROR_SUCCESS);
        DWORD cb = 0;
        EXPECT_EQ(RegQueryValueExA(h, "v", nullptr, nullptr, nullptr, &cb) == ERROR_SUCCESS, c.query);
        LONG set = SetDword(h, "v", 2);
        EXPECT_EQ(set, c.set ? ERROR_SUCCESS : ERROR_ACCESS_DENIED);
        // The value never exists, so a handle with the right gets "not found" and one without it
        // "access denied": the right is checked before the name.
        EXPECT_EQ(RegDeleteValueA(h, "nothing"), c.set ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
        char name[32];
        DWORD cch = sizeof name;
        // Index 0 is always taken, since "Existing" sorts before the "New" names, so a failure
        // here can only come from the mask.
        EXPECT_EQ(RegEnumKeyExA(h, 0, name, &cch, nullptr, nullptr, nullptr, nullptr),
                  c.enumerate ? ERROR_SUCCESS : ERROR_ACCESS_DENIED);
        const std::string fresh = "New" + std::to_string(n++);
        HKEY sub = nullptr;
        EXPECT_EQ(RegCreateKeyExA(h, fresh.c_str(), 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr),
                  c.createNew ? ERROR_SUCCESS : ERROR_ACCESS_DENIED);
        if (c.createNew) RegCloseKey(sub);
        // Looks from the root and not through h, which may lack rights itself. A refused create
        // must leave no key behind.
        EXPECT_EQ(KeyExists(HKEY_LOCAL_MACHINE, ("Software\\Acc\\" + fresh).c_str()), c.createNew);
        DWORD disp = 0;
        // Opening a subkey that exists needs no right on the parent handle, so it works even with
        // a mask of 0.
        EXPECT_EQ(RegCreateKeyExA(h, "Existing", 0, nullptr, 0, KEY_READ, nullptr, &sub, &disp),
                  c.openExisting ? ERROR_SUCCESS : ERROR_ACCESS_DENIED);
        if (c.openExisting) {
            EXPECT_EQ(disp, REG_OPENED_EXISTING_KEY);
            RegCloseKey(sub);
        }
        RegCloseKey(h);
    }
}

// Two things are refused on a read-only hive: opening with rights to write, and changes through
// handles that already have such rights.
TEST_P(Keys, ReadOnlyHiveRefusesWriteOpensAndChanges) {
    HKEY k = Create(HKEY_LOCAL_MACHINE, "Software\\NorvelTelvix");
    // Must be written before the switch on the next line; the reads below then find it in place.
    SetDword(k, "SystemType", 0);
    NtxRegSetReadOnly(HKEY_LOCAL_MACHINE, true);

    HKEY h = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\NorvelTelvix", 0, KEY_ALL_ACCESS, &h), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\NorvelTelvix", 0, KEY_WRITE, &h), ERROR_ACCESS_DENIED);
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\NorvelTelvix", 0, KEY_READ, &h), ERROR_SUCCESS);
    EXPECT_EQ(Read(h, "SystemType").size(), 4u);
    RegCloseKey(h);
    // The most this process may have: reading.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\NorvelTelvix", 0, MAXIMUM_ALLOWED, &h), ERROR_SUCCESS);
    EXPECT_EQ(Read(h, "SystemType").size(), 4u);
    RegCloseKey(h);
    DWORD disp = 0;
    // RegCreateKeyExA on an existing key with a reading mask changes nothing, so it is allowed.
    // The next call differs only in that its key is missing, and is refused.
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\NorvelTelvix", 0, nullptr, 0, KEY_READ, nullptr, &h,
                              &disp),
              ERROR_SUCCESS);
    RegCloseKey(h);
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\New", 0, nullptr, 0, KEY_READ, nullptr, &h, &disp),
              ERROR_ACCESS_DENIED);
    // A handle opened for writing before keeps its mask but the hive refuses.
    EXPECT_EQ(SetDword(k, "SystemType", 1), ERROR_ACCESS_DENIED);
    EXPECT_EQ(SetDword(HKEY_LOCAL_MACHINE, "x", 1), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueA(k, "SystemType"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyA(k, ""), ERROR_ACCESS_DENIED);
    // Four backslashes in the source are two in the text, and the import's tokenizer turns those
    // into one, so the path is HKLM\Software\Imported.
    EXPECT_EQ(NtxRegImport("key \"HKLM\\\\Software\\\\Imported\"\n"), ERROR_ACCESS_DENIED);
    // The other hive is not affected.
    EXPECT_EQ(SetDword(HKEY_CURRENT_USER, "x", 1), ERROR_SUCCESS);

    NtxRegSetReadOnly(HKEY_LOCAL_MACHINE, false);
    // The handle opened at the start works again without being reopened, so the refusal depends on
    // the hive's current state and not on anything stored in the handle.
    EXPECT_EQ(SetDword(k, "SystemType", 1), ERROR_SUCCESS);
    RegCloseKey(k);
}

// HKEY_CLASSES_ROOT is another way into HKLM\Software\Classes. Keys made, read and deleted on one
// side must show on the other.
TEST_P(Keys, ClassesRootIsMachineSoftwareClasses) {
    char name[64];
    DWORD cch = sizeof name;
    // Before anything is created below it the root answers as an empty key and not as a missing
    // one.
    EXPECT_EQ(RegEnumKeyExA(HKEY_CLASSES_ROOT, 0, name, &cch, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    HKEY form = Create(HKEY_CLASSES_ROOT, "IPM.ORB.VOICE");
    SetSz(form, "", "voice form");
    RegCloseKey(form);
    // Other letter cases on purpose: the path through HKLM is matched like any other.
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\classes\\ipm.orb.voice"));
    EXPECT_EQ(Read(HKEY_CLASSES_ROOT, nullptr, nullptr), "");
    HKEY viaLm = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Classes\\IPM.ORB.VOICE", 0, KEY_READ, &viaLm), 0);
    // The unnamed value comes back with its final zero, which belongs to the stored data.
    EXPECT_EQ(Read(viaLm, ""), std::string("voice form") + '\0');
    RegCloseKey(viaLm);
    EXPECT_EQ(SubKeys(HKEY_CLASSES_ROOT), std::vector<std::string>{"IPM.ORB.VOICE"});
    EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "IPM.ORB.VOICE"), ERROR_SUCCESS);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "Software\\Classes\\IPM.ORB.VOICE"));
}

// Eight threads write through one shared handle, both to names of their own and to keys that all
// of them create. Every write must succeed and be there at the end.
TEST_P(Keys, ThreadsWritingAtOnceLoseNothing) {
    HKEY shared = Create(HKEY_LOCAL_MACHINE, "Software\\Threads");
    constexpr int kThreads = 8, kEach = 40;
    // Counted in an atomic and checked once after the join, so the threads themselves make no test
    // assertions.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the threads run; the rest is
        // shared by reference and outlives them through the join below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const std::string name = "t" + std::to_string(t) + "_" + std::to_string(i);
                // The number tells thread and round apart, for example 3007 for thread 3 and round
                // 7, so a value stored under the wrong name is noticed later.
                if (SetDword(shared, name.c_str(), static_cast<DWORD>(t * 1000 + i)) != ERROR_SUCCESS) ++failures;
                HKEY k = nullptr;
                DWORD disp = 0;
                // Every thread creates the same keys: one of them is told "new".
                const std::string key = "K" + std::to_string(i);
                if (RegCreateKeyExA(shared, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, &disp) != 0) {
                    ++failures;
                    // Without a handle there is nothing to write to or to close in this round.
                    continue;
                }
                if (disp == REG_CREATED_NEW_KEY) SetDword(k, "creator", static_cast<DWORD>(t));
                SetDword(k, ("seen" + std::to_string(t)).c_str(), 1);
                RegCloseKey(k);
            }
        });
    }
    // Must come before the reads below and before threads is destroyed, since destroying a
    // std::thread that is still joinable ends the process.
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    // All 8 times 40 values are read back, 320 in total, each compared with the number its thread
    // wrote.
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kEach; ++i) {
            const std::string name = "t" + std::to_string(t) + "_" + std::to_string(i);
            std::string v = Read(shared, name.c_str());
            ASSERT_EQ(v.size(), 4u) << name;
            DWORD d;
            std::memcpy(&d, v.data(), 4);
            EXPECT_EQ(d, static_cast<DWORD>(t * 1000 + i));
        }
    // Each of the 40 shared keys should hold nine values, seen0 to seen7 and creator. A smaller
    // count means that one thread's write was lost to another's.
    for (int i = 0; i < kEach; ++i) {
        HKEY k = nullptr;
        ASSERT_EQ(RegOpenKeyExA(shared, ("K" + std::to_string(i)).c_str(), 0, KEY_READ, &k), 0);
        // One creator value and one "seen" per thread.
        EXPECT_EQ(ValueNames(k).size(), static_cast<size_t>(kThreads + 1));
        RegCloseKey(k);
    }
    RegCloseKey(shared);
}

}  // namespace
