// The renderers against a fake converter in a test install folder: the list
// and field files byte for byte, the argument vectors, clean-up on every
// path; unique temporary names; the wait that keeps the thread's messages
// flowing; the registry helpers.
#include "Render.h"
#include "Util.h"
#include "dcx.h"

#include <gtest/gtest.h>
#include <ntx_registry.h>
#include <ntx_win32.h>
#include <windows.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Must match the key Render.cpp reads: each constant is local to its file, so changing one does
// not change the other.
const char kOrbKey[] = "SOFTWARE\\NorvelTelvix";

// A missing file reads as an empty string, so tests that must tell the two apart use fs::exists.
std::string Slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}
void Spit(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

// <folder>/<prefix><4 lower-case hex digits>.<ext>
bool IsTempName(const std::string& name, const fs::path& folder, const std::string& prefix, const std::string& ext) {
    const std::string head = folder.string() + "/" + prefix, tail = "." + ext;
    // Settling the length first keeps the compares and the digit loop inside name: for "tvl" and
    // "TMP" exactly four characters remain between "<folder>/tvl" and ".TMP".
    if (name.size() != head.size() + 4 + tail.size()) return false;
    if (name.compare(0, head.size(), head) != 0 || name.compare(head.size() + 4, tail.size(), tail) != 0) return false;
    for (size_t i = head.size(); i < head.size() + 4; ++i)
        if (!std::isdigit(static_cast<unsigned char>(name[i])) && (name[i] < 'a' || name[i] > 'f')) return false;
    return true;
}

// Arguments the fake recorded, in order (all calls).
std::vector<std::string> Args(const fs::path& calls) {
    std::vector<std::string> out;
    std::ifstream f(calls);
    for (std::string line; std::getline(f, line);)
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') out.push_back(line.substr(1, line.size() - 2));
    return out;
}

// The fake's output: one page with a bar on line 10.
bool IsFakeDcx(const fs::path& p) {
    std::vector<ntxdcx::Page> pages;
    std::string why;
    return ntxdcx::ReadDcxFile(p, pages, &why) && pages.size() == 1 && pages[0].inkCount() == 1728 && pages[0].ink(5, 10);
}

// Builds an install folder, a temporary folder and the registry values that lead the renderers to
// them. One test also calls SetUp itself, once for each of its cases.
class RenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::path(NtxGetEnv("NTX_ROOT"));
        // The blank in the name makes tests fail if a path is split at blanks on its way to the
        // converter.
        install = root / "install dir";
        temp = root / "temp";
        fs::create_directories(install);
        fs::create_directories(temp);
        const fs::path fake = fs::path(NtxGetEnv("NTX_BIN_DIR")) / "util_fake_converter";
        ASSERT_TRUE(fs::exists(fake)) << fake;
        // One program plays both converters and tells them apart by the name it is started under,
        // so the links carry the names Render looks up.
        fs::create_symlink(fake, install / "dcxmaker");
        fs::create_symlink(fake, install / "faxrender");
        // Open creates the key when it is missing; WriteRegString alone would fail, as it needs an
        // existing subkey.
        CUtilRegKey key;
        ASSERT_TRUE(key.Open(HKEY_LOCAL_MACHINE, kOrbKey));
        ASSERT_TRUE(WriteRegString(HKEY_LOCAL_MACHINE, kOrbKey, "Path", install.c_str()));
        ASSERT_TRUE(WriteRegString(HKEY_LOCAL_MACHINE, kOrbKey, "Temp", temp.c_str()));
    }
    size_t TempFiles() { return static_cast<size_t>(std::distance(fs::directory_iterator(temp), fs::directory_iterator())); }

    fs::path root, install, temp;
};

TEST_F(RenderTest, DcxListFileAndArgumentsThenTheListIsRemoved) {
    CDcxRender r;
    ASSERT_TRUE(r.Open());
    const std::string list = static_cast<const char*>(r.m_strFile);
    EXPECT_TRUE(IsTempName(list, temp, "tvl", "TMP")) << list;
    struct stat st {};
    ASSERT_EQ(stat(list.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_TRUE(r.AddFile("/data/first.txt"));
    EXPECT_FALSE(r.AddFile(""));
    EXPECT_FALSE(r.AddFile(NULL));
    // One character more than the longest path AddFile accepts.
    EXPECT_FALSE(r.AddFile(std::string(MAX_PATH + 1, 'x').c_str()));
    EXPECT_TRUE(r.AddFile("/data/a name with blanks.png"));
    ASSERT_TRUE(r.Close());
    const fs::path out = root / "out put.dcx";
    ASSERT_TRUE(r.Render(out.c_str()));

    // The first path takes 16 bytes with its zero, the second 29 and the end of the list 1, which
    // makes 46; the explicit length keeps the zeros in the string.
    EXPECT_EQ(Slurp(install / "input.bin"), std::string("/data/first.txt\0/data/a name with blanks.png\0\0", 46));
    const std::string prog = (install / "dcxmaker").string();
    EXPECT_EQ(Args(install / "calls.txt"), (std::vector<std::string>{prog, list, out.string()}));
    EXPECT_TRUE(IsFakeDcx(out));
    EXPECT_FALSE(fs::exists(list));
    EXPECT_TRUE(r.m_strFile.IsEmpty());
    EXPECT_EQ(r.m_pFile, nullptr);
    EXPECT_FALSE(r.Render(out.c_str()));  // used once
}

// Each case breaks one condition in a fresh set-up and states whether the converter ran and
// whether the list outlives Render. Only with the link removed does Render return before its
// clean-up.
TEST_F(RenderTest, DcxFailuresStillRemoveTheListButAMissingConverterLeavesIt) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool ran;
        bool listKept;
    };
    const std::vector<Case> cases = {
        {"converter fails", [&] { Spit(install / "fake.exit", "2"); }, true, false},
        {"no Path value", [&] { dwRegDelValue(HKEY_LOCAL_MACHINE, kOrbKey, "Path"); }, false, false},
        {"empty Path value", [&] { WriteRegString(HKEY_LOCAL_MACHINE, kOrbKey, "Path", ""); }, false, false},
        {"no converter", [&] { fs::remove(install / "dcxmaker"); }, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp makes the links anew, and create_symlink fails on an existing one, so the old
        // folders go first. SetUp also restores a "Path" that the case before deleted or emptied.
        fs::remove_all(install);
        fs::remove_all(temp);
        SetUp();
        c.arrange();
        CDcxRender r;
        ASSERT_TRUE(r.Open());
        // A list with no documents is one zero byte.
        ASSERT_TRUE(r.Close());
        const std::string list = static_cast<const char*>(r.m_strFile);
        EXPECT_FALSE(r.Render((root / "x.dcx").c_str()));
        EXPECT_EQ(fs::exists(install / "calls.txt"), c.ran);
        if (c.ran) {
            EXPECT_EQ(Slurp(install / "input.bin"), std::string(1, '\0'));
        }
        EXPECT_EQ(fs::exists(list), c.listKept);
    }
}

// Records stay in call order, followed by the unwritten fields in index order. Calls that are
// refused or carry no data leave no trace, so fields 6 and 15 appear empty at the end.
TEST_F(RenderTest, FieldFileHoldsTheCallersRecordsThenEveryUnwrittenFieldEmpty) {
    CRtfRender r;
    ASSERT_TRUE(r.Open());
    const std::string fields = static_cast<const char*>(r.m_strFile);
    EXPECT_TRUE(IsTempName(fields, temp, "tvm", "TMP")) << fields;
    EXPECT_TRUE(r.SetField("<<SJ>>", "Quarterly {report}"));   // case ignored: marks <<sj>>
    EXPECT_TRUE(r.SetField(6, NULL));                           // nothing written yet
    EXPECT_TRUE(r.SetField("<<xx>>", "free"));                  // written, marks nothing
    const BYTE body[] = {'l', 'i', 'n', 'e', '\r', '\n', 0xE9};
    EXPECT_TRUE(r.SetFieldData(16, body, sizeof body));
    const BYTE withZero[] = {'a', 0, 'b'};
    EXPECT_FALSE(r.SetFieldData(15, withZero, sizeof withZero));
    EXPECT_TRUE(r.SetFieldData(15, body, 0));
    EXPECT_FALSE(r.SetField(17, "x"));
    ASSERT_TRUE(r.Close());

    // The three records take 7 + 19, 7 + 5 and 7 + 8 bytes, 53 in all; a name is stored as the
    // caller spelled it, here in capitals.
    std::string want("<<SJ>>\0Quarterly {report}\0<<xx>>\0free\0<<mg>>\0line\r\n\xE9\0", 53);
    // Fields 14 (<<sj>>) and 16 (<<mg>>) are already there; each of the other 15 is its name, the
    // zero that ends it and the zero of its empty text.
    for (int i = 0; i < RTF_FIELD_COUNT; ++i)
        if (i != 14 && i != 16) want += std::string(g_szRtfFieldNames[i]) + std::string(2, '\0');

    const fs::path tmpl = root / "cover page.rtf", out = root / "cover.dcx";
    Spit(tmpl, "{\\rtf1 <<sn>>}");
    // Old contents give the "output-empty=1" check below its meaning: Render must have emptied the
    // file before the fake starts.
    Spit(out, "stale contents");
    ASSERT_TRUE(r.Render(tmpl.c_str(), out.c_str()));
    EXPECT_EQ(Slurp(install / "input.bin"), want);
    const std::string prog = (install / "faxrender").string();
    EXPECT_EQ(Args(install / "calls.txt"), (std::vector<std::string>{prog, "/pt", tmpl.string(), fields,
                                                                       "Attachment Rendering", out.string()}));
    EXPECT_NE(Slurp(install / "calls.txt").find("output-empty=1"), std::string::npos);
    EXPECT_FALSE(fs::exists(fields));
    EXPECT_TRUE(IsFakeDcx(out));
}

// With the hive read only, the readers get by with KEY_QUERY_VALUE, while WriteRegString asks for
// KEY_ALL_ACCESS and must fail.
TEST_F(RenderTest, AUserReadsTheMachinesValuesItMayNotChange) {
    NtxRegSetReadOnly(HKEY_LOCAL_MACHINE, true);
    CDcxRender r;
    ASSERT_TRUE(r.Open());  // "Temp" read
    const std::string list = static_cast<const char*>(r.m_strFile);
    // If "Temp" could not be read, the list would go to the system's temporary folder instead.
    EXPECT_EQ(fs::path(list).parent_path(), temp);
    ASSERT_TRUE(r.AddFile("/a"));
    ASSERT_TRUE(r.Close());
    EXPECT_TRUE(r.Render((root / "o.dcx").c_str()));  // "Path" read
    EXPECT_FALSE(WriteRegString(HKEY_LOCAL_MACHINE, kOrbKey, "Temp", "/elsewhere"));
    NtxRegSetReadOnly(HKEY_LOCAL_MACHINE, false);
}

TEST_F(RenderTest, RtfWithoutOpenPassesNullAndMissingTemplateRunsNothing) {
    const fs::path tmpl = root / "c.rtf", out = root / "c.dcx";
    Spit(tmpl, "{\\rtf1 x}");
    CRtfRender r;
    ASSERT_TRUE(r.Render(tmpl.c_str(), out.c_str()));
    std::vector<std::string> args = Args(install / "calls.txt");
    // The order is program, "/pt", template, fields, title, output, so index 3 is the field file's
    // place.
    ASSERT_EQ(args.size(), 6u);
    EXPECT_EQ(args[3], "NULL");

    // The first run's log must go, or it would hide whether r2 started the converter.
    fs::remove(install / "calls.txt");
    CRtfRender r2;
    ASSERT_TRUE(r2.Open());
    ASSERT_TRUE(r2.Close());
    const std::string fields = static_cast<const char*>(r2.m_strFile);
    // The missing template stops the run but not the clean-up, so the field file is gone
    // afterwards.
    EXPECT_FALSE(r2.Render((root / "missing.rtf").c_str(), out.c_str()));
    EXPECT_FALSE(fs::exists(install / "calls.txt"));
    EXPECT_FALSE(fs::exists(fields));
    CRtfRender r3;
    EXPECT_FALSE(r3.SetField(0, "no file"));
    r3.Abort();
}

TEST_F(RenderTest, AbortLeavesTheFileAndCloseAfterAbortFails) {
    CRtfRender r;
    ASSERT_TRUE(r.Open());
    ASSERT_TRUE(r.SetField(0, "Ann"));
    const std::string fields = static_cast<const char*>(r.m_strFile);
    r.Abort();
    EXPECT_EQ(r.m_pFile, nullptr);
    EXPECT_TRUE(fs::exists(fields));
    EXPECT_FALSE(r.Close());
    // The 11 bytes are the one field that was set; the other 16 would come from Close, which fails
    // once Abort has dropped the file object.
    EXPECT_EQ(Slurp(fields), std::string("<<sn>>\0Ann\0", 11));
}

TEST_F(RenderTest, WriteErrorsAnswerFalse) {
    CDcxRender r;
    ASSERT_TRUE(r.Open());
    // A failing WriteFile makes CFile throw, which the renderers must turn into FALSE. Close fails
    // as well, because it still has the final zero to write.
    NtxFaultInject("WriteFile", "*", ERROR_DISK_FULL, -1);
    EXPECT_FALSE(r.AddFile("/a"));
    EXPECT_FALSE(r.Close());
    NtxFaultClear();
    r.Abort();

    // The fields never set are written by Close: failing there fails it.
    CRtfRender fields;
    ASSERT_TRUE(fields.Open());
    ASSERT_TRUE(fields.SetField(0, "Ann"));
    NtxFaultInject("WriteFile", "*", ERROR_DISK_FULL, -1);
    EXPECT_FALSE(fields.Close());
    NtxFaultClear();
    fields.Abort();
}

TEST_F(RenderTest, UniqueNamesSkipNamesInUseAndReserveTheirFile) {
    // Every name the next few counters would give is taken.
    const unsigned now = static_cast<unsigned>(time(NULL));
    std::set<unsigned> taken;
    // The search starts from the same clock, so these four names lie in its way even if up to
    // three seconds pass before the call.
    for (unsigned c = now; c < now + 4; ++c) {
        char sz[32];
        std::snprintf(sz, sizeof sz, "tst%04x.dat", c & 0xFFFF);
        Spit(temp / sz, "in use");
        // Only the low 16 bits reach the name, so the masked value is what compares with the
        // returned WORD.
        taken.insert(c & 0xFFFF);
    }
    char name[MAX_PATH];
    WORD w = GetUniqueTempName(temp.c_str(), "tst", "dat", name);
    EXPECT_EQ(taken.count(w), 0u) << w;
    char want[64];
    std::snprintf(want, sizeof want, "/tst%04x.dat", w);
    EXPECT_EQ(std::string(name), temp.string() + want);
    EXPECT_TRUE(fs::exists(name));
    EXPECT_EQ(fs::file_size(name), 0u);
    for (unsigned c : taken) {
        char sz[32];
        std::snprintf(sz, sizeof sz, "tst%04x.dat", c);
        EXPECT_EQ(Slurp(temp / sz), "in use");
    }
    // No folder given: the "Temp" value; a trailing slash is not doubled;
    // no extension: "TMP".
    GetUniqueTempName(NULL, "abc", NULL, name);
    EXPECT_TRUE(IsTempName(name, temp, "abc", "TMP")) << name;
    GetUniqueTempName((temp.string() + "/").c_str(), "d", "x", name);
    EXPECT_TRUE(IsTempName(name, temp, "d", "x")) << name;
    // A folder that is not there gives no name.
    GetUniqueTempName((root / "nowhere").c_str(), "d", "x", name);
    EXPECT_STREQ(name, "");
}

// A timer procedure receives no pointer from the caller, so the count and the path are globals.
int g_timerTicks = 0;
std::string g_goFile;
void CALLBACK OnTimer(HWND, UINT, UINT_PTR, DWORD) {
    if (++g_timerTicks == 1) Spit(g_goFile, "go");
}

// The fake waits for a file that only the timer writes, and the timer runs only if the wait
// dispatches messages. Otherwise the fake gives up after 20 s with exit code 3, well before the
// default limit of 150 s, and the first run answers FALSE.
TEST_F(RenderTest, WaitDispatchesTheThreadsMessagesAndKeepsAQuit) {
    // The fake goes on only once the waiting thread's timer has run.
    g_goFile = (root / "go").string();
    Spit(install / "fake.waitfor", g_goFile);
    UINT_PTR t = SetTimer(NULL, 0, 20, OnTimer);
    ASSERT_NE(t, 0u);
    // ExecuteAndWait takes a single string, so paths with blanks must be quoted here; with no
    // application given, the first quoted part names the program.
    const std::string cmd = "\"" + (install / "dcxmaker").string() + "\" \"" + (root / "a list").string() + "\" out.dcx";
    EXPECT_TRUE(ExecuteAndWait(NULL, install.c_str(), cmd.c_str()));
    KillTimer(NULL, t);
    EXPECT_GE(g_timerTicks, 1);
    EXPECT_EQ(Args(install / "calls.txt"),
              (std::vector<std::string>{(install / "dcxmaker").string(), (root / "a list").string(), "out.dcx"}));
    EXPECT_TRUE(fs::exists(install / "out.dcx"));  // ran in the given folder

    // A WM_QUIT met during the wait comes back afterwards.
    fs::remove(install / "fake.waitfor");
    Spit(install / "fake.exit", "1");
    PostQuitMessage(7);
    // FALSE comes from the exit code 1, not from the quit. The program's path is passed apart from
    // argv, so argv[0] can be the bare name.
    EXPECT_FALSE(ExecuteAndWaitArgv((install / "dcxmaker").string(), {"dcxmaker", "l", "o"}, install.c_str()));
    MSG msg;
    // PM_REMOVE also takes the quit off the queue, so it does not reach a later test.
    ASSERT_TRUE(PeekMessage(&msg, NULL, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(msg.wParam, 7u);

    EXPECT_FALSE(ExecuteAndWait(NULL, install.c_str(), "\"/no/such/program\" a b"));
}

TEST_F(RenderTest, RegistryHelpersNeedAnExistingSubkey) {
    const char kSub[] = "SOFTWARE\\NorvelTelvix\\RenderTest";
    EXPECT_FALSE(WriteRegString(HKEY_LOCAL_MACHINE, kSub, "A", "x"));  // missing key: not created
    EXPECT_FALSE(WriteRegString(HKEY_LOCAL_MACHINE, "", "A", "x"));
    EXPECT_FALSE(WriteRegString(HKEY_LOCAL_MACHINE, NULL, "A", "x"));
    {
        CUtilRegKey key;
        ASSERT_TRUE(key.Open(HKEY_LOCAL_MACHINE, kSub));  // created
        EXPECT_TRUE(key.m_bOpened);
        CUtilRegKey borrowed;
        // The holder converts to its HKEY, and leaving out the subkey makes Open borrow that key.
        ASSERT_TRUE(borrowed.Open(key));
        EXPECT_FALSE(borrowed.m_bOpened);
        EXPECT_TRUE(borrowed.Close());
        DWORD probe = 0, cbProbe = sizeof probe;
        EXPECT_EQ(RegQueryValueEx(key, "none", NULL, NULL, reinterpret_cast<LPBYTE>(&probe), &cbProbe),
                  ERROR_FILE_NOT_FOUND);  // the borrowed key stays open
    }
    ASSERT_TRUE(WriteRegString(HKEY_LOCAL_MACHINE, kSub, "S", "hello"));
    // Four different bytes, so a change in their order would show in the comparison.
    const DWORD dw = 0x01020304;
    ASSERT_TRUE(WriteRegValue(HKEY_LOCAL_MACHINE, kSub, "D", REG_DWORD, reinterpret_cast<const BYTE*>(&dw), sizeof dw));

    char sz[16];
    DWORD cb = sizeof sz;
    ASSERT_TRUE(ReadRegString(HKEY_LOCAL_MACHINE, kSub, "S", sz, &cb));
    EXPECT_STREQ(sz, "hello");
    EXPECT_EQ(cb, 6u);
    // "hello" needs 6 bytes with its zero.
    cb = 4;
    EXPECT_FALSE(ReadRegString(HKEY_LOCAL_MACHINE, kSub, "S", sz, &cb));  // too small
    cb = sizeof sz;
    // The four bytes of "D" fit the buffer, so it is the type check that refuses them.
    EXPECT_FALSE(ReadRegString(HKEY_LOCAL_MACHINE, kSub, "D", sz, &cb));  // not a string
    DWORD type = 0, got = 0;
    cb = sizeof got;
    ASSERT_TRUE(ReadRegValue(HKEY_LOCAL_MACHINE, kSub, "D", &type, reinterpret_cast<LPBYTE>(&got), &cb));
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(got, dw);
    EXPECT_FALSE(ReadRegValue(HKEY_LOCAL_MACHINE, kSub, "missing", &type, reinterpret_cast<LPBYTE>(&got), &cb));
    EXPECT_FALSE(ReadRegValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Nowhere", "D", &type, reinterpret_cast<LPBYTE>(&got), &cb));
}

}  // namespace
