// The modem configuration call: the probe of a line's modem over its comm
// handle (a scripted modem on a virtual null-modem pair), with its waits on
// the process clock, which these tests move by hand.
#include "fake_modems.h"
#include "orbfax.h"

#include <gtest/gtest.h>
#include <ntx_comm.h>
#include <ntx_kernel_ext.h>
#include <windows.h>

#include <atomic>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace {

using orbfax_test::ScriptedModem;

typedef int (*PFNCONFIG)(HANDLE, LPVOID*, DWORD*);

// ScriptedModem puts CR LF around the whole reply, so the ATI3 entry carries its own inner line
// breaks: the identity arrives as one line and OK as a later one.
const std::map<std::string, std::string> kFaxModem = {
    {"ATZ", "OK"},
    {"ATE0", "OK"},
    {"ATI3", "NTX virtual modem 1.0\r\n\r\nOK"},
    {"AT#PCM=?", "OK"},
};

// Gives each test a fresh virtual pair, with the probe on m_line and a scripted modem on m_modem.
// The process clock is manual for the whole suite, so a reply time-out runs out only when a test
// advances the clock; tests in which every command is answered never need to.
class ProbeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { NtxClockInstall(NTX_CLOCK_MANUAL); }
    void SetUp() override { ASSERT_TRUE(NtxCommCreateVirtualPair(&m_line, &m_modem)); }
    void TearDown() override {
        ::CloseHandle(m_line);
        ::CloseHandle(m_modem);
    }
    // Runs the probe on a thread. A modem that stops answering after
    // `lastCommand` is given 4999 ms of clock time, in which the probe must
    // still wait, and then the last millisecond of its 5 s.
    int ProbeSilentAfter(ScriptedModem& modem, const std::string& lastCommand, bool* waitedTheBound) {
        // Atomic because the test thread reads it while the probe is still running; result is read
        // only after the join and needs no such care.
        std::atomic<bool> done{false};
        int result = -1;
        std::thread probe([&] {
            LPVOID p = nullptr;
            DWORD cb = 0;
            result = TapiGetFaxModemConfiguration(m_line, &p, &cb);
            done = true;
        });
        // The modem records a command even when it has no reply for it, so the unanswered command
        // shows up here as the last one.
        auto seen = [&] {
            auto c = modem.commands();
            return !c.empty() && c.back() == lastCommand;
        };
        // This polls in real time, up to 5000 sleeps of 1 ms, so a probe that never sends the
        // command cannot hang the loop.
        for (int i = 0; i < 5000 && !seen(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The modem may see the command before the probe has read the clock for its deadline.
        // Advancing too early would put that deadline 5000 ms after the new time, and the steps
        // below would no longer reach it.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the probe starts its wait
        NtxClockAdvance(4999);
        // Real time for a probe that gives up too early to finish and set done, which would make
        // waitedTheBound false.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        *waitedTheBound = !done;
        // This brings the total to 5000 ms, the full reply time, so the probe can return and the
        // join can end.
        NtxClockAdvance(1);
        probe.join();
        return result;
    }
    HANDLE m_line = NULL, m_modem = NULL;
};

TEST_F(ProbeTest, AFaxModemGivesItsIdentityAndCapabilities) {
    ScriptedModem modem(m_modem, kFaxModem);
    LPVOID p = nullptr;
    DWORD cb = 0;
    ASSERT_EQ(FAXE_OK, TapiGetFaxModemConfiguration(m_line, &p, &cb));
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(static_cast<DWORD>(ORBFAX_CONFIG_SIZE), cb);
    const auto* cfg = static_cast<const ORBFAX_CONFIG*>(p);
    EXPECT_EQ(ORBFAX_CONFIG_MAGIC, cfg->magic);
    // Checks the magic as bytes in memory, which pins both its place at the start of the block and
    // its byte order.
    EXPECT_EQ(0, std::memcmp(p, "NTXF", 4));
    EXPECT_EQ(ORBFAX_CONFIG_VERSION, cfg->version);
    EXPECT_EQ(static_cast<DWORD>(ORBFAX_CONFIG_SIZE), cfg->size);
    EXPECT_EQ(static_cast<DWORD>(ORBFAX_CAP_AUDIO | ORBFAX_CAP_ECM | ORBFAX_CAP_V17), cfg->capabilities);
    EXPECT_STREQ("NTX virtual modem 1.0", cfg->modemId);
    EXPECT_EQ(14400u, cfg->maxBitRate);
    EXPECT_EQ(2400u, cfg->minBitRate);
    EXPECT_EQ(static_cast<DWORD>(ORBFAX_COVER_NONE), cfg->coverFlag);
    EXPECT_EQ(static_cast<DWORD>(ORBFAX_OPT_HEADER_LINE | ORBFAX_OPT_ECM), cfg->options);
    EXPECT_EQ(2u, cfg->retriesPerPage);
    EXPECT_EQ(35000u, cfg->t1Ms);
    EXPECT_STREQ("", cfg->stationId);
    const BYTE* bytes = static_cast<const BYTE*>(p);
    // The reserved bytes have to be zero right up to the fixed size; the index is printed for the
    // first one that is not.
    for (size_t i = offsetof(ORBFAX_CONFIG, reserved); i < ORBFAX_CONFIG_SIZE; ++i) ASSERT_EQ(0, bytes[i]) << i;
    // The exact list pins the order of the commands and also shows that nothing else was sent.
    EXPECT_EQ((std::vector<std::string>{"ATZ", "ATE0", "ATI3", "AT#PCM=?"}), modem.commands());
}

// The first table holds modems that answer, where the refusal itself decides the result: a refused
// AT#PCM=? means no fax, a refused ATZ or ATE0 means no usable modem. The second holds modems that
// fall silent at ATZ, ATI3 or AT#PCM=?, which must all end as FAXE_NOMODEM after the full wait.
TEST_F(ProbeTest, ModemsThatCannotFaxOrDoNotAnswerAreTold) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> replies;
        int result;
    } answering[] = {
        {"no audio mode", {{"ATZ", "OK"}, {"ATE0", "OK"}, {"ATI3", "OK"}, {"AT#PCM=?", "ERROR"}}, FAXE_NOFAX},
        {"ATZ refused", {{"ATZ", "ERROR"}}, FAXE_NOMODEM},
        {"ATE0 refused", {{"ATZ", "OK"}, {"ATE0", "ERROR"}}, FAXE_NOMODEM},
    };
    for (const Case& c : answering) {
        SCOPED_TRACE(c.what);
        // Each round's modem is destroyed, and its thread joined, before the next one starts
        // reading the same handle.
        ScriptedModem modem(m_modem, c.replies);
        LPVOID p = nullptr;
        DWORD cb = 0;
        EXPECT_EQ(c.result, TapiGetFaxModemConfiguration(m_line, &p, &cb));
    }
    struct Silent {
        const char* what;
        std::map<std::string, std::string> replies;
        const char* lastCommand;
    } silent[] = {
        {"a silent port", {}, "ATZ"},
        {"silent after ATE0", {{"ATZ", "OK"}, {"ATE0", "OK"}}, "ATI3"},
        {"no answer to AT#PCM=?", {{"ATZ", "OK"}, {"ATE0", "OK"}, {"ATI3", "X\r\nOK"}}, "AT#PCM=?"},
    };
    for (const Silent& c : silent) {
        SCOPED_TRACE(c.what);
        ScriptedModem modem(m_modem, c.replies);
        bool waited = false;
        EXPECT_EQ(FAXE_NOMODEM, ProbeSilentAfter(modem, c.lastCommand, &waited));
        EXPECT_TRUE(waited) << "a reply has 5 s of clock time";
    }
}

// No modem is attached here and nobody moves the clock, so these calls have to fail on their
// arguments before they wait for any reply.
TEST_F(ProbeTest, OnlyCommHandlesAndOutPointersAreTaken) {
    LPVOID p = nullptr;
    DWORD cb = 0;
    EXPECT_EQ(FAXE_PARAM, TapiGetFaxModemConfiguration(m_line, nullptr, &cb));
    EXPECT_EQ(FAXE_PARAM, TapiGetFaxModemConfiguration(m_line, &p, nullptr));
    EXPECT_EQ(FAXE_COMM, TapiGetFaxModemConfiguration(INVALID_HANDLE_VALUE, &p, &cb));
    EXPECT_EQ(FAXE_COMM, TapiGetFaxModemConfiguration(NULL, &p, &cb));
    // An ordinary file gives a handle that is valid and open but is no comm port, unlike the two
    // handle values above.
    char path[] = "/tmp/orbfax-probe-XXXXXX";
    int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    HANDLE hFile = ::CreateFile(path, GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, hFile);
    EXPECT_EQ(FAXE_COMM, TapiGetFaxModemConfiguration(hFile, &p, &cb));
    ::CloseHandle(hFile);
    ::unlink(path);
    // None of the refused calls may have stored a block in the out pointer.
    EXPECT_EQ(nullptr, p);
}

// The programs find the call by name in the library, as the line check does.
TEST_F(ProbeTest, TheLibraryExportsTheCallsByName) {
    HMODULE hFax = ::LoadLibrary("orbfax");
    ASSERT_NE(nullptr, hFax) << ::GetLastError();
    auto pfn = reinterpret_cast<PFNCONFIG>(::GetProcAddress(hFax, "TapiGetFaxModemConfiguration"));
    ASSERT_NE(nullptr, pfn);
    EXPECT_NE(nullptr, ::GetProcAddress(hFax, "TapiReceiveFax"));
    EXPECT_NE(nullptr, ::GetProcAddress(hFax, "TapiSendFaxMultiFiles"));
    // Calling through the looked-up pointer also shows that the exported function fits the
    // PFNCONFIG signature.
    ScriptedModem modem(m_modem, kFaxModem);
    LPVOID p = nullptr;
    DWORD cb = 0;
    EXPECT_EQ(FAXE_OK, pfn(m_line, &p, &cb));
    EXPECT_EQ(static_cast<DWORD>(ORBFAX_CONFIG_SIZE), cb);
}

}  // namespace
