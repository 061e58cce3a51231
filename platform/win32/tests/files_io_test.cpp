// CreateFile and the file handle operations; temp names, paths, the device
// hook, fault injection and the backslash count.
#include "files_test_util.h"
#include "ntx_win32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using filetest::readAll;
using filetest::writeAll;
using filetest::exists;

void closeH(HANDLE h) { EXPECT_TRUE(ntx::HandleClose(h)); }

// A fresh folder per test under the test's user root.
class FilesTest : public filetest::FolderTest {
protected:
    FilesTest() : FolderTest("t") {}
};

// Set before a call and equal to none of the codes in the table, so finding it afterwards proves
// that the call left the last error alone.
constexpr DWORD kUntouched = 0xC0FFEE;

// The two ALWAYS dispositions set the last error even on success: 0 for a new file and
// ERROR_ALREADY_EXISTS for an old one, so a caller can tell which it got. CREATE_NEW reports a
// folder as an existing file, while the other valid dispositions tested on a folder deny access.
TEST_F(FilesTest, DispositionTable) {
    enum Pre { None, File, Folder, NoParent };
    struct Case {
        DWORD disposition;
        Pre pre;
        bool ok;
        DWORD lastError;  // kUntouched: success leaves it alone
        const char* after;  // file content afterwards; nullptr: no file
    } cases[] = {
        {CREATE_NEW, None, true, kUntouched, ""},
        {CREATE_NEW, File, false, ERROR_FILE_EXISTS, "old"},
        {CREATE_NEW, Folder, false, ERROR_FILE_EXISTS, nullptr},
        {CREATE_NEW, NoParent, false, ERROR_PATH_NOT_FOUND, nullptr},
        {CREATE_ALWAYS, None, true, 0, ""},
        {CREATE_ALWAYS, File, true, ERROR_ALREADY_EXISTS, ""},
        {CREATE_ALWAYS, Folder, false, ERROR_ACCESS_DENIED, nullptr},
        {CREATE_ALWAYS, NoParent, false, ERROR_PATH_NOT_FOUND, nullptr},
        {OPEN_EXISTING, None, false, ERROR_FILE_NOT_FOUND, nullptr},
        {OPEN_EXISTING, File, true, kUntouched, "old"},
        {OPEN_EXISTING, Folder, false, ERROR_ACCESS_DENIED, nullptr},
        {OPEN_EXISTING, NoParent, false, ERROR_PATH_NOT_FOUND, nullptr},
        {OPEN_ALWAYS, None, true, 0, ""},
        {OPEN_ALWAYS, File, true, ERROR_ALREADY_EXISTS, "old"},
        {OPEN_ALWAYS, Folder, false, ERROR_ACCESS_DENIED, nullptr},
        {OPEN_ALWAYS, NoParent, false, ERROR_PATH_NOT_FOUND, nullptr},
        {TRUNCATE_EXISTING, None, false, ERROR_FILE_NOT_FOUND, nullptr},
        {TRUNCATE_EXISTING, File, true, kUntouched, ""},
        {TRUNCATE_EXISTING, Folder, false, ERROR_ACCESS_DENIED, nullptr},
        {0, None, false, ERROR_INVALID_PARAMETER, nullptr},
        {6, File, false, ERROR_INVALID_PARAMETER, "old"},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string path = at("case" + std::to_string(n++));
        if (c.pre == File) writeAll(path, "old");
        if (c.pre == Folder) ::mkdir(path.c_str(), 0755);
        // The first such path is case3/missing/file, and case3 doesn't exist either. A folder
        // missing on the way gives ERROR_PATH_NOT_FOUND; only the last name missing gives
        // ERROR_FILE_NOT_FOUND.
        if (c.pre == NoParent) path += "/missing/file";
        SCOPED_TRACE(path + " disposition " + std::to_string(c.disposition));
        SetLastError(kUntouched);
        HANDLE h = CreateFile(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, c.disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.ok);
        // Read before the handle is closed, since a later call may set a code of its own.
        EXPECT_EQ(GetLastError(), c.lastError);
        if (h != INVALID_HANDLE_VALUE) closeH(h);
        if (c.after) {
            EXPECT_EQ(readAll(path), c.after);
        } else if (c.pre != Folder) {
            // Folder rows are left out, because the folder itself is still at that path.
            EXPECT_FALSE(exists(path));
        }
    }
    // TRUNCATE_EXISTING needs write access.
    writeAll(at("ro"), "keep");
    EXPECT_EQ(CreateFile(at("ro").c_str(), GENERIC_READ, 0, nullptr, TRUNCATE_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // The content shows that the refusal comes before the file is cut.
    EXPECT_EQ(readAll(at("ro")), "keep");
}

TEST_F(FilesTest, NewFileModes) {
    ::umask(022);
    // The umask of 022 set above makes the mode checks below independent of the shell that runs
    // the test.
    HANDLE h = CreateFile(at("plain").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    closeH(h);
    h = CreateFile(at("temp").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    closeH(h);
    struct stat st;
    ASSERT_EQ(::stat(at("plain").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    ASSERT_EQ(::stat(at("temp").c_str(), &st), 0);
    // The umask alone would still let group and others read, so 0600 comes from the temporary
    // attribute.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Descriptors never leak into children.
    h = CreateFile(at("plain").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    auto obj = ntx::HandleLookup(h);
    ASSERT_TRUE(obj);
    // The flag is read from the descriptor behind the handle; with it set, a program started by
    // exec doesn't inherit the open file.
    EXPECT_TRUE(::fcntl(obj->fd(), F_GETFD) & FD_CLOEXEC);
    closeH(h);
}

// Two opens go together only if each one's access is allowed by the other's share mode. With W/SRW
// then R/SR the second is refused, although the first shares everything, because the second
// doesn't share writing with the writer already there. Append counts as writing. An open with no
// access neither blocks nor is blocked: 0/0 and RW/0 agree in both orders.
TEST_F(FilesTest, ShareModesWithinTheProcess) {
    const DWORD R = GENERIC_READ, W = GENERIC_WRITE, RW = R | W, A = FILE_APPEND_DATA;
    const DWORD SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE, SRW = SR | SW;
    struct Case {
        DWORD access1, share1, access2, share2;
        bool secondOpens;
    } cases[] = {
        {R, SR, R, SR, true},      {R, SR, W, SRW, false},  {R, 0, R, SRW, false},  {R, SRW, W, SRW, true},
        {W, SR, R, SRW, true},     {W, SR, W, SRW, false},  {W, SRW, R, SR, false},  {W, SRW, RW, SRW, true}, {A, SRW, A, SRW, true},
        {A, SR, A, SRW, false},    {0, 0, RW, 0, true},     {RW, 0, 0, 0, true},
    };
    writeAll(at("f"), "data");
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.access1 << "/" << c.share1 << " then " << c.access2 << "/"
                                          << c.share2);
        // This open must succeed in every round, which also shows that the closes of the round
        // before gave up their claims.
        HANDLE h1 = CreateFile(at("f").c_str(), c.access1, c.share1, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h1, INVALID_HANDLE_VALUE);
        HANDLE h2 = CreateFile(at("f").c_str(), c.access2, c.share2, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(h2 != INVALID_HANDLE_VALUE, c.secondOpens);
        if (h2 == INVALID_HANDLE_VALUE) EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        else closeH(h2);
        closeH(h1);
    }

    // A refused CREATE_ALWAYS truncates nothing; closing the first handle
    // lifts the refusal.
    HANDLE h1 = CreateFile(at("f").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h1, INVALID_HANDLE_VALUE);
    EXPECT_EQ(CreateFile(at("f").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(readAll(at("f")), "data");
    closeH(h1);
    // Share mode 0 asks for the file alone, which is possible now that the first handle is closed.
    HANDLE h2 = CreateFile(at("f").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h2, INVALID_HANDLE_VALUE);
    closeH(h2);
    EXPECT_EQ(readAll(at("f")), "");
}

TEST_F(FilesTest, ReadWritePointerAndSize) {
    HANDLE h = CreateFile(at("io").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "hello world", 11, &n, nullptr));
    EXPECT_EQ(n, 11u);

    // The moves run in order, each from where the last one ended: 11 after the write, 11 - 5 = 6,
    // 6 + 2 = 8, then 0, then 100, which is past the end and still allowed.
    struct Move {
        LONG distance;
        DWORD method;
        DWORD want;
    } moves[] = {{0, FILE_CURRENT, 11}, {-5, FILE_END, 6}, {2, FILE_CURRENT, 8}, {0, FILE_BEGIN, 0}, {100, FILE_BEGIN, 100}};
    for (const auto& m : moves) EXPECT_EQ(SetFilePointer(h, m.distance, nullptr, m.method), m.want);

    // Before the start: refused, the pointer stays.
    EXPECT_EQ(SetFilePointer(h, -101, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, 7), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // The pointer is still at 100, so neither the move to -1 nor the unknown method changed it.
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 100u);

    // Reading at and past the end: TRUE with 0 bytes.
    char buf[32] = {};
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(n, 0u);
    // Had the move to 100 grown the file, this read would bring more than the five bytes from 6 to
    // 11.
    SetFilePointer(h, 6, nullptr, FILE_BEGIN);
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "world");

    // 64-bit offsets: 5 GiB into a sparse file.
    LONG high = 1;
    // High word 1 and low word 0x40000000 make the offset 0x140000000. The low word is the answer,
    // and the high word is written back through the pointer.
    EXPECT_EQ(SetFilePointer(h, 0x40000000, &high, FILE_BEGIN), 0x40000000u);
    EXPECT_EQ(high, 1);
    ASSERT_TRUE(WriteFile(h, "x", 1, &n, nullptr));
    DWORD sizeHigh = 0;
    // One byte written at that offset makes the size the offset plus 1.
    EXPECT_EQ(GetFileSize(h, &sizeHigh), 0x40000001u);
    EXPECT_EQ(sizeHigh, 1u);
    LARGE_INTEGER size;
    ASSERT_TRUE(GetFileSizeEx(h, &size));
    EXPECT_EQ(size.QuadPart, 0x140000001LL);

    // SetEndOfFile cuts at the pointer.
    SetFilePointer(h, 5, nullptr, FILE_BEGIN);
    // The pointer stands at 5, so the cut drops the far byte and leaves only hello.
    ASSERT_TRUE(SetEndOfFile(h));
    EXPECT_EQ(GetFileSize(h, nullptr), 5u);
    EXPECT_TRUE(FlushFileBuffers(h));
    EXPECT_EQ(GetFileType(h), static_cast<DWORD>(FILE_TYPE_DISK));
    closeH(h);
    EXPECT_EQ(readAll(at("io")), "hello");

    // Reads need read access and writes write access: 5.
    HANDLE r = CreateFile(at("io").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    // Both handles share reading and writing; otherwise this open would fail on sharing before the
    // access checks are reached.
    HANDLE w = CreateFile(at("io").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(r, INVALID_HANDLE_VALUE);
    ASSERT_NE(w, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(WriteFile(r, "x", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(ReadFile(w, buf, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(SetEndOfFile(r));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    closeH(r);
    closeH(w);

    // A closed or made-up handle: 6 everywhere.
    for (HANDLE bad : {r, INVALID_HANDLE_VALUE, reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0xFFFFFFFFu)),
                       static_cast<HANDLE>(nullptr)}) {
        // The handles tried are the closed r, the invalid value, the same value cut to 32 bits and
        // widened with zeros, which is a different pointer in a 64-bit process, and null.
        EXPECT_FALSE(ReadFile(bad, buf, 1, &n, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        // INVALID_FILE_SIZE can also be the low word of a real size, so the last error has to
        // settle it.
        EXPECT_EQ(GetFileSize(bad, nullptr), INVALID_FILE_SIZE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        EXPECT_EQ(GetFileType(bad), static_cast<DWORD>(FILE_TYPE_UNKNOWN));
    }
}

// An OVERLAPPED given to a disk file names the offset; the operation is
// complete on return.
TEST_F(FilesTest, OverlappedOffsetsAndDescriptors) {
    HANDLE h = CreateFile(at("ov").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "0123456789", 10, &n, nullptr));
    OVERLAPPED ov{};
    // The offset wins over the file pointer, which stands at 10 after the first write: abc
    // replaces 345, and the file stays ten bytes long.
    ov.Offset = 3;
    ASSERT_TRUE(WriteFile(h, "abc", 3, &n, &ov));
    DWORD got = 0;
    ASSERT_TRUE(GetOverlappedResult(h, &ov, &got, TRUE));
    EXPECT_EQ(got, 3u);
    // Cleared so that nothing from the write is left in it. Offset 2 then gives one old byte and
    // the three new ones.
    ov = OVERLAPPED{};
    ov.Offset = 2;
    char buf[8] = {};
    ASSERT_TRUE(ReadFile(h, buf, 4, &n, &ov));
    EXPECT_EQ(std::string(buf, n), "2abc");
    ASSERT_TRUE(GetOverlappedResult(h, &ov, &got, FALSE));
    EXPECT_EQ(got, 4u);
    EXPECT_FALSE(GetOverlappedResult(h, nullptr, &got, FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    // The descriptor still belongs to the handle: the test uses it but doesn't close it, and
    // closing the handle must still succeed.
    int fd = NtxHandleToFd(h);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, 10);
    closeH(h);
    EXPECT_EQ(readAll(at("ov")), "012abc6789");
    EXPECT_EQ(NtxHandleToFd(h), -1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    WIN32_FIND_DATA fdata;
    HANDLE find = FindFirstFile(at("*").c_str(), &fdata);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    // A find handle is open and valid but has no descriptor to give, so it gets the same answer as
    // a closed handle.
    EXPECT_EQ(NtxHandleToFd(find), -1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_TRUE(FindClose(find));
}

TEST_F(FilesTest, FileTimesAndTypes) {
    HANDLE h = CreateFile(at("t").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // 2001-02-03 04:05:06 UTC as FILETIME.
    const uint64_t when = (981173106ull * 10000000ull) + 116444736000000000ull;
    // The casts split the 64-bit count into low and high words. FILETIME counts steps of 100 ns
    // from 1601, hence the seconds times 10,000,000 plus the distance to 1970. The same seconds
    // must come back as st_mtime below, which checks the conversion from the other side.
    FILETIME ft{static_cast<DWORD>(when), static_cast<DWORD>(when >> 32)};
    ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &ft));
    FILETIME got{}, created{};
    ASSERT_TRUE(GetFileTime(h, &created, nullptr, &got));
    EXPECT_EQ(got.dwLowDateTime, ft.dwLowDateTime);
    EXPECT_EQ(got.dwHighDateTime, ft.dwHighDateTime);
    EXPECT_NE(created.dwHighDateTime, 0u);
    closeH(h);
    struct stat st;
    ASSERT_EQ(::stat(at("t").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 981173106);

    HANDLE dev = CreateFile("/dev/null", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(dev, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileType(dev), static_cast<DWORD>(FILE_TYPE_CHAR));
    closeH(dev);
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
    // Opening a FIFO for both reading and writing doesn't wait on Linux; a plain read-only open
    // would block until a writer came.
    HANDLE pipe = CreateFile(at("fifo").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileType(pipe), static_cast<DWORD>(FILE_TYPE_PIPE));
    // A pipe has no position, so even asking for it fails.
    EXPECT_EQ(SetFilePointer(pipe, 0, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    closeH(pipe);
}

TEST_F(FilesTest, DeleteFileCodes) {
    writeAll(at("gone"), "x");
    // The handle shares nothing, yet the delete below works: the name goes at once, and the handle
    // can still be closed normally.
    HANDLE open = CreateFile(at("gone").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(open, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(DeleteFile(at("gone").c_str()));  // an open file can go
    EXPECT_FALSE(exists(at("gone")));
    closeH(open);
    ::mkdir(at("sub").c_str(), 0755);
    // The codes separate a missing last name, a missing folder on the way, and a path that exists
    // but is a folder.
    struct Case {
        std::string path;
        DWORD code;
    } cases[] = {{at("gone"), ERROR_FILE_NOT_FOUND}, {at("nodir/x"), ERROR_PATH_NOT_FOUND}, {at("sub"), ERROR_ACCESS_DENIED}};
    for (const auto& c : cases) {
        EXPECT_FALSE(DeleteFile(c.path.c_str())) << c.path;
        EXPECT_EQ(GetLastError(), c.code) << c.path;
    }
}

// Appends from several processes land whole, never mixed inside a line.
TEST_F(FilesTest, AppendsFromTwoProcessesNeverInterleave) {
    const std::string path = at("trace.log");
    const int kLines = 400;
    std::vector<pid_t> kids;
    for (int k = 0; k < 2; ++k) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Each child opens the file for itself, and OPEN_ALWAYS lets whichever comes first
            // create it.
            HANDLE h = CreateFile(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                  0, nullptr);
            // The exit code names the step that failed: 2 for the open, 3 for a failed or short
            // write. _exit keeps the child from running the parent's remaining tests and cleanup.
            if (h == INVALID_HANDLE_VALUE) ::_exit(2);
            for (int i = 0; i < kLines; ++i) {
                std::string line = "writer" + std::to_string(k) + " line " + std::to_string(i) + " " +
                                   std::string(static_cast<size_t>(50 + (i * 37) % 300), static_cast<char>('a' + k)) + "\n";
                DWORD n;
                if (!WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &n, nullptr) || n != line.size()) ::_exit(3);
            }
            ::_exit(0);
        }
        kids.push_back(pid);
    }
    for (pid_t pid : kids) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::istringstream in(readAll(path));
    std::string line;
    // Holds the next line number due from each writer; it starts at 0 because the map creates
    // missing entries as zero.
    std::map<int, int> next;
    std::regex shape(R"(writer([01]) line (\d+) ([ab]+))");
    while (std::getline(in, line)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, shape)) << line.substr(0, 80);
        int k = std::stoi(m[1]);
        // Lines of the two writers may alternate freely, but each writer's own lines must come in
        // order without a gap.
        EXPECT_EQ(std::stoi(m[2]), next[k]++);
        // The pattern accepts a mix of a and b; this check doesn't, and it ties the letter to the
        // writer's number.
        EXPECT_EQ(m[3].str(), std::string(m[3].length(), static_cast<char>('a' + k)));
    }
    // Catches lines lost at the end, which the order check can't see.
    EXPECT_EQ(next[0], kLines);
    EXPECT_EQ(next[1], kLines);
}

TEST_F(FilesTest, AppendOnlyHandleWritesAtTheEnd) {
    writeAll(at("a"), "start\n");
    HANDLE h = CreateFile(at("a").c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    HANDLE other = CreateFile(at("a").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    DWORD n;
    // These 11 bytes cover the six old ones and move the end from 6 to 11 after h was opened. The
    // append has to find the new end; at the old one it would overwrite the second line.
    ASSERT_TRUE(WriteFile(other, "START\nmore\n", 11, &n, nullptr));
    SetFilePointer(h, 0, nullptr, FILE_BEGIN);  // moving does not matter
    ASSERT_TRUE(WriteFile(h, "end\n", 4, &n, nullptr));
    closeH(other);
    closeH(h);
    EXPECT_EQ(readAll(at("a")), "START\nmore\nend\n");
}

// The prefix is cut to three characters, and the number follows as at least four upper-case hex
// digits. Passing 0 makes the call pick a number and create the file, empty and open to its owner
// only, which reserves the name.
TEST_F(FilesTest, TempFileNames) {
    char name[MAX_PATH];
    UINT u = GetTempFileName(dir.c_str(), "~abcdef", 0, name);
    ASSERT_NE(u, 0u);
    // Sixteen bytes are enough even for eight digits: 3 + 8 + 4 and the final zero.
    char want[16];
    wsprintf(want, "~ab%04X.TMP", u);
    EXPECT_EQ(std::string(name), dir + "/" + want);
    struct stat st;
    ASSERT_EQ(::stat(name, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);

    // A number given: the name only, nothing made.
    EXPECT_EQ(GetTempFileName((dir + "/").c_str(), "x", 0x1a2b, name), 0x1a2bu);
    // The slash at the end of the folder isn't doubled.
    EXPECT_EQ(std::string(name), dir + "/x1A2B.TMP");
    EXPECT_FALSE(exists(name));

    EXPECT_EQ(GetTempFileName(at("missing").c_str(), "~", 0, name), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    // A slash in the prefix would point into another folder.
    EXPECT_EQ(GetTempFileName(dir.c_str(), "a/b", 0, name), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// Names chosen by many threads at once never collide: GetTempFileName and
// a CREATE_NEW loop each create exclusively.
TEST_F(FilesTest, ExclusiveCreatesFromManyThreads) {
    const int kThreads = 8, kEach = 200;
    std::mutex lock;
    std::set<std::string> temps, numbered;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            int k = 0;  // every thread walks the same numbers
            for (int i = 0; i < kEach; ++i) {
                char name[MAX_PATH];
                ASSERT_NE(GetTempFileName(dir.c_str(), "~", 0, name), 0u);
                // A unique-name loop: try numbered names until one is new.
                std::string made;
                // The step runs once more after a success, so the next round begins past the name
                // just taken.
                for (; made.empty(); ++k) {
                    std::string candidate = at("u" + std::to_string(k));
                    HANDLE h = CreateFile(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
                    if (h != INVALID_HANDLE_VALUE) {
                        ntx::HandleClose(h);
                        made = candidate;
                    } else {
                        // A name that another thread still holds open must also answer
                        // ERROR_FILE_EXISTS, not a sharing error. A failed assert ends only this
                        // thread, and the totals below then come out short.
                        ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
                    }
                }
                // The lock covers only the sets, so the creates in different threads can really
                // overlap.
                std::lock_guard<std::mutex> g(lock);
                EXPECT_TRUE(temps.insert(name).second) << name;
                EXPECT_TRUE(numbered.insert(made).second) << made;
            }
        });
    }
    for (auto& t : threads) t.join();
    // Eight threads with 200 names each make 1600; a repeated name would leave the set smaller.
    EXPECT_EQ(temps.size(), static_cast<size_t>(kThreads * kEach));
    EXPECT_EQ(numbered.size(), static_cast<size_t>(kThreads * kEach));
}

TEST_F(FilesTest, FolderNames) {
    char buf[MAX_PATH];
    DWORD n = GetTempPath(sizeof buf, buf);
    const char* env = std::getenv("NTX_TEMP");
    // An empty NTX_TEMP counts as unset. This path ends in a slash, while the Windows and system
    // folders below do not.
    std::string want = (env && *env ? std::string(env) : ntx::UserRoot() + "/tmp") + "/";
    ASSERT_EQ(n, want.size());
    EXPECT_EQ(std::string(buf), want);
    struct stat st;
    ASSERT_EQ(::stat(buf, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    char small[4] = "abc";
    // A buffer that is too small is left alone, and the answer is the size needed with the final
    // zero. On success the zero isn't counted, so an answer below the buffer size means the path
    // was copied.
    EXPECT_EQ(GetTempPath(sizeof small, small), want.size() + 1);
    EXPECT_STREQ(small, "abc");

    n = GetWindowsDirectory(buf, sizeof buf);
    EXPECT_EQ(std::string(buf, n), ntx::UserRoot() + "/windows");
    ASSERT_EQ(::stat(buf, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    n = GetSystemDirectory(buf, sizeof buf);
    EXPECT_EQ(std::string(buf, n), ntx::MachineRoot() + "/windows/system");
    EXPECT_EQ(GetSystemDirectory(small, 2), n + 1);

    // Short names are the names themselves; missing paths give 2 or 3.
    writeAll(at("long name.txt"), "");
    std::string longName = at("long name.txt");
    EXPECT_EQ(GetShortPathName(longName.c_str(), buf, sizeof buf), longName.size());
    EXPECT_EQ(std::string(buf), longName);
    EXPECT_EQ(GetShortPathName(longName.c_str(), small, sizeof small), longName.size() + 1);
    EXPECT_EQ(GetShortPathName(at("nope").c_str(), buf, sizeof buf), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(GetShortPathName(at("nodir/nope").c_str(), buf, sizeof buf), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(FilesTest, TempFolderOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the folder away";
    std::string foreign = at("foreign");
    ASSERT_EQ(::mkdir(foreign.c_str(), 0700), 0);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    const char* old = std::getenv("NTX_TEMP");
    // A copy is kept because setenv may invalidate the text that getenv returned.
    std::string saved = old ? old : "";
    ::setenv("NTX_TEMP", foreign.c_str(), 1);
    char buf[MAX_PATH];
    // These checks don't stop the test when they fail, so the old setting is put back in either
    // case.
    EXPECT_EQ(GetTempPath(sizeof buf, buf), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    if (old) ::setenv("NTX_TEMP", saved.c_str(), 1);
    else ::unsetenv("NTX_TEMP");
}

TEST_F(FilesTest, FullPathsAndTheCurrentFolder) {
    char saved[4096];
    // The current folder belongs to the whole process. It is saved here and put back on the last
    // line, so later tests don't start in this test's folder.
    ASSERT_GT(GetCurrentDirectory(sizeof saved, saved), 0u);
    ::mkdir(at("a").c_str(), 0755);
    ASSERT_TRUE(SetCurrentDirectory(at("a").c_str()));
    char buf[MAX_PATH * 4];
    ASSERT_EQ(GetCurrentDirectory(sizeof buf, buf), at("a").size());
    EXPECT_EQ(std::string(buf), at("a"));

    // Paths are worked out as text, so b and c needn't exist. From folder a, ./b/../c//d.ini loses
    // b to the two dots and one of the double slashes, which gives a/c/d.ini. Dots above the root
    // stay at the root. A slash at the end is kept and means there is no file part.
    struct Case {
        std::string in, want, filePart;
    } cases[] = {
        {"x.txt", at("a/x.txt"), "x.txt"},
        {"./b/../c//d.ini", at("a/c/d.ini"), "d.ini"},
        {"../up", at("up"), "up"},
        {"/etc/./x/../hosts", "/etc/hosts", "hosts"},
        {"/../..", "/", ""},
        {"sub/", at("a/sub/"), ""},
    };
    for (const auto& c : cases) {
        LPSTR part = nullptr;
        DWORD n = GetFullPathName(c.in.c_str(), sizeof buf, buf, &part);
        EXPECT_EQ(std::string(buf, n), c.want) << c.in;
        EXPECT_EQ(part ? std::string(part) : std::string(), c.filePart) << c.in;
    }
    char small[3];
    EXPECT_EQ(GetFullPathName("x.txt", sizeof small, small, nullptr), at("a/x.txt").size() + 1);

    writeAll(at("file"), "");
    EXPECT_FALSE(SetCurrentDirectory(at("file").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
    EXPECT_FALSE(SetCurrentDirectory(at("missing").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    ASSERT_TRUE(SetCurrentDirectory(saved));
}

// A tiny device kind for the opener hook.
class FakeDevice : public ntx::KernelObject {
public:
    ntx::HandleKind kind() const override { return ntx::HandleKind::Comm; }
    DWORD fileType() const override { return FILE_TYPE_CHAR; }
};

// Keeps the paths as the opener received them, so the test can check both the spelling and the
// number of calls.
std::vector<std::string> openedDevices;

// An opener answers as CreateFile does: a handle on success, or INVALID_HANDLE_VALUE with the last
// error set. The test expects both to reach the caller unchanged.
HANDLE openFakeDevice(const char* path, DWORD, DWORD, DWORD, DWORD) {
    openedDevices.push_back(path);
    // Skips the four characters of the device prefix, two backslashes, a dot and a backslash, to
    // compare the port name alone.
    if (std::strcmp(path + 4, "COM9") == 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    return ntx::HandleInsert(std::make_shared<FakeDevice>());
}

TEST_F(FilesTest, DeviceOpenerAndBackslashCount) {
    NtxRegisterDeviceOpener("\\\\.\\COM", openFakeDevice);
    // The count adds up over calls, so it must start from zero here.
    NtxBackslashPathReset();
    // The lower-case name still finds the opener registered for COM. The overlapped flag is
    // accepted for a device, while a plain file with the same flag is refused below.
    HANDLE h = CreateFile("\\\\.\\com2", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileType(h), static_cast<DWORD>(FILE_TYPE_CHAR));
    closeH(h);
    EXPECT_EQ(CreateFile("\\\\.\\COM9", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(openedDevices, (std::vector<std::string>{"\\\\.\\com2", "\\\\.\\COM9"}));
    EXPECT_EQ(NtxBackslashPathCount(), 0u);  // device names are not paths

    // A path glued with "\" is still a legal name, but it is counted.
    std::string glued = dir + "\\name.txt";
    h = CreateFile(glued.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    closeH(h);
    EXPECT_TRUE(DeleteFile(glued.c_str()));
    // One for CreateFile and one for DeleteFile; closing the handle adds none.
    EXPECT_EQ(NtxBackslashPathCount(), 2u);
    NtxBackslashPathReset();
    EXPECT_EQ(NtxBackslashPathCount(), 0u);

    // Plain files refuse overlapped I/O.
    EXPECT_EQ(CreateFile(at("ov").c_str(), GENERIC_READ, 0, nullptr, CREATE_NEW, FILE_FLAG_OVERLAPPED, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    NtxRegisterDeviceOpener("\\\\.\\COM", nullptr);
}

TEST_F(FilesTest, FaultInjection) {
    // Once, for names matching the glob only; nothing is changed by a fault.
    NtxFaultInject("CreateFile", "*.job", ERROR_DISK_FULL, 1);
    EXPECT_EQ(CreateFile(at("a.job").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
    // The fault strikes before the file is made. It is then used up, so the second create of a.job
    // below succeeds.
    EXPECT_FALSE(exists(at("a.job")));
    HANDLE other = CreateFile(at("a.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    HANDLE job = CreateFile(at("a.job").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(job, INVALID_HANDLE_VALUE);

    // Until cleared.
    NtxFaultInject("WriteFile", nullptr, ERROR_DISK_FULL, -1);
    // Starts at 99, so the 0 seen below must have been written by the failing call.
    DWORD n = 99;
    // A count of -1 doesn't run out with use; the later call with count 0 takes the rule away.
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(WriteFile(job, "abc", 3, &n, nullptr));
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
    }
    NtxFaultInject("WriteFile", nullptr, 0, 0);
    EXPECT_TRUE(WriteFile(job, "abc", 3, &n, nullptr));
    closeH(job);
    closeH(other);
    EXPECT_EQ(readAll(at("a.job")), "abc");

    NtxFaultInject("DeleteFile", nullptr, ERROR_ACCESS_DENIED, 1);
    EXPECT_FALSE(DeleteFile(at("a.job").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(exists(at("a.job")));
    // The single fault is spent, so the same delete now goes through.
    EXPECT_TRUE(DeleteFile(at("a.job").c_str()));

    NtxFaultInject("GetTempFileName", nullptr, ERROR_PATH_NOT_FOUND, 1);
    char name[MAX_PATH];
    EXPECT_EQ(GetTempFileName(dir.c_str(), "~", 0, name), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

    // Other families check their own names through the same rules.
    NtxFaultInject("CreateProcess", "*probe*", ERROR_FILE_NOT_FOUND, 1);
    // A name outside the pattern is no hit and doesn't use up the count of 1. The first match
    // does, so the same name no longer hits the second time.
    EXPECT_FALSE(NtxFaultHit("CreateProcess", "/bin/true"));
    EXPECT_TRUE(NtxFaultHit("CreateProcess", "/x/ntxw32-probe"));
    EXPECT_FALSE(NtxFaultHit("CreateProcess", "/x/ntxw32-probe"));
}

}  // namespace
