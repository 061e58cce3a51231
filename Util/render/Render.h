// The attachment renderer: the converters dcxmaker and faxrender of the
// install folder, their list and field files, unique temporary names, the
// hidden start-and-wait of a program, and small registry helpers.
#pragma once

#include <afx.h>
#include <afxfile.h>

#include <string>
#include <vector>

// Temporary names: folder, prefix, four lower-case hex digits of a 16-bit
// counter, "." and the extension ("TMP" when none). The name is reserved by
// creating the file empty and exclusively (mode 0600), so that no other
// program can take or foresee it; the caller overwrites or removes it.
// `szName` receives at most MAX_PATH bytes (empty on failure). Answers the
// counter used.
WORD GetUniqueTempName(LPCSTR szFolder, LPCSTR szPrefix, LPCSTR szExt, LPSTR szName);

// The temporary folder: HKLM "SOFTWARE\NorvelTelvix" "Temp", else the
// system's temporary path.
CString GetRenderTempFolder();

// Runs a program hidden (new process group, normal priority, the given
// current folder) and waits for it while the calling thread's messages are
// dispatched. TRUE when it ended with exit code 0. The wait is bounded by
// "ConverterSeconds" (HKLM, default 120) plus 30 s; a program still running
// then is ended and FALSE answered. A WM_QUIT met while waiting is posted
// again after the wait.
BOOL ExecuteAndWait(LPCSTR szApplication, LPCSTR szFolder, LPCSTR szCommandLine);
// The same with an argument vector (argv[0] is the program's name as it sees
// it; `program` is its path): the form the renderers use.
BOOL ExecuteAndWaitArgv(const std::string& program, const std::vector<std::string>& argv, LPCSTR szFolder);

// Registry helpers over an existing subkey; all four fail for a NULL or
// empty subkey or a missing one. The writers open it with KEY_ALL_ACCESS,
// the readers with read access only (so that a user's program reads the
// machine's values). ReadRegString reads only string values and always ends
// the buffer with a zero.
BOOL ReadRegValue(HKEY hKey, LPCSTR szSubKey, LPCSTR szValue, LPDWORD pdwType, LPBYTE pData, LPDWORD pcbData);
BOOL ReadRegString(HKEY hKey, LPCSTR szSubKey, LPCSTR szValue, LPSTR szData, LPDWORD pcbData);
BOOL WriteRegValue(HKEY hKey, LPCSTR szSubKey, LPCSTR szValue, DWORD dwType, const BYTE* pData, DWORD cbData);
BOOL WriteRegString(HKEY hKey, LPCSTR szSubKey, LPCSTR szValue, LPCSTR szData);

// A registry key holder: Open opens (creating when missing) a subkey with
// full access, or without a subkey borrows the given key.
class CUtilRegKey {
public:
    CUtilRegKey() = default;
    ~CUtilRegKey();
    CUtilRegKey(const CUtilRegKey&) = delete;
    CUtilRegKey& operator=(const CUtilRegKey&) = delete;

    BOOL Open(HKEY hKey, LPCSTR szSubKey = NULL);
    BOOL Close();
    operator HKEY() const { return m_hKey; }

    HKEY m_hKey = NULL;
    BOOL m_bOpened = FALSE;
};

// Renders a list of documents into one DCX with dcxmaker. Calling order:
// Open, AddFile..., Close, Render; or Abort to give up.
class CDcxRender {
public:
    CDcxRender() = default;
    ~CDcxRender();
    CDcxRender(const CDcxRender&) = delete;
    CDcxRender& operator=(const CDcxRender&) = delete;

    BOOL Open();
    BOOL AddFile(LPCSTR szPath);
    BOOL Close();
    void Abort();
    BOOL Render(LPCSTR szOutput);

    CFile* m_pFile = NULL;
    CString m_strFile;
};

// The cover-page fields, by index.
#define RTF_FIELD_COUNT 17
extern const char* const g_szRtfFieldNames[RTF_FIELD_COUNT];

// Fills a template's fields and renders it with faxrender. Calling order:
// Open, SetField / SetFieldData..., Close, Render; or Abort.
class CRtfRender {
public:
    CRtfRender() = default;
    ~CRtfRender();
    CRtfRender(const CRtfRender&) = delete;
    CRtfRender& operator=(const CRtfRender&) = delete;

    BOOL Open();
    BOOL SetField(int nField, LPCSTR szText);
    BOOL SetField(LPCSTR szName, LPCSTR szText);
    // Bytes with a zero among them are refused: the field file has no lengths.
    BOOL SetFieldData(int nField, const BYTE* pData, DWORD cbData);
    BOOL SetFieldData(LPCSTR szName, const BYTE* pData, DWORD cbData);
    BOOL Close();
    void Abort();
    BOOL Render(LPCSTR szTemplate, LPCSTR szOutput);

    CFile* m_pFile = NULL;
    CString m_strFile;
    BOOL m_bWritten[RTF_FIELD_COUNT] = {};

private:
    BOOL WriteRecord(LPCSTR szName, const BYTE* pData, DWORD cbData);
};
