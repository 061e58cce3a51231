// wsprintf, FormatMessage, OutputDebugString, memory blocks.
#include "ntx_win32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Formats through wvsprintf into a buffer pre-filled with 'Z', so the terminating zero has to be
// written by the call itself. Comparing the return value with strlen checks that the zero sits
// directly after the counted characters. The check is an EXPECT because an ASSERT can't be used in
// a function that returns a value.
std::string fmt(const char* f, ...) {
    char buf[1024];
    std::memset(buf, 'Z', sizeof buf);
    va_list ap;
    va_start(ap, f);
    int n = wvsprintf(buf, f, ap);
    va_end(ap);
    EXPECT_EQ(n, static_cast<int>(std::strlen(buf)));
    return buf;
}

// Each row is formatted while the array is being initialised, and the loop then compares the
// results. Precision and width combine in steps: "%8.3d" of -7 first gives the digits 007, then
// the sign, then four spaces to reach eight characters. "%.0d" of 0 prints nothing, and "%#x" of 0
// gets no prefix. "%hx" keeps the low 16 bits, so 0x12345678 prints 5678. An unknown conversion
// such as "%q" prints its letter, and a lone "%" at the end prints itself.
TEST(Wsprintf, ConversionTable) {
    DWORD big = 0xFFFFFFFFu;
    LONG neg = -42;
    WORD w = 0xBEEF;
    struct Case {
        std::string got, want;
    } cases[] = {
        {fmt("%d|%i|%u", -7, 12, 3000000000u), "-7|12|3000000000"},
        {fmt("%ld|%lu|%lx|%lX", neg, big, big, 0xABCDu), "-42|4294967295|ffffffff|ABCD"},
        {fmt("%x|%X|%#x|%#X|%#x", 255, 255, 255, 255, 0), "ff|FF|0xff|0XFF|0"},
        {fmt("[%5d][%-5d][%05d][%05d]", 42, 42, 42, -42), "[   42][42   ][00042][-0042]"},
        {fmt("[%.3d][%8.3d][%.0d]", 7, -7, 0), "[007][    -007][]"},
        {fmt("[%s][%hs][%.2s][%6s][%-6s]", "abc", "hs", "abcdef", "ab", "ab"), "[abc][hs][ab][    ab][ab    ]"},
        {fmt("%s and %s", static_cast<const char*>(nullptr), "x"), "(null) and x"},
        {fmt("%c%c%%%c", 'a', 'b', 'c'), "ab%c"},
        {fmt("%hd|%hu|%hx", static_cast<int>(static_cast<SHORT>(-2)), static_cast<unsigned>(w), 0x12345678), "-2|48879|5678"},
        {fmt("CServiceApp::Install() \t %s", "ok"), "CServiceApp::Install() \t ok"},
        {fmt("%q|%"), "q|%"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// Variadic front for wvnsprintf, which takes a va_list. It hands back the raw count so the caller
// can check it against the cut text.
int nformat(char* buf, int size, const char* f, ...) {
    va_list ap;
    va_start(ap, f);
    int n = wvnsprintf(buf, size, f, ap);
    va_end(ap);
    return n;
}

TEST(Wsprintf, BoundsAreNeverPassed) {
    // Cut at the size given, zero-ended, and nothing beyond it touched.
    struct Case {
        // The size counts the terminating zero: 1 leaves room for no text, and 7 holds the six
        // characters of "hello " plus the zero.
        int size;
        const char* want;
    } cases[] = {{1, ""}, {2, "h"}, {6, "hello"}, {7, "hello "}, {64, "hello world 12"}};
    for (const auto& c : cases) {
        // Larger than the biggest size in the table, 64, so reading buf[c.size] below stays inside
        // the array.
        char buf[80];
        std::memset(buf, 'Z', sizeof buf);
        int n = nformat(buf, c.size, "%s %s %d", "hello", "world", 12);
        EXPECT_STREQ(buf, c.want) << c.size;
        EXPECT_EQ(n, static_cast<int>(std::strlen(c.want)));
        // The first byte past the stated size must still hold the fill value.
        EXPECT_EQ(buf[c.size], 'Z') << c.size;
    }

    // wsprintf stops at 1024 with the zero, as its 1024-character limit says.
    std::string longArg(3000, 'x');
    // Room for the whole 3000-character argument, so an overrun would land inside the vector and
    // show up as a changed byte instead of corrupting other memory.
    std::vector<char> big(4096, 'Z');
    EXPECT_EQ(wsprintf(big.data(), "%s", longArg.c_str()), 1023);
    EXPECT_EQ(big[1023], 0);
    EXPECT_EQ(big[1024], 'Z');
}

// The lstrcpyn count includes the terminating zero, so 5 copies "abcd" into bytes 0 to 4 and
// leaves byte 5 alone, while 1 leaves just the zero. A null string has length 0 and compares equal
// to an empty one.
TEST(StringHelpers, BoundsAndNulls) {
    char buf[8];
    std::memset(buf, 'Z', sizeof buf);
    EXPECT_EQ(lstrcpyn(buf, "abcdefgh", 5), buf);
    EXPECT_STREQ(buf, "abcd");
    EXPECT_EQ(buf[5], 'Z');
    lstrcpyn(buf, "ab", 5);
    EXPECT_STREQ(buf, "ab");
    lstrcpyn(buf, "xyz", 1);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(lstrlen(nullptr), 0);
    // Works as one expression because lstrcpy and lstrcat return their destination. "abcd" and its
    // zero take five of the eight bytes.
    EXPECT_EQ(lstrlen(lstrcat(lstrcpy(buf, "ab"), "cd")), 4);
    EXPECT_EQ(lstrcmpi("NTXHost", "ntxhost"), 0);
    // By byte value 'B' (66) sorts before 'a' (97), so this result needs the case folded before
    // comparing.
    EXPECT_LT(lstrcmpi("a", "B"), 0);
    EXPECT_GT(lstrcmp("b", "a"), 0);
    EXPECT_EQ(lstrcmp(nullptr, ""), 0);
}

// Returns the system text for a code, or an empty string when FormatMessage reports 0 characters.
// The tests below use emptiness to mean that a code has no text.
std::string sysText(DWORD code, DWORD lang = 0) {
    char buf[512];
    DWORD n = FormatMessage(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, lang, buf,
                            sizeof buf, nullptr);
    return n ? std::string(buf, n) : std::string();
}

TEST(FormatMessage, SystemTexts) {
    std::string t5 = sysText(5);
    // Guards the size() - 2 arithmetic below, which would wrap around on a shorter string and make
    // substr throw.
    ASSERT_GT(t5.size(), 2u);
    EXPECT_EQ(t5.substr(t5.size() - 2), "\r\n");
    EXPECT_EQ(t5.find('\r'), t5.size() - 2);  // one line
    // Language 0, US English (1033) and the neutral default must all give the same text.
    EXPECT_EQ(sysText(5, 1033), t5);
    EXPECT_EQ(sysText(5, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT)), t5);

    // The Win32 facility goes through the Win32 row.
    EXPECT_EQ(sysText(0x80070005u), t5);
    EXPECT_EQ(sysText(static_cast<DWORD>(E_OUTOFMEMORY)), sysText(ERROR_OUTOFMEMORY));
    EXPECT_EQ(sysText(static_cast<DWORD>(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))), sysText(2));
    EXPECT_NE(sysText(static_cast<DWORD>(E_FAIL)), "");
    // Two different codes must differ, which rules out one generic text returned for everything.
    EXPECT_NE(sysText(2), sysText(3));

    // No text: 0 and 317, for MAPI codes, unknown Win32 codes and unknown
    // HRESULTs of the Win32 facility alike.
    for (DWORD code : {0x8004010Fu, 0x80040102u, 0x80070999u, 4242u, 0x80000002u}) {
        // Cleared on each pass so that the error checked below must have been set by this call and
        // not left by the previous code.
        SetLastError(0);
        char buf[256] = "untouched";
        EXPECT_EQ(FormatMessage(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buf,
                                sizeof buf, nullptr),
                  0u)
            << std::hex << code;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND)) << std::hex << code;
    }
}

// The size passed must cover the terminating zero, but the returned count leaves it out. With
// exactly want.size() bytes the call fails, and one byte more succeeds and returns want.size().
TEST(FormatMessage, BufferSizesAndAllocation) {
    const std::string want = sysText(2);
    char buf[256];
    SetLastError(0);
    EXPECT_EQ(FormatMessage(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 2, 0, buf, static_cast<DWORD>(want.size()), nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(FormatMessage(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 2, 0, buf, static_cast<DWORD>(want.size() + 1), nullptr),
              want.size());

    LPSTR text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is really the address of a pointer,
    // hence the cast, and the size of 0 is a minimum. The caller owns the block and releases it
    // with LocalFree, which returns null on success.
    DWORD n = FormatMessage(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
                            nullptr, 2, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    ASSERT_EQ(n, want.size());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), want);
    EXPECT_EQ(LocalFree(text), nullptr);
}

// Passes its own variadic arguments to FormatMessage by the address of the va_list, the form
// expected when FORMAT_MESSAGE_ARGUMENT_ARRAY is not set.
DWORD fromString(char* buf, DWORD size, const char* src, ...) {
    va_list ap;
    va_start(ap, src);
    DWORD n = FormatMessage(FORMAT_MESSAGE_FROM_STRING, src, 0, 0, buf, size, &ap);
    va_end(ap);
    return n;
}

// An insert may carry a printf format between exclamation marks, as "%2!d!" does for the integer
// 12; a plain "%1" is taken as a string. "%n" becomes "\r\n".
TEST(FormatMessage, StringInserts) {
    char buf[128];
    ASSERT_GT(fromString(buf, sizeof buf, "%1 has %2!d! lines%n", "file", 12), 0u);
    EXPECT_STREQ(buf, "file has 12 lines\r\n");

    // In array form each insert is one pointer-sized element, and the array is passed through a
    // cast to va_list*. "%2-%1" picks the second element, then the first, giving "a-b". "%0" ends
    // the message there, so " dropped" is not output.
    DWORD_PTR argv[] = {reinterpret_cast<DWORD_PTR>("b"), reinterpret_cast<DWORD_PTR>("a")};
    ASSERT_GT(FormatMessage(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, "%2-%1%0 dropped", 0, 0, buf,
                            sizeof buf, reinterpret_cast<va_list*>(argv)),
              0u);
    EXPECT_STREQ(buf, "a-b");

    // With inserts ignored "%1" is copied as it stands, so no arguments are needed and null can be
    // passed.
    ASSERT_GT(FormatMessage(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_IGNORE_INSERTS, "%1 stays", 0, 0, buf,
                            sizeof buf, nullptr),
              0u);
    EXPECT_STREQ(buf, "%1 stays");
}

// Every code any layer defines in its headers has a text; no MAPI-range code
// (0x8004xxxx) has one. Reads the headers, so a code added without a text
// fails here.
TEST(FormatMessage, EveryDefinedCodeHasAText) {
    namespace fs = std::filesystem;
    // The source tree: NTX_SOURCE_DIR, else three folders above this file.
    const char* env = std::getenv("NTX_SOURCE_DIR");
    fs::path src = env && *env ? fs::path(env) : fs::path(__FILE__).parent_path().parent_path().parent_path().parent_path();
    if (!fs::is_directory(src / "platform")) GTEST_SKIP() << "source tree not found";
    // Captures the name and a decimal value, with or without parentheses and an L suffix.
    std::regex win32Def(R"(#define\s+((?:ERROR|RPC_S|RPC_X|EPT_S)_\w+|WAIT_TIMEOUT|NO_ERROR)\s+\(?(\d+)L?\)?)");
    // Matches values written as a cast, such as ((HRESULT)0x80004005L), with exactly eight hex
    // digits.
    std::regex hexDef(R"(#define\s+(\w+)\s+\(\s*\(\s*HRESULT\s*\)\s*(0x[0-9A-Fa-f]{8})L?\s*\))");
    // A set, so a code that several headers define in the same way is reported once, in sorted
    // order.
    std::set<std::string> missing;
    size_t seen = 0;
    for (const auto& layer : fs::directory_iterator(src / "platform")) {
        if (!layer.is_directory()) continue;
        // Looks just one level down: headers in deeper subfolders of a layer are not read.
        for (const auto& f : fs::directory_iterator(layer.path())) {
            if (f.path().extension() != ".h") continue;
            std::ifstream in(f.path());
            std::string line;
            while (std::getline(in, line)) {
                std::smatch m;
                if (std::regex_search(line, m, win32Def)) {
                    ++seen;
                    DWORD code = static_cast<DWORD>(std::stoul(m[2]));
                    if (sysText(code).empty()) missing.insert(m[1].str() + "=" + m[2].str());
                } else if (std::regex_search(line, m, hexDef)) {
                    DWORD code = static_cast<DWORD>(std::stoul(m[2], nullptr, 16));
                    bool mapiRange = (code & 0xFFFF0000u) == 0x80040000u;
                    // The two flags must agree: a code in the 0x8004 range must have an empty
                    // text, any other a non-empty one. For 0x8004010F both are true and it passes;
                    // an HRESULT outside the range with no text gives false against true and is
                    // recorded.
                    if (mapiRange != sysText(code).empty()) missing.insert(m[1].str() + (mapiRange ? " has a text" : ""));
                }
            }
        }
    }
    // Keeps the test from passing on nothing, for instance if the pattern stopped matching the
    // headers. Only matches of the decimal pattern are counted.
    EXPECT_GT(seen, 50u);
    std::ostringstream list;
    for (const auto& m : missing) list << m << " ";
    EXPECT_TRUE(missing.empty()) << list.str();
}

// The hook and the file are independent sinks. The variable is honoured call by call: once it is
// unset, "hook only" reaches the hook but not the file. A null string reaches neither.
TEST(OutputDebugString, HookAndFileSink) {
    std::vector<std::string> seen;
    // The hook is a plain function pointer, so the lambda captures nothing and gets the vector
    // through the context argument.
    NtxSetDebugOutputHook([](const char* t, void* ctx) { static_cast<std::vector<std::string>*>(ctx)->push_back(t); },
                          &seen);
    std::string file = ntx::UserRoot() + "/debug.out";
    ::setenv("NTX_DEBUG_OUTPUT", file.c_str(), 1);
    OutputDebugString("first line\n");
    OutputDebugString("second\n");
    OutputDebugString(nullptr);
    ::unsetenv("NTX_DEBUG_OUTPUT");
    OutputDebugString("hook only\n");
    // Removed before the test ends, because the hook's context points at a local vector.
    NtxSetDebugOutputHook(nullptr, nullptr);
    OutputDebugString("nowhere\n");

    EXPECT_EQ(seen, (std::vector<std::string>{"first line\n", "second\n", "hook only\n"}));
    std::ifstream in(file);
    std::stringstream all;
    all << in.rdbuf();
    EXPECT_EQ(all.str(), "first line\nsecond\n");
}

TEST(Memory, FixedAndMoveableBlocks) {
    // Fixed: the handle is the address.
    HGLOBAL fixed = GlobalAlloc(GPTR, 16);
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(GlobalLock(fixed), fixed);
    EXPECT_EQ(static_cast<char*>(fixed)[15], 0);
    EXPECT_EQ(GlobalSize(fixed), 16u);

    // Moveable: a 32-bit handle, locked to a stable zeroed address.
    HGLOBAL mov = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 100);
    ASSERT_NE(mov, nullptr);
    EXPECT_LT(reinterpret_cast<uintptr_t>(mov), 0x80000000u);
    char* p = static_cast<char*>(GlobalLock(mov));
    ASSERT_NE(p, nullptr);
    EXPECT_NE(static_cast<void*>(p), mov);
    EXPECT_EQ(std::count(p, p + 100, 0), 100);
    std::strcpy(p, "kept");
    // A second lock returns the same address and raises the lock count to two, so it takes two
    // unlocks to release the block.
    EXPECT_EQ(GlobalLock(mov), p);
    EXPECT_TRUE(GlobalUnlock(mov));  // still locked once
    // FALSE from GlobalUnlock can mean either "no longer locked" or "failed", and the last error
    // tells them apart. Setting 99 first proves that the call itself writes the 0.
    SetLastError(99);
    EXPECT_FALSE(GlobalUnlock(mov));  // now unlocked: FALSE with 0
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(GlobalHandle(p), mov);
    EXPECT_EQ(GlobalSize(mov), 100u);

    // The block is unlocked at this point. The handle stays the same but the address may change,
    // so the block is locked again and p is not used after this.
    HGLOBAL bigger = GlobalReAlloc(mov, 4000, GMEM_MOVEABLE | GMEM_ZEROINIT);
    ASSERT_EQ(bigger, mov);
    char* q = static_cast<char*>(GlobalLock(mov));
    EXPECT_STREQ(q, "kept");
    // The last byte of the grown part; GMEM_ZEROINIT covers the added bytes as well.
    EXPECT_EQ(q[3999], 0);
    GlobalUnlock(mov);

    // Null means success. On failure GlobalFree returns the handle it was given, which is what the
    // second free of mov checks.
    EXPECT_EQ(GlobalFree(mov), nullptr);
    EXPECT_EQ(GlobalFree(fixed), nullptr);
    // A freed handle is refused, not reused blindly.
    EXPECT_EQ(GlobalFree(mov), mov);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(GlobalLock(mov), nullptr);
    EXPECT_EQ(GlobalSize(mov), 0u);

    // A zero-byte request still yields a real handle that has to be freed.
    HLOCAL local = LocalAlloc(LPTR, 0);
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(LocalSize(local), 0u);
    EXPECT_EQ(LocalFree(local), nullptr);
    EXPECT_EQ(LocalFree(nullptr), nullptr);

    EXPECT_TRUE(IsBadReadPtr(nullptr, 1));
    EXPECT_TRUE(IsBadWritePtr(nullptr, 1));
    int x = 0;
    EXPECT_FALSE(IsBadReadPtr(&x, sizeof x));
    // A length of zero touches no bytes, so it is not reported as bad.
    EXPECT_FALSE(IsBadWritePtr(&x, 0));
}

}  // namespace
