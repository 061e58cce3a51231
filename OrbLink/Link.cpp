// The link library's module: the client interface handles of the six
// interfaces, and the IHostLink callbacks that run in this process while one
// of its calls to the host is running. The host uses them only for a caller
// that is not on its machine; every binding of the suite is local.
#include "LinkCall.h"

#include "DebugTrace.h"
#include "Util.h"

#include <windows.h>

#include <cstdint>
#include <cstring>

namespace {

HANDLE HandleOf(ULONG hFile) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(hFile)); }
ULONG ValueOf(HANDLE h) { return static_cast<ULONG>(reinterpret_cast<uintptr_t>(h)); }

}  // namespace

// Opens an existing file of this process for the host to read. A missing
// file is an error: nothing is created on the host's word.
ULONG IHostLink_FileOpen(RPC_BINDING_HANDLE, const char* szFileName, ULONG* phFile) {
    DebugTrace("IHostLink_FileOpen( szFileName = %s )", szFileName);
    HANDLE h = ::CreateFile(szFileName, GENERIC_READ, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE) return ::GetLastError();
    *phFile = ValueOf(h);
    return 0;
}

// A new "~" file in this process's temporary folder for the host to write.
ULONG IHostLink_FileCreate(RPC_BINDING_HANDLE, char** pszFileName, ULONG* phFile) {
    CString strName = GetTempFileName();
    DebugTrace("IHostLink_FileCreate( szFileName = %s )", (LPCSTR)strName);
    if (strName.IsEmpty()) return ::GetLastError() ? ::GetLastError() : static_cast<DWORD>(ERROR_PATH_NOT_FOUND);
    if (strName.GetLength() >= MAX_PATH) return ERROR_FILENAME_EXCED_RANGE;
    HANDLE h = ::CreateFile(strName, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE) return ::GetLastError();
    // The name stays in this thread's buffer until the reply is encoded.
    static thread_local char szName[MAX_PATH];
    std::memcpy(szName, (LPCSTR)strName, static_cast<size_t>(strName.GetLength()) + 1);
    *pszFileName = szName;
    *phFile = ValueOf(h);
    DebugTrace("~IHostLink_FileCreate()");
    return 0;
}

ULONG IHostLink_FileRead(RPC_BINDING_HANDLE, ULONG hFile, BYTE* pb, ULONG cb, ULONG* pcbRead) {
    DWORD cbRead = 0;
    DWORD dwResult = 0;
    if (!::ReadFile(HandleOf(hFile), pb, cb, &cbRead, NULL)) {
        dwResult = ::GetLastError();
        if (dwResult == ERROR_HANDLE_EOF) dwResult = 0;
    }
    *pcbRead = cbRead;
    DebugTrace("IHostLink_FileRead( cb = %i, cbRead = %i )", static_cast<int>(cb), static_cast<int>(cbRead));
    return dwResult;
}

ULONG IHostLink_FileWrite(RPC_BINDING_HANDLE, ULONG hFile, const BYTE* pb, ULONG cb, ULONG* pcbWritten) {
    DWORD cbWritten = 0;
    DWORD dwResult = 0;
    if (!::WriteFile(HandleOf(hFile), pb, cb, &cbWritten, NULL)) dwResult = ::GetLastError();
    *pcbWritten = cbWritten;
    DebugTrace("IHostLink_FileWrite( cb = %i, cbWritten = %i )", static_cast<int>(cb), static_cast<int>(cbWritten));
    return dwResult;
}

ULONG IHostLink_FileClose(RPC_BINDING_HANDLE, ULONG hFile) {
    DebugTrace("IHostLink_FileClose()");
    if (!::CloseHandle(HandleOf(hFile))) return ::GetLastError();
    return 0;
}

namespace ntxlink {

RPC_IF_HANDLE HostLinkClientIf() { return NTX_RPC_CLIENT_IFSPEC(IHostLinkIf, IHOSTLINK_CALLBACKS); }
RPC_IF_HANDLE HostRegLinkClientIf() { return NTX_RPC_CLIENT_IFSPEC(IHostRegLinkIf, NTX_RPC_NO_ROWS_); }
RPC_IF_HANDLE AttnLinkClientIf() { return NTX_RPC_CLIENT_IFSPEC(IAttnLinkIf, NTX_RPC_NO_ROWS_); }
RPC_IF_HANDLE UserLinkClientIf() { return NTX_RPC_CLIENT_IFSPEC(IUserLinkIf, NTX_RPC_NO_ROWS_); }
RPC_IF_HANDLE AdminLinkClientIf() { return NTX_RPC_CLIENT_IFSPEC(IAdminLinkIf, NTX_RPC_NO_ROWS_); }
RPC_IF_HANDLE CallScreenLinkClientIf() { return NTX_RPC_CLIENT_IFSPEC(ICallScreenLinkIf, NTX_RPC_NO_ROWS_); }

}  // namespace ntxlink
