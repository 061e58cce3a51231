/*
 * Makes a DCX from a list of documents or a template by writing a temporary input file and running
 * an external converter on it. Open creates that file under a unique name, the add or set calls
 * append zero-terminated entries, Close ends it, and Render runs the converter and cleans up. Both
 * renderer classes take a closed CFile as the sign that the input is complete, so Render refuses
 * one still open. Folders and the time limit come from one registry key, read anew at each use.
 * File exceptions during writes are turned into FALSE.
 */
#include "Render.h"

#include <ntx_win32.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/stat.h>

#include "DebugTrace.h"

namespace {

const char kOrbKey[] = "SOFTWARE\\NorvelTelvix";
const DWORD kDefaultConverterSeconds = 120;
const DWORD kWaitGraceSeconds = 30;

// Opens an existing subkey with `sam`; NULL for a NULL or empty name.
HKEY OpenExisting(HKEY hKey, LPCSTR szSubKey, REGSAM sam) {
    // For an empty name RegOpenKeyEx would open hKey itself, and the helpers would then read or
    // write values on the root.
    if (!szSubKey || !*szSubKey) return NULL;
    HKEY h = NULL;
    if (::RegOpenKeyEx(hKey, szSubKey, 0, sam, &h) != ERROR_SUCCESS) return NULL;
    return h;
}

// Gives an empty string for a missing value, one that is not a string and one too long for the
// buffer, so callers test IsEmpty alone.
CString ReadOrbString(LPCSTR szValue) {
    char sz[MAX_PATH] = "";
    DWORD cb = sizeof sz;
    if (!ReadRegString(HKEY_LOCAL_MACHINE, kOrbKey, szValue, sz, &cb)) return CString();
    return CString(sz);
}

// Takes the registry's seconds when they lie in 1 to 86400 and adds the grace: the default gives
// (120 + 30) * 1000 = 150000 ms, and the largest, 86430000, still fits a DWORD.
DWORD WaitLimitMs() {
    DWORD dwSeconds = kDefaultConverterSeconds, dwType = 0, cb = sizeof dwSeconds;
    DWORD dw = 0;
    if (ReadRegValue(HKEY_LOCAL_MACHINE, kOrbKey, "ConverterSeconds", &dwType, reinterpret_cast<LPBYTE>(&dw), &cb) &&
        dwType == REG_DWORD && cb == sizeof dw && dw > 0 && dw <= 24 * 3600)
        dwSeconds = dw;
    return (dwSeconds + kWaitGraceSeconds) * 1000;
}

// Makes `szName` from the pieces, at most MAX_PATH bytes with its zero.
bool FormatTempName(const CString& strFolder, LPCSTR szPrefix, WORD wCounter, LPCSTR szExt, LPSTR szName) {
    // snprintf answers the length the whole name needs, so a result of MAX_PATH or more means the
    // name was cut, and it is refused.
    int n = std::snprintf(szName, MAX_PATH, "%s%s%04x.%s", static_cast<LPCSTR>(strFolder), szPrefix, wCounter, szExt);
    return n > 0 && n < MAX_PATH;
}

// Makes a name that no file has and creates its file exclusively (0600);
// answers the open handle (INVALID_HANDLE_VALUE and an empty name on
// failure) and the counter used.
HANDLE CreateUniqueTemp(LPCSTR szFolder, LPCSTR szPrefix, LPCSTR szExt, LPSTR szName, WORD* pwCounter);

// Creates a fresh, private file in the temporary folder for a renderer.
CFile* CreateRenderFile(LPCSTR szPrefix, CString& strPath) {
    char szName[MAX_PATH] = "";
    HANDLE h = CreateUniqueTemp(NULL, szPrefix, NULL, szName, NULL);
    if (h == INVALID_HANDLE_VALUE) return NULL;
    CFile* pFile = new CFile(h);
    pFile->SetFilePath(szName);
    strPath = szName;
    return pFile;
}

// Runs a renderer's file writes: FALSE for a file exception (deleted here).
template <class Work>
BOOL WithoutFileErrors(Work work) {
    try {
        work();
    } catch (CFileException* e) {
        e->Delete();
        return FALSE;
    }
    return TRUE;
}

// Deletes a renderer's file object, closing it without errors; the file
// stays.
void AbortRenderFile(CFile*& pFile) {
    if (!pFile) return;
    // Abort, unlike Close, throws nothing, which matters in the renderers' destructors; on a file
    // already closed it does nothing.
    pFile->Abort();
    delete pFile;
    pFile = NULL;
}

// Deletes a renderer's file object and its file.
void DropRenderFile(CFile*& pFile, CString& strFile) {
    AbortRenderFile(pFile);
    if (!strFile.IsEmpty()) ::DeleteFile(strFile);
    strFile.Empty();
}

// The converter's path in the install folder when it is there.
bool ConverterPath(LPCSTR szName, CString& strInstall, std::string& program) {
    strInstall = ReadOrbString("Path");
    if (strInstall.IsEmpty()) return false;
    CString strPath = strInstall;
    if (strPath.Right(1) != "/") strPath += "/";
    strPath += szName;
    char sz[MAX_PATH] = "";
    // This is also the existence test: GetShortPathName answers 0 for a path that is not there,
    // and the needed size when the buffer is too small.
    DWORD n = ::GetShortPathName(strPath, sz, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return false;
    program = sz;
    return true;
}

// Waits in slices of at most 500 ms until the process ends, the limit passes or the wait itself
// fails, dispatching messages in between. It takes over both handles in pi and closes them.
BOOL WaitForProgram(PROCESS_INFORMATION& pi) {
    ::CloseHandle(pi.hThread);
    const DWORD dwLimit = WaitLimitMs();
    const DWORD dwStart = ::GetTickCount();
    bool bQuit = false;
    WPARAM wQuitCode = 0;
    BOOL bResult = FALSE;
    for (;;) {
        // The unsigned difference stays right when the tick count wraps: a start of 0xFFFFFF00 and
        // a reading of 0x100 give 0x200, or 512 ms.
        DWORD dwElapsed = ::GetTickCount() - dwStart;
        if (dwElapsed >= dwLimit) {
            // TerminateProcess only starts the ending, so the process is waited for, at most 5 s,
            // before its handle is closed; bResult stays FALSE.
            TRACE("ExecuteAndWait: the program did not end in %lu ms; ending it", static_cast<unsigned long>(dwLimit));
            ::TerminateProcess(pi.hProcess, 1);
            ::WaitForSingleObject(pi.hProcess, 5000);
            break;
        }
        DWORD dwSlice = std::min<DWORD>(500, dwLimit - dwElapsed);
        // After a WM_QUIT the queue is left alone (it would wake every wait).
        DWORD dw = bQuit ? ::WaitForSingleObject(pi.hProcess, dwSlice)
                         : ::MsgWaitForMultipleObjects(1, &pi.hProcess, FALSE, dwSlice, QS_ALLINPUT);
        if (dw == WAIT_OBJECT_0) {
            DWORD dwCode = 1;
            bResult = ::GetExitCodeProcess(pi.hProcess, &dwCode) && dwCode == 0;
            break;
        }
        if (!bQuit && dw == WAIT_OBJECT_0 + 1) {
            MSG msg;
            // One message is taken per round, so a steady stream of messages cannot keep the limit
            // from being checked.
            if (::PeekMessage(&msg, NULL, 0, 0, PM_REMOVE)) {
                if (msg.message == WM_QUIT) {
                    // PeekMessage has taken the quit off the queue, so its code is kept for
                    // posting it again; the program is still waited for.
                    bQuit = true;
                    wQuitCode = msg.wParam;
                } else {
                    ::TranslateMessage(&msg);
                    ::DispatchMessage(&msg);
                }
            }
            continue;
        }
        if (dw == static_cast<DWORD>(WAIT_TIMEOUT)) continue;
        TRACE("ExecuteAndWait: wait failed (%lu)", static_cast<unsigned long>(::GetLastError()));
        break;
    }
    ::CloseHandle(pi.hProcess);
    if (bQuit) ::PostQuitMessage(static_cast<int>(wQuitCode));
    return bResult;
}

}  // namespace

// ---------------------------------------------------------------------------
// Temporary names

CString GetRenderTempFolder() {
    CString strFolder = ReadOrbString("Temp");
    if (strFolder.IsEmpty()) {
        char sz[MAX_PATH] = "";
        // GetTempPath answers the needed size when the buffer is too small, so only a result below
        // MAX_PATH means sz was filled. Otherwise the folder stays empty and CreateUniqueTemp
        // fails.
        DWORD n = ::GetTempPath(MAX_PATH, sz);
        if (n > 0 && n < MAX_PATH) strFolder = sz;
    }
    return strFolder;
}

namespace {
// Starts from the low 16 bits of the time and counts up until CREATE_NEW succeeds, so that finding
// a free name and claiming it are one step. After 0xffff comes 0x0000, and 65536 tries cover every
// counter once. The caller owns the open handle.
HANDLE CreateUniqueTemp(LPCSTR szFolder, LPCSTR szPrefix, LPCSTR szExt, LPSTR szName, WORD* pwCounter) {
    szName[0] = '\0';
    CString strFolder = (szFolder && *szFolder) ? CString(szFolder) : GetRenderTempFolder();
    if (strFolder.IsEmpty()) return INVALID_HANDLE_VALUE;
    if (strFolder.Right(1) != "/") strFolder += "/";
    if (!szPrefix) szPrefix = "";
    if (!szExt || !*szExt) szExt = "TMP";
    DWORD dwCounter = static_cast<DWORD>(::time(NULL));
    for (int nTry = 0; nTry < 0x10000; ++nTry, ++dwCounter) {
        WORD wCounter = static_cast<WORD>(dwCounter & 0xFFFF);
        if (!FormatTempName(strFolder, szPrefix, wCounter, szExt, szName)) break;
        HANDLE h = ::CreateFile(szName, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
        if (h != INVALID_HANDLE_VALUE) {
            int fd = NtxHandleToFd(h);
            if (fd >= 0) fchmod(fd, 0600);
            if (pwCounter) *pwCounter = wCounter;
            return h;
        }
        DWORD dwErr = ::GetLastError();
        // Only a name in use is worth another try; an error such as a missing folder would come
        // back for every counter.
        if (dwErr != ERROR_FILE_EXISTS && dwErr != ERROR_ALREADY_EXISTS) break;
    }
    szName[0] = '\0';
    return INVALID_HANDLE_VALUE;
}
}  // namespace

// Closing the handle leaves the empty file in place, and that file is what holds the name. Counter
// 0 is a possible result too, so an empty szName is the sure sign of failure.
WORD GetUniqueTempName(LPCSTR szFolder, LPCSTR szPrefix, LPCSTR szExt, LPSTR szName) {
    WORD wCounter = 0;
    HANDLE h = CreateUniqueTemp(szFolder, szPrefix, szExt, szName, &wCounter);
    if (h == INVALID_HANDLE_VALUE) return 0;
    ::CloseHandle(h);
    return wCounter;
}

// ---------------------------------------------------------------------------
// Start and wait

BOOL ExecuteAndWait(LPCSTR szApplication, LPCSTR szFolder, LPCSTR szCommandLine) {
    if (!szCommandLine) return FALSE;
    // CreateProcess may write into its command line, so it gets a private copy, zero included.
    std::vector<char> cmd(szCommandLine, szCommandLine + std::strlen(szCommandLine) + 1);
    STARTUPINFO si;
    std::memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION pi;
    std::memset(&pi, 0, sizeof pi);
    if (!::CreateProcess(szApplication, cmd.data(), NULL, NULL, FALSE, CREATE_NEW_PROCESS_GROUP | NORMAL_PRIORITY_CLASS,
                         NULL, szFolder, &si, &pi))
        return FALSE;
    return WaitForProgram(pi);
}

BOOL ExecuteAndWaitArgv(const std::string& program, const std::vector<std::string>& argv, LPCSTR szFolder) {
    PROCESS_INFORMATION pi;
    std::memset(&pi, 0, sizeof pi);
    if (!NtxCreateProcessArgv(program, argv, CREATE_NEW_PROCESS_GROUP | NORMAL_PRIORITY_CLASS,
                              szFolder ? std::string(szFolder) : std::string(), SW_HIDE, &pi))
        return FALSE;
    return WaitForProgram(pi);
}

// ---------------------------------------------------------------------------
// Registry helpers

BOOL ReadRegValue(HKEY hKey, LPCSTR szSubKey, LPCSTR szValue, LPDWORD pdwType, LPBYTE pData, LPDWORD pcbData) {
    // Reading needs read rights only: full access is refused to a user on
    // the machine's hive, and the install folder must still be found.
    HKEY h = OpenExisting(hKey, szSubKey, KEY_QUERY_VALUE);
    if (!h) return FALSE;
    LONG l = ::RegQueryValueEx(h, szValue, NULL, pdwType, pData, pcbData);
    ::RegCloseKey(h);
    return l == ERROR_SUCCESS;
}

// On success *pcbData becomes the text's length plus one, 6 for "hello"; on failure it keeps the
// caller's value, because the read works on the copy cb.
BOOL ReadRegString(HKEY hKey, LPCSTR szSubKey, LPCSTR szValue, LPSTR szData, LPDWORD pcbData) {
    if (!szData || !pcbData || *pcbData == 0) return FALSE;
    DWORD dwType = 0, cb = *pcbData;
    if (!ReadRegValue(hKey, szSubKey, szValue, &dwType, reinterpret_cast<LPBYTE>(szData), &cb)) return FALSE;
    if (dwType != REG_SZ && dwType != REG_EXPAND_SZ) {
        szData[0] = '\0';
        return FALSE;
    }
    // A value stored without its zero still ends inside the buffer.
    if (cb >= *pcbData) {
        if (cb > 0 && szData[*pcbData - 1] != '\0') {
            szData[0] = '\0';
            return FALSE;
        }
        cb = *pcbData - 1;
    }
    szData[cb] = '\0';
    *pcbData = static_cast<DWORD>(std::strlen(szData) + 1);
    return TRUE;
}

BOOL WriteRegValue(HKEY hKey, LPCSTR szSubKey, LPCSTR szValue, DWORD dwType, const BYTE* pData, DWORD cbData) {
    HKEY h = OpenExisting(hKey, szSubKey, KEY_ALL_ACCESS);
    if (!h) return FALSE;
    LONG l = ::RegSetValueEx(h, szValue, 0, dwType, pData, cbData);
    ::RegCloseKey(h);
    return l == ERROR_SUCCESS;
}

BOOL WriteRegString(HKEY hKey, LPCSTR szSubKey, LPCSTR szValue, LPCSTR szData) {
    if (!szData) return FALSE;
    return WriteRegValue(hKey, szSubKey, szValue, REG_SZ, reinterpret_cast<const BYTE*>(szData),
                         static_cast<DWORD>(std::strlen(szData) + 1));
}

CUtilRegKey::~CUtilRegKey() { Close(); }

// Lets go of the former key first, so a failed Open leaves the holder empty. m_bOpened records
// ownership: Close calls RegCloseKey only for a key opened or created here, and a borrowed one
// stays the caller's to close.
BOOL CUtilRegKey::Open(HKEY hKey, LPCSTR szSubKey) {
    Close();
    if (!szSubKey || !*szSubKey) {
        m_hKey = hKey;
        m_bOpened = FALSE;
        return hKey != NULL;
    }
    HKEY h = NULL;
    if (::RegOpenKeyEx(hKey, szSubKey, 0, KEY_ALL_ACCESS, &h) != ERROR_SUCCESS) {
        DWORD dwDisposition = 0;
        if (::RegCreateKeyEx(hKey, szSubKey, 0, NULL, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, NULL, &h,
                             &dwDisposition) != ERROR_SUCCESS)
            return FALSE;
    }
    m_hKey = h;
    m_bOpened = TRUE;
    return TRUE;
}

BOOL CUtilRegKey::Close() {
    if (m_bOpened && m_hKey) ::RegCloseKey(m_hKey);
    m_hKey = NULL;
    m_bOpened = FALSE;
    return TRUE;
}

// ---------------------------------------------------------------------------
// CDcxRender

CDcxRender::~CDcxRender() { Abort(); }

BOOL CDcxRender::Open() {
    Abort();
    m_pFile = CreateRenderFile("tvl", m_strFile);
    return m_pFile != NULL;
}

BOOL CDcxRender::AddFile(LPCSTR szPath) {
    if (!szPath || !*szPath || !m_pFile) return FALSE;
    // Paths are kept in 261 bytes with their zero.
    size_t n = std::strlen(szPath);
    if (n > MAX_PATH) return FALSE;
    return WithoutFileErrors([&] { m_pFile->Write(szPath, static_cast<UINT>(n + 1)); });
}

// Each path already carries its own zero, so this extra one is an empty entry that ends the list.
// If its write fails, the file stays open and Render will not hand it over.
BOOL CDcxRender::Close() {
    if (!m_pFile) return FALSE;
    return WithoutFileErrors([&] {
        const char zero = '\0';
        m_pFile->Write(&zero, 1);
        m_pFile->Close();
    });
}

void CDcxRender::Abort() { AbortRenderFile(m_pFile); }

// Works once per list, since the clean-up resets m_pFile. The list is removed after a failed run
// and also when "Path" is missing or empty; when "Path" is set but the converter is not there, the
// method returns before the clean-up and the list stays.
BOOL CDcxRender::Render(LPCSTR szOutput) {
    if (!m_pFile) return FALSE;
    BOOL bResult = FALSE;
    CString strInstall = ReadOrbString("Path");
    if (!strInstall.IsEmpty()) {
        std::string program;
        if (!ConverterPath("dcxmaker", strInstall, program)) return FALSE;
        // A list still open was never ended: it is not handed over.
        if (szOutput && *szOutput && m_pFile->m_hFile == CFile::hFileNull)
            bResult = ExecuteAndWaitArgv(program, {program, std::string(m_strFile), szOutput}, strInstall);
    }
    DropRenderFile(m_pFile, m_strFile);
    return bResult;
}

// ---------------------------------------------------------------------------
// CRtfRender

const char* const g_szRtfFieldNames[RTF_FIELD_COUNT] = {
    "<<sn>>", "<<sf>>", "<<sp>>", "<<sc>>", "<<si>>", "<<st>>", "<<rn>>", "<<rf>>", "<<cd>>",
    "<<ct>>", "<<pc>>", "<<pt>>", "<<fr>>", "<<pr>>", "<<sj>>", "<<sa>>", "<<mg>>",
};

CRtfRender::~CRtfRender() { Abort(); }

BOOL CRtfRender::Open() {
    Abort();
    // Marks left from an earlier job would make Close leave those fields out of the new file.
    std::memset(m_bWritten, 0, sizeof m_bWritten);
    m_pFile = CreateRenderFile("tvm", m_strFile);
    return m_pFile != NULL;
}

// Appends name, zero, data, zero: "<<sn>>" with "Ann" takes 6 + 1 + 3 + 1 = 11 bytes. A known
// name, in any letter case, is marked so that Close does not add it again; an unknown one is
// written all the same.
BOOL CRtfRender::WriteRecord(LPCSTR szName, const BYTE* pData, DWORD cbData) {
    if (!m_pFile || !szName || !*szName) return FALSE;
    for (int i = 0; i < RTF_FIELD_COUNT; ++i)
        if (strcasecmp(szName, g_szRtfFieldNames[i]) == 0) m_bWritten[i] = TRUE;
    return WithoutFileErrors([&] {
        const char zero = '\0';
        m_pFile->Write(szName, static_cast<UINT>(std::strlen(szName) + 1));
        if (cbData) m_pFile->Write(pData, cbData);
        m_pFile->Write(&zero, 1);
    });
}

BOOL CRtfRender::SetField(int nField, LPCSTR szText) {
    if (nField < 0 || nField >= RTF_FIELD_COUNT) return FALSE;
    return SetField(g_szRtfFieldNames[nField], szText);
}

BOOL CRtfRender::SetField(LPCSTR szName, LPCSTR szText) {
    // NULL writes no record and leaves the field unmarked, so Close adds it empty later. An empty
    // string does write a record.
    if (!szText) return TRUE;
    return WriteRecord(szName, reinterpret_cast<const BYTE*>(szText), static_cast<DWORD>(std::strlen(szText)));
}

BOOL CRtfRender::SetFieldData(int nField, const BYTE* pData, DWORD cbData) {
    if (nField < 0 || nField >= RTF_FIELD_COUNT) return FALSE;
    return SetFieldData(g_szRtfFieldNames[nField], pData, cbData);
}

BOOL CRtfRender::SetFieldData(LPCSTR szName, const BYTE* pData, DWORD cbData) {
    if (!pData || cbData == 0) return TRUE;
    if (std::memchr(pData, 0, cbData)) return FALSE;
    return WriteRecord(szName, pData, cbData);
}

// Adds an empty record, the name and two zeros, for each field not yet marked, in index order.
// Unlike the DCX list, the file gets no final zero.
BOOL CRtfRender::Close() {
    if (!m_pFile) return FALSE;
    for (int i = 0; i < RTF_FIELD_COUNT; ++i)
        if (!m_bWritten[i] && !SetField(i, "")) return FALSE;  // an incomplete field file is not handed over
    return WithoutFileErrors([&] { m_pFile->Close(); });
}

void CRtfRender::Abort() { AbortRenderFile(m_pFile); }

// Once the converter is found, a failed check clears bRun instead of returning, so the clean-up at
// the end is always reached. Open is optional: without a field file the converter gets the word
// NULL in its place.
BOOL CRtfRender::Render(LPCSTR szTemplate, LPCSTR szOutput) {
    CString strInstall;
    std::string program;
    if (!ConverterPath("faxrender", strInstall, program)) return FALSE;
    BOOL bResult = FALSE;
    char szTemplateShort[MAX_PATH] = "", szOutputShort[MAX_PATH] = "";
    DWORD n = szTemplate ? ::GetShortPathName(szTemplate, szTemplateShort, MAX_PATH) : 0;
    bool bRun = n > 0 && n < MAX_PATH && szOutput && *szOutput;
    if (bRun) {
        // GetShortPathName needs an existing file, so the output is created first; CREATE_ALWAYS
        // also empties an old one.
        HANDLE h = ::CreateFile(szOutput, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        bRun = h != INVALID_HANDLE_VALUE;
        if (bRun) ::CloseHandle(h);
    }
    if (bRun) {
        n = ::GetShortPathName(szOutput, szOutputShort, MAX_PATH);
        bRun = n > 0 && n < MAX_PATH;
    }
    std::string strFields = "NULL";
    if (bRun && m_pFile) {
        char sz[MAX_PATH] = "";
        n = ::GetShortPathName(m_strFile, sz, MAX_PATH);
        // A field file still open was never completed.
        bRun = n > 0 && n < MAX_PATH && m_pFile->m_hFile == CFile::hFileNull;
        strFields = sz;
    }
    if (bRun)
        bResult = ExecuteAndWaitArgv(
            program, {program, "/pt", szTemplateShort, strFields, "Attachment Rendering", szOutputShort}, strInstall);
    DropRenderFile(m_pFile, m_strFile);
    return bResult;
}
