// Resources of modules: the win32 resource calls (FindResource, LoadString,
// the version calls), the typed views for the window layer, and bundles that
// a program registers itself.
//
// A module's resources are its bundle, reached through its exported
// NtxResourceBundle. NTXRes.dll and NTXDRes.dll are served by this layer's
// module provider from the suite's library folders. A NULL module is the
// executable.
#pragma once

#include "windows.h"
#include "ntx_res_views.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

NTX_DECLARE_HANDLE(HRSRC);

#define RT_CURSOR MAKEINTRESOURCE(1)
#define RT_BITMAP MAKEINTRESOURCE(2)
#define RT_ICON MAKEINTRESOURCE(3)
#define RT_MENU MAKEINTRESOURCE(4)
#define RT_DIALOG MAKEINTRESOURCE(5)
#define RT_STRING MAKEINTRESOURCE(6)
#define RT_ACCELERATOR MAKEINTRESOURCE(9)
#define RT_RCDATA MAKEINTRESOURCE(10)
#define RT_GROUP_CURSOR MAKEINTRESOURCE(12)
#define RT_GROUP_ICON MAKEINTRESOURCE(14)
#define RT_VERSION MAKEINTRESOURCE(16)
#define RT_TOOLBAR MAKEINTRESOURCE(241)

#ifndef ERROR_RESOURCE_DATA_NOT_FOUND
#define ERROR_RESOURCE_DATA_NOT_FOUND 1812L
#endif
#ifndef ERROR_RESOURCE_TYPE_NOT_FOUND
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L
#endif
#ifndef ERROR_RESOURCE_NAME_NOT_FOUND
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L
#endif

// The fixed part of a version record.
struct VS_FIXEDFILEINFO {
    DWORD dwSignature;  // 0xFEEF04BD
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;
    DWORD dwFileVersionLS;
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;  // 1 application, 2 library
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
};
#define VFT_APP 1
#define VFT_DLL 2

// Names and types are ids (MAKEINTRESOURCE) or texts compared without case;
// "#123" is id 123. NULL with 1812 (the module has no resources), 1813 (no
// resource of that type) or 1814 (none of that name).
HRSRC FindResource(HMODULE hModule, LPCSTR lpName, LPCSTR lpType);
// One neutral language: wLanguage is ignored.
HRSRC FindResourceEx(HMODULE hModule, LPCSTR lpType, LPCSTR lpName, WORD wLanguage);
HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo);
// Read-only bytes, 4-byte aligned, valid for the life of the process.
const void* LockResource(HGLOBAL hResData);
DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo);
BOOL FreeResource(HGLOBAL hResData);

// Copies at most cchBufferMax-1 bytes of string uID without splitting a
// UTF-8 character and terminates it; the bytes copied. A missing or empty
// string gives 0 with 1814; cchBufferMax 0 gives 0 with 87.
int LoadString(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax);

// The version record of the running executable or of a loaded module, named
// by its path; any other file: 0 / FALSE with 1813.
DWORD GetFileVersionInfoSize(LPCSTR lptstrFilename, LPDWORD lpdwHandle);
BOOL GetFileVersionInfo(LPCSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData);
// "\\" (VS_FIXEDFILEINFO), "\\VarFileInfo\\Translation" and
// "\\StringFileInfo\\040904B0\\<name>".
BOOL VerQueryValue(LPCVOID pBlock, LPCSTR lpSubBlock, LPVOID* lplpBuffer, UINT* puLen);

namespace res {

// A bundle of the program's own (standard texts, test fixtures) as a module
// handle for every call here. The bytes must stay valid and 4-byte aligned.
HMODULE RegisterEmbeddedBundle(const char* name, const void* data, size_t size);

// String id without a length limit; false (and 1814) when missing or empty.
bool LoadString(HMODULE module, UINT id, std::string& out);
// Every string of a module, by id.
std::vector<std::pair<UINT, std::string>> ListStrings(HMODULE module);

// Typed views; false with the FindResource error codes when missing.
bool GetDialog(HMODULE module, LPCSTR name, Dialog* out);
bool GetMenu(HMODULE module, LPCSTR name, Menu* out);
bool GetAccelerators(HMODULE module, LPCSTR name, Accelerators* out);
bool GetToolbar(HMODULE module, LPCSTR name, Toolbar* out);
bool GetDib(HMODULE module, LPCSTR name, Dib* out);
bool GetIconGroup(HMODULE module, LPCSTR name, IconGroup* out);
bool GetCursorGroup(HMODULE module, LPCSTR name, CursorGroup* out);
bool GetWave(HMODULE module, LPCSTR name, Wave* out);
bool GetData(HMODULE module, LPCSTR name, LPCSTR type, Data* out);

// Registers the module providers of NTXRes.dll and NTXDRes.dll for the
// libraries found now in $NTX_LIB_DIR, the executable's folder and its
// ../lib (done once when this library loads; call again after changing
// NTX_LIB_DIR). A library not found there is left to LoadLibrary's own
// search (the install folder). A candidate not owned by this user or root,
// or that others may write (it or its folder), is refused with a log line:
// it is never opened and its module has no resources.
void InstallLibraryProviders();

}  // namespace res
