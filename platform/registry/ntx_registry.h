// The registry layer's own functions: the name check, the text format of
// import and export, and the controls that tests use (memory hives, fault
// injection, read-only hives, a held write lock).
#pragma once

#include "winreg.h"

#include <string>

// ---------------------------------------------------------------------------
// Names.

// TRUE when `name` may be used as one key component or value name made from
// outside input: not empty, at most 255 bytes, no "\", "/" or control
// characters, and not "." or "..".
BOOL NtxRegIsSafeName(const char* name);

// ---------------------------------------------------------------------------
// Text format.
//
//   # comment
//   key "HKLM\\Software\\Example" class "Data"
//   value "" REG_SZ "unnamed value"
//   value "Count" REG_DWORD 42
//   value "Blob" REG_BINARY hex:00ff10
//   value "List" REG_MULTI_SZ "one" "two"
//   value "Raw" REG_SZ hex:6162
//
// Keys are full paths starting with HKLM, HKCU or HKCR (or the long root
// names). Names and strings are in double quotes with \\, \" and \xHH
// escapes. A quoted REG_SZ / REG_EXPAND_SZ is stored with its terminating
// zero, a REG_MULTI_SZ list with a zero after each string and one more at the
// end; data that is not in that shape is written as hex, so that export then
// import gives back every byte. REG_DWORD is decimal (0x hex accepted); other
// type numbers are written as numbers with hex data.

// Imports `text`: every key is created (class on creation only) and every
// value set. The whole text is checked first; on a bad line nothing is
// changed and ERROR_INVALID_DATA is answered with `error` (if given) naming
// the line. Each hive's changes are one transaction.
LONG NtxRegImport(const char* text, std::string* error = nullptr);

// Exports the key `subKey` below `hKey` (NULL or "" for hKey itself) and its
// whole tree, from one consistent snapshot, into `text`.
LONG NtxRegExport(HKEY hKey, const char* subKey, std::string* text);

// The same, answering the text; on failure the text is one comment line
// "# error <code>".
std::string NtxRegExportText(HKEY hKey, const char* subKey);

// ---------------------------------------------------------------------------
// Hive status.

// A readable line about the last failure to open or use a hive (its path and
// what went wrong), or "" when there was none. `hive` is HKEY_LOCAL_MACHINE,
// HKEY_CURRENT_USER or HKEY_CLASSES_ROOT.
std::string NtxRegHiveStatus(HKEY hive);

// The file behind a hive ("" for memory hives).
std::string NtxRegHivePath(HKEY hive);

// Number of open key handles of the process (for leak checks).
size_t NtxRegHandleCount();

// ---------------------------------------------------------------------------
// Test controls. None is active unless a test installs it.

// Both hives in memory, empty, for this process only (also chosen by
// NTX_REGISTRY=memory at start). Each call starts again with empty hives;
// handles opened before keep naming the old ones.
void NtxRegUseMemoryHives();

// Hive files below other roots: <machineRoot>/registry/HKLM.db and
// <userRoot>/registry/HKCU.db. Each call starts with new connections; handles
// opened before keep naming the old hives.
void NtxRegUseRoots(const char* machineRoot, const char* userRoot);

// Makes the next `count` calls of `function` (e.g. "RegSetValueEx", NULL or
// "*" for any) fail with `code` when they work on `hive` (NULL for both),
// on a key whose path inside the hive matches `keyGlob` and, for calls
// naming a value, a value name matching `valueGlob` (globs without case,
// "*" and "?"; NULL matches everything). count < 0: until cleared.
void NtxRegFault(const char* function, HKEY hive, const char* keyGlob, const char* valueGlob, LONG code,
                 int count);
void NtxRegClearFaults();

// A hive that may be read but not written: opening with a write right and
// every change answer ERROR_ACCESS_DENIED; reading works.
void NtxRegSetReadOnly(HKEY hive, bool readOnly);

// Takes the hive's write lock on a connection of its own and returns once it
// is held; it is let go after `ms` milliseconds (INFINITE: only by
// NtxRegReleaseWriteLock). Writers of every process wait meanwhile (on
// memory hives, readers too).
LONG NtxRegHoldWriteLock(HKEY hive, DWORD ms);
void NtxRegReleaseWriteLock();

// How long a call waits for another writer before answering ERROR_BUSY
// (default 10 s).
void NtxRegSetBusyTimeout(DWORD ms);
