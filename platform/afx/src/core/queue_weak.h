// The thread message queue functions of ntx_win32, referenced weakly until
// every build of that library carries them; callers check for NULL.
#pragma once

#include <windows.h>

BOOL GetMessage(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) __attribute__((weak));
BOOL PeekMessage(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg)
    __attribute__((weak));
BOOL PostThreadMessage(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam) __attribute__((weak));
LRESULT DispatchMessage(const MSG* lpMsg) __attribute__((weak));
BOOL TranslateMessage(const MSG* lpMsg) __attribute__((weak));
void PostQuitMessage(int nExitCode) __attribute__((weak));
DWORD MsgWaitForMultipleObjects(DWORD nCount, const HANDLE* pHandles, BOOL fWaitAll, DWORD dwMilliseconds,
                                DWORD dwWakeMask) __attribute__((weak));
