// Values: what RegQueryValueEx answers for every buffer shape, what
// RegSetValueEx stores, deletion, names and limits.
#include "reg_test_util.h"

#include <cstring>

using namespace regtest;

namespace {

// Checks how single values are stored, read, replaced, listed and deleted, on file hives and on
// memory hives alike. The fixture picks the backing first, then SetUp creates one key and keeps it
// open in key_, through which the tests make their calls. TearDown closes that handle while hives_
// still exists. Expected data is held in strings with explicit lengths, because stored bytes may
// contain zeros or lack a final one.
class Values : public ::testing::TestWithParam<Backing> {
protected:
    Values() : hives_(GetParam()) {}
    void SetUp() override { key_ = Create(HKEY_LOCAL_MACHINE, "Software\\Test"); }
    void TearDown() override { RegCloseKey(key_); }
    Hives hives_;
    HKEY key_ = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Both, Values, ::testing::Values(Backing::File, Backing::Memory), BackingName);

// Takes the length because a string built from the literal alone would stop at its first zero: the
// DWORD 42 would shrink from 4 bytes to 1.
std::string bytes(const char* p, size_t n) { return std::string(p, n); }

// One stored value, one way of asking for it and the full answer. cbOut is compared only when a
// size is passed, and where copied is false the whole buffer must be unchanged.
struct QueryCase {
    const char* what;
    DWORD type;
    std::string stored;
    bool passData;   // a buffer, or NULL
    bool passCb;     // a size, or NULL
    DWORD cbIn;      // buffer size
    LONG rc;
    DWORD cbOut;
    bool copied;     // the stored bytes are in the buffer
};

TEST_P(Values, QueryAnswersForEveryBufferShape) {
    const std::string dword = bytes("\x2a\x00\x00\x00", 4);
    const std::string sz4 = bytes("abc\0", 4);
    const std::string big(2048, 'x');
    // The rows fix these rules: the size reported is the stored size, whether or not the data
    // fits. "abcd" with its zero is 5 bytes, so a 4-byte buffer gets ERROR_MORE_DATA, a size of 5
    // and no data. Strings come back as stored, with no zero added, so "ab" answers 2.
    const QueryCase cases[] = {
        {"dword, size only", REG_DWORD, dword, false, true, 0, ERROR_SUCCESS, 4, false},
        {"dword, exact buffer", REG_DWORD, dword, true, true, 4, ERROR_SUCCESS, 4, true},
        {"dword, larger buffer", REG_DWORD, dword, true, true, 260, ERROR_SUCCESS, 4, true},
        {"dword, buffer too small", REG_DWORD, dword, true, true, 3, ERROR_MORE_DATA, 4, false},
        {"dword, zero-sized buffer", REG_DWORD, dword, true, true, 0, ERROR_MORE_DATA, 4, false},
        {"buffer without a size", REG_DWORD, dword, true, false, 4, ERROR_INVALID_PARAMETER, 0, false},
        {"existence only", REG_DWORD, dword, false, false, 0, ERROR_SUCCESS, 0, false},
        {"short string into a DWORD", REG_SZ, sz4, true, true, 4, ERROR_SUCCESS, 4, true},
        {"string one byte too long", REG_SZ, bytes("abcd\0", 5), true, true, 4, ERROR_MORE_DATA, 5, false},
        {"string stored without its zero", REG_SZ, "ab", true, true, 260, ERROR_SUCCESS, 2, true},
        {"empty binary", REG_BINARY, "", true, true, 4, ERROR_SUCCESS, 0, true},
        {"empty binary, size only", REG_BINARY, "", false, true, 0, ERROR_SUCCESS, 0, false},
        {"2048-byte binary into 2048", REG_BINARY, big, true, true, 2048, ERROR_SUCCESS, 2048, true},
        {"2048-byte binary into 260", REG_BINARY, big, true, true, 260, ERROR_MORE_DATA, 2048, false},
        {"FILETIME into 8", REG_BINARY, bytes("\1\2\3\4\5\6\7\x08", 8), true, true, 8, ERROR_SUCCESS, 8, true},
        {"type number of our own", 12345, "zz", true, true, 4, ERROR_SUCCESS, 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every row overwrites the same value, so type and data must both be replaced each time.
        ASSERT_EQ(RegSetValueExA(key_, "V", 0, c.type, reinterpret_cast<const BYTE*>(c.stored.data()),
                                 static_cast<DWORD>(c.stored.size())),
                  ERROR_SUCCESS);
        // At least one byte is allocated, because data() of an empty vector may be null and the
        // zero-sized row would then turn into a size query. The 0xCC fill shows whether anything
        // was written.
        std::vector<BYTE> buf(std::max<DWORD>(c.cbIn, 1), 0xCC);
        DWORD cb = c.cbIn, type = 0xDEAD;
        LONG rc = RegQueryValueExA(key_, "V", nullptr, &type, c.passData ? buf.data() : nullptr,
                                   c.passCb ? &cb : nullptr);
        EXPECT_EQ(rc, c.rc);
        if (rc == ERROR_INVALID_PARAMETER) continue;
        // Checked for ERROR_MORE_DATA as well: the type is answered even when the data does not
        // fit. The 0xDEAD set before the call shows that it was really written.
        EXPECT_EQ(type, c.type);
        if (c.passCb) {
            EXPECT_EQ(cb, c.cbOut);
        }
        if (c.copied) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()), c.stored.size()), c.stored);
        } else {
            // Untouched: never a partial copy.
            for (BYTE b : buf) ASSERT_EQ(b, 0xCC);
        }
    }
}

TEST_P(Values, MissingValueLeavesOutputsAlone) {
    // Odd starting values, so that any write by the failing call would show.
    DWORD type = 77, cb = 4;
    BYTE buf[4] = {9, 9, 9, 9};
    EXPECT_EQ(RegQueryValueExA(key_, "Nope", nullptr, &type, buf, &cb), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(type, 77u);
    EXPECT_EQ(cb, 4u);
    EXPECT_EQ(buf[0], 9);
    EXPECT_EQ(RegDeleteValueA(key_, "Nope"), ERROR_FILE_NOT_FOUND);
}

TEST_P(Values, UnnamedValueIsNullOrEmptyName) {
    ASSERT_EQ(SetSz(key_, nullptr, "default"), ERROR_SUCCESS);
    EXPECT_EQ(Read(key_, ""), bytes("default\0", 8));
    ASSERT_EQ(SetSz(key_, "", "again"), ERROR_SUCCESS);
    EXPECT_EQ(Read(key_, nullptr), bytes("again\0", 6));
    // One entry, not two: null and "" name the same value, so the second set replaced the first.
    EXPECT_EQ(ValueNames(key_), std::vector<std::string>{""});
    EXPECT_EQ(RegDeleteValueA(key_, ""), ERROR_SUCCESS);
    LONG rc = 0;
    Read(key_, nullptr, &rc);
    EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND);
}

TEST_P(Values, ReplacingKeepsPlaceAndFirstSpelling) {
    ASSERT_EQ(SetDword(key_, "Enable", 1), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(key_, "Modules", 2), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(key_, "Path", 3), ERROR_SUCCESS);
    // Replaced under another spelling and another type.
    ASSERT_EQ(SetSz(key_, "ENABLE", "on"), ERROR_SUCCESS);
    EXPECT_EQ((ValueNames(key_)), (std::vector<std::string>{"Enable", "Modules", "Path"}));
    DWORD type = 0;
    // A third spelling finds the value, now with the new data and type, while the list above still
    // shows the name as first written.
    EXPECT_EQ(Read(key_, "enable", nullptr, &type), bytes("on\0", 3));
    EXPECT_EQ(type, REG_SZ);
    // Deleted and set again: it goes to the end.
    ASSERT_EQ(RegDeleteValueA(key_, "modules"), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(key_, "Modules", 2), ERROR_SUCCESS);
    // Values are listed in the order they were added, not by name, so "Modules" now follows
    // "Path".
    EXPECT_EQ((ValueNames(key_)), (std::vector<std::string>{"Enable", "Path", "Modules"}));
}

TEST_P(Values, NamesAndDataAreStoredVerbatim) {
    // Names that would break if they were pasted into a query, used as a format string, split at a
    // backslash or required to be valid UTF-8. Each one is also stored as its own data, so both
    // paths are tested.
    const char* names[] = {"it's", "\"quoted\"", "x'); DROP TABLE vals; --", "back\\slash", "%08X", "caf\xc3\xa9",
                           "\xff\x01"};
    for (const char* n : names) ASSERT_EQ(SetSz(key_, n, n), ERROR_SUCCESS) << n;
    std::vector<std::string> expect(std::begin(names), std::end(names));
    EXPECT_EQ(ValueNames(key_), expect);
    for (const char* n : names) EXPECT_EQ(Read(key_, n), std::string(n) + '\0') << n;
    // Case folds ASCII letters only.
    LONG rc = 0;
    Read(key_, "CAF\xc3\xa9", &rc);
    EXPECT_EQ(rc, ERROR_SUCCESS);
    // \xc3\xa9 and \xc3\x89 are the small and capital forms of one accented letter in UTF-8. The
    // lookup above matched because only its ASCII letters differed; this one differs in a byte
    // that is not folded.
    Read(key_, "CAF\xc3\x89", &rc);
    EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND);
}

TEST_P(Values, LimitsAndBadArguments) {
    // Exactly 1 MiB is accepted, and one byte more is refused.
    std::vector<BYTE> mib(1024 * 1024, 7);
    EXPECT_EQ(RegSetValueExA(key_, "Big", 0, REG_BINARY, mib.data(), static_cast<DWORD>(mib.size())), ERROR_SUCCESS);
    mib.push_back(7);
    EXPECT_EQ(RegSetValueExA(key_, "Bigger", 0, REG_BINARY, mib.data(), static_cast<DWORD>(mib.size())),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegSetValueExA(key_, "NoData", 0, REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);
    // A null pointer is fine when the size is 0 and stores an empty value; with a size of 4, as
    // above, it is refused.
    EXPECT_EQ(RegSetValueExA(key_, "Empty", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);

    // Both sides of the name limit: 16383 bytes pass, 16384 do not.
    std::string longest(16383, 'n'), tooLong(16384, 'n');
    EXPECT_EQ(SetDword(key_, longest.c_str(), 1), ERROR_SUCCESS);
    EXPECT_EQ(SetDword(key_, tooLong.c_str(), 1), ERROR_INVALID_PARAMETER);
    DWORD reserved = 0, cb = 0;
    // The reserved pointer itself must be null; pointing it at a zero is not enough. "Empty"
    // exists, so this pointer is the only reason for the call to fail.
    EXPECT_EQ(RegQueryValueExA(key_, "Empty", &reserved, nullptr, nullptr, &cb), ERROR_INVALID_PARAMETER);

    LONG rc = 0;
    Read(key_, "Bigger", &rc);
    EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND);  // nothing was stored by the refused calls
    Read(key_, "NoData", &rc);
    EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND);
}

}  // namespace
