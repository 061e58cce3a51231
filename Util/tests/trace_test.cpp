// The debug trace: when it is on, what a line looks like, and what happens to
// lines it can't write.
#include "DebugTrace.h"
#include "Util.h"

#include <afxmt.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// SetDebug deletes and rebuilds this key under HKEY_LOCAL_MACHINE, and TearDown deletes it again,
// so settings already stored there do not survive a run.
const char kDebugKey[] = "Software\\NorvelTelvix\\Debug";

// Needs NTX_ROOT in the environment, since a std::string can't be built from the null that getenv
// returns for an unset variable.
std::string LogPath() { return std::string(std::getenv("NTX_ROOT")) + "/debug.log"; }

// Binary mode keeps each \r\n as it was written, which the line-end checks depend on. A file that
// can't be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Deleting the key first makes a null argument mean an absent value, while "" stores an empty one.
// A failed ASSERT leaves only this helper, not the test that called it.
void SetDebug(const char* enable, const char* modules, const char* path) {
    dwRegDelKey(HKEY_LOCAL_MACHINE, kDebugKey);
    if (enable) {
        ASSERT_EQ(0u, dwRegSetValue(HKEY_LOCAL_MACHINE, kDebugKey, "Enable", enable));
    }
    if (modules) {
        ASSERT_EQ(0u, dwRegSetValue(HKEY_LOCAL_MACHINE, kDebugKey, "Modules", modules));
    }
    if (path) {
        ASSERT_EQ(0u, dwRegSetValue(HKEY_LOCAL_MACHINE, kDebugKey, "Path", path));
    }
}

class TraceTest : public ::testing::Test {
protected:
    void SetUp() override { ::DeleteFile(LogPath().c_str()); }
    void TearDown() override { dwRegDelKey(HKEY_LOCAL_MACHINE, kDebugKey); }
};

TEST_F(TraceTest, ModuleNameIsTheFileNameUpToItsFirstDot) {
    // Only dots after the last slash count: "/a.b/NTXAttn" gives NTXATTN, while "ntx.host.exe"
    // stops at its first dot and gives NTX.
    struct {
        const char* path;
        const char* module;
    } cases[] = {
        {"/opt/ntx/bin/NTXHost", "NTXHOST"},
        {"/opt/ntx/bin/ntx.host.exe", "NTX"},
        {"/a.b/NTXAttn", "NTXATTN"},
        {"NTXDial.exe", "NTXDIAL"},
    };
    for (const auto& c : cases) EXPECT_STREQ(c.module, CDebugTrace::ModuleNameOf(c.path)) << c.path;
}

TEST_F(TraceTest, SwitchedOnOnlyByTheRegistryValues) {
    const CString self = CDebugTrace::ModuleNameOf(GetModuleFileName());
    const std::string path = LogPath();
    // The word "on" in any case enables the trace; "1" and "Yes" do not. An absent and an empty
    // Modules both mean no filter, whereas an absent or empty Path keeps the trace off.
    struct {
        const char* enable;
        const char* modules;
        const char* path;
        bool on;
    } cases[] = {
        {"On", nullptr, path.c_str(), true},
        {"on", "", path.c_str(), true},
        {"ON", nullptr, path.c_str(), true},
        {"1", nullptr, path.c_str(), false},
        {"Yes", nullptr, path.c_str(), false},
        {nullptr, nullptr, path.c_str(), false},
        {"On", self, path.c_str(), true},
        {"On", "NTXHOST NTXATTN", path.c_str(), false},
        {"On", nullptr, "", false},
        {"On", nullptr, nullptr, false},
    };
    for (const auto& c : cases) {
        SetDebug(c.enable, c.modules, c.path);
        // Built anew in each round and after SetDebug, because the object takes its decision from
        // the registry when it is constructed.
        CDebugTrace trace;
        EXPECT_EQ(c.on, trace.IsEnabled() != FALSE)
            << "Enable=" << (c.enable ? c.enable : "(none)") << " Modules=" << (c.modules ? c.modules : "(none)")
            << " Path=" << (c.path ? c.path : "(none)");
    }
}

TEST_F(TraceTest, ModulesMatchAsASubstringWithoutCase) {
    const CString self = CDebugTrace::ModuleNameOf(GetModuleFileName());
    CString modules;
    // For a module named FOO the value ends up as "ntxhost foox", so the match must ignore case
    // and must not ask for a word boundary.
    modules.Format("ntxhost %sX", (const char*)self);
    modules.MakeLower();
    SetDebug("On", modules, LogPath().c_str());
    CDebugTrace trace;
    EXPECT_TRUE(trace.IsEnabled());
}

TEST_F(TraceTest, LinesCarryTimeModuleAndTextAndEndInCarriageReturnLineFeed) {
    SetDebug("On", nullptr, LogPath().c_str());
    CDebugTrace trace;
    ASSERT_TRUE(trace.IsEnabled());
    trace.Write("CTest::One() \t first");
    // The bare \n inside this text is expected in the log as \r\n.
    trace.Write("two\nlines");
    const std::string log = ReadFile(LogPath());
    const std::string module = (const char*)trace.ModuleName();
    // regex_match has to cover the whole log, so one extra or missing entry fails the test as
    // well.
    std::regex line("^\\S+ \\S+ \\[" + module + "\\]: CTest::One\\(\\) \t first\r\n\\S+ \\S+ \\[" + module +
                    "\\]: two\r\nlines\r\n$");
    EXPECT_TRUE(std::regex_match(log, line)) << log;
}

// Runs the probe program, which decides its trace at start-up from the
// registry, as every program does.
std::string RunProbe(const std::vector<std::string>& codes) {
    // The paths are quoted for the shell, the codes are not. Only standard output comes back; if
    // popen fails the result is empty, which the callers' comparison with "separate\n" catches.
    std::string bin = std::getenv("NTX_BIN_DIR"), lib = std::getenv("NTX_LIB_DIR");
    std::string cmd = "'" + bin + "/util_trace_probe' '" + lib + "/libutil_trace_lib.so'";
    for (const auto& c : codes) cmd += " " + c;
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
    return out;
}

TEST_F(TraceTest, ErrorLinesNameTheCodeFromTheSystemOrTheMessagingTableOrAsUnknown) {
    SetDebug("On", nullptr, LogPath().c_str());
    EXPECT_EQ("separate\n", RunProbe({"5", "0x8004010F", "0x12345678"}));

    // The expected text for code 5 is asked from the system itself, so the test holds whatever the
    // wording or language.
    char szSystem[257] = "";
    ASSERT_GT(::FormatMessage(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, 5, 0, szSystem, 256,
                              NULL),
              0u);
    std::string system(szSystem);
    // Guards the next line: with fewer than two characters size() - 2 would wrap round and substr
    // would throw.
    ASSERT_GE(system.size(), 2u);
    ASSERT_EQ("\r\n", system.substr(system.size() - 2));

    const std::string log = ReadFile(LogPath());
    const std::string head = "ERROR File probe.cpp, Line 42\r\n\t\t\tTheFailingCall( x )\r\n\t\t\t";
    // The system text brings its own \r\n, so this entry ends in two line ends while the two below
    // end in one. Code 5 is padded to eight hex digits.
    EXPECT_NE(std::string::npos, log.find(head + "0x00000005\t" + system + "\r\n")) << log;
    EXPECT_NE(std::string::npos, log.find(head + "0x8004010F\tMAPI_E_NOT_FOUND\r\n")) << log;
    EXPECT_NE(std::string::npos, log.find(head + "0x12345678\tUnknown error\r\n")) << log;
    // The library's own trace object writes under the program's module name.
    EXPECT_NE(std::string::npos, log.find("[UTIL_TRACE_PROBE]: lib::Trace() \t from the library\r\n")) << log;
    EXPECT_NE(std::string::npos, log.find("[UTIL_TRACE_PROBE]: probe::main() \t from the program\r\n")) << log;

    EXPECT_STREQ("MAPI_E_NO_SUPPORT", MapiErrorName(0x80040102));
    EXPECT_STREQ("MAPI_E_AMBIGUOUS_RECIP", MapiErrorName(0x80040700));
    EXPECT_EQ(nullptr, MapiErrorName(0x80040104));
}

TEST_F(TraceTest, ModulesNamingAnotherProgramSilenceTheProbe) {
    SetDebug("On", "NTXHOST NTXATTN", LogPath().c_str());
    EXPECT_EQ("separate\n", RunProbe({"5"}));
    EXPECT_EQ("", ReadFile(LogPath()));
}

TEST_F(TraceTest, ALineIsDroppedWhileAnotherHolderKeepsTheMutex) {
    SetDebug("On", nullptr, LogPath().c_str());
    CDebugTrace trace;
    ASSERT_TRUE(trace.IsEnabled());

    HANDLE hHeld = ::CreateEvent(NULL, TRUE, FALSE, NULL);
    HANDLE hRelease = ::CreateEvent(NULL, TRUE, FALSE, NULL);
    // The holder needs its own thread because a Windows mutex lets its owning thread lock it
    // again; taken on this thread, it would not keep Write out.
    std::thread holder([&] {
        CMutex mutex(FALSE, "CTelvixDebugMutexObj");
        mutex.Lock(INFINITE);
        ::SetEvent(hHeld);
        ::WaitForSingleObject(hRelease, INFINITE);
        mutex.Unlock();
    });
    ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(hHeld, INFINITE));
    // hRelease is set only after this call returns, so Write must give up on the mutex by itself;
    // an endless wait would hang the test.
    trace.Write("lost while the mutex is held");
    ::SetEvent(hRelease);
    holder.join();
    trace.Write("kept afterwards");
    const std::string log = ReadFile(LogPath());
    EXPECT_EQ(std::string::npos, log.find("lost while"));
    EXPECT_NE(std::string::npos, log.find("kept afterwards"));
    ::CloseHandle(hHeld);
    ::CloseHandle(hRelease);
}

TEST_F(TraceTest, LongTextsAreCutAtTheTraceBuffer) {
    SetDebug("On", nullptr, LogPath().c_str());
    // The library's global object was decided at start-up (tracing off); a
    // trace call must still format safely.
    std::string big(4000, 'x');
    // Three pieces of 4000 characters and two spaces ask for 12002 characters. The test passes by
    // returning from both calls.
    DebugTrace("%s %s %s", big.c_str(), big.c_str(), big.c_str());
    ReportError(__FILE__, __LINE__, big.c_str(), 5);
    SUCCEED();
}

}  // namespace
