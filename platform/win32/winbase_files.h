// Memory blocks, printf, error texts and debug output, files and folders,
// find, copy and move, temp files, ini files. See windows.h.
//
// Only the single-byte forms exist; paths are Linux paths (a "\" is an
// ordinary character here, but every path that holds one is counted and
// traced: NtxBackslashPathCount in ntx_files_ext.h).
#pragma once
#include "ntx_types.h"

// ---------------------------------------------------------------------------
// Memory blocks behind handles.
#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_NOCOMPACT 0x0010u
#define GMEM_NODISCARD 0x0020u
#define GMEM_ZEROINIT 0x0040u
#define GMEM_MODIFY 0x0080u
#define GMEM_DISCARDABLE 0x0100u
#define GMEM_DDESHARE 0x2000u
#define GMEM_SHARE 0x2000u
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)
#define LMEM_FIXED 0x0000u
#define LMEM_MOVEABLE 0x0002u
#define LMEM_ZEROINIT 0x0040u
#define LHND (LMEM_MOVEABLE | LMEM_ZEROINIT)
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)

// A fixed block's handle is its address; a moveable block's handle is a
// small value that GlobalLock turns into the (stable) address. The size is
// the size asked for. Free answers NULL, or the handle with 6 when it names
// no block.
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
HGLOBAL GlobalReAlloc(HGLOBAL mem, SIZE_T bytes, UINT flags);
LPVOID GlobalLock(HGLOBAL mem);
BOOL GlobalUnlock(HGLOBAL mem);
SIZE_T GlobalSize(HGLOBAL mem);
HGLOBAL GlobalFree(HGLOBAL mem);
HGLOBAL GlobalHandle(LPCVOID p);
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
LPVOID LocalLock(HLOCAL mem);
BOOL LocalUnlock(HLOCAL mem);
SIZE_T LocalSize(HLOCAL mem);
HLOCAL LocalFree(HLOCAL mem);

// TRUE only for NULL: nothing is probed.
BOOL IsBadReadPtr(const void* p, UINT_PTR bytes);
BOOL IsBadWritePtr(void* p, UINT_PTR bytes);

// ---------------------------------------------------------------------------
// printf of the platform: %c %d %i %u %x %X %s %hs %hd %ld %lu %lx %lX %%,
// flags "-", "0", "#", width and precision. "l" and "h" name 32-bit and
// 16-bit values (DWORD, LONG, WORD); there is no floating point. %s of NULL
// prints "(null)". The answer is the count of characters written without the
// final zero. wsprintf writes at most 1024 characters with the zero,
// wvnsprintf at most `size`.
int wsprintf(LPSTR out, LPCSTR fmt, ...);
int wvsprintf(LPSTR out, LPCSTR fmt, va_list args);
int wnsprintf(LPSTR out, int size, LPCSTR fmt, ...);
int wvnsprintf(LPSTR out, int size, LPCSTR fmt, va_list args);

// String helpers. NULL counts as "" for lstrlen; lstrcpyn copies at most
// size - 1 characters and always ends with a zero; lstrcmpi folds ASCII
// letters only.
int lstrlen(LPCSTR s);
LPSTR lstrcpy(LPSTR dst, LPCSTR src);
LPSTR lstrcpyn(LPSTR dst, LPCSTR src, int size);
LPSTR lstrcat(LPSTR dst, LPCSTR src);
int lstrcmp(LPCSTR a, LPCSTR b);
int lstrcmpi(LPCSTR a, LPCSTR b);

// ---------------------------------------------------------------------------
// Error texts and debug output.
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FFu
#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100u
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200u
#define FORMAT_MESSAGE_FROM_STRING 0x00000400u
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000u
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000u

#ifndef LANG_NEUTRAL
#define LANG_NEUTRAL 0x00
#define LANG_ENGLISH 0x09
#define SUBLANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define SUBLANG_SYS_DEFAULT 0x02
#define SUBLANG_ENGLISH_US 0x01
#define MAKELANGID(p, s) ((((WORD)(s)) << 10) | (WORD)(p))
#define PRIMARYLANGID(l) ((WORD)(l) & 0x3ff)
#define SUBLANGID(l) ((WORD)(l) >> 10)
#endif

// FROM_SYSTEM: the text of `code` from the layer's own table, one line ending
// in CR LF, whatever language is asked. HRESULTs of the Win32 facility
// (0x8007xxxx) give the text of their Win32 code. No text: 0 with 317; a
// buffer too small: 0 with 122. ALLOCATE_BUFFER stores a LocalAlloc'ed block
// in *(LPSTR*)buf (free it with LocalFree). FROM_STRING formats `source`;
// inserts %1..%99 (with an optional !fmt! of wsprintf) come from `args` (a
// va_list*, or a DWORD_PTR array with ARGUMENT_ARRAY) unless IGNORE_INSERTS.
DWORD FormatMessage(DWORD flags, LPCVOID source, DWORD code, DWORD lang, LPSTR buf, DWORD size, va_list* args);

// To the debug sink chosen by NTX_DEBUG_OUTPUT: "stderr", or a file name the
// text is appended to; nothing when unset. A test hook sees every text.
void OutputDebugString(LPCSTR text);

// ---------------------------------------------------------------------------
// Files.
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_EXECUTE 0x20000000u
#define GENERIC_ALL 0x10000000u
#define FILE_READ_DATA 0x0001u
#define FILE_WRITE_DATA 0x0002u
#define FILE_APPEND_DATA 0x0004u
#define FILE_READ_ATTRIBUTES 0x0080u
#define FILE_WRITE_ATTRIBUTES 0x0100u
#define DELETE 0x00010000u

#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u

#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u

#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_SYSTEM 0x00000004u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100u
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu

#define FILE_FLAG_WRITE_THROUGH 0x80000000u
#define FILE_FLAG_OVERLAPPED 0x40000000u
#define FILE_FLAG_NO_BUFFERING 0x20000000u
#define FILE_FLAG_RANDOM_ACCESS 0x10000000u
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000u
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000u
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000u

#define FILE_TYPE_UNKNOWN 0x0000u
#define FILE_TYPE_DISK 0x0001u
#define FILE_TYPE_CHAR 0x0002u
#define FILE_TYPE_PIPE 0x0003u
#define FILE_TYPE_REMOTE 0x8000u

#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u

#define INVALID_FILE_SIZE 0xFFFFFFFFu
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu

#define MOVEFILE_REPLACE_EXISTING 0x00000001u
#define MOVEFILE_COPY_ALLOWED 0x00000002u
#define MOVEFILE_DELAY_UNTIL_REBOOT 0x00000004u
#define MOVEFILE_WRITE_THROUGH 0x00000008u

typedef struct _WIN32_FIND_DATA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    CHAR cFileName[MAX_PATH];
    CHAR cAlternateFileName[14];
} WIN32_FIND_DATA, *PWIN32_FIND_DATA, *LPWIN32_FIND_DATA;
typedef WIN32_FIND_DATA WIN32_FIND_DATAA;

// Dispositions: CREATE_NEW is an exclusive create (80 when the file exists);
// CREATE_ALWAYS and OPEN_ALWAYS leave 183 in the last error when the file was
// there, 0 when it was made. A folder gives 5. FILE_APPEND_DATA without
// write-data access appends every write whole at the end. Share modes hold
// between the handles of this process (32). FILE_FLAG_OVERLAPPED is for
// registered device kinds only (87 on files).
HANDLE CreateFile(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disposition, DWORD flags,
                  HANDLE templateFile);
BOOL ReadFile(HANDLE h, LPVOID buf, DWORD toRead, LPDWORD read, LPOVERLAPPED ov);
BOOL WriteFile(HANDLE h, LPCVOID buf, DWORD toWrite, LPDWORD written, LPOVERLAPPED ov);
// Disk files complete every operation at once (an OVERLAPPED given to them
// only names the offset); registered kinds answer for their own pending work.
BOOL GetOverlappedResult(HANDLE h, LPOVERLAPPED ov, LPDWORD transferred, BOOL wait);
BOOL FlushFileBuffers(HANDLE h);
BOOL SetEndOfFile(HANDLE h);
DWORD SetFilePointer(HANDLE h, LONG distance, PLONG distanceHigh, DWORD method);
BOOL SetFilePointerEx(HANDLE h, LARGE_INTEGER distance, PLARGE_INTEGER newPos, DWORD method);
DWORD GetFileSize(HANDLE h, LPDWORD sizeHigh);
BOOL GetFileSizeEx(HANDLE h, PLARGE_INTEGER size);
DWORD GetFileType(HANDLE h);
BOOL GetFileTime(HANDLE h, LPFILETIME creation, LPFILETIME lastAccess, LPFILETIME lastWrite);
BOOL SetFileTime(HANDLE h, const FILETIME* creation, const FILETIME* lastAccess, const FILETIME* lastWrite);
BOOL DeleteFile(LPCSTR path);

BOOL CopyFile(LPCSTR from, LPCSTR to, BOOL failIfExists);
BOOL MoveFile(LPCSTR from, LPCSTR to);
BOOL MoveFileEx(LPCSTR from, LPCSTR to, DWORD flags);
BOOL CreateDirectory(LPCSTR path, LPSECURITY_ATTRIBUTES sa);
BOOL RemoveDirectory(LPCSTR path);
DWORD GetFileAttributes(LPCSTR path);
BOOL SetFileAttributes(LPCSTR path, DWORD attributes);

// "*" and "?" in the last component, matched without case; "." and ".." come
// first, then the other names sorted without case. No match 2, missing
// folder 3, end 18.
HANDLE FindFirstFile(LPCSTR pattern, LPWIN32_FIND_DATA data);
BOOL FindNextFile(HANDLE find, LPWIN32_FIND_DATA data);
BOOL FindClose(HANDLE find);

// ---------------------------------------------------------------------------
// Folders and names. Each answers the length without the zero, or, when the
// buffer is too small, the size needed with the zero (buffer untouched).
DWORD GetTempPath(DWORD size, LPSTR buf);
UINT GetTempFileName(LPCSTR path, LPCSTR prefix, UINT unique, LPSTR tempFile);
DWORD GetShortPathName(LPCSTR longPath, LPSTR shortPath, DWORD size);
DWORD GetLongPathName(LPCSTR shortPath, LPSTR longPath, DWORD size);
DWORD GetFullPathName(LPCSTR name, DWORD size, LPSTR buf, LPSTR* filePart);
DWORD GetCurrentDirectory(DWORD size, LPSTR buf);
BOOL SetCurrentDirectory(LPCSTR path);
UINT GetWindowsDirectory(LPSTR buf, UINT size);
UINT GetSystemDirectory(LPSTR buf, UINT size);

// ---------------------------------------------------------------------------
// Ini files. A file named without a folder lies in GetWindowsDirectory.
DWORD GetPrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR def, LPSTR buf, DWORD size, LPCSTR file);
UINT GetPrivateProfileInt(LPCSTR section, LPCSTR key, INT def, LPCSTR file);
DWORD GetPrivateProfileSection(LPCSTR section, LPSTR buf, DWORD size, LPCSTR file);
DWORD GetPrivateProfileSectionNames(LPSTR buf, DWORD size, LPCSTR file);
BOOL WritePrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file);
