// Registry, system type and utility helpers of the shared utility library.
#pragma once

#include <afx.h>
#include <afxcoll.h>

#include "DebugTrace.h"

// System types ("SystemType" under HKLM Software\NorvelTelvix).
#define ORB_FOR_SOLVO 0
#define ORB_FOR_PLEXA 1

// Line capability bits of the attendant lines.
#define ORB_CAPS_ANSWER_VOICE 0x01
#define ORB_CAPS_DELIVER_VOICE 0x02
#define ORB_CAPS_RECEIVE_FAX 0x04
#define ORB_CAPS_SEND_FAX 0x08
#define ORB_CAPS_PAGER 0x10

extern const char g_szOrbRegRoot[];    // "Software\NorvelTelvix"
extern const char g_szOrbGroupsKey[];  // "Software\NorvelTelvix\Groups"

// Registry readers and writers. Each answers 0 or the Win32 error, logs its
// own failures, and leaves the caller's variable unchanged when a read fails.
DWORD dwRegGetValue(HKEY hkeyParent, const char* szSubKey, const char* szValue, CString& strValue);
DWORD dwRegGetValue(HKEY hkeyParent, const char* szSubKey, const char* szValue, DWORD* pdwValue);
// int and LONG are one 32-bit type here.
DWORD dwRegGetValue(HKEY hkeyParent, const char* szSubKey, const char* szValue, int* pnValue);
DWORD dwRegGetValue(HKEY hkeyParent, const char* szSubKey, const char* szValue, WORD* pwValue);
DWORD dwRegSetValue(HKEY hkeyParent, const char* szSubKey, const char* szValue, const char* szData);
DWORD dwRegSetValue(HKEY hkeyParent, const char* szSubKey, const char* szValue, DWORD dwData);
DWORD dwRegDelValue(HKEY hkeyParent, const char* szSubKey, const char* szValue);
DWORD dwRegDelKey(HKEY hkeyRoot, const char* szKey);
BOOL RegKeyExists(HKEY hkeyParent, const char* szSubKey);
DWORD GetSystemType();

// Key paths under HKLM, joined from n parts with "\" (260 characters at most).
BOOL MakeKeyPath(char* szBuffer, int nParts, ...);
DWORD RegCreateKeyPath(HKEY* phkey, DWORD* pdwDisposition, int nParts, ...);
DWORD RegOpenKeyPath(HKEY* phkey, int nParts, ...);
DWORD RegDeleteKeyPath(int nParts, ...);
DWORD RegEnumSubKeys(HKEY hkey, CStringArray& names, CStringArray* pTexts);

// User groups under HKLM Software\NorvelTelvix\Groups.
BOOL HrGetGroups(CStringArray& groups, CStringArray* pTexts);
BOOL HrAddGroup(const char* szGroupName);
BOOL HrDeleteGroup(const char* szGroupName);
BOOL HrGetGroupUsers(const char* szGroupName, CStringArray& users, CStringArray* pTexts);
BOOL HrAddGroupUser(const char* szGroupName, const char* szUserName, const char* szText);
BOOL HrDeleteGroupUser(const char* szGroupName, const char* szUserName);
BOOL HrSetGroupUsers(const char* szGroupName, const CStringArray& users, const CStringArray* pTexts);
CString HrGetGroupDefault(const char* szGroupName);
BOOL HrSetGroupDefault(const char* szGroupName, const char* szUserName);
BOOL HrCopyGroup(const char* szNewGroup, const char* szOldGroup);
BOOL HrIsGroupUser(const char* szGroupName, const char* szUserName);
int HrGetGroupUserCount(const char* szGroupName);

// Attendant and line helpers.
CString GetPromptFilename(int nPromptId);
DWORD GetDevCaps(DWORD dwMediaModes);
void KeypadDigits(CString& strNumber);

// File naming.
CString GetTempFileName();
CString GetUniqueFileName(const char* szSuffix, const char* szFolder = NULL);

// Path, name and system wrappers.
BOOL IsWindowsNT();
CString GetUserName();
CString GetComputerName();
BOOL IsLocalComputer(const char* szName);
CString GetModuleFileName();
CString GetWindowsDirectory();
CString GetSystemDirectory();
CString GetTempPath();
CString GetDesktopDirectory();
CString GetShortPathName(const char* szPath);
CString GetEnvironmentVariable(const char* szName);
ULONGLONG GetCurrentFileTime();
CString MakePath(const char* szFolder, const char* szName);
DWORD GetFileAccessError(const char* szPath);
CString GetResString(UINT nId);
CString Array2Str(const CStringArray& array);
void Str2Array(const CString& str, CStringArray& array);
void RemoveDir(const char* szFolder);
DWORD RegisterServer(const char* szLibrary);
DWORD UnregisterServer(const char* szLibrary);

// A name that may become one registry key component: not empty, at most 255
// bytes, no "\", "/" or control characters, and not "." or "..".
BOOL IsSafeKeyName(const char* szName);
