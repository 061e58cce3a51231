// ntxmapi as an administrator uses it: make profiles with stores, an address
// book and the suite's service, list them, change the default, delete, and
// the exit codes of mistakes.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Runs the built ntxmapi binary as a child process and checks its exit code and both output
// streams. RunTool does this for each step: it passes on this process's environment, waits for the
// child and reads back the files its output went to. Profiles persist between runs, so the steps
// of the first test depend on their order.
extern char** environ;

namespace {

struct ToolRun {
    int code;
    std::string out, err;
};

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// NTX_USER_ROOT must be set, since the output files go there; NTX_BIN_DIR falls back to the
// current directory.
ToolRun RunTool(std::vector<std::string> args) {
    const char* bin = std::getenv("NTX_BIN_DIR");
    std::string exe = std::string(bin ? bin : ".") + "/ntxmapi";
    std::string dir = std::getenv("NTX_USER_ROOT");
    std::string out = dir + "/tool.out", err = dir + "/tool.err";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Both files are truncated on every run, so no text of an earlier step is left. With files
    // instead of pipes the child can't block on a full pipe while waitpid waits.
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv = {exe.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // -1000 can't be mistaken for an exit code (0 to 255) or for a negated signal number.
    if (rc != 0) return {-1000, "", "spawn failed"};
    int status = 0;
    waitpid(pid, &status, 0);
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return {code, Slurp(out), Slurp(err)};
}

TEST(NtxMapiTool, ProfilesFromCreationToDeletion) {
    std::string dir = std::string(std::getenv("NTX_USER_ROOT")) + "/files";
    // Fails if the directory exists, so the test needs a fresh user root.
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    ToolRun r = RunTool({"create", "Office", "--pst", dir + "/a.pst", "--pst", dir + "/b.pst", "--default-store", "2",
                     "--pab", dir + "/o.pab", "--mailbox", "jsmith"});
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(RunTool({"create", "Home"}).code, 0);
    r = RunTool({"profiles"});
    EXPECT_EQ(r.out, "* Office\n  Home\n");
    // Lower case on purpose: "home" has to find the profile "Home".
    ASSERT_EQ(RunTool({"default", "home"}).code, 0);
    EXPECT_EQ(RunTool({"profiles"}).out, "  Office\n* Home\n");

    r = RunTool({"services", "Office"});
    ASSERT_EQ(r.code, 0) << r.err;
    std::istringstream lines(r.out);
    std::vector<std::string> names;
    // Keeps the first column; a line without a tab is kept whole.
    for (std::string line; std::getline(lines, line);) names.push_back(line.substr(0, line.find('\t')));
    EXPECT_EQ(names, (std::vector<std::string>{"MSPST MS", "MSPST MS", "MSPST AB", "Norvel Telvix"}));
    r = RunTool({"stores", "Office"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "  Personal Folders\n* Personal Folders\n") << "the second store is the default";

    ASSERT_EQ(RunTool({"delete", "Office"}).code, 0);
    EXPECT_EQ(RunTool({"profiles"}).out, "* Home\n");
}

TEST(NtxMapiTool, MistakesAndRefusals) {
    // The cases with code 2 stop at the tool's own argument checks. Those with code 1 get as far
    // as the messaging layer, so its error name is expected.
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* err;
    } cases[] = {
        {{}, 2, "a command is needed"},
        {{"frobnicate"}, 2, "unknown command"},
        {{"delete"}, 2, "takes one profile name"},
        {{"create", "X", "--pst"}, 2, "incomplete option --pst"},
        {{"create", "X", "--default-store", "1"}, 2, "names no --pst"},
        {{"delete", "Nobody"}, 1, "MAPI_E_NOT_FOUND"},
        {{"create", "Bad", "--pst", "relative.pst"}, 1, "MAPI_E_INVALID_PARAMETER"},
        {{"create", std::string(65, 'n')}, 1, "MAPI_E_INVALID_PARAMETER"},
    };
    for (const auto& c : cases) {
        std::string what;
        for (const auto& a : c.args) what += a + " ";
        // Names the command line in the failure report, as all cases share the same two checks.
        SCOPED_TRACE(what);
        ToolRun r = RunTool(c.args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

}  // namespace
