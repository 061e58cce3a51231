// What the file tests share: whole-file reads and writes, and a fresh folder
// per test under the test's user root.
#pragma once

#include "ntx_win32.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace filetest {

inline std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeAll(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

inline bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// A new folder "<user root>/<prefix>.XXXXXX" made for the test.
inline std::string freshFolder(const char* prefix) {
    ::mkdir(ntx::UserRoot().c_str(), 0700);
    std::string tmpl = ntx::UserRoot() + "/" + prefix + ".XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (!::mkdtemp(buf.data())) return std::string();
    return buf.data();
}

// A fresh folder per test; a test that leaves a handle open fails.
class FolderTest : public ::testing::Test {
protected:
    explicit FolderTest(const char* prefix) : m_prefix(prefix) {}
    void SetUp() override {
        dir = freshFolder(m_prefix);
        ASSERT_FALSE(dir.empty());
        handlesBefore = ntx::HandleCount();
    }
    void TearDown() override {
        NtxFaultClear();
        EXPECT_EQ(ntx::HandleCount(), handlesBefore) << "handles left open";
    }
    std::string at(const std::string& name) const { return dir + "/" + name; }

    std::string dir;
    size_t handlesBefore = 0;

private:
    const char* m_prefix;
};

}  // namespace filetest
