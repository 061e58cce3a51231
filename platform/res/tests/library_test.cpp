// NTXRes through LoadLibrary: the provider's folders and checks, the
// compiled contents, pointers that outlive FreeLibrary, and CString's
// loader filled from the current resource handle.
#include "afxstate.h"
#include "afxstr.h"
#include "ntx_process_ext.h"
#include "ntx_res.h"
#include "ntx_res_format.h"
#include "res_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using restest::Scratch;

namespace {

std::string libDir() { return NtxGetEnv("NTX_LIB_DIR"); }

TEST(NtxResLibrary, LoadsByBareNameInAnySpelling) {
    ASSERT_TRUE(fs::exists(libDir() + "/libNTXRes.so")) << "NTXRes is built into " << libDir();
    HMODULE h = LoadLibrary("NTXRes.dll");
    ASSERT_NE(h, nullptr) << GetLastError();
    // The same module whatever the case or folder given.
    for (const char* name : {"ntxres.DLL", "C:\\Program Files\\Telvix\\NTXRes.dll", "/opt/elsewhere/NTXRes.dll", "NTXRES"}) {
        HMODULE again = LoadLibrary(name);
        EXPECT_EQ(again, h) << name;
        FreeLibrary(again);
    }
    char path[4096];
    ASSERT_GT(GetModuleFileName(h, path, sizeof path), 0u);
    EXPECT_EQ(fs::canonical(path), fs::canonical(libDir() + "/libNTXRes.so"));
    EXPECT_NE(GetProcAddress(h, "NtxResourceBundle"), nullptr);
    // Its version record, read by the file's path as an About box would.
    DWORD handle = 0, size = GetFileVersionInfoSize(path, &handle);
    ASSERT_GT(size, 0u);
    std::vector<uint32_t> block((size + 3) / 4);
    ASSERT_TRUE(GetFileVersionInfo(path, 0, size, block.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT len = 0;
    ASSERT_TRUE(VerQueryValue(block.data(), "\\", reinterpret_cast<LPVOID*>(&fixed), &len));
    EXPECT_EQ(fixed->dwFileType, DWORD(VFT_DLL));
    EXPECT_EQ(GetProcAddress(h, "malloc"), nullptr);  // the module answers its bundle only
    FreeLibrary(h);
}

TEST(NtxResLibrary, ContentsAndPointersAfterFreeLibrary) {
    HMODULE h = LoadLibrary("NTXRes.dll");
    ASSERT_NE(h, nullptr);
    char buf[64];
    // Keypad letters of key 2 and the frame title.
    ASSERT_GT(LoadString(h, 2129, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "ABCabc");
    ASSERT_GT(LoadString(h, 0xE000, buf, sizeof buf), 0);
    EXPECT_EQ(std::strchr(buf, '\n'), nullptr);
    // Keys without letters read as empty.
    EXPECT_EQ(LoadString(h, 2128, buf, sizeof buf), 0);

    HRSRC r = FindResource(h, "RingIn", "WAVE");
    ASSERT_NE(r, nullptr);
    DWORD size = SizeofResource(h, r);
    const uint8_t* p = static_cast<const uint8_t*>(LockResource(LoadResource(h, r)));
    ASSERT_NE(p, nullptr);
    std::string why;
    EXPECT_TRUE(res::fmt::CheckWave(p, size, &why)) << why;
    // A format the attendant passes two numbers and a name.
    std::string fmt;
    ASSERT_TRUE(res::LoadString(h, 2342, fmt));
    char out[200];
    std::snprintf(out, sizeof out, fmt.c_str(), 2, 1, "Ann");
    EXPECT_NE(std::string(out).find("Ann"), std::string::npos);

    // The library stays mapped: the bytes are still readable.
    while (FreeLibrary(h)) {
    }
    EXPECT_EQ(std::memcmp(p, "RIFF", 4), 0);
    EXPECT_EQ(res::fmt::CheckWave(p, size, nullptr), true);
}

// Restores NTX_LIB_DIR, the working folder and the providers.
class Folders : public ::testing::Test {
protected:
    void SetUp() override { cwd_ = fs::current_path(); }
    void TearDown() override {
        fs::current_path(cwd_);
        SetEnvironmentVariable("NTX_LIB_DIR", saved_.c_str());
        NtxSetModuleFileNameForTest(nullptr);
        res::InstallLibraryProviders();
    }
    // A machine without the library: an empty library folder and a program
    // in a folder of its own.
    void isolate(const Scratch& s) {
        fs::create_directories(s.dir() / "lib");
        SetEnvironmentVariable("NTX_LIB_DIR", (s.dir() / "lib").c_str());
        NtxSetModuleFileNameForTest((s.dir() / "bin" / "NTXAttn").c_str());
        res::InstallLibraryProviders();
    }
    std::string copyAs(const fs::path& dir, const char* file, mode_t mode) {
        fs::create_directories(dir);
        fs::path dst = dir / file;
        fs::copy_file(saved_ + "/libNTXRes.so", dst, fs::copy_options::overwrite_existing);
        ::chmod(dst.c_str(), mode);
        return dst.string();
    }
    fs::path cwd_;
    std::string saved_ = libDir();
};

TEST_F(Folders, MissingLibraryIsNotFound) {
    Scratch s;
    isolate(s);
    SetLastError(0);
    EXPECT_EQ(LoadLibrary("NTXRes.dll"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
    // The NULL resource handle that follows is the executable, which has no
    // bundle here: lookups fail cleanly.
    EXPECT_EQ(FindResource(nullptr, MAKEINTRESOURCE(2129), RT_STRING), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_DATA_NOT_FOUND));
    char buf[8];
    EXPECT_EQ(LoadString(nullptr, 2129, buf, sizeof buf), 0);
}

TEST_F(Folders, WorkingFolderIsNeverSearched) {
    Scratch s;
    copyAs(s.dir() / "cwd", "libNTXRes.so", 0755);
    copyAs(s.dir() / "cwd", "NTXRes.so", 0755);
    fs::current_path(s.dir() / "cwd");
    isolate(s);
    SetLastError(0);
    EXPECT_EQ(LoadLibrary("NTXRes.dll"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
}

TEST_F(Folders, LibraryFolderIsTakenFirstAndWritableCopiesRefused) {
    Scratch s;
    isolate(s);
    std::string good = copyAs(s.dir() / "good", "libNTXDRes.so", 0755);
    ::chmod((s.dir() / "good").c_str(), 0755);
    SetEnvironmentVariable("NTX_LIB_DIR", (s.dir() / "good").c_str());
    res::InstallLibraryProviders();
    HMODULE h = LoadLibrary("NTXDRes.dll");
    ASSERT_NE(h, nullptr) << GetLastError();
    char path[4096];
    GetModuleFileName(h, path, sizeof path);
    EXPECT_EQ(fs::canonical(path), fs::canonical(good));
    char buf[16];
    EXPECT_GT(LoadString(h, 2129, buf, sizeof buf), 0);

    // Copies that others could have changed are never opened: their
    // modules answer no resources, and the files are not mapped.
    const std::pair<const char*, mode_t> refused[] = {{"group", 0664}, {"others", 0646}, {"folder", 0644}};
    for (const auto& [name, mode] : refused) {
        SCOPED_TRACE(name);
        fs::path dir = s.dir() / name;
        std::string copy = copyAs(dir, "libNTXDRes.so", mode);
        ::chmod(dir.c_str(), std::string(name) == "folder" ? 0777 : 0755);
        SetEnvironmentVariable("NTX_LIB_DIR", dir.c_str());
        res::InstallLibraryProviders();
        HMODULE r = LoadLibrary("NTXDRes.dll");
        if (r) {  // refused outright, or a module without resources
            EXPECT_EQ(FindResource(r, MAKEINTRESOURCE(2129), RT_STRING), nullptr);
            EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_DATA_NOT_FOUND));
        }
        std::ifstream maps("/proc/self/maps");
        std::string text((std::istreambuf_iterator<char>(maps)), {});
        EXPECT_EQ(text.find(fs::canonical(copy).string()), std::string::npos) << "the refused copy was mapped";
    }
}

TEST(AfxStrings, CStringLoadsFromTheResourceHandle) {
    HMODULE h = LoadLibrary("NTXRes.dll");
    ASSERT_NE(h, nullptr);
    HINSTANCE saved = AfxGetResourceHandle();
    AfxSetResourceHandle(h);
    CString s;
    EXPECT_TRUE(s.LoadString(2311));
    CString v;
    v.Format(s, 2, 1, 37);
    EXPECT_NE(std::string(static_cast<LPCSTR>(v)).find("2.1.37"), std::string::npos) << static_cast<LPCSTR>(v);
    EXPECT_FALSE(s.LoadString(2128));  // no letters: missing
    EXPECT_EQ(AfxFindResourceHandle("RingIn", "WAVE"), h);
    AfxSetResourceHandle(saved);
    FreeLibrary(h);
}

}  // namespace
