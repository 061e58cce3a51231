// Ini files: reads, writes that keep every other line, cut buffers, refused
// names, and writers in two processes.
#include "files_test_util.h"
#include "ntx_win32.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using filetest::readAll;
using filetest::writeAll;

// The second Name and the section [ general ] repeat earlier names in other case or spacing, so a
// read shows which one wins. The text ends in a line break, so a section added later leaves these
// bytes as an unchanged start of the file.
const char kFixture[] =
    "; leading comment\n"
    "top=before any section\n"
    "[General]\n"
    "Name = Alpha  \n"
    "Quoted = \"  spaced  \"\n"
    "Single='x'\n"
    "Mismatch=\"abc'\n"
    "Empty=\n"
    "  Indented\t= yes\n"
    "name = second of the name\n"
    "NoEquals line\n"
    "; comment = not a key\n"
    "\n"
    "[ general ]\n"
    "Name=in the duplicate section\n"
    "Later=only here\n"
    "[Numbers]\n"
    "Count=42\n"
    "Neg = -17\n"
    "Plus=+8\n"
    "Junk=12abc\n"
    "Letters=abc\n"
    "Blank=\n"
    "[Services]\n"
    "A=1\n"
    "B=2\n"
    "C=3\n";

class IniTest : public ::testing::Test {
protected:
    // If the folder name is empty, the failed assert returns before test.ini can be written into
    // the root folder, and gtest skips the test body.
    void SetUp() override {
        dir = filetest::freshFolder("i");
        ASSERT_FALSE(dir.empty());
        file = dir + "/test.ini";
        writeAll(file, kFixture);
    }
    // The buffer is one byte longer than the size given to the call, and the extra 'Z' must
    // survive. The result is built from the returned count, not up to the first zero, so a null
    // key or section brings back a whole list.
    std::string get(const char* sect, const char* key, const char* def, DWORD size = 260) {
        std::vector<char> buf(size + 1, 'Z');
        DWORD n = GetPrivateProfileString(sect, key, def, buf.data(), size, file.c_str());
        EXPECT_EQ(buf[size], 'Z') << "wrote past the buffer";
        return std::string(buf.data(), n);
    }
    std::string dir, file;
};

// Names match with the blanks around them ignored. A matching pair of quotes is removed and
// protects the blanks inside it; a mismatched pair stays as text. A key with nothing after the
// equals sign gives an empty string, not the default. The default itself loses trailing blanks but
// keeps leading ones.
TEST_F(IniTest, ReadTable) {
    struct Case {
        const char* sect;
        const char* key;
        const char* def;
        std::string want;
    } cases[] = {
        {"General", "Name", "d", "Alpha"},
        {"GENERAL", "name", "d", "Alpha"},  // without case; the first key wins
        {" General ", " Name ", "d", "Alpha"},
        {"General", "Quoted", "d", "  spaced  "},
        {"General", "Single", "d", "x"},
        {"General", "Mismatch", "d", "\"abc'"},
        {"General", "Empty", "d", ""},
        {"General", "Indented", "d", "yes"},
        {"General", "Later", "d", "d"},  // the first section of a name wins
        {"General", "comment", "d", "d"},
        {"General", "NoEquals line", "d", "d"},
        {"General", "top", "d", "d"},
        {"General", "missing", "  dflt  ", "  dflt"},
        {"General", "missing", " ", ""},
        {"General", "missing", nullptr, ""},
        {"Nowhere", "Name", "def", "def"},
        {"Numbers", "Count", "", "42"},
    };
    for (const auto& c : cases) EXPECT_EQ(get(c.sect, c.key, c.def), c.want) << c.sect << "/" << c.key;

    // Digits count up to the first other character, so 12abc gives 12 and abc gives 0. An empty
    // value gives the default 5.
    struct IntCase {
        const char* key;
        INT def;
        INT want;
    } ints[] = {{"Count", 5, 42}, {"Neg", 5, -17}, {"Plus", 5, 8}, {"Junk", 5, 12}, {"Letters", 5, 0},
                {"Blank", 5, 5},  {"None", -1, -1}};
    // The answer is unsigned: -17 arrives as 4294967279, and the cast brings the sign back.
    for (const auto& c : ints)
        EXPECT_EQ(static_cast<INT>(GetPrivateProfileInt("Numbers", c.key, c.def, file.c_str())), c.want) << c.key;

    // CR LF files read the same.
    std::string crlf;
    for (char ch : std::string(kFixture)) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    writeAll(file, crlf);
    EXPECT_EQ(get("General", "Name", ""), "Alpha");
    EXPECT_EQ(get("Services", "C", ""), "3");
}

TEST_F(IniTest, Lists) {
    using namespace std::string_literals;
    // The s suffix keeps the text past its first zero. A repeated key is listed once, a line
    // without an equals sign not at all, and the count leaves out the closing zero.
    EXPECT_EQ(get("General", nullptr, "x", 5120), "Name\0Quoted\0Single\0Mismatch\0Empty\0Indented\0"s);
    EXPECT_EQ(get(nullptr, nullptr, "x", 5120), "General\0Numbers\0Services\0"s);
    char buf[5120];
    DWORD n = GetPrivateProfileSectionNames(buf, sizeof buf, file.c_str());
    EXPECT_EQ(std::string(buf, n), "General\0Numbers\0Services\0"s);
    n = GetPrivateProfileSection("services", buf, sizeof buf, file.c_str());
    // Three entries of four bytes make n 12; one byte more takes in the second zero that closes
    // the list.
    EXPECT_EQ(std::string(buf, n + 1), "A=1\0B=2\0C=3\0\0"s);
    n = GetPrivateProfileSection("General", buf, sizeof buf, file.c_str());
    // A section comes back as lines, not pairs: quotes, inner spacing, the repeated key and the
    // line without an equals sign stay, while outer blanks, empty lines and comments go.
    EXPECT_EQ(std::string(buf, n),
              "Name = Alpha\0Quoted = \"  spaced  \"\0Single='x'\0Mismatch=\"abc'\0Empty=\0Indented\t= yes\0"
              "name = second of the name\0NoEquals line\0"s);
    // An empty or missing section is an empty list.
    n = GetPrivateProfileSection("Nowhere", buf, sizeof buf, file.c_str());
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(std::string(buf, 2), "\0\0"s);
}

TEST_F(IniTest, CutBuffers) {
    using namespace std::string_literals;
    // Values are cut to size - 1; lists to size - 2 and still end in two zeros.
    struct Case {
        const char* sect;
        const char* key;
        DWORD size;
        std::string want;  // the buffer's first bytes, zeros included
        // Size 7 just holds the Services list: six counted bytes and the closing zero. At size 6
        // it no longer fits, so 4 bytes are kept and two zeros follow. At size 1 there is room for
        // a single zero.
        DWORD answer;
    } cases[] = {
        {"General", "Name", 260, "Alpha\0"s, 5},
        {"General", "Name", 6, "Alpha\0"s, 5},
        {"General", "Name", 5, "Alph\0"s, 4},
        {"General", "Name", 2, "A\0"s, 1},
        {"General", "Name", 1, "\0"s, 0},
        {"Services", nullptr, 5120, "A\0B\0C\0\0"s, 6},
        {"Services", nullptr, 7, "A\0B\0C\0\0"s, 6},
        {"Services", nullptr, 6, "A\0B\0\0\0"s, 4},
        {"Services", nullptr, 5, "A\0B\0\0"s, 3},
        {"Services", nullptr, 2, "\0\0"s, 0},
        {"Services", nullptr, 1, "\0"s, 0},
        {nullptr, nullptr, 10, "General\0\0\0"s, 8},
    };
    for (const auto& c : cases) {
        std::vector<char> buf(c.size + 1, 'Z');
        DWORD n = GetPrivateProfileString(c.sect, c.key, "", buf.data(), c.size, file.c_str());
        EXPECT_EQ(n, c.answer) << c.size;
        EXPECT_EQ(std::string(buf.data(), c.want.size()), c.want) << c.size;
        EXPECT_EQ(buf[c.size], 'Z') << c.size;
    }
}

TEST_F(IniTest, UnreadableFiles) {
    char buf[64];
    SetLastError(0);
    // The default is trimmed and copied even when the file can't be opened, so its four characters
    // become 3.
    EXPECT_EQ(GetPrivateProfileString("a", "b", "def ", buf, sizeof buf, (dir + "/none.ini").c_str()), 3u);
    EXPECT_STREQ(buf, "def");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(GetPrivateProfileInt("a", "b", 7, (dir + "/none.ini").c_str()), 7u);

    // Over 1 MiB: refused, defaults.
    writeAll(file, std::string("[General]\nName=big\n") + std::string(1100000, ';'));
    // The key stands at the very start, so getting the default shows that the file is refused as a
    // whole, not read up to the limit.
    EXPECT_EQ(get("General", "Name", "def"), "def");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_TOO_LARGE));
    EXPECT_FALSE(WritePrivateProfileString("General", "Name", "x", file.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_TOO_LARGE));
}

// A new key goes after the section's last key, before any blank lines and comments that follow, or
// right under the header if the section has no key. A replaced line keeps the file's spelling of
// the key but not its spacing. Removing a section takes everything up to the next header.
TEST_F(IniTest, WriteTable) {
    struct Case {
        std::string before;  // empty: no file
        const char* sect;
        const char* key;
        const char* value;
        // New lines take the file's own line ends. A last line without a break stays so when
        // replaced, but adding a key ends both the old line and the new one.
        std::string after;  // empty: no file
    } cases[] = {
        {"", "S", "k", "v", "[S]\nk=v\n"},
        {"", "S", "k", nullptr, ""},
        {"", "S", nullptr, nullptr, ""},
        {"[A]\nx=1\n\n; c\n[B]\ny=2\n", "A", "z", "3", "[A]\nx=1\nz=3\n\n; c\n[B]\ny=2\n"},
        {"[A]\nx=1\n\n; c\n[B]\ny=2\n", "a", "X", "9", "[A]\nx=9\n\n; c\n[B]\ny=2\n"},
        {"[A]\nx=1\n\n; c\n[B]\ny=2\n", "C", "k", "v", "[A]\nx=1\n\n; c\n[B]\ny=2\n[C]\nk=v\n"},
        {"[A]\nx=1\n\n; c\n[B]\ny=2\n", "B", "z", "", "[A]\nx=1\n\n; c\n[B]\ny=2\nz=\n"},
        {"[A]\nx=1\n\n; c\n[B]\ny=2\n", "A", "x", nullptr, "[A]\n\n; c\n[B]\ny=2\n"},
        {"[A]\nx=1\n\n; c\n[B]\ny=2\n", "A", "gone", nullptr, "[A]\nx=1\n\n; c\n[B]\ny=2\n"},
        {"[A]\nx=1\n\n; c\n[B]\ny=2\n", "A", nullptr, nullptr, "[B]\ny=2\n"},
        {"[A]\nx=1\n\n; c\n[B]\ny=2\n", "B", nullptr, nullptr, "[A]\nx=1\n\n; c\n"},
        {"[A]\r\nx=1\r\n", "A", "y", "2", "[A]\r\nx=1\r\ny=2\r\n"},
        {"[A]\r\nx=1\r\n", "N", "y", "2", "[A]\r\nx=1\r\n[N]\r\ny=2\r\n"},
        {"[A]\nx=1", "A", "x", "2", "[A]\nx=2"},
        {"[A]\nx=1", "A", "y", "2", "[A]\nx=1\ny=2\n"},
        {"[A]\n; only a comment\n[B]\n", "A", "k", "v", "[A]\nk=v\n; only a comment\n[B]\n"},
        {"  Key = old  \n[A]\n  Key = old  \n", "A", "key", "new", "  Key = old  \n[A]\nKey=new\n"},
        {"[A]\nk=1\n[A]\nk=2\n", "A", "k", "3", "[A]\nk=3\n[A]\nk=2\n"},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string path = dir + "/w" + std::to_string(n++) + ".ini";
        if (!c.before.empty()) writeAll(path, c.before);
        // Deleting what isn't there counts as success and changes nothing.
        EXPECT_TRUE(WritePrivateProfileString(c.sect, c.key, c.value, path.c_str())) << path;
        struct stat st;
        if (c.after.empty()) {
            EXPECT_NE(::stat(path.c_str(), &st), 0) << path;
        } else {
            EXPECT_EQ(readAll(path), c.after) << path;
        }
    }

    // The twelve keys of a new job file land in order.
    std::string job = dir + "/new.job";
    // Keys stay in call order, so Key10 follows Key9 and isn't sorted next to Key1.
    for (int i = 0; i < 12; ++i)
        ASSERT_TRUE(WritePrivateProfileString("Job", ("Key" + std::to_string(i)).c_str(), std::to_string(i).c_str(), job.c_str()));
    std::string want = "[Job]\n";
    for (int i = 0; i < 12; ++i) want += "Key" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    EXPECT_EQ(readAll(job), want);

    // A name without a folder lives in the Windows folder.
    ASSERT_TRUE(WritePrivateProfileString("S", "k", "v", "plain.ini"));
    char winDir[MAX_PATH];
    UINT len = GetWindowsDirectory(winDir, sizeof winDir);
    EXPECT_EQ(readAll(std::string(winDir, len) + "/plain.ini"), "[S]\nk=v\n");
    char buf[16];
    EXPECT_EQ(GetPrivateProfileString("S", "k", "", buf, sizeof buf, "plain.ini"), 1u);

    EXPECT_FALSE(WritePrivateProfileString("S", "k", "v", (dir + "/no/such.ini").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

    // Never into the root folder, even for root.
    EXPECT_FALSE(WritePrivateProfileString("S", "k", "v", "/ntx-files-test.ini"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    struct stat st;
    EXPECT_NE(::stat("/ntx-files-test.ini", &st), 0);
}

TEST_F(IniTest, RefusedNamesChangeNothing) {
    struct Case {
        const char* sect;
        const char* key;
        // Such names would read back as something else: key k=v with value v would become key k
        // with value v=v. The last case shows that a delete checks the section name too.
        const char* value;
    } cases[] = {
        {"a]b", "k", "v"},  {"a=b", "k", "v"},  {";a", "k", "v"}, {"[a", "k", "v"}, {"a\nb", "k", "v"},
        {"", "k", "v"},     {"S", "k=v", "v"},  {"S", "k]", "v"}, {"S", ";k", "v"}, {"S", "[k", "v"},
        {"S", "k\r", "v"},  {"S", "", "v"},     {"S", "k", "a\nb"}, {"S", "k", "a\rb"}, {nullptr, "k", "v"},
        {"a]b", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        // The cases all expect the same code, so one left over from the case before would hide a
        // call that sets none.
        SetLastError(0);
        EXPECT_FALSE(WritePrivateProfileString(c.sect, c.key, c.value, file.c_str()))
            << (c.sect ? c.sect : "(null)") << "/" << (c.key ? c.key : "(null)");
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    EXPECT_EQ(readAll(file), kFixture);
    // A value may hold what a name may not.
    EXPECT_TRUE(WritePrivateProfileString("S", "k", "a=b ; [c]", file.c_str()));
    // The line is split at its first equals sign only, and a semicolon inside a value starts no
    // comment.
    EXPECT_EQ(get("S", "k", ""), "a=b ; [c]");
}

// Both writers change one file, so a write based on text read before the other's latest write
// would drop a key.
TEST_F(IniTest, TwoProcessesLoseNoKeys) {
    const int kWrites = 100;
    std::vector<pid_t> kids;
    for (int p = 0; p < 2; ++p) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int i = 0; i < kWrites; ++i) {
                std::string key = "P" + std::to_string(p) + "_" + std::to_string(i);
                // Failure codes lie between 10 and 137 and can't pass for success; error 5 gives
                // 15.
                if (!WritePrivateProfileString(p ? "Second" : "First", key.c_str(), std::to_string(i).c_str(), file.c_str()))
                    ::_exit(static_cast<int>(GetLastError() & 0x7F) + 10);
            }
            ::_exit(0);
        }
        kids.push_back(pid);
    }
    for (pid_t pid : kids) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status)); EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    for (int p = 0; p < 2; ++p)
        for (int i = 0; i < kWrites; ++i) {
            std::string key = "P" + std::to_string(p) + "_" + std::to_string(i);
            // A lost key gives the default -1, which as unsigned equals no number below 100.
            EXPECT_EQ(GetPrivateProfileInt(p ? "Second" : "First", key.c_str(), -1, file.c_str()), static_cast<UINT>(i)) << key;
        }
    // The fixture itself is untouched by the writers.
    EXPECT_EQ(readAll(file).substr(0, sizeof kFixture - 1), kFixture);
}

}  // namespace
