// The Win32 links over the comm layer: the virtual null-modem pair for every
// line case, ptys for numbered ports.
#include "fixture.h"

#include <atomic>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using LinkTest = VirtualLinkTest;

TEST_F(LinkTest, InitLeavesTheLinkRawAt19200WithBothLinesUp) {
    // State asks the port itself, so this checks what was really applied and not what the link
    // remembers.
    DCB d = State();
    EXPECT_EQ(d.BaudRate, 19200u);
    EXPECT_EQ(d.ByteSize, 8);
    EXPECT_EQ(d.Parity, NOPARITY);
    EXPECT_EQ(d.StopBits, ONESTOPBIT);
    EXPECT_EQ(d.XonLim, 1024);
    EXPECT_EQ(d.XoffLim, 128);
    // Through the null modem our RTS shows as the peer's CTS, and our DTR as both its DSR and its
    // carrier detect.
    EXPECT_EQ(PeerLines(), (DWORD)(MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON));
    // Starting from 1 proves that the call wrote the 0.
    DWORD mask = 1;
    GetCommMask(ours, &mask);
    EXPECT_EQ(mask, 0u);
    EXPECT_EQ(link->ReadChar(), COMM_E_NOCHAR);
}

TEST_F(LinkTest, SetPortChecksEachArgumentAndKeepsTheLastGoodSettings) {
    struct Case {
        int baud;
        char parity;
        int data, stop;
        int result;
    } cases[] = {
        {9600, 'X', 8, 1, COMM_E_PARITY}, {9600, 'N', 9, 1, COMM_E_DATABITS}, {9600, 'N', 3, 1, COMM_E_DATABITS},
        {9600, 'N', 8, 3, COMM_E_STOPBITS}, {9600, 'N', 8, 0, COMM_E_STOPBITS},
        {9600, 'N', 4, 1, COMM_E_FAILED},  // four data bits: the port refuses them
        {0, 'N', 8, 1, COMM_E_FAILED},
    };
    // Each of these values differs from those in the cases, so a setting that slips through a
    // refused call shows up below.
    ASSERT_EQ(link->SetPort(2400, 'E', 7, 2), 0);
    for (const auto& c : cases) {
        // The status is latched, so it is taken away first; otherwise a code from the round before
        // could satisfy the check.
        link->TakeStatus();
        EXPECT_EQ(link->SetPort(c.baud, c.parity, c.data, c.stop), c.result) << c.parity << c.data << c.stop;
        EXPECT_EQ(link->GetStatus(), c.result) << "refusals are latched";
        int baud, data, stop;
        char parity;
        link->GetPort(&baud, &parity, &data, &stop);
        EXPECT_EQ(baud, 2400);
        EXPECT_EQ(parity, 'E');
        EXPECT_EQ(data, 7);
        EXPECT_EQ(stop, 2);
        // The device is checked as well as the link's remembered values, because a refusal must
        // leave both alone.
        EXPECT_EQ(State().BaudRate, 2400u);
    }
    ASSERT_EQ(link->SetPort(9600, 'N', 5, 2), 0);
    EXPECT_EQ(State().StopBits, ONE5STOPBITS) << "five data bits always get one and a half";
    ASSERT_EQ(link->SetPort(115200, 'S', 8, 1), 0);
    EXPECT_EQ(State().Parity, SPACEPARITY);
    EXPECT_EQ(State().BaudRate, 115200u);
}

// The return value and the latched status can differ: an input code of 2 returns COMM_E_FAILED but
// latches COMM_E_INFLOW.
TEST_F(LinkTest, FlowControlCodes) {
    struct Case {
        int in, out;
        int result, status;
    } cases[] = {
        {2, 0, COMM_E_FAILED, COMM_E_INFLOW},
        {13, 0, COMM_E_UNSUPPORTED, COMM_E_UNSUPPORTED},
        {0, 15, COMM_E_UNSUPPORTED, COMM_E_UNSUPPORTED},
        {0, 99, COMM_E_BADARG, COMM_E_BADARG},
    };
    // Input code 4 selects the RTS handshake and output code 12 makes CTS hold the output. The
    // refusals below must leave both in force.
    ASSERT_EQ(link->SetFlowControl(4, 12), 0);
    for (const auto& c : cases) {
        link->TakeStatus();
        EXPECT_EQ(link->SetFlowControl(c.in, c.out), c.result) << c.in << "," << c.out;
        EXPECT_EQ(link->GetStatus(), c.status);
        int in, out;
        link->GetFlowControl(&in, &out);
        EXPECT_EQ(in, 4);
        EXPECT_EQ(out, 12);
        DCB d = State();
        EXPECT_EQ(d.fRtsControl, (DWORD)RTS_CONTROL_HANDSHAKE) << "a refusal leaves the port as it was";
        EXPECT_EQ(d.fOutxCtsFlow, 1u);
    }
    // Changing to XON/XOFF must also undo the earlier handshake: CTS no longer holds output, and
    // RTS goes back to being simply on.
    ASSERT_EQ(link->SetFlowControl(1, 1), 0);
    DCB d = State();
    EXPECT_EQ(d.fInX, 1u);
    EXPECT_EQ(d.fOutX, 1u);
    EXPECT_EQ(d.fOutxCtsFlow, 0u);
    EXPECT_EQ(d.fRtsControl, (DWORD)RTS_CONTROL_ENABLE);
    ASSERT_EQ(link->SetFlowControl(3, 13), 0);
    d = State();
    EXPECT_EQ(d.fDtrControl, (DWORD)DTR_CONTROL_HANDSHAKE);
    EXPECT_EQ(d.fOutxDsrFlow, 1u);
}

TEST_F(LinkTest, RtsCtsHandshakeHoldsOutputWhileThePeerDropsRts) {
    ASSERT_EQ(link->SetFlowControl(4, 12), 0);
    // The peer's RTS is our CTS, so dropping it stops our output.
    ASSERT_TRUE(EscapeCommFunction(peer, CLRRTS));
    // The write reports four bytes because the transmit queue has accepted them, although none has
    // reached the peer yet.
    EXPECT_EQ(link->WriteString("wait"), 4);
    EXPECT_EQ(PeerReceive(), "");
    QueueStatus q{};
    link->GetQueueStatus(&q, 7);
    EXPECT_EQ(q.txCount, 4);
    EXPECT_EQ(q.flags & 2, 2) << "output held";
    ASSERT_TRUE(EscapeCommFunction(peer, SETRTS));
    // Raising RTS lets the queued bytes go without another call on the link.
    EXPECT_EQ(PeerReceive(), "wait");
}

TEST_F(LinkTest, WritesBeyondTheFreeTransmitSpaceAreCut) {
    // The transmit queue is cut to 8 bytes and then held, so the arithmetic below is exact: 5 go
    // in, and 3 of the next 5 still fit.
    ASSERT_EQ(link->SetQueueSizes(0, 0, 8), 0);
    ASSERT_TRUE(NtxCommVirtualHoldOutput(ours, TRUE));
    EXPECT_EQ(link->WriteBuffer("12345", 5), 5);
    EXPECT_EQ(link->GetStatus(), 0);
    EXPECT_EQ(link->WriteBuffer("abcde", 5), 3);
    EXPECT_EQ(link->TakeStatus(), COMM_E_TXSHORT);
    // With no room at all a single character is refused with the code itself, while WriteBuffer
    // returns the count it accepted.
    EXPECT_EQ(link->WriteChar('z'), COMM_E_TXSHORT);
    ASSERT_TRUE(NtxCommVirtualHoldOutput(ours, FALSE));
    EXPECT_EQ(PeerReceive(), "12345abc");
    // The peer's read has emptied the queue, so the same character now fits.
    EXPECT_EQ(link->WriteChar('z'), 0);
    EXPECT_EQ(link->TransmitImmediate('!'), 0);
    EXPECT_EQ(PeerReceive(), "z!");
}

TEST_F(LinkTest, ReadsTakeOnlyWhatWaitsAndPurgeDropsByCount) {
    PeerSend("0123456789");
    char buf[4];
    EXPECT_EQ(link->ReadBuffer(buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "0123");
    EXPECT_EQ(link->ReadChar(), '4');
    // The count of 3 drops '5', '6' and '7', so '8' is next.
    EXPECT_EQ(link->Purge(0, 3), COMM_E_FAILED) << "the count ran out before the queue";
    EXPECT_EQ(link->ReadChar(), '8');
    EXPECT_EQ(link->Purge(0, 100), 0);
    EXPECT_EQ(link->ReadChar(), COMM_E_NOCHAR);
    // The explicit length keeps the zero byte, which would otherwise end the string.
    PeerSend(std::string("\xff\x00", 2));
    EXPECT_EQ(link->ReadChar(), 0xFF) << "bytes come back unsigned";
    EXPECT_EQ(link->ReadChar(), 0);
    PeerSend("xyz");
    // A count of 0 means no limit and empties the queue, unlike the counted calls above.
    EXPECT_EQ(link->Purge(0, 0), 0);
    EXPECT_EQ(link->ReadChar(), COMM_E_NOCHAR);
}

TEST_F(LinkTest, LineControlDrivesAndQueriesTheLines) {
    // The second argument -1 asks, while 0 and 1 set the line and return its new state. Code 9
    // names no line and is answered with 2, which cannot be mistaken for a state.
    EXPECT_EQ(link->LineControl(9, -1), 2);
    EXPECT_EQ(link->LineControl(LINE_DTR, 0), 0);
    EXPECT_EQ(PeerLines() & (MS_DSR_ON | MS_RLSD_ON), 0u);
    // SetPort writes a complete set of port settings, which could raise DTR again by itself.
    ASSERT_EQ(link->SetPort(9600, 'N', 8, 1), 0);
    EXPECT_EQ(PeerLines() & (MS_DSR_ON | MS_RLSD_ON), 0u) << "new settings keep the dropped line down";
    EXPECT_EQ(link->LineControl(LINE_RTS, 0), 0);
    EXPECT_EQ(PeerLines() & MS_CTS_ON, 0u);
    EXPECT_EQ(link->LineControl(LINE_DTR, 1), 1);
    EXPECT_EQ(link->LineControl(LINE_DTR, -1), 1);

    EXPECT_EQ(link->LineControl(LINE_DCD, -1), 1);
    // The peer's DTR feeds both our DSR and our carrier detect. CTS stays up because it follows
    // the peer's RTS.
    ASSERT_TRUE(EscapeCommFunction(peer, CLRDTR));
    EXPECT_EQ(link->LineControl(LINE_DCD, -1), 0);
    EXPECT_EQ(link->LineControl(LINE_DSR, -1), 0);
    EXPECT_EQ(link->LineControl(LINE_CTS, -1), 1);
    // Ring has no counterpart among the peer's outputs, so it is set directly on our end.
    ASSERT_TRUE(NtxCommVirtualSetLines(ours, MS_RING_ON, MS_RING_ON));
    EXPECT_EQ(link->LineControl(LINE_RI, -1), 1);
    EXPECT_EQ(link->ModemStatusBit(MS_RING_ON), 1);
    EXPECT_EQ(link->ModemStatusBit(1), 1) << "1 is the remembered DTR";
    // DTR was raised again above, but RTS has been down since it was dropped, so the two
    // remembered lines differ here.
    EXPECT_EQ(link->ModemStatusBit(2), 0) << "2 is the remembered RTS";
}

TEST_F(LinkTest, LineStatusSnapshotsErrorsOnceAndBreaksBothWays) {
    // Two errors are injected together, so the snapshot has to keep them apart, while the parity
    // error stays at 0.
    ASSERT_TRUE(NtxCommVirtualInjectErrors(ours, CE_FRAME | CE_OVERRUN));
    LineStatus s{};
    ASSERT_EQ(link->GetLineStatus(&s), 0);
    EXPECT_EQ(s.Get(LINE_FRAMING), 1);
    EXPECT_EQ(s.Get(LINE_OVERRUN), 1);
    EXPECT_EQ(s.Get(LINE_PARITY), 0);
    EXPECT_EQ(s.Get(LINE_DTR), 1);
    EXPECT_EQ(s.Get(LINE_DCD), 1);
    // The mask 0x0C picks out bits 2 and 3, and 0x04 is the value 1 in that two-bit field.
    EXPECT_EQ(s.bytes[3] & 0x0C, 0x04) << "framing sits in bits 2-3 of byte 3";
    ASSERT_EQ(link->GetLineStatus(&s), 0);
    EXPECT_EQ(s.Get(LINE_FRAMING), 0) << "errors are reported once";

    EXPECT_EQ(link->SetBreak(1), 1);
    EXPECT_TRUE(NtxCommVirtualBreakSent(ours));
    EXPECT_EQ(link->SetBreak(-1), 1);
    // LineControl and SetBreak act on the same break state, so a break started by one can be ended
    // by the other.
    EXPECT_EQ(link->LineControl(LINE_BREAK, 0), 0);
    EXPECT_FALSE(NtxCommVirtualBreakSent(ours));
    // This break comes from the peer and is reported separately from the one our side sends.
    SetCommBreak(peer);
    ASSERT_EQ(link->GetLineStatus(&s), 0);
    EXPECT_EQ(s.Get(LINE_BREAK_RECEIVED), 1);
}

TEST_F(LinkTest, EventMaskAndAReaderReleasedByAnEmptyMask) {
    ASSERT_EQ(link->SetEventMask(EV_RXCHAR | EV_RLSD), 0);
    unsigned mask = 0;
    ASSERT_EQ(link->GetEventMask(&mask), 0);
    EXPECT_EQ(mask, (unsigned)(EV_RXCHAR | EV_RLSD));
    PeerSend("a");
    ASSERT_EQ(link->WaitEvent(&mask), 0);
    EXPECT_EQ(mask, (unsigned)EV_RXCHAR);
    // The byte is removed so that no received data is waiting when the reader below starts.
    link->Purge(0, 0);

    std::atomic<int> done{0};
    // A starting value of 99 shows that WaitEvent really stored the 0.
    unsigned got = 99;
    std::thread reader([&] {
        link->WaitEvent(&got);
        done = 1;
    });
    // Nothing decides whether this call or the reader's wait comes first, so the wait must end
    // with an empty mask in either order. If it did not, join would hang.
    ASSERT_EQ(link->SetEventMask(0), 0);
    reader.join();
    // Reading the result is free of a race only after join.
    EXPECT_EQ(got, 0u);
    EXPECT_TRUE(link->SetEventChar('\n'));
    EXPECT_EQ(State().EvtChar, '\n');
}

TEST_F(LinkTest, DumpDescribesThePort) {
    // Dump takes a plain function, and a lambda converts to one only without captures. A static
    // list can be used without being captured.
    static std::vector<std::string> lines;
    lines.clear();
    link->Dump([](const char* l) { lines.push_back(l); });
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "Port type: MS Win32  BaudRate: 19200   ByteSize: 8  Parity: 0");
    // XON and XOFF are printed in hexadecimal: 11 and 13 are the control characters 0x11 and 0x13.
    EXPECT_EQ(lines[3], "Null: 0  XonChar: 11  XoffChar: 13");
    // Each pair is the queue's size and the bytes waiting in it, so 4096/0 is an empty queue of
    // the size given to the constructor.
    EXPECT_EQ(lines[5], "RX sz/ct:  4096/0      TX sz/ct:  4096/0      BLOCK SENT:0  BLOCK RECEIVED:0");
}

TEST(LinkErrors, TranslateLastErrorMapsTheLayersCodes) {
    HANDLE a, b;
    ASSERT_TRUE(NtxCommCreateVirtualPair(&a, &b));
    CWin32HandlePort link(a, 1024, 1024, 0);
    struct Case {
        DWORD error;
        int code;
    } cases[] = {
        {ERROR_ACCESS_DENIED, COMM_E_INUSE},     {ERROR_SHARING_VIOLATION, COMM_E_INUSE},
        {ERROR_FILE_NOT_FOUND, COMM_E_NODEVICE}, {ERROR_INVALID_HANDLE, COMM_E_NODEVICE},
        {ERROR_IO_DEVICE, COMM_E_NODEVICE},      {ERROR_NOT_SUPPORTED, COMM_E_NODEVICE},
        {ERROR_NOT_ENOUGH_MEMORY, COMM_E_NOMEMORY}, {ERROR_INVALID_PARAMETER, COMM_E_FAILED},
        {12345, COMM_E_FAILED},
    };
    for (const auto& c : cases) {
        // The error is set immediately before the translation, so no other call can replace it.
        // The unlisted 12345 checks that an unknown error falls back to COMM_E_FAILED.
        SetLastError(c.error);
        EXPECT_EQ(link.TranslateLastError(), c.code) << c.error;
    }
    CloseHandle(a);
    CloseHandle(b);
}

TEST(LinkErrors, AHandleThatIsNoCommDeviceIsRefused) {
    char path[] = "/tmp/ntxlinkXXXXXX";
    // mkstemp creates an ordinary file with a unique name. Its descriptor is closed because the
    // file is opened again through CreateFile.
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    HANDLE file = CreateFile(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CWin32HandlePort link(file, 1024, 1024, 0);
    EXPECT_EQ(link.GetStatus(), COMM_E_NODEVICE);
    CloseHandle(file);
    unlink(path);

    // The last argument is 1 here and 0 in the other links, and it skips the set-up that would
    // refuse a null handle.
    CWin32HandlePort empty(nullptr, 1024, 1024, 1);
    EXPECT_EQ(empty.GetStatus(), 0) << "skip leaves the object empty";
    EXPECT_EQ(empty.SetPort(9600, 'N', 8, 1), COMM_E_NODEVICE) << "and an empty link refuses, never crashes";
    EXPECT_EQ(empty.LineControl(LINE_DTR, 1), COMM_E_NODEVICE);
}

TEST(LinkErrors, APureOperationEndsTheProgram) {
    // Bare overrides nothing, so ReadChar reaches the base class's own version.
    struct Bare : CSerialLink {};
    // The statement runs in a child process, so ending the program does not end the test run.
    EXPECT_EXIT(
        {
            Bare b;
            b.ReadChar();
        },
        ::testing::ExitedWithCode(1), "Library Error: Pure Virtual function called @Comlink,[0-9]+\nUnable to continue");
}

// Numbered ports on ptys.
struct ComPortTest : ::testing::Test {
    int master = -1, slave = -1;
    char name[128] = {};
    void SetUp() override {
        FakeClock::Install();
        ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        // Raw mode keeps the pty from echoing or translating bytes, which would alter what drain
        // compares.
        struct termios t;
        tcgetattr(master, &t);
        cfmakeraw(&t);
        tcsetattr(master, TCSANOW, &t);
        // The device path is registered under the number counted from 1, while the port classes
        // take the index counted from 0.
        ASSERT_TRUE(NtxCommSetDevicePath(6, name));  // index 5
    }
    void TearDown() override {
        NtxCommSetDevicePath(6, nullptr);
        close(slave);
        close(master);
        FakeClock::Remove();
    }
    // Collects what the port wrote. The master is switched to non-blocking so that an empty pty
    // cannot hang the test; it pauses a millisecond between empty reads, gives up after 100
    // rounds, and stops at the first empty read once data has come. The old flags are put back at
    // the end.
    std::string drain() {
        std::string got;
        char buf[256];
        int fl = fcntl(master, F_GETFL);
        fcntl(master, F_SETFL, fl | O_NONBLOCK);
        for (int i = 0; i < 100; ++i) {
            ssize_t r = read(master, buf, sizeof buf);
            if (r > 0) {
                got.append(buf, r);
                continue;
            }
            if (!got.empty()) break;
            usleep(1000);
        }
        fcntl(master, F_SETFL, fl);
        return got;
    }
};

TEST_F(ComPortTest, ASecondPortOnAnOpenIndexIsRefusedAndTheFirstKeepsWorking) {
    // The ports live on the heap so that the test decides the order in which they are closed.
    auto* first = new CWin32ComPort(5, 4096, 4096, 0);
    ASSERT_EQ(first->GetStatus(), 0);
    EXPECT_EQ(CSerialLink::GetOpenCount(5), 1);
    auto* second = new CWin32ComPort(5, 4096, 4096, 0);
    EXPECT_EQ(second->GetStatus(), COMM_E_INUSE);
    // Destroying the refused port must not give up the index that the first one holds, so the
    // count stays at 1 and the first can still write.
    delete second;
    EXPECT_EQ(CSerialLink::GetOpenCount(5), 1);
    EXPECT_EQ(first->WriteString("still here"), 10);
    EXPECT_EQ(drain(), "still here");
    delete first;
    EXPECT_EQ(CSerialLink::GetOpenCount(5), 0);

    // The device was closed: it opens again.
    CWin32ComPort again(5, 4096, 4096, 0);
    EXPECT_EQ(again.GetStatus(), 0);
}

TEST_F(ComPortTest, PortsOutsideTheTableOrWithoutADeviceAreRefused) {
    CWin32ComPort outside(40, 4096, 4096, 0);
    EXPECT_EQ(outside.GetStatus(), COMM_E_BADARG);
    CWin32ComPort missing(20, 4096, 4096, 0);  // COM21: /dev/ttyS20 is not there
    // The machine running the test may really have this device, so the refusal is checked only
    // where it is absent.
    if (access("/dev/ttyS20", F_OK) != 0) {
        EXPECT_EQ(missing.GetStatus(), COMM_E_NODEVICE);
    }
    EXPECT_EQ(CSerialLink::GetOpenCount(20), 0);
}

TEST_F(ComPortTest, APtyCannotSendABreak) {
    CWin32ComPort port(5, 4096, 4096, 0);
    ASSERT_EQ(port.GetStatus(), 0);
    EXPECT_EQ(port.SetBreak(1), COMM_E_BREAK);
    EXPECT_EQ(port.TakeStatus(), COMM_E_BREAK);
    // The failed attempt must not be remembered as a break in progress.
    EXPECT_EQ(port.SetBreak(-1), 0);
}

TEST_F(ComPortTest, AHandlePortLeavesItsHandleOpen) {
    // The copy gives the handle a descriptor of its own, apart from the slave that TearDown
    // closes.
    int fd = dup(slave);
    HANDLE h = NtxCreateCommHandle(fd, nullptr);
    ASSERT_NE(h, nullptr);
    {
        CWin32HandlePort port(h, 4096, 4096, 0);
        ASSERT_EQ(port.GetStatus(), 0);
        EXPECT_EQ(port.WriteString("ab"), 2);
    }
    // The port object is gone by now, and the handle must still answer and write. Both halves of
    // "abcd" arrive, one through the link and one directly.
    DCB d{};
    EXPECT_TRUE(GetCommState(h, &d));
    DWORD n = 0;
    EXPECT_TRUE(WriteFile(h, "cd", 2, &n, nullptr));
    EXPECT_EQ(drain(), "abcd");
    CloseHandle(h);
}

}  // namespace
