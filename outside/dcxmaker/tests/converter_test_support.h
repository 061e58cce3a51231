// What the converters' tests share: files written and read whole, a
// converter program of the build run with its standard error kept, and the
// pages of a DCX file.
#pragma once

#include <gtest/gtest.h>
#include <ntx_win32.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "dcx.h"

extern char** environ;

namespace convtest {

inline std::string Slurp(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

inline void Spit(const std::filesystem::path& p, const std::string& s) {
    std::ofstream(p, std::ios::binary) << s;
}

struct Result {
    int code = -1;  // the exit code, 128 + the signal, or -1 when it did not start
    std::string err;
};

// Runs NTX_BIN_DIR/<program> with `args`, its standard error into `errFile`.
inline Result RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::filesystem::path& errFile) {
    const std::string prog = NtxGetEnv("NTX_BIN_DIR") + "/" + program;
    std::vector<char*> argv{const_cast<char*>(prog.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    Result r;
    if (rc != 0) return r;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.err = Slurp(errFile);
    return r;
}

// The pages of a DCX file that must be readable.
inline std::vector<ntxdcx::Page> PagesOf(const std::filesystem::path& p) {
    std::vector<ntxdcx::Page> pages;
    std::string why;
    EXPECT_TRUE(ntxdcx::ReadDcxFile(p, pages, &why)) << why;
    return pages;
}

}  // namespace convtest
