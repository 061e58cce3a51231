// The process family's own extensions and test controls: argument-vector
// starts, the command-line rules, the launcher interface with its fake, the
// module providers, the platform switch, the fake service manager and the
// memory event log.
#pragma once

#include "windows.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// System information

// Replaces what GetModuleFileName(NULL) answers (and what GetCommandLine
// shows as the program); NULL or "" restores the real executable path.
void NtxSetModuleFileNameForTest(const char* path);

// TRUE when NTX_PLATFORM=95 selects the Windows 95 platform (read from the
// environment block on every call, so a test may switch it).
BOOL NtxIsWindows95Platform();

// The process environment block as NAME=value entries, and one variable by
// exact name (empty when unset). Layers read NTX_* settings through these so
// that SetEnvironmentVariable is seen everywhere.
std::vector<std::string> NtxEnvironmentBlock();
std::string NtxGetEnv(const char* name);
bool NtxHasEnv(const char* name);

// ---------------------------------------------------------------------------
// Command lines

// Splits a command line into arguments the way the started program sees them:
// blanks and tabs separate; a double quote opens or closes a quoted part in
// which blanks are kept; backslashes are literal except before a double quote,
// where each pair gives one backslash and an odd one makes the quote literal;
// inside a quoted part two double quotes give one. The first argument (the
// program) ends at the first blank outside quotes and takes no escapes.
std::vector<std::string> NtxSplitCommandLine(const char* cmdline);

// Quotes one argument so that splitting gives it back (unchanged when it
// needs no quotes), and joins a vector so.
std::string NtxQuoteArgument(const std::string& arg);
std::string NtxJoinCommandLine(const std::vector<std::string>& argv);

// ---------------------------------------------------------------------------
// Processes

// CreateProcess with an argument vector (argv[0] included, NULL-terminated):
// the form to use whenever a command is built from data. `path` names the
// program (looked up as CreateProcess does); `show` is an SW_ value.
BOOL NtxCreateProcessArgv(LPCSTR path, const char* const* argv, DWORD flags, LPCSTR cwd, WORD show,
                          LPPROCESS_INFORMATION pi);
BOOL NtxCreateProcessArgv(const std::string& path, const std::vector<std::string>& argv, DWORD flags,
                          const std::string& cwd, WORD show, LPPROCESS_INFORMATION pi);

// What a launcher is asked to start. `application` is the program as named
// after the alias table (a path when it holds "/", else a bare name);
// `environment` is the child's whole block, NTX_SHOW included.
struct NtxLaunchRequest {
    std::string application;
    std::vector<std::string> argv;
    std::string cwd;  // empty: the caller's current folder
    DWORD flags = 0;
    WORD show = SW_SHOWDEFAULT;
    bool inheritHandles = false;
    std::vector<std::string> environment;
};

class NtxProcessLauncher {
public:
    virtual ~NtxProcessLauncher();
    // Starts the program: 0 and its pid, or a Win32 error (2, 5, 193, 267).
    virtual DWORD Launch(const NtxLaunchRequest& req, DWORD* pid) = 0;
    // Ends a process this launcher started; its end reaches the handles
    // through NtxProcessEnded.
    virtual DWORD Terminate(DWORD pid, UINT exitCode) = 0;
};

// Installs a launcher for every later start; NULL restores the real one.
void NtxSetProcessLauncher(NtxProcessLauncher* launcher);

// A launcher reports the end of a process it started: its handles become
// signalled with that exit code.
void NtxProcessEnded(DWORD pid, DWORD exitCode);

// The launcher of the tests: records every start, starts nothing. Scripted
// failures and immediate exits are matched by the program's last path
// component without case (so "NTXView" matches "/opt/ntx/NTXView.exe" only if
// spelled "NTXView.exe"; give the name as the caller spells it).
class NtxFakeLauncher : public NtxProcessLauncher {
public:
    struct Record {
        std::string application;
        std::vector<std::string> argv;
        std::string cwd;
        DWORD flags = 0;
        WORD show = SW_SHOWDEFAULT;
        bool inheritHandles = false;
        std::vector<std::string> environment;
        DWORD pid = 0;
        bool ended = false;
        DWORD exitCode = STILL_ACTIVE;
    };

    NtxFakeLauncher();
    ~NtxFakeLauncher() override;

    // Starts of `program` fail with `error` (2 by default).
    void FailProgram(const std::string& program, DWORD error = ERROR_FILE_NOT_FOUND);
    // Starts of `program` end at once with `exitCode`.
    void ExitAtOnce(const std::string& program, DWORD exitCode);
    // Starts of `program` end `ms` milliseconds later on the process clock
    // (so a manual clock decides when) with `exitCode`.
    void ExitAfter(const std::string& program, DWORD ms, DWORD exitCode);
    // Ends a started process with `exitCode`.
    void Exit(DWORD pid, DWORD exitCode);

    std::vector<Record> Records() const;
    size_t Count() const;
    void Clear();

    DWORD Launch(const NtxLaunchRequest& req, DWORD* pid) override;
    DWORD Terminate(DWORD pid, UINT exitCode) override;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// ---------------------------------------------------------------------------
// Modules

// A module that a layer serves itself (resource libraries, TAPI32.DLL,
// KERNEL32.DLL). LoadLibrary matches the registered name without case, with
// any folder and a ".dll" ending stripped on both sides.
struct NtxModuleProvider {
    std::function<void*(const char* name)> proc;  // entry by name; nullptr = 127
    std::function<void*(WORD ordinal)> ordinal;   // entry by ordinal; unset = 127
    std::string path;                             // what GetModuleFileName answers
    void* context = nullptr;                      // the provider's own data
};

// FALSE with 183 when the name is taken, 87 when it is empty.
BOOL NtxRegisterModuleProvider(const char* name, NtxModuleProvider provider);
BOOL NtxUnregisterModuleProvider(const char* name);

// The provider's context behind a module handle (nullptr for shared objects
// and bad handles).
void* NtxModuleContext(HMODULE module);

// Finds the shared object that LoadLibrary would load for `name`: the suite's
// library folders ($NTX_LIB_DIR, the executable's folder, its ../lib, the
// install folder), never the current folder nor LD_LIBRARY_PATH. 0 and the
// path, 126 when there is none, 5 when the candidate or its folder can be
// written by other users.
DWORD NtxFindLibrary(const char* name, std::string* path);

// ---------------------------------------------------------------------------
// Services

// The unit text that the systemd and dir backends write for a service.
std::string NtxServiceUnitText(const std::string& name, const std::string& displayName, const std::string& path,
                               const std::vector<std::string>& dependencies, DWORD startType);

// The status a service last reported (from <NTX_ROOT>/run/svc/<name>.status).
BOOL NtxReadServiceStatusFile(const char* name, SERVICE_STATUS* status, DWORD* pid);

// The fake backend (NTX_SCM=fake). Every manager call is recorded as a line
// ("CreateService NTXHost", "StartService NTXHost", ...); the test drives the
// states; a dispatched service runs in the test process and gets the
// controls the test sends.
struct NtxFakeService {
    std::string name;
    std::string displayName;
    std::string path;
    std::vector<std::string> dependencies;
    DWORD startType = 0;
    SERVICE_STATUS status{};
};
void NtxFakeScmReset();
std::vector<std::string> NtxFakeScmCalls();
BOOL NtxFakeScmGetService(const char* name, NtxFakeService* out);
// Sets the state that QueryServiceStatus answers (the service must exist).
void NtxFakeScmSetState(const char* name, DWORD state);
// After a stop request, QueryServiceStatus answers STOP_PENDING this many
// times before STOPPED.
void NtxFakeScmSetStopPendingQueries(const char* name, DWORD count);
// The next call of the named manager function ("OpenSCManager",
// "CreateService", ...) fails with `error`.
void NtxFakeScmFailNext(const char* function, DWORD error);
// Delivers a control to the service dispatched under `name` in this process
// (run by the dispatcher on its thread). FALSE with 1062 when none runs.
BOOL NtxFakeScmControl(const char* name, DWORD control);
// Every status the service of that name reported in this process, in order.
std::vector<SERVICE_STATUS> NtxFakeScmReports(const char* name);
// Waits (real time, at most timeoutMs) until the service reported `state`.
BOOL NtxFakeScmWaitForState(const char* name, DWORD state, DWORD timeoutMs);

// ---------------------------------------------------------------------------
// The event log

struct NtxEventRecord {
    std::string source;
    WORD type = 0;
    WORD category = 0;
    DWORD id = 0;
    std::vector<std::string> strings;
};
// The records of the memory sink (NTX_EVENTLOG=memory), oldest first.
std::vector<NtxEventRecord> NtxEventLogRecords();
void NtxEventLogClear();

// ---------------------------------------------------------------------------
// Shared by the family's own sources; not for the suite's code.
namespace ntx::proc {
bool GetVar(const std::string& name, std::string* value);  // exact name, then without case
std::vector<std::string> Block();
bool StartupShow(WORD* show);  // the show state the parent passed (NTX_SHOW)
std::string ExecutablePath();  // the override or /proc/self/exe
std::string InstallFolder();   // HKLM Software\NorvelTelvix "Path", empty when unknown
// Reads one string value of HKLM (REG_SZ, REG_EXPAND_SZ or REG_MULTI_SZ
// entries joined by zeros); false when the registry or the value is missing.
bool ReadMachineString(const char* key, const char* value, std::string* out, DWORD* type);
// Every value of an HKLM key as (name, data) pairs of string values.
bool ReadMachineValues(const char* key, std::vector<std::pair<std::string, std::string>>* out);
// A program name looked up in the block's PATH (absolute folders only);
// empty when none is executable.
std::string FindOnPath(const std::string& name);
// Service names become unit and file names: letters, digits, "_", "-", "."
// (not leading), at most 80 characters.
bool ValidServiceName(const std::string& name);
std::string ServiceStatusPath(const std::string& name);
// The fake manager hears what a service of this process reported.
void FakeServiceReported(const std::string& name, const SERVICE_STATUS& status);
void ClearFakeReports();
}  // namespace ntx::proc
