// The debug trace: one object per deliverable that appends time-stamped lines
// to the one log file shared by every process of the suite.
#pragma once

#include <afx.h>

class CMutex;

class CDebugTrace {
public:
    CDebugTrace();
    virtual ~CDebugTrace();

    // Appends one line "%s [%s]: %s\n" (time, module, text). Does nothing
    // while tracing is off; a line that can't be written is dropped.
    void Write(const char* szText);

    // What the constructor decided (for the tests of this library).
    BOOL IsEnabled() const { return m_fEnabled; }
    const CString& ModuleName() const { return m_strModule; }
    const CString& LogPath() const { return m_strLogPath; }

    // The module name of an executable path: its file name up to the first
    // dot, upper-cased ("/opt/ntx/bin/ntx.host" -> "NTX").
    static CString ModuleNameOf(const char* szExePath);

private:
    CString m_strModule;
    CString m_strLogPath;
    BOOL m_fEnabled;
    CMutex* m_pMutex;
};

// The deliverable's own trace object; each deliverable that holds this
// library has one, and they never merge across libraries of one process.
extern CDebugTrace g_DebugTrace;

// printf-like trace call (the platform's conversions, 512-byte buffer; longer
// texts are cut).
void DebugTrace(const char* szFormat, ...);

// Writes the error line for a failing step; never throws.
void ReportError(const char* szFile, int nLine, const char* szExpression, DWORD dwError);

// The text for a code: the system's error text, else the name from the table
// of messaging error names, else NULL.
const char* MapiErrorName(DWORD dwError);
