// The job spooler: job objects in the store, the queue of spooled jobs, the
// attendants' hand-out and release, and the pager job of new mail.
#include "HostJobs.h"

#include "HostLink.h"
#include "HostStep.h"
#include "OrbHostApp.h"
#include "Util.h"

#include <rpc.h>

#include <cstring>
#include <ctime>

IMPLEMENT_DYNAMIC(CJob, CObject)

namespace {
// Sixty seconds of 10,000,000 units each. Stored delays and periods are in minutes, so they are
// multiplied by this before they are added to a time.
constexpr ULONGLONG kMinute = 600000000ull;  // 100 ns units
// The start of 1970 counted in FILETIME units from 1601. Subtracting it and dividing by 10,000,000
// gives a time_t.
constexpr ULONGLONG kUnixEpoch = 116444736000000000ull;

// The high half is widened before the shift; shifting a 32-bit DWORD by 32 would not give the
// upper part.
ULONGLONG FT64(const FILETIME& ft) { return ((ULONGLONG)ft.dwHighDateTime << 32) | ft.dwLowDateTime; }

FILETIME FTOf(ULONGLONG u) {
    FILETIME ft;
    ft.dwLowDateTime = (DWORD)u;
    ft.dwHighDateTime = (DWORD)(u >> 32);
    return ft;
}

// A UTC FILETIME as local time for the trace.
CString FormatLocal(const FILETIME& ft) {
    ULONGLONG u = FT64(ft);
    // A time before 1970, such as an all-zero FILETIME, is shown as time 0 because the unsigned
    // subtraction would wrap.
    time_t t = u >= kUnixEpoch ? (time_t)((u - kUnixEpoch) / 10000000ull) : 0;
    struct tm tmLocal;
    char sz[64] = "";
    if (localtime_r(&t, &tmLocal)) strftime(sz, sizeof sz, "%c", &tmLocal);
    return sz;
}

// A string value of at most 259 characters; "" when missing.
CString ReadString(HKEY hkey, const char* szName, DWORD* pdw = NULL) {
    // One byte more than the size passed to the query, so that the terminator written at sz[cb]
    // still fits when the value fills the whole limit.
    char sz[HOST_MAX_STRING + 1];
    DWORD cb = HOST_MAX_STRING;
    LONG r = RegQueryValueEx(hkey, szName, NULL, NULL, reinterpret_cast<BYTE*>(sz), &cb);
    // Hands out the raw query result, so that a caller can tell a missing value from an empty one.
    // PageUser needs this for the dial number.
    if (pdw) *pdw = (DWORD)r;
    // A value too long for the buffer also ends here and reads as "", since the query then fails
    // instead of cutting it.
    if (r != 0) return "";
    // Registry strings may be stored without a terminator, so one is set at the returned length.
    sz[cb] = 0;
    return sz;
}
}  // namespace

// Rounds down to the whole minute: 1,500,000,000 units (2.5 minutes) lose the remainder
// 300,000,000 and become 1,200,000,000 (2 minutes). Queue times and the current time are both cut
// this way before they are compared.
FILETIME MakeFT(ULONGLONG ft) { return FTOf(ft - ft % kMinute); }

FILETIME GetCurrentTimeFT() { return MakeFT(GetCurrentFileTime()); }

// ---------------------------------------------------------------------------
// CJob and the queue.

CJob::CJob(const char* szName, DWORD dwMediaType, const FILETIME& ft, int iAttempt)
    : m_sName(szName), m_dwMediaType(dwMediaType), m_ftTime(ft), m_iAttempt(iAttempt) {}

// The copy goes through operator=, so that the member list is kept in one place only.
CJob::CJob(const CJob& o) : CObject() { *this = o; }

// The queue stores copies of jobs, so a member added to CJob must be added here too, or it is lost
// on the way into the queue.
CJob& CJob::operator=(const CJob& o) {
    m_sName = o.m_sName;
    m_dwMediaType = o.m_dwMediaType;
    m_ftTime = o.m_ftTime;
    m_iAttempt = o.m_iAttempt;
    m_fAdvised = o.m_fAdvised;
    m_pAttnAccess = o.m_pAttnAccess;
    return *this;
}

// Orders by due time, then by attempt: of two jobs due at 10:00, attempt 0 goes before attempt 2.
// For equal time and attempt neither precedes the other.
BOOL CJob::Precedes(const CJob& o) const {
    if (Time() != o.Time()) return Time() < o.Time();
    return m_iAttempt < o.m_iAttempt;
}

// Keeps the list sorted by Precedes. Names are not checked for duplicates: SpoolJob looks for the
// name first, while ReleaseJob relies on two entries being allowed for a moment.
BOOL CJobQueue::InsertJob(const char* szName, DWORD dwMediaType, const FILETIME& ft, int iAttempt) {
    try {
        CJob job(szName, dwMediaType, ft, iAttempt);
        // The scan passes every entry the new job does not precede, so a job with equal time and
        // attempt lands behind those already there: first in, first out.
        Pos pos = m_list.begin();
        while (pos != m_list.end() && !job.Precedes(*pos)) ++pos;
        m_list.insert(pos, job);
        return TRUE;
    } catch (...) {
        // An exception, such as a failed allocation, becomes FALSE here, which SpoolJob and
        // ReleaseJob turn into E_OUTOFMEMORY.
        DebugTrace("CJobQueue::InsertJob()\tERROR - job wasn't added");
        return FALSE;
    }
}

// Linear search by name in queue order. A null name is compared as the empty string, and End() is
// returned when nothing matches.
CJobQueue::Pos CJobQueue::FindJob(const char* szName) {
    for (Pos pos = m_list.begin(); pos != m_list.end(); ++pos)
        if (pos->m_sName == (szName ? szName : "")) return pos;
    return m_list.end();
}

// Frees the jobs held by an attendant that has gone. They keep their place in the queue, so a
// later QueryJob can hand them to another one. Entries are matched by pointer value, not by
// computer name.
void CJobQueue::OnRundown(CAccessObject* pAttnAccess) {
    DebugTrace("COrbHostApp::OnRundown( pAttnAccess->m_strComputer = %s )",
               pAttnAccess ? (const char*)pAttnAccess->m_strComputer : "(null)");
    for (CJob& job : m_list) {
        if (job.m_pAttnAccess != pAttnAccess) continue;
        DebugTrace("COrbHostApp::OnRundown() \t job = '%s'", (const char*)job.m_sName);
        job.m_pAttnAccess = NULL;
    }
}

// Every unfinished stored job goes back into the queue. A job that can't be
// read is left in the store and logged; it neither stops the others nor
// counts as finished.
void CJobQueue::Init(COrbHostApp* pApp) {
    DebugTrace("CJobQueue::Init()\tRestoring jobs from registry...");
    // Starting from an empty list keeps a second Init from queueing the stored jobs twice.
    m_list.clear();
    CHostKey spooler;
    DWORD dw = pApp->OpenSubKey(&spooler, {HOST_KEY_SPOOLER});
    if (dw) {
        ReportError(__FILE_NAME__, __LINE__, "OpenSubKey( & hkey, 1, \"Spooler\" )", dw);
        return;
    }
    ntx::rpc::RpcSmScope pool;
    tagSStringArray* pIds = NULL;
    dw = pApp->GetSubkeys(spooler, NULL, &pIds);
    // A call that succeeds but gives no list is treated as a failure too, and logged as E_FAIL.
    if (dw || !pIds) {
        ReportError(__FILE_NAME__, __LINE__, "GetSubkeys( hkey, NULL, & paszJobs )", dw ? dw : (DWORD)E_FAIL);
        return;
    }
    ULONG nInserted = 0, nUnreadable = 0;
    for (ULONG i = 0; i < pIds->cElements; ++i) {
        const char* szJob = pIds->asz[i];
        CHostKey key;
        LONG lMedia = 0, lAttempt = 0;
        BOOL fDelivered = FALSE;
        FILETIME ft = {0, 0};
        dw = (DWORD)RegOpenKeyEx(spooler, szJob, 0, KEY_READ, &key);
        if (dw == 0) {
            // Only a flag that was read and is TRUE skips the job. If the flag can't be read, the
            // job counts as unfinished and the other values decide.
            DWORD dwDelivered = pApp->GetValueBool(key, pApp->Tag2ValueName(RD_JOB_DELIVERED), &fDelivered);
            if (dwDelivered == 0 && fDelivered) continue;
            // The first failing read leaves its code in dw and skips the rest. CreateJob stores no
            // media type, so a job whose creator never set one stops here.
            dw = pApp->GetValueLong(key, pApp->Tag2ValueName(RD_JOB_MEDIA_TYPE), &lMedia);
            if (dw == 0) dw = pApp->GetValueFT(key, pApp->Tag2ValueName(RD_JOB_TIME_SCHEDULED), &ft);
            if (dw == 0) dw = pApp->GetValueLong(key, pApp->Tag2ValueName(RD_JOB_RETRY_WAS), &lAttempt);
        }
        if (dw) {
            // Created but never spooled, or damaged: it stays in the store.
            DebugTrace("CJobQueue::Init()\tjob '%s' can't be read ( 0x%08X ), not queued", szJob, (unsigned)dw);
            ++nUnreadable;
            continue;
        }
        if (InsertJob(szJob, (DWORD)lMedia, ft, (int)lAttempt)) ++nInserted;
    }
    DebugTrace("CJobQueue::~Init()\t %d jobs was found %d was inserted in queue", (int)pIds->cElements,
               (int)nInserted);
    if (nUnreadable) DebugTrace("CJobQueue::~Init()\t %d jobs could not be read", (int)nUnreadable);
}

// ---------------------------------------------------------------------------
// Operations.

DWORD COrbHostApp::CreateJob(const char* szMsg, char** pszJob) {
    // Makes the job in the store only; SpoolJob puts it into the queue. The caller must set
    // RD_JOB_MEDIA_TYPE in between, since it is not written here and SpoolJob fails without it. A
    // null or empty szMsg makes a job without a message, as PageUser does.
    DebugTrace("COrbHostApp::CreateJob( szMsg = %s )", HOST_SZ(szMsg));
    char szJob[17] = "";
    // Tells the cleanup below whether there is an object to delete; a failure before that point
    // must not touch the spooler.
    BOOL fMade = FALSE;
    DWORD dwResult = HostSteps([&] {
        *pszJob = NULL;
        // A job for a message holds a reference to it: the message must exist.
        if (szMsg && *szMsg) {
            CHostKey msg;
            HOST_STEP(OpenSubKey(&msg, {HOST_KEY_MESSAGES, szMsg}), "OpenSubKey( & hkey, 2, \"Messages\", szMsg )");
        }
        CHostKey key;
        HOST_STEP(CreateNewObject(&key, szJob, {HOST_KEY_SPOOLER}), "CreateNewObject( & hkey, szJob, 1, \"Spooler\" )");
        fMade = TRUE;
        // Used unless both system values can be read: five retries, ten minutes apart.
        LONG lRetries = 5, lDelay = 10;
        {
            CHostKey root;
            // Read into temporaries, so that when only one of the two values is there, the
            // defaults are kept as a pair.
            LONG lR = 0, lD = 0;
            if (OpenSubKey(&root, {}) == 0 && GetValueLong(root, Tag2ValueName(RD_SYS_RETRY_TIMES), &lR) == 0 &&
                GetValueLong(root, Tag2ValueName(RD_SYS_RETRY_DELAY), &lD) == 0) {
                lRetries = lR;
                lDelay = lD;
            } else {
                DebugTrace("COrbHostApp::CreateJob() - Cannot found default XMIT props.");
            }
        }
        // One time for both submission and schedule. It is rounded down and so never in the
        // future: the job is due at once unless the caller moves the schedule before spooling.
        FILETIME ftNow = GetCurrentTimeFT();
        HOST_STEP(SetValueLong(key, Tag2ValueName(RD_JOB_RETRY_WAS), 0), "SetValueLong( RD_JOB_RETRY_WAS )");
        HOST_STEP(SetValueLong(key, Tag2ValueName(RD_JOB_RETRY_TIMES), lRetries), "SetValueLong( RD_JOB_RETRY_TIMES )");
        HOST_STEP(SetValueLong(key, Tag2ValueName(RD_JOB_RETRY_DELAY), lDelay), "SetValueLong( RD_JOB_RETRY_DELAY )");
        HOST_STEP(SetValueBool(key, Tag2ValueName(RD_JOB_DELIVERED), FALSE), "SetValueBool( RD_JOB_DELIVERED )");
        HOST_STEP(SetValueFT(key, Tag2ValueName(RD_JOB_TIME_SUBMIT), &ftNow), "SetValueFT( RD_JOB_TIME_SUBMIT )");
        HOST_STEP(SetValueFT(key, Tag2ValueName(RD_JOB_TIME_SCHEDULED), &ftNow),
                  "SetValueFT( RD_JOB_TIME_SCHEDULED )");
        if (szMsg && *szMsg)
            HOST_STEP(SetValueString(key, REGSTR_VAL_MESSAGE, szMsg), "SetValueString( REGSTR_VAL_MESSAGE )");
        key.Close();
        HOST_STEP(AllocRpcString(szJob, pszJob), "AllocRpcString( szJob )");
        // The reference is the last step that can fail: nothing to undo after it.
        if (szMsg && *szMsg) HOST_STEP(MsgAddRef(szMsg), "MsgAddRef( szMsg )");
    });
    // Undoes a half-made job. The result of the deletion is ignored, so the caller gets the error
    // that stopped the creation.
    if (dwResult) {
        if (fMade) {
            CHostKey spooler;
            if (OpenSubKey(&spooler, {HOST_KEY_SPOOLER}) == 0) DeleteObject(spooler, szJob);
        }
        *pszJob = NULL;
    }
    return dwResult;
}

// Copies media type, due time and attempt from the store into a queue entry. All three must be
// stored before the call, because the entry is not refreshed from the store afterwards.
DWORD COrbHostApp::SpoolJob(const char* szJob) {
    DebugTrace("COrbHostApp::SpoolJob( szJob = %s )", HOST_SZ(szJob));
    return HostSteps([&] {
        HOST_CHECK(szJob && *szJob, ERROR_INVALID_PARAMETER);
        CHostKey key;
        HOST_STEP(OpenSubKey(&key, {HOST_KEY_SPOOLER, szJob}), "OpenSubKey( & hkey, 2, \"Spooler\", szJob )");
        LONG lMedia = 0, lAttempt = 0;
        FILETIME ft = {0, 0};
        HOST_STEP(GetValueLong(key, Tag2ValueName(RD_JOB_MEDIA_TYPE), &lMedia), "GetValueLong( RD_JOB_MEDIA_TYPE )");
        HOST_STEP(GetValueFT(key, Tag2ValueName(RD_JOB_TIME_SCHEDULED), &ft), "GetValueFT( RD_JOB_TIME_SCHEDULED )");
        HOST_STEP(GetValueLong(key, Tag2ValueName(RD_JOB_RETRY_WAS), &lAttempt), "GetValueLong( RD_JOB_RETRY_WAS )");
        // A job is queued once: spooling it again keeps its place. A taken
        // job spooled again was given back by the attendant that could not
        // start it: it is free again for the next QueryJob.
        CJobQueue::Pos pos = m_JobQueue.FindJob(szJob);
        if (pos != m_JobQueue.End()) {
            DebugTrace("COrbHostApp::SpoolJob( szJob = %s ) \t already queued", szJob);
            if (pos->m_pAttnAccess) {
                // The entry keeps its due time and attempt number, so giving a job back this way
                // does not use up a retry, as ReleaseJob with an error would.
                pos->m_pAttnAccess = NULL;
                // Advised directly, since CountNewDueJobs would pass over an entry that was
                // already announced once.
                AdviseAttn(EATTNE_SpoolerQueueReady);
            }
            return;
        }
        // A schedule of 10:05:40 becomes 10:05:00, so the job is ready as soon as the rounded
        // clock shows 10:05.
        FILETIME ftDue = MakeFT(FT64(ft));
        HOST_CHECK(m_JobQueue.InsertJob(szJob, (DWORD)lMedia, ftDue, (int)lAttempt), E_OUTOFMEMORY);
        DebugTrace("COrbHostApp::SpoolJob( szJob = %s ) was scheduled at %s (local time)", szJob,
                   (const char*)FormatLocal(ftDue));
        // The count covers the whole queue, so other jobs that have come due since are announced
        // along with this one. A job for later raises no event by itself here.
        if (CountNewDueJobs()) AdviseAttn(EATTNE_SpoolerQueueReady);
    });
}

// Counts the jobs that are due, free and not yet announced, and marks them as announced. Calling
// it changes the queue: a second call right after the first returns 0, so the result must not be
// thrown away.
int COrbHostApp::CountNewDueJobs() {
    ULONGLONG now = FT64(GetCurrentTimeFT());
    int n = 0;
    for (CJob& job : m_JobQueue.List()) {
        // The list is sorted by time, so everything after the first future job is in the future
        // too.
        if (job.Time() > now) break;
        // A taken job is passed over without being marked, so if it is freed unannounced it can
        // still be counted later.
        if (job.m_fAdvised || job.m_pAttnAccess) continue;
        job.m_fAdvised = TRUE;
        ++n;
    }
    return n;
}

// Hands out the earliest due job that is free and fits the mask. The job stays in the queue,
// marked with its attendant, until it is released, given back, deleted or freed by OnRundown. When
// nothing fits, the call succeeds with *pszJob NULL.
DWORD COrbHostApp::QueryJob(const char* szAttnComputer, LONG lMediaMask, char** pszJob) {
    FILETIME ftNow = GetCurrentTimeFT();
    DebugTrace("COrbHostApp::QueryJob( dwMediaTypes = 0x%X );\tnbJobs = %d, CurrentTime = %s", (unsigned)lMediaMask,
               (int)m_JobQueue.GetCount(), (const char*)FormatLocal(ftNow));
    return HostSteps([&]() -> DWORD {
        *pszJob = NULL;
        // The pointer found here marks the job as taken, so a computer without an access object
        // can't take one.
        CAccessObject* pAttnAccess = FindAttnAccess(szAttnComputer);
        HOST_CHECK(pAttnAccess != NULL, ERROR_INVALID_PARAMETER);
        for (CJobQueue::Pos pos = m_JobQueue.Begin(); pos != m_JobQueue.End();) {
            CJob& job = *pos;
            DebugTrace("COrbHostApp::QueryJob();\tJob[ %s ] : m_ftTime = %s, m_dwMediaType = 0x%X",
                       (const char*)job.m_sName, (const char*)FormatLocal(job.m_ftTime), (unsigned)job.m_dwMediaType);
            // Sorted order again: the first job not yet due ends the search. The time was read
            // once at the start, so the whole pass uses the same moment.
            if (job.Time() > FT64(ftNow)) {
                DebugTrace("COrbHostApp::QueryJob();\tOK, no more jobs are ready on this time");
                return 0;
            }
            // One shared bit is enough: mask 0x3 takes a job of type 0x2 but not one of type 0x4.
            // A job of type 0 fits no mask.
            if (!job.m_pAttnAccess && (job.m_dwMediaType & (DWORD)lMediaMask)) {
                // Only a job about to be handed out is looked up in the store.
                CHostKey key;
                if (OpenSubKey(&key, {HOST_KEY_SPOOLER, job.m_sName}) != 0) {
                    // Deleted behind the queue's back.
                    pos = m_JobQueue.Remove(pos);
                    // Remove has already moved pos on to the next entry, so the step at the end of
                    // the loop must be skipped. The reference job is no longer valid here.
                    continue;
                }
                if (AllocRpcString(job.m_sName, pszJob)) {
                    DebugTrace("COrbHostApp::QueryJob()\t ERROR : OUTOFMEMORY");
                    *pszJob = NULL;
                    return (DWORD)E_OUTOFMEMORY;
                }
                DebugTrace("COrbHostApp::QueryJob()\t--> '%s'", (const char*)job.m_sName);
                // Marked only after the name was allocated, so running out of memory leaves the
                // job free.
                job.m_pAttnAccess = pAttnAccess;
                return 0;
            }
            ++pos;
        }
        return 0;
    });
}

// The queue changes only when every store step of the release succeeded: a
// release that fails leaves the job queued and free for the next query.
DWORD COrbHostApp::ReleaseJob(const char* szJob, LONG lResult) {
    DebugTrace("COrbHostApp::ReleaseJob( szJob = %s, dwSendRes = 0x%08X )", HOST_SZ(szJob), (unsigned)lResult);
    // Lives outside the steps so that the failure path can find the entry. It is set back to End()
    // after each Remove, which keeps that path from touching a removed entry.
    CJobQueue::Pos posJob = m_JobQueue.End();
    DWORD dwResult = HostSteps([&] {
        HOST_CHECK(szJob && *szJob, ERROR_INVALID_PARAMETER);
        posJob = m_JobQueue.FindJob(szJob);
        HOST_STEP(posJob != m_JobQueue.End() ? 0 : ERROR_INVALID_PARAMETER, "posJob");
        CJob job = *posJob;
        CHostKey key;
        HOST_STEP(OpenSubKey(&key, {HOST_KEY_SPOOLER, szJob}), "OpenSubKey( & hkey, 2, \"Spooler\", szJob )");
        // Stored for every result. Later it is what tells a delivered job from one that was given
        // up, since both get the delivered flag.
        HOST_STEP(SetValueLong(key, Tag2ValueName(RD_JOB_ERROR), lResult), "SetValueLong( RD_JOB_ERROR )");
        // Results 0 and -4 end the job at once; any other result goes through the retry count.
        BOOL fFinished = lResult == 0 || lResult == -4;
        if (!fFinished) {
            LONG lRetries = 0;
            HOST_STEP(GetValueLong(key, Tag2ValueName(RD_JOB_RETRY_TIMES), &lRetries),
                      "GetValueLong( RD_JOB_RETRY_TIMES )");
            // With five retries, failures one to five give 1 to 5 and are rescheduled; the sixth
            // gives 6 and ends the job, so it is tried six times in all.
            int iAttempt = job.m_iAttempt + 1;
            if (iAttempt <= lRetries) {
                LONG lDelay = 0;
                HOST_STEP(GetValueLong(key, Tag2ValueName(RD_JOB_RETRY_DELAY), &lDelay),
                          "GetValueLong( RD_JOB_RETRY_DELAY )");
                // A negative delay would turn into a huge number in the unsigned product below.
                if (lDelay < 0) lDelay = 0;
                // Counted from now, not from the old due time: a release at 10:00:45 with a delay
                // of 10 gives 10:10:00 after rounding.
                FILETIME ftDue = MakeFT(GetCurrentFileTime() + (ULONGLONG)lDelay * kMinute);
                HOST_STEP(SetValueFT(key, Tag2ValueName(RD_JOB_TIME_SCHEDULED), &ftDue),
                          "SetValueFT( RD_JOB_TIME_SCHEDULED )");
                HOST_STEP(SetValueLong(key, Tag2ValueName(RD_JOB_RETRY_WAS), iAttempt),
                          "SetValueLong( RD_JOB_RETRY_WAS )");
                // The new entry goes in before the old one is removed. If the insert fails, the
                // old entry is still there to be freed at the end.
                HOST_CHECK(m_JobQueue.InsertJob(szJob, job.m_dwMediaType, ftDue, iAttempt), E_OUTOFMEMORY);
                m_JobQueue.Remove(posJob);
                posJob = m_JobQueue.End();
                DebugTrace("COrbHostApp::ReleaseJob() \t Job '%s' was resceduled )", szJob);
                // A rescheduled job is not finished: no delivered flag is set, and neither the
                // sender nor the pending page is touched.
                return;
            }
            HOST_STEP(SetValueLong(key, Tag2ValueName(RD_JOB_RETRY_WAS), iAttempt), "SetValueLong( RD_JOB_RETRY_WAS )");
        }
        // Delivered here means finished, including jobs whose retries ran out. Init skips such
        // jobs after a restart.
        HOST_STEP(SetValueBool(key, Tag2ValueName(RD_JOB_DELIVERED), TRUE), "SetValueBool( RD_JOB_DELIVERED )");
        CString strMsg = ReadString(key, REGSTR_VAL_MESSAGE);
        // Set only for a pager job without a message, the kind PageUser makes. A job with a
        // message informs the message's sender instead.
        CString strPaged = job.m_dwMediaType == MEDIA_TYPE_PAGER && strMsg.IsEmpty()
                               ? ReadString(key, Tag2ValueName(RD_JOB_RECIPIENT_NAME))
                               : CString();
        key.Close();
        // Only the queue entry goes. The stored job and its message reference remain until
        // DeleteJob.
        m_JobQueue.Remove(posJob);
        posJob = m_JobQueue.End();
        // What follows the finished job only tells others; it can't fail it.
        if (!strMsg.IsEmpty()) {
            CHostKey msg;
            CString strSender;
            if (OpenSubKey(&msg, {HOST_KEY_MESSAGES, strMsg}) == 0)
                strSender = ReadString(msg, Tag2ValueName(RD_SENDER_NAME));
            if (!strSender.IsEmpty())
                AdviseUser(strSender, EUE_JobsDelivered);
            else
                DebugTrace("COrbHostApp::ReleaseJob() \t no sender for message '%s'", (const char*)strMsg);
        } else if (!strPaged.IsEmpty()) {
            // With the flag cleared, the next PageUser for this user can queue a new page.
            ClearPagePending(strPaged);
        }
    });
    // Frees the job after a failed step, so that another QueryJob can hand it out instead of it
    // staying with this attendant.
    if (dwResult && posJob != m_JobQueue.End()) posJob->m_pAttnAccess = NULL;
    return dwResult;
}

// Returns nothing: a failure is only logged, because the callers have already finished the release
// or deletion it follows.
void COrbHostApp::ClearPagePending(const char* szUser) {
    CHostKey user;
    DWORD dw = OpenSubKey(&user, {HOST_KEY_USERS, szUser});
    if (dw == 0) dw = SetValueBool(user, Tag2ValueName(RD_NOTIFICATION_IS_PENDING), FALSE);
    if (dw) ReportError(__FILE_NAME__, __LINE__, "SetValueBool( RD_NOTIFICATION_IS_PENDING, FALSE )", dw);
}

// Works on queued, finished and never spooled jobs alike. If the job's key can't be opened, the
// queue entry is still removed, and the result comes from the deletion at the end.
DWORD COrbHostApp::DeleteJob(const char* szJob) {
    DebugTrace("COrbHostApp::DeleteJob( szJob = %s )", HOST_SZ(szJob));
    return HostSteps([&] {
        HOST_CHECK(szJob && *szJob, ERROR_INVALID_PARAMETER);
        CString strMsg, strPaged;
        CJobQueue::Pos pos = m_JobQueue.FindJob(szJob);
        {
            // The message and user names must be read before the object is deleted, and this scope
            // closes the job's key before that happens.
            CHostKey key;
            if (OpenSubKey(&key, {HOST_KEY_SPOOLER, szJob}) == 0) {
                strMsg = ReadString(key, REGSTR_VAL_MESSAGE);
                // A pager job that goes before it was finished must not keep
                // its user from being paged again.
                BOOL fDelivered = FALSE;
                // The media type comes from the queue entry, so this test has to run before the
                // entry is removed.
                if (pos != m_JobQueue.End() && pos->m_dwMediaType == MEDIA_TYPE_PAGER && strMsg.IsEmpty() &&
                    (GetValueBool(key, Tag2ValueName(RD_JOB_DELIVERED), &fDelivered) != 0 || !fDelivered))
                    strPaged = ReadString(key, Tag2ValueName(RD_JOB_RECIPIENT_NAME));
            }
        }
        if (pos != m_JobQueue.End()) m_JobQueue.Remove(pos);
        if (!strMsg.IsEmpty()) {
            // Gives back the reference CreateJob took. A failure is logged but does not stop the
            // job from being deleted.
            DWORD dw = MsgRelease(strMsg);
            if (dw) ReportError(__FILE_NAME__, __LINE__, "MsgRelease( szMsg )", dw);
        }
        CHostKey spooler;
        HOST_STEP(OpenSubKey(&spooler, {HOST_KEY_SPOOLER}), "OpenSubKey( & hkey, 1, \"Spooler\" )");
        HOST_STEP(DeleteObject(spooler, szJob), "DeleteObject( hkey, szJob )");
        if (!strPaged.IsEmpty()) ClearPagePending(strPaged);
    });
}

DWORD COrbHostApp::GetJobProps(const char* szJob, tagSTagArray* pTags, tagSDataArray** ppProps) {
    DebugTrace("COrbHostApp::GetJobProps( szJob = %s )", HOST_SZ(szJob));
    return HostSteps([&] {
        *ppProps = NULL;
        HOST_CHECK(szJob && *szJob, ERROR_INVALID_PARAMETER);
        CHostKey key;
        HOST_STEP(OpenSubKey(&key, {HOST_KEY_SPOOLER, szJob}), "OpenSubKey( & hkey, 2, \"Spooler\", szJob )");
        HOST_STEP(GetObjectProps(key, pTags, ppProps), "GetObjectProps( hkey, pTags, ppJobProps )");
    });
}

// Writes to the store only. A queued entry keeps the media type, due time and attempt it was
// spooled with, while ReleaseJob reads the retry limit and delay from the store, so changes to
// those still count.
DWORD COrbHostApp::SetJobProps(const char* szJob, tagSDataArray* pProps) {
    DebugTrace("COrbHostApp::SetJobProps( szJob = %s )", HOST_SZ(szJob));
    return HostSteps([&] {
        HOST_CHECK(szJob && *szJob, ERROR_INVALID_PARAMETER);
        CHostKey key;
        HOST_STEP(OpenSubKey(&key, {HOST_KEY_SPOOLER, szJob}), "OpenSubKey( & hkey, 2, \"Spooler\", szJob )");
        HOST_STEP(SetObjectProps(key, pProps), "SetObjectProps( hkey, pJobProps )");
    });
}

// Reads the store and not the queue, so it also answers for finished jobs that have not been
// deleted.
DWORD COrbHostApp::GetJobMessage(const char* szJob, char** pszMsg) {
    DebugTrace("COrbHostApp::GetJobMessage( szJob = %s )", HOST_SZ(szJob));
    return HostSteps([&] {
        *pszMsg = NULL;
        HOST_CHECK(szJob && *szJob, ERROR_INVALID_PARAMETER);
        CHostKey key;
        HOST_STEP(OpenSubKey(&key, {HOST_KEY_SPOOLER, szJob}), "OpenSubKey( & hkey, 2, \"Spooler\", szJob )");
        HOST_STEP(GetValueString(key, REGSTR_VAL_MESSAGE, pszMsg), "GetValueString( hkey, REGSTR_VAL_MESSAGE )");
    });
}

// Searches all stored jobs, queued or not, and returns the first whose message and
// RD_JOB_RECIPIENT both match exactly. No match is still a success, with *pszJob NULL.
DWORD COrbHostApp::FindJob(const char* szMsg, const char* szRecipient, char** pszJob) {
    DebugTrace("COrbHostApp::FindJob( szMsg = %s, szRecipient = %s )", HOST_SZ(szMsg), HOST_SZ(szRecipient));
    return HostSteps([&] {
        *pszJob = NULL;
        HOST_CHECK(szMsg && *szMsg && szRecipient && *szRecipient, ERROR_INVALID_PARAMETER);
        CHostKey spooler;
        HOST_STEP(OpenSubKey(&spooler, {HOST_KEY_SPOOLER}), "OpenSubKey( & hkey, 1, \"Spooler\" )");
        // The name found is returned straight from this array without a copy, so the array must
        // not be freed here.
        tagSStringArray* pIds = NULL;
        HOST_STEP(GetSubkeys(spooler, NULL, &pIds), "GetSubkeys( hkey, NULL, & paszJobs )");
        for (ULONG i = 0; pIds && i < pIds->cElements; ++i) {
            CHostKey key;
            // A job that can't be opened is passed over, so it does not end the search for the
            // others.
            if (RegOpenKeyEx(spooler, pIds->asz[i], 0, KEY_READ, &key) != 0) continue;
            if (ReadString(key, REGSTR_VAL_MESSAGE) == szMsg &&
                ReadString(key, Tag2ValueName(RD_JOB_RECIPIENT)) == szRecipient) {
                *pszJob = pIds->asz[i];
                return;
            }
        }
    });
}

// Fills one byte per job in the order asked: 0 while the job is queued, 1 when it is not. For a
// queued job A and a finished job B the answer is 0, 1. The queue alone decides, so a deleted or
// unknown name also gives 1.
DWORD COrbHostApp::GetJobsDelivery(tagSStringArray* pJobs, tagSBin** ppbin) {
    DebugTrace("COrbHostApp::GetJobsDelivery()");
    DWORD dwResult = HostSteps([&] {
        *ppbin = NULL;
        HOST_CHECK(pJobs && pJobs->cElements, ERROR_INVALID_PARAMETER);
        RPC_STATUS rs = 0;
        tagSBin* pbin = static_cast<tagSBin*>(RpcSmAllocate(sizeof(tagSBin), &rs));
        BYTE* pb = static_cast<BYTE*>(RpcSmAllocate(pJobs->cElements, &rs));
        // Both blocks are checked before either is used, and *ppbin is set only when the answer is
        // complete.
        HOST_CHECK(pbin && pb, E_OUTOFMEMORY);
        for (ULONG i = 0; i < pJobs->cElements; ++i)
            pb[i] = m_JobQueue.FindJob(pJobs->asz[i]) == m_JobQueue.End() ? 1 : 0;
        pbin->cb = pJobs->cElements;
        pbin->lpb = pb;
        *ppbin = pbin;
    });
    DebugTrace("COrbHostApp::~GetJobsDelivery() return 0x%08X", (unsigned)dwResult);
    return dwResult;
}

// Whether a queued pager job pages this user.
BOOL COrbHostApp::HasQueuedPage(const char* szUser) {
    for (CJob& job : m_JobQueue.List()) {
        // Checked first because it needs only the queue entry; the store is opened for pager jobs
        // alone.
        if (job.m_dwMediaType != MEDIA_TYPE_PAGER) continue;
        CHostKey key;
        if (OpenSubKey(&key, {HOST_KEY_SPOOLER, job.m_sName}) != 0) continue;
        // The case of the name is ignored, so a page queued for "Anna" is also found for "ANNA".
        if (ReadString(key, Tag2ValueName(RD_JOB_RECIPIENT_NAME)).CompareNoCase(szUser) == 0) return TRUE;
    }
    return FALSE;
}

// Queues a pager job for a user unless one is already waiting. It checks the user's settings,
// works out the due time, then creates, fills and spools the job, and sets the pending flag last.
DWORD COrbHostApp::PageUser(const char* szUserName) {
    DebugTrace("COrbHostApp::PageUser( szUserName = %s )", HOST_SZ(szUserName));
    char* szJob = NULL;
    return HostSteps([&] {
        HOST_CHECK(szUserName && *szUserName, ERROR_NO_SUCH_USER);
        CHostKey user;
        HOST_STEP(OpenSubKey(&user, {HOST_KEY_USERS, szUserName}), "OpenSubKey( & hkey, 2, \"Users\", szUserName )");
        BOOL fPending = FALSE;
        // The result is ignored on purpose of the default: a flag that can't be read leaves FALSE,
        // meaning no page is pending.
        GetValueBool(user, Tag2ValueName(RD_NOTIFICATION_IS_PENDING), &fPending);
        // The flag is trusted only while its page is still queued: a job lost
        // with a crash or deleted by hand does not stop paging for good.
        if (fPending && HasQueuedPage(szUserName)) return;
        LONG lOptions = 0, lPeriod = 0;
        HOST_STEP(GetValueLong(user, Tag2ValueName(RD_UN_OPTIONS), &lOptions), "GetValueLong( RD_UN_OPTIONS )");
        // Any other option stops here, before a job has been created.
        HOST_CHECK(NOTIFY_OPTION_PERIOD == lOptions || NOTIFY_OPTION_SINGLE == lOptions, ERROR_INVALID_PARAMETER);
        if (lOptions == NOTIFY_OPTION_PERIOD)
            HOST_STEP(GetValueLong(user, Tag2ValueName(RD_UN_TIME_PERIOD), &lPeriod), "GetValueLong( RD_UN_TIME_PERIOD )");
        ULONGLONG due = GetCurrentFileTime();
        FILETIME ftLast = {0, 0};
        if (GetValueFT(user, Tag2ValueName(RD_UN_LAST_TIME), &ftLast) == 0) {
            // The earliest time for the next page. Last page 10:00, period 30: at 10:12 the job is
            // due 10:30, at 10:45 it is due at once. With the single option the period stays 0, so
            // a last page in the past causes no wait.
            ULONGLONG next = FT64(MakeFT(FT64(ftLast) + (ULONGLONG)(lPeriod > 0 ? lPeriod : 0) * kMinute));
            if (next > due) due = next;
        }
        DWORD dwNumber = 0;
        CString strNumber = ReadString(user, Tag2ValueName(RD_UN_PAGER_DIAL_NUMBER), &dwNumber);
        // A missing dial number fails the call, while a missing PIN below only leaves the PIN out
        // of the job.
        HOST_STEP(dwNumber, "RegQueryValueEx( RD_UN_PAGER_DIAL_NUMBER )");
        LONG lProtocol = 0;
        HOST_STEP(GetValueLong(user, Tag2ValueName(RD_UN_PAGER_PROTOCOL), &lProtocol),
                  "GetValueLong( RD_UN_PAGER_PROTOCOL )");
        CString strPin = ReadString(user, Tag2ValueName(RD_UN_PAGER_PIN));
        // The empty message means that no reference is taken, and that ReleaseJob and DeleteJob
        // treat the job as a page and clear the pending flag.
        HOST_STEP(CreateJob("", &szJob), "CreateJob( NULL, & szJob )");
        // From here on a stored job exists, so a failing step must delete it before the error goes
        // on to the caller.
        try {
            CHostKey key;
            HOST_STEP(OpenSubKey(&key, {HOST_KEY_SPOOLER, szJob}), "OpenSubKey( & hkey, 2, \"Spooler\", szJob )");
            FILETIME ftDue = FTOf(due);
            HOST_STEP(SetValueLong(key, Tag2ValueName(RD_JOB_MEDIA_TYPE), MEDIA_TYPE_PAGER), "RD_JOB_MEDIA_TYPE");
            // Replaces the time set by CreateJob, which would make the page due at once. SpoolJob
            // does the rounding to the minute.
            HOST_STEP(SetValueFT(key, Tag2ValueName(RD_JOB_TIME_SCHEDULED), &ftDue), "RD_JOB_TIME_SCHEDULED");
            HOST_STEP(SetValueString(key, Tag2ValueName(RD_JOB_RECIPIENT), strNumber), "RD_JOB_RECIPIENT");
            HOST_STEP(SetValueString(key, Tag2ValueName(RD_JOB_RECIPIENT_NAME), szUserName), "RD_JOB_RECIPIENT_NAME");
            HOST_STEP(SetValueString(key, Tag2ValueName(RD_SENDER_NAME), szUserName), "RD_SENDER_NAME");
            HOST_STEP(SetValueLong(key, Tag2ValueName(RD_JOB_PAGER_PROTOCOL), lProtocol), "RD_JOB_PAGER_PROTOCOL");
            if (!strPin.IsEmpty())
                HOST_STEP(SetValueString(key, Tag2ValueName(RD_JOB_PAGER_PIN), strPin), "RD_JOB_PAGER_PIN");
            key.Close();
            // Must follow all the writes above, since SpoolJob builds the queue entry from the
            // stored values and an attendant may be told of the job right away.
            HOST_STEP(SpoolJob(szJob), "SpoolJob( szJob )");
        } catch (DWORD) {
            DeleteJob(szJob);
            throw;
        }
        // Set only once the page is queued, so a failed attempt leaves no flag behind. A failure
        // to write it does not fail the call, as the page is already on its way.
        SetValueBool(user, Tag2ValueName(RD_NOTIFICATION_IS_PENDING), TRUE);
    });
}
