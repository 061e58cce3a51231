// NTXView's print role against a stand-in lp on PATH that records its
// arguments, one per line.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::string Root() { return getenv("NTX_ROOT") ? getenv("NTX_ROOT") : "/tmp"; }

std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// PATH changes in the child alone, so the test process keeps its own. execv takes args[0] as a
// path and does not search PATH, which leaves PATH to steer only the viewer's search for lp. The
// result is 127 when execv fails and -1 when the child ends by a signal.
int RunWithPath(std::vector<std::string> args, const std::string& path) {
    pid_t pid = fork();
    if (pid == 0) {
        setenv("PATH", path.c_str(), 1);
        std::vector<char*> v;
        for (auto& a : args) v.push_back(a.data());
        v.push_back(nullptr);
        execv(v[0], v.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class PrintTest : public ::testing::Test {
protected:
    std::string dir = Root() + "/lpbin";
    std::string record = Root() + "/lp-args.txt";
    std::string viewer = std::string(getenv("NTX_BIN_DIR")) + "/NTXView";
    void SetUp() override {
        mkdir(dir.c_str(), 0700);
        // The script appends, so a second call of lp would show up in the record, and the old
        // record has to go before each test.
        std::ofstream(dir + "/lp") << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done >> '" << record
                                   << "'\nexit 0\n";
        chmod((dir + "/lp").c_str(), 0700);
        unlink(record.c_str());
    }
};

TEST_F(PrintTest, TheFaxGoesToTheNamedPrinterAsOneArgumentEach) {
    std::string fax = Root() + "/a fax; rm -rf x.tif";
    std::ofstream(fax) << "II*";
    // The spaces, the semicolon and $1 would be split or expanded if a shell took part; here each
    // argument has to come back on one line.
    EXPECT_EQ(0, RunWithPath({viewer, "/pt", fax, "Office Laser $1", "drv", "LPT1:"}, dir + ":/usr/bin:/bin"));
    EXPECT_EQ("-d\nOffice Laser $1\n--\n" + fax + "\n", Read(record));
    unlink(record.c_str());
    EXPECT_EQ(0, RunWithPath({viewer, "/pt", fax, "", "", ""}, dir + ":/usr/bin:/bin"));
    EXPECT_EQ("--\n" + fax + "\n", Read(record));
}

TEST_F(PrintTest, ABadCommandLineOrAMissingFilePrintsNothing) {
    EXPECT_EQ(64, RunWithPath({viewer, "/view", "x"}, dir));
    EXPECT_EQ(66, RunWithPath({viewer, "/pt", Root() + "/none.tif", "P"}, dir));
    // The viewer's own binary serves as an existing regular file, so the run gets past exit code
    // 66 and reaches the search for lp.
    EXPECT_EQ(69, RunWithPath({viewer, "/pt", viewer, "P"}, Root() + "/empty-path"));
    EXPECT_EQ("", Read(record));
}

}  // namespace
