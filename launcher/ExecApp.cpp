#include "ExecApp.h"

#include <afxmt.h>
#include <cstring>

namespace {

// Created, not owned, when the program loads.
CMutex g_mutexExec(FALSE, "NTXExec");

const DWORD kSettleMs = 20000;  // before the start
const DWORD kHoldMs = 10000;    // after it, before the next launcher may go on

}  // namespace

CExecApp::CExecApp() : CWinApp(NULL) {}

CString CExecApp::GetWordOf(LPCSTR lpszCmdLine, int n) {
    const char* p = lpszCmdLine ? lpszCmdLine : "";
    for (int i = 0; i < n; ++i) {
        const char* blank = std::strchr(p, ' ');
        if (blank == NULL) return CString();
        p = blank;
        while (*p == ' ') ++p;
    }
    const char* end = std::strchr(p, ' ');
    return end ? CString(p, static_cast<int>(end - p)) : CString(p);
}

CString CExecApp::GetWord(int n) { return GetWordOf(m_lpCmdLine, n); }

CString CExecApp::ProgramOf(LPCSTR lpszCmdLine) {
    CString word = GetWordOf(lpszCmdLine, 1);
    if (word.IsEmpty() || word[0] != '"') return word;
    const char* open = std::strchr(lpszCmdLine, '"');
    const char* close = open ? std::strchr(open + 1, '"') : NULL;
    if (close == NULL) return word;  // no closing quote: the word as it stands
    return CString(open + 1, static_cast<int>(close - open - 1));
}

BOOL CExecApp::InitInstance() {
    if (GetWord(0) != "/Run") return FALSE;

    g_mutexExec.Lock(INFINITE);
    ::Sleep(kSettleMs);

    CString strProgram = ProgramOf(m_lpCmdLine);
    STARTUPINFO si;
    std::memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    std::memset(&pi, 0, sizeof pi);
    // A program that cannot be started is not reported: nobody is there to
    // hear it at boot.
    if (::CreateProcess(strProgram, NULL, NULL, NULL, FALSE, DETACHED_PROCESS, NULL, NULL, &si, &pi)) {
        ::CloseHandle(pi.hThread);
        ::CloseHandle(pi.hProcess);
    }

    ::Sleep(kHoldMs);
    g_mutexExec.Unlock();
    return FALSE;
}
