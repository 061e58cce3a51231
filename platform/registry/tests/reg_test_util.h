// Shared by the registry tests: fresh hives per test and small helpers.
#pragma once

#include "ntx_registry.h"
#include "windows.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ftw.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace regtest {

// Gives registry tests a clean start and shortens their calls. A Hives object picks file or memory
// storage for both hives, and resets the layer's faults, read-only flags and busy timeout, before
// the test body runs. The free functions then work on handles through the public Reg calls and
// report unexpected failures as non-fatal test failures or as a returned code. Handles from Create
// belong to the caller, who closes them.
enum class Backing { File, Memory };

inline std::string BackingName(const ::testing::TestParamInfo<Backing>& info) {
    return info.param == Backing::File ? "File" : "Memory";
}

// The callback nftw runs for each entry. ::remove takes both files and empty folders, and a
// non-zero result stops the walk.
inline int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

// A new temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/ntx-reg.XXXXXX";
        // mkdtemp writes the final name over the X's, so it needs a writable, zero-terminated
        // buffer. If it fails, path_ stays empty and the destructor removes nothing.
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (::mkdtemp(buf.data())) path_ = buf.data();
    }
    ~TempDir() {
        // FTW_DEPTH visits a folder after its contents, so it is empty when its turn comes.
        // FTW_PHYS keeps the walk from following symbolic links out of the folder.
        if (!path_.empty()) ::nftw(path_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Points both hives at fresh files (or fresh memory hives) for one test.
class Hives {
public:
    explicit Hives(Backing b = Backing::File) {
        if (b == Backing::Memory)
            NtxRegUseMemoryHives();
        else
            NtxRegUseRoots((dir_.path() + "/root").c_str(), (dir_.path() + "/user").c_str());
        NtxRegClearFaults();
        NtxRegSetReadOnly(HKEY_LOCAL_MACHINE, false);
        NtxRegSetReadOnly(HKEY_CURRENT_USER, false);
        NtxRegSetBusyTimeout(10000);
    }
    std::string machineRoot() const { return dir_.path() + "/root"; }
    std::string userRoot() const { return dir_.path() + "/user"; }
    std::string hklmFile() const { return machineRoot() + "/registry/HKLM.db"; }
    const std::string& dir() const { return dir_.path(); }

private:
    TempDir dir_;
};

inline HKEY Create(HKEY root, const char* path, DWORD* disp = nullptr, DWORD sam = KEY_ALL_ACCESS) {
    HKEY h = nullptr;
    LONG rc = RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, sam, nullptr, &h, disp);
    EXPECT_EQ(rc, ERROR_SUCCESS) << "creating " << path;
    return h;
}

inline LONG SetSz(HKEY h, const char* name, const std::string& s) {
    // The terminating zero is stored as part of the data: "on" takes 3 bytes.
    return RegSetValueExA(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(s.c_str()),
                          static_cast<DWORD>(s.size() + 1));
}

inline LONG SetDword(HKEY h, const char* name, DWORD v) {
    return RegSetValueExA(h, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
}

// The stored bytes of a value ("" with the code when it cannot be read).
inline std::string Read(HKEY h, const char* name, LONG* rc = nullptr, DWORD* type = nullptr) {
    DWORD cb = 0;
    LONG r = RegQueryValueExA(h, name, nullptr, type, nullptr, &cb);
    std::string out(cb, '\0');
    // The first call only asks for the size. Empty data needs no second call, so the result is ""
    // with ERROR_SUCCESS.
    if (r == ERROR_SUCCESS && cb)
        r = RegQueryValueExA(h, name, nullptr, type, reinterpret_cast<BYTE*>(out.data()), &cb);
    if (rc) *rc = r;
    return r == ERROR_SUCCESS ? out : std::string();
}

inline std::vector<std::string> SubKeys(HKEY h) {
    std::vector<std::string> out;
    for (DWORD i = 0;; ++i) {
        char name[256];
        // Going in, cch is the buffer size; coming out, it is the name's length without the zero,
        // so it must be set again for each index.
        DWORD cch = sizeof name;
        LONG rc = RegEnumKeyExA(h, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
        if (rc != ERROR_SUCCESS) {
            EXPECT_EQ(rc, ERROR_NO_MORE_ITEMS);
            break;
        }
        out.emplace_back(name, cch);
    }
    return out;
}

inline std::vector<std::string> ValueNames(HKEY h) {
    std::vector<std::string> out;
    for (DWORD i = 0;; ++i) {
        char name[1024];
        DWORD cch = sizeof name;
        LONG rc = RegEnumValueA(h, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
        if (rc != ERROR_SUCCESS) {
            EXPECT_EQ(rc, ERROR_NO_MORE_ITEMS);
            break;
        }
        out.emplace_back(name, cch);
    }
    return out;
}

inline bool KeyExists(HKEY root, const char* path) {
    HKEY h = nullptr;
    if (RegOpenKeyExA(root, path, 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
    RegCloseKey(h);
    return true;
}

}  // namespace regtest
