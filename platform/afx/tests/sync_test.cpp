// The synchronisation wrappers: named mutexes shared between objects and
// processes, events, semaphores, critical sections and the lock helpers.
#include <afx.h>

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

// Checks the locking classes from three sides: within one thread, between threads, and between
// processes through a helper program started by ProbeMutex. Nearly every attempt uses a zero
// timeout, so a lock that is held shows up as a failed call and not as a hang. Threads are joined
// before their results are read. The environment declared here is handed to the helper process.
extern char** environ;

namespace {

// Runs the mutex probe on `name` and answers its exit code.
int ProbeMutex(const char* name) {
    const char* bin = getenv("NTX_BIN_DIR");
    // The answer -1 covers a missing setting, a failed start and an abnormal end, and differs from
    // the probe's own exit codes 0, 1 and 2.
    if (!bin) return -1;
    std::string path = std::string(bin) + "/afx_mutex_probe";
    char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(name), nullptr};
    pid_t pid;
    // posix_spawn returns an error number directly, so a non-zero result is the failure.
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(NamedMutex, SharedWithASecondProcess) {
    CMutex m(TRUE, "AfxProbeMutex");  // owned from the start
    EXPECT_EQ(ProbeMutex("AfxProbeMutex"), 1);
    ASSERT_TRUE(m.Unlock());
    EXPECT_EQ(ProbeMutex("AfxProbeMutex"), 0);

    // TRUE takes the mutex in the constructor, so the lock is held before the next line.
    CSingleLock lock(&m, TRUE);
    EXPECT_TRUE(lock.IsLocked());
    EXPECT_EQ(ProbeMutex("AfxProbeMutex"), 1);
    lock.Unlock();
    EXPECT_FALSE(lock.IsLocked());
    EXPECT_EQ(ProbeMutex("AfxProbeMutex"), 0);
}

TEST(NamedMutex, SecondObjectOfTheSameNameWaitsForTheFirst) {
    CMutex first(FALSE, "AfxSharedName");
    CMutex second(FALSE, "AfxSharedName");
    CMutex other(FALSE, "AfxOtherName");
    ASSERT_TRUE(first.Lock());
    // Starts at -1 so that a thread which stored nothing is not mistaken for TRUE or FALSE.
    std::atomic<int> tried{-1}, otherTried{-1};
    // A second thread is needed because the owner of a mutex may take it again, so trying from
    // this one would succeed.
    std::thread t([&] {
        CSingleLock l(&second);
        tried = l.Lock(0);
        CSingleLock o(&other);
        otherTried = o.Lock(0);
    });
    t.join();
    EXPECT_EQ(tried, FALSE);
    EXPECT_EQ(otherTried, TRUE);
    first.Unlock();

    std::thread t2([&] {
        CSingleLock l(&second);
        tried = l.Lock(0);
    });
    t2.join();
    EXPECT_EQ(tried, TRUE);
}

TEST(SyncObjects, EventsSemaphoresAndMultiLock) {
    // The arguments mean not set at first, and manual reset; a default CEvent resets itself after
    // one successful wait.
    CEvent manual(FALSE, TRUE);
    CEvent autoReset;
    CSingleLock waitManual(&manual);
    EXPECT_FALSE(waitManual.Lock(0));
    manual.SetEvent();
    EXPECT_TRUE(manual.Lock(0));
    EXPECT_TRUE(manual.Lock(0));  // stays set
    manual.ResetEvent();
    EXPECT_FALSE(manual.Lock(0));
    autoReset.SetEvent();
    EXPECT_TRUE(autoReset.Lock(0));
    EXPECT_FALSE(autoReset.Lock(0));  // taken by the first wait

    CSemaphore sem(2, 2);
    EXPECT_TRUE(sem.Lock(0));
    EXPECT_TRUE(sem.Lock(0));
    EXPECT_FALSE(sem.Lock(0));
    LONG prev = -1;
    // Gives back two units at once and reports the count before the call, which was 0 after the
    // two successful locks.
    EXPECT_TRUE(sem.Unlock(2, &prev));
    EXPECT_EQ(prev, 0);

    CEvent a, b;
    CSyncObject* objs[] = {&a, &b};
    CMultiLock multi(objs, 2);
    EXPECT_EQ(multi.Lock(0, FALSE), static_cast<DWORD>(WAIT_TIMEOUT));
    b.SetEvent();
    // Waiting for one of the two reports the index of the object that was set. This also resets b,
    // since it is an automatic event.
    EXPECT_EQ(multi.Lock(0, FALSE), WAIT_OBJECT_0 + 1);
    EXPECT_TRUE(multi.IsLocked(1));
    EXPECT_FALSE(multi.IsLocked(0));
    a.SetEvent();
    // The failed wait for both must leave a set: the wait below succeeds after setting b alone.
    EXPECT_EQ(multi.Lock(0, TRUE), static_cast<DWORD>(WAIT_TIMEOUT));  // b was consumed
    b.SetEvent();
    EXPECT_EQ(multi.Lock(0, TRUE), WAIT_OBJECT_0);

    CCriticalSection cs;
    CSyncObject* withSection[] = {&a, &cs};
    CMultiLock bad(withSection, 2);
    // A critical section is not a waitable kernel object, so a multiple wait that includes one is
    // refused.
    EXPECT_EQ(bad.Lock(0), WAIT_FAILED);
}

TEST(SyncObjects, CriticalSectionIsRecursiveAndExcludesOthers) {
    CCriticalSection cs;
    CSingleLock outer(&cs, TRUE);
    EXPECT_TRUE(cs.Lock(0));  // the owner enters again
    // Undoes the inner entry alone. The section is still owned through outer, so the other thread
    // must fail.
    cs.Unlock();
    std::atomic<int> other{-1};
    std::thread t([&] { other = cs.Lock(0); });
    t.join();
    EXPECT_EQ(other, FALSE);
    outer.Unlock();
    std::thread t2([&] {
        other = cs.Lock(0);
        // The thread that entered has to leave the section itself, before it ends.
        if (other) cs.Unlock();
    });
    t2.join();
    EXPECT_EQ(other, TRUE);
}

}  // namespace
