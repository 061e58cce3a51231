// The win32 functions this library calls, referenced weakly: a program that
// links a newer or older ntx_win32 still loads, and the few callers that have
// a fallback ask Have(fn) first.
#pragma once

#include <windows.h>

int wvnsprintf(LPSTR lpOutput, int cchLimitIn, LPCSTR lpFmt, va_list arglist) __attribute__((weak));
void GetSystemTimeAsFileTime(LPFILETIME lpFileTime) __attribute__((weak));

namespace afxcore {
template <class F>
inline bool Have(F* fn) {
    return fn != nullptr;
}
}  // namespace afxcore
