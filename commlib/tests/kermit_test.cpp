// Kermit against C-Kermit over a pty bridge.
#include "kermit.h"
#include "peer.h"

#include <utime.h>

namespace {

using namespace peer;

// C-Kermit runs as a child process on one side of the bridge and our protocol on the other. A test
// writes its files, calls StartPeer, runs its transfer, and calls EndPeer before it looks at the
// results.
struct KermitPeer : ::testing::Test {
    Bridge bridge;
    OurSide ours;
    Process proc;
    TempDir src, dst;
    RecordingStatus status;

    void SetUp() override {
        if (!Installed("/usr/bin/kermit")) GTEST_SKIP() << "C-Kermit (kermit) is not installed";
        // The bridge has to be open first, since our side attaches to its slave.
        ASSERT_TRUE(bridge.Open());
        ASSERT_TRUE(ours.Open(bridge.ourSlave));
    }
    void StartPeer(const std::string& cwd, std::vector<std::string> args) {
        // These go in front of the test's own arguments: -Y skips the user's start-up file, which
        // could change the settings, and -q keeps the peer quiet.
        args.insert(args.begin(), {"/usr/bin/kermit", "-Y", "-q"});
        ASSERT_TRUE(proc.Start(bridge.peerSlave, cwd, args, src / "peer.log"));
    }
    void EndPeer() { EXPECT_EQ(proc.Wait(30), 0) << ReadAll(src / "peer.log"); }
};

::testing::AssertionResult Same(const std::string& got, const std::string& want) {
    if (got == want) return ::testing::AssertionSuccess();
    // Reporting the offset avoids printing thousands of binary bytes. If one string is the
    // beginning of the other, the offset is the shorter length.
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    return ::testing::AssertionFailure() << "sizes " << got.size() << " and " << want.size() << ", first difference at "
                                         << i;
}

std::string Runs() {
    // Runs of equal bytes of every length around the repeat limits, control
    // characters, the prefix characters themselves and bytes with bit 7 set.
    std::string s;
    // One count character can express at most 94 repeats, so 93 to 95 straddle the limit and 200
    // has to be split, for instance into 94, 94 and 12.
    for (int n : {1, 2, 3, 4, 93, 94, 95, 200}) s += std::string((size_t)n, 'a') + "#~&" + std::string((size_t)n, '\0');
    return s + RandomBytes(30000, 31);
}

TEST_F(KermitPeer, ReceivesBinaryFilesFromCKermit) {
    std::string a = Runs(), b = RandomBytes(5000, 32);
    WriteAll(src / "a.bin", a);
    WriteAll(src / "b.bin", b);
    // A file without data still has to be created at the other end, so its existence is checked
    // apart from its contents.
    WriteAll(src / "e.dat", "");
    StartPeer(src.path, {"-i", "-s", "a.bin", "b.bin", "e.dat"});
    CKermit k(ours.channel, &status);
    ASSERT_EQ(k.Receive(dst.path.c_str()), 0) << status.Tail();
    EndPeer();
    // C-Kermit sends names in its common form, upper case.
    EXPECT_TRUE(Same(ReadAll(dst / "A.BIN"), a));
    EXPECT_TRUE(Same(ReadAll(dst / "B.BIN"), b));
    EXPECT_TRUE(std::filesystem::exists(dst / "E.DAT"));
    EXPECT_EQ(ReadAll(dst / "E.DAT"), "");
}

TEST_F(KermitPeer, SendsBinaryFilesToCKermit) {
    std::string a = Runs();
    WriteAll(src / "a.bin", a);
    WriteAll(src / "e.dat", "");
    StartPeer(dst.path, {"-i", "-r"});
    CKermit k(ours.channel, &status);
    // Send takes several files as one list separated by blanks.
    ASSERT_EQ(k.Send((src / "a.bin" + " " + src / "e.dat").c_str()), 0) << status.Tail();
    EndPeer();
    EXPECT_TRUE(Same(ReadAll(dst / "a.bin"), a));
    EXPECT_TRUE(std::filesystem::exists(dst / "e.dat"));
}

TEST_F(KermitPeer, TextFilesBothWays) {
    // C-Kermit's text mode turns the local LF into the line's CR LF and back.
    std::string unixText, lineText;
    for (int i = 0; i < 300; ++i) {
        std::string l = "Line " + std::to_string(i) + " of text";
        unixText += l + "\n";
        lineText += l + "\r\n";
    }
    WriteAll(src / "u.txt", unixText);
    StartPeer(src.path, {"-T", "-s", "u.txt"});
    {
        // The inner scope ends this object before a second one uses the same channel.
        CKermit k(ours.channel, &status);
        k.SetTextMode(1);
        ASSERT_EQ(k.Receive(dst.path.c_str()), 0) << status.Tail();
    }
    EndPeer();
    // Our text mode stores the line form as it arrives, so the received file has CR LF where the
    // peer's had LF.
    EXPECT_TRUE(Same(ReadAll(dst / "U.TXT"), lineText));

    TempDir back;
    WriteAll(src / "l.txt", lineText);
    StartPeer(back.path, {"-T", "-r"});
    // A status of its own keeps the first transfer's messages out of this one's failure text.
    RecordingStatus st2;
    CKermit k(ours.channel, &st2);
    k.SetTextMode(1);
    ASSERT_EQ(k.Send((src / "l.txt").c_str()), 0) << st2.Tail();
    EndPeer();
    EXPECT_TRUE(Same(ReadAll(back / "l.txt"), unixText));
}

}  // namespace
