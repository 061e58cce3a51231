// The text format (import, export, round trips), fault injection and the
// name check.
#include "reg_test_util.h"

using namespace regtest;

namespace {

// Every shape of data: the readable forms and the hex fallbacks.
const char kTree[] =
    "key \"HKLM\\\\Software\\\\NorvelTelvix\"\n"
    "value \"Path\" REG_SZ \"/opt/ntx\"\n"
    "value \"SystemType\" REG_DWORD 0\n"
    "value \"WaveFormat\" REG_DWORD 49\n"
    "value \"Max\" REG_DWORD 4294967295\n"
    "value \"\" REG_SZ \"\"\n"
    "value \"Temp\" REG_EXPAND_SZ \"%TEMP%\\\\ntx\"\n"
    "value \"List\" REG_MULTI_SZ \"one\" \"two words\" \"\\\"3\\\"\"\n"
    "value \"NoList\" REG_MULTI_SZ\n"
    "value \"Blob\" REG_BINARY hex:00ff7f80\n"
    "value \"EmptyBlob\" REG_BINARY hex:\n"
    "value \"Unterminated\" REG_SZ hex:6162\n"
    "value \"InnerZero\" REG_SZ hex:610062000000\n"
    "value \"ShortDword\" REG_DWORD hex:0102\n"
    "value \"Big\" REG_QWORD 18446744073709551615\n"
    "value \"Odd\\\\name \\\"q\\\"\\x01\\xc3\\xa9\" 12345 hex:aa\n"
    "key \"HKLM\\\\Software\\\\NorvelTelvix\\\\Data\" class \"Data\"\n"
    "key \"HKLM\\\\Software\\\\NorvelTelvix\\\\Host\"\n"
    "key \"HKLM\\\\Software\\\\NorvelTelvix\\\\Host\\\\Users\"\n"
    "key \"HKLM\\\\Software\\\\NorvelTelvix\\\\Host\\\\Users\\\\bob\"\n"
    "value \"00010003\" REG_BINARY hex:\n"
    "key \"HKLM\\\\Software\\\\NorvelTelvix\\\\Host\\\\Users\\\\Carol\"\n";

// Runs each test once on file hives and once on memory hives. googletest builds a new fixture
// object per test, so hives_ starts every test with its own pair and no test sees another's keys.
class Text : public ::testing::TestWithParam<Backing> {
protected:
    Text() : hives_(GetParam()) {}
    Hives hives_;
};

INSTANTIATE_TEST_SUITE_P(Both, Text, ::testing::Values(Backing::File, Backing::Memory), BackingName);

TEST_P(Text, ImportThenExportGivesTheSameText) {
    std::string err;
    // The comparison below is exact, so kTree has to be written just as the exporter writes:
    // decimal numbers, lower-case hex digits, and keys and values in the exporter's order. A new
    // line in another accepted spelling would import but fail here.
    ASSERT_EQ(NtxRegImport(kTree, &err), ERROR_SUCCESS) << err;
    EXPECT_EQ(NtxRegExportText(HKEY_LOCAL_MACHINE, "Software\\NorvelTelvix"), kTree);

    // The bytes behind the readable forms.
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\NorvelTelvix", 0, KEY_READ, &k), 0);
    struct Want {
        const char* name;
        DWORD type;
        std::string bytes;
    };
    // Data with zeros inside needs an explicit length, or the string would end at the first one.
    // "List" counts 4 bytes for "one", 10 for "two words", 4 for the quoted 3, each with its zero,
    // and 1 for the closing zero: 19. "WaveFormat" is 49, or 0x31, with the low byte first.
    const Want wants[] = {
        {"Path", REG_SZ, std::string("/opt/ntx\0", 9)},
        {"WaveFormat", REG_DWORD, std::string("\x31\0\0\0", 4)},
        {"", REG_SZ, std::string("\0", 1)},
        {"List", REG_MULTI_SZ, std::string("one\0two words\0\"3\"\0\0", 19)},
        {"NoList", REG_MULTI_SZ, std::string("\0", 1)},
        {"EmptyBlob", REG_BINARY, ""},
        {"Unterminated", REG_SZ, "ab"},
        {"ShortDword", REG_DWORD, "\x01\x02"},
        {"Odd\\name \"q\"\x01\xc3\xa9", 12345, "\xaa"},
    };
    for (const auto& w : wants) {
        DWORD type = 0;
        LONG rc = 0;
        // Read also gives "" for a value it cannot find, so the bytes alone would not prove that
        // "EmptyBlob" exists. The type does: it starts at 0, which no row expects.
        EXPECT_EQ(Read(k, w.name, &rc, &type), w.bytes) << w.name;
        EXPECT_EQ(type, w.type) << w.name;
    }
    RegCloseKey(k);
}

TEST_P(Text, ExportOfATreeMadeThroughTheApiImportsToTheSameTree) {
    HKEY k = Create(HKEY_CURRENT_USER, "Software\\NorvelTelvix\\Dial");
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    RegSetValueExA(k, "AllBytes", 0, REG_BINARY, reinterpret_cast<const BYTE*>(all.data()), 256);
    // As a string these bytes have a zero at the front and none at the end, so quoted text could
    // not stand for them. This puts the hex fallback for REG_SZ to work on every byte value.
    RegSetValueExA(k, "AllBytesSz", 0, REG_SZ, reinterpret_cast<const BYTE*>(all.data()), 256);
    // The format goes line by line, so the tab in the name and the line break in the data must be
    // escaped to survive the trip.
    SetSz(k, "Tab\tName", std::string("line1\r\nline2\x7f"));
    SetDword(k, "UseHandset", 1);
    // One call makes both "SpeedDial" and "1" below it. Create hands back an open handle, which is
    // closed at once because only the key matters.
    RegCloseKey(Create(k, "SpeedDial\\1"));
    RegCloseKey(Create(k, "Line \"A\""));
    RegCloseKey(k);
    const std::string text = NtxRegExportText(HKEY_CURRENT_USER, "Software");
    // rfind with position 0 tests for a prefix. It also rules out an empty export, with which the
    // round trip below would prove nothing.
    ASSERT_EQ(text.rfind("key \"HKCU\\\\Software\"\n", 0), 0u) << text;

    // Into an empty pair of hives, and back out.
    NtxRegUseMemoryHives();
    std::string err;
    ASSERT_EQ(NtxRegImport(text.c_str(), &err), ERROR_SUCCESS) << err;
    // In the File run the first text came from file hives and this one comes from memory hives, so
    // the order and spelling of an export may not depend on the backing.
    EXPECT_EQ(NtxRegExportText(HKEY_CURRENT_USER, "Software"), text);
}

TEST_P(Text, ExportOfHandlesAndMissingKeys) {
    ASSERT_EQ(NtxRegImport(kTree), ERROR_SUCCESS);
    HKEY users = nullptr;
    // The key is opened in lower case on purpose: the export below must show the spelling it was
    // created with, not the one used to open it.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\norveltelvix\\host", 0, KEY_READ, &users), 0);
    // Paths are written in their stored spelling.
    EXPECT_EQ(NtxRegExportText(users, "users\\CAROL"),
              "key \"HKLM\\\\Software\\\\NorvelTelvix\\\\Host\\\\Users\\\\Carol\"\n");
    std::string text;
    // NtxRegExport returns the error code, which NtxRegExportText has no way to give, so the
    // missing key is checked through this form.
    EXPECT_EQ(NtxRegExport(users, "Nobody", &text), ERROR_FILE_NOT_FOUND);
    RegCloseKey(users);
    // HKCR keys are exported under their HKLM path.
    RegCloseKey(Create(HKEY_CLASSES_ROOT, "IPM.ORB.FAX"));
    EXPECT_EQ(NtxRegExportText(HKEY_CLASSES_ROOT, "IPM.ORB.FAX"),
              "key \"HKLM\\\\Software\\\\Classes\\\\IPM.ORB.FAX\"\n");
}

TEST_P(Text, ImportAcceptsLongRootNamesHexDwordsAndComments) {
    // Input is looser than output. This text has a comment, a blank line, a CR LF ending, spaces
    // around a line, a long root name, a hex number and a lower-case type name. The exports below
    // show the one form they all become: 0x10 comes back as 16 and reg_sz as REG_SZ.
    const char text[] =
        "# settings\n"
        "\n"
        "key \"HKEY_CURRENT_USER\\\\Software\\\\NorvelTelvix\\\\User\"\r\n"
        "  value \"PlayAtOpen\" REG_DWORD 0x10   \n"
        "key \"HKCR\\\\IPM.ORB.VOICE\"\n"
        "value \"\" reg_sz \"form\"\n";
    std::string err;
    ASSERT_EQ(NtxRegImport(text, &err), ERROR_SUCCESS) << err;
    EXPECT_EQ(NtxRegExportText(HKEY_CURRENT_USER, "Software\\NorvelTelvix\\User"),
              "key \"HKCU\\\\Software\\\\NorvelTelvix\\\\User\"\nvalue \"PlayAtOpen\" REG_DWORD 16\n");
    EXPECT_EQ(NtxRegExportText(HKEY_LOCAL_MACHINE, "Software\\Classes\\ipm.orb.voice"),
              "key \"HKLM\\\\Software\\\\Classes\\\\IPM.ORB.VOICE\"\nvalue \"\" REG_SZ \"form\"\n");
}

TEST_P(Text, BadTextChangesNothingAndNamesTheLine) {
    const std::string good = "key \"HKLM\\\\Software\\\\Good\"\nvalue \"a\" REG_DWORD 1\n";
    // Each row pairs one bad line with a piece of the message it must cause. Some sit right at a
    // limit: 4294967296 is one more than a DWORD holds, and "hex:0" has half a byte.
    const struct {
        const char* line;
        const char* says;
    } cases[] = {
        {"value \"x\" REG_DWORD 1", "before any key"},
        {"key Software", "in quotes"},
        {"key \"HKU\\\\Software\"", "bad key path"},
        {"key \"HKLM\\\\\\\\a\"", "bad key path"},
        {"key \"HKLM\\\\a\\x00b\"", "zero byte"},
        {"key \"HKLM\\\\a\" extra", "unexpected text"},
        {"value \"x\" REG_DWORD 4294967296", "REG_DWORD"},
        {"value \"x\" REG_DWORD -1", "REG_DWORD"},
        {"value \"x\" REG_DWORD \"1\"", "REG_DWORD"},
        {"value \"x\" REG_BINARY 00ff", "hex:"},
        {"value \"x\" REG_BINARY hex:0", "bad hex"},
        {"value \"x\" REG_BINARY hex:zz", "bad hex"},
        {"value \"x\" REG_SZ \"a\" \"b\"", "one quoted string"},
        {"value \"x\" REG_SZ \"unterminated", "unterminated"},
        {"value \"x\" REG_SZ \"bad \\q escape\"", "bad escape"},
        {"value \"x\" REG_FOO 1", "unknown value type"},
        {"value x REG_SZ \"a\"", "value \"name\""},
        {"delete \"HKLM\\\\Software\"", "starts with key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The bad line comes after good ones: those are not applied either.
        const bool needsKey = std::string(c.line).rfind("value", 0) == 0 && std::string(c.says) != "before any key";
        std::string text = needsKey ? good + c.line + "\n" : (std::string(c.line) + "\n" + good);
        std::string err;
        EXPECT_EQ(NtxRegImport(text.c_str(), &err), ERROR_INVALID_DATA);
        EXPECT_NE(err.find(needsKey ? "line 3" : "line 1"), std::string::npos) << err;
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        // Holds for both layouts: good lines before the bad one are not kept, and those after it
        // are not applied.
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "Software\\Good"));
    }
    // Two digits make a byte, so this is 1048577 bytes, one over 1 MiB. 'a' is a valid hex digit,
    // which leaves the size as the only thing wrong.
    std::string big = good + "value \"big\" REG_BINARY hex:" + std::string(2 * (1024 * 1024 + 1), 'a') + "\n";
    std::string err;
    EXPECT_EQ(NtxRegImport(big.c_str(), &err), ERROR_INVALID_DATA);
    EXPECT_NE(err.find("1 MiB"), std::string::npos) << err;
}

TEST_P(Text, InjectedFaultsHitTheMatchingCallsOnly) {
    HKEY obj = Create(HKEY_LOCAL_MACHINE, "Software\\NorvelTelvix\\Host\\Users\\bob");
    // One fault rule and its expected effect. A null function, hive or valueGlob matches anything,
    // and keyGlob is matched against the key's path without its root name. A count of 1 or 2 is
    // used up by that many matching calls, while -1 lasts until the faults are cleared.
    struct Case {
        const char* what;
        const char* function;
        HKEY hive;
        const char* keyGlob;
        const char* valueGlob;
        int count;
        // Sets of "0001".."0005" on bob: which fail.
        const char* fails;
    };
    const Case cases[] = {
        {"the third element", "RegSetValueEx", HKEY_LOCAL_MACHINE, "*\\Users\\*", "0003", 1, "--x--"},
        {"any function, key glob without case", nullptr, nullptr, "software\\NORVELTELVIX\\host\\users\\BOB",
         nullptr, 2, "xx---"},
        {"the 'A' name, until cleared", "RegSetValueExA", nullptr, "*", "000[45]", -1, "---xx"},
        {"another hive", "RegSetValueEx", HKEY_CURRENT_USER, "*", "*", -1, "-----"},
        {"another function", "RegQueryValueEx", nullptr, "*", "*", -1, "-----"},
        {"another key", "RegSetValueEx", nullptr, "*\\Users\\alice", "*", -1, "-----"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NtxRegClearFaults();
        NtxRegFault(c.function, c.hive, c.keyGlob, c.valueGlob, ERROR_REGISTRY_IO_FAILED, c.count);
        std::string got;
        for (int i = 1; i <= 5; ++i) {
            const std::string name = "000" + std::to_string(i);
            LONG rc = SetDword(obj, name.c_str(), 1);
            // One letter per call, so a wrong pattern can be read at a glance. With "000[45]" the
            // calls for 0001 to 0003 pass and the last two fail, giving "---xx". A '?' marks an
            // error other than the injected one.
            got += rc == ERROR_REGISTRY_IO_FAILED ? 'x' : (rc == 0 ? '-' : '?');
        }
        EXPECT_EQ(got, c.fails);
        // A failed call changed nothing.
        for (int i = 1; i <= 5; ++i) {
            const std::string name = "000" + std::to_string(i);
            if (c.fails[i - 1] == 'x') {
                // Lifted before reading, so that the answer comes from the hive and not from a
                // fault that is still armed.
                NtxRegClearFaults();
                LONG rc = 0;
                // Values of earlier cases may exist; these were deleted below.
                Read(obj, name.c_str(), &rc);
                EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND) << name;
            }
        }
        NtxRegClearFaults();
        // Each case must begin without these values, or the check for missing ones above would
        // find leftovers. Results are ignored because the values whose calls failed were never
        // stored.
        for (int i = 1; i <= 5; ++i) RegDeleteValueA(obj, ("000" + std::to_string(i)).c_str());
    }
    // Opens and creates fail by the path they name.
    NtxRegFault("RegCreateKeyEx", HKEY_LOCAL_MACHINE, "Software\\NorvelTelvix\\Host\\Messages\\0000000?", nullptr,
                ERROR_DISK_FULL, -1);
    HKEY h = nullptr;
    EXPECT_EQ(RegCreateKeyExA(obj, "..\\..\\..\\Messages\\00000001", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h,
                              nullptr),
              ERROR_SUCCESS);  // ".." is a name like any other: no match
    RegCloseKey(h);
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\NorvelTelvix\\Host\\Messages\\00000001", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &h, nullptr),
              ERROR_DISK_FULL);
    // Checks two things at once: the failed create left no parent key behind, and the earlier
    // create with ".." did not climb out of bob to make one here.
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "Software\\NorvelTelvix\\Host\\Messages"));
    NtxRegClearFaults();
    RegCloseKey(obj);
}

TEST(Names, SafeNameCheck) {
    // Dots are refused only as the whole names "." and "..", so "..." passes. Separators and
    // control characters are refused, while bytes above 0x7f, as in the UTF-8 "caf\xc3\xa9", are
    // accepted.
    const struct {
        const char* name;
        bool safe;
    } cases[] = {
        {"bob", true}, {"Default", true}, {"Line 1 (COM2)", true}, {"caf\xc3\xa9", true},
        {"", false}, {nullptr, false}, {"bob\\Messages", false}, {"a/b", false}, {".", false}, {"..", false},
        {"...", true}, {"tab\there", false}, {"del\x7f", false},
    };
    for (const auto& c : cases) EXPECT_EQ(NtxRegIsSafeName(c.name) != 0, c.safe) << (c.name ? c.name : "(null)");
    // The limit is 255 bytes, tested on both sides.
    EXPECT_TRUE(NtxRegIsSafeName(std::string(255, 'n').c_str()));
    EXPECT_FALSE(NtxRegIsSafeName(std::string(256, 'n').c_str()));
}

}  // namespace
