/*
 * Appends time-stamped lines to a log file shared between processes, when registry values switch
 * this on. Constructing the global object reads the settings and creates a named mutex. DebugTrace
 * and ReportError format their text into stack buffers and hand it to Write, which opens the file
 * anew for each line and appends under the mutex. A separate flag records that the global object
 * is destroyed, after which neither function calls Write.
 */
#include "DebugTrace.h"
#include "Util.h"

#include <afxmt.h>
#include <windows.h>

#include <cstring>

namespace {

const char kDebugKey[] = "Software\\NorvelTelvix\\Debug";
const char kMutexName[] = "CTelvixDebugMutexObj";

struct MapiErrorRow {
    DWORD code;
    const char* name;
};

// Ascending by code.
const MapiErrorRow kMapiErrors[] = {
    {0x80040102, "MAPI_E_NO_SUPPORT"},
    {0x80040103, "MAPI_E_BAD_CHARWIDTH"},
    {0x80040105, "MAPI_E_STRING_TOO_LONG"},
    {0x80040106, "MAPI_E_UNKNOWN_FLAGS"},
    {0x80040107, "MAPI_E_INVALID_ENTRYID"},
    {0x80040108, "MAPI_E_INVALID_OBJECT"},
    {0x80040109, "MAPI_E_OBJECT_CHANGED"},
    {0x8004010A, "MAPI_E_OBJECT_DELETED"},
    {0x8004010B, "MAPI_E_BUSY"},
    {0x8004010D, "MAPI_E_NOT_ENOUGH_DISK"},
    {0x8004010E, "MAPI_E_NOT_ENOUGH_RESOURCES"},
    {0x8004010F, "MAPI_E_NOT_FOUND"},
    {0x80040110, "MAPI_E_VERSION"},
    {0x80040111, "MAPI_E_LOGON_FAILED"},
    {0x80040112, "MAPI_E_SESSION_LIMIT"},
    {0x80040113, "MAPI_E_USER_CANCEL"},
    {0x80040114, "MAPI_E_UNABLE_TO_ABORT"},
    {0x80040115, "MAPI_E_NETWORK_ERROR"},
    {0x80040116, "MAPI_E_DISK_ERROR"},
    {0x80040117, "MAPI_E_TOO_COMPLEX"},
    {0x80040118, "MAPI_E_BAD_COLUMN"},
    {0x80040119, "MAPI_E_EXTENDED_ERROR"},
    {0x8004011A, "MAPI_E_COMPUTED"},
    {0x8004011B, "MAPI_E_CORRUPT_DATA"},
    {0x8004011C, "MAPI_E_UNCONFIGURED"},
    {0x8004011D, "MAPI_E_FAILONEPROVIDER"},
    {0x80040200, "MAPI_E_END_OF_SESSION"},
    {0x80040201, "MAPI_E_UNKNOWN_ENTRYID"},
    {0x80040202, "MAPI_E_MISSING_REQUIRED_COLUMN"},
    {0x80040301, "MAPI_E_BAD_VALUE"},
    {0x80040302, "MAPI_E_INVALID_TYPE"},
    {0x80040303, "MAPI_E_TYPE_NO_SUPPORT"},
    {0x80040304, "MAPI_E_UNEXPECTED_TYPE"},
    {0x80040305, "MAPI_E_TOO_BIG"},
    {0x80040306, "MAPI_E_DECLINE_COPY"},
    {0x80040307, "MAPI_E_UNEXPECTED_ID"},
    {0x80040400, "MAPI_E_UNABLE_TO_COMPLETE"},
    {0x80040401, "MAPI_E_TIMEOUT"},
    {0x80040402, "MAPI_E_TABLE_EMPTY"},
    {0x80040403, "MAPI_E_TABLE_TOO_BIG"},
    {0x80040405, "MAPI_E_INVALID_BOOKMARK"},
    {0x80040500, "MAPI_E_WAIT"},
    {0x80040501, "MAPI_E_CANCEL"},
    {0x80040502, "MAPI_E_NOT_ME"},
    {0x80040600, "MAPI_E_CORRUPT_STORE"},
    {0x80040601, "MAPI_E_NOT_IN_QUEUE"},
    {0x80040602, "MAPI_E_NO_SUPPRESS"},
    {0x80040604, "MAPI_E_COLLISION"},
    {0x80040605, "MAPI_E_NOT_INITIALIZED"},
    {0x80040606, "MAPI_E_NON_STANDARD"},
    {0x80040607, "MAPI_E_NO_RECIPIENTS"},
    {0x80040608, "MAPI_E_SUBMITTED"},
    {0x80040609, "MAPI_E_HAS_FOLDERS"},
    {0x8004060A, "MAPI_E_HAS_MESSAGES"},
    {0x8004060B, "MAPI_E_FOLDER_CYCLE"},
    {0x80040700, "MAPI_E_AMBIGUOUS_RECIP"},
};
// MapiErrorName scans the table from the top, so it does not depend on the order of the rows.
// Adding or dropping a row means changing this count.
static_assert(sizeof(kMapiErrors) / sizeof(kMapiErrors[0]) == 56, "the table has one row per messaging error name");

// Formats with the platform's conversions, never past the buffer.
void FormatBounded(char* szBuffer, int cchBuffer, const char* szFormat, ...) {
    va_list args;
    va_start(args, szFormat);
    ::wvnsprintf(szBuffer, cchBuffer, szFormat, args);
    va_end(args);
}

}  // namespace

CDebugTrace g_DebugTrace;

namespace {
// Set while g_DebugTrace is not alive: static objects destroyed after it (a
// service's application object, whose RPC threads still end their links)
// trace nothing instead of calling into a destroyed object.
bool s_fTraceGone = false;
}  // namespace

// Only '/' separates folders. A null path, or a file name that begins with a dot, gives an empty
// name.
CString CDebugTrace::ModuleNameOf(const char* szExePath) {
    CString strPath(szExePath ? szExePath : "");
    int nSlash = strPath.ReverseFind('/');
    CString strName = nSlash >= 0 ? strPath.Mid(nSlash + 1) : strPath;
    int nDot = strName.Find('.');
    if (nDot >= 0) strName = strName.Left(nDot);
    strName.MakeUpper();
    return strName;
}

CDebugTrace::CDebugTrace() : m_fEnabled(FALSE), m_pMutex(NULL) {
    // Only the global object drives this flag, so creating and destroying another CDebugTrace does
    // not silence the global trace.
    if (this == &g_DebugTrace) s_fTraceGone = false;
    // Everything traced while this runs (the registry readers report their
    // own failures) goes nowhere: the flag is already FALSE.
    char szExe[MAX_PATH + 1] = "";
    ::GetModuleFileName(NULL, szExe, MAX_PATH);
    m_strModule = ModuleNameOf(szExe);

    CString strEnable;
    if (dwRegGetValue(HKEY_LOCAL_MACHINE, kDebugKey, "Enable", strEnable) != 0 || strEnable.CompareNoCase("On") != 0)
        return;

    CString strModules;
    dwRegGetValue(HKEY_LOCAL_MACHINE, kDebugKey, "Modules", strModules);
    strModules.MakeUpper();
    // The module is looked for as a substring of the upper-cased list: "ntxhost,fax" admits
    // NTXHOST, but also a module named NTX. An empty list admits every module.
    if (!strModules.IsEmpty() && strModules.Find(m_strModule) < 0) return;

    if (dwRegGetValue(HKEY_LOCAL_MACHINE, kDebugKey, "Path", m_strLogPath) != 0 || m_strLogPath.IsEmpty()) return;

    if (IsWindowsNT()) {
        // A DACL that is present but NULL grants access to every account, so a service and a
        // user's program can open the same named mutex.
        SECURITY_DESCRIPTOR sd;
        if (!::InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) ||
            !::SetSecurityDescriptorDacl(&sd, TRUE, NULL, FALSE))
            return;
        SECURITY_ATTRIBUTES sa = {sizeof(sa), &sd, FALSE};
        m_pMutex = new CMutex(FALSE, kMutexName, &sa);
    } else {
        m_pMutex = new CMutex(FALSE, kMutexName);
    }
    if (m_pMutex->m_hObject == NULL) {
        delete m_pMutex;
        m_pMutex = NULL;
        return;
    }
    // Set last, so an enabled object has both a log path and a mutex; Write uses them without
    // checking.
    m_fEnabled = TRUE;
}

CDebugTrace::~CDebugTrace() {
    if (this == &g_DebugTrace) s_fTraceGone = true;
    m_fEnabled = FALSE;
    delete m_pMutex;
    m_pMutex = NULL;
}

void CDebugTrace::Write(const char* szText) {
    if (!m_fEnabled) return;

    CStdioFile file;
    // modeCreate together with modeNoTruncate creates a missing log but keeps the contents of an
    // existing one. shareDenyNone lets other processes have it open at the same time.
    if (!file.Open(m_strLogPath, CFile::modeWrite | CFile::modeCreate | CFile::modeNoTruncate | CFile::typeText |
                                     CFile::shareDenyNone | CFile::modeNoInherit))
        return;

    CString strTime = CTime::GetCurrentTime().Format("%x %X");
    char szLine[1024];
    FormatBounded(szLine, sizeof szLine, "%s [%s]: %s\n", (const char*)strTime, (const char*)m_strModule,
                      szText ? szText : "");

    // The log is a text file of the old kind: every line feed goes to the
    // disk as carriage return and line feed.
    CString strOut;
    for (const char* p = szLine; *p; ++p) {
        // A line feed that already follows a carriage return is left as it is: "a\r\nb\n" becomes
        // "a\r\nb\r\n". ReportError's texts hold such pairs.
        if (*p == '\n' && (p == szLine || p[-1] != '\r')) strOut += '\r';
        strOut += *p;
    }

    // After 2.5 seconds without the mutex the line is dropped, so a stuck process can't hold up
    // the others for longer.
    if (m_pMutex->Lock(2500)) {
        try {
            // The seek must happen under the lock: another process may have appended since the
            // file was opened, and an earlier position would overwrite its line.
            file.SeekToEnd();
            file.WriteString(strOut);
        } catch (CFileException* e) {
            // MFC throws file exceptions by pointer, so the handler frees it. Ending the exception
            // here also lets the Unlock below run.
            e->Delete();
        }
        m_pMutex->Unlock();
    }
    file.Close();
}

// The text is formatted even while tracing is off, so the arguments must fit the format in every
// case.
void DebugTrace(const char* szFormat, ...) {
    char szBuffer[512];
    va_list args;
    va_start(args, szFormat);
    ::wvnsprintf(szBuffer, sizeof szBuffer, szFormat, args);
    va_end(args);
    if (!s_fTraceGone) g_DebugTrace.Write(szBuffer);
}

const char* MapiErrorName(DWORD dwError) {
    for (const MapiErrorRow& row : kMapiErrors)
        if (row.code == dwError) return row.name;
    return NULL;
}

void ReportError(const char* szFile, int nLine, const char* szExpression, DWORD dwError) {
    if (!g_DebugTrace.IsEnabled()) return;
    // One byte more than the 256 used below, for the terminator that strncpy does not write when
    // the name fills the space.
    char szText[257] = "";
    // Without FORMAT_MESSAGE_IGNORE_INSERTS, a system text that holds %1 would ask for arguments
    // that are not passed.
    DWORD n = ::FormatMessage(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, dwError, 0, szText, 256,
                              NULL);
    // With no system text, 0x8004010F is logged as MAPI_E_NOT_FOUND. A code that the table lacks
    // too leaves szText empty and is logged as "Unknown error".
    if (n == 0) {
        const char* szName = MapiErrorName(dwError);
        if (szName) {
            std::strncpy(szText, szName, 256);
            szText[256] = '\0';
        }
    }
    char szLine[1024];
    if (szText[0] == '\0')
        FormatBounded(szLine, sizeof szLine, "ERROR File %hs, Line %d\r\n\t\t\t%s\r\n\t\t\t0x%08X\tUnknown error",
                          szFile, nLine, szExpression, dwError);
    else
        FormatBounded(szLine, sizeof szLine, "ERROR File %hs, Line %d\r\n\t\t\t%s\r\n\t\t\t0x%08X\t%s", szFile,
                          nLine, szExpression, dwError, szText);
    if (!s_fTraceGone) g_DebugTrace.Write(szLine);
}
