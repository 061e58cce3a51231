// The job spooler in one process: queue order, hand-out by media, releases
// and retries on the manual clock, restore from the store, pager jobs.
#include "HostLink.h"
#include "OrbHostApp.h"
#include "host_store_util.h"
#include "host_test_util.h"
#include "Util.h"

#include <gtest/gtest.h>

#include <ntx_files_ext.h>
#include <ntx_kernel_ext.h>
#include <ntx_registry.h>
#include <rpc.h>

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace hosttest;

namespace {

// Drives the job spooler, pager jobs and auto print within one process, on a COrbHostApp whose
// user and attendant notices are recorded instead of sent. The fixtures empty the shared
// application object and open a test store, and the tests then create jobs, move a manual clock
// and compare what attendants are handed with the queue and with the stored values. Jobs need
// their properties before they are spooled, and an attendant must be registered before it may
// query. The auto-print tests go one step further and follow a submitted fax through its control
// file and the print thread to the arguments that reach lp.
class CTestHostApp : public COrbHostApp {
public:
    std::vector<std::pair<std::string, int>> userNotices;
    int spoolerNotices = 0;
    // What the store held when the notice went out.
    std::vector<BOOL> deliveredAtNotice;
    // Id of the job whose delivered mark is sampled at each user notice; while it is empty nothing
    // is sampled.
    std::string watchJob;
    // Reads the watched job's mark from the store at the moment of the call, so a test can tell
    // whether the mark was written before or after the notice went out. A job key that can't be
    // opened is recorded as FALSE.
    void AdviseUser(const char* szUserName, int nEvent) override {
        userNotices.push_back({szUserName, nEvent});
        if (!watchJob.empty()) {
            CHostKey key;
            BOOL f = FALSE;
            if (OpenSubKey(&key, {HOST_KEY_SPOOLER, watchJob.c_str()}) == 0)
                GetValueBool(key, Tag2ValueName(RD_JOB_DELIVERED), &f);
            deliveredAtNotice.push_back(f);
        }
    }
    // Counts the queue-ready notices alone; a change of system properties reaches this method too
    // and must not disturb the count.
    void AdviseAttn(int nEvent) override {
        if (nEvent == EATTNE_SpoolerQueueReady) ++spoolerNotices;
    }
    void AdviseLineChange(const char*, const char*) override {}
};

// Shared by all the tests here, so queue entries, registrations and recordings outlive a test
// unless the fixture clears them.
CTestHostApp theApp;

// 2025-01-01 00:00 UTC.
constexpr ULONGLONG kT0 = 133801632000000000ull;
// FILETIME counts in units of 100 ns, so a minute is 60 * 10,000,000 of them.
constexpr ULONGLONG kMin = 600000000ull;

// A registered attendant; its release frees its jobs.
struct Attn {
    // Owned through its reference; null once released early, which keeps the destructor from
    // releasing it twice.
    CAccessObject* pao;
    explicit Attn(const char* name) : pao(new CAccessObject(NULL)) { pao->RegisterAttn(name, "", ""); }
    ~Attn() {
        if (pao) pao->Release();
    }
    // Lets a test end the registration in the middle of its body, as when an attendant goes away.
    void Release() {
        pao->Release();
        pao = nullptr;
    }
};

class JobTest : public ::testing::Test {
protected:
    // Clears what an earlier test left in the shared object before a new store is opened. Clearing
    // the attendant map drops pointers only, since the map doesn't own the access objects.
    void SetUp() override {
        theApp.m_JobQueue.RemoveAll();
        theApp.m_mapAttns.clear();
        theApp.userNotices.clear();
        theApp.deliveredAtNotice.clear();
        theApp.watchJob.clear();
        theApp.spoolerNotices = 0;
        std::string work;
        // A fatal failure inside the helper would only leave the helper; the macro also ends this
        // SetUp, so that no test setup goes on without its store.
        ASSERT_NO_FATAL_FAILURE(BeginStoreTest(theApp, "JobFiles", kT0, &work));
        CHostKey key;
        ASSERT_EQ(0u, theApp.CreateSubKey(&key, NULL, {HOST_KEY_SPOOLER}));
    }
    void TearDown() override { EndStoreTest(); }

    // Sets the clock to an absolute time counted from T0 and does not add to the current one:
    // Now(1, 59) is 119 seconds after T0 whatever was set before. It can therefore also move the
    // clock back.
    static void Now(LONGLONG minutes, LONGLONG seconds = 0) {
        NtxClockSetUtcFileTime(kT0 + minutes * kMin + seconds * 10000000ull);
    }

    // A job due `due` minutes from T0 with `attempts` made, spooled.
    std::string Job(LONG media, LONGLONG due, LONG attempts = 0, bool spool = true, const char* msg = "") {
        char* sz = nullptr;
        EXPECT_EQ(0u, theApp.CreateJob(msg, &sz));
        if (!sz) return "";
        std::string id = sz;
        // The properties must be stored before the spooling, because SpoolJob refuses a job
        // without a media type.
        Props p;
        p.Long(RD_JOB_MEDIA_TYPE, media).Time(RD_JOB_TIME_SCHEDULED, kT0 + due * kMin).Long(RD_JOB_RETRY_WAS, attempts);
        EXPECT_EQ(0u, theApp.SetJobProps(id.c_str(), p.Get()));
        if (spool) {
            EXPECT_EQ(0u, theApp.SpoolJob(id.c_str()));
        }
        // Ids come from the clock: the next job gets a later one.
        NtxClockAdvance(1);
        return id;
    }

    // Asks for one job and checks the status. An empty string stands for "no job", which is a
    // successful answer as long as expect is 0.
    std::string Query(const char* attn, LONG mask, DWORD expect = 0) {
        char* sz = nullptr;
        EXPECT_EQ(expect, theApp.QueryJob(attn, mask, &sz));
        return sz ? sz : "";
    }

    LONG JobLong(const std::string& id, ULONG tag) {
        CHostKey key;
        // A value no test expects, so a job key that can't be opened shows up as a mismatch and
        // doesn't pass for a stored 0.
        LONG l = -999;
        if (theApp.OpenSubKey(&key, {HOST_KEY_SPOOLER, id.c_str()}) == 0)
            theApp.GetValueLong(key, COrbHostApp::Tag2ValueName(tag), &l);
        return l;
    }

    // Joins the two halves of the stored time into one number that can be compared with kT0 plus
    // minutes; 0 when the job's key is gone.
    ULONGLONG JobTime(const std::string& id) {
        CHostKey key;
        FILETIME ft = {0, 0};
        if (theApp.OpenSubKey(&key, {HOST_KEY_SPOOLER, id.c_str()}) == 0)
            theApp.GetValueFT(key, COrbHostApp::Tag2ValueName(RD_JOB_TIME_SCHEDULED), &ft);
        return ((ULONGLONG)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
    }

    // Lays out the string array by hand in a byte buffer, as its length is known only at run time.
    // The array borrows the characters of v, so v has to live until the call returns. The answer
    // holds one byte per id, in the order asked: 1 for a finished job or an unknown id, 0 for one
    // still to be done.
    std::vector<BYTE> Delivery(std::initializer_list<std::string> ids) {
        std::vector<std::string> v(ids);
        std::vector<BYTE> buf(SizeOfStringArray((ULONG)v.size()));
        auto* p = reinterpret_cast<tagSStringArray*>(buf.data());
        p->cElements = (ULONG)v.size();
        for (size_t i = 0; i < v.size(); ++i) p->asz[i] = const_cast<char*>(v[i].c_str());
        tagSBin* pbin = nullptr;
        EXPECT_EQ(0u, theApp.GetJobsDelivery(p, &pbin));
        if (!pbin) return {};
        return std::vector<BYTE>(pbin->lpb, pbin->lpb + pbin->cb);
    }

    // The ids in the order the queue hands them out.
    std::vector<std::string> QueueOrder() {
        // Jobs handed to an attendant are listed too, as they stay in the queue until they are
        // released as finished or deleted.
        std::vector<std::string> v;
        for (CJob& j : theApp.m_JobQueue.List()) v.push_back((const char*)j.m_sName);
        return v;
    }
};

// ---------------------------------------------------------------------------
// Order and hand-out.

TEST_F(JobTest, QueueOrdersByDueMinuteThenAttemptsThenSpoolOrder) {
    // {due minute, attempts}; seconds inside the minute do not count.
    std::string late = Job(MEDIA_TYPE_FAX, 6, 0);
    std::string retried = Job(MEDIA_TYPE_FAX, 5, 3);
    std::string first = Job(MEDIA_TYPE_FAX, 5, 1);
    std::string second = Job(MEDIA_TYPE_FAX, 5, 1);
    std::string early = Job(MEDIA_TYPE_FAX, 4, 9);
    // The job due at minute 4 leads in spite of its nine attempts. Among the three due at minute
    // 5, one attempt goes before three, and the two equal ones keep their spool order. Minute 6
    // comes last.
    EXPECT_EQ((std::vector<std::string>{early, first, second, retried, late}), QueueOrder());

    // Past every due time, so that the order alone decides what is handed out next.
    Now(10);
    Attn a("ATTN1");
    std::vector<std::string> out;
    // The attendant registered as ATTN1 and asks as attn1: names are matched without regard to
    // case.
    for (int i = 0; i < 5; ++i) out.push_back(Query("attn1", MEDIA_TYPE_FAX));
    EXPECT_EQ(QueueOrder(), out);
    EXPECT_EQ("", Query("attn1", MEDIA_TYPE_FAX));  // all taken
}

TEST_F(JobTest, QueryMatchesTheMaskAndStopsAtTheFirstJobNotDue) {
    Attn a("ATTN1"), b("ATTN2");
    std::string pager = Job(MEDIA_TYPE_PAGER, 0);
    std::string fax = Job(MEDIA_TYPE_FAX, 0);
    std::string laterFax = Job(MEDIA_TYPE_FAX, 2);
    // One second before the second fax is due, and well after the first two jobs are.
    Now(1, 59);
    // The pager job is ahead in the queue but outside the mask, so it is passed over and stays
    // free for a later query.
    EXPECT_EQ(fax, Query("ATTN1", MEDIA_TYPE_FAX));
    // Taken by one attendant: not handed to another.
    EXPECT_EQ("", Query("ATTN2", MEDIA_TYPE_FAX | MEDIA_TYPE_VOICE));
    EXPECT_EQ(pager, Query("ATTN2", MEDIA_TYPE_PAGER | MEDIA_TYPE_FAX));
    Now(2);
    EXPECT_EQ(laterFax, Query("attn2", MEDIA_TYPE_FAX));
    // Unregistered attendant.
    EXPECT_EQ("", Query("NOBODY", 0xFF, ERROR_INVALID_PARAMETER));
}

TEST_F(JobTest, AJobDeletedBehindTheQueueIsDroppedByTheQuery) {
    Attn a("A");
    std::string gone = Job(MEDIA_TYPE_FAX, 0);
    std::string kept = Job(MEDIA_TYPE_FAX, 0);
    // Removes only the stored key; the queue still holds its entry, which the next query has to
    // discover.
    ASSERT_EQ(0u, theApp.DeleteSubKey({HOST_KEY_SPOOLER, gone.c_str()}));
    EXPECT_EQ(kept, Query("A", MEDIA_TYPE_FAX));
    // The query did not just skip the dead entry, it took it out of the queue.
    EXPECT_EQ((std::vector<std::string>{kept}), QueueOrder());
}

TEST_F(JobTest, SpoolingTwiceQueuesOnceAndAMissingPropertyIsAnError) {
    std::string id = Job(MEDIA_TYPE_FAX, 0);
    EXPECT_EQ(0u, theApp.SpoolJob(id.c_str()));
    EXPECT_EQ(1u, theApp.m_JobQueue.GetCount());
    EXPECT_EQ(ERROR_INVALID_PARAMETER, theApp.SpoolJob(""));
    char* sz = nullptr;
    ASSERT_EQ(0u, theApp.CreateJob("", &sz));
    // The refused job must not leave a half-filled entry, hence the count of 1 that is checked
    // next.
    EXPECT_EQ((DWORD)ERROR_FILE_NOT_FOUND, theApp.SpoolJob(sz));  // no media type yet
    EXPECT_EQ(1u, theApp.m_JobQueue.GetCount());
}

TEST_F(JobTest, ATakenJobSpooledAgainIsGivenBackToTheQueue) {
    Attn a("A"), b("B");
    std::string id = Job(MEDIA_TYPE_FAX, 0);
    ASSERT_EQ(id, Query("A", MEDIA_TYPE_FAX));
    EXPECT_EQ("", Query("B", MEDIA_TYPE_FAX));  // handed to one attendant at a time
    // The job was announced when it was first spooled; spooling it again makes it free once more
    // and has to announce it a second time.
    const int notices = theApp.spoolerNotices;
    EXPECT_EQ(0u, theApp.SpoolJob(id.c_str()));
    EXPECT_EQ(1u, theApp.m_JobQueue.GetCount());
    EXPECT_EQ(notices + 1, theApp.spoolerNotices);
    EXPECT_EQ(id, Query("B", MEDIA_TYPE_FAX));
}

TEST_F(JobTest, DueJobsAreAnnouncedOnceBySpoolOrByTheMinuteTick) {
    Job(MEDIA_TYPE_FAX, 0);
    EXPECT_EQ(1, theApp.spoolerNotices);
    Job(MEDIA_TYPE_FAX, 3);  // not due: no notice
    EXPECT_EQ(1, theApp.spoolerNotices);
    // The first job was announced by its spooling and the second is not due, so this tick has
    // nothing to tell.
    theApp.OnTimer();
    EXPECT_EQ(1, theApp.spoolerNotices);
    Now(3);
    // The first of these ticks announces the job due at minute 3 and marks it; the second finds it
    // marked, which leaves the count at 2.
    theApp.OnTimer();
    theApp.OnTimer();
    EXPECT_EQ(2, theApp.spoolerNotices);
}

// ---------------------------------------------------------------------------
// Release and retries.

TEST_F(JobTest, RetriesFollowTheRetryCountAndResultsZeroAndMinusFourEndTheJob) {
    // One job's life: its retry limit and the results of its runs in order. With five retries the
    // first case runs six times, with none a single failure ends the job, -4 ends it although
    // retries are left, and {7, 0} ends it by success on the second run.
    struct Case {
        LONG retries;
        std::vector<LONG> results;  // every result but the last reschedules
    } cases[] = {
        {5, {1, 2, 3, -1, 5, 6}},  // six runs in all
        {0, {-1}},
        {5, {-4}},
        {5, {7, 0}},
    };
    Attn a("A");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.retries);
        // The case before may have moved the clock on by up to 50 minutes; the minutes below are
        // counted from T0 again.
        Now(0);
        std::string id = Job(MEDIA_TYPE_FAX, 0);
        Props p;
        p.Long(RD_JOB_RETRY_TIMES, c.retries).Long(RD_JOB_RETRY_DELAY, 10);
        ASSERT_EQ(0u, theApp.SetJobProps(id.c_str(), p.Get()));
        // The due minute of the current run, raised by the retry delay of 10 after every
        // rescheduling.
        LONGLONG minute = 0;
        for (size_t i = 0; i < c.results.size(); ++i) {
            ASSERT_EQ(id, Query("A", MEDIA_TYPE_FAX));
            // Released half a minute into the minute: the retry is due ten
            // whole minutes after that minute.
            Now(minute, 30);
            ASSERT_EQ(0u, theApp.ReleaseJob(id.c_str(), c.results[i]));
            // The result is stored after every run, also when the job is only put off.
            EXPECT_EQ(c.results[i], JobLong(id, RD_JOB_ERROR));
            bool last = i + 1 == c.results.size();
            EXPECT_EQ(last ? 1 : 0, Delivery({id})[0]);
            EXPECT_EQ(last ? TRUE : FALSE, JobLong(id, RD_JOB_DELIVERED));
            if (last) break;
            EXPECT_EQ((LONG)i + 1, JobLong(id, RD_JOB_RETRY_WAS));
            // For the first run: released at 0:30, due at 10:00 and not at 10:30, as the seconds
            // are dropped before the delay is added.
            EXPECT_EQ(kT0 + (minute + 10) * kMin, JobTime(id));
            // The last second before the retry is due; the query must still come back empty, and
            // one second later the loop's next query must get the job.
            Now(minute + 9, 59);
            EXPECT_EQ("", Query("A", MEDIA_TYPE_FAX));
            minute += 10;
            Now(minute);
        }
    }
}

TEST_F(JobTest, AFailedReleaseKeepsTheJobQueuedAndFree) {
    Attn a("A"), b("B");
    std::string id = Job(MEDIA_TYPE_FAX, 0);
    ASSERT_EQ(id, Query("A", MEDIA_TYPE_FAX));
    // Makes one write to the job's key fail with a full disk. The fault is used up by that write,
    // so the second release below goes through.
    NtxRegFault("RegSetValueEx", HKEY_LOCAL_MACHINE, "*Spooler*", "05080003", ERROR_DISK_FULL, 1);
    EXPECT_EQ((DWORD)ERROR_DISK_FULL, theApp.ReleaseJob(id.c_str(), 0));
    EXPECT_EQ(0, Delivery({id})[0]);
    EXPECT_TRUE(theApp.userNotices.empty());
    // The failed release took the job away from A but left it in the queue, so another attendant
    // can have it at once.
    EXPECT_EQ(id, Query("B", MEDIA_TYPE_FAX));
    EXPECT_EQ(0u, theApp.ReleaseJob(id.c_str(), 0));
    EXPECT_EQ(1, Delivery({id})[0]);
    // Not queued any more.
    EXPECT_EQ(ERROR_INVALID_PARAMETER, theApp.ReleaseJob(id.c_str(), 0));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, theApp.ReleaseJob("", 0));
}

TEST_F(JobTest, AFinishedMailJobTellsTheSenderAfterItIsMarkedAndKeepsTheMessageUntilDeleted) {
    char* szMsg = nullptr;
    ASSERT_EQ(0u, theApp.CreateMessage(&szMsg));
    std::string msg = szMsg;
    Props mp;
    mp.Str(RD_SENDER_NAME, "Ann").Long(RD_MEDIA_TYPE, 1);
    ASSERT_EQ(0u, theApp.SetMessageProps(msg.c_str(), mp.Get()));
    std::string id = Job(MEDIA_TYPE_VOICE, 0, 0, true, msg.c_str());
    char* szFound = nullptr;
    // The job has no recipient yet, and an empty recipient is refused outright instead of matching
    // such a job.
    EXPECT_EQ(ERROR_INVALID_PARAMETER, theApp.FindJob(msg.c_str(), "", &szFound));
    Props rp;
    rp.Str(RD_JOB_RECIPIENT, "555");
    ASSERT_EQ(0u, theApp.SetJobProps(id.c_str(), rp.Get()));
    ASSERT_EQ(0u, theApp.FindJob(msg.c_str(), "555", &szFound));
    EXPECT_STREQ(id.c_str(), szFound);

    Attn a("A");
    // Set before the release, because the mark is sampled while ReleaseJob is still running.
    theApp.watchJob = id;
    ASSERT_EQ(id, Query("A", MEDIA_TYPE_VOICE));
    EXPECT_EQ(0, Delivery({id, "nonesuch"})[0]);
    ASSERT_EQ(0u, theApp.ReleaseJob(id.c_str(), 0));
    ASSERT_EQ(1u, theApp.userNotices.size());
    EXPECT_EQ((std::pair<std::string, int>{"Ann", EUE_JobsDelivered}), theApp.userNotices[0]);
    EXPECT_EQ((std::vector<BOOL>{TRUE}), theApp.deliveredAtNotice);
    EXPECT_EQ((std::vector<BYTE>{1, 1}), Delivery({id, "nonesuch"}));

    // The job's reference keeps the message until the job goes.
    CHostKey mk;
    ASSERT_EQ(0u, theApp.OpenSubKey(&mk, {HOST_KEY_MESSAGES, msg.c_str()}));
    // Taking the address of a CHostKey doesn't close the key it holds, so without this the second
    // open would overwrite the handle and lose it.
    mk.Close();
    // The message was never submitted to a user, so the job held the reference that kept it;
    // deleting the job lets the message go as well.
    ASSERT_EQ(0u, theApp.DeleteJob(id.c_str()));
    EXPECT_NE(0u, theApp.OpenSubKey(&mk, {HOST_KEY_MESSAGES, msg.c_str()}));
    EXPECT_EQ((DWORD)ERROR_FILE_NOT_FOUND, theApp.DeleteJob(id.c_str()));
}

TEST_F(JobTest, NewJobsTakeTheSystemRetrySettingsOnlyWhenBothAreSet) {
    struct Case {
        bool times, delay;
        LONG expectTimes, expectDelay;
    } cases[] = {{true, true, 2, 3}, {false, true, 5, 10}, {true, false, 5, 10}};
    // One setting alone is not mixed with a default: with only the delay set to 3, the job still
    // gets the pair 5 and 10.
    for (const Case& c : cases) {
        CHostKey root;
        ASSERT_EQ(0u, theApp.OpenSubKey(&root, {}));
        // All the cases share one root key, so the values of the case before have to go first.
        RegDeleteValue(root, COrbHostApp::Tag2ValueName(RD_SYS_RETRY_TIMES));
        RegDeleteValue(root, COrbHostApp::Tag2ValueName(RD_SYS_RETRY_DELAY));
        if (c.times) theApp.SetValueLong(root, COrbHostApp::Tag2ValueName(RD_SYS_RETRY_TIMES), 2);
        if (c.delay) theApp.SetValueLong(root, COrbHostApp::Tag2ValueName(RD_SYS_RETRY_DELAY), 3);
        std::string id = Job(MEDIA_TYPE_FAX, 0, 0, false);
        EXPECT_EQ(c.expectTimes, JobLong(id, RD_JOB_RETRY_TIMES));
        EXPECT_EQ(c.expectDelay, JobLong(id, RD_JOB_RETRY_DELAY));
        EXPECT_EQ(0, JobLong(id, RD_JOB_RETRY_WAS));
    }
    // A job for a message that does not exist is refused and leaves nothing.
    char* sz = nullptr;
    EXPECT_NE(0u, theApp.CreateJob("0000000000000000", &sz));
    EXPECT_EQ(nullptr, sz);
}

// ---------------------------------------------------------------------------
// Attendants that go away.

TEST_F(JobTest, ARegistrationReplacedOrRunDownFreesItsJobsOnce) {
    std::string j1 = Job(MEDIA_TYPE_FAX, 0);
    std::string j2 = Job(MEDIA_TYPE_FAX, 0);
    auto* oldA = new CAccessObject(NULL);
    oldA->RegisterAttn("Lines", "", "");
    // The first context holds j1 when the same name registers again, in another case.
    ASSERT_EQ(j1, Query("LINES", MEDIA_TYPE_FAX));
    // The attendant reconnects under the same name: its old job is free.
    Attn newA("LINES");
    EXPECT_EQ(j1, Query("lines", MEDIA_TYPE_FAX));
    // The old context's rundown frees nothing of the new one's.
    oldA->Release();
    // Were the late release to free the new registration's job, j1 would come first here again;
    // getting j2 shows that j1 is still taken.
    EXPECT_EQ(j2, Query("LINES", MEDIA_TYPE_FAX));
    EXPECT_EQ("", Query("LINES", MEDIA_TYPE_FAX));
    // Ends the live registration, which frees both jobs it holds for the next attendant.
    newA.Release();
    EXPECT_EQ(nullptr, theApp.FindAttnAccess("LINES"));
    Attn other("OTHER");
    EXPECT_EQ(j1, Query("OTHER", MEDIA_TYPE_FAX));
    EXPECT_EQ(j2, Query("OTHER", MEDIA_TYPE_FAX));
}

TEST_F(JobTest, AttnQueryAnswersTheRegisteredAddress) {
    auto* pao = new CAccessObject(NULL);
    pao->RegisterAttn("Front", "ncacn_ip_tcp", "10.0.0.5");
    char *szProt = nullptr, *szAddr = nullptr, *szComputer = nullptr;
    ASSERT_EQ(0u, theApp.AttnQuery("FRONT", &szProt, &szAddr));
    EXPECT_STREQ("ncacn_ip_tcp", szProt);
    EXPECT_STREQ("10.0.0.5", szAddr);
    EXPECT_EQ((DWORD)TYPE_E_ELEMENTNOTFOUND, theApp.AttnQuery("back", &szProt, &szAddr));
    // The pointer still held the answer of the first query, so this shows that a failed query
    // resets what it returns.
    EXPECT_EQ(nullptr, szProt);
    EXPECT_EQ((DWORD)TYPE_E_ELEMENTNOTFOUND, theApp.UserQuery("ann", &szComputer, &szProt, &szAddr));
    pao->Release();
    EXPECT_EQ((DWORD)TYPE_E_ELEMENTNOTFOUND, theApp.AttnQuery("FRONT", &szProt, &szAddr));
}

// ---------------------------------------------------------------------------
// Restore.

TEST_F(JobTest, RestoreQueuesUnfinishedJobsAndSkipsOnlyTheUnreadableOnes) {
    // Created but never given a media type: met first in the store's order.
    char* szBare = nullptr;
    ASSERT_EQ(0u, theApp.CreateJob("", &szBare));
    NtxClockAdvance(1);
    std::string a = Job(MEDIA_TYPE_FAX, 7, 2);
    std::string done = Job(MEDIA_TYPE_FAX, 1);
    std::string b = Job(MEDIA_TYPE_PAGER, 3);
    std::string noMark = Job(MEDIA_TYPE_VOICE, 5);
    Props p;
    p.Long(RD_JOB_DELIVERED, TRUE);
    ASSERT_EQ(0u, theApp.SetJobProps(done.c_str(), p.Get()));
    {
        CHostKey key;
        ASSERT_EQ(0u, theApp.OpenSubKey(&key, {HOST_KEY_SPOOLER, noMark.c_str()}));
        // A job without any delivered mark counts as unfinished and must be restored like the
        // others.
        RegDeleteValue(key, COrbHostApp::Tag2ValueName(RD_JOB_DELIVERED));
    }
    // Emptying the queue and filling it from the store stands for a restart of the host.
    theApp.m_JobQueue.RemoveAll();
    theApp.m_JobQueue.Init(&theApp);
    // By due minute: the pager job at 3, the one without a mark at 5, the fax at 7. The finished
    // job and the one without a media type stay out.
    EXPECT_EQ((std::vector<std::string>{b, noMark, a}), QueueOrder());
    // Marks start cleared; attempts come from the store.
    for (CJob& j : theApp.m_JobQueue.List()) {
        EXPECT_FALSE(j.m_fAdvised);
        EXPECT_EQ(nullptr, j.m_pAttnAccess);
    }
    EXPECT_EQ(2, theApp.m_JobQueue.List().back().m_iAttempt);
    // A job whose key can't be read does not stop the others.
    theApp.m_JobQueue.RemoveAll();
    // Lasts for the whole restore and hits only the key whose path ends in this job's id.
    NtxRegFault("RegQueryValueEx", HKEY_LOCAL_MACHINE, ("*" + a).c_str(), "050B0002", ERROR_ACCESS_DENIED, -1);
    theApp.m_JobQueue.Init(&theApp);
    EXPECT_EQ((std::vector<std::string>{b, noMark}), QueueOrder());
}

// ---------------------------------------------------------------------------
// Pager jobs.

class PagerTest : public JobTest {
protected:
    void SetUp() override {
        JobTest::SetUp();
        ASSERT_EQ(0u, theApp.AddUser("ann"));
    }
    void SetUser(Props& p) { ASSERT_EQ(0u, theApp.SetUserProps("ann", p.Get())); }
    // Reads the user's page-under-way flag from the store; a missing user or value gives FALSE.
    BOOL Pending() {
        CHostKey key;
        BOOL f = FALSE;
        theApp.OpenSubKey(&key, {HOST_KEY_USERS, "ann"});
        theApp.GetValueBool(key, COrbHostApp::Tag2ValueName(RD_NOTIFICATION_IS_PENDING), &f);
        return f;
    }
};

TEST_F(PagerTest, ThePageIsDueAfterThePeriodSinceTheLastPage) {
    // With a period of 30 minutes, a page 10 minutes ago puts the next one 20 minutes ahead. A
    // page 40 minutes ago would put it in the past, so it is due now. The single option ignores
    // the period.
    struct Case {
        LONG options, period;
        LONGLONG lastPage;  // minutes from T0
        ULONGLONG expectDue;
    } cases[] = {
        {NOTIFY_OPTION_PERIOD, 30, -10, kT0 + 20 * kMin},
        {NOTIFY_OPTION_PERIOD, 30, -40, kT0},
        {NOTIFY_OPTION_SINGLE, 30, -10, kT0},
    };
    for (const Case& c : cases) {
        // A page left over from the case before would hold back the new one, so the queue is
        // emptied here and the pending flag cleared with the properties below.
        theApp.m_JobQueue.RemoveAll();
        Props p;
        p.Long(RD_UN_OPTIONS, c.options).Long(RD_UN_TIME_PERIOD, c.period).Time(RD_UN_LAST_TIME, kT0 + c.lastPage * kMin)
            .Str(RD_UN_PAGER_DIAL_NUMBER, "5551234").Long(RD_UN_PAGER_PROTOCOL, 2).Str(RD_UN_PAGER_PIN, "77")
            .Long(RD_NOTIFICATION_IS_PENDING, FALSE);
        SetUser(p);
        ASSERT_EQ(0u, theApp.PageUser("ann"));
        ASSERT_EQ(1u, theApp.m_JobQueue.GetCount());
        CJob& j = theApp.m_JobQueue.List().front();
        EXPECT_EQ(c.expectDue, j.Time());
        EXPECT_EQ((DWORD)MEDIA_TYPE_PAGER, j.m_dwMediaType);
        EXPECT_TRUE(Pending());
    }
    std::string id = (const char*)theApp.m_JobQueue.List().front().m_sName;
    Tags t({RD_JOB_RECIPIENT, RD_JOB_RECIPIENT_NAME, RD_JOB_PAGER_PIN, RD_JOB_PAGER_PROTOCOL});
    tagSDataArray* r = nullptr;
    ASSERT_EQ(0u, theApp.GetJobProps(id.c_str(), t.Get(), &r));
    EXPECT_STREQ("5551234", r->adata[0].value.sz);
    EXPECT_STREQ("ann", r->adata[1].value.sz);
    EXPECT_STREQ("77", r->adata[2].value.sz);
    EXPECT_EQ(2, r->adata[3].value.l);
    EXPECT_EQ(ERROR_NO_SUCH_USER, theApp.PageUser(""));
    Props bad;
    // Not one of the accepted options, so PageUser has to refuse it.
    bad.Long(RD_UN_OPTIONS, 3);
    SetUser(bad);
    theApp.m_JobQueue.RemoveAll();
    EXPECT_EQ(ERROR_INVALID_PARAMETER, theApp.PageUser("ann"));
}

TEST_F(PagerTest, OnePageAtATimeAndALostPageDoesNotStopPaging) {
    Props p;
    p.Long(RD_UN_OPTIONS, NOTIFY_OPTION_SINGLE).Str(RD_UN_PAGER_DIAL_NUMBER, "1").Long(RD_UN_PAGER_PROTOCOL, 0)
        .Long(RD_UN_FLAGS, 1);
    SetUser(p);
    // New mail pages the user once while the page is under way.
    ASSERT_EQ(0u, theApp.AdviseNewMail("ann"));
    ASSERT_EQ(0u, theApp.AdviseNewMail("ann"));
    ASSERT_EQ(1u, theApp.m_JobQueue.GetCount());
    // Released as done: the next mail pages again.
    Attn a("A");
    // The id comes from the hand-out itself, as the pager job was made by the host and not by the
    // test.
    std::string id = Query("A", MEDIA_TYPE_PAGER);
    ASSERT_EQ(0u, theApp.ReleaseJob(id.c_str(), 0));
    EXPECT_FALSE(Pending());
    ASSERT_EQ(0u, theApp.PageUser("ann"));
    EXPECT_TRUE(Pending());
    // The page is lost (the queue is rebuilt without it, as after a crash
    // before it was stored): the flag stays set but no longer blocks.
    std::string lost = (const char*)theApp.m_JobQueue.List().front().m_sName;
    theApp.m_JobQueue.RemoveAll();
    ASSERT_EQ(0u, theApp.DeleteSubKey({HOST_KEY_SPOOLER, lost.c_str()}));
    // The flag alone must not block: no page is queued any more, so a new one is made.
    ASSERT_EQ(0u, theApp.PageUser("ann"));
    ASSERT_EQ(1u, theApp.m_JobQueue.GetCount());
    // A page deleted before it ran clears the flag.
    std::string queued = (const char*)theApp.m_JobQueue.List().front().m_sName;
    ASSERT_EQ(0u, theApp.DeleteJob(queued.c_str()));
    EXPECT_FALSE(Pending());
}

}  // namespace

// ---------------------------------------------------------------------------
// Auto print, with the viewer stand-in and a stand-in lp on PATH.

namespace {

class AutoPrintTest : public JobTest {
protected:
    std::string root = getenv("NTX_ROOT") ? getenv("NTX_ROOT") : "/tmp";
    std::string printDir, lpDir, record;

    void SetUp() override {
        JobTest::SetUp();
        // Numbers the folders across tests, since mkdir fails on an existing one and each test
        // needs an empty record of its own.
        static int n = 0;
        printDir = root + "/print" + std::to_string(++n);
        lpDir = root + "/lp" + std::to_string(n);
        record = lpDir + "/args.txt";
        ASSERT_EQ(0, mkdir(printDir.c_str(), 0700));
        ASSERT_EQ(0, mkdir(lpDir.c_str(), 0700));
        std::ofstream(lpDir + "/lp") << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done >> '" << record << "'\n";
        chmod((lpDir + "/lp").c_str(), 0700);
        setenv("PATH", (lpDir + ":/usr/bin:/bin").c_str(), 1);
        CHostKey suite;
        ASSERT_EQ(0, RegCreateKeyEx(HKEY_LOCAL_MACHINE, g_szOrbRegRoot, 0, NULL, 0, KEY_ALL_ACCESS, NULL, &suite, NULL));
        ASSERT_EQ(0u, theApp.SetValueString(suite, "PrintPath", printDir.c_str()));
        ASSERT_EQ(0u, theApp.SetValueString(suite, "Path", getenv("NTX_BIN_DIR")));
        ASSERT_EQ(0u, theApp.AddUser("ann"));
        Props sys;
        sys.Long(RD_SYS_AUTOPRINT, TRUE).Str(RD_SYS_PRINTER_NAME, "Canon BJC on LPT1:").Str(RD_SYS_PRINTER_DRIVER, "bj");
        ASSERT_EQ(0u, theApp.SetSystemProps(sys.Get()));
    }

    // Sends a one-file message of the given media type to ann and returns its id. For a fax, the
    // submission is what writes the control file that the next tick picks up.
    std::string Submit(LONG media) {
        std::string src = root + "/fax" + std::to_string(media) + ".tif";
        std::ofstream(src) << "II*fax";
        char* sz = nullptr;
        EXPECT_EQ(0u, theApp.CreateMessage(&sz));
        std::string msg = sz ? sz : "";
        Props p;
        p.Long(RD_MEDIA_TYPE, media).Str(RD_DATA_FILE, src);
        EXPECT_EQ(0u, theApp.SetMessageProps(msg.c_str(), p.Get()));
        EXPECT_EQ(0u, theApp.SubmitMessage(msg.c_str(), "ann"));
        return msg;
    }

    // One minute tick and the print thread it started.
    void Tick() {
        theApp.OnTimer();
        // The control file is deleted by the thread, so looking at the folder before it has ended
        // would be a race.
        theApp.JoinPrintThread();
    }

    std::vector<std::string> JobFiles() {
        std::vector<std::string> v;
        for (const std::string& s : DirNames(printDir, ".job")) v.push_back(printDir + "/" + s);
        return v;
    }

    // What lp was given, once `lines` lines have arrived (the viewer runs on
    // its own; the wait is a bound, not a measure).
    std::string LpArgs(size_t lines) {
        std::string text;
        for (int i = 0; i < 2000; ++i) {
            text = COrbHostApp::ReadFileText(record.c_str());
            if ((size_t)std::count(text.begin(), text.end(), '\n') >= lines) break;
            usleep(10000);
        }
        return text;
    }
};

TEST_F(AutoPrintTest, AFaxIsPrintedOnceOnTheConfiguredPrinter) {
    Submit(1);  // a voice message never prints
    EXPECT_TRUE(JobFiles().empty());
    std::string msg = Submit(2);
    std::vector<std::string> jobs = JobFiles();
    ASSERT_EQ(1u, jobs.size());
    std::string text = COrbHostApp::ReadFileText(jobs[0].c_str());
    // The control file keeps the printer setting whole, with its port; the cut is made later, on
    // the way to lp.
    EXPECT_NE(std::string::npos, text.find("Name=Canon BJC on LPT1:\r\nDriver=bj\r\n")) << text;
    CHostKey key;
    ASSERT_EQ(0u, theApp.OpenSubKey(&key, {HOST_KEY_MESSAGES, msg.c_str()}));
    char sz[HOST_MAX_STRING] = "";
    DWORD cb = sizeof sz;
    ASSERT_EQ(0, RegQueryValueEx(key, COrbHostApp::Tag2ValueName(RD_DATA_FILE), NULL, NULL, (BYTE*)sz, &cb));
    EXPECT_NE(std::string::npos, text.find(std::string("DataFile=") + sz + "\r\n"));

    Tick();
    EXPECT_TRUE(JobFiles().empty());
    EXPECT_EQ(std::string("-d\nCanon BJC\n--\n") + sz + "\n", LpArgs(4));
    Tick();
    // Nothing can be awaited when no print is expected, so a wrong second print is given 100 ms to
    // show itself.
    usleep(100000);
    EXPECT_EQ(std::string("-d\nCanon BJC\n--\n") + sz + "\n", COrbHostApp::ReadFileText(record.c_str()));
}

TEST_F(AutoPrintTest, TwoFaxesPrintAtTwoTicksAndAViewerThatCantStartKeepsTheFile) {
    CHostKey suite;
    ASSERT_EQ(0, RegOpenKeyEx(HKEY_LOCAL_MACHINE, g_szOrbRegRoot, 0, KEY_ALL_ACCESS, &suite));
    // Points the host at a folder that doesn't exist, so the viewer can't be started.
    ASSERT_EQ(0u, theApp.SetValueString(suite, "Path", (root + "/nowhere").c_str()));
    Submit(2);
    Submit(2);
    ASSERT_EQ(2u, JobFiles().size());
    Tick();
    EXPECT_EQ(2u, JobFiles().size());
    ASSERT_EQ(0u, theApp.SetValueString(suite, "Path", getenv("NTX_BIN_DIR")));
    // One tick takes one control file, so the second fax has to wait for the next tick.
    Tick();
    EXPECT_EQ(1u, JobFiles().size());
    Tick();
    EXPECT_TRUE(JobFiles().empty());
    // The viewer runs on after the print thread has ended; waiting for the eight lines of two
    // prints lets both finish before the test does.
    LpArgs(8);
}

TEST_F(AutoPrintTest, AFileThatCantBeDeletedPrintsOnceAndTheStopWaitsForAPrint) {
    // Every deletion of a control file fails until the faults are cleared, so the file stays in
    // the folder after its print.
    NtxFaultInject("DeleteFile", "*.job", ERROR_ACCESS_DENIED, -1);
    Submit(2);
    Tick();
    std::vector<std::string> kept = JobFiles();
    ASSERT_EQ(1u, kept.size());
    // The file is still found at these ticks, but its path is remembered as printed and it must
    // not go to lp again.
    Tick();
    Tick();
    EXPECT_EQ(kept, JobFiles());
    std::string first = LpArgs(4);
    EXPECT_EQ(4, std::count(first.begin(), first.end(), '\n')) << first;
    NtxFaultClear();
    // The stop returns once the print thread of the next fax has done its
    // work: its control file is gone.
    Submit(2);
    ASSERT_EQ(2u, JobFiles().size());
    theApp.OnTimer();
    theApp.OnStop();
    // The new fax's file is gone, while the old one remains although it could now be deleted: a
    // remembered file is passed over, not tried again.
    EXPECT_EQ(kept, JobFiles());
    std::string text = LpArgs(8);
    // Two prints of four lines each; more would mean that the kept file was printed again.
    EXPECT_EQ(8, std::count(text.begin(), text.end(), '\n')) << text;
}

TEST(PrinterNameTest, IsCutAtTheSeparateWordOn) {
    struct Case {
        const char* name;
        const char* printer;
        const char* port;
    } cases[] = {
        {"Canon BJC on LPT1:", "Canon BJC", "LPT1:"},
        {"Monochrome Laser on COM2:", "Monochrome Laser", "COM2:"},
        {"Office", "Office", ""},
    };
    // "Canon" and "Monochrome" contain the letters "on" and must stay whole; only the word
    // standing between spaces cuts. Without it the full text is the printer and the port is empty.
    for (const Case& c : cases) {
        std::string printer, port;
        SplitPrinterName(c.name, printer, port);
        EXPECT_EQ(c.printer, printer);
        EXPECT_EQ(c.port, port);
    }
}

}  // namespace
