// The Xmodem and Ymodem family against lrzsz's sx, rx, sb and rb over a pty
// bridge, and the streaming modes engine to engine.
#include "peer.h"
#include "xymodem.h"

#include <memory>
#include <utime.h>

namespace {

using namespace peer;

// Checks the Xmodem and Ymodem engines in two settings. XyPeer starts an lrzsz program on the far
// end of a pty bridge, runs our Send or Receive in the test itself, and waits for the program to
// exit before comparing files. XyPair joins two of our own ends by a virtual pair, with the other
// side on a thread that is joined before its results are read. Ymodem files must match exactly
// because their size is announced; Xmodem files may carry filler, which Filled allows for.
struct XyPeer : ::testing::Test {
    Bridge bridge;
    OurSide ours;
    Process proc;
    TempDir src, dst;
    RecordingStatus status;

    void SetUp() override {
        // A skip raised in the set-up keeps the test body from running, so machines without these
        // programs do not fail.
        for (const char* p : {"/usr/bin/sx", "/usr/bin/rx", "/usr/bin/sb", "/usr/bin/rb"})
            if (!Installed(p)) GTEST_SKIP() << "lrzsz (" << p << ") is not installed";
        ASSERT_TRUE(bridge.Open());
        ASSERT_TRUE(ours.Open(bridge.ourSlave));
    }
    std::string Source(const std::string& name, const std::string& data, time_t date = 1600000000) {
        std::string p = src / name;
        WriteAll(p, data);
        struct utimbuf u{date, date};
        // The date is set after the writing, which would itself change it.
        utime(p.c_str(), &u);
        return p;
    }
    // The peer runs in the given folder, so the plain file names in its arguments are looked up or
    // created there. Its output goes to a log that EndPeer shows on failure.
    void StartPeer(const std::string& cwd, std::vector<std::string> args) {
        ASSERT_TRUE(proc.Start(bridge.peerSlave, cwd, args, src / "peer.log"));
    }
    void EndPeer() { EXPECT_EQ(proc.Wait(30), 0) << ReadAll(src / "peer.log"); }
};

// Compares without printing megabytes on a failure.
::testing::AssertionResult Same(const std::string& got, const std::string& want) {
    if (got == want) return ::testing::AssertionSuccess();
    // If one string is the start of the other, the position reported is the length of the shorter.
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    return ::testing::AssertionFailure() << "sizes " << got.size() << " and " << want.size() << ", first difference at "
                                         << i;
}

// What an Xmodem receiver keeps: the data, filled up to a whole last block.
::testing::AssertionResult Filled(const std::string& got, const std::string& data, size_t block) {
    // The size is compared first so that the subtraction cannot wrap. From 0 to block - 1 extra
    // bytes are allowed: 5000 bytes in 128-byte blocks arrive as 5120, with 120 of filler. What
    // the filler holds is not checked.
    if (got.size() < data.size() || got.size() - data.size() >= block)
        return ::testing::AssertionFailure() << "size " << got.size() << " for " << data.size();
    return Same(got.substr(0, data.size()), data);
}

TEST_F(XyPeer, XmodemReceivesFromSxInEachBlockSize) {
    std::string data = RandomBytes(5000, 21);  // not a whole number of blocks
    Source("x.bin", data);
    for (bool oneK : {false, true}) {
        SCOPED_TRACE(oneK ? "1K" : "128");
        std::vector<std::string> args = {"/usr/bin/sx", "-q"};
        if (oneK) args.push_back("-k");
        args.push_back("x.bin");
        StartPeer(src.path, args);
        std::unique_ptr<CXmodem> x(oneK ? new CXmodem1K(ours.channel, &status) : new CXmodem(ours.channel, &status));
        // Each round has its own target name, so the second cannot pass on the first one's file.
        std::string out = dst / (oneK ? "k.bin" : "x.bin");
        ASSERT_EQ(x->Receive(out.c_str()), 0) << status.Tail();
        EndPeer();
        EXPECT_TRUE(Filled(ReadAll(out), data, oneK ? 1024 : 128));
        EXPECT_EQ(status.m_nChecksumKind, CHECK_CRC16);
    }
}

struct XSendCase {
    const char* name;
    bool oneK;
    // With -c the peer asks for CRC; without it, for the checksum. The sender has to follow, which
    // the expected kind checks.
    std::vector<std::string> rxOptions;
    int checksumKind;
};

struct XmodemToRx : XyPeer, ::testing::WithParamInterface<XSendCase> {};

TEST_P(XmodemToRx, SendsTheFile) {
    std::string data = RandomBytes(7000, 22);
    std::string path = Source("s.bin", data);
    std::vector<std::string> args = {"/usr/bin/rx", "-q"};
    // Options go in before the file name, which stays the last argument.
    args.insert(args.end(), GetParam().rxOptions.begin(), GetParam().rxOptions.end());
    args.push_back("s.bin");
    StartPeer(dst.path, args);
    std::unique_ptr<CXmodem> x(GetParam().oneK ? new CXmodem1K(ours.channel, &status)
                                               : new CXmodem(ours.channel, &status));
    ASSERT_EQ(x->Send(path.c_str()), 0) << status.Tail();
    EndPeer();
    // 7000 bytes fill 55 blocks of 128, which is 7040, or 7 of 1024, which is 7168; both stay
    // under one block of filler.
    EXPECT_TRUE(Filled(ReadAll(dst / "s.bin"), data, GetParam().oneK ? 1024 : 128));
    EXPECT_EQ(status.m_nChecksumKind, GetParam().checksumKind);
}

INSTANTIATE_TEST_SUITE_P(Rx, XmodemToRx,
                         ::testing::Values(XSendCase{"crc", false, {"-c"}, CHECK_CRC16},
                                           XSendCase{"checksum", false, {}, CHECK_SUM8},
                                           XSendCase{"oneK", true, {"-c"}, CHECK_CRC16}),
                         [](const auto& info) { return std::string(info.param.name); });

// An empty file goes as a lone EOT: both ends keep an empty file.
TEST_F(XyPeer, XmodemCarriesAnEmptyFileBothWays) {
    std::string path = Source("e.bin", "");
    StartPeer(dst.path, {"/usr/bin/rx", "-q", "-c", "e.bin"});
    {
        CXmodem x(ours.channel, &status);
        ASSERT_EQ(x.Send(path.c_str()), 0) << status.Tail();
    }
    EndPeer();
    // Asked first because file_size throws when the file is missing.
    ASSERT_TRUE(std::filesystem::exists(dst / "e.bin"));
    EXPECT_EQ(std::filesystem::file_size(dst / "e.bin"), 0u);

    StartPeer(src.path, {"/usr/bin/sx", "-q", "e.bin"});
    // A fresh status, so that its tail tells only about the way back.
    RecordingStatus st2;
    CXmodem x(ours.channel, &st2);
    ASSERT_EQ(x.Receive((dst / "back.bin").c_str()), 0) << st2.Tail();
    EndPeer();
    ASSERT_TRUE(std::filesystem::exists(dst / "back.bin"));
    EXPECT_EQ(std::filesystem::file_size(dst / "back.bin"), 0u);
}

TEST_F(XyPeer, YmodemReceivesABatchFromSbWithSizesAndDates) {
    // The empty file stands before the last one to show that the batch goes on after it.
    std::vector<std::pair<std::string, std::string>> files = {
        {"a.bin", RandomBytes(1000, 23)}, {"b.txt", TextLines(300)}, {"e.dat", ""}, {"c.bin", RandomBytes(70000, 24)}};
    std::vector<std::string> args = {"/usr/bin/sb", "-q"};
    for (auto& [n, d] : files) {
        Source(n, d);
        args.push_back(n);
    }
    StartPeer(src.path, args);
    CYmodem y(ours.channel, &status);
    ASSERT_EQ(y.Receive(dst.path.c_str()), 0) << status.Tail();
    EndPeer();
    for (auto& [n, d] : files) {
        EXPECT_TRUE(Same(ReadAll(dst / n), d)) << n;  // exactly the announced size
        struct stat st{};
        ASSERT_EQ(stat((dst / n).c_str(), &st), 0);
        // The default date given by Source, so the time came over with the file and is not the
        // time of receipt.
        EXPECT_EQ(st.st_mtime, 1600000000) << n;
    }
}

TEST_F(XyPeer, YmodemSendsABatchToRb) {
    std::vector<std::pair<std::string, std::string>> files = {{"e.dat", ""}, {"c.bin", RandomBytes(50000, 26)}};
    std::string list;
    // Each path is followed by a semicolon, the last one too; the streaming test separates its two
    // by a space.
    for (auto& [n, d] : files) list += Source(n, d) + ";";
    StartPeer(dst.path, {"/usr/bin/rb", "-q"});
    CYmodem y(ours.channel, &status);
    ASSERT_EQ(y.Send(list.c_str()), 0) << status.Tail();
    EndPeer();
    for (auto& [n, d] : files) EXPECT_TRUE(Same(ReadAll(dst / n), d)) << n;
}

TEST_F(XyPeer, YmodemNamesFromTheSenderStayInsideTheDownloadFolder) {
    std::filesystem::create_directories(src / "a/b");
    Source("evil", "payload");
    // From this folder the name leads back up to the file made above, and -f makes sb announce it
    // with its path.
    StartPeer(src / "a/b", {"/usr/bin/sb", "-q", "-f", "../../evil"});
    std::string inner = dst / "in";
    std::filesystem::create_directories(inner);
    CYmodem y(ours.channel, &status);
    EXPECT_EQ(y.Receive(inner.c_str()), 0) << status.Tail();
    EndPeer();
    // Only the last part of the announced name is used, inside the folder given to Receive.
    EXPECT_EQ(ReadAll(inner + "/evil"), "payload");
    EXPECT_FALSE(std::filesystem::exists(dst / "evil"));
}

// Engine to engine on the virtual null-modem pair, the receiver on a thread
// of its own (the real clock).
struct XyPair : ::testing::Test {
    HANDLE a = nullptr, b = nullptr;
    CWin32HandlePort *la = nullptr, *lb = nullptr;
    CLinkChannel *ca = nullptr, *cb = nullptr;
    TempDir dir;
    void SetUp() override {
        ASSERT_TRUE(NtxCommCreateVirtualPair(&a, &b));
        la = new CWin32HandlePort(a, 32768, 32768, 0);
        lb = new CWin32HandlePort(b, 32768, 32768, 0);
        ca = new CLinkChannel(la);
        cb = new CLinkChannel(lb);
    }
    void TearDown() override {
        // Taken down from the top: channels before the ports they use, and ports before their
        // handles.
        delete ca;
        delete cb;
        delete la;
        delete lb;
        CloseHandle(a);
        CloseHandle(b);
    }
};

TEST_F(XyPair, StreamingModesCarryFilesEngineToEngine) {
    std::string one = RandomBytes(100000, 27), two = RandomBytes(3000, 28);
    WriteAll(dir / "one.bin", one);
    WriteAll(dir / "two.bin", two);
    std::filesystem::create_directories(dir / "in");
    {
        RecordingStatus rs, ss;
        CYmodemG receiver(cb, &rs);
        // Starts at a value that is not success, so the check below needs a result really stored
        // by the thread.
        int rr = 1;
        std::thread t([&] { rr = receiver.Receive((dir / "in").c_str()); });
        CYmodemG sender(ca, &ss);
        // A failure here must not leave the scope: destroying a thread that has not been joined
        // ends the whole program.
        EXPECT_EQ(sender.Send((dir / "one.bin" + " " + dir / "two.bin").c_str()), 0) << ss.Tail();
        // The join comes before rr and the files are read, as the thread may still be writing
        // them.
        t.join();
        EXPECT_EQ(rr, 0) << rs.Tail();
        EXPECT_TRUE(Same(ReadAll(dir / "in/one.bin"), one));
        EXPECT_TRUE(Same(ReadAll(dir / "in/two.bin"), two));
        EXPECT_EQ(rs.m_nProtocol, XFER_YMODEMG);
    }
    {
        RecordingStatus rs, ss;
        CXmodem1KG receiver(cb, &rs);
        int rr = 1;
        std::string out = dir / "in/g.bin";
        std::thread t([&] { rr = receiver.Receive(out.c_str()); });
        CXmodem1KG sender(ca, &ss);
        EXPECT_EQ(sender.Send((dir / "one.bin").c_str()), 0) << ss.Tail();
        t.join();
        EXPECT_EQ(rr, 0) << rs.Tail();
        // The limit is 128 although the blocks are 1K: 100000 bytes leave 672 after 97 full
        // blocks, and these must go as six short ones with 96 of filler. A last 1K block would add
        // 352 and fail.
        EXPECT_TRUE(Filled(ReadAll(out), one, 128));
    }
}

TEST_F(XyPair, AStreamingSenderStopsAtTheReceiversNak) {
    WriteAll(dir / "one.bin", RandomBytes(50000, 29));
    RecordingStatus ss;
    CYmodemG sender(ca, &ss);
    // Shortens the sender's waiting.
    sender.SetWait(2000);
    std::thread peer([&] {
        // A receiver that asks for streaming and then refuses the first
        // block. Like a real one it repeats its start character until a
        // block comes: a single one could be purged by the sender's start.
        DWORD n = 0;
        char buf[2048];
        // Asks again every 50 rounds of about a millisecond, and gives up after 2000 rounds so
        // that the thread ends even if no block comes.
        for (int i = 0; i < 2000; ++i) {
            if (i % 50 == 0) WriteFile(b, "G", 1, &n, nullptr);
            if (ReadFile(b, buf, sizeof buf, &n, nullptr) && n > 0) break;
            Sleep(1);
        }
        WriteFile(b, "\x15", 1, &n, nullptr);
    });
    // In streaming mode a block is not sent again, so a NAK ends the transfer as if the peer had
    // cancelled it.
    EXPECT_EQ(sender.Send((dir / "one.bin").c_str()), XFER_E_PEERCANCEL);
    peer.join();
}

}  // namespace
