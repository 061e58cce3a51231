// The file engine of the transfers: one open file at a time, the walk over a
// list of names and wildcard patterns (with optional sub-folders), and the
// date helpers (calendar fields, Julian day numbers, seconds since 1970).
//
// The six date fields hold the file's date in local time; GetUnixTime and
// SetFromUnixTime convert between them and the UTC seconds that Ymodem,
// Zmodem and Kermit carry.
#pragma once

#include <string>
#include <vector>

// File codes.
constexpr int FILE_E_OPEN = -950;     // a file is already open
constexpr int FILE_E_OPENFAIL = -951;  // the open failed
constexpr int FILE_E_CLOSE = -952;    // closing failed
constexpr int FILE_E_NOTOPEN = -953;  // no file is open
constexpr int FILE_E_SEEK = -954;     // seeking failed
constexpr int FILE_E_TELL = -955;     // reading the position failed
constexpr int FILE_E_NOMEMORY = -956;  // out of memory, or no such file

constexpr int FILE_NAME_MAX = 511;
constexpr int FILE_ENTRY_MAX = 255;
constexpr int FILE_WALK_DEPTH = 10;

class CFileEngine {
public:
    CFileEngine() = default;
    virtual ~CFileEngine() = default;

    virtual int Begin(const char* list, int recurse) = 0;
    virtual int Open(const char* name, const char* mode) = 0;
    virtual int Close() = 0;
    virtual int Seek(long long offset, int origin) = 0;
    virtual long long Tell() = 0;
    virtual int SetFileDate() = 0;
    virtual int ReadFileDate() = 0;
    virtual long long GetSize() = 0;
    virtual int NextFile() = 0;
    virtual int Write(const void* data, int length) = 0;
    virtual int Read(void* buffer, int length) = 0;
    virtual int WriteChar(int c) = 0;
    virtual int ReadChar(char* c) = 0;
    virtual int Flush() = 0;

    virtual void ResetSize() { m_nSize = -1; }
    virtual const char* GetName() { return m_szName; }
    virtual void SetFromUnixTime(long long seconds);
    virtual void SetDateFromJulian(long day);
    virtual long long GetUnixTime();
    virtual long GetJulianDay();
    virtual void SetDateTime(int year, int month, int day, int hour, int minute, int second);
    virtual void GetDateTime(int* year, int* month, int* day, int* hour, int* minute, int* second);

    void SetExistsCheck(int on) { m_nExistsCheck = on; }
    static long JulianDay(int year, int month, int day);

protected:
    int m_nYear = 1970, m_nMonth = 1, m_nDay = 1, m_nHour = 0, m_nMinute = 0, m_nSecond = 0;
    long long m_nSize = -1;
    int m_nRecurse = 0;
    int m_nExistsCheck = 0;
    std::string m_list;
    char m_szName[FILE_NAME_MAX + 1] = {};
};

// The file engine on the system's files. Folders in lists and names end in
// '/'; patterns hold '*' and '?'.
class CWin32FileEngine : public CFileEngine {
public:
    CWin32FileEngine() = default;
    ~CWin32FileEngine() override;

    int Begin(const char* list, int recurse) override;
    int Open(const char* name, const char* mode) override;
    int Close() override;
    int Seek(long long offset, int origin) override;
    long long Tell() override;
    int SetFileDate() override;
    int ReadFileDate() override;
    long long GetSize() override;
    int NextFile() override;
    int Write(const void* data, int length) override;
    int Read(void* buffer, int length) override;
    int WriteChar(int c) override;
    int ReadChar(char* c) override;
    int Flush() override;

    bool IsOpen() const { return m_fd >= 0; }

protected:
    // First entry of `pattern` in `folder` at the current depth: files only,
    // or (folders != 0) the sub-folders; 1 found, 0 none.
    virtual int FindFirst(const std::string& folder, const std::string& pattern, int folders);
    virtual int FindNext();
    virtual int ParseNextListEntry();

private:
    bool SetName(const std::string& name);

    int m_fd = -1;
    struct Level {
        std::vector<std::string> entries;
        size_t next = 0;
        std::string found;
    };
    bool m_bWalk = false;
    Level m_levels[FILE_WALK_DEPTH];
    size_t m_nListPos = 0;
    std::string m_folder;
    std::string m_pattern;
    int m_nStep = 0;
    int m_nDepth = 0;
};
