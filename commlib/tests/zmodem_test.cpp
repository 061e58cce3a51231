// Zmodem against lrzsz's sz and rz over a pty bridge, and engine to engine
// on the virtual null-modem pair.
#include "peer.h"
#include "zmodem.h"

#include <sys/stat.h>
#include <utime.h>

namespace {

using namespace peer;

// Runs one side of each transfer in this process and the other as a real lrzsz process, joined by
// the bridge: the program sits on bridge.peerSlave, our engine on the channel opened over
// bridge.ourSlave. The fixture is built anew for each test, so folders, status counters and
// corruption settings do not carry over.
struct ZmodemPeer : ::testing::Test {
    Bridge bridge;
    OurSide ours;
    Process proc;
    TempDir src, dst;
    RecordingStatus status;

    void SetUp() override {
        // A skip or a failed ASSERT in SetUp also keeps the test body from running, so the tests
        // can take both ends of the bridge as open.
        if (!Installed("/usr/bin/sz") || !Installed("/usr/bin/rz")) GTEST_SKIP() << "lrzsz (sz, rz) is not installed";
        ASSERT_TRUE(bridge.Open());
        ASSERT_TRUE(ours.Open(bridge.ourSlave));
    }
    // Writes `data` as `name` in the source folder with a fixed date.
    std::string Source(const std::string& name, const std::string& data, time_t date = 1600000000) {
        std::string p = src / name;
        WriteAll(p, data);
        struct utimbuf u{date, date};
        // The date has to be set after the write, because writing moves the modification time to
        // now. Tests compare the received file with this same 1600000000.
        utime(p.c_str(), &u);
        return p;
    }
    // sz sends `files` (names in the source folder) to our receiver.
    int ReceiveFromSz(const std::vector<std::string>& files, std::vector<std::string> options = {},
                      CZmodem* z = nullptr) {
        std::vector<std::string> args = {"/usr/bin/sz", "-q"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), files.begin(), files.end());
        // The peer is started first because Receive then blocks this thread until the session
        // ends. EXPECT is used since gtest's ASSERT macros cannot appear in a function that
        // returns a value.
        EXPECT_TRUE(proc.Start(bridge.peerSlave, src.path, args, src / "peer.log"));
        CZmodem own(ours.channel, &status);
        // A caller passes its own engine when it has to be configured before the transfer;
        // otherwise the default one above is used.
        int r = (z ? z : &own)->Receive(dst.path.c_str());
        // The exit status of sz is a second verdict: the test fails if sz reports an error, even
        // when our side returned 0, and the peer's log is printed with the failure.
        EXPECT_EQ(proc.Wait(20), 0) << ReadAll(src / "peer.log");
        return r;
    }
    int SendToRz(const std::string& list, std::vector<std::string> options = {}, CZmodem* z = nullptr) {
        std::vector<std::string> args = {"/usr/bin/rz", "-q"};
        args.insert(args.end(), options.begin(), options.end());
        // No destination is given to rz in its arguments; it is started with dst.path, the folder
        // in which the tests look for the results. `list` holds full paths separated by blanks.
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

// Built afresh on each call: the tests call it once to write the sources and again to compare, so
// the contents must come out the same both times, hence the fixed seed. The control bytes include
// 0x18, Zmodem's own escape character, and the XON code 0x11.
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
    // Counts the empty file too; this number has to follow the length of the list in Payloads().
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

namespace {

struct SzOption {
    const char* name;
    std::vector<std::string> options;
    // The checksum the engine should report after the transfer, which tells whether the option
    // really changed the session.
    int checksumKind;
};

struct ZmodemSzModes : ZmodemPeer, ::testing::WithParamInterface<SzOption> {};

TEST_P(ZmodemSzModes, ReceivesTheFileIntact) {
    // Each 0x18 has to travel as an escape pair, so the run of 2000 takes 4000 bytes on the line
    // and puts escapes back to back across buffer and subpacket ends.
    std::string data = RandomBytes(150000, 11) + std::string(2000, '\x18') + std::string(500, '\x7f');
    Source("f.bin", data);
    ASSERT_EQ(ReceiveFromSz({"f.bin"}, GetParam().options), 0) << status.Tail();
    EXPECT_EQ(ReadAll(dst / "f.bin"), data);
    // The contents would be equal with either checksum, so only this line shows that "-o" brought
    // the session down to CRC-16 and that the other options left it at CRC-32.
    EXPECT_EQ(status.m_nChecksumKind, GetParam().checksumKind);
}

// The lambda's text becomes the end of the test's name, as in
// Sz/ZmodemSzModes.ReceivesTheFileIntact/crc16, so the names may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Sz, ZmodemSzModes,
                         ::testing::Values(SzOption{"crc32", {}, CHECK_CRC32}, SzOption{"crc16", {"-o"}, CHECK_CRC16},
                                           SzOption{"escaped", {"-e"}, CHECK_CRC32},
                                           SzOption{"window4096", {"-w", "4096"}, CHECK_CRC32}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RzMode {
    const char* name;
    std::vector<std::string> options;
    bool window;
};

struct ZmodemRzModes : ZmodemPeer, ::testing::WithParamInterface<RzMode> {};

// Also what went on the line: a CR after an '@' (either parity) always goes
// escaped, here and across the end of a subpacket, and CRs elsewhere do not
// unless rz asked for control characters escaped.
TEST_P(ZmodemRzModes, SendsTheFileIntact) {
    // 0xC0 and 0x8D are '@' and CR with the top bit set. The string has CR after '@', CR after
    // 0xC0 and 0x8D after '@', then two CRs that follow another CR and so need no escape.
    std::string at = "@\r\xc0\r@\x8d\r\r";
    std::string data = RandomBytes(150000, 12) + std::string(2000, '\x18') + std::string(500, '\x11');
    // Pads so that '@' is the last byte of a 1024-byte block and CR the first of the next. The
    // data is 152500 bytes here, 948 past a multiple of 1024, so 75 fillers bring it to 152575 and
    // the '@' completes block 149.
    data += std::string(1024 - data.size() % 1024 - 1, 'x') + "@\r" + at + at;
    std::string path = Source("f.bin", data);
    int tee = open((src / "line.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(tee, 0);
    bridge.teeToPeer = tee;
    CZmodem z(ours.channel, &status);
    z.SetSlidingWindow(GetParam().window);
    ASSERT_EQ(SendToRz(path, GetParam().options, &z), 0) << status.Tail();
    bridge.teeToPeer = -1;
    usleep(50000);  // the bridge may be in the middle of a copy
    close(tee);
    EXPECT_EQ(ReadAll(dst / "f.bin"), data);
    std::string line = ReadAll(src / "line.out");
    size_t plainCr = 0;
    for (size_t i = 1; i < line.size(); ++i) {
        // Masking the top bit makes 0x8D count as a CR. An escaped CR does not match, since it
        // travels as 0x18 followed by 0x4D, or 0xCD for 0x8D. The loop starts at 1 because both
        // checks look at the byte before.
        if ((line[i] & 0x7F) != '\r') continue;
        EXPECT_NE(line[i - 1] & 0x7F, '@') << "at " << i;
        // Hex headers end in CR LF; the data's own CRs are the others.
        if (line[i - 1] != '\x18' && !(i + 1 < line.size() && line[i + 1] == '\n')) ++plainCr;
    }
    // "-e" is the only option in the list of modes, so a non-empty list means that control
    // characters are to be escaped. Another option added there would break this shortcut.
    bool escapeAll = !GetParam().options.empty();
    // Checked in both directions: no plain CR may appear with "-e", and some must appear without
    // it. The 150000 random bytes supply hundreds of them.
    EXPECT_EQ(plainCr == 0, escapeAll) << plainCr;
}

INSTANTIATE_TEST_SUITE_P(Rz, ZmodemRzModes,
                         ::testing::Values(RzMode{"window", {}, true}, RzMode{"streaming", {}, false},
                                           RzMode{"escapeControls", {"-e"}, true},
                                           RzMode{"escapeControlsStreaming", {"-e"}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ZmodemPeer, ResumesOnlyAFileThatIsTheStartOfTheIncomingOne) {
    std::string data = RandomBytes(100000, 13);
    Source("a.bin", data);
    Source("b.bin", data);
    WriteAll(dst / "a.bin", data.substr(0, 30000));            // an interrupted transfer
    // Same length as the partial a.bin, so size cannot tell the two apart; only comparing contents
    // shows that b.bin must start again from zero.
    WriteAll(dst / "b.bin", RandomBytes(30000, 99));          // an unrelated file of the same name
    ASSERT_EQ(ReceiveFromSz({"a.bin", "b.bin"}, {"-r"}), 0) << status.Tail();
    EXPECT_EQ(ReadAll(dst / "a.bin"), data);
    EXPECT_EQ(ReadAll(dst / "b.bin"), data);
    EXPECT_TRUE(status.Saw("Resuming at offset 30000"));
    int resumed = 0;
    // rfind with position 0 matches only at the start of the message, so this counts the messages
    // that begin with "Resuming". Exactly one is expected, for a.bin.
    for (auto& m : status.messages) resumed += m.rfind("Resuming", 0) == 0;
    EXPECT_EQ(resumed, 1);
}

TEST_F(ZmodemPeer, ACompleteFileIsSkippedAndALongerOneStartsOver) {
    std::string data = RandomBytes(10000, 14);
    Source("same.bin", data);
    Source("short.bin", data);
    WriteAll(dst / "same.bin", data);
    // The local file is 20000 bytes and begins with the whole 10000-byte incoming file, so a
    // matching start alone must not count as complete, and the surplus has to be gone afterwards.
    WriteAll(dst / "short.bin", data + RandomBytes(10000, 15));
    ASSERT_EQ(ReceiveFromSz({"same.bin", "short.bin"}, {"-r"}), 0) << status.Tail();
    EXPECT_EQ(ReadAll(dst / "same.bin"), data);
    EXPECT_EQ(ReadAll(dst / "short.bin"), data);
    struct stat st{};
    ASSERT_EQ(stat((dst / "same.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1600000000);  // the skipped file took the sender's date
}

TEST_F(ZmodemPeer, WithoutRecoveryAnExistingFileIsOverwritten) {
    std::string data = RandomBytes(5000, 16);
    Source("o.bin", data);
    // The old file is 21000 bytes against 5000 incoming, so a receiver that wrote over it without
    // truncating would leave a tail and fail the comparison. Its first 1000 bytes match, which
    // would tempt a resume.
    WriteAll(dst / "o.bin", data.substr(0, 1000) + RandomBytes(20000, 17));
    CZmodem z(ours.channel, &status);
    z.SetCrashRecovery(0);
    ASSERT_EQ(ReceiveFromSz({"o.bin"}, {}, &z), 0) << status.Tail();
    EXPECT_EQ(ReadAll(dst / "o.bin"), data);
}

TEST_F(ZmodemPeer, NamesFromTheSenderStayInsideTheDownloadFolder) {
    std::filesystem::create_directories(src / "a/b");
    Source("evil", "payload");
    std::string deep = src / "a/b";
    // From src/a/b the relative name leads to src/evil, and "-f" makes sz send the path along with
    // the name. The second argument offers the same file by its absolute path. The helper is not
    // used because it starts sz in src and receives into dst itself.
    std::vector<std::string> args = {"/usr/bin/sz", "-q", "-f", "../../evil", src / "evil"};
    ASSERT_TRUE(proc.Start(bridge.peerSlave, deep, args, src / "peer.log"));
    CZmodem z(ours.channel, &status);
    // Receiving one level below dst gives a name that climbs out somewhere to land where the test
    // can see it: "../evil" would become dst/evil.
    std::string inner = dst / "in";
    std::filesystem::create_directories(inner);
    EXPECT_EQ(z.Receive(inner.c_str()), 0) << status.Tail();
    proc.Wait(20);
    EXPECT_EQ(ReadAll(inner + "/evil"), "payload");
    EXPECT_FALSE(std::filesystem::exists(dst / "evil"));
    // The contents are compared as well, so an unrelated /tmp/evil already on the machine does not
    // fail the test.
    EXPECT_FALSE(std::filesystem::exists("/tmp/evil") && ReadAll("/tmp/evil") == "payload");
}

TEST_F(ZmodemPeer, ReceivingRecoversFromCorruptedBytes) {
    bridge.corruptFromPeer = 20011;
    std::string data = RandomBytes(300000, 18);
    Source("c.bin", data);
    ASSERT_EQ(ReceiveFromSz({"c.bin"}), 0) << status.Tail();
    EXPECT_EQ(ReadAll(dst / "c.bin"), data);
    // Without this the test could pass on a line that was never disturbed. 300000 bytes hold 14
    // full stretches of 20011, well above the five asked for.
    EXPECT_GT(bridge.corrupted.load(), 5u);
    EXPECT_GT(status.m_nErrors, 0);
}

TEST_F(ZmodemPeer, SendingRecoversFromCorruptedBytesBothWays) {
    bridge.corruptToPeer = 20011;
    bridge.corruptFromPeer = 211;  // the receiver's answers are short: hit them often
    std::string data = RandomBytes(300000, 19);
    std::string path = Source("c.bin", data);
    ASSERT_EQ(SendToRz(path), 0) << status.Tail();
    EXPECT_EQ(ReadAll(dst / "c.bin"), data);
    EXPECT_GT(bridge.corrupted.load(), 5u);
}

}  // namespace

namespace {

// Engine to engine on the virtual null-modem pair, the receiver on a thread
// of its own (the real clock).
struct ZmodemPair : ::testing::Test {
    // Each layer is built on the one before: handles, then ports, then channels. They start as
    // null so that TearDown, which gtest runs even after a failed SetUp, can delete whatever
    // exists.
    HANDLE a = nullptr, b = nullptr;
    CWin32HandlePort *la = nullptr, *lb = nullptr;
    CLinkChannel *ca = nullptr, *cb = nullptr;
    TempDir dir;
    RecordingStatus ss, rs;
    void SetUp() override {
        ASSERT_TRUE(NtxCommCreateVirtualPair(&a, &b));
        la = new CWin32HandlePort(a, 32768, 32768, 0);
        lb = new CWin32HandlePort(b, 32768, 32768, 0);
        ca = new CLinkChannel(la);
        cb = new CLinkChannel(lb);
        std::filesystem::create_directories(dir / "in");
    }
    void TearDown() override {
        // Reverse order of construction: a channel was given its port and a port its handle, so
        // the user goes before what it uses.
        delete ca;
        delete cb;
        delete la;
        delete lb;
        CloseHandle(a);
        CloseHandle(b);
    }
    // Runs `receiver` on a thread and `sender` here; the sender's result.
    int Run(CZmodem& sender, CZmodem& receiver, const std::string& list, int* receiverResult) {
        std::thread t([&] { *receiverResult = receiver.Receive((dir / "in").c_str()); });
        int r = sender.Send(list.c_str());
        // The thread holds references to the arguments and writes *receiverResult, so it must be
        // joined before returning; only then may the caller read the receiver's result.
        t.join();
        return r;
    }
};

TEST_F(ZmodemPair, AReceiverWithoutCrc32OrFullDuplexGetsCrc16HeadersAndStreaming) {
    std::string data = RandomBytes(60000, 41);
    WriteAll(dir / "f.bin", data);
    for (int caps : {ZCAP_FDX | ZCAP_OVIO, (int)ZCAP_OVIO, ZCAP_FDX | ZCAP_OVIO | ZCAP_FC32 | ZCAP_ESCCTL}) {
        SCOPED_TRACE(caps);
        // The finished file of the previous round would otherwise be found there and could be
        // skipped instead of sent again. Removing a file that does not exist, as in the first
        // round, is no error.
        std::filesystem::remove(dir / "in/f.bin");
        CZmodem sender(ca, &ss), receiver(cb, &rs);
        receiver.SetReceiverCaps(caps);
        // Starts as a failure, so the check for 0 below passes only if Receive stored its own
        // result.
        int rr = 1;
        EXPECT_EQ(Run(sender, receiver, dir / "f.bin", &rr), 0) << ss.Tail();
        EXPECT_EQ(rr, 0) << rs.Tail();
        EXPECT_TRUE(ReadAll(dir / "in/f.bin") == data);
        EXPECT_EQ(rs.m_nChecksumKind, (caps & ZCAP_FC32) ? CHECK_CRC32 : CHECK_CRC16);
    }
}

TEST_F(ZmodemPair, ABatchWhoseEveryFileIsSkippedEndsWithNothingSent) {
    WriteAll(dir / "a.bin", "new a");
    WriteAll(dir / "b.bin", "new b");
    WriteAll(dir / "in/a.bin", "old a");
    WriteAll(dir / "in/b.bin", "old b");
    CZmodem sender(ca, &ss), receiver(cb, &rs);
    receiver.SetFileManagement(5);  // protect
    int rr = 1;
    // The two sides report differently: the sender returns an error because no file went across,
    // while the receiver counts a batch it declined as a normal end. In the list, '/' binds
    // tighter than '+', so two full paths are joined by a blank.
    EXPECT_EQ(Run(sender, receiver, dir / "a.bin" + " " + dir / "b.bin", &rr), XFER_E_NOTHINGSENT);
    EXPECT_EQ(rr, 0) << rs.Tail();
    EXPECT_EQ(ReadAll(dir / "in/a.bin"), "old a");
    EXPECT_EQ(ReadAll(dir / "in/b.bin"), "old b");
    EXPECT_TRUE(ss.Saw("SendFile: received a ZSKIP frame"));
}

// A receiver stopped part-way keeps every byte it took, the start of the
// incoming file, and the next batch resumes from there.
TEST_F(ZmodemPair, AnInterruptedReceiveKeepsWhatCameAndTheNextOneResumes) {
    struct StopAt : RecordingStatus {
        int bytes;
        explicit StopAt(int b) : bytes(b) {}
        // Stops the receive through the status object's abort poll. The count may pass the limit
        // before the next poll, so the test below asks for at least 70000 bytes and compares the
        // file with the exact m_nBytes.
        int CheckAbort() override { return m_nBytes >= bytes ? XFER_E_CANCELLED : 0; }
    };
    std::string data = RandomBytes(200000, 43);
    WriteAll(dir / "f.bin", data);
    StopAt stopping(70000);
    {
        CZmodem sender(ca, &ss), receiver(cb, &stopping);
        // Starts at 0, the opposite of the other tests, because here the expected result is an
        // error that Receive must store.
        int rr = 0;
        EXPECT_NE(Run(sender, receiver, dir / "f.bin", &rr), 0);
        EXPECT_EQ(rr, XFER_E_CANCELLED) << stopping.Tail();
    }
    std::string kept = ReadAll(dir / "in/f.bin");
    EXPECT_EQ((int)kept.size(), stopping.m_nBytes);
    EXPECT_GE(kept.size(), 70000u);
    EXPECT_LT(kept.size(), data.size());
    EXPECT_TRUE(kept == data.substr(0, kept.size()));

    // The broken session can leave frames queued in either direction, and the next one would read
    // them as its own; both ends are emptied first.
    PurgeComm(a, PURGE_RXCLEAR | PURGE_TXCLEAR);
    PurgeComm(b, PURGE_RXCLEAR | PURGE_TXCLEAR);
    CZmodem sender(ca, &ss), receiver(cb, &rs);
    int rr = 1;
    EXPECT_EQ(Run(sender, receiver, dir / "f.bin", &rr), 0) << ss.Tail();
    EXPECT_EQ(rr, 0) << rs.Tail();
    EXPECT_TRUE(rs.Saw("Resuming at offset " + std::to_string(kept.size())));
    EXPECT_TRUE(ReadAll(dir / "in/f.bin") == data);
}

// Ten megabytes both ways with the lrzsz peers; run on demand
// (NTX_XFER_LARGE=1), the benchmark measures the same transfers.
TEST_F(ZmodemPeer, TenMegabytesBothWays) {
    if (!getenv("NTX_XFER_LARGE")) GTEST_SKIP() << "set NTX_XFER_LARGE=1 for the 10 MB transfers";
    std::string data = RandomBytes(10 << 20, 42);
    std::string path = Source("big.bin", data);
    ASSERT_EQ(ReceiveFromSz({"big.bin"}), 0) << status.Tail();
    EXPECT_TRUE(ReadAll(dst / "big.bin") == data);
    // Makes the second comparison depend on what rz writes, not on the copy left by the first
    // transfer.
    std::filesystem::remove(dst / "big.bin");
    ASSERT_EQ(SendToRz(path), 0) << status.Tail();
    EXPECT_TRUE(ReadAll(dst / "big.bin") == data);
}

}  // namespace
