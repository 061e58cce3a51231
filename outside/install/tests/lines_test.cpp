// The attendant's line records that ntxsetup writes from the telephony
// switch configuration: what a fresh root gets (read back through the host),
// which lines are left out, what a second run keeps, refreshes and removes.
#include "../../../OrbHost/tests/host_process.h"

#include <NTXLink.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace {

// The tests write the switch configuration under this key, and ntxsetup turns it into one record
// per line under the next one. Both are in HKEY_LOCAL_MACHINE and are emptied before each test, so
// a test writes only the values that differ from the defaults.
const char kTelephony[] = "Software\\NorvelTelvix\\Telephony";
const char kDefault[] = "Software\\NorvelTelvix\\Host\\Attendants\\Default";

// rc stays -1 when the program did not end by exiting, a value no exit status can have.
struct SetupRun {
    int rc = -1;
    std::string out, err;
};

// The call waits for the program to end, so both output files are complete when they are read.
// `args` goes into the command unquoted so that it can hold several options; the two paths stand
// in single quotes and must not contain one.
SetupRun RunSetup(const std::string& args = "") {
    const std::string root = hosttest::Env("NTX_ROOT");
    std::string cmd = "'" + hosttest::Env("NTX_BIN_DIR") + "/ntxsetup' --tones " + args + " >'" + root +
                      "/setup.out' 2>'" + root + "/setup.err'";
    SetupRun s;
    int status = std::system(cmd.c_str());
    s.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    s.out = hosttest::ReadText(root + "/setup.out");
    s.err = hosttest::ReadText(root + "/setup.err");
    return s;
}

// Works depth first, because RegDeleteKey refuses a key that still has subkeys. A key that is not
// there is no error: the first test on a fresh root has nothing to delete.
void DeleteTree(const std::string& path) {
    HKEY k;
    if (::RegOpenKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS) return;
    // The names are collected before anything is deleted. Deleting during the enumeration would
    // shift the indexes, and every second subkey would be passed over.
    std::vector<std::string> subs;
    for (DWORD i = 0;; ++i) {
        char name[261];
        // Set again for each key, since RegEnumKeyEx overwrites it with the length of the name it
        // returned.
        DWORD cch = sizeof name;
        if (::RegEnumKeyEx(k, i, name, &cch, NULL, NULL, NULL, NULL) != ERROR_SUCCESS) break;
        subs.emplace_back(name);
    }
    ::RegCloseKey(k);
    for (auto& s : subs) DeleteTree(path + "\\" + s);
    ::RegDeleteKey(HKEY_LOCAL_MACHINE, path.c_str());
}

// Creates the key with its missing parents, so a test may name a line that has no key yet. A
// failed ASSERT leaves only this helper; the calling test is marked failed but runs on.
void SetDword(const std::string& key, const char* name, DWORD v) {
    HKEY k;
    ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyEx(HKEY_LOCAL_MACHINE, key.c_str(), 0, NULL, 0, KEY_ALL_ACCESS, NULL, &k,
                                              NULL));
    ASSERT_EQ(ERROR_SUCCESS, ::RegSetValueEx(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v));
    ::RegCloseKey(k);
}

// One stored record as text, "caps/found/active/rings/name", read from the store.
std::map<std::string, std::string> Records() {
    // A missing key gives an empty map, the same answer as a key without lines.
    std::map<std::string, std::string> out;
    HKEY k;
    if (::RegOpenKeyEx(HKEY_LOCAL_MACHINE, kDefault, 0, KEY_READ, &k) != ERROR_SUCCESS) return out;
    for (DWORD i = 0;; ++i) {
        char id[261];
        DWORD cch = sizeof id;
        if (::RegEnumKeyEx(k, i, id, &cch, NULL, NULL, NULL, NULL) != ERROR_SUCCESS) break;
        HKEY line;
        if (::RegOpenKeyEx(k, id, 0, KEY_READ, &line) != ERROR_SUCCESS) continue;
        // A value that is missing or not a DWORD becomes "?", so it shows up in the comparison
        // instead of passing for 0.
        auto dw = [&](const char* name) {
            DWORD v = 0, cb = sizeof v, type = 0;
            if (::RegQueryValueEx(line, name, NULL, &type, reinterpret_cast<BYTE*>(&v), &cb) != ERROR_SUCCESS ||
                type != REG_DWORD)
                return std::string("?");
            char sz[16];
            // Hexadecimal without a prefix: 0x1F becomes "1F", and a ring count of 3 becomes "3".
            std::snprintf(sz, sizeof sz, "%lX", static_cast<unsigned long>(v));
            return std::string(sz);
        };
        char name[261] = "";
        // One byte is held back from the zeroed buffer, so the name stays terminated even if the
        // stored string has no terminator.
        DWORD cb = sizeof name - 1, type = 0;
        ::RegQueryValueEx(line, "04010004", NULL, &type, reinterpret_cast<BYTE*>(name), &cb);
        out[id] = dw("04040002") + "/" + dw("04050002") + "/" + dw("04020003") + "/" + dw("04060002") + "/" + name;
        ::RegCloseKey(line);
    }
    ::RegCloseKey(k);
    return out;
}

class LineRecords : public ::testing::Test {
protected:
    // Records left by an earlier test would be kept or refreshed instead of added, which changes
    // both the counts and the values.
    void SetUp() override {
        DeleteTree(kTelephony);
        DeleteTree(kDefault);
    }
};

TEST_F(LineRecords, AFreshRootGetsTheDefaultSwitchLinesAsTheHostServesThem) {
    SetupRun s = RunSetup();
    ASSERT_EQ(0, s.rc) << s.err;
    EXPECT_NE(std::string::npos, s.out.find("attendant lines: 2 added")) << s.out;

    hosttest::HostProgram host;
    ASSERT_TRUE(host.Start()) << host.Events();
    CHost* link = CHost::Connect();
    ASSERT_NE(nullptr, link);
    CStringArray ids;
    ASSERT_EQ(0u, link->GetAttnLines("Default", &ids));
    ASSERT_EQ(2, ids.GetSize());
    for (const char* id : {"00010001", "00010002"}) {
        // The starting values all differ from the expected ones, so a property the host leaves
        // unfilled fails the test.
        LONG lCaps = -1, lDevCaps = -1, lRings = -1;
        BOOL fActive = FALSE;
        CString strName;
        ASSERT_EQ(0u, link->GetAttnLineProps("Default", id,
                                             {{RD_LINE_CAPS, &lCaps},
                                              {RD_LINE_DEV_CAPS, &lDevCaps},
                                              {RD_LINE_ACTIVE, &fActive},
                                              {RD_LINE_RINGS, &lRings},
                                              {RD_LINE_NAME, &strName}}))
            << id;
        // Voice answering and delivery, fax both ways and the pager: all the
        // default lines' media modes give.
        EXPECT_EQ(0x1F, lCaps) << id;
        EXPECT_EQ(0x1F, lDevCaps) << id;
        EXPECT_TRUE(fActive) << id;
        EXPECT_EQ(0, lRings) << id;
        EXPECT_EQ(std::string("NTX Line ") + id[7], (const char*)strName);
    }
    link->Release();
    EXPECT_EQ(0, host.Stop());
}

TEST_F(LineRecords, LinesWithoutAnAttendantMediaModeAreLeftOut) {
    SetDword(kTelephony, "LineCount", 4);
    struct {
        int line;
        DWORD modes;
    } lines[] = {{2, 0x10}, {3, 0x04}, {4, 0x08}};
    for (auto& l : lines) {
        std::string key = std::string(kTelephony) + "\\Line" + std::to_string(l.line);
        // The permanent id becomes the record's key as eight hexadecimal digits: 0x00020000 + 4 is
        // "00020004". The default ids start with 0001, so the two kinds cannot be confused.
        SetDword(key, "PermanentId", 0x00020000u + l.line);
        SetDword(key, "MediaModes", l.modes);
    }
    SetupRun s = RunSetup();
    ASSERT_EQ(0, s.rc) << s.err;
    // Line 1 keeps the default modes; a data modem only line is fax and pager;
    // interactive voice alone is nothing for the attendant; automated voice alone
    // answers and delivers voice.
    EXPECT_EQ((std::map<std::string, std::string>{{"00010001", "1F/1F/1/0/NTX Line 1"},
                                                  {"00020002", "1C/1C/1/0/NTX Line 2"},
                                                  {"00020004", "3/3/1/0/NTX Line 4"}}),
              Records());
}

TEST_F(LineRecords, ASecondRunKeepsTheConfigurationRefreshesWhatTheMachineChangedAndDropsLostLines) {
    SetDword(kTelephony, "LineCount", 3);
    ASSERT_EQ(0, RunSetup().rc);
    ASSERT_EQ(3u, Records().size());

    // Nothing changed: nothing is written.
    SetupRun same = RunSetup();
    ASSERT_EQ(0, same.rc) << same.err;
    // The summary is missing altogether after such a run; it does not report zeros.
    EXPECT_EQ(std::string::npos, same.out.find("attendant lines")) << same.out;

    // What the user configured stays; rings keep their low 16 bits.
    const std::string line1 = std::string(kDefault) + "\\00010001";
    // These are the first, third and fourth fields of Records(). The second is left alone, because
    // it follows the machine and not the user.
    SetDword(line1, "04040002", 0x01);
    SetDword(line1, "04020003", 0);
    SetDword(line1, "04060002", 0x10003);
    // The machine loses line 3 and line 2 becomes a voice-only line.
    SetDword(kTelephony, "LineCount", 2);
    SetDword(std::string(kTelephony) + "\\Line2", "MediaModes", 0x08);
    SetupRun again = RunSetup();
    ASSERT_EQ(0, again.rc) << again.err;
    EXPECT_NE(std::string::npos, again.out.find("0 added, 1 refreshed, 1 removed")) << again.out;
    EXPECT_EQ((std::map<std::string, std::string>{{"00010001", "1/1F/0/3/NTX Line 1"},
                                                  {"00010002", "1F/3/1/0/NTX Line 2"}}),
              Records());

    // Forced: every line is written as new.
    ASSERT_EQ(0, RunSetup("--force").rc);
    EXPECT_EQ((std::map<std::string, std::string>{{"00010001", "1F/1F/1/0/NTX Line 1"},
                                                  {"00010002", "3/3/1/0/NTX Line 2"}}),
              Records());
}

TEST_F(LineRecords, AnInvalidSwitchConfigurationIsNamedAndTheRestIsInstalled) {
    SetDword(kTelephony, "LineCount", 1000);
    SetupRun s = RunSetup();
    EXPECT_EQ(1, s.rc);
    EXPECT_NE(std::string::npos, s.err.find("LineCount")) << s.err;
    // A bad count stops the line records as a whole; no line is written for part of it.
    EXPECT_TRUE(Records().empty());
    HKEY k;
    ASSERT_EQ(ERROR_SUCCESS, ::RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\NorvelTelvix", 0, KEY_READ, &k));
    DWORD type = 0;
    // Asks only whether the value exists. It shows that the rest of the installation went on after
    // the failed step.
    EXPECT_EQ(ERROR_SUCCESS, ::RegQueryValueEx(k, "Path", NULL, &type, NULL, NULL));
    ::RegCloseKey(k);
}

}  // namespace
