/*
 * Stores and reads the phone's per-user settings in the registry under HKEY_CURRENT_USER, and
 * finds mixer devices by name or number. Loads check a value's type and size through
 * QueryValueShape before dwRegGetValue fetches it, so a damaged value is refused instead of read.
 * List and line names become part of a key path and pass IsSafeKeyName first. Settings made of two
 * values are written one after the other, so a save that returns FALSE may have stored the first.
 * Likewise a load that returns FALSE may have filled some of its outputs.
 */
#include "DialSettings.h"

#include <Util.h>

#include <mmsystem.h>
#include <windows.h>

// Has no trailing backslash, because the key formats below add their own.
const char g_szDialRegRoot[] = "Software\\NorvelTelvix\\Dial";

namespace {

const char kName[] = "name";
const char kPhone[] = "phone";

// The key of a speed-dial entry ("%s\%s\%d"); FALSE for a list name that
// is no single key name or an index out of range.
BOOL SpeedDialKey(const char* szList, int nIndex, CString& strKey) {
    // A list "Work" with index 3 gives the key Software\NorvelTelvix\Dial\Work\3. A name holding a
    // backslash would reach a different level of the tree, so it has to be stopped before the path
    // is built.
    if (!IsSafeKeyName(szList) || nIndex < 0) {
        DebugTrace("SpeedDial: refused list '%s' index %d", szList ? szList : "(null)", nIndex);
        return FALSE;
    }
    strKey.Format("%s\\%s\\%d", g_szDialRegRoot, szList, nIndex);
    return TRUE;
}

// The key of a line's mixer choice ("%s\%s"); the line name comes from TAPI
// and must be one key name.
BOOL MixerKey(const char* szLine, CString& strKey) {
    if (!IsSafeKeyName(szLine)) {
        DebugTrace("Mixer: refused line name '%s'", szLine ? szLine : "(null)");
        return FALSE;
    }
    strKey.Format("%s\\%s", g_szDialRegRoot, szLine);
    return TRUE;
}

// Type and size of a value, 0 or the Win32 error (logged by the reader
// that follows, or here).
DWORD QueryValueShape(HKEY hkeyRoot, const char* szSubKey, const char* szValue, DWORD* pdwType, DWORD* pcb) {
    HKEY hkey = NULL;
    DWORD dwError = ::RegOpenKeyEx(hkeyRoot, szSubKey, 0, KEY_QUERY_VALUE, &hkey);
    if (dwError == ERROR_SUCCESS) {
        // With no data buffer the call reports only type and size. For strings the size is in
        // bytes and normally counts the terminating null.
        dwError = ::RegQueryValueEx(hkey, szValue, NULL, pdwType, NULL, pcb);
        ::RegCloseKey(hkey);
    }
    return dwError;
}

}  // namespace

DWORD DialRegGetDWORD(const char* szSubKey, const char* szValue, DWORD* pdwValue) {
    DWORD dwType = 0, cb = 0;
    DWORD dwError = QueryValueShape(HKEY_CURRENT_USER, szSubKey, szValue, &dwType, &cb);
    // A string or an 8-byte number stops here with *pdwValue untouched. A missing value passes
    // this test, because dwError is then set, and goes on to the reader.
    if (dwError == ERROR_SUCCESS && (dwType != REG_DWORD || cb != sizeof(DWORD))) {
        DebugTrace("dwRegGetValue( hkey, '%s', '%s', & ) \t FAILED : not a DWORD (type %u, %u bytes)", szSubKey,
                   szValue, dwType, cb);
        return ERROR_INVALID_DATA;
    }
    // The reader logs a missing key or value itself.
    return dwRegGetValue(HKEY_CURRENT_USER, szSubKey, szValue, pdwValue);
}

DWORD DialRegGetString(const char* szSubKey, const char* szValue, CString& strValue, DWORD cchMax) {
    return DialRegGetString(HKEY_CURRENT_USER, szSubKey, szValue, strValue, cchMax);
}

DWORD DialRegGetString(HKEY hkeyRoot, const char* szSubKey, const char* szValue, CString& strValue, DWORD cchMax) {
    DWORD dwType = 0, cb = 0;
    DWORD dwError = QueryValueShape(hkeyRoot, szSubKey, szValue, &dwType, &cb);
    // The extra byte is for the terminating null: with cchMax 64, a value of 65 bytes is accepted
    // and one of 66 is refused. The check comes before the read, so an oversized value is never
    // fetched into strValue.
    if (dwError == ERROR_SUCCESS && ((dwType != REG_SZ && dwType != REG_EXPAND_SZ) || cb > cchMax + 1)) {
        DebugTrace("dwRegGetValue( hkey, '%s', '%s', & ) \t FAILED : not a string of at most %u characters (type %u, "
                   "%u bytes)",
                   szSubKey, szValue, cchMax, dwType, cb);
        return ERROR_INVALID_DATA;
    }
    return dwRegGetValue(hkeyRoot, szSubKey, szValue, strValue);
}

// ---------------------------------------------------------------------------
// Speed dial

BOOL SaveSpeedDial(const char* szList, int nIndex, const char* szName, const char* szNumber) {
    CString strKey;
    if (!SpeedDialKey(szList, nIndex, strKey)) return FALSE;
    // Null texts are stored as empty ones, so both values exist after a successful save, as
    // LoadSpeedDial requires.
    if (dwRegSetValue(HKEY_CURRENT_USER, strKey, kName, szName ? szName : "") != ERROR_SUCCESS) return FALSE;
    return dwRegSetValue(HKEY_CURRENT_USER, strKey, kPhone, szNumber ? szNumber : "") == ERROR_SUCCESS;
}

BOOL LoadSpeedDial(const char* szList, int nIndex, CString& strName, CString& strNumber) {
    CString strKey;
    if (!SpeedDialKey(szList, nIndex, strKey)) return FALSE;
    // Both values must be present. When only the number is missing, strName is already filled, so
    // callers should use the texts only on TRUE.
    if (DialRegGetString(strKey, kName, strName) != ERROR_SUCCESS) return FALSE;
    return DialRegGetString(strKey, kPhone, strNumber) == ERROR_SUCCESS;
}

BOOL DeleteSpeedDial(const char* szList, int nIndex) {
    CString strKey;
    if (!SpeedDialKey(szList, nIndex, strKey)) return FALSE;
    return dwRegDelKey(HKEY_CURRENT_USER, strKey) == ERROR_SUCCESS;
}

// Returns the lowest index from 0 to 99 that has no key: with entries 0, 1 and 3 stored it returns
// 2. The result 100 means that no entry can be added, either because the list is full or because
// its name was refused, so check for it before saving.
int FindFreeSpeedDial(const char* szList) {
    int i = 0;
    for (; i < 100; ++i) {
        CString strKey;
        if (!SpeedDialKey(szList, i, strKey)) return 100;
        if (!RegKeyExists(HKEY_CURRENT_USER, strKey)) break;
    }
    return i;
}

// ---------------------------------------------------------------------------
// Position, profile, current line, show-all

BOOL SavePosition(int x, int y) {
    // A negative coordinate, as on a monitor left of the main one, survives the cast: -8 is stored
    // as 0xFFFFFFF8 and becomes -8 again in LoadPosition.
    if (dwRegSetValue(HKEY_CURRENT_USER, g_szDialRegRoot, "PositionX", static_cast<DWORD>(x)) != ERROR_SUCCESS)
        return FALSE;
    return dwRegSetValue(HKEY_CURRENT_USER, g_szDialRegRoot, "PositionY", static_cast<DWORD>(y)) == ERROR_SUCCESS;
}

BOOL LoadPosition(int pos[2]) {
    DWORD x = 0, y = 0;
    // Each coordinate is read on its own, and a missing one leaves the caller's value in pos, so
    // defaults can be set beforehand. TRUE means that both were read.
    BOOL fX = DialRegGetDWORD(g_szDialRegRoot, "PositionX", &x) == ERROR_SUCCESS;
    if (fX) pos[0] = static_cast<int>(x);
    BOOL fY = DialRegGetDWORD(g_szDialRegRoot, "PositionY", &y) == ERROR_SUCCESS;
    if (fY) pos[1] = static_cast<int>(y);
    return fX && fY;
}

BOOL SaveProfile(BOOL fAsk, const char* szProfile) {
    if (dwRegSetValue(HKEY_CURRENT_USER, g_szDialRegRoot, "ProfileAsc", static_cast<DWORD>(fAsk ? 1 : 0)) !=
        ERROR_SUCCESS)
        return FALSE;
    return dwRegSetValue(HKEY_CURRENT_USER, g_szDialRegRoot, "ProfileName", szProfile ? szProfile : "") ==
           ERROR_SUCCESS;
}

BOOL LoadProfile(int* pfAsk, CString& strProfile) {
    strProfile.Empty();
    // A profile name is a MAPI profile name: 64 characters at most.
    if (DialRegGetString(g_szDialRegRoot, "ProfileName", strProfile, 64) != ERROR_SUCCESS) return FALSE;
    DWORD dw = 0;
    if (DialRegGetDWORD(g_szDialRegRoot, "ProfileAsc", &dw) != ERROR_SUCCESS) return FALSE;
    // Any nonzero value counts as 1. When the load fails, *pfAsk keeps what the caller put there.
    if (pfAsk) *pfAsk = dw != 0;
    return TRUE;
}

BOOL SaveCurrentLine(const char* szLine, int nVolume) {
    // No line name means that there is no current line. Both values are removed, and the second
    // deletion is tried even if the first fails, so no volume is left behind needlessly.
    if (szLine == NULL || *szLine == '\0') {
        DWORD d1 = dwRegDelValue(HKEY_CURRENT_USER, g_szDialRegRoot, "CurrentLine");
        DWORD d2 = dwRegDelValue(HKEY_CURRENT_USER, g_szDialRegRoot, "CurrentLineVolume");
        return d1 == ERROR_SUCCESS && d2 == ERROR_SUCCESS;
    }
    if (dwRegSetValue(HKEY_CURRENT_USER, g_szDialRegRoot, "CurrentLine", szLine) != ERROR_SUCCESS) return FALSE;
    // The volume is not checked here but on loading: -1 would be stored as 0xFFFFFFFF and make
    // LoadCurrentLine return FALSE.
    return dwRegSetValue(HKEY_CURRENT_USER, g_szDialRegRoot, "CurrentLineVolume", static_cast<DWORD>(nVolume)) ==
           ERROR_SUCCESS;
}

BOOL LoadCurrentLine(CString& strLine, int* pnVolume) {
    strLine.Empty();
    if (DialRegGetString(g_szDialRegRoot, "CurrentLine", strLine, 259) != ERROR_SUCCESS) return FALSE;
    DWORD dw = 0;
    if (DialRegGetDWORD(g_szDialRegRoot, "CurrentLineVolume", &dw) != ERROR_SUCCESS) return FALSE;
    // Phone volumes run from 0 to 0xFFFF.
    if (dw > 0xFFFF) {
        // A bad volume fails the whole load, although strLine already holds the name.
        DebugTrace("LoadCurrentLine() \t CurrentLineVolume %u out of range", dw);
        return FALSE;
    }
    if (pnVolume) *pnVolume = static_cast<int>(dw);
    return TRUE;
}

BOOL SaveShowAllNames(BOOL fShowAll) {
    return dwRegSetValue(HKEY_CURRENT_USER, g_szDialRegRoot, "ShowAllNames", static_cast<DWORD>(fShowAll ? 1 : 0)) ==
           ERROR_SUCCESS;
}

BOOL LoadShowAllNames(int* pfShowAll) {
    DWORD dw = 0;
    // On failure *pfShowAll is left alone, so the caller's default stands.
    if (DialRegGetDWORD(g_szDialRegRoot, "ShowAllNames", &dw) != ERROR_SUCCESS) return FALSE;
    if (pfShowAll) *pfShowAll = dw != 0;
    return TRUE;
}

// ---------------------------------------------------------------------------
// Mixers

CString GetMixerName(int nMixerID) {
    // A negative number would become a huge unsigned device id in the cast below, so it yields an
    // empty name at once.
    if (nMixerID < 0) return CString();
    MIXERCAPS caps{};
    if (::mixerGetDevCaps(static_cast<UINT_PTR>(nMixerID), &caps, sizeof(caps)) != MMSYSERR_NOERROR) return CString();
    // The length is bounded by the array, so a name that fills it without a terminating null is
    // not read past its end.
    return CString(caps.szPname, static_cast<int>(::strnlen(caps.szPname, sizeof(caps.szPname))));
}

int FindMixer(const char* szName) {
    // Gives -1 for no match. If two devices share a name, the one with the lower number is found.
    if (szName == NULL) return -1;
    UINT n = ::mixerGetNumDevs();
    for (UINT i = 0; i < n; ++i)
        if (GetMixerName(static_cast<int>(i)) == szName) return static_cast<int>(i);
    return -1;
}

BOOL SaveMixer(const char* szLine, int nMixerID, DWORD dwMuteMask) {
    CString strKey;
    if (!MixerKey(szLine, strKey)) return FALSE;
    // -1 stands for no choice and deletes the line's whole key, after which LoadMixer falls back
    // to the default mixer.
    if (nMixerID == -1) return dwRegDelKey(HKEY_CURRENT_USER, strKey) == ERROR_SUCCESS;
    // The name is stored instead of the number, because device numbers can shift when devices are
    // added or removed; LoadMixer looks the number up again.
    if (dwRegSetValue(HKEY_CURRENT_USER, strKey, "Mixer", GetMixerName(nMixerID)) != ERROR_SUCCESS) return FALSE;
    return dwRegSetValue(HKEY_CURRENT_USER, strKey, "MuteMask", dwMuteMask) == ERROR_SUCCESS;
}

BOOL LoadMixer(const char* szLine, int* pnMixerID, DWORD* pdwMuteMask) {
    CString strKey, strMixer;
    DWORD dwMask = 0;
    // The steps stop at the first failure, so no value is read with a refused key name, and the
    // choice counts as read only when mask and name are both there.
    BOOL fRead = MixerKey(szLine, strKey) && DialRegGetDWORD(strKey, "MuteMask", &dwMask) == ERROR_SUCCESS &&
                 DialRegGetString(strKey, "Mixer", strMixer, MAXPNAMELEN) == ERROR_SUCCESS;
    if (fRead) {
        // A saved mixer that is no longer installed gives -1 here while the function still returns
        // TRUE; the default mixer is not tried in that case.
        if (pnMixerID) *pnMixerID = FindMixer(strMixer);
        if (pdwMuteMask) *pdwMuteMask = dwMask;
    } else {
        // The outputs are filled even though FALSE is returned, so callers can use them directly
        // and take the result as whether a saved choice existed.
        if (pnMixerID) *pnMixerID = LoadDefaultMixer();
        if (pdwMuteMask) *pdwMuteMask = 0;
    }
    return fRead;
}

int LoadDefaultMixer() {
    DWORD dw = 0;
    if (DialRegGetDWORD(g_szDialRegRoot, "DefaultMixer", &dw) != ERROR_SUCCESS) return -1;
    LONG l = static_cast<LONG>(dw);
    // Only numbers of present devices pass: with two mixers 0 and 1 are accepted, while 2 or a
    // stored 0xFFFFFFFF, read as -1, gives -1.
    if (l < 0 || static_cast<UINT>(l) >= ::mixerGetNumDevs()) return -1;
    return static_cast<int>(l);
}
