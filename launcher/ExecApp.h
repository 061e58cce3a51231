// NTXExec: starts one of the suite's services at boot on the Windows 95
// platform, where the services are RunServices entries "NTXExec /Run <path>".
// Launchers started together take the mutex "NTXExec" in turn, so the
// programs start one after another, each late enough for the system to
// settle. The program has no window and never runs a message loop.
#pragma once

#include <afxwin.h>

class CExecApp : public CWinApp {
public:
    CExecApp();

    // Waits for the mutex, starts word 1 of the command line 20 s later and
    // holds the mutex 10 s more; FALSE always, so the program then ends.
    BOOL InitInstance() override;

    // The n-th word (from 0) of the command line after the program's name;
    // empty when there are fewer words. Blanks separate words; quotes mean
    // nothing.
    CString GetWord(int n);
    static CString GetWordOf(LPCSTR lpszCmdLine, int n);
    // The program to start: word 1, or, when word 1 opens a quote, the text
    // up to the closing quote (the install quotes a path that holds blanks,
    // since paths here have no short form without them).
    static CString ProgramOf(LPCSTR lpszCmdLine);
};
