// The framework's abort, carrier and cancel paths and the ASCII transfer, on
// the virtual null-modem pair under the manual clock (a scripted peer runs
// in the Idle hook).
#include "ascii.h"
#include "kermit.h"
#include "fixture.h"
#include "linkchan.h"
#include "peer.h"
#include "xymodem.h"
#include "zmodem.h"

#include <sys/stat.h>

namespace {

using peer::ReadAll;
using peer::TempDir;
using peer::WriteAll;

// Runs the Xmodem, Zmodem, ASCII and Kermit engines on one end of a virtual link under a fake
// clock. The peer acts from FakeClock::pump while Send or Receive is still running: Drain collects
// our output in peerGot, and a test that needs answers installs its own hook, which drains first
// and then calls PeerSend. CancelAfter is the status object: it records messages and characters,
// and can end a transfer from CheckAbort. Tests that must not be cancelled set its limit to 1 <<
// 30.
struct CancelAfter : CTransferStatus {
    int polls = 0, after = 0, answer = 0;
    std::vector<std::string> messages;
    std::string received;
    // The count goes up before it is compared: with after at 3, polls one to three answer 0 and
    // the fourth and later ones give the answer.
    int CheckAbort() override { return ++polls > after ? answer : 0; }
    void Message(const char* t) override { messages.emplace_back(t); }
    void CharReceived(int c) override { received.push_back((char)c); }
    // Compares whole messages; a part of one does not count.
    bool Saw(const std::string& m) const {
        for (auto& x : messages)
            if (x == m) return true;
        return false;
    }
};

struct XferTest : VirtualLinkTest {
    CLinkChannel* channel = nullptr;
    TempDir dir;
    std::string peerGot;  // everything our side sent, read by the pump
    // Each read with the clock's tick at that moment, from which the ASCII test measures the
    // pauses.
    std::vector<std::pair<DWORD, std::string>> chunks;
    void SetUp() override {
        VirtualLinkTest::SetUp();
        channel = new CLinkChannel(link);
        FakeClock::pump = [this] { Drain(); };
    }
    void TearDown() override {
        // The hook goes first: it may hold references to locals of a test body that has already
        // ended, so nothing here may run it.
        FakeClock::pump = nullptr;
        delete channel;
        VirtualLinkTest::TearDown();
    }
    // Takes at most one buffer per call. The queue is asked first, so ReadFile is called only with
    // bytes waiting and an idle call adds no chunk.
    void Drain() {
        char buf[4096];
        DWORD n = 0;
        COMSTAT st{};
        DWORD err = 0;
        ClearCommError(peer, &err, &st);
        if (st.cbInQue == 0) return;
        if (ReadFile(peer, buf, sizeof buf, &n, nullptr) && n > 0) {
            peerGot.append(buf, n);
            chunks.emplace_back(GetTickCount(), std::string(buf, n));
        }
    }
};

// Ten CANs to stop the peer, then ten backspaces.
const std::string kAbort = std::string(10, '\x18') + std::string(10, '\b');

TEST_F(XferTest, ACancelDuringAnXmodemReceiveSendsTheAbortSequence) {
    CancelAfter status;
    status.after = 3;
    status.answer = XFER_E_CANCELLED;
    CXmodem x(channel, &status);
    EXPECT_EQ(x.Receive((dir / "x.bin").c_str()), XFER_E_CANCELLED);
    EXPECT_TRUE(status.Saw("Transfer aborted..."));
    // Without this the subtraction below would wrap around on a short string.
    ASSERT_GE(peerGot.size(), kAbort.size());
    EXPECT_EQ(peerGot.substr(peerGot.size() - kAbort.size()), kAbort);
    // The first place where the sequence is found is also the very end, so it was sent just once.
    EXPECT_EQ(peerGot.find(kAbort), peerGot.size() - kAbort.size());  // once, though Finish ran twice
}

TEST_F(XferTest, LostCarrierStopsATransfer) {
    CancelAfter status;
    status.after = 1 << 30;
    CXmodem x(channel, &status);
    x.SetCarrierCheck(1);
    // The mask names the carrier line and the value 0 drops it. The status never cancels here, so
    // the result can come only from the carrier check.
    ASSERT_TRUE(NtxCommVirtualSetLines(ours, MS_RLSD_ON, 0));
    EXPECT_EQ(x.Receive((dir / "x.bin").c_str()), XFER_E_CARRIER);
    EXPECT_TRUE(status.Saw("Transfer aborted..."));
}

TEST_F(XferTest, FiveCanFromTheZmodemPeerEndWithoutAnAbortSequence) {
    CZmodem z(channel, nullptr);  // its own status
    // The CANs are already waiting when Receive starts. A peer that has cancelled gets no run of
    // ten CANs in return.
    PeerSend(std::string(5, '\x18'));
    EXPECT_EQ(z.Receive(dir.path.c_str()), XFER_E_PEERCANCEL);
    EXPECT_EQ(peerGot.find(std::string(10, '\x18')), std::string::npos);
    EXPECT_EQ(z.GetStatus()->m_nResult, XFER_E_PEERCANCEL);
}

// A send ends at the CR and the pause comes there, so an unstripped LF opens the next one:
// "\ntwo\r". A line without a CR is cut at 82 bytes, which makes 82, 82 and 36 out of 200.
TEST_F(XferTest, AsciiSendsLinesWithAPauseAfterEach) {
    struct Case {
        const char* name;
        std::string text;
        bool strip;
        std::vector<std::string> sends;
    } cases[] = {
        {"crlf", "one\r\ntwo\r\nthree\r\n", false, {"one\r", "\ntwo\r", "\nthree\r", "\n"}},
        {"stripped", "one\r\ntwo\r\nthree\r\n", true, {"one\r", "two\r", "three\r"}},
        {"long", std::string(200, 'x'), false, {std::string(82, 'x'), std::string(82, 'x'), std::string(36, 'x')}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both records live in the fixture and would otherwise carry the last case's output over.
        peerGot.clear();
        chunks.clear();
        WriteAll(dir / "t.txt", c.text);
        WriteAll(dir / "empty.txt", "");
        CancelAfter status;
        status.after = 1 << 30;
        CAsciiTransfer a(channel, &status, 1000);
        a.SetStripLineFeeds(c.strip);
        // The empty file sends nothing and the walk goes on.
        ASSERT_EQ(a.Send((dir / "empty.txt" + " " + dir / "t.txt").c_str()), 0);
        // Picks up the last piece if the hook did not run again before Send returned.
        Drain();
        // Must stop the test on a mismatch, because the loop indexes both lists with the same
        // counter.
        ASSERT_EQ(chunks.size(), c.sends.size());
        for (size_t i = 0; i < chunks.size(); ++i) {
            EXPECT_EQ(chunks[i].second, c.sends[i]);
            if (i > 0) {
                EXPECT_GE(chunks[i].first - chunks[i - 1].first, 1000u);
            }
        }
    }
}

TEST_F(XferTest, AsciiCaptureEndsAfterTenSecondsOfSilence) {
    CancelAfter status;
    status.after = 1 << 30;
    CAsciiTransfer a(channel, &status, 0);
    a.SetStripLineFeeds(1);
    // The line feed is stripped only on the way to the file; the status still sees all four
    // characters.
    PeerSend("ab\nc");
    DWORD start = GetTickCount();
    // Silence is how a capture normally ends, so the time-out result comes with a complete file.
    EXPECT_EQ(a.Receive((dir / "cap.txt").c_str()), XFER_E_TIMEOUT);
    EXPECT_GE(GetTickCount() - start, 10000u);
    EXPECT_EQ(ReadAll(dir / "cap.txt"), "abc");
    EXPECT_EQ(status.received, "ab\nc");
    EXPECT_EQ(peerGot, "");  // an ASCII transfer sends the peer nothing on its end
}

TEST_F(XferTest, AsciiCaptureStopsAtTheUsersCancel) {
    CancelAfter status;
    // Fifty polls leave time for the seven waiting characters to be captured before the cancel;
    // what was captured stays in the file.
    status.after = 50;
    status.answer = XFER_E_CANCELLED;
    CAsciiTransfer a(channel, &status, 0);
    PeerSend("partial");
    EXPECT_EQ(a.Receive((dir / "cap.txt").c_str()), XFER_E_CANCELLED);
    EXPECT_EQ(ReadAll(dir / "cap.txt"), "partial");
    EXPECT_EQ(peerGot, "");
}

// A sender that answers only NAK (checksum mode), sends block 1 twice (as
// after a lost ACK) and then EOT.
TEST_F(XferTest, XmodemFallsBackToTheChecksumAndKeepsADuplicateBlockOnce) {
    std::string data = peer::RandomBytes(128, 51);
    // The sum of the data bytes modulo 256, the check of the older Xmodem form.
    unsigned char sum = 0;
    for (char c : data) sum = (unsigned char)(sum + (unsigned char)c);
    // SOH, block number 1, its complement 0xFE, 128 data bytes, and one check byte.
    std::string block = std::string("\x01\x01\xfe") + data + std::string(1, (char)sum);
    bool sent = false;
    // This replaces the fixture's hook, so it has to drain by itself before it looks for the NAK.
    FakeClock::pump = [&] {
        Drain();
        // The requests for CRC mode stay unanswered; the first NAK releases both copies and the
        // EOT in a single write, and the flag keeps that from happening again.
        if (!sent && peerGot.find('\x15') != std::string::npos) {
            sent = true;
            PeerSend(block + block + "\x04");
        }
    };
    CancelAfter status;
    status.after = 1 << 30;
    CXmodem x(channel, &status);
    ASSERT_EQ(x.Receive((dir / "x.bin").c_str()), 0);
    EXPECT_EQ(ReadAll(dir / "x.bin"), data);
    EXPECT_EQ(status.m_nChecksumKind, CHECK_SUM8);
    EXPECT_EQ(peerGot.substr(0, 3), "CCC");  // three tries in CRC mode first
    EXPECT_TRUE(status.Saw("Duplicate block 1"));
}

// A Kermit receiver scripted packet by packet: it answers every packet with
// 'Y' of the same sequence, its Send-Init with `init`, and keeps the data of
// each 'D'.
struct ScriptedKermitReceiver {
    std::string init;
    std::string data;
    // How far Answer has read in the caller's buffer. It fits that buffer only, so clearing the
    // buffer calls for a new receiver.
    size_t used = 0;
    // Handles every complete packet from SOH to CR and returns the replies joined. A packet whose
    // CR has not come yet leaves the position alone, so the next call finds it whole.
    std::string Answer(std::string& got) {
        std::string out;
        for (;;) {
            size_t soh = got.find('\x01', used);
            if (soh == std::string::npos) return out;
            size_t cr = got.find('\r', soh);
            if (cr == std::string::npos) return out;
            std::string pkt = got.substr(soh + 1, cr - soh - 1);
            used = cr + 1;
            // Length, sequence, type and check make four characters; with fewer, the size taken
            // for the body would wrap.
            if (pkt.size() < 4) continue;
            char seq = pkt[1], type = pkt[2];
            // The body lies between the type and the check: "hi" makes a packet of six characters
            // and a body of two. It is kept as encoded, so tests see the prefixes.
            std::string body = pkt.substr(3, pkt.size() - 4);
            if (type == 'D') data += body;
            std::string reply = type == 'S' ? init : "";
            std::string p;
            // The length counts sequence, type and check besides the data, so an empty reply has
            // 3, written as '#'.
            p += (char)CKermit::ToChar((int)reply.size() + 3);
            p += seq;
            p += 'Y';
            p += reply;
            // The check covers everything after the SOH, so it is computed before it is appended.
            p += (char)CKermit::Check((const unsigned char*)p.data(), (int)p.size());
            out += "\x01" + p + "\r";
        }
    }
};

TEST_F(XferTest, KermitRepeatCountsAndTextMode) {
    struct Case {
        const char* name;
        // The ninth character offers the repeat prefix. Where the string stops at eight, the
        // sender must write all ten letters out.
        std::string init;  // the receiver's Send-Init data
        bool text;
        // In "~*a" the '*' is 42, that is 32 plus a count of 10; two letters are too short a run
        // and stay as they are. Quoting turns 0x01 into "#A" and 0x7F into "#?". Text mode drops
        // the high bit, so 0xC1 becomes 'A'.
        std::string file, sent;
    } cases[] = {
        {"repeat", "~* @-#Y1~", false, std::string(10, 'a') + "bb", "~*abb"},
        {"noRepeatWithEightByteInit", "~* @-#Y1", false, std::string(10, 'a'), std::string(10, 'a')},
        {"quoting", "~* @-#Y1~", false, std::string("#~\x01\x7f"), "###~#A#?"},
        {"textMode", "~* @-#Y1~", true, std::string("\xc1\xc2"), "AB"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        peerGot.clear();
        WriteAll(dir / "k.bin", c.file);
        ScriptedKermitReceiver peerSide;
        peerSide.init = c.init;
        FakeClock::pump = [&] {
            Drain();
            // The same buffer is passed on every call and only grows within a case, which the
            // receiver's stored position relies on.
            std::string answer = peerSide.Answer(peerGot);
            if (!answer.empty()) PeerSend(answer);
        };
        CancelAfter status;
        status.after = 1 << 30;
        CKermit k(channel, &status);
        k.SetTextMode(c.text);
        ASSERT_EQ(k.Send((dir / "k.bin").c_str()), 0);
        EXPECT_EQ(peerSide.data, c.sent);
    }
}

std::string KermitPacket(int seq, char type, const std::string& data) {
    std::string p;
    p += (char)CKermit::ToChar((int)data.size() + 3);
    // Takes the sequence as a plain number and encodes it, while the scripted receiver echoes the
    // character it got.
    p += (char)CKermit::ToChar(seq);
    p += type;
    p += data;
    p += (char)CKermit::Check((const unsigned char*)p.data(), (int)p.size());
    return "\x01" + p + "\r";
}

// One attribute item: type, tochar(length), value.
std::string Attribute(char type, const std::string& value) {
    // A size of "5" becomes "1!5", as '!' stands for a length of 1.
    return std::string(1, type) + (char)CKermit::ToChar((int)value.size()) + value;
}

// A Kermit sender scripted packet by packet (Send-Init, file header,
// attributes, data, end of file, break), the next one sent as soon as our
// receiver acknowledged the last: the attributes give the file's size to the
// status and its date to the file; what cannot be read is left out.
TEST_F(XferTest, KermitAttributesGiveTheSizeAndTheDate) {
    struct Case {
        const char* name;
        std::string attributes;
        int size;        // the status's file size after the transfer
        long long date;  // the file's time, -1: none from the attributes
    } cases[] = {
        {"sizeAndDate", Attribute('1', "5") + Attribute('#', "20240102 03:04:05"), 5, 1704164645},
        {"sixDigitDateOfThisCentury", Attribute('#', "240102 03:04:05"), 0, 1704164645},
        {"sixDigitDateOfTheLastCentury", Attribute('#', "990102 03:04:05"), 0, 915246245},
        {"dateWithoutTime", Attribute('#', "20240102"), 0, 1704153600},
        {"otherItemsSkipped", Attribute('!', "1") + Attribute('.', "U8") + Attribute('1', "5"), 5, -1},
        {"unreadableDate", Attribute('#', "2024xx02 03:04:05") + Attribute('1', "5"), 5, -1},
        {"monthOutOfRange", Attribute('#', "20241302 03:04:05"), 0, -1},
        {"itemLongerThanThePacket", std::string("1") + (char)CKermit::ToChar(40) + "5", 0, -1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases receive the same name, so the last case's file must not be there to meet the
        // new one.
        std::filesystem::remove(dir / "K.BIN");
        peerGot.clear();
        std::vector<std::string> script = {KermitPacket(0, 'S', "~* @-#N1"), KermitPacket(1, 'F', "K.BIN"),
                                           KermitPacket(2, 'A', c.attributes), KermitPacket(3, 'D', "hello"),
                                           KermitPacket(4, 'Z', ""), KermitPacket(5, 'B', "")};
        size_t sent = 0, used = 0;
        std::string types;  // the types of our packets
        // The receiver empties the line as it starts: the Send-Init goes
        // when its first time-out asks for it.
        auto take = [&] {
            Drain();
            for (;;) {
                size_t soh = peerGot.find('\x01', used);
                size_t cr = soh == std::string::npos ? soh : peerGot.find('\r', soh);
                // When no SOH was found cr is npos too, so this one test covers both an empty rest
                // and an unfinished packet.
                if (cr == std::string::npos) break;
                used = cr + 1;
                // Keeps the type's index, three past the SOH, in front of the CR.
                if (cr - soh < 4) continue;
                types += peerGot[soh + 3];
                // Each acknowledgement releases one packet. A NAK releases only the first, so a
                // later one would not push the script ahead.
                if (peerGot[soh + 3] == 'Y' && sent < script.size()) PeerSend(script[sent++]);
                if (peerGot[soh + 3] == 'N' && sent == 0) PeerSend(script[sent++]);
            }
        };
        FakeClock::pump = take;
        CancelAfter status;
        status.after = 1 << 30;
        CKermit k(channel, &status);
        int r = k.Receive(dir.path.c_str());
        take();  // the answer to the break
        // The hook refers to locals of this loop round and must be gone before they are.
        FakeClock::pump = nullptr;
        std::string story;
        for (auto& m : status.messages) story += m + "\n";
        ASSERT_EQ(r, 0) << types << "\n" << story;
        // One NAK that asks for the Send-Init, then one acknowledgement for each of the six
        // packets.
        EXPECT_EQ(types, "NYYYYYY");
        EXPECT_TRUE(status.Saw("Received an 'A' packet"));
        EXPECT_EQ(ReadAll(dir / "K.BIN"), "hello");
        EXPECT_EQ(status.m_nFileSize, c.size);
        if (c.date < 0) {
            // The status has no date, and the file's own time is left unchecked since it is not
            // known beforehand.
            EXPECT_EQ(status.m_nFileDate, -1);
        } else {
            struct stat st {};
            ASSERT_EQ(stat((dir / "K.BIN").c_str(), &st), 0);
            EXPECT_EQ((long long)st.st_mtime, c.date);
        }
    }
}

}  // namespace
