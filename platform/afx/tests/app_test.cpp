// The application object: start-up through AfxWinMain and afxmain, the
// command line, the profile in the registry and in ini files, command
// routing and module state.
#include <afx.h>

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Start-up.

class CRecordingApp : public CWinApp {
public:
    // The argument becomes the result of InitInstance, so one class covers both a start that goes
    // ahead and one that is refused.
    explicit CRecordingApp(BOOL init) : CWinApp(NULL), m_init(init) {}
    BOOL InitApplication() override {
        m_trace += "app;";
        return TRUE;
    }
    BOOL InitInstance() override {
        m_trace += "init;";
        return m_init;
    }
    int Run() override {
        m_trace += "run;";
        // Calling the base class keeps the real message loop in the sequence. Its result is not
        // what AfxWinMain returns here, because ExitInstance has the last word on the exit code.
        return CWinApp::Run();
    }
    int ExitInstance() override {
        m_trace += "exit;";
        // A value other than 0 or 1 lets the test tell that the exit code came from this method
        // and not from Run or a default.
        return 17;
    }
    BOOL m_init;
    // Each override appends its own word and a semicolon, so a single string comparison checks the
    // order of the calls, a missing call and a repeated one.
    std::string m_trace;
};

TEST(AppStartup, SequenceAndExitCode) {
    // The words are arrays because argv holds pointers to writable char. One has a blank and one
    // is empty, the two cases in which a joined command line must use quotes to keep the words
    // apart.
    char prog[] = "/opt/ntx/bin/NTXData.bin", a1[] = "two words", a2[] = "-x", a3[] = "";
    char* argv[] = {prog, a1, a2, a3, nullptr};
    {
        // The block ends this application before the next one is built. Its destructor clears the
        // global pointer, which the check after the block relies on.
        CRecordingApp app(TRUE);
        ASSERT_EQ(AfxGetApp(), &app);
        EXPECT_EQ(AfxWinMain(4, argv), 17);
        EXPECT_EQ(app.m_trace, "app;init;run;exit;");
        // The program name is left out of the joined text. Only the words that need quotes get
        // them, so -x stays bare while the empty word becomes a pair of quotes.
        EXPECT_STREQ(app.m_lpCmdLine, "\"two words\" -x \"\"");
        EXPECT_EQ(__argc, 4);
        EXPECT_EQ(AfxGetThread(), &app);
        ASSERT_NE(app.m_pszExeName, nullptr);
        EXPECT_STREQ(app.m_pszAppName, app.m_pszExeName);  // no title string: the module name
        EXPECT_EQ(std::string(app.m_pszProfileName), std::string(app.m_pszExeName) + ".INI");
    }
    EXPECT_EQ(AfxGetApp(), nullptr);
    {
        // With a count of 1 only the program name is passed, although the array still holds the
        // other words. InitInstance returns FALSE here, so Run must be missing from the trace.
        CRecordingApp app(FALSE);
        EXPECT_EQ(AfxWinMain(1, argv), 17);  // ExitInstance still runs and gives the code
        EXPECT_EQ(app.m_trace, "app;init;exit;");
    }
}

TEST(AppStartup, MainOfTheLibraryRunsTheApplication) {
    const char* bin = getenv("NTX_BIN_DIR");
    // Stop here when the variable is unset, since building a std::string from a null pointer is
    // undefined.
    ASSERT_NE(bin, nullptr);
    std::string path = std::string(bin) + "/afx_probe_app";
    for (const char* mode : {"run", "fail"}) {
        // The single quotes make the shell pass "a b" as one argument. Standard error is merged
        // into the pipe so that it shows up in the failure messages below.
        std::string cmd = "'" + path + "' " + mode + " 'a b' 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::array<char, 512> buf{};
        // Pieces are appended as they arrive, so a line longer than the 511 characters that fit in
        // the buffer is still put together whole.
        std::string out;
        while (fgets(buf.data(), buf.size(), p)) out += buf.data();
        // pclose waits for the child and returns a wait status, not an exit code. WIFEXITED has to
        // hold before WEXITSTATUS means anything, and a child killed by a signal stops the test
        // there.
        int status = pclose(p);
        ASSERT_TRUE(WIFEXITED(status));
        // InitApplication, InitInstance, (Run), ExitInstance.
        EXPECT_EQ(WEXITSTATUS(status), std::string(mode) == "run" ? 44 : 43) << out;
        // For the mode "run" the text looked for is cmdline=[run "a b"], which shows that the
        // blank survived the shell, argv and the joining.
        EXPECT_NE(out.find(std::string("cmdline=[") + mode + " \"a b\"]"), std::string::npos) << out;
        EXPECT_NE(out.find("app=[Probe App] exe=[afx_probe_app]"), std::string::npos) << out;
    }
}

// ---------------------------------------------------------------------------
// Command line.

std::vector<char*> Argv(std::vector<std::string>& words) {
    // The pointers refer to the buffers inside the strings. The caller has to keep the words alive
    // and unchanged for as long as it uses the result.
    std::vector<char*> v;
    for (auto& w : words) v.push_back(w.data());
    // The closing null follows the convention for argv. It is not part of the count, which the
    // caller takes from the words.
    v.push_back(nullptr);
    return v;
}

// Each row lists the words after the program name and the three results expected. Both "-" and "/"
// can start a flag, yet "/home/u/my doc.dat" has to come out as a file name and not as an unknown
// flag.
TEST(CommandLine, ParseTable) {
    struct Case {
        std::vector<std::string> args;
        int command;
        const char* file;
        BOOL splash;
    } cases[] = {
        {{}, CCommandLineInfo::FileNew, "", TRUE},
        {{"doc.dat"}, CCommandLineInfo::FileOpen, "doc.dat", TRUE},
        {{"/home/u/my doc.dat"}, CCommandLineInfo::FileOpen, "/home/u/my doc.dat", TRUE},
        {{"/p", "a.dat"}, CCommandLineInfo::FilePrint, "a.dat", TRUE},
        {{"-Embedding"}, CCommandLineInfo::FileNew, "", FALSE},
        {{"-nologo", "x"}, CCommandLineInfo::FileOpen, "x", FALSE},
        {{"-Unregserver"}, CCommandLineInfo::AppUnregister, "", TRUE},
        {{"name:123"}, CCommandLineInfo::FileOpen, "name:123", TRUE},
    };
    CWinApp app("CmdLine");
    // ParseCommandLine takes its words from these globals. They are saved because the loop points
    // them at arrays that die with each pass, and leaving them so would hand dangling pointers to
    // later code.
    int savedArgc = __argc;
    char** savedArgv = __argv;
    for (auto& c : cases) {
        std::vector<std::string> words = {"prog"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        auto argv = Argv(words);
        __argc = static_cast<int>(words.size());
        __argv = argv.data();
        // A new object for each row keeps the command, file name and splash flag of one row from
        // leaking into the next.
        CCommandLineInfo info;
        app.ParseCommandLine(info);
        EXPECT_EQ(info.m_nShellCommand, c.command) << words.back();
        EXPECT_EQ(info.m_strFileName, c.file) << words.back();
        EXPECT_EQ(info.m_bShowSplash, c.splash) << words.back();
    }
    __argc = savedArgc;
    __argv = savedArgv;
}

// Takes the place of the real document manager and records what reaches it, so shell commands can
// be tested without templates, windows or files.
class CFakeDocManager : public CDocManager {
public:
    void AddDocTemplate(CDocTemplate*) override { ++templates; }
    void OnFileNew() override { ++news; }
    void OnFileOpen() override {}
    CDocument* OpenDocumentFile(LPCSTR name) override {
        opened = name;
        return nullptr;  // every open fails
    }
    BOOL SaveAllModified() override { return TRUE; }
    void CloseAllDocuments(BOOL) override {}
    int GetOpenDocumentCount() override { return 0; }
    int templates = 0, news = 0;
    std::string opened;
};

TEST(CommandLine, ShellCommands) {
    CWinApp app("Shell");
    // It must come from new, as the application takes ownership. The raw pointer stays good for
    // the checks because app lives until the end of the test.
    auto* docs = new CFakeDocManager;
    app.m_pDocManager = docs;  // the application deletes it
    // An untouched object describes a start without arguments, so the first call takes the FileNew
    // path and raises news to 1.
    CCommandLineInfo info;
    EXPECT_TRUE(app.ProcessShellCommand(info));
    EXPECT_EQ(docs->news, 1);
    info.m_nShellCommand = CCommandLineInfo::FileOpen;
    info.m_strFileName = "name:123";
    EXPECT_FALSE(app.ProcessShellCommand(info));  // a failed open ends the program
    EXPECT_EQ(docs->opened, "name:123");
    // The file name from the step before is still set, so this also shows that the command alone
    // decides and a leftover name opens nothing that could fail.
    info.m_nShellCommand = CCommandLineInfo::FileNothing;
    EXPECT_TRUE(app.ProcessShellCommand(info));
}

// ---------------------------------------------------------------------------
// Profile.

class Profile : public ::testing::Test {
protected:
    void SetUp() override {
        m_app = std::make_unique<CWinApp>("Profile Test");
        // The name is a malloc string owned by the application, so the old one is freed and the
        // new one comes from strdup. A fixed name keeps the registry path independent of the test
        // binary, and it must be in place before SetRegistryKey derives the profile name from it.
        free(const_cast<char*>(m_app->m_pszExeName));
        m_app->m_pszExeName = strdup("NTXTest");
    }
    std::unique_ptr<CWinApp> m_app;
};

TEST_F(Profile, RegistryValuesRoundTrip) {
    m_app->SetRegistryKey("Test Company");
    // The profile name is now the module name in capitals, without the .INI ending: NTXTest gives
    // NTXTEST.
    EXPECT_STREQ(m_app->m_pszProfileName, "NTXTEST");

    // Reads of missing things answer the default and create nothing.
    EXPECT_EQ(m_app->GetProfileString("Settings", "Name", "dflt"), "dflt");
    EXPECT_EQ(m_app->GetProfileInt("Settings", "Count", 9), 9u);
    HKEY h = NULL;
    // This looks for the application's own key, above the section, so a read that created either
    // one would be noticed. It needs a registry in which no earlier run left that key.
    EXPECT_NE(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Test Company\\NTXTEST", 0, KEY_READ, &h), ERROR_SUCCESS);

    // The two escaped bytes are one accented letter in UTF-8. The escape ends before the l only
    // because l is no hex digit.
    EXPECT_TRUE(m_app->WriteProfileString("Settings", "Name", "h\xC3\xA9llo"));
    EXPECT_TRUE(m_app->WriteProfileInt("Settings", "Count", -2));
    EXPECT_EQ(m_app->GetProfileString("Settings", "Name"), "h\xC3\xA9llo");
    // GetProfileInt returns an unsigned value, so the cast is needed to get the sign back.
    EXPECT_EQ(static_cast<int>(m_app->GetProfileInt("Settings", "Count", 0)), -2);
    // Each kind reads only its own type.
    EXPECT_EQ(m_app->GetProfileString("Settings", "Count", "d"), "d");
    EXPECT_EQ(m_app->GetProfileInt("Settings", "Name", 5), 5u);

    // The values are where other programs look for them.
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Test Company\\NTXTEST\\Settings", 0, KEY_READ, &h),
              ERROR_SUCCESS);
    // size goes in as the room available and comes back as the bytes stored, so it has to be set
    // before the query.
    DWORD type = 0, value = 0, size = sizeof value;
    EXPECT_EQ(RegQueryValueEx(h, "Count", NULL, &type, reinterpret_cast<LPBYTE>(&value), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    // The bits of -2 in 32-bit two's complement.
    EXPECT_EQ(value, 0xFFFFFFFEu);
    // A string stored without its terminator still reads back whole.
    EXPECT_EQ(RegCloseKey(h), ERROR_SUCCESS);
    // The caller owns the key that GetSectionKey returns and has to close it.
    HKEY w = m_app->GetSectionKey("Settings");
    ASSERT_NE(w, nullptr);
    // The length 3 leaves out the terminating zero; a complete write of "abc" would pass 4.
    EXPECT_EQ(RegSetValueEx(w, "Raw", 0, REG_SZ, reinterpret_cast<const BYTE*>("abc"), 3), ERROR_SUCCESS);
    RegCloseKey(w);
    EXPECT_EQ(m_app->GetProfileString("Settings", "Raw"), "abc");

    EXPECT_TRUE(m_app->WriteProfileString("Settings", "Name", NULL));  // deletes the value
    EXPECT_EQ(m_app->GetProfileString("Settings", "Name", "gone"), "gone");
    EXPECT_TRUE(m_app->WriteProfileString("Settings", NULL, NULL));  // deletes the section
    // Count was still -2 until the section went, so getting the default 3 shows that the deletion
    // took every value and not just Name.
    EXPECT_EQ(m_app->GetProfileInt("Settings", "Count", 3), 3u);
}

TEST_F(Profile, IniFileWithoutRegistryKey) {
    std::string ini = std::string(getenv("NTX_USER_ROOT")) + "/profile.ini";
    // SetRegistryKey is not called in this test, so the profile functions treat m_pszProfileName
    // as an ini file. The string is swapped by free and strdup, as in SetUp, because the
    // application owns it.
    free(const_cast<char*>(m_app->m_pszProfileName));
    m_app->m_pszProfileName = strdup(ini.c_str());
    EXPECT_TRUE(m_app->WriteProfileString("Main", "Key", "value"));
    EXPECT_TRUE(m_app->WriteProfileInt("Main", "Number", 42));
    EXPECT_EQ(m_app->GetProfileString("Main", "Key"), "value");
    EXPECT_EQ(m_app->GetProfileInt("Main", "Number", 0), 42u);
    EXPECT_EQ(m_app->GetProfileString("Main", "Missing", "d"), "d");
}

// ---------------------------------------------------------------------------
// Command routing.

class CBaseTarget : public CCmdTarget {
public:
    void OnBase() { m_log += "base;"; }
    // The log lives in the base class so that handlers of both classes write to the same string.
    std::string m_log;
    DECLARE_MESSAGE_MAP()
};

class CTarget : public CBaseTarget {
public:
    void OnOpen() { m_log += "open;"; }
    void OnRange(UINT id) { m_log += "range" + std::to_string(id) + ";"; }
    // The result tells the router whether the command was dealt with. For 301 the handler runs and
    // logs, but its FALSE makes OnCmdMsg report the command as unhandled.
    BOOL OnMaybe(UINT id) {
        m_log += "maybe;";
        return id == 300;
    }
    // The table passes no CCmdUI, so the handler has to cope with null, and the logged word shows
    // which case occurred.
    void OnUpdate(CCmdUI* p) { m_log += p ? "update;" : "update-null;"; }
    DECLARE_MESSAGE_MAP()
};

// Routing searches the map of the most derived class first and then goes on to the base map.
// Command 101 stands in both maps and reaches only OnOpen, while 100 is found here after the
// search of CTarget's map fails.
BEGIN_MESSAGE_MAP(CBaseTarget, CCmdTarget)
    ON_COMMAND(100, OnBase)
    ON_COMMAND(101, OnBase)
END_MESSAGE_MAP()

BEGIN_MESSAGE_MAP(CTarget, CBaseTarget)
    ON_COMMAND(101, OnOpen)
    ON_COMMAND_RANGE(200, 202, OnRange)
    ON_COMMAND_EX(300, OnMaybe)
    ON_COMMAND_EX(301, OnMaybe)
    ON_UPDATE_COMMAND_UI(101, OnUpdate)
END_MESSAGE_MAP()

TEST(CommandRouting, MapsAndBaseMaps) {
    CTarget t;
    struct Case {
        UINT id;
        int code;
        BOOL handled;
        const char* log;
    } cases[] = {
        {100, CN_COMMAND, TRUE, "base;"},       // found in the base map
        {101, CN_COMMAND, TRUE, "open;"},       // the derived map wins
        {201, CN_COMMAND, TRUE, "range201;"},   // handler gets the id
        {203, CN_COMMAND, FALSE, ""},
        {300, CN_COMMAND, TRUE, "maybe;"},
        {301, CN_COMMAND, FALSE, "maybe;"},     // an EX handler may decline
        {101, static_cast<int>(CN_UPDATE_COMMAND_UI), TRUE, "update-null;"},
        {100, static_cast<int>(CN_UPDATE_COMMAND_UI), FALSE, ""},
    };
    // The code is part of the match as well as the id: 100 has a command handler but no update
    // handler, so the last row is unhandled.
    for (const auto& c : cases) {
        t.m_log.clear();
        EXPECT_EQ(t.OnCmdMsg(c.id, c.code, nullptr, nullptr), c.handled) << c.id;
        EXPECT_EQ(t.m_log, c.log) << c.id;
    }
    // Passing an info structure turns the call into a question about who would handle the command.
    // Id 202 is the upper end of the range, which is inclusive.
    AFX_CMDHANDLERINFO info{};
    t.m_log.clear();
    EXPECT_TRUE(t.OnCmdMsg(202, CN_COMMAND, nullptr, &info));
    EXPECT_EQ(info.pTarget, &t);
    EXPECT_EQ(t.m_log, "");  // asking runs nothing
}

// ---------------------------------------------------------------------------
// Module state.

TEST(ModuleState, ManageStateSwitchesForTheScope) {
    HINSTANCE appRes = AfxGetResourceHandle();
    AFX_MODULE_STATE library;
    // The handle is only a marker to compare with. No resource may be loaded through it.
    library.m_hCurrentResourceHandle = reinterpret_cast<HINSTANCE>(0x1234);
    {
        // The macro declares a local object that restores the previous state when the block ends,
        // so the braces decide how long the switch lasts.
        AFX_MANAGE_STATE(&library);
        EXPECT_EQ(AfxGetResourceHandle(), reinterpret_cast<HINSTANCE>(0x1234));
        EXPECT_EQ(AfxResourceChain().front(), reinterpret_cast<HINSTANCE>(0x1234));
        AfxSetResourceHandle(reinterpret_cast<HINSTANCE>(0x5678));  // changes the library's state
    }
    // The change made inside the block stayed with the library's state, and the application's
    // handle is what it was before.
    EXPECT_EQ(library.m_hCurrentResourceHandle, reinterpret_cast<HINSTANCE>(0x5678));
    EXPECT_EQ(AfxGetResourceHandle(), appRes);
    // The executable's static state is empty and answers the application's.
    AFX_MODULE_STATE* own = AfxGetStaticModuleState();
    EXPECT_FALSE(own->m_bDLL);
    {
        // Even with this state current, the resource handle has to be the application's, not the
        // empty one stored in the state.
        AFX_MANAGE_STATE(own);
        EXPECT_EQ(AfxGetResourceHandle(), appRes);
    }
}

}  // namespace
