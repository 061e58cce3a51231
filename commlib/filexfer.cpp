// CFileEngine's dates and CWin32FileEngine's files and walk.
#include "filexfer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {
// Converts file dates between calendar fields, day numbers and Unix time, and does the file work
// of a transfer through one POSIX descriptor and one current name. A walk runs beside it: Begin
// stores the list and rewinds, then each NextFile call resumes a small state machine that takes a
// list entry, hands out its matching files and then goes down into sub-folders. NextFile only sets
// the name; opening, reading the date and closing are left to the caller.
constexpr long kJulian1970 = 2440588;

bool IsSeparator(char c) { return c == ' ' || c == ',' || c == ';'; }
}  // namespace

// ---------------------------------------------------------------------------
// Dates

long CFileEngine::JulianDay(int year, int month, int day) {
    // (m - 14) / 12 truncates to -1 for January and February and to 0 otherwise, which counts
    // those months with the year before and puts the leap day last. 1 January 1970 gives 2472377 +
    // 336 - 51 + 1 - 32075 = 2440588, the value of kJulian1970.
    long y = year, m = month, d = day;
    return (1461 * (y + 4800 + (m - 14) / 12)) / 4 + (367 * (m - 2 - 12 * ((m - 14) / 12))) / 12 -
           (3 * ((y + 4900 + (m - 14) / 12) / 100)) / 4 + d - 32075;
}

long CFileEngine::GetJulianDay() { return JulianDay(m_nYear, m_nMonth, m_nDay); }

void CFileEngine::SetDateFromJulian(long jd) {
    // Undoes JulianDay with the same truncating divisions, so their order matters. For 2440588, n
    // is 68, i is 69 and j is 11, which gives day 1, month 1 and year 100 * 19 + 69 + 1 = 1970.
    long l = jd + 68569;
    long n = (4 * l) / 146097;
    l = l - (146097 * n + 3) / 4;
    long i = (4000 * (l + 1)) / 1461001;
    l = l - (1461 * i) / 4 + 31;
    long j = (80 * l) / 2447;
    m_nDay = (int)(l - (2447 * j) / 80);
    l = j / 11;
    m_nMonth = (int)(j + 2 - 12 * l);
    m_nYear = (int)(100 * (n - 49) + i + l);
}

void CFileEngine::SetFromUnixTime(long long seconds) {
    // The fields are local time: the zone's offset at that moment (daylight
    // saving included) is applied once.
    if (seconds < 0) seconds = 0;
    time_t t = (time_t)seconds;
    struct tm tm {};
    localtime_r(&t, &tm);
    long long local = seconds + tm.tm_gmtoff;
    SetDateFromJulian((long)(local / 86400 + kJulian1970));
    // What is left is the seconds since local midnight: 3661 becomes 1:01:01.
    long rest = (long)(local % 86400);
    m_nHour = (int)(rest / 3600);
    m_nMinute = (int)(rest / 60 % 60);
    m_nSecond = (int)(rest % 60);
}

long long CFileEngine::GetUnixTime() {
    if (GetJulianDay() < kJulian1970) return 0;
    struct tm tm {};
    tm.tm_year = m_nYear - 1900;
    tm.tm_mon = m_nMonth - 1;
    tm.tm_mday = m_nDay;
    tm.tm_hour = m_nHour;
    tm.tm_min = m_nMinute;
    tm.tm_sec = m_nSecond;
    // A negative value lets mktime decide whether daylight saving applied at that local time,
    // matching the local fields SetFromUnixTime fills.
    tm.tm_isdst = -1;
    time_t t = mktime(&tm);
    return t < 0 ? 0 : (long long)t;
}

void CFileEngine::SetDateTime(int year, int month, int day, int hour, int minute, int second) {
    m_nYear = year;
    m_nMonth = month;
    m_nDay = day;
    m_nHour = hour;
    m_nMinute = minute;
    m_nSecond = second;
}

void CFileEngine::GetDateTime(int* year, int* month, int* day, int* hour, int* minute, int* second) {
    if (year) *year = m_nYear;
    if (month) *month = m_nMonth;
    if (day) *day = m_nDay;
    if (hour) *hour = m_nHour;
    if (minute) *minute = m_nMinute;
    if (second) *second = m_nSecond;
}

// ---------------------------------------------------------------------------
// Files

CWin32FileEngine::~CWin32FileEngine() {
    if (m_fd >= 0) ::close(m_fd);
}

bool CWin32FileEngine::SetName(const std::string& name) {
    if (name.size() > (size_t)FILE_NAME_MAX) return false;
    std::memcpy(m_szName, name.c_str(), name.size() + 1);
    return true;
}

int CWin32FileEngine::Begin(const char* list, int recurse) {
    m_szName[0] = 0;
    // A null list keeps the stored one, so the same walk can be started again from its beginning.
    if (list) m_list = list;
    m_bWalk = true;
    for (auto& l : m_levels) l = Level{};
    m_nListPos = 0;
    m_folder.clear();
    m_pattern.clear();
    m_nStep = 0;
    m_nDepth = 0;
    m_nRecurse = recurse;
    return 0;
}

int CWin32FileEngine::Open(const char* name, const char* mode) {
    // The engine holds one file at a time; the open one must be closed first.
    if (m_fd >= 0) return FILE_E_OPEN;
    if (!name || !*name || !mode) return FILE_E_OPENFAIL;
    int fd = -1;
    if (std::strcmp(mode, "rb") == 0) {
        fd = ::open(name, O_RDONLY | O_CLOEXEC);
        // Only regular files are sent.
        struct stat st {};
        if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(fd);
            fd = -1;
        }
    } else if (std::strcmp(mode, "wb") == 0) {
        // O_NOFOLLOW makes the open fail when the last part of the name is a symbolic link, so the
        // link's target is not truncated.
        fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    } else if (std::strcmp(mode, "ab") == 0) {
        fd = ::open(name, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        // The end is sought once, here. Without O_APPEND a later Seek still moves the place where
        // writes land.
        if (fd >= 0 && ::lseek(fd, 0, SEEK_END) < 0) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0) return FILE_E_OPENFAIL;
    m_fd = fd;
    return 0;
}

int CWin32FileEngine::Close() {
    if (m_fd < 0) return FILE_E_NOTOPEN;
    int r = ::close(m_fd);
    // The descriptor is forgotten even when close reports an error, so neither a second Close nor
    // the destructor closes that number again.
    m_fd = -1;
    return r == 0 ? 0 : FILE_E_CLOSE;
}

int CWin32FileEngine::Seek(long long offset, int origin) {
    if (m_fd < 0) return FILE_E_NOTOPEN;
    int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
    if (whence < 0 || ::lseek(m_fd, (off_t)offset, whence) < 0) return FILE_E_SEEK;
    return 0;
}

long long CWin32FileEngine::Tell() {
    if (m_fd < 0) return FILE_E_NOTOPEN;
    off_t p = ::lseek(m_fd, 0, SEEK_CUR);
    return p < 0 ? FILE_E_TELL : (long long)p;
}

int CWin32FileEngine::SetFileDate() {
    if (m_fd < 0) return FILE_E_NOTOPEN;
    // Writes go to the system as they are made (the engine holds nothing
    // back) and the system's write-back of its cache leaves the time alone:
    // no flush to the disk is needed for the date to stay. Flush is there for
    // a caller that wants the data on the disk.
    long long t = GetUnixTime();
    struct timespec times[2];
    // The first slot is the access time and the second the modification time; both get the date
    // held in the fields.
    times[0].tv_sec = (time_t)t;
    times[0].tv_nsec = 0;
    times[1] = times[0];
    return ::futimens(m_fd, times) == 0 ? 0 : FILE_E_NOTOPEN;
}

int CWin32FileEngine::ReadFileDate() {
    // Names keep their case here: the system's file names are case-sensitive.
    struct stat st {};
    if (!m_szName[0] || ::stat(m_szName, &st) != 0) return FILE_E_NOMEMORY;
    SetFromUnixTime((long long)st.st_mtime);
    return 0;
}

long long CWin32FileEngine::GetSize() {
    // A size already measured is reused until it is reset, which the walk does for each file it
    // hands out. A negative value means not measured; an open descriptor is then asked before the
    // name.
    if (m_nSize >= 0) return m_nSize;
    struct stat st {};
    if (m_fd >= 0 && ::fstat(m_fd, &st) == 0)
        m_nSize = st.st_size;
    else if (m_szName[0] && ::stat(m_szName, &st) == 0)
        m_nSize = st.st_size;
    else
        return FILE_E_NOMEMORY;
    return m_nSize;
}

int CWin32FileEngine::Write(const void* data, int length) {
    if (m_fd < 0 || !data || length <= 0) return 0;
    const char* p = (const char*)data;
    int done = 0;
    while (done < length) {
        // A write may take only part of the data, so the loop goes on from where it stopped and
        // retries after a signal. A result below length means an error cut it short.
        ssize_t n = ::write(m_fd, p + done, (size_t)(length - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += (int)n;
    }
    return done;
}

int CWin32FileEngine::Read(void* buffer, int length) {
    if (m_fd < 0 || !buffer || length <= 0) return 0;
    char* p = (char*)buffer;
    int done = 0;
    while (done < length) {
        ssize_t n = ::read(m_fd, p + done, (size_t)(length - done));
        if (n < 0 && errno == EINTR) continue;
        // End of file and a read error both stop here, and the caller sees just the shorter count.
        if (n <= 0) break;
        done += (int)n;
    }
    return done;
}

int CWin32FileEngine::WriteChar(int c) {
    char b = (char)c;
    return Write(&b, 1);
}

int CWin32FileEngine::ReadChar(char* c) { return c ? Read(c, 1) : 0; }

// Answers 1 for success and 0 for failure, unlike Open and Close, where 0 is success.
int CWin32FileEngine::Flush() { return m_fd >= 0 && ::fsync(m_fd) == 0; }

// ---------------------------------------------------------------------------
// The walk

int CWin32FileEngine::ParseNextListEntry() {
    const std::string& s = m_list;
    size_t i = m_nListPos;
    while (i < s.size() && IsSeparator(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !IsSeparator(s[i])) ++i;
    m_nListPos = i;
    std::string entry = s.substr(start, i - start);
    if (entry.size() > (size_t)FILE_ENTRY_MAX) {
        // An entry too long to be a name matches nothing; the walk goes on.
        m_folder.clear();
        m_pattern = "\x01";
        return 1;
    }
    size_t cut = entry.rfind('/');
    if (cut == std::string::npos) {
        m_folder.clear();
        m_pattern = entry;
    } else {
        m_folder = entry.substr(0, cut + 1);
        m_pattern = entry.substr(cut + 1);
    }
    if (m_nExistsCheck) SetName(m_folder + m_pattern);
    return m_pattern.empty() ? 0 : 1;
}

int CWin32FileEngine::FindFirst(const std::string& folder, const std::string& pattern, int folders) {
    Level& lv = m_levels[m_nDepth];
    lv = Level{};
    DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!d) return 0;
    // fnmatch would demand a real dot for "*.*" and pass over a name such as README, so it is
    // widened to match every name.
    std::string pat = pattern == "*.*" ? "*" : pattern;
    while (struct dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        struct stat st {};
        // lstat does not follow symbolic links, so a link counts as neither folder nor regular
        // file and is skipped. This also keeps the walk out of link loops.
        if (::lstat((folder + n).c_str(), &st) != 0) continue;
        bool isDir = S_ISDIR(st.st_mode);
        if (folders ? !isDir : !S_ISREG(st.st_mode)) continue;
        // The pattern filters files only; when folders are listed, all of them are kept.
        if (!folders && fnmatch(pat.c_str(), n.c_str(), 0) != 0) continue;
        lv.entries.push_back(n);
    }
    ::closedir(d);
    // readdir gives no particular order; sorting makes the walk repeatable.
    std::sort(lv.entries.begin(), lv.entries.end());
    return FindNext();
}

int CWin32FileEngine::FindNext() {
    Level& lv = m_levels[m_nDepth];
    if (lv.next >= lv.entries.size()) return 0;
    lv.found = lv.entries[lv.next++];
    return 1;
}

int CWin32FileEngine::NextFile() {
    if (!m_bWalk) Begin(nullptr, m_nRecurse);
    // In this mode nothing is expanded: each call takes one list entry literally and answers
    // whether it exists.
    if (m_nExistsCheck) {
        if (!ParseNextListEntry()) return 0;
        struct stat st {};
        return ::stat((m_folder + m_pattern).c_str(), &st) == 0 ? 1 : 0;
    }
    for (;;) {
        // The step survives between calls: 0 takes a list entry, 1 lists its files, 2 continues
        // them, 3 lists sub-folders, 4 picks the next one, 5 enters it and 6 leaves the folder.
        switch (m_nStep) {
        case 0:
            if (!ParseNextListEntry()) return 0;
            m_nStep = 1;
            break;
        case 1:
            if (FindFirst(m_folder, m_pattern, 0) && SetName(m_folder + m_levels[m_nDepth].found)) {
                m_nStep = 2;
                ResetSize();
                return 1;
            }
            m_nStep = 3;
            break;
        case 2:
            if (FindNext() && SetName(m_folder + m_levels[m_nDepth].found)) {
                ResetSize();
                return 1;
            }
            m_nStep = 3;
            break;
        case 3:
            // Step 3 uses the record one level deeper, so the depth must stay at least one below
            // the last index.
            if (m_nDepth < FILE_WALK_DEPTH - 1 && m_nRecurse) {
                // The sub-folders are listed on the next level's record so
                // that the files of this level are not lost.
                m_nDepth++;
                int found = FindFirst(m_folder, "*", 1);
                m_nDepth--;
                m_levels[m_nDepth].entries = m_levels[m_nDepth + 1].entries;
                // FindFirst has already consumed the first folder, so the position goes back to 0
                // for step 4 to fetch it.
                m_levels[m_nDepth].next = 0;
                m_nStep = found ? 4 : 6;
            } else {
                m_nStep = 6;
            }
            break;
        case 4:
            m_nStep = FindNext() ? 5 : 6;
            break;
        case 5:
            m_folder += m_levels[m_nDepth].found + "/";
            m_nDepth++;
            // The pattern is unchanged, so it is applied afresh to the files of the folder just
            // entered.
            m_nStep = 1;
            break;
        case 6:
            if (m_nDepth == 0) {
                m_nStep = 0;
                break;
            }
            m_nDepth--;
            {
                // Cut the last folder component, keeping the separator before it.
                std::string f = m_folder.substr(0, m_folder.size() - 1);
                size_t cut = f.rfind('/');
                // "a/b/" becomes "a/", and "a/" becomes empty, meaning the current directory.
                m_folder = cut == std::string::npos ? std::string() : f.substr(0, cut + 1);
            }
            // The parent's record still holds its folder list and position, so the walk goes on
            // with the next sibling.
            m_nStep = 4;
            break;
        default: return 0;
        }
    }
}
