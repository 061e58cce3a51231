// The hive files shared by processes: dispositions decided once among
// processes, concurrent writers, changes seen by other processes, a writer
// killed mid-loop, damaged files, a held write lock, file modes and who may
// open HKLM.
#include "reg_test_util.h"

#include <sqlite3.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

using namespace regtest;

namespace {

// Runs `fn` in a child process; answers the child's pid.
template <class F>
pid_t Fork(F&& fn) {
    // The pid is -1 when fork fails, and it goes back to the caller like any other, with nothing
    // run.
    pid_t pid = ::fork();
    // The child leaves through _exit, so it never returns into the test runner, runs no static
    // destructors or atexit handlers, and does not flush stdio buffers copied from the parent a
    // second time.
    if (pid == 0) {
        // 99 stays in place when `fn` throws, so an exception shows up in the parent as an exit
        // code that no child body here returns itself.
        int rc = 99;
        try {
            rc = fn();
        } catch (...) {
        }
        ::_exit(rc);
    }
    return pid;
}

// Folds the ways a child can end into one number: its exit code from 0 up, the negated signal
// number when a signal killed it, or -1000 when waitpid itself failed. A child killed by SIGKILL
// gives -9, which cannot be taken for an exit code.
int WaitExit(pid_t pid) {
    int st = 0;
    if (::waitpid(pid, &st, 0) != pid) return -1000;
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    return -WTERMSIG(st);
}

// Loops because a pipe may hand over fewer bytes than asked for. End of file and errors both give
// false, even when part of the buffer has been filled; the killed-writer test uses that false as
// the end of its loop.
bool readAll(int fd, void* buf, size_t n) {
    auto* p = static_cast<char*>(buf);
    while (n) {
        ssize_t r = ::read(fd, p, n);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// A file that cannot be opened gives an empty string, not an error.
std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Overwrites in place, so an existing file keeps its inode and mode. The stream closes on return,
// which puts the bytes in the file before the caller goes on.
void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

TEST(Processes, ConcurrentCreatesGiveExactlyOneNewKeyEach) {
    Hives hives;
    // The common parent key exists before the fork, so the children compete for the Id keys alone.
    RegCloseKey(Create(HKEY_LOCAL_MACHINE, "Software\\Race"));
    constexpr int kKeys = 100, kProcs = 2;
    // Used only for its end of file: the children block in read until the last write end is
    // closed. That is why each child first closes its own copy of start[1]; one copy left open
    // would keep them both waiting.
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    int results[kProcs][2];
    pid_t pids[kProcs];
    for (int p = 0; p < kProcs; ++p) {
        // One result pipe per child. The parent drops its write end right after the fork, so a
        // child that fails early shows as end of file in readAll and not as a hang.
        ASSERT_EQ(::pipe(results[p]), 0);
        pids[p] = Fork([&, p] {
            ::close(start[1]);
            char c;
            (void)::read(start[0], &c, 1);  // both start when the parent lets go
            char news[kKeys];
            for (int i = 0; i < kKeys; ++i) {
                HKEY h = nullptr;
                DWORD disp = 0;
                const std::string path = "Software\\Race\\Id" + std::to_string(i);
                if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h,
                                    &disp) != ERROR_SUCCESS)
                    return 2;
                news[i] = disp == REG_CREATED_NEW_KEY ? 1 : 0;
                RegCloseKey(h);
            }
            // One char per key makes sizeof news equal to kKeys. The 100 bytes fit in the pipe at
            // once, so the child can exit before the parent reads.
            return ::write(results[p][1], news, sizeof news) == kKeys ? 0 : 3;
        });
        ::close(results[p][1]);
    }
    ::close(start[0]);
    ::close(start[1]);
    // Adds up, key by key, how many children were told that they created it. 1 is the only right
    // sum: 0 means both were told the key existed, 2 means both were told it was new.
    int newCount[kKeys] = {};
    for (int p = 0; p < kProcs; ++p) {
        char news[kKeys];
        EXPECT_TRUE(readAll(results[p][0], news, sizeof news));
        for (int i = 0; i < kKeys; ++i) newCount[i] += news[i];
        ::close(results[p][0]);
        EXPECT_EQ(WaitExit(pids[p]), 0);
    }
    for (int i = 0; i < kKeys; ++i) EXPECT_EQ(newCount[i], 1) << "Id" << i;
}

TEST(Processes, ProcessesAndThreadsWritingAtOnceLoseNothing) {
    Hives hives;
    RegCloseKey(Create(HKEY_LOCAL_MACHINE, "Software\\Many"));
    constexpr int kProcs = 4, kThreads = 4, kEach = 50;
    std::vector<pid_t> pids;
    for (int p = 0; p < kProcs; ++p) {
        // Each child opens its own handle after the fork, and its four threads share that handle.
        // Failures travel back in the exit code, since a gtest failure recorded in a child would
        // not reach the parent.
        pids.push_back(Fork([p] {
            HKEY k = nullptr;
            if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Many", 0, KEY_ALL_ACCESS, &k) != 0) return 2;
            // Atomic because all the threads of this child count into it.
            std::atomic<int> bad{0};
            std::vector<std::thread> ts;
            for (int t = 0; t < kThreads; ++t)
                ts.emplace_back([&, t] {
                    for (int i = 0; i < kEach; ++i) {
                        // Gives every thread a range of its own: p=1, t=2, i=3 makes (1*4+2)*50+3
                        // = 303, and the highest is 15*50+49 = 799. No two writers touch the same
                        // name, so a missing value is a lost write and not an overwritten one.
                        const DWORD v = static_cast<DWORD>((p * kThreads + t) * kEach + i);
                        const std::string name = "v" + std::to_string(v);
                        if (SetDword(k, name.c_str(), v) != ERROR_SUCCESS) ++bad;
                    }
                });
            for (auto& t : ts) t.join();
            return bad.load() == 0 ? 0 : 4;
        }));
    }
    for (pid_t pid : pids) EXPECT_EQ(WaitExit(pid), 0);
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Many", 0, KEY_READ, &k), 0);
    DWORD values = 0;
    ASSERT_EQ(RegQueryInfoKeyA(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                               nullptr, nullptr),
              0);
    // 4*4*50 = 800 values. The count finds lost or surplus entries; the loop below then ties each
    // name to its own number.
    EXPECT_EQ(values, static_cast<DWORD>(kProcs * kThreads * kEach));
    for (DWORD v = 0; v < kProcs * kThreads * kEach; ++v) {
        std::string got = Read(k, ("v" + std::to_string(v)).c_str());
        // Must stop the test on a wrong size, because the memcpy below reads four bytes.
        ASSERT_EQ(got.size(), 4u) << v;
        DWORD d;
        std::memcpy(&d, got.data(), 4);
        EXPECT_EQ(d, v);
    }
    RegCloseKey(k);
}

TEST(Processes, AnotherProcessesChangesAreSeenAndItsDeletionGivesKeyDeleted) {
    Hives hives;
    // This handle stays open across both children, so the later checks show what an old handle
    // sees after another process has changed or deleted its key.
    HKEY user = Create(HKEY_LOCAL_MACHINE, "Software\\NorvelTelvix\\User");
    ASSERT_EQ(SetDword(user, "HPLAudio", 0), 0);
    // Reading once before the child writes means that an answer remembered in this process would
    // show up as a stale 0 below.
    ASSERT_EQ(Read(user, "HPLAudio"), std::string(4, '\0'));

    EXPECT_EQ(WaitExit(Fork([] {
                  HKEY h = nullptr;
                  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\NorvelTelvix\\User", 0, KEY_ALL_ACCESS, &h))
                      return 2;
                  return SetDword(h, "HPLAudio", 1) == 0 ? 0 : 3;
              })),
              0);
    // A DWORD 1 in little-endian order. The length is given because the literal holds NULs, at
    // which the string would otherwise end.
    EXPECT_EQ(Read(user, "HPLAudio"), std::string("\1\0\0\0", 4));

    EXPECT_EQ(WaitExit(Fork([] {
                  return RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\NorvelTelvix\\User") == 0 ? 0 : 2;
              })),
              0);
    // With no data buffer this asks for the size only, and even that must report the deletion.
    // Closing the handle still succeeds, so callers can clean up as usual.
    DWORD cb = 0;
    EXPECT_EQ(RegQueryValueExA(user, "HPLAudio", nullptr, nullptr, nullptr, &cb), ERROR_KEY_DELETED);
    EXPECT_EQ(SetDword(user, "HPLAudio", 2), ERROR_KEY_DELETED);
    EXPECT_EQ(RegCloseKey(user), ERROR_SUCCESS);
}

TEST(Processes, EnumerationSeesSubkeysAddedByAnotherProcessBetweenCalls) {
    Hives hives;
    HKEY k = Create(HKEY_LOCAL_MACHINE, "Software\\Spooler");
    for (const char* n : {"0002", "0004"}) RegCloseKey(Create(k, n));
    char name[16];
    // In and out: it goes in as the buffer size and comes back as the name's length without the
    // NUL, so it must be set again before each call.
    DWORD cch = sizeof name;
    ASSERT_EQ(RegEnumKeyExA(k, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_STREQ(name, "0002");
    EXPECT_EQ(WaitExit(Fork([] {
                  HKEY h = nullptr;
                  DWORD disp = 0;
                  return RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Spooler\\0001", 0, nullptr, 0,
                                         KEY_ALL_ACCESS, nullptr, &h, &disp) == 0 && disp == REG_CREATED_NEW_KEY
                             ? 0
                             : 2;
              })),
              0);
    // The index counts positions in the present sorted list, not in a snapshot. With "0001" added
    // in front, "0002" moves from 0 to 1 and "0004" from 1 to 2, so a caller stepping from 0 to 1
    // meets "0002" twice.
    cch = sizeof name;
    ASSERT_EQ(RegEnumKeyExA(k, 1, name, &cch, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_STREQ(name, "0002");
    cch = sizeof name;
    ASSERT_EQ(RegEnumKeyExA(k, 2, name, &cch, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_STREQ(name, "0004");
    RegCloseKey(k);
}

TEST(Processes, WriterKilledMidLoopLosesNoCommittedValue) {
    Hives hives;
    RegCloseKey(Create(HKEY_LOCAL_MACHINE, "Software\\Killed"));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The child writes without end and reports each number only after its set call succeeded, so
    // every number in the pipe stands for a value that must survive the kill.
    pid_t pid = Fork([&] {
        ::close(fds[0]);
        HKEY k = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Killed", 0, KEY_ALL_ACCESS, &k)) return 2;
        std::string blob(4096, 'b');
        for (uint32_t i = 0;; ++i) {
            // Stamps the value with its own number, so that the check afterwards can tell the
            // right contents from another value's.
            std::memcpy(blob.data(), &i, 4);
            const std::string name = "v" + std::to_string(i);
            if (RegSetValueExA(k, name.c_str(), 0, REG_BINARY, reinterpret_cast<const BYTE*>(blob.data()),
                               static_cast<DWORD>(blob.size())) != 0)
                return 3;
            if (::write(fds[1], &i, 4) != 4) return 4;  // committed
        }
    });
    ::close(fds[1]);
    uint32_t last = 0, i = 0;
    // Goes on reading after the kill, because the child may have reported more numbers that still
    // lie in the pipe; `last` can therefore end above 300. The loop ends at end of file, which
    // needs the parent's own write end closed first.
    while (readAll(fds[0], &i, 4)) {
        last = i;
        if (i == 300) ::kill(pid, SIGKILL);
    }
    ::close(fds[0]);
    // Shows that the child was still writing when the signal came; had it given up by itself, 3 or
    // 4 would appear here.
    EXPECT_EQ(WaitExit(pid), -SIGKILL);
    ASSERT_GE(last, 300u);

    // A new look at the files, as the next program to start would have.
    NtxRegUseRoots(hives.machineRoot().c_str(), hives.userRoot().c_str());
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Killed", 0, KEY_READ, &k), ERROR_SUCCESS);
    // Checks up to the last reported number only. A value set but not yet reported at the kill may
    // be there or not, and both are right.
    for (uint32_t v = 0; v <= last; ++v) {
        std::string got = Read(k, ("v" + std::to_string(v)).c_str());
        ASSERT_EQ(got.size(), 4096u) << v;
        uint32_t stamp;
        std::memcpy(&stamp, got.data(), 4);
        ASSERT_EQ(stamp, v);
    }
    RegCloseKey(k);
}

TEST(Processes, WriterKilledWhileHoldingTheLockBlocksNoOne) {
    Hives hives;
    RegCloseKey(Create(HKEY_LOCAL_MACHINE, "Software\\Crash"));
    int held[2];
    ASSERT_EQ(::pipe(held), 0);
    pid_t pid = Fork([&] {
        ::close(held[0]);
        // The byte goes into the pipe only once the lock is held, so the parent's kill cannot come
        // too early.
        if (NtxRegHoldWriteLock(HKEY_LOCAL_MACHINE, INFINITE) != 0) return 2;
        char c = 1;
        (void)::write(held[1], &c, 1);
        // pause returns after a handled signal, hence the loop; the child has no path that
        // releases the lock.
        for (;;) ::pause();
    });
    ::close(held[1]);
    char c;
    ASSERT_TRUE(readAll(held[0], &c, 1));
    ::close(held[0]);
    ::kill(pid, SIGKILL);
    // Waiting here also makes sure that the process is gone before the write below is tried.
    EXPECT_EQ(WaitExit(pid), -SIGKILL);
    NtxRegSetBusyTimeout(2000);  // far more than enough; never reached when the lock went with the process
    EXPECT_EQ(SetDword(HKEY_LOCAL_MACHINE, "after", 1), ERROR_SUCCESS);
}

TEST(Processes, FailedWriteToTheFileLeavesNoHalfValue) {
    Hives hives;
    HKEY k = Create(HKEY_LOCAL_MACHINE, "Software\\Limits");
    // Written and flushed before the limit exists, so this value must outlive the failed write.
    ASSERT_EQ(SetDword(k, "small", 7), 0);
    ASSERT_EQ(RegFlushKey(k), 0);
    pid_t pid = Fork([&] {
        // The file size limit makes the hive's log unwritable past it.
        ::signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limit of 256 KiB, for the child alone. The value of 900 KiB cannot fit
        // under it, and with SIGXFSZ ignored the write fails with an error instead of ending the
        // process.
        struct rlimit lim = {256 * 1024, 256 * 1024};
        if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return 10;
        std::string big(900 * 1024, 'b');
        LONG rc = RegSetValueExA(k, "big", 0, REG_BINARY, reinterpret_cast<const BYTE*>(big.data()),
                                 static_cast<DWORD>(big.size()));
        std::fprintf(stderr, "set beyond the limit: %d\n", rc);
        return rc == ERROR_REGISTRY_IO_FAILED || rc == ERROR_DISK_FULL ? 0 : 3;
    });
    const int childRc = WaitExit(pid);
    // 10 is kept for children that could not set up their conditions; it skips the test where
    // other codes fail it.
    if (childRc == 10) GTEST_SKIP() << "this system does not let a child change its limits or identity";
    EXPECT_EQ(childRc, 0);
    NtxRegUseRoots(hives.machineRoot().c_str(), hives.userRoot().c_str());
    HKEY again = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Limits", 0, KEY_ALL_ACCESS, &again), 0);
    LONG rc = 0;
    Read(again, "big", &rc);
    // The value must be missing altogether; a shortened one would be found and give no error.
    EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Read(again, "small"), std::string("\7\0\0\0", 4));
    // The failed write must not leave the hive locked or its log unusable for the next writer.
    EXPECT_EQ(SetDword(again, "later", 1), ERROR_SUCCESS);
    RegCloseKey(again);
    RegCloseKey(k);
}

// One way to spoil a hive file. The function runs after the hive has been closed and its log files
// removed, so it works on the database file alone.
struct DamageCase {
    const char* what;
    // Damages the hive file (given a good one at `path`).
    void (*damage)(const std::string& path);
};

// Lacks the header that every SQLite file starts with, so it cannot be opened as a database.
void garbage(const std::string& path) { writeFile(path, std::string(8192, 'x')); }

// A sound SQLite file with foreign tables: it must be refused for what it holds, not for its form.
// The unlink comes first so that SQLite starts a new file instead of adding a table to the hive.
void otherDatabase(const std::string& path) {
    ::unlink(path.c_str());
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE people(name TEXT); INSERT INTO people VALUES('x')", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// Leaves the first 4096 bytes alone. SQLite's header lies in the first 100, so the file still
// looks like a database and the damage lies further in.
void scribbledPages(const std::string& path) {
    std::string bytes = fileBytes(path);
    for (size_t i = 4096; i < bytes.size(); ++i) bytes[i] = static_cast<char>(0xA5);
    writeFile(path, bytes);
}

// Keeps the first third, header included, so the header promises more pages than there are. A file
// of 90112 bytes is cut to 30037, in the middle of a page.
void truncatedFile(const std::string& path) {
    std::string bytes = fileBytes(path);
    writeFile(path, bytes.substr(0, bytes.size() / 3));
}

TEST(Processes, DamagedHiveFileGivesBadDbAndIsLeftAlone) {
    const DamageCase cases[] = {
        {"not a database at all", garbage},
        {"a database of something else", otherDatabase},
        {"pages overwritten", scribbledPages},
        {"cut short", truncatedFile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Hives hives;
        {
            // A good hive with some pages to damage, then closed.
            HKEY k = Create(HKEY_LOCAL_MACHINE, "Software\\Full");
            // 60 values of 500 characters make some 30 KB, enough to reach well past the first
            // 4096 bytes that scribbledPages spares.
            for (int i = 0; i < 60; ++i) SetSz(k, ("v" + std::to_string(i)).c_str(), std::string(500, 'a'));
            // Moves the values from the log into the database file. The log files are deleted
            // below, so that SQLite cannot take good pages from them and hide the damage.
            ASSERT_EQ(RegFlushKey(k), ERROR_SUCCESS);
            RegCloseKey(k);
            NtxRegUseMemoryHives();  // lets go of the files
            ::unlink((hives.hklmFile() + "-wal").c_str());
            ::unlink((hives.hklmFile() + "-shm").c_str());
        }
        c.damage(hives.hklmFile());
        // Taken after the damage and before the hive is opened again, to show later that nothing
        // repaired, replaced or extended the file.
        const std::string damaged = fileBytes(hives.hklmFile());
        NtxRegUseRoots(hives.machineRoot().c_str(), hives.userRoot().c_str());

        HKEY h = nullptr;
        EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Full", 0, KEY_READ, &h), ERROR_BADDB);
        EXPECT_EQ(SetDword(HKEY_LOCAL_MACHINE, "x", 1), ERROR_BADDB);
        const std::string status = NtxRegHiveStatus(HKEY_LOCAL_MACHINE);
        EXPECT_NE(status.find(hives.hklmFile()), std::string::npos) << status;
        // 1009 is the number of ERROR_BADDB.
        EXPECT_NE(status.find("1009"), std::string::npos) << status;
        // Compared inside EXPECT_TRUE, so a failure does not print both binary files.
        EXPECT_TRUE(fileBytes(hives.hklmFile()) == damaged) << "the damaged file was changed";
        // The other hive works on.
        EXPECT_EQ(SetDword(HKEY_CURRENT_USER, "x", 1), ERROR_SUCCESS);
    }
}

TEST(Processes, HeldWriteLockDelaysWritersAndTimesOutWithBusy) {
    Hives hives;
    HKEY k = Create(HKEY_LOCAL_MACHINE, "Software\\Busy");
    // Another process's writer waits for the lock; readers go on. (The child
    // is started before the lock is taken: a child must not inherit a
    // connection that holds a lock.)
    int go[2], done[2];
    // `go` tells the child that the lock is held; `done` tells the parent that the child's write
    // has returned.
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(done), 0);
    pid_t writer = Fork([&] {
        ::close(go[1]);
        ::close(done[0]);
        char g;
        // End of file gives 0 here, so the child leaves with 5 if the parent ends without sending
        // the byte.
        if (::read(go[0], &g, 1) != 1) return 5;
        HKEY h = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Busy", 0, KEY_ALL_ACCESS, &h)) return 2;
        // Blocks until the parent releases the lock, so the byte on `done` cannot arrive before
        // that.
        LONG rc = SetDword(h, "late", 1);
        char c = 1;
        (void)::write(done[1], &c, 1);
        return rc == 0 ? 0 : 3;
    });
    ::close(go[0]);
    ::close(done[1]);
    ASSERT_EQ(NtxRegHoldWriteLock(HKEY_LOCAL_MACHINE, INFINITE), ERROR_SUCCESS);
    char g = 1;
    ASSERT_EQ(::write(go[1], &g, 1), 1);
    ::close(go[1]);
    ::usleep(200 * 1000);
    // The sleep above gives the child time to reach its write. That the value is still missing
    // shows the writer waiting, and that the query answers at all shows a reader passing the held
    // lock.
    LONG rc = 0;
    Read(k, "late", &rc);
    EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND) << "a writer got past the held lock";
    NtxRegReleaseWriteLock();
    char c;
    EXPECT_TRUE(readAll(done[0], &c, 1));
    ::close(done[0]);
    EXPECT_EQ(WaitExit(writer), 0);
    EXPECT_EQ(Read(k, "late").size(), 4u);

    // Beyond the time-out: 170, and nothing changed.
    NtxRegSetBusyTimeout(50);
    ASSERT_EQ(NtxRegHoldWriteLock(HKEY_LOCAL_MACHINE, INFINITE), ERROR_SUCCESS);
    // The second writer is a thread of the process that holds the lock, so the lock must also keep
    // out threads of its own process. The join comes before rc is read.
    std::thread t([&] { rc = SetDword(k, "never", 1); });
    t.join();
    EXPECT_EQ(rc, ERROR_BUSY);
    HKEY made = nullptr;
    // Called on the very thread that took the lock: holding it gives no right to write through the
    // ordinary calls.
    EXPECT_EQ(RegCreateKeyExA(k, "New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &made, nullptr), ERROR_BUSY);
    // Opening a key that exists needs no write lock, nor do reads.
    DWORD disp = 0;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Busy", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &made,
                              &disp),
              ERROR_SUCCESS);
    EXPECT_EQ(disp, REG_OPENED_EXISTING_KEY);
    EXPECT_EQ(Read(made, "late").size(), 4u);
    RegCloseKey(made);
    NtxRegReleaseWriteLock();
    // Looked up after the release, to show that the refused write was dropped and not kept for
    // later.
    Read(k, "never", &rc);
    EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(SetDword(k, "after", 1), ERROR_SUCCESS);
    RegCloseKey(k);
}

TEST(Processes, HiveFilesGetExplicitModes) {
    // The umask takes bits away from the mode given at creation, so equal results under all three
    // masks show that the modes do not depend on it. The trace prints the mask in decimal: 077
    // appears as 63.
    for (mode_t mask : {mode_t(0), mode_t(077), mode_t(022)}) {
        SCOPED_TRACE(mask);
        // Set before the hives exist and put back only after both have been written, so that it
        // covers the making of all the files checked below.
        mode_t old = ::umask(mask);
        Hives hives;
        EXPECT_EQ(SetDword(HKEY_LOCAL_MACHINE, "x", 1), 0);
        EXPECT_EQ(SetDword(HKEY_CURRENT_USER, "x", 1), 0);
        ::umask(old);
        struct Want {
            std::string path;
            mode_t mode;
        };
        // The setgid bit in 02770 makes new files in the machine directory take its group. The
        // logs are checked while the hives are still open, since SQLite removes them when the last
        // connection closes cleanly.
        const Want wants[] = {
            {hives.machineRoot() + "/registry", 02770},
            {hives.machineRoot() + "/registry/HKLM.db", 0660},
            {hives.machineRoot() + "/registry/HKLM.db-wal", 0660},
            {hives.userRoot() + "/registry", 0700},
            {hives.userRoot() + "/registry/HKCU.db", 0600},
            {hives.userRoot() + "/registry/HKCU.db-wal", 0600},
        };
        for (const auto& w : wants) {
            struct stat st;
            ASSERT_EQ(::stat(w.path.c_str(), &st), 0) << w.path;
            // Drops the file type bits but keeps setgid, so 02770 is compared in full.
            EXPECT_EQ(st.st_mode & 07777, w.mode) << w.path;
        }
        // Closes this round's files while `hives` is alive and before the next mask is tried.
        NtxRegUseMemoryHives();
    }
}

TEST(Processes, MachineHiveBelongsToTheSuiteGroup) {
    struct group* gr = ::getgrgid(65534);
    // Giving a file to a group one does not belong to takes root.
    if (::geteuid() != 0 || !gr) GTEST_SKIP() << "needs root and group 65534";
    ::setenv("NTX_GROUP", gr->gr_name, 1);
    // NTX_GROUP stays set until both hives have been written, so the user hive is made under it as
    // well.
    Hives hives;
    EXPECT_EQ(SetDword(HKEY_LOCAL_MACHINE, "x", 1), 0);
    EXPECT_EQ(SetDword(HKEY_CURRENT_USER, "x", 1), 0);
    ::unsetenv("NTX_GROUP");
    for (const std::string& p : {hives.machineRoot() + "/registry", hives.hklmFile(), hives.hklmFile() + "-wal"}) {
        struct stat st;
        ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
        EXPECT_EQ(st.st_gid, 65534u) << p;
    }
    struct stat st;
    ASSERT_EQ(::stat((hives.userRoot() + "/registry/HKCU.db").c_str(), &st), 0);
    // The user's hive keeps the process's own group although NTX_GROUP was set when it was made.
    EXPECT_EQ(st.st_gid, ::getegid());
    NtxRegUseMemoryHives();
}

TEST(Processes, FlushPutsChangesIntoTheDatabaseFile) {
    Hives hives;
    HKEY k = Create(HKEY_LOCAL_MACHINE, "Software\\Flush");
    ASSERT_EQ(SetSz(k, "Path", "/opt/ntx"), 0);
    ASSERT_EQ(RegFlushKey(k), ERROR_SUCCESS);
    // The database file alone, without its log, holds the value.
    const std::string copy = hives.dir() + "/copy.db";
    // SQLite finds a log by the database's name, so the copy under another name has none, and a
    // value still waiting in the hive's log would be missing here.
    writeFile(copy, fileBytes(hives.hklmFile()));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    // Relies on the hive's own table and column names, so a change of its layout must be followed
    // here.
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT data FROM vals WHERE name='Path'", -1, &s, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    // Text is stored with its closing NUL: 8 characters and 1 make 9 bytes. The string is copied
    // before the statement is finalized, because the blob's memory belongs to the statement.
    EXPECT_EQ(std::string(static_cast<const char*>(sqlite3_column_blob(s, 0)), sqlite3_column_bytes(s, 0)),
              std::string("/opt/ntx") + '\0');
    sqlite3_finalize(s);
    sqlite3_close(db);
    RegCloseKey(k);
}

TEST(Processes, OutsideTheSuiteGroupMachineHiveIsClosed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a child as another user";
    Hives hives;
    ::chmod(hives.dir().c_str(), 0755);
    // Makes the hive as root. The outer directories are opened to everyone, so the refusal must
    // come from the registry directory and its files.
    ASSERT_EQ(SetDword(HKEY_LOCAL_MACHINE, "x", 1), 0);
    ::chmod(hives.machineRoot().c_str(), 0755);
    // Groups are dropped before the user id, since after setuid the process may no longer change
    // them. The child does not set the roots again: it must be refused even though its parent had
    // the hive open before the fork.
    pid_t pid = Fork([] {
        // Another user, in no group of the suite.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) return 10;
        HKEY h = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "", 0, KEY_READ, &h) != ERROR_ACCESS_DENIED) return 2;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_ALL_ACCESS, &h) != ERROR_ACCESS_DENIED) return 3;
        DWORD cb = 0;
        // Must say access denied and not file not found, so that a caller can tell a closed hive
        // from a missing value.
        if (RegQueryValueExA(HKEY_LOCAL_MACHINE, "x", nullptr, nullptr, nullptr, &cb) != ERROR_ACCESS_DENIED) return 4;
        return 0;
    });
    const int childRc = WaitExit(pid);
    if (childRc == 10) GTEST_SKIP() << "this system does not let a child change its limits or identity";
    EXPECT_EQ(childRc, 0);
}

}  // namespace

namespace {

TEST(Processes, ReadOnlyHiveFileReadsButRefusesWrites) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a child as another user";
    Hives hives;
    ::chmod(hives.dir().c_str(), 0755);
    // This process stays the hive's writer (its log files stay open).
    ASSERT_EQ(regtest::SetSz(HKEY_LOCAL_MACHINE, "Path", "/opt/ntx"), 0);
    // The hive may be read by its group, written by nobody but its owner.
    const std::string dir = hives.machineRoot() + "/registry";
    ::chmod(hives.machineRoot().c_str(), 0755);
    // Owner and modes are changed only after the first write, when the files exist.
    ASSERT_EQ(::chown(dir.c_str(), 0, 65534), 0);
    ::chmod(dir.c_str(), 02750);
    // The log and the shared-memory index get the same rights as the database, because a reader of
    // a database in WAL mode needs them too.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const std::string f = hives.hklmFile() + suffix;
        ASSERT_EQ(::chown(f.c_str(), 0, 65534), 0) << f;
        ::chmod(f.c_str(), 0640);
    }
    // The child joins group 65534 as a user who is not the owner, so the group's read bits are
    // what counts. It sets the roots again to open the files under its new identity.
    pid_t pid = Fork([&] {
        gid_t g = 65534;
        if (::setgroups(1, &g) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) return 10;
        NtxRegUseRoots(hives.machineRoot().c_str(), hives.userRoot().c_str());
        HKEY h = nullptr;
        // Asking for write access must fail when the key is opened, not first at a later write.
        LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "", 0, KEY_ALL_ACCESS, &h);
        if (rc != ERROR_ACCESS_DENIED) {
            std::fprintf(stderr, "open for writing: %d %s\n", rc, NtxRegHiveStatus(HKEY_LOCAL_MACHINE).c_str());
            return 2;
        }
        rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "", 0, KEY_READ, &h);
        if (rc != ERROR_SUCCESS) {
            std::fprintf(stderr, "open for reading: %d %s\n", rc, NtxRegHiveStatus(HKEY_LOCAL_MACHINE).c_str());
            return 3;
        }
        if (regtest::Read(h, "Path") != std::string("/opt/ntx") + '\0') return 4;
        // Goes through the predefined key and not through `h`, which was opened for reading only,
        // so the refusal comes from the file and not from the handle's rights.
        if (regtest::SetSz(HKEY_LOCAL_MACHINE, "Path", "/x") != ERROR_ACCESS_DENIED) return 5;
        return 0;
    });
    const int childRc = WaitExit(pid);
    if (childRc == 10) GTEST_SKIP() << "this system does not let a child change its limits or identity";
    EXPECT_EQ(childRc, 0);
}

}  // namespace
