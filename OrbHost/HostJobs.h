// The outbound job queue: spooled jobs in the order they are due.
#pragma once

#include <afx.h>
#include <windows.h>

#include <list>

class CAccessObject;
class COrbHostApp;

// One queued job. Times are UTC FILETIMEs of whole minutes.
class CJob : public CObject {
    DECLARE_DYNAMIC(CJob)
public:
    CJob() = default;
    CJob(const char* szName, DWORD dwMediaType, const FILETIME& ft, int iAttempt);
    CJob(const CJob& o);
    CJob& operator=(const CJob& o);

    // Whether this job goes before the other: earlier due time, or the same
    // time and fewer attempts.
    BOOL Precedes(const CJob& o) const;
    ULONGLONG Time() const { return ((ULONGLONG)m_ftTime.dwHighDateTime << 32) | m_ftTime.dwLowDateTime; }

    CString m_sName;
    DWORD m_dwMediaType = 0;
    FILETIME m_ftTime = {0, 0};
    int m_iAttempt = 0;
    BOOL m_fAdvised = FALSE;
    CAccessObject* m_pAttnAccess = NULL;  // the attendant working on it, not owned
};

class CJobQueue {
public:
    using Pos = std::list<CJob>::iterator;

    // Rebuilds the queue from the store's unfinished jobs.
    void Init(COrbHostApp* pApp);
    BOOL InsertJob(const char* szName, DWORD dwMediaType, const FILETIME& ft, int iAttempt);
    // The job of that name (case included), or End().
    Pos FindJob(const char* szName);
    // Frees the jobs taken by an attendant that went away.
    void OnRundown(CAccessObject* pAttnAccess);

    std::list<CJob>& List() { return m_list; }
    Pos Begin() { return m_list.begin(); }
    Pos End() { return m_list.end(); }
    Pos Remove(Pos pos) { return m_list.erase(pos); }
    size_t GetCount() const { return m_list.size(); }
    void RemoveAll() { m_list.clear(); }

private:
    std::list<CJob> m_list;
};

// Media types of jobs and of the attendants' masks.
#define MEDIA_TYPE_VOICE 1
#define MEDIA_TYPE_FAX 2
#define MEDIA_TYPE_PAGER 8

// Notification options of a user's pager.
#define NOTIFY_OPTION_SINGLE 1
#define NOTIFY_OPTION_PERIOD 2

// A FILETIME cut to the whole minute; the current UTC time so cut.
FILETIME MakeFT(ULONGLONG ft);
FILETIME GetCurrentTimeFT();
