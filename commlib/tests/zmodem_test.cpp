// Zmodem against lrzsz's sz and rz over a pty bridge, and engine to engine
// on the virtual null-modem pair.
#include "peer.h"
#include "zmodem.h"

#include <sys/stat.h>
#include <utime.h>

namespace {

using namespace peer;

struct ZmodemPeer : ::testing::Test {
    Bridge bridge;
    OurSide ours;
    Process proc;
    TempDir src, dst;
    RecordingStatus status;

    void SetUp() override {
        if (!Installed("/usr/bin/sz") || !Installed("/usr/bin/rz")) GTEST_SKIP() << "lrzsz (sz, rz) is not installed";
        ASSERT_TRUE(bridge.Open());
        ASSERT_TRUE(ours.Open(bridge.ourSlave));
    }
    // Writes `data` as `name` in the source folder with a fixed date.
    std::string Source(const std::string& name, const std::string& data, time_t date = 1600000000) {
        std::string p = src / name;
        WriteAll(p, data);
        struct utimbuf u{date, date};
        utime(p.c_str(), &u);
        return p;
    }
    // sz sends `files` (names in the source folder) to our receiver.
    int ReceiveFromSz(const std::vector<std::string>& files, std::vector<std::string> options = {},
                      CZmodem* z = nullptr) {
        std::vector<std::string> args = {"/usr/bin/sz", "-q"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), files.begin(), files.end());
        EXPECT_TRUE(proc.Start(bridge.peerSlave, src.path, args, src / "peer.log"));
        CZmodem own(ours.channel, &status);
        int r = (z ? z : &own)->Receive(dst.path.c_str());
        EXPECT_EQ(proc.Wait(20), 0) << ReadAll(src / "peer.log");
        return r;
    }
    int SendToRz(const std::string& list, std::vector<std::string> options = {}, CZmodem* z = nullptr) {
        std::vector<std::string> args = {"/usr/bin/rz", "-q"};
        args.insert(args.end(), options.begin(), options.end());
        EXPECT_TRUE(proc.Start(bridge.peerSlave, dst.path, args, src / "peer.log"));
        CZmodem own(ours.channel, &status);
        int r = (z ? z : &own)->Send(list.c_str());
        EXPECT_EQ(proc.Wait(20), 0) << ReadAll(src / "peer.log");
        return r;
    }
};

struct Payload {
    const char* name;
    std::string data;
};

std::vector<Payload> Payloads() {
    return {{"random.bin", RandomBytes(200000, 7)},
            {"text.txt", TextLines(2000)},
            {"empty.dat", ""},
            {"controls.bin", std::string(3000, '\x18') + std::string(3000, '\x11') + std::string(3000, '\r')}};
}

TEST_F(ZmodemPeer, ReceivesFromSzEveryKindOfFileWithItsDate) {
    std::vector<std::string> names;
    for (auto& p : Payloads()) {
        Source(p.name, p.data);
        names.push_back(p.name);
    }
    ASSERT_EQ(ReceiveFromSz(names), 0) << status.Tail();
    for (auto& p : Payloads()) {
        EXPECT_EQ(ReadAll(dst / p.name), p.data) << p.name;
        struct stat st{};
        ASSERT_EQ(stat((dst / p.name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, 1600000000) << p.name;
    }
    EXPECT_EQ(status.m_nFiles, 4);
}

TEST_F(ZmodemPeer, SendsToRzEveryKindOfFile) {
    std::string list;
    for (auto& p : Payloads()) list += Source(p.name, p.data) + " ";
    ASSERT_EQ(SendToRz(list), 0) << status.Tail();
    for (auto& p : Payloads()) {
        EXPECT_EQ(ReadAll(dst / p.name), p.data) << p.name;
        struct stat st{};
        ASSERT_EQ(stat((dst / p.name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, 1600000000) << p.name;
    }
}

}  // namespace
