// The switch configuration in the registry: lines as configured, and a bad
// value stops the server with a message naming it rather than falling back.
#include "tapi_test_util.h"

#include "server/tapi_server.h"

using namespace tapitest;

namespace {

// Creates or opens the key, so repeated calls add values to the same key. A failed ASSERT leaves
// this helper alone: the test is marked failed, yet its caller carries on.
void SetDword(const char* key, const char* name, DWORD v) {
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
    RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof(v));
    RegCloseKey(k);
}

void SetString(const char* key, const char* name, const char* v) {
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
    // The size of a REG_SZ value counts the terminating zero, so "ten" is stored as 4 bytes.
    RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v), DWORD(strlen(v) + 1));
    RegCloseKey(k);
}

const char* kRoot = "Software\\NorvelTelvix\\Telephony";
const char* kLine1 = "Software\\NorvelTelvix\\Telephony\\Line1";

// Line1 goes first because RegDeleteKeyA refuses a key that still has subkeys. The results are
// ignored, so calling this when the keys are absent is fine.
void DeleteTree() {
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kLine1);
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kRoot);
}

TEST(TapiConfig, BadValuesStopTheServerNamingThem) {
    // `set` writes one bad configuration and `mention` is text the server's error must contain. A
    // bad value under Line1 is reported by its line, not by its value name.
    struct Case {
        std::function<void()> set;
        const char* mention;
    } cases[] = {
        {[] { SetDword(kRoot, "RingPeriodMs", 5); }, "RingPeriodMs"},
        {[] { SetString(kRoot, "MaxRings", "ten"); }, "MaxRings"},
        {[] { SetDword(kRoot, "LineCount", 1000); }, "LineCount"},
        {[] { SetDword(kRoot, "ModemAudioPace", 2); }, "ModemAudioPace"},
        {[] { SetDword(kRoot, "LineCount", 1); SetString(kLine1, "Name", "..\\evil"); }, "line 1"},
        {[] { SetDword(kRoot, "LineCount", 1); SetString(kLine1, "Number", "555;ATH"); }, "line 1"},
        {[] { SetDword(kRoot, "LineCount", 1); SetDword(kLine1, "Phone", 7); }, "line 1"},
        {[] { SetDword(kRoot, "LineCount", 1); SetDword(kLine1, "MediaModes", 0x1); }, "line 1"},
    };
    // Clearing the tree before each case keeps the bad value of the previous one from causing this
    // failure.
    for (auto& c : cases) {
        DeleteTree();
        c.set();
        ntx::tapi::Server s;
        std::string error;
        EXPECT_FALSE(s.start(&error)) << c.mention;
        EXPECT_NE(std::string::npos, error.find(c.mention)) << error;
    }
    // Without this the last bad MediaModes value would stay in the registry for whatever test
    // starts a switch next.
    DeleteTree();
}

TEST(TapiConfig, ConfiguredLinesAreWhatProgramsSee) {
    // Three lines are asked for but Line1 alone has a key, so device 0 shows the configured values
    // and device 2 the defaults.
    SetDword(kRoot, "LineCount", 3);
    SetString(kLine1, "Name", "Front Desk");
    SetString(kLine1, "Number", "5550199");
    SetDword(kLine1, "PermanentId", 0x00A10001);
    SetDword(kLine1, "MediaModes", LINEMEDIAMODE_INTERACTIVEVOICE | LINEMEDIAMODE_UNKNOWN);
    // Turning the modem off shows in two places below: the bearer modes shrink to VOICE, and
    // lineGetID refuses "comm/datamodem".
    SetDword(kLine1, "Modem", 0);
    SetDword(kLine1, "Phone", 1);
    std::string e;
    auto sw = ntx::switchctl::Switch::startInProcess(&e);
    ASSERT_TRUE(sw) << e;
    HLINEAPP app;
    DWORD n = 0;
    ASSERT_EQ(0, lineInitialize(&app, nullptr, Record, "Cfg", &n));
    EXPECT_EQ(3u, n);
    // The structure is laid over this buffer. Its strings follow the fixed part and are found by
    // offsets counted from the start of the buffer.
    alignas(4) unsigned char buf[1024] = {};
    auto* caps = reinterpret_cast<LINEDEVCAPS*>(buf);
    caps->dwTotalSize = sizeof(buf);
    ASSERT_EQ(0, lineGetDevCaps(app, 0, 0x20000, 0, caps));
    EXPECT_STREQ("Front Desk", reinterpret_cast<char*>(buf + caps->dwLineNameOffset));
    EXPECT_EQ(0x00A10001u, caps->dwPermanentLineID);
    EXPECT_EQ(DWORD(LINEBEARERMODE_VOICE), caps->dwBearerModes);  // no modem
    EXPECT_EQ(DWORD(LINEMEDIAMODE_INTERACTIVEVOICE | LINEMEDIAMODE_UNKNOWN), caps->dwMediaModes);
    // Without the mode, the owner open is refused (programs fall back to monitoring).
    HLINE h;
    EXPECT_EQ(LINEERR_INVALMEDIAMODE, lineOpen(app, 0, &h, 0x20000, 0, 1, 6, LINEMEDIAMODE_G3FAX, nullptr));
    ASSERT_EQ(0, lineOpen(app, 0, &h, 0x20000, 0, 1, 6, LINEMEDIAMODE_INTERACTIVEVOICE, nullptr));
    alignas(4) unsigned char ab[512] = {};
    auto* addr = reinterpret_cast<LINEADDRESSCAPS*>(ab);
    addr->dwTotalSize = sizeof(ab);
    ASSERT_EQ(0, lineGetAddressCaps(app, 0, 0, 0x20000, 0, addr));
    EXPECT_STREQ("5550199", reinterpret_cast<char*>(ab + addr->dwAddressOffset));
    EXPECT_TRUE(addr->dwAddrCapFlags & LINEADDRCAPFLAGS_PARTIALDIAL);
    // The address capabilities have been checked by now, so their buffer is reused. It is wiped
    // and given its size again, since both structures begin with dwTotalSize.
    auto* vs = reinterpret_cast<VARSTRING*>(ab);
    memset(ab, 0, sizeof(ab));
    vs->dwTotalSize = sizeof(ab);
    EXPECT_EQ(LINEERR_INVALDEVICECLASS, lineGetID(h, 0, 0, LINECALLSELECT_LINE, vs, "comm/datamodem"));
    // Unconfigured lines take numbered defaults.
    memset(buf, 0, sizeof(buf));
    caps->dwTotalSize = sizeof(buf);
    ASSERT_EQ(0, lineGetDevCaps(app, 2, 0x20000, 0, caps));
    EXPECT_STREQ("NTX Line 3", reinterpret_cast<char*>(buf + caps->dwLineNameOffset));
    EXPECT_EQ(0, lineShutdown(app));
    sw.reset();
    DeleteTree();
}

}  // namespace
