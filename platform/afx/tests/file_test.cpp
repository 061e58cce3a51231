// CFile, CStdioFile, CFileException, CFileStatus and CFileFind on the win32
// file functions.
#include <afx.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

class Files : public ::testing::Test {
protected:
    void SetUp() override {
        const char* root = getenv("NTX_USER_ROOT");
        ASSERT_NE(root, nullptr);
        // Naming the directory after the running test keeps the tests from seeing each other's
        // files, which matters for the wildcard search.
        m_dir = std::string(root) + "/afxfiles-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // mkdir fails if the directory exists, and nothing here removes it, so each run needs a
        // fresh root.
        ASSERT_EQ(mkdir(m_dir.c_str(), 0700), 0);
    }
    std::string Path(const char* name) const { return m_dir + "/" + name; }
    void Put(const char* name, const std::string& bytes) const {
        // The temporary stream is destroyed at the end of the statement, so the bytes are written
        // out before the test opens the file. Binary mode keeps line ends as given.
        std::ofstream(Path(name), std::ios::binary) << bytes;
    }
    std::string Get(const char* name) const {
        std::ifstream in(Path(name), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::string m_dir;
};

TEST_F(Files, ReadStringAcceptsLfAndCrlf) {
    // The sample mixes both line ends, has an empty line and stops without a final newline. The
    // empty line must count as a line, and "last" must be returned before the end is reported.
    Put("lines.txt", "one\r\ntwo\nthree\r\n\r\nlast");
    CStdioFile f;
    ASSERT_TRUE(f.Open(Path("lines.txt").c_str(), CFile::modeRead | CFile::typeText));
    std::vector<std::string> lines;
    CString line;
    while (f.ReadString(line)) lines.push_back(std::string(line));
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three", "", "last"}));
    EXPECT_FALSE(f.ReadString(line));

    // The buffer form keeps "\n" (without the CR) and bounds the copy.
    f.SeekToBegin();
    // Five bytes hold exactly "one", the newline and the terminator.
    char buf[5];
    ASSERT_NE(f.ReadString(buf, sizeof buf), nullptr);
    EXPECT_STREQ(buf, "one\n");
    // The size includes the terminator, so 3 allows two characters. The rest of the line stays for
    // the next read.
    ASSERT_NE(f.ReadString(buf, 3), nullptr);
    EXPECT_STREQ(buf, "tw");
    // The first line takes 5 bytes in the file, CR included, and "tw" takes 2 more. The CR counts
    // although the caller never saw it.
    EXPECT_EQ(f.GetPosition(), 7u);  // the read-ahead is not visible
}

TEST_F(Files, OverlongLinesComeInPieces) {
    // ReadString returns at most this many characters, 1048576, in one call. A caller can't tell a
    // piece from a whole line except by its length.
    const size_t kPiece = size_t(1) << 20;
    Put("long.txt", std::string(kPiece + 10, 'x') + "\nnext");
    CStdioFile f(Path("long.txt").c_str(), CFile::modeRead);
    CString line;
    ASSERT_TRUE(f.ReadString(line));
    EXPECT_EQ(static_cast<size_t>(line.GetLength()), kPiece);
    ASSERT_TRUE(f.ReadString(line));
    // The remaining 10 characters come as a line of their own, and the newline after them ends it
    // without adding an empty line.
    EXPECT_EQ(line, CString('x', 10));
    ASSERT_TRUE(f.ReadString(line));
    EXPECT_EQ(line, "next");
    EXPECT_FALSE(f.ReadString(line));
}

TEST_F(Files, AppendLikeTheDebugLog) {
    Put("debug.log", "old line\n");
    // modeCreate alone would empty an existing file; modeNoTruncate keeps its contents and still
    // creates it when missing.
    const UINT flags = CFile::modeWrite | CFile::modeCreate | CFile::modeNoTruncate | CFile::typeText |
                       CFile::shareDenyNone | CFile::modeNoInherit;
    for (int i = 0; i < 2; ++i) {
        CStdioFile log;
        ASSERT_TRUE(log.Open(Path("debug.log").c_str(), flags));
        // Opening leaves the position at the start, so without this seek the new text would
        // overwrite the old line.
        log.SeekToEnd();
        log.WriteString("new line\r\n");  // bytes go out as they are
        log.Close();
    }
    EXPECT_EQ(Get("debug.log"), "old line\nnew line\r\nnew line\r\n");

    // Without modeNoTruncate the file starts empty.
    CFile f(Path("debug.log").c_str(), CFile::modeCreate | CFile::modeWrite);
    f.Write("x", 1);
    f.Close();
    // The file must be closed first, because Get reads it through a separate stream.
    EXPECT_EQ(Get("debug.log"), "x");
}

TEST_F(Files, ReadWriteSeekAndLength) {
    CFile f;
    ASSERT_TRUE(f.Open(Path("data.bin").c_str(), CFile::modeCreate | CFile::modeReadWrite));
    f.Write("0123456789", 10);
    EXPECT_EQ(f.GetLength(), 10u);
    // Three bytes back from the end of 10 is position 7, and Seek returns the new position from
    // the start.
    EXPECT_EQ(f.Seek(-3, CFile::end), 7u);
    char buf[8] = {};
    // Asking for 8 bytes with 3 left is a short read, not an error. The zeroed buffer supplies the
    // terminator for the comparison below.
    EXPECT_EQ(f.Read(buf, sizeof buf), 3u);
    EXPECT_STREQ(buf, "789");
    EXPECT_EQ(f.Read(buf, sizeof buf), 0u);
    f.SetLength(4);
    EXPECT_EQ(f.GetLength(), 4u);
    f.SeekToBegin();
    EXPECT_EQ(f.Read(buf, sizeof buf), 4u);
    EXPECT_EQ(f.GetFileName(), "data.bin");
    EXPECT_EQ(f.GetFileTitle(), "data");

    CFileStatus st;
    ASSERT_TRUE(f.GetStatus(st));
    EXPECT_EQ(st.m_size, 4u);
    EXPECT_EQ(std::string(st.m_szFullName), Path("data.bin"));
    EXPECT_GT(st.m_mtime.GetTime(), 0);
    f.Close();
    EXPECT_FALSE(CFile::GetStatus(Path("DATA.BIN").c_str(), st));  // names are case-sensitive
    // data.bin would match the pattern, but GetStatus wants the name of one file and does not
    // search.
    EXPECT_FALSE(CFile::GetStatus(Path("*.bin").c_str(), st));

    // A file on a mixed stdio path: Write after ReadString lands where the
    // reader stopped, not at the end of the read-ahead.
    Put("mixed.txt", "aaa\nbbb\n");
    CStdioFile m(Path("mixed.txt").c_str(), CFile::modeReadWrite);
    CString line;
    ASSERT_TRUE(m.ReadString(line));
    // After "aaa" and its newline the position is 4. The new text is as long as the second line,
    // so it replaces bytes 4 to 7 exactly and the file stays 8 bytes long.
    m.WriteString("XXX\n");
    m.Close();
    EXPECT_EQ(Get("mixed.txt"), "aaa\nXXX\n");
}

// The rows separate a missing file in an existing directory from a missing directory, which gives
// badPath. Opening a directory for writing is refused as accessDenied, and an empty name has an
// error of its own.
TEST_F(Files, ErrorsCarryCauseAndOsError) {
    struct Case {
        std::string path;
        UINT flags;
        int cause;
        LONG os;
    } cases[] = {
        {Path("missing.txt"), CFile::modeRead, CFileException::fileNotFound, ERROR_FILE_NOT_FOUND},
        {Path("no/such/dir/x.txt"), CFile::modeRead, CFileException::badPath, ERROR_PATH_NOT_FOUND},
        {m_dir, CFile::modeWrite, CFileException::accessDenied, ERROR_ACCESS_DENIED},
        {"", CFile::modeRead, CFileException::badPath, ERROR_INVALID_NAME},
    };
    for (const auto& c : cases) {
        CFile f;
        CFileException e;
        EXPECT_FALSE(f.Open(c.path.c_str(), c.flags, &e)) << c.path;
        EXPECT_EQ(e.m_cause, c.cause) << c.path;
        EXPECT_EQ(e.m_lOsError, c.os) << c.path;
        // A failed Open has to leave the object closed, so that its destructor has no handle to
        // close.
        EXPECT_EQ(f.m_hFile, CFile::hFileNull);
    }

    // The constructor throws, and the message carries the file name.
    CFileException* thrown = nullptr;
    try {
        CStdioFile f(Path("missing.txt").c_str(), CFile::modeRead);
    } catch (CFileException* e) {
        // The pointer is kept beyond the handler for the checks below, which makes the test
        // responsible for the Delete after them.
        thrown = e;
    }
    ASSERT_NE(thrown, nullptr);
    EXPECT_EQ(thrown->m_cause, CFileException::fileNotFound);
    char msg[512];
    EXPECT_TRUE(thrown->GetErrorMessage(msg, sizeof msg));
    EXPECT_NE(std::string(msg).find("missing.txt"), std::string::npos) << msg;
    thrown->Delete();

    bool caught = false;
    // These macros dispose of the exception themselves, so the handler has no Delete and copies
    // its verdict into caught before the object goes.
    TRY {
        CFile::Remove(Path("missing.txt").c_str());
    }
    CATCH(CFileException, e) {
        caught = e->m_cause == CFileException::fileNotFound && e->m_lOsError == ERROR_FILE_NOT_FOUND;
    }
    END_CATCH
    EXPECT_TRUE(caught);

    struct Map {
        LONG os;
        int cause;
    } maps[] = {{0, CFileException::none},
                {ERROR_SHARING_VIOLATION, CFileException::sharingViolation},
                {ERROR_DISK_FULL, CFileException::diskFull},
                {ERROR_TOO_MANY_OPEN_FILES, CFileException::tooManyOpenFiles},
                {ERROR_HANDLE_EOF, CFileException::endOfFile},
                {12345, CFileException::genericException}};
    // The table includes both edges: 0 means no error, and a code without a mapping falls back to
    // genericException.
    for (const auto& m : maps) EXPECT_EQ(CFileException::OsErrorToException(m.os), m.cause) << m.os;
}

TEST_F(Files, FindWalksMatchesWithPaths) {
    Put("b.job", "12");
    Put("A.JOB", "1");
    Put("c.txt", "");
    mkdir(Path("sub.job").c_str(), 0700);
    CFileFind find;
    ASSERT_TRUE(find.FindFile(Path("*.job").c_str()));
    std::vector<std::string> names;
    BOOL more = TRUE;
    // FindNextFile makes a match current and returns whether another follows. The last match
    // therefore arrives together with FALSE and must still be processed, which is why the body
    // comes after the call and the flag is tested only at the top.
    while (more) {
        more = find.FindNextFile();
        if (find.IsDots()) continue;
        names.push_back(std::string(find.GetFileName()) + (find.IsDirectory() ? "/" : ""));
        EXPECT_EQ(std::string(find.GetFilePath()), m_dir + "/" + std::string(find.GetFileName()));
    }
    // The pattern ignores case, so A.JOB matches *.job, and directories are matched too. The names
    // are expected in this order although b.job was created first.
    EXPECT_EQ(names, (std::vector<std::string>{"A.JOB", "b.job", "sub.job/"}));
    EXPECT_FALSE(find.FindNextFile());
    EXPECT_EQ(find.GetFileName(), "sub.job");  // the last match stays readable

    EXPECT_FALSE(find.FindFile(Path("*.none").c_str()));
    // The error is read right after the failed search, before another win32 call can change it.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

}  // namespace
