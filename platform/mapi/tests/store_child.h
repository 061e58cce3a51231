// Cross-process cases run this test program again as a child with one test
// case (a fresh process: no threads or locks inherited from the parent) and
// a value in its environment that says what to do.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace store_test {

// Starts the child; answers its pid, or -1.
inline pid_t SpawnChild(const std::string& testCase, const std::string& var, const std::string& value) {
    std::string filter = "--gtest_filter=" + testCase;
    std::string self = "/proc/self/exe";
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind(var + "=", 0) != 0) env.emplace_back(*e);
    env.push_back(var + "=" + value);
    std::vector<char*> envp, argv = {self.data(), filter.data(), nullptr};
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    return pid;
}

// The child's exit status (0 when its test case passed), or -1.
inline int RunChild(const std::string& testCase, const std::string& var, const std::string& value) {
    pid_t pid = SpawnChild(testCase, var, value);
    if (pid < 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

inline std::string Hex(const std::string& bytes) {
    static const char k[] = "0123456789abcdef";
    std::string s;
    for (unsigned char c : bytes) {
        s += k[c >> 4];
        s += k[c & 15];
    }
    return s;
}

inline std::string Unhex(const std::string& hex) {
    std::string s;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) s += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return s;
}

}  // namespace store_test
