// The user's phone settings in HKCU "Software\NorvelTelvix\Dial".
#include <DialSettings.h>

#include <Util.h>
#include <ntx_mm_test.h>

#include <windows.h>

#include <gtest/gtest.h>

namespace {

using ntx::mm::test::SimMixer;
using ntx::mm::test::SimMixerDesc;

// Every test starts from an absent settings key and two mixers, "Card A" as device 0 and "Card B"
// as device 1. There is no TearDown, so what a test writes stays in the registry until the next
// SetUp removes it.
class Settings : public ::testing::Test {
protected:
    void SetUp() override {
        // The tests count on subkeys such as SpeedDial\3 going too: a leftover entry would change
        // what FindFreeSpeedDial returns.
        if (RegKeyExists(HKEY_CURRENT_USER, g_szDialRegRoot)) dwRegDelKey(HKEY_CURRENT_USER, g_szDialRegRoot);
        SimMixer::configure({SimMixerDesc{"Card A", {}}, SimMixerDesc{"Card B", {}}});
    }
    // Writes a value past the Save functions, so that its type and byte count can be ones they
    // don't write. RegCreateKeyEx opens the key or makes it if absent. A failing ASSERT leaves
    // only this helper, and the calling test runs on.
    static void SetRaw(const char* szKey, const char* szValue, DWORD dwType, const void* pv, DWORD cb) {
        HKEY h = NULL;
        ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, szKey, 0, NULL, 0, KEY_ALL_ACCESS, NULL, &h, NULL), 0u);
        ASSERT_EQ(RegSetValueEx(h, szValue, 0, dwType, static_cast<const BYTE*>(pv), cb), 0u);
        RegCloseKey(h);
    }
    static CString Key(const char* szSub) { return CString(g_szDialRegRoot) + "\\" + szSub; }
};

TEST_F(Settings, SpeedDialEntryRoundTripsAndNeedsBothValues) {
    ASSERT_TRUE(SaveSpeedDial("SpeedDial", 3, "Ann", "555 0100"));
    CString name, number;
    ASSERT_TRUE(LoadSpeedDial("SpeedDial", 3, name, number));
    EXPECT_EQ(name, "Ann");
    EXPECT_EQ(number, "555 0100");

    // "name" without "phone" is no entry, though the name was read.
    ASSERT_EQ(dwRegDelValue(HKEY_CURRENT_USER, Key("SpeedDial\\3"), "phone"), 0u);
    // Emptied so that the "Ann" seen below can only come from the failing load. A caller must go
    // by the return value, not by a filled name.
    name.Empty();
    EXPECT_FALSE(LoadSpeedDial("SpeedDial", 3, name, number));
    EXPECT_EQ(name, "Ann");

    // The entry has lost "phone" by now, yet its key is still there, so the delete succeeds. The
    // second delete finds no key and reports FALSE.
    ASSERT_TRUE(DeleteSpeedDial("SpeedDial", 3));
    EXPECT_FALSE(RegKeyExists(HKEY_CURRENT_USER, Key("SpeedDial\\3")));
    EXPECT_FALSE(DeleteSpeedDial("SpeedDial", 3));
}

TEST_F(Settings, FindFreeSpeedDialTakesTheFirstGapAndStopsAtOneHundred) {
    for (int i : {0, 1, 3}) ASSERT_TRUE(SaveSpeedDial("SpeedDial", i, "x", "1"));
    EXPECT_EQ(FindFreeSpeedDial("SpeedDial"), 2);
    EXPECT_EQ(FindFreeSpeedDial("Other"), 0);
    // This overwrites 0, 1 and 3 and fills the rest up to 99. The result 100 is then no usable
    // index but the sign of a full list.
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(SaveSpeedDial("SpeedDial", i, "x", "1"));
    EXPECT_EQ(FindFreeSpeedDial("SpeedDial"), 100);
}

TEST_F(Settings, ListAndLineNamesThatAreNoSingleKeyAreRefused) {
    EXPECT_FALSE(SaveSpeedDial("Speed\\Dial", 0, "x", "1"));
    EXPECT_FALSE(SaveSpeedDial("..", 0, "x", "1"));
    EXPECT_FALSE(SaveSpeedDial("SpeedDial", -1, "x", "1"));
    EXPECT_FALSE(SaveMixer("Line\\..\\..", 0, 1));
    // The refusal must come before any key is made: creating the path "Speed\Dial" would have left
    // "Speed" behind.
    EXPECT_FALSE(RegKeyExists(HKEY_CURRENT_USER, Key("Speed")));
    // Both start at 7 to show that even a refused name resets them, to no device and an empty
    // mask.
    int id = 7;
    DWORD mask = 7;
    EXPECT_FALSE(LoadMixer("a/b", &id, &mask));
    EXPECT_EQ(id, -1);
    EXPECT_EQ(mask, 0u);
}

TEST_F(Settings, CurrentLineRoundTripsAndAnEmptyNameRemovesBothValues) {
    // A failed load treats its two outputs differently: the name is emptied, while the volume
    // keeps the caller's 42.
    CString line = "stale";
    int volume = 42;
    EXPECT_FALSE(LoadCurrentLine(line, &volume));
    EXPECT_EQ(line, "");
    EXPECT_EQ(volume, 42);

    ASSERT_TRUE(SaveCurrentLine("Line 1", 0x8000));
    ASSERT_TRUE(LoadCurrentLine(line, &volume));
    EXPECT_EQ(line, "Line 1");
    EXPECT_EQ(volume, 0x8000);

    EXPECT_TRUE(SaveCurrentLine("", 0));
    // Each value is read by itself, since a failing LoadCurrentLine would not tell whether both
    // are gone.
    DWORD dw = 0;
    EXPECT_NE(DialRegGetDWORD(g_szDialRegRoot, "CurrentLineVolume", &dw), 0u);
    CString s;
    EXPECT_NE(DialRegGetString(g_szDialRegRoot, "CurrentLine", s), 0u);
}

TEST_F(Settings, PositionProfileAndShowAllRoundTrip) {
    int pos[2] = {-1, -1};
    EXPECT_FALSE(LoadPosition(pos));
    EXPECT_EQ(pos[0], -1);
    // One coordinate is negative so that the round trip also proves that the sign survives.
    ASSERT_TRUE(SavePosition(120, -5));
    ASSERT_TRUE(LoadPosition(pos));
    EXPECT_EQ(pos[0], 120);
    EXPECT_EQ(pos[1], -5);

    int ask = 1;
    CString profile = "x";
    EXPECT_FALSE(LoadProfile(&ask, profile));
    EXPECT_EQ(profile, "");
    EXPECT_EQ(ask, 1);
    ASSERT_TRUE(SaveProfile(FALSE, "Office"));
    ASSERT_TRUE(LoadProfile(&ask, profile));
    EXPECT_EQ(ask, 0);
    EXPECT_EQ(profile, "Office");

    int all = 0;
    EXPECT_FALSE(LoadShowAllNames(&all));
    ASSERT_TRUE(SaveShowAllNames(TRUE));
    ASSERT_TRUE(LoadShowAllNames(&all));
    EXPECT_EQ(all, 1);
}

// Values of another type or size than the settings write are refused where
// they are read, and the caller's default stays.
TEST_F(Settings, ValuesOfTheWrongTypeOrSizeAreRefused) {
    struct Case {
        const char* value;
        DWORD type;
        DWORD cb;
    };
    const BYTE bytes[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    for (const Case& c : {Case{"PositionX", REG_SZ, 4}, Case{"PositionX", REG_BINARY, 2},
                          Case{"PositionX", REG_BINARY, 8}, Case{"PositionX", REG_DWORD, 2}}) {
        SCOPED_TRACE(c.type);
        SetRaw(g_szDialRegRoot, c.value, c.type, bytes, c.cb);
        // PositionY is valid in each round, so only PositionX can make the load fail.
        SetRaw(g_szDialRegRoot, "PositionY", REG_DWORD, bytes, 4);
        int pos[2] = {-1, -1};
        EXPECT_FALSE(LoadPosition(pos));
        EXPECT_EQ(pos[0], -1);
    }
    DWORD one = 1;
    // Only the name has the wrong type. The valid ProfileAsc of 1 must not reach the caller
    // either, so ask stays 0.
    SetRaw(g_szDialRegRoot, "ProfileName", REG_DWORD, &one, 4);
    SetRaw(g_szDialRegRoot, "ProfileAsc", REG_DWORD, &one, 4);
    int ask = 0;
    CString profile;
    EXPECT_FALSE(LoadProfile(&ask, profile));
    EXPECT_EQ(ask, 0);

    // With its terminator the string takes 301 bytes: the type is right, but the name is too long
    // to be accepted. The volume beside it is valid, so the name alone causes the refusal.
    std::string longName(300, 'a');
    SetRaw(g_szDialRegRoot, "CurrentLine", REG_SZ, longName.c_str(), DWORD(longName.size() + 1));
    SetRaw(g_szDialRegRoot, "CurrentLineVolume", REG_DWORD, &one, 4);
    CString line;
    EXPECT_FALSE(LoadCurrentLine(line, NULL));
    EXPECT_EQ(line, "");

    // 0x10000 is one past 0xFFFF, so the volume is refused for its range although type and size
    // are right.
    DWORD big = 0x10000;
    SetRaw(g_szDialRegRoot, "CurrentLine", REG_SZ, "L", 2);
    SetRaw(g_szDialRegRoot, "CurrentLineVolume", REG_DWORD, &big, 4);
    int volume = 3;
    EXPECT_FALSE(LoadCurrentLine(line, &volume));
    EXPECT_EQ(volume, 3);
}

TEST_F(Settings, MixerChoiceIsKeptByProductName) {
    ASSERT_TRUE(SaveMixer("Line 1", 1, 0x5));
    CString stored;
    ASSERT_EQ(DialRegGetString(Key("Line 1"), "Mixer", stored), 0u);
    EXPECT_EQ(stored, "Card B");
    int id = -7;
    DWORD mask = 0;
    ASSERT_TRUE(LoadMixer("Line 1", &id, &mask));
    EXPECT_EQ(id, 1);
    EXPECT_EQ(mask, 0x5u);

    // The same card at another device id is still found by its name.
    SimMixer::configure({SimMixerDesc{"Card B", {}}});
    ASSERT_TRUE(LoadMixer("Line 1", &id, &mask));
    EXPECT_EQ(id, 0);

    // A stored name that no present device carries: found but no device.
    SimMixer::configure({SimMixerDesc{"Card C", {}}});
    // TRUE means only that a choice is stored. A caller must still check the id for -1 before
    // using the device, even though the mask is delivered.
    EXPECT_TRUE(LoadMixer("Line 1", &id, &mask));
    EXPECT_EQ(id, -1);
    EXPECT_EQ(mask, 0x5u);
}

TEST_F(Settings, RemovedMixerChoiceFallsBackToTheDefaultMixer) {
    ASSERT_TRUE(SaveMixer("Line 1", 0, 0x3));
    // Device -1 means no choice: the line's whole key goes, not just its values.
    ASSERT_TRUE(SaveMixer("Line 1", -1, 0));
    EXPECT_FALSE(RegKeyExists(HKEY_CURRENT_USER, Key("Line 1")));

    struct Case {
        LONG lDefault;
        int nExpected;
    };
    // Two mixers are present: 1 is the last valid id.
    for (const Case& c : {Case{1, 1}, Case{0, 0}, Case{2, -1}, Case{-1, -1}}) {
        SCOPED_TRACE(c.lDefault);
        // The value is stored unsigned, so -1 becomes 0xFFFFFFFF and must still come back as no
        // device.
        DWORD dw = static_cast<DWORD>(c.lDefault);
        SetRaw(g_szDialRegRoot, "DefaultMixer", REG_DWORD, &dw, 4);
        EXPECT_EQ(LoadDefaultMixer(), c.nExpected);
        int id = 9;
        DWORD mask = 9;
        // FALSE says that the line has no choice of its own, yet id is filled with the default
        // mixer. Starting both at 9 proves that they are written.
        EXPECT_FALSE(LoadMixer("Line 1", &id, &mask));
        EXPECT_EQ(id, c.nExpected);
        EXPECT_EQ(mask, 0u);
    }
    ASSERT_EQ(dwRegDelValue(HKEY_CURRENT_USER, g_szDialRegRoot, "DefaultMixer"), 0u);
    EXPECT_EQ(LoadDefaultMixer(), -1);
}

}  // namespace
