// ntxsetup on a fresh root: the folders and root values it writes, and that a
// second run keeps everything, a user's change included, unless forced.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

// An unset variable reads as "", so the result can be joined to other text without a null check.
std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Gives the exit code of ntxsetup, or -1 when the shell did not end by a normal exit. The
// arguments go into the shell line as they are, so the caller quotes a path itself.
int RunSetup(const std::string& args = "") {
    std::string cmd = "'" + Env("NTX_BIN_DIR") + "/ntxsetup' --tones " + args + " >/dev/null";
    int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Failures come back as text, so a missing key or value shows up in the comparison that failed. A
// number is turned into text as well: 49 becomes "dword:49", which lets one table of strings check
// both kinds of value.
std::string String(const char* key, const char* name) {
    HKEY hkey;
    if (::RegOpenKeyEx(HKEY_LOCAL_MACHINE, key, 0, KEY_QUERY_VALUE, &hkey) != ERROR_SUCCESS) return "(no key)";
    char buf[1024] = "";
    // The last byte of the zeroed buffer is kept out of the count, so a string stored without its
    // terminator still ends inside the buffer.
    DWORD cb = sizeof buf - 1, type = 0;
    LONG rc = ::RegQueryValueEx(hkey, name, NULL, &type, reinterpret_cast<BYTE*>(buf), &cb);
    ::RegCloseKey(hkey);
    if (rc != ERROR_SUCCESS) return "(missing)";
    if (type == REG_DWORD) return "dword:" + std::to_string(*reinterpret_cast<DWORD*>(buf));
    return std::string(buf);
}

// A failed ASSERT here leaves this helper only; the test that called it goes on with its next
// line.
void SetString(const char* key, const char* name, const char* value) {
    HKEY hkey;
    ASSERT_EQ(ERROR_SUCCESS, ::RegOpenKeyEx(HKEY_LOCAL_MACHINE, key, 0, KEY_SET_VALUE, &hkey));
    ASSERT_EQ(ERROR_SUCCESS, ::RegSetValueEx(hkey, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                                             static_cast<DWORD>(std::strlen(value) + 1)));
    ::RegCloseKey(hkey);
}

bool IsFolder(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

const char kRoot[] = "Software\\NorvelTelvix";
const char kDebug[] = "Software\\NorvelTelvix\\Debug";

TEST(Setup, WritesTheRootValuesAndFoldersOfAFreshRoot) {
    ASSERT_EQ(0, RunSetup());
    const std::string root = Env("NTX_ROOT"), install = root + "/install";
    struct {
        const char* key;
        const char* name;
        std::string value;
    } cases[] = {
        {kRoot, "Path", install},
        {kRoot, "SystemType", "dword:0"},
        {kRoot, "Files", install + "/Files"},
        {kRoot, "Temp", install + "/Temp"},
        {kRoot, "PrintPath", install + "/Print"},
        {kRoot, "WaveFormat", "dword:49"},
        {kRoot, "LogFile", root + "/log/jobs.log"},
        {kDebug, "Enable", "Off"},
        {kDebug, "Path", root + "/log/debug.log"},
    };
    // EXPECT rather than ASSERT, so one wrong value does not hide the others; the value's name
    // tells which row failed.
    for (const auto& c : cases) EXPECT_EQ(c.value, String(c.key, c.name)) << c.name;
    for (const char* folder : {"/install", "/install/Files", "/install/Temp", "/install/Print", "/install/Prompts",
                               "/log", "/windows", "/windows/system"})
        EXPECT_TRUE(IsFolder(root + folder)) << folder;
    // Opening the key is the whole check: it has to exist, whatever it holds.
    HKEY hkey;
    ASSERT_EQ(ERROR_SUCCESS, ::RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\NorvelTelvix\\Groups", 0, KEY_READ, &hkey));
    ::RegCloseKey(hkey);
}

TEST(Setup, ASecondRunKeepsWhatIsThereAndForceRewritesIt) {
    ASSERT_EQ(0, RunSetup());
    // Both values now differ from what setup writes, so the plain run and the forced run below
    // give different results.
    SetString(kRoot, "Files", "/srv/faxes");
    SetString(kDebug, "Enable", "On");
    ASSERT_EQ(0, RunSetup());
    EXPECT_EQ("/srv/faxes", String(kRoot, "Files"));
    EXPECT_EQ("On", String(kDebug, "Enable"));
    ASSERT_EQ(0, RunSetup("--force"));
    EXPECT_EQ(Env("NTX_ROOT") + "/install/Files", String(kRoot, "Files"));
    EXPECT_EQ("Off", String(kDebug, "Enable"));
}

TEST(Setup, RefusesBadArgumentsAndHonoursAnotherInstallFolder) {
    EXPECT_EQ(2, RunSetup("--bogus"));
    EXPECT_EQ(2, RunSetup("--install-dir relative/path"));
    const std::string other = Env("NTX_ROOT") + "/elsewhere";
    // The inner quotes keep the path one shell word even if the root contains a space.
    ASSERT_EQ(0, RunSetup("--install-dir '" + other + "'"));
    EXPECT_EQ(other, String(kRoot, "Path"));
    EXPECT_TRUE(IsFolder(other + "/Files"));
}

}  // namespace
