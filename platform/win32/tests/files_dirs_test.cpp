// Find, copy, move, folders and attributes.
#include "files_test_util.h"
#include "ntx_win32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using filetest::readAll;
using filetest::writeAll;
using filetest::exists;

// Checks the Win32-style calls for finding, copying, moving, creating, removing and marking files
// against a real POSIX file system. Tests build paths with the fixture's at(), set up or inspect
// the disk with plain POSIX calls and small helpers, and compare return value, last error and the
// state left on disk. Many cases sit in tables run by one loop, and some tables depend on row
// order because later rows use what earlier ones left. NtxFaultInject makes a chosen call fail, so
// error paths that are hard to provoke can be checked too.
std::vector<std::string> folderNames(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    // The condition only guards against a folder that could not be opened, which yields an empty
    // list; the loop itself ends when readdir returns null.
    while (d)
        if (struct dirent* e = ::readdir(d)) {
            // strcmp gives 0 on a match, so a name is kept only if it differs from both dot
            // entries.
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
        } else {
            break;
        }
    if (d) ::closedir(d);
    // readdir promises no order, and callers compare with a fixed list in byte order.
    std::sort(names.begin(), names.end());
    return names;
}

class DirsTest : public filetest::FolderTest {
protected:
    DirsTest() : FolderTest("d") {}
};

// Runs one whole search and returns the names in the order found. The error is that of
// FindFirstFile if the search never started, else the one left by the FindNextFile that ended it.
// It is read before FindClose, which could overwrite it.
std::vector<std::string> findAll(const std::string& pattern, DWORD* error) {
    std::vector<std::string> names;
    WIN32_FIND_DATA fd;
    HANDLE h = FindFirstFile(pattern.c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) {
        *error = GetLastError();
        return names;
    }
    // FindFirstFile has already filled fd with the first match, so the name is stored before
    // FindNextFile is asked for another.
    do names.push_back(fd.cFileName);
    while (FindNextFile(h, &fd));
    *error = GetLastError();
    EXPECT_TRUE(FindClose(h));
    return names;
}

TEST_F(DirsTest, FindOrderPatternsAndCodes) {
    // Each file holds its own name as content, which is where the size of 4 expected for "Zeta"
    // below comes from.
    for (const char* f : {"b.job", "A.JOB", "c.txt", "Zeta", "a.jobs", "noext"}) writeAll(at(f), f);
    ::mkdir(at("sub").c_str(), 0755);
    using V = std::vector<std::string>;
    // The expected lists pin order as well as matching. Case is ignored in both: "Zeta" comes
    // after "sub", though byte order would put it before "a.jobs", and "*.JOB*" finds "b.job".
    // "*.*" also takes names without a dot such as "noext", while "*.job" must not take "a.jobs".
    // A folder without a match gives a different code from a folder that is missing or is really a
    // file.
    struct Case {
        std::string pattern;
        V names;
        DWORD error;  // after the last name, or of FindFirstFile
    } cases[] = {
        {at("*.*"), {".", "..", "A.JOB", "a.jobs", "b.job", "c.txt", "noext", "sub", "Zeta"}, ERROR_NO_MORE_FILES},
        {at("*"), {".", "..", "A.JOB", "a.jobs", "b.job", "c.txt", "noext", "sub", "Zeta"}, ERROR_NO_MORE_FILES},
        {at("*.job"), {"A.JOB", "b.job"}, ERROR_NO_MORE_FILES},
        {at("*.JOB*"), {"A.JOB", "a.jobs", "b.job"}, ERROR_NO_MORE_FILES},
        {at("?.txt"), {"c.txt"}, ERROR_NO_MORE_FILES},
        {at("z*"), {"Zeta"}, ERROR_NO_MORE_FILES},
        {at("C.TXT"), {"c.txt"}, ERROR_NO_MORE_FILES},
        {at("*.none"), {}, ERROR_FILE_NOT_FOUND},
        {at("missing/*.*"), {}, ERROR_PATH_NOT_FOUND},
        {at("c.txt/*"), {}, ERROR_PATH_NOT_FOUND},
    };
    for (const auto& c : cases) {
        DWORD err = 0;
        EXPECT_EQ(findAll(c.pattern, &err), c.names) << c.pattern;
        EXPECT_EQ(err, c.error) << c.pattern;
    }

    WIN32_FIND_DATA fd;
    HANDLE h = FindFirstFile(at("*").c_str(), &fd);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The checks inside the loop run only if the entry turns up, so these flags prove that both
    // were met.
    bool sawSub = false, sawFile = false;
    do {
        if (std::strcmp(fd.cFileName, "sub") == 0) {
            sawSub = true;
            EXPECT_TRUE(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
        }
        if (std::strcmp(fd.cFileName, "Zeta") == 0) {
            sawFile = true;
            EXPECT_FALSE(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
            EXPECT_EQ(fd.nFileSizeLow, 4u);
            EXPECT_EQ(fd.nFileSizeHigh, 0u);
            // FILETIME counts 100 ns steps from 1601, so the high half of any present-day time is
            // nonzero.
            EXPECT_NE(fd.ftLastWriteTime.dwHighDateTime, 0u);
            EXPECT_EQ(fd.cAlternateFileName[0], 0);
        }
    } while (FindNextFile(h, &fd));
    EXPECT_TRUE(sawSub && sawFile);
    EXPECT_TRUE(FindClose(h));
    // After the close the handle value must be refused by both FindNextFile and a second
    // FindClose.
    EXPECT_FALSE(FindNextFile(h, &fd));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(FindClose(h));

    // A file handle is no find handle.
    HANDLE file = CreateFile(at("c.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // The refused FindClose must also leave the file open, since the HandleClose below has to
    // succeed on the same handle.
    EXPECT_FALSE(FindClose(file));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_TRUE(ntx::HandleClose(file));
}

TEST_F(DirsTest, ManySearchesOpenAtOnce) {
    for (int i = 0; i < 3; ++i) writeAll(at("f" + std::to_string(i)), "");
    std::vector<HANDLE> finds;
    WIN32_FIND_DATA fd;
    for (int i = 0; i < 20; ++i) {
        HANDLE h = FindFirstFile(at("f*").c_str(), &fd);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        EXPECT_STREQ(fd.cFileName, "f0");
        finds.push_back(h);
    }
    // Each search keeps its own place.
    for (size_t i = 0; i < finds.size(); i += 2) ASSERT_TRUE(FindNextFile(finds[i], &fd));
    // Searches with an even index were moved on once above, from "f0" to "f1", so their next name
    // is "f2"; the odd ones still stand at "f0" and get "f1".
    for (size_t i = 0; i < finds.size(); ++i) {
        ASSERT_TRUE(FindNextFile(finds[i], &fd));
        EXPECT_STREQ(fd.cFileName, i % 2 ? "f1" : "f2");
    }
    for (HANDLE h : finds) EXPECT_TRUE(FindClose(h));
}

TEST_F(DirsTest, CopyFileCodes) {
    writeAll(at("src"), "new data");
    ::chmod(at("src").c_str(), 0640);
    // The source has mode 0640 and every successful copy must end up with it, including the last
    // row, where an existing target is replaced.
    struct Case {
        bool targetExists;
        BOOL failIfExists;
        bool ok;
        DWORD error;
        const char* after;
    } cases[] = {
        {false, TRUE, true, 0, "new data"},
        {false, FALSE, true, 0, "new data"},
        {true, TRUE, false, ERROR_FILE_EXISTS, "old"},
        {true, FALSE, true, 0, "new data"},
    };
    // Rows get targets dst0 to dst3 in turn; the list of names at the end of the test counts on
    // this.
    int n = 0;
    for (const auto& c : cases) {
        std::string dst = at("dst" + std::to_string(n++));
        if (c.targetExists) writeAll(dst, "old");
        // Cleared so that the 0 expected in the successful rows can't be spoilt by a code from an
        // earlier call.
        SetLastError(0);
        EXPECT_EQ(CopyFile(at("src").c_str(), dst.c_str(), c.failIfExists) != 0, c.ok) << dst;
        EXPECT_EQ(GetLastError(), c.error) << dst;
        EXPECT_EQ(readAll(dst), c.after) << dst;
        if (c.ok) {
            struct stat st;
            ASSERT_EQ(::stat(dst.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0640u);
        }
    }
    ::mkdir(at("folder").c_str(), 0755);
    // Each row fails for another reason: no source, no target folder, a folder as source, a folder
    // as target. The last argument is FALSE, so an existing target is not refused just for
    // existing.
    struct Bad {
        std::string from, to;
        DWORD error;
    } bad[] = {
        {at("nothing"), at("x"), ERROR_FILE_NOT_FOUND},
        {at("src"), at("nodir/x"), ERROR_PATH_NOT_FOUND},
        {at("folder"), at("x"), ERROR_ACCESS_DENIED},
        {at("src"), at("folder"), ERROR_ACCESS_DENIED},
    };
    for (const auto& b : bad) {
        EXPECT_FALSE(CopyFile(b.from.c_str(), b.to.c_str(), FALSE)) << b.from << " -> " << b.to;
        EXPECT_EQ(GetLastError(), b.error) << b.from << " -> " << b.to;
    }
    // Without the fault this copy would succeed, as dst0 exists and may be overwritten; the
    // failure and its code therefore come from the injection.
    NtxFaultInject("CopyFile", "*/dst0", ERROR_DISK_FULL, 1);
    EXPECT_FALSE(CopyFile(at("src").c_str(), at("dst0").c_str(), FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));

    // Nothing but the files made on purpose: no copies left beside them.
    EXPECT_EQ(folderNames(dir), (std::vector<std::string>{"dst0", "dst1", "dst2", "dst3", "folder", "src"}));
}

// A copy that fails half-way (the file size limit here) leaves the old
// target as it was and no partial file beside it.
TEST_F(DirsTest, FailedCopyLeavesNoHalfTarget) {
    writeAll(at("big"), std::string(200000, 'b'));
    writeAll(at("target"), "old");
    // The size limit applies to a whole process, and a lowered hard limit can't be raised again
    // without privilege, so it is set in a child.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // The source has 200000 bytes, so writing stops at half. With SIGXFSZ ignored the write
        // fails with an error instead of killing the child.
        struct rlimit lim{100000, 100000};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        // The child reports through its exit code: 0 for the expected failure, 1 if the copy
        // succeeded, 2 for another error. _exit keeps it from returning into the test runner and
        // running the fixture's teardown a second time.
        BOOL ok = CopyFile(at("big").c_str(), at("target").c_str(), FALSE);
        DWORD err = GetLastError();
        ::_exit(ok ? 1 : (err == ERROR_FILE_TOO_LARGE ? 0 : 2));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // False if a signal ended the child, in which case the exit code would mean nothing.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readAll(at("target")), "old");
    EXPECT_EQ(folderNames(dir), (std::vector<std::string>{"big", "target"}));
}

TEST_F(DirsTest, MoveFileCodes) {
    writeAll(at("a"), "A");
    writeAll(at("b"), "B");
    EXPECT_FALSE(MoveFile(at("a").c_str(), at("b").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // A refused move must leave both files untouched; the replacing move below starts from this
    // state.
    EXPECT_EQ(readAll(at("a")), "A");
    EXPECT_EQ(readAll(at("b")), "B");

    EXPECT_TRUE(MoveFileEx(at("a").c_str(), at("b").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_FALSE(exists(at("a")));
    EXPECT_EQ(readAll(at("b")), "A");

    EXPECT_TRUE(MoveFile(at("b").c_str(), at("c").c_str()));
    EXPECT_EQ(readAll(at("c")), "A");

    ::mkdir(at("dir").c_str(), 0755);
    writeAll(at("dir/inner"), "i");
    // A folder moves together with what it holds.
    EXPECT_TRUE(MoveFile(at("dir").c_str(), at("dir2").c_str()));
    EXPECT_EQ(readAll(at("dir2/inner")), "i");

    // A missing source file and a missing folder on either side give different codes. In the last
    // row even MOVEFILE_REPLACE_EXISTING doesn't let a file take the place of a folder.
    struct Bad {
        std::string from, to;
        DWORD flags, error;
    } bad[] = {
        {at("gone"), at("x"), 0, ERROR_FILE_NOT_FOUND},
        {at("nodir/gone"), at("x"), 0, ERROR_PATH_NOT_FOUND},
        {at("c"), at("nodir/x"), 0, ERROR_PATH_NOT_FOUND},
        {at("c"), at("dir2"), MOVEFILE_REPLACE_EXISTING, ERROR_ACCESS_DENIED},
    };
    for (const auto& b : bad) {
        EXPECT_FALSE(MoveFileEx(b.from.c_str(), b.to.c_str(), b.flags)) << b.from << " -> " << b.to;
        EXPECT_EQ(GetLastError(), b.error) << b.from << " -> " << b.to;
    }
    // With the fault set, the source must stay and no target may appear, although "c" exists and
    // "d" is free.
    NtxFaultInject("MoveFile", nullptr, ERROR_ACCESS_DENIED, 1);
    EXPECT_FALSE(MoveFile(at("c").c_str(), at("d").c_str()));
    EXPECT_TRUE(exists(at("c")));
    EXPECT_FALSE(exists(at("d")));
}

TEST_F(DirsTest, MoveAcrossFileSystems) {
    struct stat here, shm;
    // The device numbers are compared only once both stat calls have filled their structs. On
    // equal devices the move would be a plain rename, so there is nothing to test.
    if (::stat(dir.c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    // The process id keeps runs at the same time apart. The target lies outside the fixture's
    // folder, so the test removes it itself.
    std::string other = "/dev/shm/ntx-move-" + std::to_string(::getpid());
    writeAll(at("m"), "moved");
    // With no flags MoveFileEx must refuse to cross devices and leave "m" in place; the plain
    // MoveFile that follows needs it and is expected to carry the content over.
    EXPECT_FALSE(MoveFileEx(at("m").c_str(), other.c_str(), 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SAME_DEVICE));
    EXPECT_TRUE(MoveFile(at("m").c_str(), other.c_str()));
    EXPECT_FALSE(exists(at("m")));
    EXPECT_EQ(readAll(other), "moved");
    ::unlink(other.c_str());
}

TEST_F(DirsTest, FolderCodes) {
    // The rows are one sequence, not separate cases: "x" must exist for the second row to fail,
    // and it can be removed only after "x/y" is gone. Reordering them changes the expected codes.
    struct Step {
        bool create;  // else remove
        std::string path;
        bool ok;
        DWORD error;
    } steps[] = {
        {true, at("x"), true, 0},
        {true, at("x"), false, ERROR_ALREADY_EXISTS},
        {true, at("no/x"), false, ERROR_PATH_NOT_FOUND},
        {true, at("x/y"), true, 0},
        {false, at("x"), false, ERROR_DIR_NOT_EMPTY},
        {false, at("x/y"), true, 0},
        {false, at("x"), true, 0},
        {false, at("x"), false, ERROR_FILE_NOT_FOUND},
        {false, at("no/x"), false, ERROR_PATH_NOT_FOUND},
        {false, at("file"), false, ERROR_DIRECTORY},
    };
    writeAll(at("file"), "");
    for (const auto& s : steps) {
        SetLastError(0);
        BOOL ok = s.create ? CreateDirectory(s.path.c_str(), nullptr) : RemoveDirectory(s.path.c_str());
        EXPECT_EQ(ok != 0, s.ok) << (s.create ? "create " : "remove ") << s.path;
        EXPECT_EQ(GetLastError(), s.error) << (s.create ? "create " : "remove ") << s.path;
    }
    // The fault is tied to a path pattern, so "faulty" fails and is not created while "fine" still
    // works.
    NtxFaultInject("CreateDirectory", "*/faulty", ERROR_ACCESS_DENIED, -1);
    EXPECT_FALSE(CreateDirectory(at("faulty").c_str(), nullptr));
    EXPECT_FALSE(exists(at("faulty")));
    EXPECT_TRUE(CreateDirectory(at("fine").c_str(), nullptr));
}

TEST_F(DirsTest, Attributes) {
    writeAll(at("f"), "x");
    ::mkdir(at("d").c_str(), 0755);
    // A plain writable file reports ARCHIVE, not NORMAL.
    EXPECT_EQ(GetFileAttributes(at("f").c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_EQ(GetFileAttributes(at("d").c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_EQ(GetFileAttributes(at("none").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(GetFileAttributes(at("no/none").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

    ::chmod(at("f").c_str(), 0664);
    // Read-only is kept in the mode bits: all three write bits go, so 0664 becomes 0444.
    ASSERT_TRUE(SetFileAttributes(at("f").c_str(), FILE_ATTRIBUTE_READONLY));
    struct stat st;
    ASSERT_EQ(::stat(at("f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    EXPECT_EQ(GetFileAttributes(at("f").c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY));
    // NORMAL must bring back 0664 exactly, not 0644 or 0666, though 0444 alone no longer tells who
    // could write. The file then reads as ARCHIVE again, not as the NORMAL that was set.
    ASSERT_TRUE(SetFileAttributes(at("f").c_str(), FILE_ATTRIBUTE_NORMAL));
    ASSERT_EQ(::stat(at("f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0664u);
    EXPECT_EQ(GetFileAttributes(at("f").c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_FALSE(SetFileAttributes(at("none").c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

}  // namespace
