// What the converters' tests share: files written and read whole, a
// converter program of the build run with its standard error kept, the
// pages of a DCX file and the ink in a part of a page.
#pragma once

#include <gtest/gtest.h>
#include <ntx_win32.h>

#include <algorithm>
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

// Ink inside a rectangle of a page (x0 <= x < x1, y0 <= y < y1).
inline size_t InkIn(const ntxdcx::Page& p, int x0, int y0, int x1, int y1) {
    size_t n = 0;
    for (int y = std::max(0, y0); y < std::min(p.height, y1); ++y)
        for (int x = std::max(0, x0); x < std::min(p.width, x1); ++x) n += p.ink(x, y);
    return n;
}

}  // namespace convtest
