// Modules: providers, the KERNEL32.DLL provider of the Windows 95 platform,
// and shared objects from the suite's folders only.
#include "ntx_win32.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The build's library folder: NTX_LIB_DIR, else <NTX_BIN_DIR>/../lib.
std::string libDir() {
    // NTX_BIN_DIR must be set whenever NTX_LIB_DIR is not, since a std::string cannot be built
    // from a null pointer.
    std::string dir = std::getenv("NTX_LIB_DIR") ? std::getenv("NTX_LIB_DIR")
                                                  : std::string(std::getenv("NTX_BIN_DIR")) + "/../lib";
    char real[PATH_MAX];
    // Resolving ".." and links gives a path that can be compared with the one a loaded module
    // reports. A folder that cannot be resolved is returned as written.
    return realpath(dir.c_str(), real) ? std::string(real) : dir;
}

int answer42() { return 42; }
int ordinal7() { return 7; }

TEST(Modules, RegisterServiceProcessOnlyOnWindows95) {
    struct Case {
        const char* platform;
        bool present;
    } cases[] = {{nullptr, false}, {"95", true}, {"NT", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.platform ? c.platform : "(unset)");
        // A null value removes the variable, which makes the "(unset)" case. It is set before the
        // load so that both the load and the lookup see this case's platform.
        SetEnvironmentVariable("NTX_PLATFORM", c.platform);
        HMODULE k32 = LoadLibrary("KERNEL32.DLL");
        ASSERT_NE(k32, nullptr);
        FARPROC fn = GetProcAddress(k32, "RegisterServiceProcess");
        if (c.present) {
            ASSERT_NE(fn, nullptr);
            auto rsp = reinterpret_cast<LPFN_REGISTERSERVICEPROCESS>(fn);
            EXPECT_EQ(rsp(static_cast<DWORD>(getpid()), RSP_SIMPLE_SERVICE), static_cast<DWORD>(TRUE));
            // Undoes the registration just made, so the test process does not stay registered.
            EXPECT_EQ(rsp(static_cast<DWORD>(getpid()), RSP_UNREGISTER_SERVICE), static_cast<DWORD>(TRUE));
        } else {
            EXPECT_EQ(fn, nullptr);
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
        }
        EXPECT_TRUE(FreeLibrary(k32));
    }
    // The variable belongs to the whole process, and later tests must not inherit the last case.
    SetEnvironmentVariable("NTX_PLATFORM", nullptr);
}

TEST(Modules, ProvidersMatchByBaseNameWithoutCase) {
    // Static storage keeps the address valid for as long as the provider may hold it.
    static int context = 5;
    NtxModuleProvider p;
    // Returning null for an unknown name is how a provider says it has no such entry; the caller
    // then sees a null result with ERROR_PROC_NOT_FOUND.
    p.proc = [](const char* name) -> void* {
        return std::string(name) == "Answer" ? reinterpret_cast<void*>(&answer42) : nullptr;
    };
    p.ordinal = [](WORD n) -> void* { return n == 7 ? reinterpret_cast<void*>(&ordinal7) : nullptr; };
    p.context = &context;
    ASSERT_TRUE(NtxRegisterModuleProvider("NTXTest.dll", p));
    // Case and the .dll ending are ignored, so "ntxtest" collides with "NTXTest.dll".
    EXPECT_FALSE(NtxRegisterModuleProvider("ntxtest", p));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));

    HMODULE first = LoadLibrary("NTXTest.dll");
    ASSERT_NE(first, nullptr);
    // Folder, slash style, case and extension all drop out, so every spelling must give the same
    // handle.
    for (const char* spelling : {"ntxtest", "NTXTEST.DLL", "C:\\Program Files\\X\\NtxTest.Dll", "/opt/ntx/NTXTest.dll"}) {
        SCOPED_TRACE(spelling);
        EXPECT_EQ(LoadLibrary(spelling), first);
    }
    // The value fits in 31 bits, so it survives being stored in a signed 32-bit integer.
    EXPECT_LE(reinterpret_cast<uintptr_t>(first), 0x7FFFFFFFu);
    EXPECT_EQ(GetModuleHandle("NTXTEST.dll"), first);
    EXPECT_EQ(NtxModuleContext(first), &context);

    auto fn = reinterpret_cast<int (*)()>(GetProcAddress(first, "Answer"));
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(fn(), 42);
    // MAKEINTRESOURCE carries the number 7 in the pointer argument, which sends the lookup to the
    // ordinal callback instead of the name one.
    auto ord = reinterpret_cast<int (*)()>(GetProcAddress(first, MAKEINTRESOURCE(7)));
    ASSERT_NE(ord, nullptr);
    EXPECT_EQ(ord(), 7);
    EXPECT_EQ(GetProcAddress(first, "answer"), nullptr);  // entry names keep their case
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    EXPECT_EQ(GetProcAddress(first, MAKEINTRESOURCE(8)), nullptr);

    char path[MAX_PATH];
    EXPECT_GT(GetModuleFileName(first, path, sizeof path), 0u);
    // The module reports its name as registered, not the "/opt/ntx/" spelling of the latest load.
    EXPECT_STREQ(path, "NTXTest.dll");
    // A taken name cannot be registered again, so leaving it would break a repeated run in the
    // same process.
    EXPECT_TRUE(NtxUnregisterModuleProvider("NTXTest.dll"));
}

TEST(Modules, MissingAndBadHandles) {
    EXPECT_EQ(LoadLibrary("NTXNoSuchLibrary.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(GetModuleHandle("NTXNoSuchLibrary.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    HMODULE bogus = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x10FFFFF0u));
    // The handle is rejected before the name matters, hence ERROR_INVALID_HANDLE and not the
    // ERROR_PROC_NOT_FOUND of a good module without that entry.
    EXPECT_EQ(GetProcAddress(bogus, "x"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(FreeLibrary(bogus));
    // A null name asks for the running program itself, which is present without any load.
    EXPECT_NE(GetModuleHandle(nullptr), nullptr);
}

// Shared objects come from NTX_LIB_DIR by their base name; "<name>.dll"
// maps to "lib<name>.so"; ordinals are the symbols ntx_ordinal_<n>.
TEST(Modules, SharedObjectsFromTheLibraryFolder) {
    // The resolved folder is used so that the file name check below can compare whole paths.
    SetEnvironmentVariable("NTX_LIB_DIR", libDir().c_str());
    // The Windows folder in the second spelling is ignored: all three must end at the same file in
    // the library folder.
    for (const char* spelling : {"ntxw32-testmod.dll", "C:\\NTX\\ntxw32-testmod.dll", "ntxw32-testmod"}) {
        SCOPED_TRACE(spelling);
        HMODULE m = LoadLibrary(spelling);
        ASSERT_NE(m, nullptr) << GetLastError();
        auto answer = reinterpret_cast<int (*)()>(GetProcAddress(m, "NtxTestModAnswer"));
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer(), 42);
        auto five = reinterpret_cast<int (*)()>(GetProcAddress(m, MAKEINTRESOURCE(5)));
        ASSERT_NE(five, nullptr);
        EXPECT_EQ(five(), 5);
        EXPECT_EQ(GetProcAddress(m, MAKEINTRESOURCE(6)), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
        char path[MAX_PATH];
        ASSERT_GT(GetModuleFileName(m, path, sizeof path), 0u);
        EXPECT_EQ(std::string(path), libDir() + "/libntxw32-testmod.so");
        EXPECT_EQ(GetModuleHandle("NTXW32-TESTMOD.DLL"), m);
        // Balances the load of this pass before the next spelling is tried.
        EXPECT_TRUE(FreeLibrary(m));
    }
}

// A library is loaded only when nobody but its owner can change it or its
// folder (the install folder is group-writable with the sticky bit).
TEST(Modules, RefusesLibrariesOthersCanChange) {
    std::string dir = std::string(std::getenv("NTX_ROOT")) + "/openlib";
    mkdir(dir.c_str(), 0755);
    std::string lib = dir + "/libntxw32-openmod.so";
    {
        // Copying a working module leaves permissions as the reason for a refusal. Both streams
        // are closed by the end of the block, so the file is complete before it is checked.
        std::ifstream in(libDir() + "/libntxw32-testmod.so", std::ios::binary);
        std::ofstream(lib, std::ios::binary) << in.rdbuf();
    }
    struct {
        // Write permission for group or others on the file refuses it (0664, 0646), and so does a
        // folder open to them without the sticky bit (0777, 0775). 03775 adds that bit, so others
        // cannot replace the owner's file, and it passes.
        mode_t folder, file;
        bool loads;
    } cases[] = {
        {0755, 0644, true},  {0777, 0644, false}, {0775, 0644, false},
        {0755, 0664, false}, {0755, 0646, false}, {03775, 0644, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::oct << c.folder << " " << c.file);
        // chmod sets the exact bits, whereas the mode given to mkdir is reduced by the umask.
        chmod(dir.c_str(), c.folder);
        chmod(lib.c_str(), c.file);
        std::string found;
        EXPECT_EQ(NtxFindLibrary(lib.c_str(), &found), c.loads ? 0u : static_cast<DWORD>(ERROR_ACCESS_DENIED));
        if (!c.loads) {
            EXPECT_EQ(LoadLibrary(lib.c_str()), nullptr);
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        }
    }
    // These modes passed in the table above, so a refusal after the chown can only come from the
    // file's owner. The chown needs root; for other users this part is skipped.
    chmod(dir.c_str(), 03775);
    chmod(lib.c_str(), 0644);
    // In a shared folder, a file that another user put there is refused.
    if (geteuid() == 0 && chown(lib.c_str(), 65534, static_cast<gid_t>(-1)) == 0) {
        std::string found;
        EXPECT_EQ(NtxFindLibrary(lib.c_str(), &found), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    }
    chmod(dir.c_str(), 0755);
}

// The install folder (HKLM Software\NorvelTelvix "Path") is searched last.
TEST(Modules, InstallFolderFromTheRegistry) {
    std::string install = std::string(std::getenv("NTX_ROOT")) + "/install";
    mkdir(install.c_str(), 0755);
    std::ifstream in(libDir() + "/libntxw32-testmod.so", std::ios::binary);
    std::ofstream(install + "/libntxw32-installed.so", std::ios::binary) << in.rdbuf();
    // Shows that the new name is not found anywhere else, so the later success must come from the
    // registry path.
    EXPECT_EQ(LoadLibrary("ntxw32-installed.dll"), nullptr);

    HKEY hk = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\NorvelTelvix", 0, nullptr, REG_OPTION_NON_VOLATILE,
                             KEY_ALL_ACCESS, nullptr, &hk, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(hk, "Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(install.c_str()),
                            static_cast<DWORD>(install.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(hk);
    // The same call now succeeds, so the earlier miss was not remembered and the path is read
    // without a restart.
    HMODULE m = LoadLibrary("ntxw32-installed.dll");
    ASSERT_NE(m, nullptr) << GetLastError();
    auto answer = reinterpret_cast<int (*)()>(GetProcAddress(m, "NtxTestModAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
}

// A library planted in the current folder is never loaded.
TEST(Modules, NeverFromTheCurrentFolder) {
    std::string dir = std::string(std::getenv("NTX_ROOT") ? std::getenv("NTX_ROOT") : "/tmp") + "/cwdlib";
    mkdir(dir.c_str(), 0755);
    // The content is no library, so a failed load alone would prove little; the not-found codes
    // below show that the lookup never picked up the file.
    std::ofstream(dir + "/libntxplanted.so") << "not really a library";
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    EXPECT_EQ(LoadLibrary("ntxplanted.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    std::string found;
    EXPECT_EQ(NtxFindLibrary("ntxplanted.dll", &found), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    // The current folder is shared by the whole process, so it is put back for the tests that
    // follow.
    ASSERT_EQ(chdir(old), 0);
}

}  // namespace
