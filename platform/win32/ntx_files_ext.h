// File-family extensions and test controls; see ntx_win32.h.
#pragma once
#include "windows.h"

// Device paths: CreateFile hands a path that starts with a registered prefix
// (compared without case) to the registered opener before anything else.
// The comm layer registers "\\.\COM" this way. The opener answers a handle
// from the shared table, or INVALID_HANDLE_VALUE with the last error set.
typedef HANDLE (*NtxDeviceOpenFn)(const char* path, DWORD access, DWORD share, DWORD disposition, DWORD flags);
void NtxRegisterDeviceOpener(const char* prefix, NtxDeviceOpenFn fn);
