// The event log sinks and the Windows 95 platform's missing event log.
#include "ntx_win32.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Each test starts with no records. TearDown puts back the memory sink and drops the platform
// setting, because environment variables outlive a test and would change the next one.
class EventLog : public ::testing::Test {
protected:
    void SetUp() override { NtxEventLogClear(); }
    void TearDown() override {
        SetEnvironmentVariable("NTX_PLATFORM", nullptr);
        SetEnvironmentVariable("NTX_EVENTLOG", "memory");
    }
};

TEST_F(EventLog, MemorySinkKeepsEveryReport) {
    HANDLE src = RegisterEventSource(nullptr, "NTXHost");
    ASSERT_NE(src, nullptr);
    for (const char* word : {"Started", "Stopped"}) {
        LPCSTR strings[2] = {"NTXHost", word};
        EXPECT_TRUE(ReportEvent(src, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 2, 0, strings, nullptr));
    }
    LPCSTR one[1] = {"disk full"};
    EXPECT_TRUE(ReportEvent(src, EVENTLOG_ERROR_TYPE, 3, 1001, nullptr, 1, 0, one, nullptr));
    EXPECT_TRUE(DeregisterEventSource(src));

    // The source is already closed here, so the records have to outlive the handle that wrote
    // them.
    auto recs = NtxEventLogRecords();
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[0].source, "NTXHost");
    EXPECT_EQ(recs[0].type, EVENTLOG_INFORMATION_TYPE);
    EXPECT_EQ(recs[0].strings, (std::vector<std::string>{"NTXHost", "Started"}));
    EXPECT_EQ(recs[1].strings[1], "Stopped");
    EXPECT_EQ(recs[2].type, EVENTLOG_ERROR_TYPE);
    EXPECT_EQ(recs[2].category, 3);
    EXPECT_EQ(recs[2].id, 1001u);

    // A closed or made-up source is refused.
    EXPECT_FALSE(ReportEvent(src, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0, one, nullptr));
    // The handle was valid a few lines up, so this shows that deregistering ends its use for
    // reports and for a second close.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(DeregisterEventSource(src));
    EXPECT_EQ(RegisterEventSource(nullptr, ""), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(EventLog, Windows95HasNoEventLog) {
    SetEnvironmentVariable("NTX_PLATFORM", "95");
    EXPECT_EQ(RegisterEventSource(nullptr, "NTXHost"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
    EXPECT_TRUE(NtxEventLogRecords().empty());
}

TEST_F(EventLog, FileSinkWritesOneCleanLinePerEvent) {
    SetEnvironmentVariable("NTX_EVENTLOG", "file");
    // The line break in the source name checks that the name is cleaned as well as the strings.
    HANDLE src = RegisterEventSource(nullptr, "NTX\nHost");
    ASSERT_NE(src, nullptr);
    LPCSTR strings[2] = {"NTXHost", "line one\nforged line\tx"};
    ASSERT_TRUE(ReportEvent(src, EVENTLOG_WARNING_TYPE, 0, 7, nullptr, 2, 0, strings, nullptr));
    DeregisterEventSource(src);

    std::ifstream in(std::string(std::getenv("NTX_ROOT")) + "/log/events.log");
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    // Written raw, the breaks in the source name and in the second string would spread this one
    // event over three lines.
    ASSERT_EQ(lines.size(), 1u);
    // UTC time, source, type, id, strings: control characters became blanks.
    auto tab = lines[0].find('\t');
    // This must stop the test: with npos, tab + 1 wraps to 0 and the comparison below would take
    // the whole line.
    ASSERT_NE(tab, std::string::npos);
    // Tabs separate the fields, so the tab inside the string has to become a blank too. The
    // strings are joined with "; ".
    EXPECT_EQ(lines[0].substr(tab + 1), "NTX Host\twarning\t7\tNTXHost; line one forged line x");
    EXPECT_EQ(lines[0].substr(0, tab).size(), 20u);  // YYYY-MM-DDTHH:MM:SSZ
    // The file sink takes the place of the memory sink, so nothing is recorded there.
    EXPECT_TRUE(NtxEventLogRecords().empty());
}

}  // namespace
