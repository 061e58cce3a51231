// Processes: real children (the ntxw32-child probe records what it got),
// the fake launcher, the program aliases and ntxrunservices.
#include "ntx_win32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// A guard against a hung child, not a measure of speed.
constexpr DWORD kChildGuardMs = 20000;

// getenv may answer null, which std::string cannot be built from, hence the test before the
// conversion. With NTX_BIN_DIR unset the result is empty and childPath() becomes "/ntxw32-child".
std::string binDir() { return std::getenv("NTX_BIN_DIR") ? std::getenv("NTX_BIN_DIR") : ""; }
// Also used as a plain existing folder: StartFailures tries to start it as a program.
std::string rootDir() { return std::getenv("NTX_ROOT") ? std::getenv("NTX_ROOT") : "/tmp"; }
std::string childPath() { return binDir() + "/ntxw32-child"; }

// What one probe child wrote about itself, as parsed by readRecord. Check complete before the
// other fields: an empty record also has showVar and sessionLeader false, so checks for false
// would pass without a child.
struct ChildRecord {
    std::vector<std::string> args;
    // show stays text because the child writes "none" when it was started without a show state.
    std::string cwd, show;
    bool showVar = false, sessionLeader = false, groupLeader = false;
    std::vector<int> fds;
    std::map<std::string, std::string> env;
    bool complete = false;
};

// Each line is a kind, a tab and the rest; unknown kinds are skipped. A missing file is no error
// but gives a default record with complete false, which lets RunServicesStartsEachValue poll for a
// file that does not exist yet.
ChildRecord readRecord(const std::string& path) {
    ChildRecord r;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string kind;
        std::getline(ls, kind, '\t');
        std::string rest;
        // A line without a tab leaves rest empty, which is enough for "done".
        std::getline(ls, rest);
        if (kind == "arg") {
            // An arg line has one more field in front of the text, dropped here: only the first
            // tab in rest is sought, so tabs inside the argument survive. Without a tab, npos + 1
            // wraps to 0 and the whole rest is kept.
            auto tab = rest.find('\t');
            r.args.push_back(rest.substr(tab + 1));
        } else if (kind == "cwd") {
            r.cwd = rest;
        } else if (kind == "show") {
            r.show = rest;
        } else if (kind == "showvar") {
            r.showVar = rest == "1";
        } else if (kind == "fd") {
            r.fds.push_back(std::atoi(rest.c_str()));
        } else if (kind == "session") {
            r.sessionLeader = rest == "1";
        } else if (kind == "group") {
            r.groupLeader = rest == "1";
        } else if (kind == "env") {
            // Cut at the first '=', so "A=b=c" gives the name A and the value "b=c".
            auto eq = rest.find('=');
            r.env[rest.substr(0, eq)] = rest.substr(eq + 1);
        } else if (kind == "done") {
            // Set only by the "done" line, so a file caught half written reads as incomplete.
            r.complete = true;
        }
    }
    return r;
}

// Fixture for real children. They learn where to write through NTXW32_CHILD_OUT in the environment
// block, and the other NTXW32_CHILD_ variables steer how they end; a test sets those before the
// start and reads out_ after the end.
class Spawn : public ::testing::Test {
protected:
    void SetUp() override {
        // The counter keeps the tests of one process apart, the process id keeps several test
        // processes apart.
        static int n = 0;
        out_ = rootDir() + "/child-" + std::to_string(getpid()) + "-" + std::to_string(++n) + ".txt";
        SetEnvironmentVariable("NTXW32_CHILD_OUT", out_.c_str());
    }
    void TearDown() override {
        // A null value deletes the variable. A sleep or exit code left behind would be inherited
        // by the children of the next test.
        for (const char* v : {"NTXW32_CHILD_OUT", "NTXW32_CHILD_EXIT", "NTXW32_CHILD_SIGNAL", "NTXW32_CHILD_SLEEP_MS",
                              "NTXW32_CHILD_ENV"})
            SetEnvironmentVariable(v, nullptr);
        // Null takes back the pretended program path that ProgramLookup sets, so the real one
        // counts again.
        NtxSetModuleFileNameForTest(nullptr);
    }

    // Starts a command line, waits for the end, answers the exit code.
    DWORD run(const std::string& line, DWORD flags = 0, const char* cwd = nullptr, WORD show = SW_HIDE,
              BOOL inherit = FALSE) {
        STARTUPINFO si{};
        si.cb = sizeof si;
        // Set for each start made here, so the child gets a show state;
        // CallerEnvironmentBlockReplacesOurs leaves the flag out and expects "none".
        si.dwFlags = STARTF_USESHOWWINDOW;
        si.wShowWindow = show;
        PROCESS_INFORMATION pi{};
        // CreateProcess takes a writable command line, so it gets a copy and the caller's const
        // string stays as it is.
        std::string copy = line;
        EXPECT_TRUE(CreateProcess(nullptr, copy.data(), nullptr, nullptr, inherit, flags, nullptr, cwd, &si, &pi))
            << GetLastError();
        // pi was zeroed, so a null handle means that nothing started and there is nothing to wait
        // for or close. The value returned matches no exit code the tests expect.
        if (!pi.hProcess) return 0xFFFFFFFFu;
        // EXPECT and not ASSERT, since ASSERT returns without a value and does not compile in a
        // function that returns one. The wait must come before the exit code is read, as a running
        // process answers STILL_ACTIVE.
        EXPECT_EQ(WaitForSingleObject(pi.hProcess, kChildGuardMs), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(pi.hThread, 0), WAIT_OBJECT_0);  // signalled with the process
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
        // Process and thread are two handles, each owned by the caller and closed separately.
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        return code;
    }

    std::string out_;
};

TEST_F(Spawn, ChildGetsSplitArgumentsFolderShowStateAndOnlyStandardStreams) {
    // A descriptor of ours without close-on-exec must still not reach the child.
    int leaky[2];
    ASSERT_EQ(pipe(leaky), 0);
    // Five arguments for the child: \" outside quotes becomes a literal quote, "" an empty
    // argument, and the backslashes of the last path stay because no quote follows them.
    std::string line = "\"" + childPath() + "\" \"two words\" a\\\"b \"\" C:\\dir\\file.txt";
    EXPECT_EQ(run(line, 0, "/", SW_SHOWMINNOACTIVE), 0u);
    ChildRecord r = readRecord(out_);
    // Both children write to the same path. With the first record gone, a second child that wrote
    // nothing would give an empty list and not the old one.
    unlink(out_.c_str());
    // Asked to inherit, the child keeps what was not close-on-exec.
    EXPECT_EQ(run("\"" + childPath() + "\"", 0, nullptr, SW_HIDE, TRUE), 0u);
    std::vector<int> inherited = readRecord(out_).fds;
    EXPECT_NE(std::find(inherited.begin(), inherited.end(), leaky[0]), inherited.end());
    // The pipe is closed before the first ASSERT on the record, so an early return there cannot
    // leave its ends open for later tests.
    close(leaky[0]);
    close(leaky[1]);


    ASSERT_TRUE(r.complete);
    std::vector<std::string> expect = {childPath(), "two words", "a\"b", "", "C:\\dir\\file.txt"};
    EXPECT_EQ(r.args, expect);
    EXPECT_EQ(r.cwd, "/");
    EXPECT_EQ(r.show, std::to_string(SW_SHOWMINNOACTIVE));
    EXPECT_FALSE(r.showVar);  // the show state is for the child's start-up information only
    // The run for this record did not inherit, so both pipe ends, open in this process at the
    // time, must be missing here.
    EXPECT_EQ(r.fds, (std::vector<int>{0, 1, 2}));
    EXPECT_FALSE(r.sessionLeader);
}

TEST_F(Spawn, ExitCodesAndSignals) {
    // A normal end passes its status through, up to 255, the most a Unix exit status holds. Death
    // by a signal is reported as 128 plus its number, so signal 9 gives 137 and signal 15 gives
    // 143.
    struct Case {
        const char* var;
        const char* value;
        DWORD code;
    } cases[] = {
        {"NTXW32_CHILD_EXIT", "0", 0},
        {"NTXW32_CHILD_EXIT", "3", 3},
        {"NTXW32_CHILD_EXIT", "255", 255},
        {"NTXW32_CHILD_SIGNAL", "9", 128 + 9},
        {"NTXW32_CHILD_SIGNAL", "15", 128 + 15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.var) + "=" + c.value);
        SetEnvironmentVariable(c.var, c.value);
        EXPECT_EQ(run("\"" + childPath() + "\""), c.code);
        // Cleared after each case, or the exit code 255 would still be set when the signal cases
        // run.
        SetEnvironmentVariable(c.var, nullptr);
    }
}

TEST_F(Spawn, CallerEnvironmentBlockReplacesOurs) {
    // The block is a row of NAME=value strings, each closed by a zero, with one more zero after
    // the last, hence the two at the end. The zeros are added as counted strings because a "\0"
    // literal would be taken as empty.
    std::string block = "NTXW32_CHILD_OUT=" + out_ + std::string(1, '\0') + "NTXW32_CHILD_ENV=ONLY_HERE" +
                        std::string(1, '\0') + "ONLY_HERE=yes" + std::string(2, '\0');
    // Now the child can learn the path only from the block passed in. If that block were ignored,
    // no record would appear and complete would stay false.
    SetEnvironmentVariable("NTXW32_CHILD_OUT", nullptr);
    STARTUPINFO si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::string line = "\"" + childPath() + "\"";
    ASSERT_TRUE(CreateProcess(nullptr, line.data(), nullptr, nullptr, FALSE, 0, block.data(), nullptr, &si, &pi));
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, kChildGuardMs), WAIT_OBJECT_0);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    ChildRecord r = readRecord(out_);
    ASSERT_TRUE(r.complete);
    EXPECT_EQ(r.env["ONLY_HERE"], "yes");
    EXPECT_EQ(r.show, "none");  // no STARTF_USESHOWWINDOW
}

TEST_F(Spawn, DetachedAndNewGroup) {
    // A session leader also leads its process group, so DETACHED_PROCESS expects both.
    // CREATE_NEW_PROCESS_GROUP makes a group inside the caller's session, and a priority class
    // alone changes neither.
    struct Case {
        DWORD flags;
        bool session, group;
    } cases[] = {
        {DETACHED_PROCESS, true, true},
        {CREATE_NEW_PROCESS_GROUP | NORMAL_PRIORITY_CLASS, false, true},
        {NORMAL_PRIORITY_CLASS, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        // Every case uses the same path; a child that writes nothing must show as incomplete and
        // not as the result of the case before.
        unlink(out_.c_str());
        EXPECT_EQ(run("\"" + childPath() + "\"", c.flags), 0u);
        ChildRecord r = readRecord(out_);
        ASSERT_TRUE(r.complete);
        EXPECT_EQ(r.sessionLeader, c.session);
        EXPECT_EQ(r.groupLeader, c.group);
        EXPECT_EQ(r.fds, (std::vector<int>{0, 1, 2}));
    }
}

TEST_F(Spawn, ProgramLookup) {
    // "X.exe" runs X; a bare name is found in the caller's own folder or PATH,
    // never in the current folder.
    EXPECT_EQ(run("\"" + childPath() + ".exe\" x"), 0u);
    // The file run has no ".exe", yet argv[0] keeps the name as it was typed.
    EXPECT_EQ(readRecord(out_).args.at(0), childPath() + ".exe");

    // Kept for the end of the test, since TearDown does not put PATH back.
    std::string oldPath = NtxGetEnv("PATH");
    SetEnvironmentVariable("PATH", (binDir() + ":/usr/bin:/bin").c_str());
    EXPECT_EQ(run("ntxw32-child.exe"), 0u);
    // binDir leaves PATH and the caller is made to look as if it ran from there, so the next start
    // can only succeed through the caller's own folder.
    SetEnvironmentVariable("PATH", "/usr/bin:/bin");
    NtxSetModuleFileNameForTest((binDir() + "/NTXHost").c_str());
    EXPECT_EQ(run("ntxw32-child"), 0u);
    // Moves the caller to a folder that does not exist. With binDir off PATH as well, the current
    // folder is the one place left where the probe could be found.
    NtxSetModuleFileNameForTest("/nonexistent/NTXHost");

    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    // The probe really lies in the current folder now, so the refusal below shows that this folder
    // is not searched.
    ASSERT_EQ(chdir(binDir().c_str()), 0);
    STARTUPINFO si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    char line[] = "ntxw32-child";
    // Called directly, since run() expects the start to succeed.
    EXPECT_FALSE(CreateProcess(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    ASSERT_EQ(chdir(old), 0);
    SetEnvironmentVariable("PATH", oldPath.c_str());
}

TEST_F(Spawn, StartFailures) {
    std::string notExec = rootDir() + "/not-executable";
    // The temporary stream writes and closes within this statement. Files made this way get no
    // execute bit, which is what this case needs.
    std::ofstream(notExec) << "data\n";
    std::string badFormat = rootDir() + "/bad-format";
    // The literal is split because E is a hex digit: in one piece, \x7f would swallow it. The file
    // opens with the ELF signature, but no valid header follows.
    std::ofstream(badFormat) << "\x7f" "ELF garbage";
    // Without the execute bit the start would already fail with access denied and not reach the
    // format check.
    chmod(badFormat.c_str(), 0755);

    // One row for each way a start can be refused. A folder given as the program answers access
    // denied, just like a file without the execute bit, and a missing working folder has an error
    // of its own, apart from a missing program.
    struct Case {
        std::string app, cwd;
        DWORD flags;
        DWORD error;
    } cases[] = {
        {rootDir() + "/no-such-program", "", 0, ERROR_FILE_NOT_FOUND},
        {notExec, "", 0, ERROR_ACCESS_DENIED},
        {rootDir(), "", 0, ERROR_ACCESS_DENIED},
        {badFormat, "", 0, ERROR_BAD_EXE_FORMAT},
        {childPath(), rootDir() + "/no-such-folder", 0, ERROR_DIRECTORY},
        {childPath(), "", CREATE_SUSPENDED, ERROR_NOT_SUPPORTED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.app + " in " + c.cwd);
        STARTUPINFO si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        // An empty cwd in the table stands for no folder given and is passed as null. The command
        // line is null too, so the application name alone must do.
        EXPECT_FALSE(CreateProcess(c.app.c_str(), nullptr, nullptr, nullptr, FALSE, c.flags, nullptr,
                                   c.cwd.empty() ? nullptr : c.cwd.c_str(), &si, &pi));
        EXPECT_EQ(GetLastError(), c.error);
        // A refused start must hand out no handle, as the caller would have to close it.
        EXPECT_EQ(pi.hProcess, nullptr);
    }

    // WinExec answers above 31 on success, else the small codes.
    EXPECT_GT(WinExec(("\"" + childPath() + "\"").c_str(), SW_SHOWNORMAL), 31u);
    EXPECT_EQ(WinExec((rootDir() + "/no-such-program").c_str(), SW_SHOWNORMAL), static_cast<UINT>(ERROR_FILE_NOT_FOUND));
    // CreateProcess reports this file as ERROR_BAD_EXE_FORMAT, which is 193. WinExec needs a code
    // below 32, or the failure would read as a success, so it answers ERROR_BAD_FORMAT, which is
    // 11.
    EXPECT_EQ(WinExec(badFormat.c_str(), SW_SHOWNORMAL), static_cast<UINT>(ERROR_BAD_FORMAT));
}

TEST_F(Spawn, TerminateAndStillActive) {
    // Ten minutes, far beyond the guard of 20 seconds, so the child can only end here through
    // TerminateProcess.
    SetEnvironmentVariable("NTXW32_CHILD_SLEEP_MS", "600000");
    STARTUPINFO si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::vector<std::string> argv = {childPath(), "sleeper"};
    ASSERT_TRUE(NtxCreateProcessArgv(childPath(), argv, 0, std::string(), SW_HIDE, &pi));
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    // STILL_ACTIVE is 259, above the 255 that a Unix exit status can hold, so a child's own exit
    // cannot be mistaken for it.
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(GetProcessId(pi.hProcess), pi.dwProcessId);

    ASSERT_TRUE(TerminateProcess(pi.hProcess, 7));
    // TerminateProcess does not wait for the end, so the code is read only once the handle is
    // signalled.
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, kChildGuardMs), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    // The code given to TerminateProcess counts, not the 128 plus signal number that
    // ExitCodesAndSignals sees for a child killed by a signal.
    EXPECT_EQ(code, 7u);
    EXPECT_FALSE(TerminateProcess(pi.hProcess, 1));  // it has already ended
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    // No handle is opened after the two closes, so the old value cannot name a new object by
    // chance.
    EXPECT_FALSE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(Spawn, ReaperLeavesOtherChildrenAlone) {
    // A bare fork gives a child the library did not start. It leaves through _exit, so the copied
    // test process runs no exit handlers and flushes no copied output.
    pid_t foreign = fork();
    if (foreign == 0) _exit(42);
    ASSERT_GT(foreign, 0);
    // While our own child starts and ends, the foreign one ends too.
    EXPECT_EQ(run("\"" + childPath() + "\""), 0u);
    int status = 0;
    // An exit status can be collected only once. Had the library waited for any child and not just
    // its own, this call would fail and the 42 would be lost.
    ASSERT_EQ(waitpid(foreign, &status, 0), foreign);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 42);
}

TEST_F(Spawn, ProcessHandleEndsAMessageWait) {
    SetEnvironmentVariable("NTXW32_CHILD_SLEEP_MS", "600000");
    PROCESS_INFORMATION pi{};
    std::vector<std::string> argv = {childPath()};
    ASSERT_TRUE(NtxCreateProcessArgv(childPath(), argv, 0, std::string(), SW_HIDE, &pi));
    // With one handle, WAIT_OBJECT_0 means the process and WAIT_OBJECT_0 + 1 would mean a message.
    // A timeout of 0 only polls, and the sleeping child has signalled nothing yet.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &pi.hProcess, FALSE, 0, QS_ALLINPUT), static_cast<DWORD>(WAIT_TIMEOUT));
    ASSERT_TRUE(TerminateProcess(pi.hProcess, 0));
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &pi.hProcess, FALSE, kChildGuardMs, QS_ALLINPUT), WAIT_OBJECT_0);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

// ---------------------------------------------------------------------------
// The fake launcher and the program aliases

class FakeLaunch : public ::testing::Test {
protected:
    void SetUp() override { NtxSetProcessLauncher(&fake_); }
    // Takes the pointer back before the fixture, and fake_ with it, is destroyed.
    void TearDown() override { NtxSetProcessLauncher(nullptr); }
    NtxFakeLauncher fake_;
};

TEST_F(FakeLaunch, RecordsStartsAndScriptsEnds) {
    SetEnvironmentVariable("NTX_SERVICE", "NTXHost");  // as inside a service
    STARTUPINFO si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION pi{};
    char line[] = "/opt/ntx/NTXView.exe /p \"Front Desk Printer\" C:\\x.dcx";
    ASSERT_TRUE(CreateProcess(nullptr, line, nullptr, nullptr, FALSE, CREATE_NEW_PROCESS_GROUP | NORMAL_PRIORITY_CLASS,
                              nullptr, "/opt/ntx", &si, &pi));
    ASSERT_EQ(fake_.Count(), 1u);
    // A copy, so the checks below do not depend on the list as later starts are added.
    auto rec = fake_.Records()[0];
    EXPECT_EQ(rec.application, "/opt/ntx/NTXView.exe");
    EXPECT_EQ(rec.argv, (std::vector<std::string>{"/opt/ntx/NTXView.exe", "/p", "Front Desk Printer", "C:\\x.dcx"}));
    EXPECT_EQ(rec.cwd, "/opt/ntx");
    EXPECT_EQ(rec.flags, static_cast<DWORD>(CREATE_NEW_PROCESS_GROUP | NORMAL_PRIORITY_CLASS));
    EXPECT_EQ(rec.show, SW_HIDE);
    EXPECT_FALSE(rec.inheritHandles);
    // SW_HIDE is 0, hence NTX_SHOW=0: the show state travels to the child as an environment
    // string.
    EXPECT_NE(std::find(rec.environment.begin(), rec.environment.end(), "NTX_SHOW=0"), rec.environment.end());
    // rfind from position 0 answers 0 only if the text begins with the name. The service mark set
    // above must not pass to programs that a service starts.
    for (const auto& e : rec.environment) EXPECT_NE(e.rfind("NTX_SERVICE=", 0), 0u) << e;
    EXPECT_EQ(rec.pid, pi.dwProcessId);
    SetEnvironmentVariable("NTX_SERVICE", nullptr);

    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    // A faked process runs until the test ends it by its process id; the poll before this line
    // shows that it does not end by itself.
    fake_.Exit(pi.dwProcessId, 4);
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, 4u);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);

    // Scripted results: a program that is missing, one that ends at once.
    fake_.FailProgram("NTXDial.exe");
    // Scripts go by the file name without its folder: "convert" takes effect below for
    // /usr/bin/convert.
    fake_.ExitAtOnce("convert", 3);
    std::vector<std::string> argv = {"NTXDial.exe"};
    EXPECT_FALSE(NtxCreateProcessArgv("NTXDial.exe", argv, 0, std::string(), SW_SHOWNORMAL, &pi));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // The blanks and the semicolon would break this up in a command line or a shell. Given as a
    // list, it must arrive as three strings.
    argv = {"/usr/bin/convert", "a b.tif", "out;rm -rf x"};
    ASSERT_TRUE(NtxCreateProcessArgv("/usr/bin/convert", argv, 0, std::string(), SW_HIDE, &pi));
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, 3u);
    EXPECT_EQ(fake_.Records().back().argv, argv);  // passed as given, never re-split
    // Already ended, so it refuses just as it does for a real child in TerminateAndStillActive.
    EXPECT_TRUE(TerminateProcess(pi.hProcess, 1) == FALSE);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

TEST_F(FakeLaunch, ScriptedDelaysRunOnTheClockAndFaultsRefuse) {
    // From here time moves only through NtxClockAdvance, so the scripted 20 seconds cost no real
    // time.
    NtxClockInstall(NTX_CLOCK_MANUAL);
    fake_.ExitAfter("NTXView.exe", 20000, 6);
    PROCESS_INFORMATION pi{};
    // With an application and a command line, the application is argv[0].
    STARTUPINFO si{};
    si.cb = sizeof si;
    char line[] = "viewer /p x.dcx";
    ASSERT_TRUE(CreateProcess("/opt/ntx/NTXView.exe", line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    EXPECT_EQ(fake_.Records().back().argv, (std::vector<std::string>{"/opt/ntx/NTXView.exe", "/p", "x.dcx"}));
    // The delay has to be waiting on the clock before time is moved; advancing earlier could pass
    // it by and leave the process running.
    ASSERT_TRUE(NtxClockWaitSleepers(1, kChildGuardMs));
    // 19999 of 20000 ms: the process must still run, and the single millisecond after the check
    // ends it.
    NtxClockAdvance(19999);
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    NtxClockAdvance(1);
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, 6u);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    NtxClockInstall(NTX_CLOCK_REAL);

    NtxFaultInject("CreateProcess", "*NTXView*", ERROR_ACCESS_DENIED, 1);
    // The count is compared further down to show that the fault acts before the launcher, so a
    // refused start leaves no record.
    size_t before = fake_.Count();
    std::vector<std::string> argv = {"/opt/ntx/NTXView.exe"};
    EXPECT_FALSE(NtxCreateProcessArgv(argv[0], argv, 0, std::string(), SW_HIDE, &pi));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(fake_.Count(), before);
    EXPECT_TRUE(NtxCreateProcessArgv(argv[0], argv, 0, std::string(), SW_HIDE, &pi));  // once only
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

// Stores one alias, with the program first and its arguments after it. The ASSERTs need a void
// function and leave only this helper, not the test that called it.
void setAlias(const char* name, const std::vector<std::string>& argv) {
    HKEY hk = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\NorvelTelvix\\Platform\\ProgramAliases", 0, nullptr,
                             REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &hk, nullptr),
              ERROR_SUCCESS);
    std::string data;
    // REG_MULTI_SZ form: a zero after each string and one more at the end. {"ab", "c"} becomes 6
    // bytes, and all of them count in the size passed below.
    for (const auto& a : argv) data += a + '\0';
    data += '\0';
    ASSERT_EQ(RegSetValueEx(hk, name, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(data.data()),
                            static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
    RegCloseKey(hk);
}

TEST_F(FakeLaunch, ProgramAliases) {
    setAlias("notepad.exe", {"/usr/bin/ntx-editor", "--file", "%1"});
    setAlias("control.exe", {"/usr/bin/ntx-modem-setup"});
    // Case does not matter and ".exe" may be left out, so "NOTEPAD" finds notepad.exe. %1 takes
    // the argument, or an empty string if there is none; an alias without %1 gets the argument
    // appended. A name without an alias goes through unchanged.
    struct Case {
        const char* line;
        std::vector<std::string> argv;
    } cases[] = {
        {"Notepad.exe C:\\NTX\\readme.txt", {"/usr/bin/ntx-editor", "--file", "C:\\NTX\\readme.txt"}},
        {"NOTEPAD", {"/usr/bin/ntx-editor", "--file", ""}},
        {"CONTROL.EXE MODEM.CPL,,ADD", {"/usr/bin/ntx-modem-setup", "MODEM.CPL,,ADD"}},
        {"/opt/x/notepad.exe a", {"/opt/x/notepad.exe", "a"}},  // a path is taken as given
        {"wordpad.exe a", {"wordpad.exe", "a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Drops the start of the case before, so the count is 1 and record 0 belongs to this case.
        fake_.Clear();
        STARTUPINFO si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        std::string line = c.line;
        ASSERT_TRUE(CreateProcess(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
        ASSERT_EQ(fake_.Count(), 1u);
        EXPECT_EQ(fake_.Records()[0].argv, c.argv);
        // The launcher is given the alias's program, not the name that was typed.
        EXPECT_EQ(fake_.Records()[0].application, c.argv[0]);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
}

// ---------------------------------------------------------------------------
// ntxrunservices starts every RunServices value detached, on the 95 platform.

TEST_F(Spawn, RunServicesStartsEachValue) {
    HKEY hk = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\RunServices", 0,
                             nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &hk, nullptr),
              ERROR_SUCCESS);
    // The value is a whole command line, with quotes so that blanks in binDir do not split a path.
    // The NTXHost path is only an argument for the probe; it is not started.
    std::string value = "\"" + childPath() + ".exe\" /Run \"" + binDir() + "/NTXHost\"";
    // A REG_SZ size includes the closing zero, hence the + 1.
    ASSERT_EQ(RegSetValueEx(hk, "NTXHost", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>(value.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(hk);

    // Names the variable the probe is to record, here the platform setting it was started with.
    SetEnvironmentVariable("NTXW32_CHILD_ENV", "NTX_PLATFORM");
    EXPECT_EQ(run("\"" + binDir() + "/ntxrunservices\""), 0u);
    // The started program is a detached grandchild: wait for its record.
    ChildRecord r;
    // Up to 2000 rounds of 10 ms, at least 20 seconds, like kChildGuardMs. Each round reads the
    // file afresh, and a missing or half-written one counts as not complete.
    for (int i = 0; i < 2000 && !(r = readRecord(out_)).complete; ++i) usleep(10000);
    ASSERT_TRUE(r.complete);
    EXPECT_EQ(r.args, (std::vector<std::string>{childPath() + ".exe", "/Run", binDir() + "/NTXHost"}));
    EXPECT_TRUE(r.sessionLeader);
    // This test does not set NTX_PLATFORM itself; the value is expected to come from
    // ntxrunservices.
    EXPECT_EQ(r.env["NTX_PLATFORM"], "95");
}

}  // namespace
