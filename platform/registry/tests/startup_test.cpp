// The registry before main and after it: a static object reads and writes
// HKLM in its constructor (as a program's trace object reads its settings)
// and reads it again in its destructor.
#include "reg_test_util.h"

#include <cstdio>

namespace {

struct StartupProbe {
    LONG createRc = -1, setRc = -1, readRc = -1;
    DWORD value = 0;
    bool checkAtExit = false;  // set by the test (not when tests are only listed)

    StartupProbe() {
        HKEY h = nullptr;
        createRc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\NorvelTelvix\\Debug", 0, nullptr, 0, KEY_ALL_ACCESS,
                                   nullptr, &h, nullptr);
        if (createRc != 0) return;
        DWORD enable = 1;
        setRc = RegSetValueExA(h, "Enable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&enable), sizeof enable);
        DWORD cb = sizeof value;
        readRc = RegQueryValueExA(h, "Enable", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &cb);
        RegCloseKey(h);
    }

    ~StartupProbe() {
        // After main: the registry still answers. A failure here fails the
        // test program through its exit code.
        if (!checkAtExit) return;
        HKEY h = nullptr;
        DWORD v = 0, cb = sizeof v;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\NorvelTelvix\\Debug", 0, KEY_READ, &h) != 0 ||
            RegQueryValueExA(h, "Enable", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &cb) != 0 || v != 2 ||
            RegCloseKey(h) != 0) {
            std::fprintf(stderr, "registry unusable during static destruction\n");
            std::fflush(stderr);
            ::_exit(1);
        }
    }
};

StartupProbe probe;

TEST(Startup, StaticConstructorReadsAndWritesBeforeMain) {
    EXPECT_EQ(probe.createRc, ERROR_SUCCESS);
    EXPECT_EQ(probe.setRc, ERROR_SUCCESS);
    EXPECT_EQ(probe.readRc, ERROR_SUCCESS);
    EXPECT_EQ(probe.value, 1u);
    // What the destructor will look for.
    HKEY h = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\NorvelTelvix\\Debug", 0, KEY_ALL_ACCESS, &h), 0);
    EXPECT_EQ(regtest::SetDword(h, "Enable", 2), ERROR_SUCCESS);
    RegCloseKey(h);
    probe.checkAtExit = true;
}

}  // namespace
