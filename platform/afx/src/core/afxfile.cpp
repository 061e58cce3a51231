/*
 * Wraps Win32 file handles in classes that report failure by throwing CFileException, with Open
 * and GetStatus returning FALSE instead. CFile talks to the handle directly, and system error
 * codes are turned into a small set of causes on the way out. CStdioFile adds a read-ahead buffer
 * for line reading, so the system file position may run ahead of the caller's; its writes, seeks
 * and length changes first bring the two back together. CFileFind enumerates a directory one entry
 * ahead, so that each step can already tell whether another entry follows.
 */
#include <afxfile.h>

#include <ntx_handles.h>

#include <algorithm>
#include <cstring>

IMPLEMENT_DYNAMIC(CFileException, CException)
IMPLEMENT_DYNAMIC(CFile, CObject)
IMPLEMENT_DYNAMIC(CStdioFile, CFile)
IMPLEMENT_DYNAMIC(CFileFind, CObject)

const HANDLE CFile::hFileNull = INVALID_HANDLE_VALUE;

// ---------------------------------------------------------------------------
// CFileException

int PASCAL CFileException::OsErrorToException(LONG lOsError) {
    // Several system codes fold into one cause, so callers that need the exact reason must look at
    // m_lOsError, which is kept beside the cause.
    switch (lOsError) {
    case 0: return none;
    case ERROR_FILE_NOT_FOUND: return fileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY: return badPath;
    case ERROR_TOO_MANY_OPEN_FILES: return tooManyOpenFiles;
    case ERROR_ACCESS_DENIED:
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
    case ERROR_WRITE_PROTECT:
    case ERROR_NETWORK_ACCESS_DENIED: return accessDenied;
    case ERROR_INVALID_HANDLE: return invalidFile;
    case 16: return removeCurrentDir;     // ERROR_CURRENT_DIRECTORY
    case ERROR_DIR_NOT_EMPTY: return removeCurrentDir;
    case 82: return directoryFull;        // ERROR_CANNOT_MAKE
    case 25: return badSeek;              // ERROR_SEEK
    case 131: return badSeek;             // ERROR_NEGATIVE_SEEK
    case ERROR_GEN_FAILURE:
    case 29: case 30:                     // ERROR_WRITE_FAULT, ERROR_READ_FAULT
    case ERROR_IO_DEVICE: return hardIO;
    case ERROR_SHARING_VIOLATION: return sharingViolation;
    case 33: return lockViolation;        // ERROR_LOCK_VIOLATION
    case ERROR_DISK_FULL:
    case 39: return diskFull;             // ERROR_HANDLE_DISK_FULL
    case ERROR_HANDLE_EOF: return endOfFile;
    default: return genericException;
    }
}

int PASCAL CFileException::ErrnoToException(int nErrno) {
    return OsErrorToException(static_cast<LONG>(ntx::Win32ErrorFromErrno(nErrno)));
}

void PASCAL CFileException::ThrowOsError(LONG lOsError, LPCSTR lpszFileName) {
    // Zero means success and returns normally, so a caller can pass an error code on without
    // testing it first.
    if (lOsError != 0) AfxThrowFileException(OsErrorToException(lOsError), lOsError, lpszFileName);
}

void PASCAL CFileException::ThrowErrno(int nErrno, LPCSTR lpszFileName) {
    if (nErrno != 0) {
        // The errno value is translated to a system code first, so the exception carries both
        // values just as one raised from GetLastError does.
        LONG os = static_cast<LONG>(ntx::Win32ErrorFromErrno(nErrno));
        AfxThrowFileException(OsErrorToException(os), os, lpszFileName);
    }
}

BOOL CFileException::GetErrorMessage(LPTSTR lpszError, UINT nMaxError, UINT* pnHelpContext) const {
    if (pnHelpContext) *pnHelpContext = 0;
    if (!lpszError || nMaxError == 0) return FALSE;
    char text[512] = "";
    if (m_lOsError > 0) {
        // No insert arguments are supplied, so placeholders in the system text must be left alone;
        // hence FORMAT_MESSAGE_IGNORE_INSERTS.
        DWORD n = FormatMessage(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL,
                                static_cast<DWORD>(m_lOsError), 0, text, sizeof text, NULL);
        // The system texts end with a line break; the message does not.
        while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) text[--n] = '\0';
    }
    // Reached with empty text when there is no positive system code or the system has no message
    // for it. The cause then picks the wording.
    if (!text[0]) {
        // Indexed by m_cause, so the order must follow the cause enumeration. A cause outside the
        // table, such as -1, uses entry 1.
        static const char* const causes[] = {
            "No error occurred.", "An unspecified error occurred.", "The file could not be found.",
            "The path is not valid.", "Too many files are open.", "Access to the file was denied.",
            "The file handle is not valid.", "The current folder cannot be removed.", "The folder is full.",
            "The seek failed.", "A hardware I/O error was reported.", "A sharing violation occurred.",
            "A locking violation occurred.", "The disk is full.", "The end of the file was reached.",
        };
        const char* c = (m_cause >= 0 && m_cause < static_cast<int>(_countof(causes))) ? causes[m_cause] : causes[1];
        AfxCopyBounded(text, sizeof text, c);
    }
    CString msg;
    if (!m_strFileName.IsEmpty())
        msg = m_strFileName + ": " + text;
    else
        msg = text;
    AfxCopyBounded(lpszError, nMaxError, msg);
    return TRUE;
}

void AFXAPI AfxThrowFileException(int cause, LONG lOsError, LPCSTR lpszFileName) {
    // Thrown as a pointer to a heap object, as MFC does, so handlers catch CFileException* and
    // dispose of it with Delete.
    throw new CFileException(cause, lOsError, lpszFileName);
}

// ---------------------------------------------------------------------------
// CFile

CFile::CFile() : m_hFile(hFileNull), m_bCloseOnDelete(FALSE) {}

// The handle stays the caller's as far as the destructor is concerned: m_bCloseOnDelete is FALSE.
// An explicit Close or Abort still closes it.
CFile::CFile(HANDLE hFile) : m_hFile(hFile), m_bCloseOnDelete(FALSE) {}

CFile::CFile(LPCSTR lpszFileName, UINT nOpenFlags) : m_hFile(hFileNull), m_bCloseOnDelete(FALSE) {
    CFileException e;
    // The local exception only collects the details; they are copied into the heap object that is
    // thrown. A failed Open leaves no handle behind, which matters because the destructor does not
    // run when a constructor throws.
    if (!Open(lpszFileName, nOpenFlags, &e)) AfxThrowFileException(e.m_cause, e.m_lOsError, e.m_strFileName);
}

CFile::~CFile() {
    // Abort rather than Close, because Close can throw and a destructor must not.
    if (m_hFile != hFileNull && m_bCloseOnDelete) Abort();
}

BOOL CFile::Open(LPCSTR lpszFileName, UINT nOpenFlags, CFileException* pError) {
    // A file that is already open is closed before the arguments are checked, so even a call that
    // fails on a bad name ends the previous session.
    if (m_hFile != hFileNull) Abort();
    // Shared failure exit: fills pError if the caller gave one and yields FALSE. Open itself does
    // not throw for these failures.
    auto fail = [&](LONG os) {
        if (pError) {
            pError->m_cause = CFileException::OsErrorToException(os);
            pError->m_lOsError = os;
            pError->m_strFileName = lpszFileName;
        }
        return FALSE;
    };
    if (!lpszFileName || !*lpszFileName) return fail(ERROR_INVALID_NAME);
    DWORD access;
    // The low two bits select the access mode; a combination that matches none of the three modes
    // is refused.
    switch (nOpenFlags & 3) {
    case modeRead: access = GENERIC_READ; break;
    case modeWrite: access = GENERIC_WRITE; break;
    case modeReadWrite: access = GENERIC_READ | GENERIC_WRITE; break;
    default: return fail(ERROR_INVALID_PARAMETER);
    }
    DWORD disposition = OPEN_EXISTING;
    // modeCreate alone empties an existing file, and with modeNoTruncate its contents are kept.
    // Without modeCreate the file must already exist, and modeNoTruncate has no effect.
    if (nOpenFlags & modeCreate) disposition = (nOpenFlags & modeNoTruncate) ? OPEN_ALWAYS : CREATE_ALWAYS;
    // The handle is inheritable by child processes unless modeNoInherit is given.
    SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), NULL, (nOpenFlags & modeNoInherit) ? FALSE : TRUE};
    HANDLE h = CreateFile(lpszFileName, access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, disposition,
                          FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE) return fail(static_cast<LONG>(GetLastError()));
    m_hFile = h;
    m_bCloseOnDelete = TRUE;
    char full[MAX_PATH];
    // GetFullPathName returns the size it needs when the buffer is too small, so a result of
    // sizeof full or more means full is unusable and the name is kept as given. A full path keeps
    // GetStatus working after the current directory changes.
    DWORD n = GetFullPathName(lpszFileName, sizeof full, full, NULL);
    m_strFileName = (n > 0 && n < sizeof full) ? full : lpszFileName;
    return TRUE;
}

void CFile::ThrowLast(int fallbackCause) const {
    // Read the error before anything else, since later calls may overwrite it. fallbackCause
    // counts only when the system reports no code.
    LONG os = static_cast<LONG>(GetLastError());
    AfxThrowFileException(os ? CFileException::OsErrorToException(os) : fallbackCause, os, m_strFileName);
}

UINT CFile::Read(void* lpBuf, UINT nCount) {
    // A zero count returns before the pointer check, so a NULL buffer is accepted with it.
    if (nCount == 0) return 0;
    if (!lpBuf) AfxThrowInvalidArgException();
    DWORD got = 0;
    if (!ReadFile(m_hFile, lpBuf, nCount, &got, NULL)) ThrowLast();
    // A short count is not an error: fewer bytes than asked, or 0, is how the end of the file
    // shows.
    return got;
}

void CFile::Write(const void* lpBuf, UINT nCount) {
    if (nCount == 0) return;
    if (!lpBuf) AfxThrowInvalidArgException();
    const char* p = static_cast<const char*>(lpBuf);
    // One call may accept only part of the data. If 6 of 10 bytes are taken, p moves on by 6 and
    // the next pass offers the remaining 4.
    while (nCount > 0) {
        DWORD put = 0;
        if (!WriteFile(m_hFile, p, nCount, &put, NULL)) ThrowLast();
        // Success with no progress would loop forever, so it is reported as a full disk.
        if (put == 0) AfxThrowFileException(CFileException::diskFull, ERROR_DISK_FULL, m_strFileName);
        p += put;
        nCount -= put;
    }
}

ULONGLONG CFile::Seek(LONGLONG lOff, UINT nFrom) {
    // nFrom goes straight to SetFilePointerEx, so begin, current and end must keep the values of
    // FILE_BEGIN, FILE_CURRENT and FILE_END.
    if (nFrom > end) AfxThrowInvalidArgException();
    LARGE_INTEGER dist, pos;
    dist.QuadPart = lOff;
    if (!SetFilePointerEx(m_hFile, dist, &pos, nFrom)) ThrowLast(CFileException::badSeek);
    return static_cast<ULONGLONG>(pos.QuadPart);
}

ULONGLONG CFile::GetPosition() const {
    LARGE_INTEGER dist, pos;
    // Moving by zero from the current place changes nothing but returns the position.
    dist.QuadPart = 0;
    if (!SetFilePointerEx(m_hFile, dist, &pos, FILE_CURRENT)) ThrowLast(CFileException::badSeek);
    return static_cast<ULONGLONG>(pos.QuadPart);
}

ULONGLONG CFile::GetLength() const {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(m_hFile, &size)) ThrowLast();
    return static_cast<ULONGLONG>(size.QuadPart);
}

void CFile::SetLength(ULONGLONG dwNewLen) {
    // SetEndOfFile cuts or extends at the current position, so the position has to be moved there
    // and then put back. From position 100, a new length of 40 leaves it at 40, while a new length
    // of 500 returns it to 100.
    ULONGLONG keep = GetPosition();
    Seek(static_cast<LONGLONG>(dwNewLen), begin);
    if (!SetEndOfFile(m_hFile)) ThrowLast();
    Seek(static_cast<LONGLONG>(std::min(keep, dwNewLen)), begin);
}

void CFile::Flush() {
    if (m_hFile == hFileNull) return;
    if (!FlushFileBuffers(m_hFile)) ThrowLast();
}

void CFile::Close() {
    BOOL ok = TRUE;
    DWORD err = 0;
    if (m_hFile != hFileNull) {
        ok = CloseHandle(m_hFile);
        if (!ok) err = GetLastError();
    }
    // The object is marked closed before any throw, so after a failed Close the destructor does
    // not close the handle a second time.
    m_hFile = hFileNull;
    m_bCloseOnDelete = FALSE;
    if (!ok) AfxThrowFileException(CFileException::OsErrorToException(static_cast<LONG>(err)), static_cast<LONG>(err),
                                   m_strFileName);
}

// Closes like Close but ignores failure, which makes it fit for destructors and for reopening.
void CFile::Abort() {
    if (m_hFile != hFileNull) CloseHandle(m_hFile);
    m_hFile = hFileNull;
    m_bCloseOnDelete = FALSE;
}

BOOL CFile::GetStatus(CFileStatus& rStatus) const {
    // The lookup goes by the stored name, not the handle, so an object built from a bare handle
    // has no status to give.
    if (m_strFileName.IsEmpty()) return FALSE;
    return GetStatus(m_strFileName, rStatus);
}

BOOL PASCAL CFile::GetStatus(LPCSTR lpszFileName, CFileStatus& rStatus) {
    // Cleared first, so a failed call leaves blank fields rather than old ones.
    rStatus = CFileStatus();
    // Wildcards are refused because FindFirstFile would expand them and describe some other file.
    if (!lpszFileName || !*lpszFileName || std::strpbrk(lpszFileName, "*?")) return FALSE;
    char full[MAX_PATH];
    DWORD n = GetFullPathName(lpszFileName, sizeof full, full, NULL);
    if (n == 0 || n >= sizeof full) return FALSE;
    // The search matches without case; keep looking for the exact name.
    const char* slash = std::strrchr(full, '/');
    const char* name = slash ? slash + 1 : full;
    WIN32_FIND_DATA fd;
    HANDLE h = FindFirstFile(full, &fd);
    if (h == INVALID_HANDLE_VALUE) return FALSE;
    BOOL found = FALSE;
    do {
        if (std::strcmp(fd.cFileName, name) == 0) {
            found = TRUE;
            break;
        }
    } while (FindNextFile(h, &fd));
    FindClose(h);
    if (!found) return FALSE;
    rStatus.m_ctime = CTime(fd.ftCreationTime);
    rStatus.m_atime = CTime(fd.ftLastAccessTime);
    rStatus.m_mtime = CTime(fd.ftLastWriteTime);
    // The size arrives in two 32-bit halves: high 1 and low 5 give 4294967301. The cast must come
    // before the shift, or the high half would be lost.
    rStatus.m_size = (static_cast<ULONGLONG>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
    // The six low attribute bits are kept so that the value fits the BYTE field.
    rStatus.m_attribute = static_cast<BYTE>(fd.dwFileAttributes & 0x3F);
    AfxCopyBounded(rStatus.m_szFullName, sizeof rStatus.m_szFullName, full);
    return TRUE;
}

void PASCAL CFile::Rename(LPCSTR lpszOldName, LPCSTR lpszNewName) {
    if (!MoveFile(lpszOldName, lpszNewName)) CFileException::ThrowOsError(static_cast<LONG>(GetLastError()), lpszOldName);
}

void PASCAL CFile::Remove(LPCSTR lpszFileName) {
    if (!DeleteFile(lpszFileName)) CFileException::ThrowOsError(static_cast<LONG>(GetLastError()), lpszFileName);
}

CString CFile::GetFileName() const {
    int slash = m_strFileName.ReverseFind('/');
    return slash < 0 ? m_strFileName : m_strFileName.Mid(slash + 1);
}

CString CFile::GetFileTitle() const {
    CString name = GetFileName();
    int dot = name.ReverseFind('.');
    // A leading dot belongs to the name: ".profile" stays whole, while "a.tar.gz" becomes "a.tar".
    return dot <= 0 ? name : name.Left(dot);
}

// ---------------------------------------------------------------------------
// CStdioFile

CStdioFile::CStdioFile(LPCSTR lpszFileName, UINT nOpenFlags) {
    CFileException e;
    // The open happens here, not in a CFile constructor, so that this class's own Open runs with
    // the buffer members already built.
    if (!Open(lpszFileName, nOpenFlags, &e)) AfxThrowFileException(e.m_cause, e.m_lOsError, e.m_strFileName);
}

CStdioFile::~CStdioFile() {
    // Leaves m_hFile at hFileNull, so the CFile destructor that follows finds nothing to close.
    if (m_hFile != hFileNull && m_bCloseOnDelete) Abort();
}

BOOL CStdioFile::Open(LPCSTR lpszFileName, UINT nOpenFlags, CFileException* pError) {
    // Drop bytes read from the previous file, or they would be served as the start of the new one.
    m_buf.clear();
    m_pos = 0;
    return CFile::Open(lpszFileName, nOpenFlags, pError);
}

bool CStdioFile::Fill() {
    // Returns true when at least one unread byte is at m_pos, and reads a new block only once the
    // old one is used up. False means end of file. The system position is ahead of the caller's by
    // m_buf.size() - m_pos.
    if (m_pos < m_buf.size()) return true;
    m_buf.resize(4096);
    m_pos = 0;
    UINT got = CFile::Read(m_buf.data(), static_cast<UINT>(m_buf.size()));
    m_buf.resize(got);
    return got > 0;
}

void CStdioFile::DropReadAhead() {
    // Moves the file back to the position the caller has reached.
    size_t unread = m_buf.size() - m_pos;
    m_buf.clear();
    m_pos = 0;
    // After a 4096-byte block of which 100 were used, 3996 are unread and the file moves back by
    // that many, to 100. With nothing unread no seek is made.
    if (unread) CFile::Seek(-static_cast<LONGLONG>(unread), current);
}

// A line longer than this (a damaged or foreign file) is handed out in
// pieces of this size rather than read into memory whole.
constexpr size_t kMaxLine = size_t(1) << 20;

BOOL CStdioFile::ReadString(CString& rString) {
    std::string line;
    bool any = false;
    while (line.size() < kMaxLine && Fill()) {
        // Set by the first byte available, so an empty line returns TRUE with an empty string and
        // FALSE is left for the end of the file.
        any = true;
        const char* start = m_buf.data() + m_pos;
        size_t avail = m_buf.size() - m_pos;
        const void* nl = std::memchr(start, '\n', avail);
        if (nl) {
            size_t n = static_cast<size_t>(static_cast<const char*>(nl) - start);
            line.append(start, n);
            m_pos += n + 1;
            // Tested on the assembled line, not the buffer, so a CRLF split between two blocks is
            // still recognised: "ab\r\n" gives "ab".
            if (!line.empty() && line.back() == '\r') line.pop_back();
            rString = CString(std::move(line));
            return TRUE;
        }
        // Take no more than the limit allows; the rest stays in the buffer for the next call.
        avail = std::min(avail, kMaxLine - line.size());
        line.append(start, avail);
        m_pos += avail;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    rString = CString(std::move(line));
    return any ? TRUE : FALSE;
}

LPTSTR CStdioFile::ReadString(LPTSTR lpsz, UINT nMax) {
    if (!lpsz || nMax == 0) AfxThrowInvalidArgException();
    UINT n = 0;
    bool any = false;
    // One place is held back for the terminator. With nMax 3, "ab\r\n" gives "ab" and the next
    // call gives "\n".
    while (n + 1 < nMax && Fill()) {
        any = true;
        char c = m_buf[m_pos++];
        // The Fill call may replace the buffer, which is why c was copied out before looking at
        // the following byte. The LF itself is stored on the next pass.
        if (c == '\r' && Fill() && m_buf[m_pos] == '\n') continue;  // CRLF ends like LF
        if (c == '\n') {
            // Unlike the CString overload, this one keeps the line feed, so a caller can tell a
            // finished line from one cut by nMax.
            lpsz[n++] = '\n';
            break;
        }
        lpsz[n++] = c;
    }
    lpsz[n] = '\0';
    return any ? lpsz : NULL;
}

void CStdioFile::WriteString(LPCSTR lpsz) {
    if (!lpsz) AfxThrowInvalidArgException();
    // Writes the text alone, with no line break or terminating zero added.
    Write(lpsz, static_cast<UINT>(std::strlen(lpsz)));
}

UINT CStdioFile::Read(void* lpBuf, UINT nCount) {
    if (nCount == 0) return 0;
    if (!lpBuf) AfxThrowInvalidArgException();
    UINT done = 0;
    char* out = static_cast<char*>(lpBuf);
    // Buffered bytes come first because they precede the system position. With 30 unread and 100
    // wanted, 30 are copied and up to 70 are read from the file.
    size_t buffered = std::min<size_t>(m_buf.size() - m_pos, nCount);
    std::memcpy(out, m_buf.data() + m_pos, buffered);
    m_pos += buffered;
    done += static_cast<UINT>(buffered);
    if (done < nCount) done += CFile::Read(out + done, nCount - done);
    return done;
}

void CStdioFile::Write(const void* lpBuf, UINT nCount) {
    // Without this the data would land after the read-ahead block instead of where the caller
    // stopped reading.
    DropReadAhead();
    CFile::Write(lpBuf, nCount);
}

ULONGLONG CStdioFile::Seek(LONGLONG lOff, UINT nFrom) {
    // An offset relative to the current position is only right once the read-ahead has been given
    // back.
    DropReadAhead();
    return CFile::Seek(lOff, nFrom);
}

// Unread bytes are subtracted: system position 4096 with 3996 unread is 100 to the caller.
ULONGLONG CStdioFile::GetPosition() const { return CFile::GetPosition() - (m_buf.size() - m_pos); }

ULONGLONG CStdioFile::GetLength() const { return CFile::GetLength(); }

void CStdioFile::SetLength(ULONGLONG dwNewLen) {
    DropReadAhead();
    CFile::SetLength(dwNewLen);
}

void CStdioFile::Flush() { CFile::Flush(); }

void CStdioFile::Close() {
    m_buf.clear();
    m_pos = 0;
    CFile::Close();
}

void CStdioFile::Abort() {
    m_buf.clear();
    m_pos = 0;
    CFile::Abort();
}

// ---------------------------------------------------------------------------
// CFileFind

CFileFind::~CFileFind() { Close(); }

void CFileFind::Close() {
    if (m_hFind != INVALID_HANDLE_VALUE) FindClose(m_hFind);
    m_hFind = INVALID_HANDLE_VALUE;
    m_haveFound = m_haveNext = false;
}

BOOL CFileFind::FindFile(LPCSTR pstrName, DWORD) {
    Close();
    CString pattern = pstrName && *pstrName ? pstrName : "*.*";
    // The first match goes into m_next only. The accessors stay empty until FindNextFile makes it
    // the current entry.
    m_hFind = ::FindFirstFile(pattern, &m_next);
    if (m_hFind == INVALID_HANDLE_VALUE) return FALSE;
    m_haveNext = true;
    char full[MAX_PATH];
    DWORD n = GetFullPathName(pattern, sizeof full, full, NULL);
    CString path = (n > 0 && n < sizeof full) ? CString(full) : pattern;
    int slash = path.ReverseFind('/');
    m_root = slash < 0 ? CString(".") : (slash == 0 ? CString("/") : path.Left(slash));
    return TRUE;
}

BOOL CFileFind::FindNextFile() {
    if (!m_haveNext) return FALSE;
    // Makes the prefetched entry current, then fetches the one after it. FALSE on the last entry
    // still leaves that entry readable: with files a and b, the first call returns TRUE for a and
    // the second FALSE for b. Callers must use the entry before acting on the result.
    m_found = m_next;
    m_haveFound = true;
    m_haveNext = ::FindNextFile(m_hFind, &m_next) != FALSE;
    return m_haveNext ? TRUE : FALSE;
}

CString CFileFind::GetFileName() const { return m_haveFound ? CString(m_found.cFileName) : CString(); }

CString CFileFind::GetFilePath() const {
    if (!m_haveFound) return CString();
    // The root already ends in a slash; joining as below would give "//name".
    if (m_root == "/") return "/" + GetFileName();
    return m_root + "/" + GetFileName();
}

CString CFileFind::GetFileTitle() const {
    CString name = GetFileName();
    int dot = name.ReverseFind('.');
    return dot <= 0 ? name : name.Left(dot);
}

ULONGLONG CFileFind::GetLength() const {
    // Zero can mean an empty file or no current entry.
    return m_haveFound ? ((static_cast<ULONGLONG>(m_found.nFileSizeHigh) << 32) | m_found.nFileSizeLow) : 0;
}

BOOL CFileFind::GetLastWriteTime(CTime& refTime) const {
    if (!m_haveFound) return FALSE;
    refTime = CTime(m_found.ftLastWriteTime);
    return TRUE;
}

BOOL CFileFind::GetLastWriteTime(FILETIME* pTimeStamp) const {
    if (!m_haveFound || !pTimeStamp) return FALSE;
    *pTimeStamp = m_found.ftLastWriteTime;
    return TRUE;
}

BOOL CFileFind::GetCreationTime(CTime& refTime) const {
    if (!m_haveFound) return FALSE;
    refTime = CTime(m_found.ftCreationTime);
    return TRUE;
}

BOOL CFileFind::GetLastAccessTime(CTime& refTime) const {
    if (!m_haveFound) return FALSE;
    refTime = CTime(m_found.ftLastAccessTime);
    return TRUE;
}

// One shared bit is enough; the entry need not carry the whole mask.
BOOL CFileFind::MatchesMask(DWORD dwMask) const { return m_haveFound && (m_found.dwFileAttributes & dwMask) != 0; }

// Recursive walks should skip these two entries, or they would revisit the same directory or climb
// to its parent.
BOOL CFileFind::IsDots() const {
    return m_haveFound && (std::strcmp(m_found.cFileName, ".") == 0 || std::strcmp(m_found.cFileName, "..") == 0);
}
