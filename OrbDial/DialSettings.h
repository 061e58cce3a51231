// The user's own phone settings under HKCU "Software\NorvelTelvix\Dial":
// speed-dial entries, the main window's position, the MAPI profile choice,
// the last line and its volume, the address-book panel's show-all choice and
// the sound mixer of each telephone line. "ok" results are 1 or 0.
#pragma once

#include <afx.h>

extern const char g_szDialRegRoot[];  // "Software\NorvelTelvix\Dial"

BOOL SaveSpeedDial(const char* szList, int nIndex, const char* szName, const char* szNumber);
BOOL LoadSpeedDial(const char* szList, int nIndex, CString& strName, CString& strNumber);
BOOL DeleteSpeedDial(const char* szList, int nIndex);
int FindFreeSpeedDial(const char* szList);

BOOL SavePosition(int x, int y);
BOOL LoadPosition(int pos[2]);

BOOL SaveProfile(BOOL fAsk, const char* szProfile);
BOOL LoadProfile(int* pfAsk, CString& strProfile);

BOOL SaveCurrentLine(const char* szLine, int nVolume);
BOOL LoadCurrentLine(CString& strLine, int* pnVolume);

BOOL SaveShowAllNames(BOOL fShowAll);
BOOL LoadShowAllNames(int* pfShowAll);

BOOL SaveMixer(const char* szLine, int nMixerID, DWORD dwMuteMask);
BOOL LoadMixer(const char* szLine, int* pnMixerID, DWORD* pdwMuteMask);
int LoadDefaultMixer();

// The sound mixers by product name: the name of a mixer device id (empty
// when there is no such device), and the first device whose name equals
// szName exactly (-1 when none).
CString GetMixerName(int nMixerID);
int FindMixer(const char* szName);

// Checked reads of one value of the settings: a value of the wrong type or
// size (a string longer than cchMax) is refused with ERROR_INVALID_DATA and
// leaves the target as it was; a missing one answers its Win32 error.
DWORD DialRegGetDWORD(const char* szSubKey, const char* szValue, DWORD* pdwValue);
DWORD DialRegGetString(const char* szSubKey, const char* szValue, CString& strValue, DWORD cchMax = 1024);
// The same under another root key.
DWORD DialRegGetString(HKEY hkeyRoot, const char* szSubKey, const char* szValue, CString& strValue, DWORD cchMax);
