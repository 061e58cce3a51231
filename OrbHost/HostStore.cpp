// The registry object store: every object of the host is a key below
// HKLM "Software\NorvelTelvix\Host", every property a value named by its tag.
#include "OrbHostApp.h"
#include "Password.h"
#include "HostStep.h"
#include "Util.h"

#include <ntx_rpc_ext.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Keeps objects as registry keys with typed values, and moves large blobs and files out to the
// work folder, where a REG_SZ value holds the path. SetObjectProps and GetObjectProps turn a tag
// into a value name and pick the typed setter or getter by the tag's type. The writers finish a
// file before a value names it and delete the replaced file last, so a stop in between leaves at
// worst an unnamed file, which RepairStore removes. DeleteObject takes a key down with its subkeys
// and files, and MsgRelease calls it when the last reference goes.
const char g_szHostRoot[] = "Software\\NorvelTelvix\\Host";

namespace {

// Every branch answers a code other than 0, so callers can treat 0 as success without looking at
// errno again.
DWORD Win32OfErrno(int e) {
    switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case ENOSPC: return ERROR_DISK_FULL;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EISDIR: return ERROR_ACCESS_DENIED;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    default: return ERROR_GEN_FAILURE;
    }
}

// Copies everything from one descriptor to another (from the start of `in`
// when it is seekable); 0 or the Win32 error.
DWORD CopyFd(int in, int out) {
    ::lseek(in, 0, SEEK_SET);
    char buf[16384];
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Win32OfErrno(errno);
        }
        if (n == 0) return 0;
        // A write may take fewer bytes than asked, so the rest of the block is offered again:
        // after 10000 of 16384 bytes, the next write starts at buf + 10000 with 6384 left.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return Win32OfErrno(errno);
            }
            done += w;
        }
    }
}

// A work-folder file that the store owns: refused unless it lies directly in
// the work folder with one of the store's suffixes, so a damaged value never
// makes the host touch another file.
BOOL IsStoreFile(const CString& strWorkDir, const char* szPath, const char* szSuffix) {
    size_t nDir = strlen(strWorkDir);
    size_t n = strlen(szPath);
    // The name needs at least one character before its four-character suffix. With the work folder
    // "/w", "/w/a._b_" has 8 characters and passes the limit of 7, while "/w/._b_" has exactly 7
    // and is refused.
    if (nDir == 0 || n <= nDir + 1 + 4) return FALSE;
    if (strncmp(szPath, strWorkDir, nDir) != 0 || szPath[nDir] != '/') return FALSE;
    const char* szName = szPath + nDir + 1;
    // A further slash would mean a subfolder or a way out through "..", so only direct children of
    // the work folder pass.
    if (strchr(szName, '/')) return FALSE;
    if (strcmp(szName, "..") == 0 || strcmp(szName, ".") == 0) return FALSE;
    size_t nName = strlen(szName);
    size_t nSuffix = strlen(szSuffix);
    // An empty szSuffix means that either store suffix will do. Callers that delete a replaced
    // file use this, since the old value may have held a blob or a file.
    if (nSuffix) return nName > nSuffix && strcmp(szName + nName - nSuffix, szSuffix) == 0;
    return nName > 4 && (strcmp(szName + nName - 4, "._b_") == 0 || strcmp(szName + nName - 4, "._f_") == 0);
}

}  // namespace

// Answers 0 for a name of 1 to 255 characters that IsSafeKeyName accepts. BuildPath still limits
// the whole path, so a long name that passes here can be refused there.
DWORD CheckHostName(const char* szName) {
    if (!szName || !*szName) return ERROR_INVALID_PARAMETER;
    if (strlen(szName) > 255) return ERROR_INVALID_PARAMETER;
    return IsSafeKeyName(szName) ? 0 : ERROR_INVALID_PARAMETER;
}

// ---------------------------------------------------------------------------
// Names, strings.

CString COrbHostApp::Tag2ValueName(ULONG ulTag) {
    CString str;
    // Eight upper-case digits with leading zeros, so tag 0x1A becomes "0000001A". DeleteObject
    // relies on this fixed length to tell tag values from others.
    str.Format("%08X", (unsigned)ulTag);
    return str;
}

ULONG COrbHostApp::ValueName2Tag(const char* szName) {
    unsigned u = 0;
    // sscanf would skip leading blanks and accept a sign, so the first character is tested for a
    // hex digit beforehand. The result 0 stands for failure, and the name "00000000" gives the
    // same result.
    if (!szName || !isxdigit((unsigned char)szName[0]) || sscanf(szName, "%8X", &u) != 1) {
        DebugTrace("COrbHostApp::ValueName2Tag( szValueName = '%s' )\t FAILED.", szName ? szName : "(null)");
        return 0;
    }
    return u;
}

DWORD COrbHostApp::AllocRpcString(const char* sz, char** psz) {
    *psz = NULL;
    // A null string is answered as an empty one, so after success the caller has a real string to
    // read.
    if (!sz) sz = "";
    size_t n = strlen(sz) + 1;
    RPC_STATUS rs = 0;
    char* p = static_cast<char*>(RpcSmAllocate(n, &rs));
    if (!p) {
        // A null pointer with a zero status would look like success to the caller, so a code is
        // put in its place.
        if (!rs) rs = RPC_S_OUT_OF_MEMORY;
        ReportError(__FILE_NAME__, __LINE__, "rs", (DWORD)rs);
        return (DWORD)rs;
    }
    memcpy(p, sz, n);
    *psz = p;
    return 0;
}

DWORD COrbHostApp::AllocRpcBin(tagSBin** ppbin) {
    RPC_STATUS rs = 0;
    tagSBin* pbin = static_cast<tagSBin*>(RpcSmAllocate(sizeof(tagSBin), &rs));
    if (!pbin) return rs ? (DWORD)rs : (DWORD)RPC_S_OUT_OF_MEMORY;
    // The new blob starts out empty, with no data pointer, which is also how GetValueBinary
    // answers a value without bytes.
    pbin->cb = 0;
    pbin->lpb = NULL;
    *ppbin = pbin;
    return 0;
}

// ---------------------------------------------------------------------------
// Key paths.

namespace {
// Joins the root and the parts with backslashes; an empty list gives the root itself. The root
// takes 26 characters, so a single part can have at most 232: 26 + 1 + 232 = 259, plus the closing
// zero.
DWORD BuildPath(char (&sz)[HOST_MAX_STRING], std::initializer_list<const char*> parts) {
    size_t n = strlen(g_szHostRoot);
    memcpy(sz, g_szHostRoot, n + 1);
    for (const char* p : parts) {
        // An empty part would leave a doubled or trailing backslash and no longer name the
        // intended key, so the whole path is refused.
        if (!p || !*p) return ERROR_INVALID_PARAMETER;
        size_t m = strlen(p);
        // The whole path must fit the 260-character buffer.
        if (n + 1 + m >= HOST_MAX_STRING) return ERROR_INVALID_PARAMETER;
        sz[n++] = '\\';
        // The zero is copied along with each part, so the path is terminated after every round and
        // the next backslash overwrites that zero.
        memcpy(sz + n, p, m + 1);
        n += m;
    }
    return 0;
}
}  // namespace

DWORD COrbHostApp::CreateSubKey(HKEY* phkey, DWORD* pdwDisp, std::initializer_list<const char*> parts) {
    // The handle must come in as NULL: an open one would be overwritten here and could no longer
    // be closed.
    if (!phkey || *phkey) return ERROR_INVALID_PARAMETER;
    char sz[HOST_MAX_STRING];
    DWORD dw = BuildPath(sz, parts);
    if (dw) return dw;
    // An existing key is opened rather than refused. A caller that must know whether the key is
    // new has to look at *pdwDisp.
    return (DWORD)RegCreateKeyEx(HKEY_LOCAL_MACHINE, sz, 0, NULL, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, NULL,
                                 phkey, pdwDisp);
}

DWORD COrbHostApp::OpenSubKey(HKEY* phkey, std::initializer_list<const char*> parts) {
    if (!phkey || *phkey) return ERROR_INVALID_PARAMETER;
    char sz[HOST_MAX_STRING];
    DWORD dw = BuildPath(sz, parts);
    if (dw) return dw;
    return (DWORD)RegOpenKeyEx(HKEY_LOCAL_MACHINE, sz, 0, KEY_ALL_ACCESS, phkey);
}

// Removes the key only. Files named by its values stay in the work folder, so objects that own
// files go through DeleteObject instead.
DWORD COrbHostApp::DeleteSubKey(std::initializer_list<const char*> parts) {
    char sz[HOST_MAX_STRING];
    DWORD dw = BuildPath(sz, parts);
    if (dw) return dw;
    return (DWORD)RegDeleteKey(HKEY_LOCAL_MACHINE, sz);
}

// Makes a key below `parts` whose name is the current file time in 16 hex digits. szId must have
// room for 17 characters, and the caller closes the handle it gets in *phkey.
DWORD COrbHostApp::CreateNewObject(HKEY* phkey, char* szId, std::initializer_list<const char*> parts) {
    ULONGLONG ft = GetCurrentFileTime();
    DWORD dwHigh = (DWORD)(ft >> 32), dwLow = (DWORD)ft;
    std::vector<const char*> v(parts);
    for (;;) {
        snprintf(szId, 17, "%08X%08X", (unsigned)dwHigh, (unsigned)dwLow);
        char sz[HOST_MAX_STRING];
        DWORD dw = BuildPath(sz, parts);
        if (dw) return dw;
        size_t n = strlen(sz);
        // Room is needed for the backslash, the 16 digits and the zero, so the parent path may
        // have at most 242 characters.
        if (n + 1 + 16 >= HOST_MAX_STRING) return ERROR_INVALID_PARAMETER;
        sz[n] = '\\';
        memcpy(sz + n + 1, szId, 17);
        DWORD dwDisp = 0;
        HKEY hkey = NULL;
        LONG l = RegCreateKeyEx(HKEY_LOCAL_MACHINE, sz, 0, NULL, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, NULL,
                                &hkey, &dwDisp);
        if (l != 0) return (DWORD)l;
        // Creating the key is itself the test for a free name: only the call that really made the
        // key keeps it. Two objects made within the same clock tick therefore get different names,
        // such as one ending in 0000000A and the next in 0000000B.
        if (dwDisp == REG_CREATED_NEW_KEY) {
            *phkey = hkey;
            return 0;
        }
        // The key belongs to another object, so its handle is closed unused before the next name
        // is tried.
        RegCloseKey(hkey);
        ++dwLow;  // the high part stays, also when the low part wraps
    }
}

// ---------------------------------------------------------------------------
// Typed values.

DWORD COrbHostApp::GetValueLong(HKEY hkey, const char* szName, LONG* pl) {
    DWORD cb = sizeof(LONG);
    LONG l = 0;
    LONG r = RegQueryValueEx(hkey, szName, NULL, NULL, reinterpret_cast<BYTE*>(&l), &cb);
    // On failure *pl keeps what the caller put there, so a default set beforehand survives a
    // missing value.
    if (r != 0) return (DWORD)r;
    *pl = l;
    return 0;
}

DWORD COrbHostApp::SetValueLong(HKEY hkey, const char* szName, LONG l) {
    return (DWORD)RegSetValueEx(hkey, szName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&l), sizeof l);
}

DWORD COrbHostApp::GetValueBool(HKEY hkey, const char* szName, BOOL* pb) {
    LONG l = 0;
    DWORD dw = GetValueLong(hkey, szName, &l);
    // The flag is stored as a long, and *pb is written only after a good read.
    if (dw == 0) *pb = static_cast<BOOL>(l);
    return dw;
}

DWORD COrbHostApp::SetValueBool(HKEY hkey, const char* szName, BOOL b) {
    return SetValueLong(hkey, szName, static_cast<LONG>(b));
}

DWORD COrbHostApp::GetValueString(HKEY hkey, const char* szName, char** psz) {
    // 259 characters and the zero; one byte more for a value stored without it.
    char sz[HOST_MAX_STRING + 1];
    // One byte less than the buffer is offered, so that sz[cb] below stays inside it even when the
    // value fills all 260 bytes.
    DWORD cb = HOST_MAX_STRING;
    DWORD dwType = 0;
    LONG r = RegQueryValueEx(hkey, szName, NULL, &dwType, reinterpret_cast<BYTE*>(sz), &cb);
    if (r != 0) {
        DebugTrace("COrbHostApp::GetValueString( hkey, '%s', & ) \t FAILED : dwError = 0x%08X", szName, (unsigned)r);
        return (DWORD)r;
    }
    sz[cb] = 0;
    // The text is copied to RPC memory because sz ends with this function.
    return AllocRpcString(sz, psz);
}

DWORD COrbHostApp::SetValueString(HKEY hkey, const char* szName, const char* sz) {
    if (!sz) sz = "";
    size_t n = strlen(sz);
    // The reader answers at most 259 characters: a longer string would be
    // stored unreadable.
    if (n >= HOST_MAX_STRING) return ERROR_INVALID_PARAMETER;
    // The stored size counts the closing zero, so "abc" is written as 4 bytes.
    return (DWORD)RegSetValueEx(hkey, szName, 0, REG_SZ, reinterpret_cast<const BYTE*>(sz), (DWORD)(n + 1));
}

DWORD COrbHostApp::GetValueFT(HKEY hkey, const char* szName, FILETIME* pft) {
    FILETIME ft = {0, 0};
    DWORD cb = sizeof ft;
    LONG r = RegQueryValueEx(hkey, szName, NULL, NULL, reinterpret_cast<BYTE*>(&ft), &cb);
    if (r != 0) return (DWORD)r;
    // A shorter value would fill only part of the time, so any size other than the full structure
    // is refused and *pft stays untouched.
    if (cb != sizeof ft) return ERROR_INVALID_DATA;
    *pft = ft;
    return 0;
}

DWORD COrbHostApp::SetValueFT(HKEY hkey, const char* szName, const FILETIME* pft) {
    return (DWORD)RegSetValueEx(hkey, szName, 0, REG_BINARY, reinterpret_cast<const BYTE*>(pft), sizeof *pft);
}

namespace {
// The path held by a REG_SZ value of a file or large blob; FALSE when the
// value is missing or of another type.
DWORD QueryFileValue(HKEY hkey, const char* szName, char (&szPath)[HOST_MAX_STRING + 1], DWORD* pdwType) {
    // The answer is an error code, 0 for any value that fits, whatever its type: callers must
    // check *pdwType before they use szPath as a path. A value over 260 bytes gives
    // ERROR_MORE_DATA and no usable path.
    DWORD cb = HOST_MAX_STRING;
    LONG r = RegQueryValueEx(hkey, szName, NULL, pdwType, reinterpret_cast<BYTE*>(szPath), &cb);
    if (r != 0) return (DWORD)r;
    szPath[cb] = 0;
    return 0;
}
}  // namespace

// The value's type tells where the bytes are: REG_SZ holds the path of a blob file, any other type
// holds the bytes themselves. SetValueBinary keeps only blobs below HOST_MAX_REG_BINARY in the
// registry, so those fit the buffer here.
DWORD COrbHostApp::GetValueBinary(HKEY hkey, const char* szName, tagSBin* pbin) {
    pbin->cb = 0;
    pbin->lpb = NULL;
    std::vector<BYTE> buf(HOST_MAX_REG_BINARY);
    DWORD cb = HOST_MAX_REG_BINARY;
    DWORD dwType = 0;
    LONG r = RegQueryValueEx(hkey, szName, NULL, &dwType, buf.data(), &cb);
    if (r != 0) return (DWORD)r;
    RPC_STATUS rs = 0;
    if (dwType != REG_SZ) {
        if (cb) {
            BYTE* p = static_cast<BYTE*>(RpcSmAllocate(cb, &rs));
            if (!p) return rs ? (DWORD)rs : (DWORD)RPC_S_OUT_OF_MEMORY;
            memcpy(p, buf.data(), cb);
            pbin->lpb = p;
        }
        pbin->cb = cb;
        return 0;
    }
    // cb bounds the text in case it was stored without a zero, and the next line cuts the string
    // at its first zero, since the stored size normally counts it.
    std::string strPath(reinterpret_cast<const char*>(buf.data()), cb);
    strPath = strPath.c_str();
    if (!IsStoreFile(m_strWorkDir, strPath.c_str(), "._b_")) return ERROR_INVALID_DATA;
    int fd = ::open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Win32OfErrno(errno);
    struct stat st;
    DWORD dw = 0;
    if (::fstat(fd, &st) != 0) {
        dw = Win32OfErrno(errno);
    } else if (st.st_size > 0x40000000) {
        // The limit is 1 GiB, checked before memory is asked for. An empty file passes by both
        // branches and is answered as a blob of 0 bytes.
        dw = ERROR_INVALID_DATA;
    } else if (st.st_size > 0) {
        size_t n = static_cast<size_t>(st.st_size);
        BYTE* p = static_cast<BYTE*>(RpcSmAllocate(n, &rs));
        if (!p) {
            dw = rs ? (DWORD)rs : (DWORD)RPC_S_OUT_OF_MEMORY;
        } else {
            size_t done = 0;
            while (done < n) {
                ssize_t got = ::read(fd, p + done, n - done);
                if (got < 0 && errno == EINTR) continue;
                // The end of the file or a read error before n bytes leaves done short of n, and
                // the blob is then refused below rather than answered in part.
                if (got <= 0) break;
                done += static_cast<size_t>(got);
            }
            if (done != n) {
                dw = ERROR_INVALID_DATA;
            } else {
                pbin->lpb = p;
                pbin->cb = static_cast<ULONG>(n);
            }
        }
    }
    ::close(fd);
    return dw;
}

// Stores small blobs in the value and large ones in a file of their own, and removes the file of
// the value it replaces. The old path has to be read first, because the write overwrites it.
DWORD COrbHostApp::SetValueBinary(HKEY hkey, const char* szName, const tagSBin* pbin) {
    if (!pbin || (pbin->cb && !pbin->lpb)) return ERROR_INVALID_PARAMETER;
    char szOld[HOST_MAX_STRING + 1] = "";
    DWORD dwOldType = 0;
    BOOL fOldFile = QueryFileValue(hkey, szName, szOld, &dwOldType) == 0 && dwOldType == REG_SZ;
    if (pbin->cb >= HOST_MAX_REG_BINARY) {
        // The new file is complete before the value names it, so a crash
        // never leaves a value naming a half-written file.
        CString strFile = GetUniqueFileName("._b_", m_strWorkDir);
        // No file was made, so nothing needs cleaning up. The fallback code keeps a last error of
        // 0 from passing as success.
        if (strFile.IsEmpty()) return GetLastError() ? GetLastError() : (DWORD)ERROR_PATH_NOT_FOUND;
        // There is no O_CREAT here: the open depends on GetUniqueFileName having already made the
        // file, which also holds the name.
        int fd = ::open(strFile, O_WRONLY | O_TRUNC | O_CLOEXEC);
        DWORD dw = fd < 0 ? Win32OfErrno(errno) : 0;
        for (size_t done = 0; dw == 0 && done < pbin->cb;) {
            ssize_t w = ::write(fd, pbin->lpb + done, pbin->cb - done);
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) dw = Win32OfErrno(errno);
            else done += static_cast<size_t>(w);
        }
        // The bytes are forced to disk before the registry names the file; otherwise the value
        // could outlive a machine failure that its data did not.
        if (fd >= 0 && dw == 0 && ::fsync(fd) != 0) dw = Win32OfErrno(errno);
        if (fd >= 0) ::close(fd);
        if (dw == 0) dw = SetValueString(hkey, szName, strFile);
        // The old value still stands at this point and its file is untouched, so removing the new
        // file brings back the former state.
        if (dw != 0) {
            ::unlink(strFile);
            return dw;
        }
    } else {
        LONG r = RegSetValueEx(hkey, szName, 0, REG_BINARY, pbin->lpb, pbin->cb);
        if (r != 0) return (DWORD)r;
    }
    // The replaced value's file goes once nothing names it.
    if (fOldFile && IsStoreFile(m_strWorkDir, szOld, "")) ::unlink(szOld);
    return 0;
}

// Copies the caller's file into a new store file and lets the value name the copy. An empty or
// null path stores an empty file rather than no value.
DWORD COrbHostApp::SetValueFile(HKEY hkey, const char* szName, const char* szCallerPath) {
    if (!szCallerPath) szCallerPath = "";
    // The caller's file comes as a descriptor beside its path: the host opens
    // nothing in a caller's name. Outside a call (the host's own use) the path
    // is opened here.
    int fdIn = -1;
    BOOL fOwnFd = FALSE;
    if (*szCallerPath) {
        DWORD dwErr = 0;
        if (NtxRpcFileOf(szCallerPath, &fdIn, &dwErr)) {
            // The path is known to the call but came without a usable descriptor, so the error
            // sent with it is passed on.
            if (fdIn < 0) return dwErr ? dwErr : (DWORD)ERROR_FILE_NOT_FOUND;
        } else if (NtxRpcCurrentCall() == NULL) {
            fdIn = ::open(szCallerPath, O_RDONLY | O_CLOEXEC);
            if (fdIn < 0) return Win32OfErrno(errno);
            fOwnFd = TRUE;
        } else {
            // Within a call, a path that has no descriptor beside it is refused and not opened.
            return ERROR_INVALID_PARAMETER;
        }
    }
    char szOld[HOST_MAX_STRING + 1] = "";
    DWORD dwOldType = 0;
    BOOL fOldFile = QueryFileValue(hkey, szName, szOld, &dwOldType) == 0 && dwOldType == REG_SZ;

    DWORD dw = 0;
    CString strFile = GetUniqueFileName("._f_", m_strWorkDir);
    if (strFile.IsEmpty()) dw = GetLastError() ? GetLastError() : (DWORD)ERROR_PATH_NOT_FOUND;
    if (dw == 0 && fdIn >= 0) {
        int fdOut = ::open(strFile, O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fdOut < 0) {
            dw = Win32OfErrno(errno);
        } else {
            dw = CopyFd(fdIn, fdOut);
            if (dw == 0 && ::fsync(fdOut) != 0) dw = Win32OfErrno(errno);
            ::close(fdOut);
        }
    }
    // Only a descriptor opened here is closed; one that came with the call is left alone.
    if (fOwnFd) ::close(fdIn);
    if (dw == 0) dw = SetValueString(hkey, szName, strFile);
    if (dw != 0) {
        if (!strFile.IsEmpty()) ::unlink(strFile);
        return dw;
    }
    // By now the value names the new file. A stop just before this line leaves the old file
    // unnamed, and RepairStore deletes it at the next start.
    if (fOldFile && IsStoreFile(m_strWorkDir, szOld, "")) ::unlink(szOld);
    return 0;
}

DWORD COrbHostApp::GetValueFile(HKEY hkey, const char* szName, char** pszPath) {
    *pszPath = NULL;
    char szPath[HOST_MAX_STRING + 1];
    DWORD dwType = 0;
    DWORD dw = QueryFileValue(hkey, szName, szPath, &dwType);
    if (dw) return dw;
    if (dwType != REG_SZ) return (DWORD)E_FAIL;
    // The path must carry the suffix that SetValueFile gives, so a blob file is not handed out as
    // a file property.
    if (!IsStoreFile(m_strWorkDir, szPath, "._f_")) return ERROR_INVALID_DATA;
    int fd = ::open(szPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Win32OfErrno(errno);
    if (NtxRpcCurrentCall() != NULL) {
        // The caller gets a fresh copy of its own from the descriptor.
        dw = AllocRpcString(szPath, pszPath);
        if (dw == 0) {
            RPC_STATUS rs = NtxRpcAttachFile(*pszPath, fd);
            if (rs) dw = (DWORD)rs;
        }
        ::close(fd);
        return dw;
    }
    // Outside a call the caller gets the path of a temporary copy and must delete it when done;
    // the store's own file is never exposed for change.
    CString strTemp = GetTempFileName();
    if (strTemp.IsEmpty()) {
        ::close(fd);
        return GetLastError() ? GetLastError() : (DWORD)ERROR_PATH_NOT_FOUND;
    }
    int fdOut = ::open(strTemp, O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fdOut < 0) {
        dw = Win32OfErrno(errno);
    } else {
        dw = CopyFd(fd, fdOut);
        ::close(fdOut);
    }
    ::close(fd);
    if (dw == 0) dw = AllocRpcString(strTemp, pszPath);
    if (dw != 0) ::unlink(strTemp);
    return dw;
}

DWORD COrbHostApp::DeleteValueFile(HKEY hkey, const char* szName) {
    char szPath[HOST_MAX_STRING + 1];
    DWORD dwType = 0;
    DWORD dw = QueryFileValue(hkey, szName, szPath, &dwType);
    // A missing value counts as deleted, so a deletion that was stopped half-way can be run again.
    if (dw == ERROR_FILE_NOT_FOUND) return 0;
    // ERROR_MORE_DATA means the value is too long to be a path, such as a 300-byte blob kept in
    // the registry. It is deleted like the others, with no file to follow.
    if (dw != 0 && dw != ERROR_MORE_DATA) return dw;
    LONG r = RegDeleteValue(hkey, szName);
    if (r != 0) return (DWORD)r;
    // The value goes first, then its file: a file that is already gone (or a
    // crash in between) never leaves a value naming nothing.
    if (dw == 0 && dwType == REG_SZ && IsStoreFile(m_strWorkDir, szPath, "")) {
        if (::unlink(szPath) != 0 && errno != ENOENT) return Win32OfErrno(errno);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Objects.

DWORD COrbHostApp::GetObjectProps(HKEY hkey, tagSTagArray* pTags, tagSDataArray** ppProps) {
    // Answers one entry per tag, in the order asked. A tag that fails becomes an RD_ERROR entry
    // with its code in value.l while the call still answers 0, so callers must check each entry.
    if (!pTags || !ppProps) return ERROR_INVALID_PARAMETER;
    *ppProps = NULL;
    ULONG n = pTags->cElements;
    RPC_STATUS rs = 0;
    tagSDataArray* p = static_cast<tagSDataArray*>(RpcSmAllocate(SizeOfDataArray(n), &rs));
    if (!p) return rs ? (DWORD)rs : (DWORD)RPC_S_OUT_OF_MEMORY;
    memset(p, 0, SizeOfDataArray(n));
    p->cElements = n;
    for (ULONG i = 0; i < n; ++i) {
        ULONG ulTag = pTags->aulTags[i];
        tagSData& d = p->adata[i];
        CString strName = Tag2ValueName(ulTag);
        DWORD cb = 0;
        // Asks only for the size, to see whether the value exists. Any other error is left for the
        // typed getter below to report.
        if (RegQueryValueEx(hkey, strName, NULL, NULL, NULL, &cb) == ERROR_FILE_NOT_FOUND) {
            DebugTrace("\t\tCOrbHostApp::GetObjectProps() \t value '%s' doesn't exist", (const char*)strName);
            d.ulTag = RD_ERROR;
            d.value.l = ERROR_FILE_NOT_FOUND;
            continue;
        }
        DWORD dw = 0;
        d.ulTag = ulTag;
        switch (RD_PROP_TYPE(ulTag)) {
        case RD_TYPE_LONG: dw = GetValueLong(hkey, strName, &d.value.l); break;
        case RD_TYPE_BOOL: dw = GetValueBool(hkey, strName, &d.value.b); break;
        case RD_TYPE_STRING: dw = GetValueString(hkey, strName, &d.value.sz); break;
        case RD_TYPE_FILETIME: dw = GetValueFT(hkey, strName, &d.value.ft); break;
        case RD_TYPE_BINARY: dw = GetValueBinary(hkey, strName, &d.value.bin); break;
        case RD_TYPE_FILE: dw = GetValueFile(hkey, strName, &d.value.szFileName); break;
        default: dw = ERROR_INVALID_PARAMETER; break;  // no such type on the wire
        }
        if (dw != 0) {
            // A getter may have filled part of the entry before it failed, so the entry is cleared
            // before it carries the error code.
            memset(&d, 0, sizeof d);
            d.ulTag = RD_ERROR;
            d.value.l = static_cast<LONG>(dw);
        }
    }
    *ppProps = p;
    return 0;
}

// Writes the properties in order and stops at the first failure. Those already written stay, so a
// failed call can leave the object partly changed.
DWORD COrbHostApp::SetObjectProps(HKEY hkey, tagSDataArray* pProps) {
    if (!pProps) return ERROR_INVALID_PARAMETER;
    for (ULONG i = 0; i < pProps->cElements; ++i) {
        const tagSData& d = pProps->adata[i];
        CString strName = Tag2ValueName(d.ulTag);
        DWORD dw = 0;
        switch (RD_PROP_TYPE(d.ulTag)) {
        case RD_TYPE_LONG: dw = SetValueLong(hkey, strName, d.value.l); break;
        case RD_TYPE_BOOL: dw = SetValueBool(hkey, strName, d.value.b); break;
        case RD_TYPE_STRING: dw = SetValueString(hkey, strName, d.value.sz); break;
        case RD_TYPE_FILETIME: dw = SetValueFT(hkey, strName, &d.value.ft); break;
        case RD_TYPE_BINARY: dw = SetValueBinary(hkey, strName, &d.value.bin); break;
        case RD_TYPE_FILE: dw = SetValueFile(hkey, strName, d.value.szFileName); break;
        // A tag of a type without a setter is passed over, and the call can still succeed.
        default: continue;
        }
        if (dw != 0) {
            ReportError(__FILE_NAME__, __LINE__, "SetObjectProps( hkey, pProps )", dw);
            return dw;
        }
    }
    return 0;
}

namespace {
DWORD EnumNames(HKEY hkey, BOOL fValues, CStringArray& names) {
    DWORD cSubKeys = 0, cValues = 0;
    LONG r = RegQueryInfoKey(hkey, NULL, NULL, NULL, &cSubKeys, NULL, NULL, &cValues, NULL, NULL, NULL, NULL);
    if (r != 0) return (DWORD)r;
    DWORD c = fValues ? cValues : cSubKeys;
    // The count only sets the step by which the array grows. The loop runs until the registry
    // reports no more items, so a count that has since changed does no harm.
    names.SetSize(0, c ? c : 1);
    for (DWORD i = 0;; ++i) {
        char sz[HOST_MAX_STRING];
        DWORD cch = sizeof sz;
        r = fValues ? RegEnumValue(hkey, i, sz, &cch, NULL, NULL, NULL, NULL)
                    : RegEnumKeyEx(hkey, i, sz, &cch, NULL, NULL, NULL, NULL);
        if (r == ERROR_NO_MORE_ITEMS) return 0;
        if (r == ERROR_MORE_DATA) continue;  // not a name this store makes
        if (r != 0) return (DWORD)r;
        names.Add(sz);
    }
}

DWORD MakeStringArray(const CStringArray& names, tagSStringArray** pp) {
    *pp = NULL;
    ULONG n = static_cast<ULONG>(names.GetSize());
    RPC_STATUS rs = 0;
    tagSStringArray* p = static_cast<tagSStringArray*>(RpcSmAllocate(SizeOfStringArray(n), &rs));
    if (!p) return rs ? (DWORD)rs : (DWORD)RPC_S_OUT_OF_MEMORY;
    // The count rises only after each string is in place, so it never covers an unset pointer.
    p->cElements = 0;
    // Written even when there are no names, so SizeOfStringArray(0) must leave room for one
    // pointer.
    p->asz[0] = NULL;
    for (ULONG i = 0; i < n; ++i) {
        DWORD dw = COrbHostApp::AllocRpcString(names[i], &p->asz[i]);
        if (dw) return dw;
        p->cElements = i + 1;
    }
    *pp = p;
    return 0;
}
}  // namespace

DWORD COrbHostApp::GetSubkeys(HKEY hkey, tagSDataArray* pFilter, tagSStringArray** ppNames) {
    *ppNames = NULL;
    CStringArray names;
    DWORD dw = EnumNames(hkey, FALSE, names);
    if (dw) return dw;
    // Without a filter all names are answered and no subkey is opened. With one, a subkey that
    // cannot be opened is left out of the answer.
    if (pFilter && pFilter->cElements) {
        CStringArray kept;
        for (INT_PTR i = 0; i < names.GetSize(); ++i)
            if (MatchFilter(hkey, names[i], pFilter)) kept.Add(names[i]);
        return MakeStringArray(kept, ppNames);
    }
    return MakeStringArray(names, ppNames);
}

DWORD COrbHostApp::GetValueNames(HKEY hkey, tagSStringArray** ppNames) {
    *ppNames = NULL;
    CStringArray names;
    DWORD dw = EnumNames(hkey, TRUE, names);
    if (dw) return dw;
    return MakeStringArray(names, ppNames);
}

// All conditions must hold, and a missing value fails its condition. Only long, bool and string
// tags are compared; other types do not narrow the result.
BOOL COrbHostApp::MatchFilter(HKEY hkeyParent, const char* szSubkey, tagSDataArray* pFilter) {
    CHostKey key;
    LONG r = RegOpenKeyEx(hkeyParent, szSubkey, 0, KEY_READ, &key);
    if (r != 0) {
        DebugTrace("COrbHostApp::MatchFilter( '%s' ) \t can't open: 0x%08X", szSubkey, (unsigned)r);
        return FALSE;
    }
    if (!pFilter) return TRUE;
    for (ULONG i = 0; i < pFilter->cElements; ++i) {
        const tagSData& d = pFilter->adata[i];
        CString strName = Tag2ValueName(d.ulTag);
        switch (RD_PROP_TYPE(d.ulTag)) {
        case RD_TYPE_LONG:
        case RD_TYPE_BOOL: {
            LONG l = 0;
            // Flags are stored as longs by SetValueBool, so both types share this comparison.
            if (GetValueLong(key, strName, &l) != 0 || l != d.value.l) return FALSE;
            break;
        }
        case RD_TYPE_STRING: {
            char sz[HOST_MAX_STRING + 1];
            DWORD cb = HOST_MAX_STRING;
            if (RegQueryValueEx(key, strName, NULL, NULL, reinterpret_cast<BYTE*>(sz), &cb) != 0) return FALSE;
            sz[cb] = 0;
            // The password is kept as its hash: compared through the verifier.
            if (d.ulTag == RD_PASSWORD) {
                if (!MailboxVerifyPassword(sz, d.value.sz)) return FALSE;
                break;
            }
            // A null string in the filter matches only a value that is present and empty.
            if (strcmp(sz, d.value.sz ? d.value.sz : "") != 0) return FALSE;
            break;
        }
        default: break;
        }
    }
    return TRUE;
}

// Works from the bottom up: subkeys first, by recursion, then the files of this key's values, then
// the key. While the key stands its remaining files are still named, so a deletion that failed
// part way can be repeated.
DWORD COrbHostApp::DeleteObject(HKEY hkeyParent, const char* szName) {
    if (!szName || !*szName) return ERROR_INVALID_PARAMETER;
    {
        CHostKey key;
        LONG r = RegOpenKeyEx(hkeyParent, szName, 0, KEY_ALL_ACCESS, &key);
        if (r != 0) return (DWORD)r;
        CStringArray subkeys;
        // The names are gathered before anything is deleted, because removing entries during an
        // enumeration by index would shift the rest and skip some.
        if (EnumNames(key, FALSE, subkeys) == 0) {
            for (INT_PTR i = 0; i < subkeys.GetSize(); ++i) {
                DWORD dw = DeleteObject(key, subkeys[i]);
                if (dw) return dw;
            }
        }
        // Files belong to the values of binary and file tags, and to every
        // value of a prompt folder (prompts are all binaries, named by their
        // prompts).
        BOOL fPrompts = strcasecmp(szName, HOST_KEY_PROMPTS) == 0;
        CStringArray values;
        if (EnumNames(key, TRUE, values) == 0) {
            for (INT_PTR i = 0; i < values.GetSize(); ++i) {
                const char* sz = values[i];
                if (!fPrompts) {
                    // Tag names always have eight digits. Values with names of another length hold
                    // no file and go with the key at the end.
                    if (strlen(sz) != 8) continue;
                    ULONG t = RD_PROP_TYPE(ValueName2Tag(sz));
                    if (t != RD_TYPE_BINARY && t != RD_TYPE_FILE) continue;
                }
                DWORD dw = DeleteValueFile(key, sz);
                if (dw) return dw;
            }
        }
    }
    // The block above has ended, so this function's own handle to the key is released before the
    // key is deleted.
    return (DWORD)RegDeleteKey(hkeyParent, szName);
}

// ---------------------------------------------------------------------------
// The message reference count.

DWORD COrbHostApp::ReadMsgCount(const char* szMsg, HKEY* phkey, LONG* pl) {
    if (!szMsg || !*szMsg) return ERROR_INVALID_PARAMETER;
    DWORD dw = OpenSubKey(phkey, {HOST_KEY_MESSAGES, szMsg});
    if (dw) return dw;
    return GetValueLong(*phkey, REGSTR_VAL_CN_RECIP, pl);
}

DWORD COrbHostApp::MsgAddRef(const char* szMsg) {
    DebugTrace("COrbHostApp::MsgAddRef( szMsg = %s )", szMsg ? szMsg : "(null)");
    CHostKey key;
    LONG l = 0;
    DWORD dw = ReadMsgCount(szMsg, &key, &l);
    if (dw) return dw;
    // A count of 0 is accepted: it is a message that nothing refers to yet, and the first
    // reference makes it 1. A negative count is damaged and is left for RepairStore to set right.
    if (l < 0) return ERROR_INVALID_PARAMETER;
    return SetValueLong(key, REGSTR_VAL_CN_RECIP, l + 1);
}

DWORD COrbHostApp::MsgRelease(const char* szMsg) {
    DebugTrace("COrbHostApp::MsgRelease( szMsg = %s )", szMsg ? szMsg : "(null)");
    CHostKey key;
    LONG l = 0;
    DWORD dw = ReadMsgCount(szMsg, &key, &l);
    if (dw) return dw;
    // With a count of 0 there is no reference to give back, and going on would make it negative.
    if (l <= 0) return ERROR_INVALID_PARAMETER;
    // While other references remain only the number changes, for example from 3 to 2. At 1 the
    // message itself is deleted and the count is not written down to 0; if that deletion is cut
    // short and nothing names the message, RepairStore sees a count above its references and
    // deletes the rest.
    if (l > 1) return SetValueLong(key, REGSTR_VAL_CN_RECIP, l - 1);
    // DeleteObject opens and removes this key itself, so the handle used for the count is given up
    // first.
    key.Close();
    CHostKey msgs;
    dw = OpenSubKey(&msgs, {HOST_KEY_MESSAGES});
    if (dw) return dw;
    return DeleteObject(msgs, szMsg);
}
