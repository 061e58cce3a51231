// The engine against the line modems of the simulated switch (the real
// modem core): the probe, and a fax from one engine to another through two
// modems in audio mode.
#include "core_modems.h"
#include "fake_modems.h"
#include "orbfax.h"

#include <afx.h>
#include <dcx.h>
#include <gtest/gtest.h>
#include <ntx_comm.h>
#include <windows.h>

#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using orbfax_test::CoreModems;
using orbfax_test::PatternPage;

// Sets up two virtual pairs: the engine works on m_a and m_b, while CoreModems runs its modem
// cores on m_farA and m_farB.
class CoreModemTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(NtxCommCreateVirtualPair(&m_a, &m_farA));
        ASSERT_TRUE(NtxCommCreateVirtualPair(&m_b, &m_farB));
    }
    void TearDown() override {
        for (HANDLE h : {m_a, m_farA, m_b, m_farB}) ::CloseHandle(h);
    }
    HANDLE m_a = NULL, m_farA = NULL, m_b = NULL, m_farB = NULL;
};

TEST_F(CoreModemTest, TheProbeReadsTheLineModem) {
    for (bool fax : {true, false}) {
        SCOPED_TRACE(fax ? "a line with fax" : "a line without fax");
        // Built inside the loop so that its thread has ended before the next round puts a new core
        // on the same handle.
        CoreModems modems({m_farA}, fax);
        LPVOID p = nullptr;
        DWORD cb = 0;
        int r = TapiGetFaxModemConfiguration(m_a, &p, &cb);
        if (!fax) {
            EXPECT_EQ(FAXE_NOFAX, r);
            continue;
        }
        ASSERT_EQ(FAXE_OK, r);
        const auto* cfg = static_cast<const ORBFAX_CONFIG*>(p);
        EXPECT_STREQ("NTX virtual modem 1.0", cfg->modemId);
        EXPECT_TRUE(cfg->capabilities & ORBFAX_CAP_AUDIO);
    }
}

// Sends two pages from m_a to m_b and compares them dot for dot. Both engine calls block until
// their side of the fax is over, so the sender needs a thread of its own while the receiver runs
// on this one.
TEST_F(CoreModemTest, AFaxGoesThroughTwoLineModems) {
    char tmp[MAX_PATH];
    ASSERT_GT(::GetTempPath(sizeof tmp, tmp), 0u);
    const std::string folder = std::string(tmp) + "core-faxes/";
    ::mkdir(folder.c_str(), 0700);
    // The pages already have the fax width, so nothing is padded or cropped and they can be
    // compared whole. Seed 3 gives a 5-row bar at the top and stripes 11 dots wide, seed 4 a 6-row
    // bar and 12 dots.
    std::vector<ntxdcx::Page> pages = {PatternPage(3), PatternPage(4)};
    std::string why;
    ASSERT_TRUE(ntxdcx::WriteDcxFile(folder + "doc.dcx", pages, &why)) << why;
    CStringArray files;
    files.Add((folder + "doc.dcx").c_str());

    ORBFAX_TX_BLOCK tx;
    std::memset(&tx, 0, sizeof tx);
    std::strcpy(tx.number, "5551234");
    ORBFAX_RX_BLOCK rx;
    std::memset(&rx, 0, sizeof rx);
    // Goes in as the folder for received faxes; after a successful call the same field names the
    // DCX file that was written, which is read back below.
    std::strcpy(rx.path, folder.c_str());
    std::strcpy(rx.config.stationId, "CORE B");

    CoreModems modems({m_farA, m_farB}, true);
    int txResult = -1, rxResult = -1;
    std::thread sender([&] { txResult = TapiSendFaxMultiFiles(m_a, reinterpret_cast<BYTE*>(&tx), &files); });
    // The receiving line has its call once the sender dialled.
    for (int i = 0; i < 10000 && modems.dialled().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ((std::vector<std::string>{"5551234"}), modems.dialled());
    rxResult = TapiReceiveFax(m_b, reinterpret_cast<BYTE*>(&rx));
    // txResult is written by the sender thread, so it may be read only after this join.
    sender.join();
    EXPECT_EQ(FAXE_OK, txResult);
    ASSERT_EQ(FAXE_OK, rxResult);
    std::vector<ntxdcx::Page> got;
    ASSERT_TRUE(ntxdcx::ReadDcxFile(rx.path, got, &why)) << why;
    ASSERT_EQ(2u, got.size());
    EXPECT_TRUE(got[0] == pages[0]);
    EXPECT_TRUE(got[1] == pages[1]);
    std::string cmd = "rm -rf '" + folder + "'";
    (void)!::system(cmd.c_str());
}

}  // namespace
