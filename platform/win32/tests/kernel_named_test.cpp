// Named events, mutexes and semaphores across threads and processes.
#include "ntx_win32.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Checks that events, mutexes and semaphores opened by name behave as one object for this process
// and for helper processes. A helper gets its script as command-line steps and prints a line for a
// finished step; the test reads those lines in order, so reading one also tells how far the helper
// has come. Helpers are killed or left to finish, and the tests then look at wait results, last
// errors and the holder counts from NtxNamedObjects. Some names, such as NTXHost and NTXUser, are
// used by more than one test, so a handle left open in one would turn a later create into
// ERROR_ALREADY_EXISTS.
extern char** environ;

namespace {

// A running ntxw32-probe with its stdin and stdout on pipes.
class Probe {
public:
    // The steps become the arguments after the program path. argv points into path and steps,
    // which live until the constructor returns, so the pointers hold for the whole of posix_spawn.
    // A failed start is not reported here: pid_ stays or becomes -1 and started() then gives
    // false.
    explicit Probe(std::vector<std::string> steps) {
        const char* bin = std::getenv("NTX_BIN_DIR");
        std::string path = std::string(bin ? bin : ".") + "/ntxw32-probe";
        int in[2], out[2];
        // Close-on-exec keeps the original pipe ends out of this and later probes. The child still
        // gets its two ends, because the copies that dup2 makes at 0 and 1 do not carry the flag.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        std::vector<char*> argv{const_cast<char*>(path.c_str())};
        for (auto& s : steps) argv.push_back(const_cast<char*>(s.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, path.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        // The parent drops the child's ends. If out[1] stayed open here, line() would block after
        // the probe ended instead of seeing the end of its output.
        close(in[0]);
        close(out[1]);
        toChild_ = in[1];
        // The FILE takes over out[0], which is why the destructor uses fclose for this side and
        // plain close for the other.
        fromChild_ = fdopen(out[0], "r");
    }
    // Ends a probe that is still running, so that an ASSERT leaving a test early does not leave a
    // process holding names. The waitpid means the process is gone when this returns; the table
    // test counts holders straight after it. killHard() and join() set pid_ to -1, so a reaped pid
    // is not signalled again.
    ~Probe() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (toChild_ >= 0) close(toChild_);
        if (fromChild_) fclose(fromChild_);
    }
    bool started() const { return pid_ > 0 && fromChild_; }
    // The next line of output, "" at its end.
    std::string line() {
        char buf[512];
        // Blocks until the probe prints or closes its output, so a test can use it to wait for a
        // step. A probe that failed to start reads as "", which then fails the comparison in the
        // test.
        if (!fromChild_ || !fgets(buf, sizeof buf, fromChild_)) return "";
        std::string s(buf);
        if (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }
    // Lets a probe go on from a "line" step; the tests pair one call with one such step.
    void go() {
        ssize_t r = write(toChild_, "go\n", 3);
        (void)r;
    }
    // SIGKILL cannot be caught, so the probe has no chance to release or close anything itself.
    // The waitpid makes the checks that follow see the state after its death.
    void killHard() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    // Waits for the probe to finish by itself, so its script must not end in "hold". A death by
    // signal is folded into the result as shells do it: SIGKILL, 9, gives 137, which cannot pass
    // for the expected 0.
    int join() {
        int st = 0;
        waitpid(pid_, &st, 0);
        pid_ = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }

private:
    pid_t pid_ = -1;
    int toChild_ = -1;
    FILE* fromChild_ = nullptr;
};

// A name that is not listed gives 0, so 0 means the object is gone. The figure counts handles and
// not processes: three handles in this one process give 3.
int holdersOf(const std::string& name) {
    for (const auto& o : NtxNamedObjects())
        if (o.name == name) return o.holders;
    return 0;
}

enum class Kind { Event, Mutex, Semaphore };

// The starting state is the same as in probeCreate: a manual-reset event that is not set, a mutex
// nobody owns, a semaphore at 0 of 4. Change the two together.
HANDLE createKind(Kind k, const char* name) {
    switch (k) {
    case Kind::Event: return CreateEvent(nullptr, TRUE, FALSE, name);
    case Kind::Mutex: return CreateMutex(nullptr, FALSE, name);
    case Kind::Semaphore: return CreateSemaphore(nullptr, 0, 4, name);
    }
    return nullptr;
}

HANDLE openKind(Kind k, const char* name) {
    switch (k) {
    case Kind::Event: return OpenEvent(EVENT_ALL_ACCESS, FALSE, name);
    case Kind::Mutex: return OpenMutex(SYNCHRONIZE, FALSE, name);
    case Kind::Semaphore: return OpenSemaphore(SEMAPHORE_ALL_ACCESS, FALSE, name);
    }
    return nullptr;
}

// The values follow the name in the order createKind passes them, so a probe makes the same object
// as the local call would.
std::vector<std::string> probeCreate(Kind k, const std::string& name) {
    switch (k) {
    case Kind::Event: return {"event", name, "1", "0"};
    case Kind::Mutex: return {"mutex", name, "0"};
    case Kind::Semaphore: return {"sem", name, "0", "4"};
    }
    return {};
}

// Create and open over (kind, creator, opener): 183 on open, 0 on create, 6 on
// a kind clash, 2 for an open of nothing.
TEST(NamedObjects, CreateOpenAndKindClashTable) {
    const Kind kinds[] = {Kind::Event, Kind::Mutex, Kind::Semaphore};
    // Gives each combination a name of its own, Tbl0 to Tbl17 for 2 x 3 x 3 cases, so one failed
    // case cannot disturb the next.
    int n = 0;
    for (bool byProbe : {false, true}) {
        for (Kind creator : kinds) {
            for (Kind opener : kinds) {
                std::string name = "Tbl" + std::to_string(n++);
                SCOPED_TRACE(name + (byProbe ? " probe" : " local") + " creator " +
                             std::to_string(static_cast<int>(creator)) + " opener " +
                             std::to_string(static_cast<int>(opener)));
                // A value no call here is expected to set, so the check below proves that the
                // failed open wrote the error itself.
                SetLastError(1234);
                EXPECT_EQ(openKind(opener, name.c_str()), nullptr);
                EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

                HANDLE mine = nullptr;
                std::unique_ptr<Probe> probe;
                if (byProbe) {
                    auto steps = probeCreate(creator, name);
                    steps.push_back("hold");
                    probe = std::make_unique<Probe>(steps);
                    ASSERT_TRUE(probe->started());
                    // The first number tells whether the call worked, the second is the last error
                    // after it. Reading on to "holding" makes sure the object exists and the probe
                    // stays alive with it before this process tries the name.
                    ASSERT_EQ(probe->line(), "create 1 0");
                    ASSERT_EQ(probe->line(), "holding");
                } else {
                    // A successful create of a new name has to overwrite this with 0, since the
                    // last error is how a caller tells a new object from an existing one.
                    SetLastError(1234);
                    mine = createKind(creator, name.c_str());
                    ASSERT_NE(mine, nullptr);
                    EXPECT_EQ(GetLastError(), 0u);
                }
                SetLastError(0);
                HANDLE again = createKind(opener, name.c_str());
                HANDLE opened = openKind(opener, name.c_str());
                if (creator == opener) {
                    EXPECT_NE(again, nullptr);
                    EXPECT_NE(opened, nullptr);
                    // The creator's handle plus the two made here, whether the creator is a probe
                    // or this process.
                    EXPECT_EQ(holdersOf(name), 3);
                } else {
                    EXPECT_EQ(again, nullptr);
                    EXPECT_EQ(opened, nullptr);
                    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
                    // The refused calls must not count as holders: just the creator's handle is
                    // left.
                    EXPECT_EQ(holdersOf(name), 1);
                }
                if (creator == opener) {
                    // The open above ran after the second create and may have changed the last
                    // error, so a further create is made to look at 183 alone.
                    SetLastError(0);
                    HANDLE third = createKind(opener, name.c_str());
                    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
                    CloseHandle(third);
                }
                for (HANDLE h : {mine, again, opened})
                    if (h) CloseHandle(h);
                // Kills the probe, whose handle is by now the last one, so the count below must
                // drop to 0. For a local creator the pointer is null and nothing happens.
                probe.reset();
                EXPECT_EQ(holdersOf(name), 0);
            }
        }
    }
}

TEST(NamedObjects, NamesAndNamespaces) {
    HANDLE a = CreateEvent(nullptr, FALSE, FALSE, "Global\\NTXHost");
    ASSERT_NE(a, nullptr);
    SetLastError(0);
    HANDLE b = CreateEvent(nullptr, FALSE, FALSE, "NTXHost");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    SetLastError(0);
    HANDLE c = CreateEvent(nullptr, FALSE, FALSE, "Local\\NTXHost");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    SetLastError(0);
    HANDLE other = CreateEvent(nullptr, FALSE, FALSE, "ntxhost");  // names keep their case
    EXPECT_EQ(GetLastError(), 0u);
    // An event set through one handle is seen through the others.
    SetEvent(b);
    // The event is auto-reset, so this wait through c uses up the signal and the wait through a
    // finds none. The last wait shows that the lower-case name is a separate object.
    EXPECT_EQ(WaitForSingleObject(c, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(a, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(WaitForSingleObject(other, 0), static_cast<DWORD>(WAIT_TIMEOUT));

    // One character over the limit: 261 is refused, and substr(1) below cuts it to 260, which is
    // accepted.
    std::string longName(261, 'x');
    SetLastError(0);
    EXPECT_EQ(CreateMutex(nullptr, FALSE, longName.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
    HANDLE fits = CreateMutex(nullptr, FALSE, longName.substr(1).c_str());
    EXPECT_NE(fits, nullptr);
    // Slashes, dots, a space and a newline must not be read as a path or cut; the listing below
    // expects the name back byte for byte.
    std::string odd = "a/b\\c ..\n";
    HANDLE weird = CreateSemaphore(nullptr, 1, 1, odd.c_str());
    EXPECT_NE(weird, nullptr);
    // The empty name is no name.
    SetLastError(77);
    HANDLE unnamed1 = CreateEvent(nullptr, FALSE, FALSE, "");
    HANDLE unnamed2 = CreateEvent(nullptr, FALSE, FALSE, "");
    // The 77 survives both creates: without a name the last error is left alone, while a named
    // create clears it to 0.
    EXPECT_EQ(GetLastError(), 77u);
    SetEvent(unnamed1);
    EXPECT_EQ(WaitForSingleObject(unnamed2, 0), static_cast<DWORD>(WAIT_TIMEOUT));

    auto names = NtxNamedObjects();
    std::vector<std::string> listed;
    for (auto& o : names) listed.push_back(o.name + "/" + o.kind + "/" + std::to_string(o.holders));
    // The expected order is by byte value of the name, so N comes before a, n and x. Prefixes are
    // gone and the two unnamed events do not appear.
    EXPECT_EQ(listed, (std::vector<std::string>{"NTXHost/event/3", odd + "/semaphore/1", "ntxhost/event/1",
                                                 longName.substr(1) + "/mutex/1"}));
    for (HANDLE h : {a, b, c, other, fits, weird, unnamed1, unnamed2}) CloseHandle(h);
    // Holds only if nothing in the shared namespace is still open, so a named handle leaked by an
    // earlier test fails here too.
    EXPECT_TRUE(NtxNamedObjects().empty());
}

// The stop event of a service is also its single-instance guard: it must
// vanish with a killed holder.
TEST(NamedObjects, KilledHolderLeavesNothingBehind) {
    Probe holder({"event", "NTXHost", "0", "0", "mutex", "NTXUser", "1", "hold"});
    ASSERT_TRUE(holder.started());
    ASSERT_EQ(holder.line(), "create 1 0");
    ASSERT_EQ(holder.line(), "create 1 0");
    ASSERT_EQ(holder.line(), "holding");
    SetLastError(0);
    HANDLE second = CreateEvent(nullptr, FALSE, FALSE, "NTXHost");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // Closed before the kill so that the probe is the sole holder; with this handle open the event
    // would outlive it.
    CloseHandle(second);

    holder.killHard();
    EXPECT_EQ(holdersOf("NTXHost"), 0);
    SetLastError(1234);
    HANDLE fresh = CreateEvent(nullptr, FALSE, FALSE, "NTXHost");
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(WaitForSingleObject(fresh, 0), static_cast<DWORD>(WAIT_TIMEOUT));  // new state, not the old one
    SetLastError(0);
    // The probe owned this mutex when it died. With no other handle on it the mutex is gone, not
    // abandoned, so the open finds nothing.
    EXPECT_EQ(OpenMutex(SYNCHRONIZE, FALSE, "NTXUser"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    CloseHandle(fresh);
}

// A "-stop" run sets the auto-reset event; the service wakes once and the
// event stays signalled while the service is busy.
TEST(NamedObjects, StopEventAcrossProcesses) {
    HANDLE stop = CreateEvent(nullptr, FALSE, FALSE, "NTXAttn");
    ASSERT_NE(stop, nullptr);
    {
        Probe stopper({"event", "NTXAttn", "0", "0", "set", "exit", "0"});
        // 183 because the event is already there; the create then acts as an open of it.
        EXPECT_EQ(stopper.line(), "create 1 183");
        EXPECT_EQ(stopper.line(), "set 1");
        EXPECT_EQ(stopper.join(), 0);
    }
    // The stopper has already exited, yet its set still counts, because the handle held here keeps
    // the object and its state alive.
    EXPECT_EQ(WaitForSingleObject(stop, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(stop, 0), static_cast<DWORD>(WAIT_TIMEOUT));  // consumed by the one wait
    {
        Probe stopper({"open-event", "NTXAttn", "set"});  // while we are busy
        EXPECT_EQ(stopper.line(), "open 1 0");
        EXPECT_EQ(stopper.line(), "set 1");
        EXPECT_EQ(stopper.join(), 0);
    }
    EXPECT_EQ(WaitForSingleObject(stop, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(stop, 0), static_cast<DWORD>(WAIT_TIMEOUT));

    // Another process waits: the one set wakes it and is consumed there.
    Probe waiter({"open-event", "NTXAttn", "ready", "wait", "inf", "wait", "inf"});
    ASSERT_EQ(waiter.line(), "open 1 0");
    ASSERT_EQ(waiter.line(), "ready");
    // It does not matter whether the waiter is blocked yet: the signal stays until one wait takes
    // it.
    SetEvent(stop);
    EXPECT_EQ(waiter.line(), "wait 0");
    // Checked only after the waiter's line was read; an earlier wait here could take the signal
    // away from it.
    EXPECT_EQ(WaitForSingleObject(stop, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    SetEvent(stop);
    EXPECT_EQ(waiter.line(), "wait 0");
    EXPECT_EQ(waiter.join(), 0);
    CloseHandle(stop);
}

TEST(NamedObjects, MutexOfAKilledProbeIsAbandoned) {
    Probe owner({"mutex", "CTelvixDebugMutexObj", "1", "hold"});
    ASSERT_EQ(owner.line(), "create 1 0");
    ASSERT_EQ(owner.line(), "holding");
    // This handle keeps the mutex in being after the kill. Without it the object would vanish, as
    // in the killed-holder test, and there would be nothing to report as abandoned.
    HANDLE m = OpenMutex(SYNCHRONIZE, FALSE, "CTelvixDebugMutexObj");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(WaitForSingleObject(m, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    SetLastError(0);
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
    DWORD r = 0;
    // The kill may come before or after this thread blocks, and both must end in WAIT_ABANDONED.
    // The thread releases the mutex itself because ownership is per thread; ending as owner would
    // abandon it again and spoil the plain WAIT_OBJECT_0 below.
    std::thread waiter([&] {
        r = WaitForSingleObject(m, INFINITE);
        if (r == WAIT_ABANDONED) ReleaseMutex(m);
    });
    owner.killHard();
    waiter.join();
    EXPECT_EQ(r, WAIT_ABANDONED);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    // Ours now: another process waits until we release it.
    Probe next({"open-mutex", "CTelvixDebugMutexObj", "ready", "wait", "inf", "release"});
    EXPECT_EQ(next.line(), "open 1 0");
    EXPECT_EQ(next.line(), "ready");
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_EQ(next.line(), "wait 0");
    EXPECT_EQ(next.line(), "release 1 0");
    EXPECT_EQ(next.join(), 0);
    CloseHandle(m);
}

TEST(NamedObjects, ThreadEndingWithANamedMutexAbandonsItForOtherProcesses) {
    HANDLE m = CreateMutex(nullptr, FALSE, "NTXExec");
    // The thread ends while it owns the mutex, but the process lives on with m open, so it is the
    // end of the thread and not of the process that is seen.
    std::thread t([&] { EXPECT_EQ(WaitForSingleObject(m, INFINITE), WAIT_OBJECT_0); });
    t.join();
    // 128 is WAIT_ABANDONED. The two waits bring the count to 2, so two releases work and the
    // third fails with 288, ERROR_NOT_OWNER.
    Probe other({"open-mutex", "NTXExec", "wait", "inf", "wait", "0", "release", "release", "release"});
    EXPECT_EQ(other.line(), "open 1 0");
    EXPECT_EQ(other.line(), "wait 128");
    EXPECT_EQ(other.line(), "wait 0");  // recursive for its new owner
    EXPECT_EQ(other.line(), "release 1 0");
    EXPECT_EQ(other.line(), "release 1 0");
    EXPECT_EQ(other.line(), "release 0 288");
    EXPECT_EQ(other.join(), 0);
    CloseHandle(m);
}

// Ownership belongs to the thread, whichever handle of the process it took
// the mutex through; only the process's last handle gives it up.
TEST(NamedObjects, OwnershipOutlivesTheHandleItWasTakenThrough) {
    // Stays open throughout the thread, so closing a or b is not the closing of the process's last
    // handle.
    HANDLE keep = CreateMutex(nullptr, FALSE, "NTXUser");
    std::thread t([] {
        HANDLE a = OpenMutex(SYNCHRONIZE, FALSE, "NTXUser");
        EXPECT_EQ(WaitForSingleObject(a, INFINITE), WAIT_OBJECT_0);
        CloseHandle(a);
        HANDLE b = OpenMutex(SYNCHRONIZE, FALSE, "NTXUser");
        EXPECT_TRUE(ReleaseMutex(b));  // still the owner
        EXPECT_EQ(WaitForSingleObject(b, INFINITE), WAIT_OBJECT_0);
        CloseHandle(b);  // ends owning it, through a handle already closed
    });
    t.join();
    EXPECT_EQ(WaitForSingleObject(keep, 0), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(keep));
    // The process's last handle closed while owned: abandoned for the others.
    EXPECT_EQ(WaitForSingleObject(keep, 0), WAIT_OBJECT_0);
    // The probe opens the mutex before keep is closed, so the object survives the close. Its
    // "line" step holds back the wait until go(), which comes after the close.
    Probe other({"open-mutex", "NTXUser", "ready", "line", "wait", "inf"});
    EXPECT_EQ(other.line(), "open 1 0");
    EXPECT_EQ(other.line(), "ready");
    CloseHandle(keep);
    other.go();
    EXPECT_EQ(other.line(), "wait 128");
}

TEST(NamedObjects, NamedObjectsInMultiWaitsAndSemaphores) {
    HANDLE local = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    HANDLE named = CreateEvent(nullptr, FALSE, FALSE, "NTXDialHandoff");
    HANDLE sem = CreateSemaphore(nullptr, 0, 2, "NTXSlots");
    // The position in this array sets the result: the named event gives WAIT_OBJECT_0 + 1, the
    // semaphore + 2.
    HANDLE hs[] = {local, named, sem};
    Probe p({"open-event", "NTXDialHandoff", "line", "set", "open-sem", "NTXSlots", "line", "release-sem", "2",
             "line", "release-sem", "2"});
    ASSERT_EQ(p.line(), "open 1 0");
    DWORD r = 0;
    std::thread waiter([&] { r = WaitForMultipleObjects(3, hs, FALSE, INFINITE); });
    p.go();
    waiter.join();
    EXPECT_EQ(r, WAIT_OBJECT_0 + 1);
    EXPECT_EQ(p.line(), "set 1");
    EXPECT_EQ(p.line(), "open 1 0");
    // The first wait used up the auto-reset event, so this one blocks until the semaphore is
    // released.
    std::thread waiter2([&] { r = WaitForMultipleObjects(3, hs, FALSE, INFINITE); });
    p.go();
    waiter2.join();
    EXPECT_EQ(r, WAIT_OBJECT_0 + 2);
    EXPECT_EQ(p.line(), "release-sem 1 0");
    p.go();
    EXPECT_EQ(p.line(), "release-sem 0 -1");  // one left + 2 is over the maximum: refused
    // Two were released and waiter2 took one, leaving 1. The refused release added nothing, so one
    // wait succeeds and the next times out.
    EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(sem, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    // Waiting for all over named objects is not offered.
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(3, hs, TRUE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    for (HANDLE h : hs) CloseHandle(h);
}

TEST(NamedObjects, TimedWaitOnANamedObjectRunsOnTheManualClock) {
    NtxClockInstall(NTX_CLOCK_MANUAL);
    HANDLE ev = CreateEvent(nullptr, TRUE, FALSE, "NTXPeriod");
    DWORD r = 0;
    std::thread t([&] { r = WaitForSingleObject(ev, 20000); });
    // The thread must be asleep before the clock moves; otherwise its 20000 ms would start from
    // the advanced time and the wait would not end.
    ASSERT_TRUE(NtxClockWaitSleepers(1, 10000));
    // One millisecond short of the deadline it must still sleep; the next step makes exactly
    // 20000.
    NtxClockAdvance(19999);
    EXPECT_EQ(NtxClockSleepers(), 1u);
    NtxClockAdvance(1);
    t.join();
    EXPECT_EQ(r, static_cast<DWORD>(WAIT_TIMEOUT));
    CloseHandle(ev);
}

// The namespace is the suite group's: a user inside it shares the objects,
// one outside is refused with 5.
TEST(NamedObjects, OnlyTheSuiteGroupSharesTheNamespace) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to start probes as other users";
    // Has to be set before the run folder is made, because the folder keeps the group it was made
    // with; the stat below skips the test if that came too late.
    setenv("NTX_GROUP", "users", 1);  // gid 100 stands in for the suite group
    if (ntx::SuiteGroupId() != 100) GTEST_SKIP() << "no group \"users\" with gid 100";
    struct stat st;
    if (stat(ntx::RunDir().c_str(), &st) != 0 || st.st_gid != 100)
        GTEST_SKIP() << "the run folder was made before the group was chosen (run this test on its own)";
    // The test roots are private to their creator: let other users reach the run folder.
    std::string root = ntx::MachineRoot();
    // 0711 lets other users pass through a folder without listing it. The root and its parent both
    // need it, or the probes could not reach the run folder at all.
    chmod(root.substr(0, root.find_last_of('/')).c_str(), 0711);
    chmod(root.c_str(), 0711);
    HANDLE ev = CreateEvent(nullptr, FALSE, FALSE, "NTXGroupCheck");
    ASSERT_NE(ev, nullptr);
    {
        Probe inside({"as", "65534", "100", "open-event", "NTXGroupCheck", "set", "event", "NTXByMember", "0", "0"});
        EXPECT_EQ(inside.line(), "open 1 0");
        EXPECT_EQ(inside.line(), "set 1");
        EXPECT_EQ(inside.line(), "create 1 0");
        EXPECT_EQ(inside.join(), 0);
    }
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
    {
        // The same user as before but without group 100: opening and creating are both refused
        // with 5, ERROR_ACCESS_DENIED, so the group alone makes the difference.
        Probe outside({"as", "65534", "-", "open-event", "NTXGroupCheck", "event", "NTXByStranger", "0", "0"});
        EXPECT_EQ(outside.line(), "open 0 5");
        EXPECT_EQ(outside.line(), "create 0 5");
        EXPECT_EQ(outside.join(), 0);
    }
    CloseHandle(ev);
}

}  // namespace
