// File-family extensions and test controls; see ntx_win32.h.
#pragma once
#include "windows.h"

// Device paths: CreateFile hands a path that starts with a registered prefix
// (compared without case) to the registered opener before anything else.
// The comm layer registers "\\.\COM" this way. The opener answers a handle
// from the shared table, or INVALID_HANDLE_VALUE with the last error set.
typedef HANDLE (*NtxDeviceOpenFn)(const char* path, DWORD access, DWORD share, DWORD disposition, DWORD flags);
void NtxRegisterDeviceOpener(const char* prefix, NtxDeviceOpenFn fn);

// The descriptor behind a file handle or a registered kind that has one, for
// code that must hand it to a library; -1 with 6 otherwise. The handle keeps
// owning it.
int NtxHandleToFd(HANDLE h);

// Paths holding a "\" seen by the file functions since the start or the last
// reset (each one is also traced on stderr). Device paths do not count.
DWORD NtxBackslashPathCount();
void NtxBackslashPathReset();

// Fault injection for tests. The next `count` calls of `function` (CreateFile,
// WriteFile, CopyFile, MoveFile, DeleteFile, CreateDirectory, GetTempFileName,
// or any name another family checks with NtxFaultHit) whose path matches the
// glob `pattern` (NULL or "*": any) fail with `error` and change nothing.
// count < 0: every such call until cleared; count 0 removes the rule.
void NtxFaultInject(const char* function, const char* pattern, DWORD error, int count);
void NtxFaultClear();
// For the functions themselves: TRUE when a rule fires; the last error is
// then set to its code. `name` may be NULL.
BOOL NtxFaultHit(const char* function, const char* name);

// Test hook on OutputDebugString: sees every text, whatever the sink.
// NULL removes it.
typedef void (*NtxDebugOutputHook)(const char* text, void* context);
void NtxSetDebugOutputHook(NtxDebugOutputHook hook, void* context);

namespace ntx {
// Inside the layer: every file function hands its path here first (the
// backslash count and trace).
void NotePath(const char* path);
}  // namespace ntx
