// System information, the environment block and the command-line rules.
#include "ntx_win32.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// readlink writes no closing zero, so the string is built from the length it returns. A failure
// gives an empty string.
std::string selfExe() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

TEST(ModuleFileName, RealPathOverrideAndTruncation) {
    char buf[MAX_PATH];
    // The count returned leaves out the closing zero, so it equals the length of the path.
    ASSERT_EQ(GetModuleFileName(nullptr, buf, sizeof buf), selfExe().size());
    EXPECT_EQ(std::string(buf), selfExe());

    NtxSetModuleFileNameForTest("/opt/ntx/bin/ntx.host.exe");
    // Null and the handle of the program itself must name the same module. The path set above has
    // 25 characters.
    EXPECT_EQ(GetModuleFileName(GetModuleHandle(nullptr), buf, sizeof buf), 25u);
    EXPECT_STREQ(buf, "/opt/ntx/bin/ntx.host.exe");

    // 26 is the first size that holds the 25 characters and the zero. Below that the text is cut
    // to size - 1 characters, still closed with a zero, and the size itself is returned. Sizes 26
    // and 25 therefore both answer 25, and only the last error tells them apart.
    struct Case {
        DWORD size;
        DWORD result;
        DWORD error;  // 0: last error untouched
        const char* text;
    } cases[] = {
        {26, 25, 0, "/opt/ntx/bin/ntx.host.exe"},
        {25, 25, ERROR_INSUFFICIENT_BUFFER, "/opt/ntx/bin/ntx.host.ex"},
        {2, 2, ERROR_INSUFFICIENT_BUFFER, "/"},
        {1, 1, ERROR_INSUFFICIENT_BUFFER, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        char small[32];
        // The array is longer than the largest size in the table, so small[c.size] exists in each
        // case and keeps its X unless the call writes too far.
        std::memset(small, 'X', sizeof small);
        SetLastError(0);
        EXPECT_EQ(GetModuleFileName(nullptr, small, c.size), c.result);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_STREQ(small, c.text);
        EXPECT_EQ(small[c.size], 'X');  // nothing written past the buffer
    }
    NtxSetModuleFileNameForTest(nullptr);
    GetModuleFileName(nullptr, buf, sizeof buf);
    EXPECT_EQ(std::string(buf), selfExe());
}

TEST(Version, PlatformSwitch) {
    // Only the exact text "95" selects the Windows 95 platform. "950" is there to catch a
    // comparison of the first characters only, and an empty value counts like an unset one.
    struct Case {
        const char* setting;  // NULL: unset
        DWORD platform;
    } cases[] = {
        {nullptr, VER_PLATFORM_WIN32_NT},
        {"95", VER_PLATFORM_WIN32_WINDOWS},
        {"NT", VER_PLATFORM_WIN32_NT},
        {"950", VER_PLATFORM_WIN32_NT},
        {"", VER_PLATFORM_WIN32_NT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "(unset)");
        SetEnvironmentVariable("NTX_PLATFORM", c.setting);
        OSVERSIONINFO vi;
        // Filled with a pattern so that a field the call forgets does not pass as a correct 0, as
        // the minor version could.
        std::memset(&vi, 0x55, sizeof vi);
        vi.dwOSVersionInfoSize = sizeof vi;
        ASSERT_TRUE(GetVersionEx(&vi));
        EXPECT_EQ(vi.dwPlatformId, c.platform);
        EXPECT_EQ(vi.dwMajorVersion, 4u);
        EXPECT_EQ(vi.dwMinorVersion, 0u);
        EXPECT_EQ(vi.dwOSVersionInfoSize, sizeof vi);
        EXPECT_EQ(NtxIsWindows95Platform(), c.platform == VER_PLATFORM_WIN32_WINDOWS);
    }
    SetEnvironmentVariable("NTX_PLATFORM", nullptr);

    OSVERSIONINFO vi{};
    // The caller states the structure's size, and one byte too few must be refused.
    vi.dwOSVersionInfoSize = sizeof vi - 1;
    EXPECT_FALSE(GetVersionEx(&vi));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(Names, ComputerName) {
    // The name is the host name up to its first dot, in capitals and cut to 15 characters:
    // "reception-computer-2" has 20 and ends as "RECEPTION-COMPU".
    struct Case {
        const char* host;
        const char* name;
    } cases[] = {
        {"desk1", "DESK1"},
        {"desk1.office.example", "DESK1"},
        {"reception-computer-2", "RECEPTION-COMPU"},
        {"MiXeD", "MIXED"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        SetEnvironmentVariable("NTX_COMPUTERNAME", c.host);
        char buf[MAX_COMPUTERNAME_LENGTH + 1];
        DWORD n = sizeof buf;
        ASSERT_TRUE(GetComputerName(buf, &n));
        EXPECT_STREQ(buf, c.name);
        // On success the count leaves out the zero, on failure it includes it. DESK1 gives 5 here;
        // offering only 5 bytes below is refused with 6.
        EXPECT_EQ(n, std::strlen(c.name));

        // One short: refused with the size needed.
        char small[16];
        n = static_cast<DWORD>(std::strlen(c.name));
        EXPECT_FALSE(GetComputerName(small, &n));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
        EXPECT_EQ(n, std::strlen(c.name) + 1);
    }
    SetEnvironmentVariable("NTX_COMPUTERNAME", nullptr);
}

TEST(Names, UserName) {
    // Looked up by the effective user id, the one the process acts under.
    struct passwd* pw = getpwuid(geteuid());
    ASSERT_NE(pw, nullptr);
    std::string expect = pw->pw_name;
    char buf[UNLEN + 1];
    DWORD n = sizeof buf;
    ASSERT_TRUE(GetUserName(buf, &n));
    EXPECT_EQ(std::string(buf), expect);
    // Unlike GetComputerName, the count includes the zero on success too, and a short buffer has a
    // different error code.
    EXPECT_EQ(n, expect.size() + 1);

    n = static_cast<DWORD>(expect.size());
    EXPECT_FALSE(GetUserName(buf, &n));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(n, expect.size() + 1);
}

TEST(Environment, NamesMatchWithoutCase) {
    ASSERT_TRUE(SetEnvironmentVariable("PATH", "/usr/bin:/bin"));
    char buf[256];
    // "Path" finds PATH; extending it through "Path" keeps the spelling PATH.
    ASSERT_EQ(GetEnvironmentVariable("Path", buf, sizeof buf), 13u);
    EXPECT_STREQ(buf, "/usr/bin:/bin");
    ASSERT_TRUE(SetEnvironmentVariable("Path", "/usr/bin:/bin;/opt/ntx"));
    EXPECT_EQ(NtxGetEnv("PATH"), "/usr/bin:/bin;/opt/ntx");
    // NtxHasEnv goes by the exact spelling, so this shows that setting "Path" changed PATH and
    // added no second entry.
    EXPECT_FALSE(NtxHasEnv("Path"));

    SetEnvironmentVariable("NTXCASE", "upper");
    EXPECT_EQ(GetEnvironmentVariable("ntxcase", buf, sizeof buf), 5u);
    EXPECT_STREQ(buf, "upper");

    // Buffer sizes: the size needed (zero included) when small.
    EXPECT_EQ(GetEnvironmentVariable("NTXCASE", buf, 5), 6u);
    // "upper" needs 6 bytes with its zero. A buffer too small, or none at all, answers 6; one of
    // exactly 6 answers the 5 characters copied. A result not below the size offered therefore
    // means that nothing usable was stored.
    EXPECT_EQ(GetEnvironmentVariable("NTXCASE", nullptr, 0), 6u);
    EXPECT_EQ(GetEnvironmentVariable("NTXCASE", buf, 6), 5u);

    // Missing and bad names.
    EXPECT_EQ(GetEnvironmentVariable("NTX_NO_SUCH_VARIABLE", buf, sizeof buf), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
    // '=' divides name from value in the block, so a name containing it could not be read back.
    EXPECT_FALSE(SetEnvironmentVariable("A=B", "c"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(SetEnvironmentVariable("", "c"));

    // The block is the process's own: libc's environment is never touched.
    SetEnvironmentVariable("NTX_ONLY_IN_BLOCK", "1");
    EXPECT_EQ(std::getenv("NTX_ONLY_IN_BLOCK"), nullptr);
    LPSTR block = GetEnvironmentStrings();
    ASSERT_NE(block, nullptr);
    bool seen = false;
    // Each step skips one string and its zero; an empty string marks the end of the block.
    for (const char* p = block; *p; p += std::strlen(p) + 1) seen |= std::string(p) == "NTX_ONLY_IN_BLOCK=1";
    EXPECT_TRUE(seen);
    FreeEnvironmentStrings(block);
}

TEST(Environment, Expand) {
    SetEnvironmentVariable("NTXA", "alpha");
    SetEnvironmentVariable("NTXB", "");
    // A variable set to nothing disappears, while an unknown one stays with its percent signs. In
    // "%NO_SUCH%NTXA%" the second percent sign is not used up by the unknown name: it opens
    // %NTXA%, which gives "%NO_SUCHalpha".
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"%NTXA%", "alpha"},
        {"x%ntxa%y", "xalphay"},
        {"%NTXA%%NTXA%", "alphaalpha"},
        {"%NTXB%|", "|"},
        {"%NO_SUCH%", "%NO_SUCH%"},
        {"%NO_SUCH%NTXA%", "%NO_SUCHalpha"},
        {"100%", "100%"},
        {"%%", "%%"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        char buf[64];
        DWORD n = ExpandEnvironmentStrings(c.in, buf, sizeof buf);
        EXPECT_STREQ(buf, c.out);
        EXPECT_EQ(n, std::strlen(c.out) + 1);
        // Small buffer: the size needed, nothing past the buffer.
        char small[4] = {'X', 'X', 'X', 'X'};
        // The answer is the full size needed, zero included, whatever the buffer holds. Only two
        // bytes are offered, so the third must stay X.
        EXPECT_EQ(ExpandEnvironmentStrings(c.in, small, 2), std::strlen(c.out) + 1);
        EXPECT_EQ(small[2], 'X');
    }
}

TEST(CommandLine, Splitting) {
    // The program name follows simpler rules than the arguments after it, with no backslash
    // escapes. A line that is empty or blank gives no arguments at all, while a leading "" gives
    // an empty program name.
    struct Case {
        const char* line;
        std::vector<std::string> argv;
    } cases[] = {
        {"prog", {"prog"}},
        {"  prog   a\tb  ", {"prog", "a", "b"}},
        {"\"/opt/my prog\" x", {"/opt/my prog", "x"}},
        {"C:\\dir\\prog.exe a", {"C:\\dir\\prog.exe", "a"}},  // the program takes no escapes
        {"p \"a b\" c", {"p", "a b", "c"}},
        {"p a\"b c\"d", {"p", "ab cd"}},
        {"p \"\" x", {"p", "", "x"}},
        {"p a\\\\b", {"p", "a\\\\b"}},         // backslashes alone are literal
        {"p a\\\"b", {"p", "a\"b"}},           // an odd run makes the quote literal
        {"p a\\\\\"b c\"", {"p", "a\\b c"}},   // an even run halves, the quote opens
        {"p \"a\\\\\\\"b\"", {"p", "a\\\"b"}}, // three backslashes and a quote inside quotes
        {"p \"a\"\"b\"", {"p", "a\"b"}},       // two quotes inside quotes give one
        {"p \"unterminated arg", {"p", "unterminated arg"}},
        {"\"\" a", {"", "a"}},
        {"", {}},
        {"   ", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(NtxSplitCommandLine(c.line), c.argv);
    }
}

TEST(CommandLine, QuotingRoundTrips) {
    // Chosen for what quoting can get wrong. "trail space\" needs quotes for its blank, and its
    // last backslash must then be doubled or it would escape the closing quote; "trailing\" ends
    // the same way without a blank.
    std::vector<std::string> argv = {"/opt/ntx bin/NTXView", "plain", "two words", "", "tab\there",
                                     "quote\"in", "trailing\\", "trail space\\", "\\\\\"", "a\\\\b"};
    std::string line = NtxJoinCommandLine(argv);
    EXPECT_EQ(NtxSplitCommandLine(line.c_str()), argv);
    EXPECT_EQ(NtxQuoteArgument("plain"), "plain");
    // An empty argument has to be written as two quotes, or it would vanish when the line is split
    // again.
    EXPECT_EQ(NtxQuoteArgument(""), "\"\"");

    // GetCommandLine gives the program path and this process's arguments back.
    NtxSetModuleFileNameForTest("/opt/ntx dir/NTXHost");
    // The folder has a blank in its name, so the path comes back in one piece only if
    // GetCommandLine quotes it.
    std::vector<std::string> got = NtxSplitCommandLine(GetCommandLine());
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], "/opt/ntx dir/NTXHost");
    NtxSetModuleFileNameForTest(nullptr);
    got = NtxSplitCommandLine(GetCommandLine());
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], selfExe());
}

TEST(Console, FreeConsoleLeavesOutputAndSecurityStubsAccept) {
    EXPECT_TRUE(FreeConsole());
    char c;
    // 0 means end of file. A closed descriptor would give -1, and a terminal still attached could
    // block here.
    EXPECT_EQ(read(0, &c, 1), 0);  // standard input is now empty
    EXPECT_TRUE(AllocConsole());

    SECURITY_DESCRIPTOR sd;
    EXPECT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
    EXPECT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, nullptr, FALSE));
    // The revision constant is 1; another number must be refused even though the descriptor is
    // otherwise a stub.
    EXPECT_FALSE(InitializeSecurityDescriptor(&sd, 2));
    SECURITY_ATTRIBUTES sa = {sizeof sa, &sd, FALSE};
    (void)sa;

    // Left unset on purpose of the check below: cb has to be filled in by the call and not by the
    // caller.
    STARTUPINFO si;
    GetStartupInfo(&si);
    EXPECT_EQ(si.cb, sizeof si);
    EXPECT_EQ(si.dwFlags & STARTF_USESHOWWINDOW, 0u);  // nobody passed a show state
}

}  // namespace
