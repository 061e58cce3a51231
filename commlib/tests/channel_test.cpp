// The link channel, port settings and line control, on the manual clock.
#include "fixture.h"
#include "linkchan.h"

#include <vector>

namespace {

// Tests a link channel on one end of a virtual pair, with the test holding the other end and the
// clock. The channel is built on the link in SetUp and must be deleted before the base class takes
// the link down, because its destructor writes the old port settings back. Tests send from the
// peer or look at what reached it, and make time-dependent things happen through the FakeClock's
// pump and idle result. Waits are measured as differences of GetTickCount.
struct ChannelTest : VirtualLinkTest {
    CLinkChannel* channel = nullptr;
    void SetUp() override {
        VirtualLinkTest::SetUp();
        channel = new CLinkChannel(link);
        ASSERT_NE(channel->GetPortSettings(), nullptr);
    }
    void TearDown() override {
        delete channel;
        VirtualLinkTest::TearDown();
    }
};

TEST_F(ChannelTest, BuildingSetsNineSixHundredWithoutFlowControlAndDeletingRestores) {
    delete channel;
    // Cleared at once, because a failed assertion below leaves the test early and TearDown deletes
    // the pointer again.
    channel = nullptr;
    ASSERT_EQ(link->SetPort(2400, 'O', 7, 2), 0);
    ASSERT_EQ(link->SetFlowControl(1, 1), 0);

    channel = new CLinkChannel(link);
    int baud, data, stop, in, out;
    char parity;
    link->GetPort(&baud, &parity, &data, &stop);
    EXPECT_EQ(baud, 9600);
    EXPECT_EQ(parity, 'N');
    link->GetFlowControl(&in, &out);
    EXPECT_EQ(in, 0);
    EXPECT_EQ(out, 0);

    // Changes made through the channel must not survive it: after the delete the link is back at
    // 2400, O, 7, 2 and flow control 1, 1, as set before the channel was built.
    ASSERT_EQ(channel->GetPortSettings()->Set(19200, 'E', 7, 1), 0);
    ASSERT_EQ(channel->GetLineControl()->SetFlowControl(4, 12), 0);
    delete channel;
    channel = nullptr;
    link->GetPort(&baud, &parity, &data, &stop);
    EXPECT_EQ(baud, 2400);
    EXPECT_EQ(parity, 'O');
    EXPECT_EQ(data, 7);
    EXPECT_EQ(stop, 2);
    link->GetFlowControl(&in, &out);
    EXPECT_EQ(in, 1);
    EXPECT_EQ(out, 1);
    channel = new CLinkChannel(link);
}

TEST_F(ChannelTest, RefusedSettersKeepTheOldValue) {
    CPortSettings* ps = channel->GetPortSettings();
    // The single setters answer with the value in force, so a refusal shows as the old value and
    // not as an error code.
    EXPECT_EQ(ps->SetDataBits(9), 8);
    EXPECT_EQ(ps->SetParity('X'), 'N');
    EXPECT_EQ(ps->SetStopBits(3), 1);
    EXPECT_EQ(ps->SetBaud(0), 9600);
    EXPECT_EQ(ps->SetBaud(38400), 38400);
    EXPECT_EQ(State().BaudRate, 38400u);
    // One bad argument refuses the whole call: the valid 1200 is not applied either.
    EXPECT_EQ(ps->Set(1200, 'Q', 8, 1), COMM_E_FAILED);
    EXPECT_EQ(ps->GetBaud(), 38400);
    EXPECT_EQ(ps->GetParity(), 'N');
    CPortSettings unattached;
    EXPECT_EQ(unattached.Set(9600, 'N', 8, 1), COMM_E_FAILED);
}

TEST_F(ChannelTest, ReadsWaitOnTheTickCount) {
    DWORD t0 = GetTickCount();
    EXPECT_EQ(channel->ReadChar(0), COMM_E_NOCHAR);
    EXPECT_EQ(GetTickCount(), t0) << "a zero time-out makes one attempt";
    EXPECT_EQ(channel->ReadChar(500), COMM_E_NOCHAR);
    EXPECT_GE(GetTickCount() - t0, 500u);
    EXPECT_LT(GetTickCount() - t0, 510u);

    // A byte that arrives 100 ms into the wait ends it.
    DWORD due = GetTickCount() + 100;
    // The byte is sent only when the clock stands exactly at due, so the wait must pass through
    // that tick.
    FakeClock::pump = [&] {
        if (GetTickCount() == due) PeerSend("k");
    };
    EXPECT_EQ(channel->ReadChar(1000), 'k');
    EXPECT_EQ(GetTickCount(), due);

    // The pump refers to the local variable due and must not outlive this test.
    FakeClock::pump = nullptr;
    FakeClock::idleResult = -9;
    EXPECT_EQ(channel->ReadChar(1000), -9) << "a failing Idle ends the wait";
    FakeClock::idleResult = 0;
}

TEST_F(ChannelTest, BufferedReadsStopAtCountTerminatorOrTime) {
    char buf[16];
    PeerSend("hello world\n");
    EXPECT_EQ(channel->ReadBuffer(buf, 5, 100), 5);
    EXPECT_STREQ(buf, "hello");
    // The terminator is stored and counted: " wo" is three characters. The rest of the line stays
    // queued for the next read.
    EXPECT_EQ(channel->ReadUntil(buf, 10, 'o', 100), 3);
    EXPECT_STREQ(buf, " wo");
    EXPECT_EQ(channel->ReadUntil(buf, 10, -1, 100), 4);
    EXPECT_STREQ(buf, "rld\n") << "no terminator: up to the count or the time-out";
    DWORD t0 = GetTickCount();
    EXPECT_EQ(channel->ReadBuffer(buf, 5, 200), 0);
    // Even an empty read closes the string, so a buffer needs one byte more than the count.
    EXPECT_STREQ(buf, "");
    EXPECT_GE(GetTickCount() - t0, 200u);
}

// Trailers -3, -2 and -1 stand for CR LF, LF and nothing; 0 to 255 is sent as that byte. The
// result counts text and trailer, so "AT" with -3 gives 4. Trailers out of range and null text
// send nothing and give 0.
TEST_F(ChannelTest, WriteStringTrailers) {
    struct Case {
        const char* text;
        int trailer;
        int result;
        std::string wire;
    } cases[] = {
        {"AT", -3, 4, "AT\r\n"}, {"AT", -2, 3, "AT\n"}, {"AT", -1, 2, "AT"}, {"AT", 'Z', 3, "ATZ"},
        {"", 0, 1, std::string(1, '\0')}, {"AT", 300, 0, ""}, {"AT", -4, 0, ""}, {nullptr, -3, 0, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(channel->WriteString(c.text, c.trailer), c.result) << c.trailer;
        EXPECT_EQ(PeerReceive(), c.wire) << c.trailer;
    }
    EXPECT_EQ(channel->WriteLine("line"), 5);
    EXPECT_EQ(PeerReceive(), "line\n");
    EXPECT_EQ(channel->Printf("%d-%s", 42, "x"), 4);
    EXPECT_EQ(PeerReceive(), "42-x");
    std::string big(600, 'b');
    EXPECT_EQ(channel->Printf("%s", big.c_str()), COMM_E_FAILED) << "too long for the buffer: nothing is sent";
    EXPECT_EQ(PeerReceive(), "");
}

TEST_F(ChannelTest, PacingWaitsAfterEveryCharacterAndKeepsTheLinksAnswer) {
    channel->SetPacing(50);
    DWORD t0 = GetTickCount();
    EXPECT_EQ(channel->WriteChar('a'), 0);
    EXPECT_GE(GetTickCount() - t0, 50u);
    EXPECT_LT(GetTickCount() - t0, 55u);
    EXPECT_EQ(PeerReceive(), "a");

    // With no room in the transmitter the write fails, yet the pause still follows and must not
    // replace the error code.
    ASSERT_TRUE(NtxCommVirtualSetTxCapacity(ours, 0));
    t0 = GetTickCount();
    EXPECT_EQ(channel->WriteChar('b'), COMM_E_TXSHORT);
    EXPECT_GE(GetTickCount() - t0, 50u);
}

TEST_F(ChannelTest, GetErrorsTakesTheLatchedStatusFirst) {
    short bits = -1;
    // The unknown parity is refused and leaves a status on the link. The first GetErrors returns
    // that status with zero bits; only the next call reports the injected line errors.
    link->SetPort(9600, 'X', 8, 1);
    EXPECT_EQ(channel->GetErrors(&bits), COMM_E_PARITY);
    EXPECT_EQ(bits, 0);
    ASSERT_TRUE(NtxCommVirtualInjectErrors(ours, CE_RXPARITY | CE_BREAK | CE_RXOVER));
    EXPECT_EQ(channel->GetErrors(&bits), 0);
    EXPECT_EQ(bits, 0x15);
    // Reading the line errors clears them.
    EXPECT_EQ(channel->GetErrors(&bits), 0);
    EXPECT_EQ(bits, 0);
}

TEST_F(ChannelTest, QueueCountsAndPurges) {
    PeerSend("12345");
    EXPECT_EQ(channel->GetRxCount(), 5);
    // Takes two of the five bytes and answers COMM_E_FAILED, with three still queued; a count of 0
    // empties the queue.
    EXPECT_EQ(channel->PurgeReceive(2), COMM_E_FAILED);
    EXPECT_EQ(channel->GetRxCount(), 3);
    EXPECT_EQ(channel->PurgeReceive(0), 0);
    EXPECT_EQ(channel->GetRxCount(), 0);
    // Holding the output keeps the three bytes in the transmit queue, where they can be counted
    // and purged.
    ASSERT_TRUE(NtxCommVirtualHoldOutput(ours, TRUE));
    channel->WriteBuffer("xyz", 3);
    EXPECT_EQ(channel->GetTxCount(), 3);
    EXPECT_EQ(channel->PurgeTransmit(), 0);
    EXPECT_EQ(channel->GetTxCount(), 0);
    EXPECT_EQ(channel->WriteBuffer(nullptr, 3), 0);
}

TEST_F(ChannelTest, LineControlDrivesTheLinesAndSendsTimedBreaks) {
    CLineControl* lc = channel->GetLineControl();
    EXPECT_EQ(lc->SetDtr(0), 0);
    // The lines are crossed: our DTR arrives as the peer's DSR.
    EXPECT_EQ(PeerLines() & MS_DSR_ON, 0u);
    EXPECT_EQ(lc->SetDtr(1), 1);
    lc->Refresh();
    EXPECT_EQ(lc->GetDcd(), 1);
    EXPECT_EQ(lc->GetCts(), 1);
    EXPECT_EQ(lc->GetRi(), 0);
    EscapeCommFunction(peer, CLRDTR);
    // The getters answer from the last Refresh, so a change made by the peer needs a new one.
    // Dropping its DTR takes away both our DCD and our DSR.
    lc->Refresh();
    EXPECT_EQ(lc->GetDcd(), 0) << "carrier lost";
    EXPECT_EQ(lc->GetDsr(), 0);

    bool breakSeen = false;
    // The break is already over when SendBreak returns, so it has to be observed from the pump
    // during the wait.
    FakeClock::pump = [&] { breakSeen = breakSeen || NtxCommVirtualBreakSent(ours); };
    DWORD t0 = GetTickCount();
    EXPECT_EQ(lc->SendBreak(250), 0);
    EXPECT_GE(GetTickCount() - t0, 250u);
    EXPECT_TRUE(breakSeen);
    EXPECT_FALSE(NtxCommVirtualBreakSent(ours));
    DWORD errors = 0;
    ClearCommError(peer, &errors, nullptr);
    EXPECT_EQ(errors & CE_BREAK, (DWORD)CE_BREAK);
}

TEST_F(ChannelTest, DumpListsPortSettingsAndLines) {
    // Dump takes a plain callback, and a lambda without captures can only reach a static vector;
    // it is cleared because it outlives the test.
    static std::vector<std::string> lines;
    lines.clear();
    channel->GetLineControl()->SetFlowControl(4, 12);
    channel->Dump([](const char* l) { lines.push_back(l); });
    // One empty line, six that are not compared, two for the port and three for flow control and
    // line states make twelve.
    ASSERT_EQ(lines.size(), 1u + 6 + 2 + 3);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[7], "Old Port - Baud:  19200    Parity: N    Data: 8    Stop: 1    ");
    EXPECT_EQ(lines[8], "New Port - Baud:   9600    Parity: N    Data: 8    Stop: 1    ");
    EXPECT_EQ(lines[9], "Old Flow IN: NONE     OUT: NONE      New Flow IN: RTS      OUT: CTS       ");
    EXPECT_EQ(lines[10], "DTR: 1  RTS: 1  OE: 0  PE: 0  FE: 0  BD: 0  OV: 0  ");
    EXPECT_EQ(lines[11], "DSR: 1  CTS: 1  RI: 0  CD: 1  DDSR: 0  DCTS: 0  DRI: 0  DCD: 0  ");
}

// A null handle gives the link an error status. The channel can still be built on it, but both
// getters return null, so callers must test them.
TEST_F(ChannelTest, AChannelOnAFailedLinkHasNoSettingsObjects) {
    CWin32HandlePort bad(nullptr, 1024, 1024, 0);
    ASSERT_NE(bad.GetStatus(), 0);
    CLinkChannel c(&bad);
    EXPECT_EQ(c.GetPortSettings(), nullptr);
    EXPECT_EQ(c.GetLineControl(), nullptr);
    EXPECT_EQ(c.HandleKey(), COMM_E_UNSUPPORTED);
}

TEST_F(ChannelTest, IdleWaitCountsTheTickCount) {
    DWORD t0 = GetTickCount();
    EXPECT_EQ(ChannelIdleWait(channel, 300), 0);
    // The wait is exact here: it ends on the tick where 300 ms have passed. An error from Idle
    // comes back as the result.
    EXPECT_EQ(GetTickCount() - t0, 300u);
    FakeClock::idleResult = -3;
    EXPECT_EQ(ChannelIdleWait(channel, 300), -3);
}

}  // namespace
