/*
 * Wraps Win32 registry, file, path and system calls for the suite, and keeps a directory of groups
 * and members in the registry. The value functions take a parent key and a subkey, report failures
 * through ReportError and DebugTrace, and answer a Win32 code. The path functions join their parts
 * with JoinKeyPath, work under HKEY_LOCAL_MACHINE and leave reporting to the caller; the Hr
 * functions build on them and turn the codes into a BOOL, a string or a count. The prompt and
 * keypad helpers fill a table on first use under a once flag, so several threads may call them.
 * The system wrappers further down answer a CString, empty when the call fails.
 */
#include "Util.h"

#include <ntx_win32.h>
#include <windows.h>

#include <cstdarg>
#include <cstring>
#include <mutex>
#include <vector>

const char g_szOrbRegRoot[] = "Software\\NorvelTelvix";
// Each group is a subkey here and each member a subkey of its group. A member's text is the
// unnamed value of its key, and the group's default member is the value "Default" on the group
// key.
const char g_szOrbGroupsKey[] = "Software\\NorvelTelvix\\Groups";

// A macro and not a function, so that __FILE__ and __LINE__ give the place of the failing call.
#define REPORT(expr, code) ReportError(__FILE__, __LINE__, expr, code)

namespace {

// Keeps a NULL argument from reaching a %s in the trace calls.
const char* Str(const char* sz) { return sz ? sz : "(null)"; }

// Joins the parts with backslashes into a buffer that must hold MAX_PATH characters. A NULL part
// counts as an empty one but still gets its separator. On FALSE the buffer holds the parts that
// did fit, so callers must not use it as the path.
BOOL JoinKeyPath(char* szBuffer, int nParts, va_list args) {
    size_t len = 0;
    szBuffer[0] = '\0';
    for (int i = 0; i < nParts; ++i) {
        const char* part = va_arg(args, const char*);
        if (!part) part = "";
        size_t n = std::strlen(part) + (i ? 1 : 0);
        // n counts the separator as well as the part, and the limit leaves room for the closing
        // zero: at most 259 characters are stored. With the 28 characters of g_szOrbGroupsKey in
        // place, "Sales" adds 6 and gives 34.
        if (len + n >= MAX_PATH) return FALSE;
        if (i) szBuffer[len++] = '\\';
        std::memcpy(szBuffer + len, part, std::strlen(part));
        len += std::strlen(part);
        szBuffer[len] = '\0';
    }
    return TRUE;
}

}  // namespace

// ---------------------------------------------------------------------------
// Registry readers and writers

namespace {

// Opens a key for reading, reporting a failure.
DWORD OpenToQuery(HKEY hkeyParent, const char* szSubKey, HKEY* phkey) {
    DWORD dwError = ::RegOpenKeyEx(hkeyParent, szSubKey, 0, KEY_QUERY_VALUE, phkey);
    if (dwError != ERROR_SUCCESS) REPORT("RegOpenKeyEx( hkeyParent, szSubKey, 0, KEY_QUERY_VALUE, &hkey )", dwError);
    return dwError;
}

// Creates (or opens) a key and writes one value into it, reporting a failure.
DWORD CreateAndSet(HKEY hkeyParent, const char* szSubKey, const char* szValue, DWORD dwType, const BYTE* pData,
                   DWORD cbData, const char* szSetExpression) {
    HKEY hkey = NULL;
    DWORD dwDisposition = 0;
    DWORD dwError = ::RegCreateKeyEx(hkeyParent, szSubKey, 0, NULL, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, NULL, &hkey,
                                     &dwDisposition);
    if (dwError != ERROR_SUCCESS) {
        REPORT("RegCreateKeyEx( hkeyParent, szSubKey, 0, NULL, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, NULL, &hkey, "
               "&dwDisposition )",
               dwError);
        return dwError;
    }
    // szSetExpression is the caller's text for this call, so that the report shows which kind of
    // value was being written.
    dwError = ::RegSetValueEx(hkey, szValue, 0, dwType, pData, cbData);
    if (dwError != ERROR_SUCCESS) REPORT(szSetExpression, dwError);
    ::RegCloseKey(hkey);
    return dwError;
}

}  // namespace

// Asks for the size first and then reads into a buffer made to fit, so the string has no fixed
// limit. strValue changes only on success; a caller may preset it with a fallback.
DWORD dwRegGetValue(HKEY hkeyParent, const char* szSubKey, const char* szValue, CString& strValue) {
    // An empty subkey would make RegOpenKeyEx open the parent itself, and the value would come
    // from the wrong key.
    if (szSubKey == NULL || *szSubKey == '\0') return ERROR_INVALID_PARAMETER;
    HKEY hkey = NULL;
    DWORD dwError = OpenToQuery(hkeyParent, szSubKey, &hkey);
    if (dwError == ERROR_SUCCESS) {
        DWORD dwType = 0, cbData = 0;
        dwError = ::RegQueryValueEx(hkey, szValue, NULL, &dwType, NULL, &cbData);
        if (dwError != ERROR_SUCCESS) {
            REPORT("RegQueryValueEx( hkey, szValue, NULL, &dwType, NULL, &cbData )", dwError);
        } else {
            // The spare zero byte covers data stored without a terminator, and strnlen then cuts
            // at the first zero. "abc" stored with its zero gives cbData = 4, a buffer of 5 and a
            // string of 3. A value that outgrows the buffer between the two calls ends as an
            // error, not as a cut string.
            std::vector<char> buffer(cbData + 1, '\0');
            DWORD cbRead = cbData + 1;
            dwError = ::RegQueryValueEx(hkey, szValue, NULL, &dwType, reinterpret_cast<BYTE*>(buffer.data()), &cbRead);
            if (dwError != ERROR_SUCCESS)
                REPORT("RegQueryValueEx( hkey, szValue, NULL, &dwType, pData, &cbData )", dwError);
            else
                strValue = CString(buffer.data(), static_cast<int>(::strnlen(buffer.data(), cbRead)));
        }
        ::RegCloseKey(hkey);
    }
    if (dwError != ERROR_SUCCESS)
        DebugTrace("dwRegGetValue( hkey, '%s', '%s', & ) \t FAILED : dwError = 0x%08X", Str(szSubKey), Str(szValue),
                   dwError);
    return dwError;
}

// Data longer than four bytes fails with ERROR_MORE_DATA. *pdwValue is written only on success,
// and a NULL pointer turns the call into a test that the value can be read.
DWORD dwRegGetValue(HKEY hkeyParent, const char* szSubKey, const char* szValue, DWORD* pdwValue) {
    HKEY hkey = NULL;
    DWORD dwError = OpenToQuery(hkeyParent, szSubKey, &hkey);
    if (dwError == ERROR_SUCCESS) {
        DWORD dwType = 0, dwData = 0, cbData = sizeof(DWORD);
        dwError = ::RegQueryValueEx(hkey, szValue, NULL, &dwType, reinterpret_cast<BYTE*>(&dwData), &cbData);
        if (dwError != ERROR_SUCCESS)
            REPORT("RegQueryValueEx( hkey, szValue, NULL, &dwType, (LPBYTE)&dwData, &cbData )", dwError);
        else if (pdwValue)
            *pdwValue = dwData;
        ::RegCloseKey(hkey);
    }
    if (dwError != ERROR_SUCCESS)
        DebugTrace("dwRegGetValue( hkey, '%s', '%s', & ) \t FAILED : dwError = 0x%08X", Str(szSubKey), Str(szValue),
                   dwError);
    return dwError;
}

// Reads through the DWORD overload, which &dw selects, so errors are already reported and traced
// there.
DWORD dwRegGetValue(HKEY hkeyParent, const char* szSubKey, const char* szValue, int* pnValue) {
    DWORD dw = 0;
    DWORD dwError = dwRegGetValue(hkeyParent, szSubKey, szValue, &dw);
    if (dwError == ERROR_SUCCESS && pnValue) *pnValue = static_cast<int>(dw);
    return dwError;
}

DWORD dwRegGetValue(HKEY hkeyParent, const char* szSubKey, const char* szValue, WORD* pwValue) {
    DWORD dw = 0;
    DWORD dwError = dwRegGetValue(hkeyParent, szSubKey, szValue, &dw);
    // Keeps the low 16 bits: a stored 0x00012345 arrives as 0x2345, with no error.
    if (dwError == ERROR_SUCCESS && pwValue) *pwValue = static_cast<WORD>(dw & 0xFFFF);
    return dwError;
}

// NULL data is stored as an empty string, which is one byte, the zero. The length passed on
// includes that zero, as REG_SZ data should: "abc" is written as 4 bytes.
DWORD dwRegSetValue(HKEY hkeyParent, const char* szSubKey, const char* szValue, const char* szData) {
    if (szSubKey == NULL || *szSubKey == '\0') return ERROR_INVALID_PARAMETER;
    const char* sz = szData ? szData : "";
    DWORD dwError = CreateAndSet(hkeyParent, szSubKey, szValue, REG_SZ, reinterpret_cast<const BYTE*>(sz),
                                 static_cast<DWORD>(std::strlen(sz) + 1),
                                 "RegSetValueEx( hkey, szValue, 0, REG_SZ, (LPBYTE)szData, strlen( szData ) + 1 )");
    if (dwError != ERROR_SUCCESS)
        DebugTrace("dwRegSetValue( hkey, '%s', '%s', & ) \t FAILED : dwError = 0x%08X", Str(szSubKey), Str(szValue),
                   dwError);
    return dwError;
}

DWORD dwRegSetValue(HKEY hkeyParent, const char* szSubKey, const char* szValue, DWORD dwData) {
    DWORD dwError = CreateAndSet(hkeyParent, szSubKey, szValue, REG_DWORD, reinterpret_cast<const BYTE*>(&dwData),
                                 sizeof(DWORD), "RegSetValueEx( hkey, szValue, 0, REG_DWORD, (LPBYTE)&dwData, sizeof( DWORD ) )");
    if (dwError != ERROR_SUCCESS)
        DebugTrace("dwRegSetValue( hkey, '%s', '%s', %d ) \t FAILED : dwError = 0x%08X", Str(szSubKey), Str(szValue),
                   dwData, dwError);
    return dwError;
}

// Opens the key without creating it, so a missing key is reported as an error just like a missing
// value.
DWORD dwRegDelValue(HKEY hkeyParent, const char* szSubKey, const char* szValue) {
    HKEY hkey = NULL;
    DWORD dwError = ::RegOpenKeyEx(hkeyParent, szSubKey, 0, KEY_WRITE, &hkey);
    if (dwError != ERROR_SUCCESS) {
        REPORT("RegOpenKeyEx( hkeyParent, szSubKey, 0, KEY_WRITE, &hkey )", dwError);
    } else {
        dwError = ::RegDeleteValue(hkey, szValue);
        if (dwError != ERROR_SUCCESS) REPORT("RegDeleteValue( hkey, szValue )", dwError);
        ::RegCloseKey(hkey);
    }
    if (dwError != ERROR_SUCCESS)
        DebugTrace("dwRegDelValue( hkey, '%s', '%s' ) \t FAILED : dwError = 0x%08X", Str(szSubKey), Str(szValue),
                   dwError);
    return dwError;
}

// Deletes a key with everything below it, calling itself for each subkey before the key goes,
// because RegDeleteKey does not remove a key that still has subkeys. The first failure stops the
// run; subkeys deleted by then stay deleted.
DWORD dwRegDelKey(HKEY hkeyRoot, const char* szKey) {
    HKEY hkey = NULL;
    DWORD dwError = ::RegOpenKeyEx(hkeyRoot, szKey, 0, KEY_ALL_ACCESS, &hkey);
    if (dwError != ERROR_SUCCESS) {
        REPORT("RegOpenKeyEx( hkeyRoot, szKey, 0, KEY_ALL_ACCESS, &hkey )", dwError);
    } else {
        // The count is taken once, before anything is deleted. With 3 subkeys the loop visits the
        // indices 2, 1 and 0; with none it is skipped and the key is deleted at once.
        DWORD cSubKeys = 0;
        dwError = ::RegQueryInfoKey(hkey, NULL, NULL, NULL, &cSubKeys, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
        if (dwError != ERROR_SUCCESS) REPORT("RegQueryInfoKey( hkey, ..., &cSubKeys, ... )", dwError);
        // Downward, so that the indices of the subkeys still to go stay put.
        for (DWORD i = cSubKeys; dwError == ERROR_SUCCESS && i-- > 0;) {
            char szName[MAX_PATH];
            DWORD cchName = MAX_PATH;
            dwError = ::RegEnumKeyEx(hkey, i, szName, &cchName, NULL, NULL, NULL, NULL);
            if (dwError != ERROR_SUCCESS) {
                REPORT("RegEnumKeyEx( hkey, i, szName, &cchName, NULL, NULL, NULL, NULL )", dwError);
                break;
            }
            dwError = dwRegDelKey(hkey, szName);
        }
        ::RegCloseKey(hkey);
        // Reached with the key's own handle closed. An error from any subkey skips the delete, so
        // the parent remains when part of its tree could not be removed.
        if (dwError == ERROR_SUCCESS) {
            dwError = ::RegDeleteKey(hkeyRoot, szKey);
            if (dwError != ERROR_SUCCESS) REPORT("RegDeleteKey( hkeyRoot, szKey )", dwError);
        }
    }
    if (dwError != ERROR_SUCCESS) DebugTrace("dwRegDelKey( hkey, '%s' ) \t FAILED : dwError = 0x%08X", Str(szKey), dwError);
    return dwError;
}

// Reports nothing, since a missing key is an ordinary answer here. FALSE also covers a key that
// exists but may not be opened for reading.
BOOL RegKeyExists(HKEY hkeyParent, const char* szSubKey) {
    HKEY hkey = NULL;
    if (::RegOpenKeyEx(hkeyParent, szSubKey, 0, KEY_QUERY_VALUE, &hkey) != ERROR_SUCCESS) return FALSE;
    ::RegCloseKey(hkey);
    return TRUE;
}

// 0xFFFFFFFF stands for "not readable", so a stored value of 0xFFFFFFFF cannot be told from a
// failure.
DWORD GetSystemType() {
    DWORD dwType = 0xFFFFFFFF;
    if (dwRegGetValue(HKEY_LOCAL_MACHINE, g_szOrbRegRoot, "SystemType", &dwType) != ERROR_SUCCESS) return 0xFFFFFFFF;
    return dwType;
}

// ---------------------------------------------------------------------------
// Key paths and groups

BOOL MakeKeyPath(char* szBuffer, int nParts, ...) {
    // nParts must match the number of const char* arguments that follow, since JoinKeyPath has no
    // other way to know where the list ends. The same holds for the other functions that take
    // parts.
    va_list args;
    va_start(args, nParts);
    BOOL fOk = JoinKeyPath(szBuffer, nParts, args);
    va_end(args);
    return fOk;
}

// Creates missing keys along the whole path, not just the last one. On success the caller owns
// *phkey and must close it; *pdwDisposition tells a new key from one that was already there. A
// path that is too long answers ERROR_INVALID_PARAMETER before the registry is touched.
DWORD RegCreateKeyPath(HKEY* phkey, DWORD* pdwDisposition, int nParts, ...) {
    char szPath[MAX_PATH];
    va_list args;
    va_start(args, nParts);
    BOOL fOk = JoinKeyPath(szPath, nParts, args);
    va_end(args);
    if (!fOk) return ERROR_INVALID_PARAMETER;
    DWORD dwDisposition = 0;
    DWORD dwError = ::RegCreateKeyEx(HKEY_LOCAL_MACHINE, szPath, 0, NULL, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, NULL,
                                     phkey, &dwDisposition);
    if (dwError == ERROR_SUCCESS && pdwDisposition) *pdwDisposition = dwDisposition;
    return dwError;
}

// The counterpart that never creates: a missing key is an error. The caller closes *phkey.
DWORD RegOpenKeyPath(HKEY* phkey, int nParts, ...) {
    char szPath[MAX_PATH];
    va_list args;
    va_start(args, nParts);
    BOOL fOk = JoinKeyPath(szPath, nParts, args);
    va_end(args);
    if (!fOk) return ERROR_INVALID_PARAMETER;
    return ::RegOpenKeyEx(HKEY_LOCAL_MACHINE, szPath, 0, KEY_ALL_ACCESS, phkey);
}

// Removes only the last key of the path; the keys above it stay.
DWORD RegDeleteKeyPath(int nParts, ...) {
    char szPath[MAX_PATH];
    va_list args;
    va_start(args, nParts);
    BOOL fOk = JoinKeyPath(szPath, nParts, args);
    va_end(args);
    if (!fOk) return ERROR_INVALID_PARAMETER;
    return ::RegDeleteKey(HKEY_LOCAL_MACHINE, szPath);
}

// Lists the subkey names of an open key and, if pTexts is given, the unnamed value of each, so
// that both arrays match by index. Both are emptied first. An error ends the loop and leaves what
// was gathered so far, when names may be one longer than pTexts, so the arrays count only on
// ERROR_SUCCESS.
DWORD RegEnumSubKeys(HKEY hkey, CStringArray& names, CStringArray* pTexts) {
    names.RemoveAll();
    if (pTexts) pTexts->RemoveAll();
    DWORD cSubKeys = 0;
    DWORD dwError = ::RegQueryInfoKey(hkey, NULL, NULL, NULL, &cSubKeys, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
    for (DWORD i = 0; dwError == ERROR_SUCCESS && i < cSubKeys; ++i) {
        char szName[MAX_PATH];
        DWORD cchName = MAX_PATH;
        dwError = ::RegEnumKeyEx(hkey, i, szName, &cchName, NULL, NULL, NULL, NULL);
        if (dwError != ERROR_SUCCESS) break;
        names.Add(szName);
        if (pTexts) {
            HKEY hkeySub = NULL;
            dwError = ::RegOpenKeyEx(hkey, szName, 0, KEY_ALL_ACCESS, &hkeySub);
            if (dwError != ERROR_SUCCESS) break;
            char szText[MAX_PATH + 1] = "";
            DWORD cbText = MAX_PATH;
            // The unnamed value must exist, as it does on the keys HrAddGroupUser has filled; a
            // subkey without one ends the listing with an error. Text above MAX_PATH bytes does
            // the same.
            dwError = ::RegQueryValueEx(hkeySub, NULL, NULL, NULL, reinterpret_cast<BYTE*>(szText), &cbText);
            ::RegCloseKey(hkeySub);
            if (dwError != ERROR_SUCCESS) break;
            // cbText is now the number of bytes read. The buffer has one byte more than the call
            // was allowed to fill, so the zero fits even after MAX_PATH bytes of unterminated
            // text.
            szText[cbText < MAX_PATH ? cbText : MAX_PATH] = '\0';
            pTexts->Add(szText);
        }
    }
    return dwError;
}

// Accepts a name that can stand as one level of a key path. A backslash would split it into two
// levels: "Sales\East" would address a key East below Sales. 255 characters is the registry's own
// limit for a key name.
BOOL IsSafeKeyName(const char* szName) {
    if (szName == NULL || *szName == '\0') return FALSE;
    size_t n = std::strlen(szName);
    if (n > 255) return FALSE;
    if (std::strcmp(szName, ".") == 0 || std::strcmp(szName, "..") == 0) return FALSE;
    // Read as unsigned, so that characters from 0x80 up are not negative and do not fall under the
    // control character test.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(szName); *p; ++p)
        if (*p == '\\' || *p == '/' || *p < 0x20 || *p == 0x7F) return FALSE;
    return TRUE;
}

// When the groups key cannot be opened, FALSE comes back with both arrays as the caller left them;
// once it is open, RegEnumSubKeys empties them first.
BOOL HrGetGroups(CStringArray& groups, CStringArray* pTexts) {
    DebugTrace("HrGetGroups()");
    HKEY hkey = NULL;
    if (RegOpenKeyPath(&hkey, 1, g_szOrbGroupsKey) != ERROR_SUCCESS) return FALSE;
    DWORD dwError = RegEnumSubKeys(hkey, groups, pTexts);
    ::RegCloseKey(hkey);
    return dwError == ERROR_SUCCESS;
}

// TRUE means that this call made the group. A group that already exists gives FALSE and is left
// unchanged, as RegCreateKeyPath merely opens it.
BOOL HrAddGroup(const char* szGroupName) {
    DebugTrace("HrAddGroup: Group %s ", Str(szGroupName));
    if (!IsSafeKeyName(szGroupName)) return FALSE;
    HKEY hkey = NULL;
    DWORD dwDisposition = 0;
    if (RegCreateKeyPath(&hkey, &dwDisposition, 2, g_szOrbGroupsKey, szGroupName) != ERROR_SUCCESS) return FALSE;
    ::RegCloseKey(hkey);
    return dwDisposition == REG_CREATED_NEW_KEY;
}

BOOL HrDeleteGroup(const char* szGroupName) {
    DebugTrace("HrDeleteGroup( szGroupName = %s )", Str(szGroupName));
    // The check comes before the path is built, because a backslash in the name would aim the
    // delete at another level of the tree.
    if (!IsSafeKeyName(szGroupName)) return FALSE;
    return RegDeleteKeyPath(2, g_szOrbGroupsKey, szGroupName) == ERROR_SUCCESS;
}

BOOL HrGetGroupUsers(const char* szGroupName, CStringArray& users, CStringArray* pTexts) {
    DebugTrace("HrGetGroups()");
    if (!IsSafeKeyName(szGroupName)) return FALSE;
    HKEY hkey = NULL;
    if (RegOpenKeyPath(&hkey, 2, g_szOrbGroupsKey, szGroupName) != ERROR_SUCCESS) return FALSE;
    DWORD dwError = RegEnumSubKeys(hkey, users, pTexts);
    ::RegCloseKey(hkey);
    return dwError == ERROR_SUCCESS;
}

// Adds a member with its text, and makes the group as well if it is missing, since the whole path
// is created. A member who is already there gives FALSE.
BOOL HrAddGroupUser(const char* szGroupName, const char* szUserName, const char* szText) {
    DebugTrace("HrAddGroupUser: Group %s User %s", Str(szGroupName), Str(szUserName));
    if (!IsSafeKeyName(szGroupName) || !IsSafeKeyName(szUserName)) return FALSE;
    HKEY hkey = NULL;
    DWORD dwDisposition = 0;
    if (RegCreateKeyPath(&hkey, &dwDisposition, 3, g_szOrbGroupsKey, szGroupName, szUserName) != ERROR_SUCCESS)
        return FALSE;
    BOOL fOk = FALSE;
    // Only a new key gets the text, so adding an existing member again does not overwrite it. NULL
    // text is written as an empty string, because RegEnumSubKeys needs the value to be there.
    if (dwDisposition == REG_CREATED_NEW_KEY) {
        const char* sz = szText ? szText : "";
        fOk = ::RegSetValueEx(hkey, NULL, 0, REG_SZ, reinterpret_cast<const BYTE*>(sz),
                              static_cast<DWORD>(std::strlen(sz) + 1)) == ERROR_SUCCESS;
    }
    ::RegCloseKey(hkey);
    return fOk;
}

BOOL HrDeleteGroupUser(const char* szGroupName, const char* szUserName) {
    DebugTrace("HrDeleteGroupUser( szGroupName = %s szUserName = %s )", Str(szGroupName), Str(szUserName));
    if (!IsSafeKeyName(szGroupName) || !IsSafeKeyName(szUserName)) return FALSE;
    return RegDeleteKeyPath(3, g_szOrbGroupsKey, szGroupName, szUserName) == ERROR_SUCCESS;
}

BOOL HrSetGroupUsers(const char* szGroupName, const CStringArray& users, const CStringArray* pTexts) {
    // Users and texts belong together by index. Checking the sizes before HrDeleteGroup means that
    // a mismatch changes nothing in the registry.
    if (pTexts && pTexts->GetSize() != users.GetSize()) return FALSE;
    HrDeleteGroup(szGroupName);
    // The first refused member ends the call with FALSE while those added before it stay. A name
    // listed twice, even in different case, is refused the second time because its key exists by
    // then.
    for (INT_PTR i = 0; i < users.GetSize(); ++i) {
        CString strText = pTexts ? pTexts->GetAt(i) : CString();
        if (!HrAddGroupUser(szGroupName, users.GetAt(i), pTexts ? (const char*)strText : NULL)) return FALSE;
    }
    return TRUE;
}

// An empty string is the answer for an unusable name, a missing group, no default set and a value
// that is not REG_SZ alike.
CString HrGetGroupDefault(const char* szGroupName) {
    if (!IsSafeKeyName(szGroupName)) return CString();
    HKEY hkey = NULL;
    if (RegOpenKeyPath(&hkey, 2, g_szOrbGroupsKey, szGroupName) != ERROR_SUCCESS) return CString();
    char szDefault[MAX_PATH] = "";
    // One byte of the buffer is held back, so the zero set after the read fits even if the stored
    // text has none.
    DWORD cb = MAX_PATH - 1, dwType = 0;
    DWORD dwError = ::RegQueryValueEx(hkey, "Default", NULL, &dwType, reinterpret_cast<BYTE*>(szDefault), &cb);
    ::RegCloseKey(hkey);
    if (dwError != ERROR_SUCCESS || dwType != REG_SZ) return CString();
    szDefault[cb < MAX_PATH ? cb : MAX_PATH - 1] = '\0';
    return CString(szDefault);
}

// Opens the group without creating it, so the group must exist. NULL stores an empty default,
// which HrGetGroupDefault reads back as no default. Whether the user is a member is not checked.
BOOL HrSetGroupDefault(const char* szGroupName, const char* szUserName) {
    if (!IsSafeKeyName(szGroupName)) return FALSE;
    HKEY hkey = NULL;
    if (RegOpenKeyPath(&hkey, 2, g_szOrbGroupsKey, szGroupName) != ERROR_SUCCESS) return FALSE;
    const char* sz = szUserName ? szUserName : "";
    DWORD dwError = ::RegSetValueEx(hkey, "Default", 0, REG_SZ, reinterpret_cast<const BYTE*>(sz),
                                    static_cast<DWORD>(std::strlen(sz) + 1));
    ::RegCloseKey(hkey);
    return dwError == ERROR_SUCCESS;
}

// Reads the old group's members and texts in full before the new group is touched, so an
// unreadable source changes nothing.
BOOL HrCopyGroup(const char* szNewGroup, const char* szOldGroup) {
    CStringArray users, texts;
    if (!HrGetGroupUsers(szOldGroup, users, &texts)) return FALSE;
    BOOL fOk = HrSetGroupUsers(szNewGroup, users, &texts);
    // Has to follow HrSetGroupUsers, whose first member creates the group key that
    // HrSetGroupDefault can only open. Its result does not count: fOk speaks for the members
    // alone.
    HrSetGroupDefault(szNewGroup, HrGetGroupDefault(szOldGroup));
    return fOk;
}

BOOL HrIsGroupUser(const char* szGroupName, const char* szUserName) {
    // Member keys are found without regard to case, like every registry
    // name, so the match here is without case too: "bob" is the member "Bob".
    CStringArray users;
    if (szUserName == NULL || !HrGetGroupUsers(szGroupName, users, NULL)) return FALSE;
    for (INT_PTR i = 0; i < users.GetSize(); ++i)
        if (users.GetAt(i).CompareNoCase(szUserName) == 0) return TRUE;
    return FALSE;
}

// Takes the number from the key's information without listing the members. 0 means an empty group
// as well as a bad name, a missing group or a failed query.
int HrGetGroupUserCount(const char* szGroupName) {
    if (!IsSafeKeyName(szGroupName)) return 0;
    HKEY hkey = NULL;
    if (RegOpenKeyPath(&hkey, 2, g_szOrbGroupsKey, szGroupName) != ERROR_SUCCESS) return 0;
    DWORD cSubKeys = 0;
    if (::RegQueryInfoKey(hkey, NULL, NULL, NULL, &cSubKeys, NULL, NULL, NULL, NULL, NULL, NULL, NULL) != ERROR_SUCCESS)
        cSubKeys = 0;
    ::RegCloseKey(hkey);
    return static_cast<int>(cSubKeys);
}

// ---------------------------------------------------------------------------
// Attendant and line helpers

namespace {

// The attendant's prompt ids in ascending order; a prompt's number is its
// 1-based position.
struct PromptEntry {
    DWORD dwId;
    DWORD dwReserved;
};

// Filled once, however many threads arrive together. The ids run from 100 to 329 without gaps, so
// id 100 is prompt 1 and id 329 is prompt 230.
const PromptEntry* PromptTable() {
    static PromptEntry table[230];
    static std::once_flag once;
    std::call_once(once, [] {
        for (DWORD i = 0; i < 230; ++i) table[i] = {100 + i, 0};
    });
    return table;
}

// A prompt number, not an id: position 228 in the table belongs to id 327.
const int kDefaultPromptNumber = 228;

}  // namespace

// Turns a prompt id into the path of its sound file below the "Path" folder in the registry. Id
// 105 is found at i = 5, becomes number 6 and gives "Prompts/Pmpt0006.wav" in that folder.
CString GetPromptFilename(int nPromptId) {
    const PromptEntry* table = PromptTable();
    int nNumber = 0;
    for (int i = 0; i < 230; ++i) {
        if (table[i].dwId == static_cast<DWORD>(nPromptId)) {
            nNumber = i + 1;
            break;
        }
    }
    // 0 is free to mean "not found" because the numbers start at 1. A negative id becomes a large
    // DWORD in the comparison, matches nothing and ends here too.
    if (nNumber == 0) {
        DebugTrace("CScriptIn::GetPromptFilename = %i\tERROR - bad system prompt ID", nPromptId);
        nNumber = kDefaultPromptNumber;
    }
    CString strFolder;
    dwRegGetValue(HKEY_LOCAL_MACHINE, g_szOrbRegRoot, "Path", strFolder);
    CString strPath;
    strPath.Format("%s/%s/Pmpt%04d.wav", (const char*)strFolder, "Prompts", nNumber);
    return strPath;
}

DWORD GetDevCaps(DWORD dwMediaModes) {
    const DWORD kAutomatedVoice = 0x08, kDataModem = 0x10, kG3Fax = 0x20;
    // Compared for equality, since a data modem on its own is credited with fax, while one
    // combined with other modes adds only the pager. 0x10 gives fax both ways and pager; 0x18
    // gives pager and voice both ways, but no fax.
    if (dwMediaModes == kDataModem) {
        DebugTrace("GetDevCaps() \t\t\t LINEMEDIAMODE_DATAMODEM");
        return ORB_CAPS_RECEIVE_FAX | ORB_CAPS_SEND_FAX | ORB_CAPS_PAGER;
    }
    DWORD dwCaps = 0;
    if (dwMediaModes & kDataModem) {
        DebugTrace("GetDevCaps() \t\t\t LINEMEDIAMODE_DATAMODEM");
        dwCaps |= ORB_CAPS_PAGER;
    }
    if (dwMediaModes & kAutomatedVoice) {
        DebugTrace("GetDevCaps() \t\t\t LINEMEDIAMODE_AUTOMATEDVOICE");
        dwCaps |= ORB_CAPS_ANSWER_VOICE | ORB_CAPS_DELIVER_VOICE;
    }
    if (dwMediaModes & kG3Fax) {
        DebugTrace("GetDevCaps() \t\t\t LINEMEDIAMODE_G3FAX");
        dwCaps |= ORB_CAPS_RECEIVE_FAX | ORB_CAPS_SEND_FAX;
    }
    return dwCaps;
}

namespace {

struct KeypadEntry {
    char chDigit;
    UINT nStringId;
    const char* szLetters;  // the telephone keypad's letters, when the resources give none
};

// The row order matters only for the search, where the first row holding a character wins. The
// string ids do not follow it, so each row carries its own.
const KeypadEntry kKeypad[12] = {
    {'1', 2128, ""},         {'2', 2129, "ABCabc"},  {'3', 2130, "DEFdef"}, {'4', 2131, "GHIghi"},
    {'5', 2132, "JKLjkl"},   {'6', 2133, "MNOmno"},  {'7', 2134, "PQRSpqrs"}, {'8', 2135, "TUVtuv"},
    {'9', 2136, "WXYZwxyz"}, {'*', 2138, ""},        {'0', 2127, ""},       {'#', 2137, ""},
};

}  // namespace

// Replaces keypad letters by their digits in place and leaves other characters alone. With the
// built-in letters "Bob-7" becomes "262-7".
void KeypadDigits(CString& strNumber) {
    static CString* s_pLetters = nullptr;
    static std::once_flag once;
    // The letters are loaded at the first call and kept for the life of the process, so a later
    // change of resources has no effect. Each key falls back to the table by itself when its
    // string cannot be loaded.
    std::call_once(once, [] {
        s_pLetters = new CString[12];
        for (int i = 0; i < 12; ++i) {
            CString str;
            if (str.LoadString(kKeypad[i].nStringId))
                s_pLetters[i] = str;
            else
                s_pLetters[i] = kKeypad[i].szLetters;
        }
    });
    for (int n = 0; n < strNumber.GetLength(); ++n) {
        char ch = strNumber.GetAt(n);
        for (int i = 0; i < 12; ++i) {
            if (s_pLetters[i].Find(ch) >= 0) {
                strNumber.SetAt(n, kKeypad[i].chDigit);
                break;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// File naming

CString GetTempFileName() {
    // The number 0 makes Windows choose a free name and create the empty file, so the caller has a
    // file to delete later. The wrappers here share their names with Win32 functions, and the
    // argument list decides which one is called.
    char szName[MAX_PATH + 1] = "";
    ::GetTempFileName(GetTempPath(), "~", 0, szName);
    return CString(szName);
}

// Builds the name from the time as eight hex digits and counts up until a name is free. The file
// is left behind, empty, to hold the name for the caller. Without a folder the prefix is
// GetTempPath(), which brings its own trailing separator.
CString GetUniqueFileName(const char* szSuffix, const char* szFolder) {
    CString strPrefix;
    if (szFolder)
        strPrefix.Format("%s/", szFolder);
    else
        strPrefix = GetTempPath();
    DWORD n = static_cast<DWORD>(::NtxTime(NULL));
    for (;;) {
        CString strName;
        strName.Format("%s%08X%s", (const char*)strPrefix, n, szSuffix ? szSuffix : "");
        // CREATE_NEW tests and creates in one step, so two callers with the same starting number
        // cannot both get the same name.
        HANDLE h = ::CreateFile(strName, 0, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
        if (h != INVALID_HANDLE_VALUE) {
            ::CloseHandle(h);
            return strName;
        }
        DWORD dwError = ::GetLastError();
        // Only a name already taken is worth another try. Any other error, such as a missing
        // folder, would come back for every number and keep the loop running, so it ends with an
        // empty string.
        if (dwError != ERROR_FILE_EXISTS && dwError != ERROR_ALREADY_EXISTS) return CString();
        ++n;
    }
}

// ---------------------------------------------------------------------------
// Path, name and system wrappers

BOOL IsWindowsNT() {
    OSVERSIONINFO osvi;
    std::memset(&osvi, 0, sizeof osvi);
    // GetVersionEx fails unless the size is set before the call.
    osvi.dwOSVersionInfoSize = sizeof osvi;
    return ::GetVersionEx(&osvi) && osvi.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

CString GetUserName() {
    char sz[MAX_PATH] = "";
    DWORD n = MAX_PATH;
    if (!::GetUserName(sz, &n)) sz[0] = '\0';
    return CString(sz);
}

CString GetComputerName() {
    // A computer name has at most 15 characters, plus the zero.
    char sz[16] = "";
    DWORD n = sizeof sz;
    if (!::GetComputerName(sz, &n)) sz[0] = '\0';
    return CString(sz);
}

BOOL IsLocalComputer(const char* szName) { return szName && GetComputerName().Compare(szName) == 0; }

CString GetModuleFileName() {
    char sz[MAX_PATH] = "";
    if (::GetModuleFileName(NULL, sz, MAX_PATH) == 0) sz[0] = '\0';
    return CString(sz);
}

CString GetWindowsDirectory() {
    char sz[MAX_PATH] = "";
    if (::GetWindowsDirectory(sz, MAX_PATH) == 0) sz[0] = '\0';
    return CString(sz);
}

CString GetSystemDirectory() {
    char sz[MAX_PATH] = "";
    if (::GetSystemDirectory(sz, MAX_PATH) == 0) sz[0] = '\0';
    return CString(sz);
}

CString GetTempPath() {
    char sz[MAX_PATH] = "";
    DWORD n = ::GetTempPath(MAX_PATH, sz);
    // When the buffer is too small the call answers the size it needs instead of a length, so a
    // result of MAX_PATH or more means there is no usable path in sz.
    if (n == 0 || n >= MAX_PATH) sz[0] = '\0';
    return CString(sz);
}

CString GetDesktopDirectory() {
    CString strDesktop;
    if (dwRegGetValue(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                      "Desktop", strDesktop) != ERROR_SUCCESS)
        return CString();
    return strDesktop;
}

CString GetShortPathName(const char* szPath) {
    char sz[MAX_PATH] = "";
    DWORD n = ::GetShortPathName(szPath, sz, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) sz[0] = '\0';
    return CString(sz);
}

// The first call answers the size with the zero, the second the length without it: for "abc" n is
// 4 and got is 3. An unset variable and an empty one both give an empty string.
CString GetEnvironmentVariable(const char* szName) {
    DWORD n = ::GetEnvironmentVariable(szName, NULL, 0);
    if (n == 0) return CString();
    std::vector<char> buffer(n + 1, '\0');
    DWORD got = ::GetEnvironmentVariable(szName, buffer.data(), n + 1);
    // A result above n means that the variable grew between the two calls and did not fit.
    if (got == 0 || got > n) return CString();
    return CString(buffer.data());
}

// UTC in the 100-nanosecond units of FILETIME, but in steps of a millisecond, because the time
// passes through SYSTEMTIME. 0 means failure.
ULONGLONG GetCurrentFileTime() {
    SYSTEMTIME st;
    FILETIME ft;
    ::GetSystemTime(&st);
    if (!::SystemTimeToFileTime(&st, &ft)) return 0;
    // The cast must come before the shift, as a 32-bit value cannot be shifted by 32.
    return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

// Puts exactly one slash between the parts when the folder ends in a slash or in a plain name:
// "a/b" and "a/b/" with "c" both give "a/b/c". NULL counts as empty.
CString MakePath(const char* szFolder, const char* szName) {
    CString strPath;
    const char* folder = szFolder ? szFolder : "";
    size_t n = std::strlen(folder);
    if (n > 0 && folder[n - 1] == '/')
        strPath.Format("%s%s", folder, szName ? szName : "");
    else
        strPath.Format("%s/%s", folder, szName ? szName : "");
    return strPath;
}

// Tries to open the existing file for reading and writing with no sharing, so it also fails while
// another handle keeps the file in use. 0 means that the open worked at that moment; the handle is
// closed again, so nothing is reserved.
DWORD GetFileAccessError(const char* szPath) {
    HANDLE h = ::CreateFile(szPath, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h != INVALID_HANDLE_VALUE) {
        ::CloseHandle(h);
        return 0;
    }
    DWORD dwError = ::GetLastError();
    // Folds the network form of the refusal into the local one, so callers need to test a single
    // code.
    return dwError == ERROR_NETWORK_ACCESS_DENIED ? ERROR_ACCESS_DENIED : dwError;
}

CString GetResString(UINT nId) {
    CString str;
    if (!str.LoadString(nId)) return CString();
    return str;
}

// Joins from the last element to the first: {a, b, c} becomes "c b a". Str2Array takes words from
// the end, so the two together restore the order. Both must change together.
CString Array2Str(const CStringArray& array) {
    CString str;
    for (INT_PTR i = array.GetSize(); i-- > 0;) {
        str += array.GetAt(i);
        if (i > 0) str += ' ';
    }
    return str;
}

// Appends to the array without emptying it. "c b a" adds a, b, c. Every blank separates, so an
// element containing one comes back as two, and an empty string adds one empty element.
void Str2Array(const CString& str, CStringArray& array) {
    CString strRest = str;
    for (;;) {
        int nBlank = strRest.ReverseFind(' ');
        if (nBlank < 0) {
            array.Add(strRest);
            return;
        }
        array.Add(strRest.Mid(nBlank + 1));
        strRest = strRest.Left(nBlank);
    }
}

// Deletes the files directly in the folder and then the folder itself. It does not descend:
// DeleteFile fails on a subfolder, which is reported, and RemoveDirectory then leaves the folder
// in place because it is not empty.
void RemoveDir(const char* szFolder) {
    CString strPattern = MakePath(szFolder, "*.*");
    WIN32_FIND_DATA fd;
    HANDLE hFind = ::FindFirstFile(strPattern, &fd);
    if (hFind != INVALID_HANDLE_VALUE) {
        do {
            // continue in a do-while goes to the condition, so FindNextFile still moves on.
            if (std::strcmp(fd.cFileName, ".") == 0 || std::strcmp(fd.cFileName, "..") == 0) continue;
            CString strFile = MakePath(szFolder, fd.cFileName);
            if (!::DeleteFile(strFile)) {
                // Read before the trace, which could change the thread's last error.
                DWORD dwError = ::GetLastError();
                DebugTrace("RemoveDir( '%s' ) \t cannot delete '%s'", szFolder, (const char*)strFile);
                REPORT("DeleteFile( strFile )", dwError);
            }
        } while (::FindNextFile(hFind, &fd));
        ::FindClose(hFind);
    }
    ::RemoveDirectory(szFolder);
}

namespace {

// Loads the library just for one call of an entry without arguments, and frees it whether or not
// the entry was found. The answer is 0, a Win32 code from loading or lookup, or the HRESULT of the
// entry itself.
DWORD CallServerEntry(const char* szLibrary, const char* szEntry) {
    HMODULE hLib = ::LoadLibrary(szLibrary);
    if (hLib == NULL) {
        DWORD dwError = ::GetLastError();
        REPORT("LoadLibrary( szLibrary )", dwError);
        return dwError;
    }
    DWORD dwResult = 0;
    typedef HRESULT (*PFNENTRY)();
    PFNENTRY pfn = reinterpret_cast<PFNENTRY>(::GetProcAddress(hLib, szEntry));
    if (pfn == NULL) {
        dwResult = ::GetLastError();
        REPORT("GetProcAddress( hLib, szEntry )", dwResult);
    } else {
        dwResult = static_cast<DWORD>(pfn());
        // Any result other than 0 counts as a failure, including success codes such as S_FALSE.
        if (dwResult != 0) REPORT("(*pfn)()", dwResult);
    }
    ::FreeLibrary(hLib);
    return dwResult;
}

}  // namespace

DWORD RegisterServer(const char* szLibrary) { return CallServerEntry(szLibrary, "DllRegisterServer"); }

DWORD UnregisterServer(const char* szLibrary) { return CallServerEntry(szLibrary, "DllUnregisterServer"); }
