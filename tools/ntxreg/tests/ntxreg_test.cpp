// ntxreg as a person uses it: set and query every type, list a key, delete a
// tree, export and import back, and the messages and exit codes of mistakes.
#include "ntx_registry.h"
#include "windows.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Runs the command-line tool as a child process and checks its exit code, its output and what it
// leaves in the registry. The fixture makes a temporary directory for each test and points both
// processes at it, the child through inherited environment variables and this process through a
// direct call. Arguments and input go through run(), which captures both output streams in files,
// while stored() reads values back through the registry API without the tool's own formatting.
// Tests that prepare data through the API close their key handles before they start the tool.
// Teardown leaves the file-backed hives before it deletes the directory.
extern char** environ;

namespace {

// Callback for the nftw() walk in TearDown. It relies on contents being visited before their
// directory, since remove() takes a directory only when it is empty; a nonzero result stops the
// walk.
int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

// Binary mode keeps the bytes exact for comparison. A file that cannot be opened yields an empty
// string, not an error.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces earlier content entirely. The stream is flushed and closed on return, so a child
// started afterwards sees the whole file.
void spill(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

struct ToolRun {
    // Stays at -1000 when the tool could not be started, a value outside both the exit codes 0 to
    // 255 and the negated signal numbers.
    int code;  // exit code, or -signal
    std::string out, err;
};

// Fresh machine and user roots, shared by this process and the tool.
class Ntxreg : public ::testing::Test {
protected:
    void SetUp() override {
        // An unset and an empty TMPDIR are treated alike; both fall back to /tmp.
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/ntxreg.XXXXXX";
        // mkdtemp() overwrites the XXXXXX in place, so it needs a writable buffer with its own
        // terminating NUL.
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        ASSERT_NE(::mkdtemp(buf.data()), nullptr);
        dir_ = buf.data();
        ::setenv("NTX_ROOT", (dir_ + "/root").c_str(), 1);
        ::setenv("NTX_USER_ROOT", (dir_ + "/user").c_str(), 1);
        ::unsetenv("NTX_REGISTRY");
        // The variables above only serve the children. This process is given the same two
        // directories here, so that stored() sees what the tool wrote and the tool sees what a
        // test prepared.
        NtxRegUseRoots((dir_ + "/root").c_str(), (dir_ + "/user").c_str());
        const char* bin = std::getenv("NTX_BIN_DIR");
        tool_ = std::string(bin && *bin ? bin : ".") + "/ntxreg";
    }
    void TearDown() override {
        // Has to come before the directory is removed, so that this process no longer works on
        // hive files that are about to vanish. FTW_DEPTH then gives children before parents, and
        // FTW_PHYS keeps the walk from following symbolic links out of the directory.
        NtxRegUseMemoryHives();
        ::nftw(dir_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    }

    // Blocks until the tool ends. The three stream files are reused and truncated on each call, so
    // results are copied into the returned ToolRun, and two runs must not overlap. With no input
    // given, the tool reads an empty file instead of the terminal of the test run.
    ToolRun run(const std::vector<std::string>& args, const std::string& input = "") {
        const std::string in = dir_ + "/stdin", out = dir_ + "/stdout", err = dir_ + "/stderr";
        spill(in, input);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The pointers borrow from tool_ and args, which outlive the spawn. By convention the
        // program path comes first, and the list must end with a null pointer.
        std::vector<char*> argv{const_cast<char*>(tool_.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid = 0;
        ToolRun r{-1000, "", ""};
        // Passing environ at this moment means a setenv() or unsetenv() made by a test takes
        // effect from the next run. posix_spawn() returns an error number, so 0 is success.
        if (posix_spawn(&pid, tool_.c_str(), &fa, nullptr, argv.data(), environ) == 0) {
            int st = 0;
            ::waitpid(pid, &st, 0);
            // An exit with status 2 gives 2, and death by signal 11 gives -11, so a crash cannot
            // pass for an ordinary failure.
            r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
        }
        posix_spawn_file_actions_destroy(&fa);
        r.out = slurp(out);
        r.err = slurp(err);
        return r;
    }

    std::string dir_, tool_;
};

// Returns the raw bytes, string terminators included. The two marker texts let a test tell a
// missing key from a missing value, and both from an empty value, which gives "". The type is
// filled in only when the caller passes a pointer.
std::string stored(HKEY root, const char* key, const char* value, DWORD* type = nullptr) {
    HKEY h = nullptr;
    if (RegOpenKeyExA(root, key, 0, KEY_READ, &h) != ERROR_SUCCESS) return "<no key>";
    DWORD cb = 0;
    std::string data;
    // The first query passes no buffer and only learns the size; the second fetches the data into
    // a string of that size.
    if (RegQueryValueExA(h, value, nullptr, type, nullptr, &cb) == ERROR_SUCCESS) {
        data.resize(cb);
        if (cb) RegQueryValueExA(h, value, nullptr, type, reinterpret_cast<BYTE*>(data.data()), &cb);
    } else {
        data = "<no value>";
    }
    RegCloseKey(h);
    return data;
}

TEST_F(Ntxreg, SetThenQueryEveryType) {
    const struct {
        const char* type;
        const char* data;
        // Built with explicit lengths because a plain literal would stop at its first NUL. "hello
        // world" is 11 characters plus the terminator, hence 12; the number 49 is 0x31 with its
        // low byte first.
        std::string bytes;  // as stored
        const char* shown;  // the line of "query KEY VALUE"
    } cases[] = {
        {"REG_SZ", "hello world", std::string("hello world\0", 12), "V  REG_SZ  hello world"},
        {"REG_SZ", "", std::string("\0", 1), "V  REG_SZ"},
        {"REG_EXPAND_SZ", "%TEMP%\\ntx", std::string("%TEMP%\\ntx\0", 11), "V  REG_EXPAND_SZ  %TEMP%\\ntx"},
        {"REG_MULTI_SZ", "a\\0b c\\0d", std::string("a\0b c\0d\0\0", 9), "V  REG_MULTI_SZ  a\\0b c\\0d"},
        {"REG_DWORD", "49", std::string("\x31\0\0\0", 4), "V  REG_DWORD  49 (0x00000031)"},
        {"REG_DWORD", "0xFFFFFFFF", std::string("\xff\xff\xff\xff", 4), "V  REG_DWORD  4294967295 (0xffffffff)"},
        {"reg_dword", "0", std::string("\0\0\0\0", 4), "V  REG_DWORD  0 (0x00000000)"},
        {"REG_BINARY", "00ff10", std::string("\x00\xff\x10", 3), "V  REG_BINARY  00ff10"},
        {"REG_BINARY", "", "", "V  REG_BINARY"},
    };
    // All rows write the same value V, so each set after the first must also replace the data and
    // type left by the row before.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.data);
        ToolRun set = run({"set", "HKLM\\Software\\NorvelTelvix\\New", "V", c.type, c.data});
        ASSERT_EQ(set.code, 0) << set.err;
        // Checking the bytes before the query separates a fault in storing from one in displaying.
        EXPECT_EQ(stored(HKEY_LOCAL_MACHINE, "Software\\NorvelTelvix\\New", "V"), c.bytes);
        ToolRun q = run({"query", "HKLM\\Software\\NorvelTelvix\\New", "V"});
        EXPECT_EQ(q.code, 0) << q.err;
        EXPECT_EQ(q.out, std::string(c.shown) + "\n");
    }
}

TEST_F(Ntxreg, RootNamesLongAndShort) {
    EXPECT_EQ(run({"set", "HKEY_CURRENT_USER\\Software\\NorvelTelvix\\User", "UseHandset", "REG_DWORD", "1"}).code, 0);
    EXPECT_EQ(stored(HKEY_CURRENT_USER, "Software\\NorvelTelvix\\User", "UseHandset"), std::string("\1\0\0\0", 4));
    // The empty name addresses the unnamed value, and the lower-case hkcr must land under
    // Software\Classes of the machine root, where the next check looks.
    EXPECT_EQ(run({"set", "hkcr\\IPM.ORB.VOICE", "", "REG_SZ", "form"}).code, 0);
    EXPECT_EQ(stored(HKEY_LOCAL_MACHINE, "Software\\Classes\\IPM.ORB.VOICE", ""), std::string("form\0", 5));
    ToolRun q = run({"query", "HKEY_LOCAL_MACHINE\\Software\\Classes\\IPM.ORB.VOICE"});
    EXPECT_EQ(q.out, "(unnamed)  REG_SZ  form\n");
}

TEST_F(Ntxreg, MemoryHivesByEnvironmentTouchNoFile) {
    ::setenv("NTX_REGISTRY", "memory", 1);
    ToolRun set = run({"set", "HKLM\\Software\\Mem", "v", "REG_SZ", "x"});
    ToolRun q = run({"query", "HKLM\\Software\\Mem", "v"});
    ::unsetenv("NTX_REGISTRY");
    EXPECT_EQ(set.code, 0) << set.err;
    EXPECT_EQ(q.code, 1);  // another process, other memory hives
    // The file roots from SetUp are still in the environment, so this shows that the memory
    // setting wins over them.
    EXPECT_EQ(::access((dir_ + "/root/registry/HKLM.db").c_str(), F_OK), -1);
}

TEST_F(Ntxreg, QueryListsSubkeysThenValues) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\NorvelTelvix\\Dial", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &k, nullptr),
              0);
    HKEY sub = nullptr;
    for (const char* n : {"SpeedDial", "Line 2", "line 1"}) {
        RegCreateKeyExA(k, n, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr);
        RegCloseKey(sub);
    }
    DWORD v = 3;
    // Values, unlike subkeys, are expected back in the order they are set here, which is not
    // alphabetical.
    RegSetValueExA(k, "Redial", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
    RegSetValueExA(k, "", 0, REG_SZ, reinterpret_cast<const BYTE*>("dial"), 5);
    RegSetValueExA(k, "Blob", 0, REG_BINARY, reinterpret_cast<const BYTE*>("\x01\x02"), 2);
    // A type number without a name must be listed as the decimal number, with its data in hex.
    RegSetValueExA(k, "Odd", 0, 12345, reinterpret_cast<const BYTE*>("\xab"), 1);
    RegCloseKey(k);
    ToolRun q = run({"query", "HKCU\\Software\\NorvelTelvix\\Dial"});
    EXPECT_EQ(q.code, 0) << q.err;
    EXPECT_EQ(q.out,
              "line 1  KEY\n"
              "Line 2  KEY\n"
              "SpeedDial  KEY\n"
              "Redial  REG_DWORD  3 (0x00000003)\n"
              "(unnamed)  REG_SZ  dial\n"
              "Blob  REG_BINARY  0102\n"
              "Odd  12345  ab\n");
}

TEST_F(Ntxreg, MissingKeysAndValuesExitOneWithAMessage) {
    // Makes the key exist, so the cases on it that name "Nothing" fail for the value and not for
    // the key.
    ASSERT_EQ(run({"set", "HKLM\\Software\\There", "Here", "REG_SZ", "x"}).code, 0);
    const std::vector<std::vector<std::string>> cases = {
        {"query", "HKLM\\Software\\Nowhere"},
        {"query", "HKLM\\Software\\There", "Nothing"},
        {"delete", "HKLM\\Software\\There", "Nothing"},
        {"delete", "HKLM\\Software\\Nowhere"},
        {"delete", "HKLM\\Software\\Nowhere", "Here"},
        {"export", "HKLM\\Software\\Nowhere", "-"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        ToolRun r = run(args);
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find("not found"), std::string::npos) << r.err;
        // The message must name the key path even when it is the value that is missing.
        EXPECT_NE(r.err.find(args[1]), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(stored(HKEY_LOCAL_MACHINE, "Software\\There", "Here"), std::string("x\0", 2));
}

TEST_F(Ntxreg, WrongArgumentsExitTwoAndChangeNothing) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"query"},
        {"frobnicate", "HKLM\\Software"},
        {"query", "HKXX\\Software"},
        {"set", "HKLM\\Software\\Made", "v", "REG_DWORD"},
        {"set", "HKLM\\Software\\Made", "v", "REG_DWORD", "12x"},
        {"set", "HKLM\\Software\\Made", "v", "REG_DWORD", "4294967296"},
        {"set", "HKLM\\Software\\Made", "v", "REG_DWORD", "-1"},
        {"set", "HKLM\\Software\\Made", "v", "REG_BINARY", "abc"},
        {"set", "HKLM\\Software\\Made", "v", "REG_BINARY", "zz"},
        {"set", "HKLM\\Software\\Made", "v", "REG_QUAD", "1"},
        {"import"},
    };
    // The bad numbers sit at the edges: 4294967296 is one more than a 32-bit value can hold, and
    // "abc" has an odd count of hex digits.
    for (const auto& args : cases) {
        // Guards the empty argument list and the short ones, which have no element 0 or 4 to
        // print.
        SCOPED_TRACE(args.empty() ? std::string("(none)") : args[0] + " " + (args.size() > 4 ? args[4] : ""));
        ToolRun r = run(args);
        EXPECT_EQ(r.code, 2);
        EXPECT_FALSE(r.err.empty());
    }
    HKEY h = nullptr;
    // The rejected set commands all name this key, so its absence shows that arguments are checked
    // before the key is created.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Made", 0, KEY_READ, &h), ERROR_FILE_NOT_FOUND);
    // A bad key path is refused by the registry: a message, exit 1.
    ToolRun bad = run({"set", "HKLM\\Software\\\\Made", "v", "REG_SZ", "x"});
    EXPECT_EQ(bad.code, 1);
    EXPECT_NE(bad.err.find("bad key path"), std::string::npos) << bad.err;
}

TEST_F(Ntxreg, DeleteTakesTheWholeTree) {
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 4; ++b) {
            std::string key = "HKCU\\Software\\Tree\\A" + std::to_string(a) + "\\B" + std::to_string(b) + "\\C";
            // Gives every leaf its own number, for example 12 under A1\B2. The intermediate keys
            // come into being through the set itself.
            ASSERT_EQ(run({"set", key, "v", "REG_DWORD", std::to_string(a * 10 + b)}).code, 0);
        }
    ASSERT_EQ(run({"set", "HKCU\\Software\\Sibling", "v", "REG_SZ", "stays"}).code, 0);
    ASSERT_EQ(run({"set", "HKCU\\Software\\Tree", "top", "REG_SZ", "goes"}).code, 0);

    EXPECT_EQ(run({"delete", "HKCU\\Software\\Tree\\A1\\B2\\C", "v"}).code, 0);
    // "<no value>" rather than "<no key>" shows that deleting a named value leaves its key in
    // place.
    EXPECT_EQ(stored(HKEY_CURRENT_USER, "Software\\Tree\\A1\\B2\\C", "v"), "<no value>");

    ToolRun r = run({"delete", "HKCU\\Software\\Tree"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(stored(HKEY_CURRENT_USER, "Software\\Tree", "top"), "<no key>");
    EXPECT_EQ(stored(HKEY_CURRENT_USER, "Software\\Sibling", "v"), std::string("stays\0", 6));
    ASSERT_EQ(run({"set", "HKCU\\Software\\Again\\X", "v", "REG_SZ", "x"}).code, 0);
    EXPECT_EQ(run({"delete", "-r", "HKCU\\Software\\Again"}).code, 0);
    EXPECT_EQ(stored(HKEY_CURRENT_USER, "Software\\Again", ""), "<no key>");
    // A root stays.
    ToolRun root = run({"delete", "HKCU"});
    EXPECT_EQ(root.code, 1);
    // The refused delete must not have emptied the root on its way to failing.
    EXPECT_EQ(stored(HKEY_CURRENT_USER, "Software\\Sibling", "v"), std::string("stays\0", 6));
}

TEST_F(Ntxreg, ExportThenImportGivesBackEveryByte) {
    HKEY k = nullptr;
    char cls[] = "Data";
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\NorvelTelvix\\Data", 0, cls, 0, KEY_ALL_ACCESS, nullptr, &k,
                              nullptr),
              0);
    // An ASSERT inside a lambda returns only from the lambda, so a failed set marks the test as
    // failed but the following lines still run.
    auto set = [&](HKEY h, const char* name, DWORD type, const std::string& bytes) {
        ASSERT_EQ(RegSetValueExA(h, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                                 static_cast<DWORD>(bytes.size())),
                  0);
    };
    std::string all;
    // All 256 byte values, so whatever the text format has to encode specially is covered.
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    set(k, "", REG_SZ, std::string("unnamed\0", 8));
    set(k, "Sz", REG_SZ, std::string("with \"quotes\", \\ and\nnewline\0", 30));
    set(k, "Unterminated", REG_SZ, "abc");
    set(k, "Expand", REG_EXPAND_SZ, std::string("%PATH%\0", 7));
    set(k, "Multi", REG_MULTI_SZ, std::string("one\0two\0\0", 9));
    set(k, "OddMulti", REG_MULTI_SZ, std::string("a\0\0b\0\0", 6));
    set(k, "Dword", REG_DWORD, std::string("\x78\x56\x34\x12", 4));
    set(k, "Binary", REG_BINARY, all);
    set(k, "Empty", REG_BINARY, "");
    set(k, "Qword", REG_QWORD, std::string("\1\2\3\4\5\6\7\x08", 8));
    set(k, "Own type", 0x7777, "zz");
    set(k, "name \"quoted\" \\ \x01\xfe", REG_DWORD, std::string(4, '\0'));
    HKEY sub = nullptr;
    // One call creates both levels, and the quotes in the name test escaping in key paths as well
    // as in value names.
    RegCreateKeyExA(k, "Settings\\Window \"Main\"", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr);
    set(sub, "Size", REG_BINARY, std::string("\0\1\0\2", 4));
    RegCloseKey(sub);
    // A key without values or subkeys survives the round trip only if the export records the key
    // itself.
    RegCreateKeyExA(k, "Empty key", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr);
    RegCloseKey(sub);
    RegCloseKey(k);

    // The reference text, made in this process. The tool's file, its standard output and the state
    // after each import are all compared with it.
    const std::string before = NtxRegExportText(HKEY_LOCAL_MACHINE, "Software\\NorvelTelvix");
    const std::string file = dir_ + "/data.ntxreg";
    ToolRun ex = run({"export", "HKLM\\Software\\NorvelTelvix", file});
    ASSERT_EQ(ex.code, 0) << ex.err;
    EXPECT_EQ(slurp(file), before);
    ToolRun toStdout = run({"export", "HKLM\\Software\\NorvelTelvix", "-"});
    EXPECT_EQ(toStdout.out, before);

    ASSERT_EQ(run({"delete", "HKLM\\Software\\NorvelTelvix"}).code, 0);
    // Confirms the data is really gone; otherwise an import that did nothing would pass.
    ASSERT_EQ(stored(HKEY_LOCAL_MACHINE, "Software\\NorvelTelvix\\Data", ""), "<no key>");
    ToolRun im = run({"import", file});
    ASSERT_EQ(im.code, 0) << im.err;
    EXPECT_EQ(NtxRegExportText(HKEY_LOCAL_MACHINE, "Software\\NorvelTelvix"), before);
    // Checked as raw bytes too, since comparing two exports would miss a loss that the export text
    // does not show.
    EXPECT_EQ(stored(HKEY_LOCAL_MACHINE, "Software\\NorvelTelvix\\Data", "Binary"), all);
    DWORD type = 0;
    EXPECT_EQ(stored(HKEY_LOCAL_MACHINE, "Software\\NorvelTelvix\\Data", "Own type", &type), "zz");
    EXPECT_EQ(type, 0x7777u);

    // From standard input too.
    ASSERT_EQ(run({"delete", "HKLM\\Software\\NorvelTelvix"}).code, 0);
    EXPECT_EQ(run({"import", "-"}, before).code, 0);
    EXPECT_EQ(NtxRegExportText(HKEY_LOCAL_MACHINE, "Software\\NorvelTelvix"), before);
}

TEST_F(Ntxreg, BadImportFileNamesTheLineAndChangesNothing) {
    const std::string file = dir_ + "/bad.ntxreg";
    // The first two lines are valid and the third has a word where a number belongs. The key must
    // still be absent afterwards, so the good lines may not be applied before the whole file has
    // been read.
    spill(file, "key \"HKLM\\\\Software\\\\Half\"\nvalue \"a\" REG_DWORD 1\nvalue \"b\" REG_DWORD lots\n");
    ToolRun r = run({"import", file});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("line 3"), std::string::npos) << r.err;
    EXPECT_EQ(stored(HKEY_LOCAL_MACHINE, "Software\\Half", "a"), "<no key>");
    ToolRun missing = run({"import", dir_ + "/no-such-file"});
    EXPECT_EQ(missing.code, 1);
    EXPECT_FALSE(missing.err.empty());
}

TEST_F(Ntxreg, DamagedHiveGivesAClearMessage) {
    ASSERT_EQ(run({"set", "HKLM\\Software\\NorvelTelvix", "Path", "REG_SZ", "/opt/ntx"}).code, 0);
    NtxRegUseMemoryHives();  // this process lets go of the files
    // The -wal and -shm files next to the hive are removed as well, so that the tool finds nothing
    // there but the filler bytes written next.
    const std::string hive = dir_ + "/root/registry/HKLM.db";
    ::unlink((hive + "-wal").c_str());
    ::unlink((hive + "-shm").c_str());
    spill(hive, std::string(10000, '\x5a'));
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"query", "HKLM\\Software\\NorvelTelvix"},
             {"set", "HKLM\\Software\\NorvelTelvix", "Path", "REG_SZ", "/x"},
             {"export", "HKLM\\Software", "-"}}) {
        SCOPED_TRACE(args[0]);
        ToolRun r = run(args);
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find("damaged"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(hive), std::string::npos) << r.err;
    }
    // The set command is among those tried, so this shows that even a write leaves the damaged
    // file as it was instead of replacing it with a new hive.
    EXPECT_EQ(slurp(hive), std::string(10000, '\x5a'));
    // HKCU is a file of its own and works on.
    EXPECT_EQ(run({"set", "HKCU\\Software\\X", "v", "REG_SZ", "x"}).code, 0);
}

}  // namespace
