// Conformance of the comm functions on the virtual null-modem pair, on ptys
// (openpty and socat pairs) and on numbered ports mapped to pty devices.
#include "ntx_comm.h"
#include "src/comm_object.h"
#include "ntx_handles.h"
#include "windows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <pty.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

// Passed to posix_spawn in the socat test, so that the child runs with this process's environment.
extern char** environ;

namespace {

// The transfers that ReadFile, WriteFile and CloseHandle hand to the kind.
DWORD Write(HANDLE h, const std::string& s, OVERLAPPED* ov = nullptr) {
    // The call goes straight to the object behind the handle. A short count still passes here as
    // long as the write answers TRUE, so each caller checks the returned count itself. Without an
    // OVERLAPPED the write is the blocking kind.
    DWORD n = 0;
    EXPECT_TRUE(ntx::HandleLookup(h)->write(s.data(), (DWORD)s.size(), &n, ov));
    return n;
}
// An empty result means that the read succeeded with zero bytes; a failed read is recorded as a
// test failure. The buffer is cut to the reported count, so embedded zero bytes survive.
std::string Read(HANDLE h, DWORD max = 256) {
    std::string buf(max, '\0');
    DWORD n = 0;
    EXPECT_TRUE(ntx::HandleLookup(h)->read(buf.data(), max, &n, nullptr));
    buf.resize(n);
    return buf;
}
void Close(HANDLE h) { ntx::HandleClose(h); }

DWORD Status(HANDLE h) {
    DWORD s = 0;
    EXPECT_TRUE(GetCommModemStatus(h, &s));
    return s;
}

// A test that closes an end itself must set that member to nullptr, or TearDown closes the same
// handle a second time.
struct VirtualPair : ::testing::Test {
    HANDLE a = nullptr, b = nullptr;
    // TearDown runs even when this assertion fails, which is why it checks both handles for null.
    void SetUp() override { ASSERT_TRUE(NtxCommCreateVirtualPair(&a, &b)); }
    void TearDown() override {
        if (a) Close(a);
        if (b) Close(b);
    }
};

TEST_F(VirtualPair, BytesCrossBothWaysAndStateRoundTrips) {
    EXPECT_EQ(Write(a, "hello"), 5u);
    EXPECT_EQ(Read(b), "hello");
    EXPECT_EQ(Read(b), "");  // immediate read with nothing waiting
    // The length is explicit because the data begin with a zero byte. 0x11 and 0x13 are the usual
    // XON and XOFF characters and must arrive here as plain data.
    EXPECT_EQ(Write(b, std::string("\0\xff\x11\x13", 4)), 4u);
    EXPECT_EQ(Read(a), std::string("\0\xff\x11\x13", 4));

    DCB d{};
    ASSERT_TRUE(GetCommState(a, &d));
    d.BaudRate = 57600;
    d.ByteSize = 7;
    d.Parity = MARKPARITY;
    d.StopBits = TWOSTOPBITS;
    d.fOutX = 1;
    d.fInX = 1;
    d.XonLim = 100;
    d.XoffLim = 200;
    d.EvtChar = 'x';
    ASSERT_TRUE(SetCommState(a, &d));
    DCB back{};
    ASSERT_TRUE(GetCommState(a, &back));
    EXPECT_EQ(back.BaudRate, 57600u);
    EXPECT_EQ(back.ByteSize, 7);
    EXPECT_EQ(back.Parity, MARKPARITY);
    EXPECT_EQ(back.StopBits, TWOSTOPBITS);
    EXPECT_EQ(back.fOutX, 1u);
    EXPECT_EQ(back.fInX, 1u);
    EXPECT_EQ(back.XonLim, 100);
    EXPECT_EQ(back.XoffLim, 200);
    EXPECT_EQ(back.EvtChar, 'x');
}

TEST_F(VirtualPair, RefusedSettingsLeaveTheStateAlone) {
    // Each row breaks one rule. The last two concern combinations: a stop code that is valid in
    // itself is refused because of the word size beside it.
    struct Case {
        const char* what;
        DWORD baud;
        BYTE size, parity, stop;
    } cases[] = {
        {"no rate", 0, 8, NOPARITY, ONESTOPBIT},
        {"four data bits", 9600, 4, NOPARITY, ONESTOPBIT},
        {"nine data bits", 9600, 9, NOPARITY, ONESTOPBIT},
        {"parity code 5", 9600, 8, 5, ONESTOPBIT},
        {"stop code 3", 9600, 8, NOPARITY, 3},
        {"1.5 stop bits with 8 data bits", 9600, 8, NOPARITY, ONE5STOPBITS},
        {"2 stop bits with 5 data bits", 9600, 5, NOPARITY, TWOSTOPBITS},
    };
    // Every row starts again from this snapshot. The DCB's bit-fields fill 32 bits and its members
    // leave no padding, so the memcmp below compares nothing but fields.
    DCB before{};
    ASSERT_TRUE(GetCommState(a, &before));
    for (const auto& c : cases) {
        DCB d = before;
        d.BaudRate = c.baud;
        d.ByteSize = c.size;
        d.Parity = c.parity;
        d.StopBits = c.stop;
        // Clearing the code keeps a row from passing on the ERROR_INVALID_PARAMETER that the row
        // before it left behind.
        SetLastError(0);
        EXPECT_FALSE(SetCommState(a, &d)) << c.what;
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER) << c.what;
        DCB now{};
        GetCommState(a, &now);
        EXPECT_EQ(std::memcmp(&now, &before, sizeof now), 0) << c.what;
    }
    // With output XON/XOFF on, start and stop must be different characters; one character for both
    // could not tell hold from resume.
    DCB d = before;
    d.fOutX = 1;
    d.XonChar = d.XoffChar = 17;
    EXPECT_FALSE(SetCommState(a, &d));
}

// The pair is wired as a null modem: DTR at one end appears as DSR and RLSD at the other, and RTS
// appears as CTS. The steps build on each other: dropping DTR leaves only CTS, dropping RTS then
// leaves nothing, raising DTR brings back DSR and RLSD, and raising RTS completes the set.
TEST_F(VirtualPair, OneEndsOutputLinesAreTheOthersInputs) {
    const DWORD all = MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON;
    struct Case {
        DWORD func;
        DWORD expectAtB;
    } steps[] = {
        {CLRDTR, MS_CTS_ON},
        {CLRRTS, 0},
        {SETDTR, MS_DSR_ON | MS_RLSD_ON},
        {SETRTS, all},
    };
    // Both ends start with DTR and RTS raised, before any line function is called.
    EXPECT_EQ(Status(b), all);
    for (const auto& s : steps) {
        ASSERT_TRUE(EscapeCommFunction(a, s.func));
        EXPECT_EQ(Status(b), s.expectAtB) << "after function " << s.func;
        EXPECT_EQ(Status(a), all) << "the writer's own inputs do not move";
    }
    // The second argument selects the lines to override and the third gives their levels. RLSD is
    // selected but has no level bit, so it is forced off, while RING is forced on; CTS and DSR
    // still follow the peer. An empty selection ends the override.
    ASSERT_TRUE(NtxCommVirtualSetLines(b, MS_RING_ON | MS_RLSD_ON, MS_RING_ON));
    EXPECT_EQ(Status(b), MS_CTS_ON | MS_DSR_ON | MS_RING_ON);
    ASSERT_TRUE(NtxCommVirtualSetLines(b, 0, 0));
    EXPECT_EQ(Status(b), all);
    // 7 lies between CLRDTR (6) and SETBREAK (8) and has no function defined.
    EXPECT_FALSE(EscapeCommFunction(a, 7));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);

    Close(a);
    // Keeps TearDown from closing this end again.
    a = nullptr;
    EXPECT_EQ(Status(b), 0u) << "a closed peer drops every line";
}

TEST_F(VirtualPair, CtsFlowControlHoldsOutputUntilTheLineRises) {
    DCB d{};
    GetCommState(a, &d);
    d.fOutxCtsFlow = 1;
    d.fRtsControl = RTS_CONTROL_HANDSHAKE;
    ASSERT_TRUE(SetCommState(a, &d));
    // The RTS line of b is the CTS input of a, so this drop is what stops a from sending.
    ASSERT_TRUE(EscapeCommFunction(b, CLRRTS));

    // The write reports all 4 bytes because the transmit queue took them, although none has
    // reached b. ClearCommError then shows them in cbOutQue, with fCtsHold as the reason.
    EXPECT_EQ(Write(a, "held", nullptr), 4u);
    EXPECT_EQ(Read(b), "");
    DWORD errors = 0;
    COMSTAT st{};
    ASSERT_TRUE(ClearCommError(a, &errors, &st));
    EXPECT_EQ(st.cbOutQue, 4u);
    EXPECT_EQ(st.fCtsHold, 1u);

    // Raising the line must by itself release the queued bytes; no further call is made on a.
    ASSERT_TRUE(EscapeCommFunction(b, SETRTS));
    EXPECT_EQ(Read(b), "held");
    ASSERT_TRUE(ClearCommError(a, &errors, &st));
    EXPECT_EQ(st.cbOutQue, 0u);
    EXPECT_EQ(st.fCtsHold, 0u);
}

TEST_F(VirtualPair, AFullTransmitQueueTakesOnlyWhatFits) {
    // With room for 4 bytes and the output held, "abcdef" is cut to "abcd". The remaining "ef" is
    // never queued, as the read at b shows after the release.
    ASSERT_TRUE(NtxCommVirtualSetTxCapacity(a, 4));
    ASSERT_TRUE(NtxCommVirtualHoldOutput(a, TRUE));
    OVERLAPPED ov{};
    EXPECT_EQ(Write(a, "abcdef", &ov), 4u);
    DWORD n = 0;
    // The overlapped result must repeat the short count, not the requested 6.
    EXPECT_TRUE(ntx::HandleLookup(a)->getOverlappedResult(&ov, &n, TRUE));
    EXPECT_EQ(n, 4u);
    // The queue still holds its 4 bytes, so there is no room even for one character. The same call
    // succeeds once the release has emptied the queue.
    EXPECT_FALSE(TransmitCommChar(a, 'x'));
    ASSERT_TRUE(NtxCommVirtualHoldOutput(a, FALSE));
    EXPECT_EQ(Read(b), "abcd");
    EXPECT_TRUE(TransmitCommChar(a, 'x'));
    EXPECT_EQ(Read(b), "x");

    // The hold keeps "zz" in the transmit queue of a while "yy" waits in its receive queue, so one
    // purge has something to clear on each side. The output is released only afterwards, to show
    // that nothing was left to send.
    ASSERT_TRUE(NtxCommVirtualHoldOutput(a, TRUE));
    Write(a, "zz", &ov);
    Write(b, "yy");
    ASSERT_TRUE(PurgeComm(a, PURGE_TXCLEAR | PURGE_RXCLEAR));
    ASSERT_TRUE(NtxCommVirtualHoldOutput(a, FALSE));
    EXPECT_EQ(Read(b), "");
    EXPECT_EQ(Read(a), "");
    // 0x10 lies outside the four PURGE flags, which end at 0x08.
    EXPECT_FALSE(PurgeComm(a, 0x10));
}

TEST_F(VirtualPair, BreaksAndLineErrorsAccumulateUntilCleared) {
    // The break raised at a is recorded at b as CE_BREAK. Together with the two injected errors
    // this gives 0x10 | 0x08 | 0x02 = 0x1A. Reading the errors also resets them, so the second
    // ClearCommError finds 0.
    ASSERT_TRUE(SetCommBreak(a));
    EXPECT_TRUE(NtxCommVirtualBreakSent(a));
    ASSERT_TRUE(NtxCommVirtualInjectErrors(b, CE_FRAME));
    ASSERT_TRUE(NtxCommVirtualInjectErrors(b, CE_OVERRUN));
    DWORD errors = 0;
    ASSERT_TRUE(ClearCommError(b, &errors, nullptr));
    EXPECT_EQ(errors, (DWORD)(CE_BREAK | CE_FRAME | CE_OVERRUN));
    ASSERT_TRUE(ClearCommError(b, &errors, nullptr));
    EXPECT_EQ(errors, 0u);
    // The break is a lasting state of the sender and ends with this call.
    ASSERT_TRUE(ClearCommBreak(a));
    EXPECT_FALSE(NtxCommVirtualBreakSent(a));
}

TEST_F(VirtualPair, WaitCommEventReportsEachKindOfEvent) {
    // The mask is set before anything happens, so that each later event is recorded even though no
    // wait is running yet.
    ASSERT_TRUE(SetCommMask(b, EV_RXCHAR | EV_CTS | EV_DSR | EV_RLSD | EV_BREAK | EV_RING | EV_ERR));
    DWORD m = 0;
    Write(a, "x");
    ASSERT_TRUE(WaitCommEvent(b, &m, nullptr));
    EXPECT_EQ(m, (DWORD)EV_RXCHAR);
    ASSERT_TRUE(WaitCommEvent(b, &m, nullptr));
    EXPECT_EQ(m, (DWORD)EV_RXCHAR) << "data still waiting wake the next wait too";
    // The byte must be taken here. While it waits, EV_RXCHAR would be added to the result of every
    // case below, and those compare the whole mask.
    EXPECT_EQ(Read(b), "x");

    // Each action runs before its wait, and each wait consumes what it reports, so a row sees only
    // its own event. The line changes leave their effect in place, so a later row must not depend
    // on a line that has already dropped. A break is reported as EV_BREAK without EV_ERR.
    struct Case {
        const char* what;
        std::function<void()> act;
        DWORD expect;
    } cases[] = {
        {"dtr drop", [&] { EscapeCommFunction(a, CLRDTR); }, (DWORD)(EV_DSR | EV_RLSD)},
        {"rts drop", [&] { EscapeCommFunction(a, CLRRTS); }, (DWORD)EV_CTS},
        {"ring", [&] { NtxCommVirtualSetLines(b, MS_RING_ON, MS_RING_ON); }, (DWORD)EV_RING},
        {"break", [&] { SetCommBreak(a); }, (DWORD)EV_BREAK},
        {"parity error", [&] { NtxCommVirtualInjectErrors(b, CE_RXPARITY); }, (DWORD)EV_ERR},
    };
    for (auto& c : cases) {
        c.act();
        ASSERT_TRUE(WaitCommEvent(b, &m, nullptr));
        EXPECT_EQ(m, c.expect) << c.what;
    }
    DWORD mask = 0;
    ASSERT_TRUE(GetCommMask(b, &mask));
    EXPECT_EQ(mask, (DWORD)(EV_RXCHAR | EV_CTS | EV_DSR | EV_RLSD | EV_BREAK | EV_RING | EV_ERR));
}

TEST_F(VirtualPair, TransmitEmptyFollowsAWriteOnce) {
    ASSERT_TRUE(SetCommMask(a, EV_TXEMPTY | EV_RXCHAR));
    ASSERT_TRUE(NtxCommVirtualHoldOutput(a, TRUE));
    Write(a, "q", nullptr);
    // The release may run before or after the wait below begins. Both orders must give EV_TXEMPTY,
    // so an emptying that comes first has to be remembered for the next wait.
    std::thread release([&] { NtxCommVirtualHoldOutput(a, FALSE); });
    DWORD m = 0;
    ASSERT_TRUE(WaitCommEvent(a, &m, nullptr));
    release.join();
    EXPECT_EQ(m, (DWORD)EV_TXEMPTY);
    // Incoming data give the second wait something to return with; a repeated EV_TXEMPTY would
    // show up as an extra bit in the mask.
    Write(b, "r");
    ASSERT_TRUE(WaitCommEvent(a, &m, nullptr));
    EXPECT_EQ(m, (DWORD)EV_RXCHAR) << "no second EV_TXEMPTY without a new write";
}

TEST_F(VirtualPair, ClearingTheMaskReleasesABlockedWaiter) {
    ASSERT_TRUE(SetCommMask(b, EV_RXCHAR | EV_RLSD));
    // 1 means that the thread has started, 2 that the wait answered TRUE and 3 that it answered
    // FALSE.
    std::atomic<int> state{0};
    // The odd start value proves that the released wait writes a zero mask instead of leaving the
    // variable untouched.
    DWORD m = 12345;
    std::thread waiter([&] {
        state = 1;
        BOOL ok = WaitCommEvent(b, &m, nullptr);
        state = ok ? 2 : 3;
    });
    while (state.load() == 0) std::this_thread::yield();
    ASSERT_TRUE(SetCommMask(b, 0));
    waiter.join();
    EXPECT_EQ(state.load(), 2);
    EXPECT_EQ(m, 0u);
}

TEST_F(VirtualPair, HandlesOfOtherKindsAreRefused) {
    DCB d{};
    // A handle that is no comm handle gives ERROR_INVALID_HANDLE, while a good handle with a null
    // DCB gives ERROR_INVALID_PARAMETER.
    EXPECT_FALSE(GetCommState(nullptr, &d));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_FALSE(SetCommMask((HANDLE)(uintptr_t)0x7000, 0));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_FALSE(GetCommState(a, nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
}

// Ptys keep neither word size nor parity, so the mapping is checked as such.
TEST(TermiosMapping, WordSizeParityStopBitsAndFlow) {
    // Mark and space parity both need CMSPAR, and PARODD tells them apart: set for mark, clear for
    // space. CSTOPB serves both longer stops, meaning 1.5 bits in the CS5 row and 2 bits in the
    // others.
    struct Case {
        BYTE size, parity, stop;
        bool cts, outX, inX;
        tcflag_t cflag;  // of CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS
        tcflag_t iflag;  // of IXON | IXOFF
    } cases[] = {
        {8, NOPARITY, ONESTOPBIT, false, false, false, CS8, 0},
        {7, EVENPARITY, ONESTOPBIT, false, false, false, CS7 | PARENB, 0},
        {7, ODDPARITY, TWOSTOPBITS, false, false, false, CS7 | PARENB | PARODD | CSTOPB, 0},
        {8, MARKPARITY, ONESTOPBIT, false, false, false, CS8 | PARENB | CMSPAR | PARODD, 0},
        {8, SPACEPARITY, ONESTOPBIT, false, false, false, CS8 | PARENB | CMSPAR, 0},
        {5, NOPARITY, ONE5STOPBITS, false, false, false, CS5 | CSTOPB, 0},
        {6, NOPARITY, TWOSTOPBITS, true, false, false, CS6 | CSTOPB | CRTSCTS, 0},
        {8, NOPARITY, ONESTOPBIT, false, true, true, CS8, IXON | IXOFF},
        {8, NOPARITY, ONESTOPBIT, false, false, true, CS8, IXOFF},
    };
    // Limits the comparison to the framing and flow bits, since c_cflag holds other flags too.
    const tcflag_t cmask = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
    for (const auto& c : cases) {
        DCB d{};
        d.BaudRate = 9600;
        d.ByteSize = c.size;
        d.Parity = c.parity;
        d.StopBits = c.stop;
        d.fOutxCtsFlow = c.cts;
        d.fOutX = c.outX;
        d.fInX = c.inX;
        // The characters must differ. Left at zero they would be equal, which is refused when
        // fOutX is set, as it is in one row.
        d.XonChar = 17;
        d.XoffChar = 19;
        ASSERT_EQ(ntx::comm::CheckDcb(d), 0u);
        struct termios t;
        std::memset(&t, 0xFF, sizeof t);  // every flag set: the mapping must clear what it does not want
        ntx::comm::TermiosFromDcb(d, &t);
        // The casts print the BYTE values as numbers; streamed directly they would appear as
        // characters.
        EXPECT_EQ(t.c_cflag & cmask, c.cflag) << int(c.size) << int(c.parity) << int(c.stop);
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF), c.iflag);
        EXPECT_EQ(t.c_iflag & (ICRNL | ISTRIP | INLCR | IGNCR), 0u);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_EQ(t.c_cc[VSTART], 17);
        EXPECT_EQ(t.c_cc[VSTOP], 19);
        // With VMIN at 0 a terminal read may return without any byte, so it does not wait for a
        // minimum count.
        EXPECT_EQ(t.c_cc[VMIN], 0);
    }
}

// ---------------------------------------------------------------------------
// Ptys.

struct Pty : ::testing::Test {
    // The slave belongs to the fixture until a comm handle is made from it; from then on closing
    // the handle closes it. The master stays with the fixture throughout.
    int master = -1, slave = -1;
    HANDLE h = nullptr;
    char name[128] = {};
    void SetUp() override {
        ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
        // On Linux the attributes set through the master are those of the pty's terminal side. Raw
        // mode keeps echo and newline translation out of the byte comparisons.
        struct termios t;
        ::tcgetattr(master, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(master, TCSANOW, &t);
    }
    // Only one of the handle and the slave descriptor is closed, because a handle made from the
    // slave owns it.
    void TearDown() override {
        if (h) Close(h);
        else if (slave >= 0) ::close(slave);
        if (master >= 0) ::close(master);
    }
    // Without a provider the line signals are the synthesised ones.
    void wrap() {
        h = NtxCreateCommHandle(slave, nullptr);
        ASSERT_NE(h, nullptr);
    }
    // One read may return only part of the data, so pieces are joined until the count is reached.
    // The read blocks, so ask for no more than was written. End of file or an error ends the loop
    // early with what has come so far.
    std::string drainMaster(size_t want) {
        std::string got;
        char buf[256];
        while (got.size() < want) {
            ssize_t r = ::read(master, buf, sizeof buf);
            if (r <= 0) break;
            got.append(buf, r);
        }
        return got;
    }
};

TEST_F(Pty, DataCrossesRawAndTheKindIsCharacter) {
    wrap();
    EXPECT_EQ(ntx::HandleLookup(h)->fileType(), (DWORD)FILE_TYPE_CHAR);
    // In cooked mode a terminal would translate the line ends or act on the control characters
    // 0x03 and 0x1A. All 6 bytes must pass unchanged.
    EXPECT_EQ(Write(h, "a\nb\r\x03\x1a"), 6u);
    EXPECT_EQ(drainMaster(6), "a\nb\r\x03\x1a");
    ASSERT_EQ(::write(master, "x\ry\n\x7f", 5), 5);
    std::string got;
    DWORD m = 0;
    // The mask is set after the bytes were written; data already waiting must still wake the first
    // wait. The loop allows for the 5 bytes arriving in pieces.
    ASSERT_TRUE(SetCommMask(h, EV_RXCHAR));
    while (got.size() < 5) {
        ASSERT_TRUE(WaitCommEvent(h, &m, nullptr));
        got += Read(h);
    }
    EXPECT_EQ(got, "x\ry\n\x7f");
}

TEST_F(Pty, SettingsReachTheTerminal) {
    wrap();
    struct Case {
        DWORD baud;
        bool outX, inX, cts;
    } cases[] = {
        {19200, true, false, false},
        {115200, false, true, true},
        {250000, false, false, false},  // not a standard rate: set through BOTHER
        {300, true, true, false},
    };
    for (const auto& c : cases) {
        // Starting from the current state keeps the fields that are not under test valid.
        DCB d{};
        ASSERT_TRUE(GetCommState(h, &d));
        d.BaudRate = c.baud;
        d.fOutX = c.outX;
        d.fInX = c.inX;
        d.fOutxCtsFlow = c.cts;
        // RTS handshake is switched together with CTS output flow because the single flag CRTSCTS
        // covers both directions.
        d.fRtsControl = c.cts ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
        ASSERT_TRUE(SetCommState(h, &d)) << c.baud;
        // The handle uses this same descriptor, so reading it directly shows what the terminal
        // received, independently of what GetCommState reports.
        struct termios t;
        ASSERT_EQ(::tcgetattr(slave, &t), 0);
        EXPECT_EQ((t.c_iflag & IXON) != 0, c.outX) << c.baud;
        EXPECT_EQ((t.c_iflag & IXOFF) != 0, c.inX) << c.baud;
        EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.cts) << c.baud;
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        // 250000 has no B constant to compare with, so that rate is checked only through
        // GetCommState below.
        if (c.baud != 250000) {
            EXPECT_EQ(::cfgetospeed(&t), c.baud == 19200 ? B19200 : c.baud == 115200 ? B115200 : B300);
        }
        DCB back{};
        ASSERT_TRUE(GetCommState(h, &back));
        EXPECT_EQ(back.BaudRate, c.baud);
    }
}

TEST_F(Pty, AFrameOtherThan8N1IsRememberedButNeverAskedOfThePty) {
    wrap();
    // Seven bits with even parity, as paging services speak: every setting succeeds.
    for (int i = 0; i < 3; ++i) {
        DCB d{};
        ASSERT_TRUE(GetCommState(h, &d));
        d.ByteSize = 7;
        d.Parity = EVENPARITY;
        d.fParity = TRUE;
        // The flow setting goes off, on, off over the three rounds, so each later round has a real
        // change to make on the terminal while the remembered frame stays at seven bits with even
        // parity.
        d.fOutX = d.fInX = i % 2;
        ASSERT_TRUE(SetCommState(h, &d)) << i << " " << GetLastError();
        DCB back{};
        ASSERT_TRUE(GetCommState(h, &back));
        EXPECT_EQ(7, back.ByteSize);
        EXPECT_EQ(EVENPARITY, back.Parity);
        // GetCommState answers with the remembered frame, while the terminal itself stays at CS8
        // without parity.
        struct termios t;
        ASSERT_EQ(::tcgetattr(slave, &t), 0);
        EXPECT_EQ((t.c_iflag & IXON) != 0, i % 2 == 1);
        EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
        EXPECT_EQ(t.c_cflag & PARENB, 0u);
    }
}

TEST_F(Pty, LinesAreSynthesisedAndCarrierDropsWhenThePeerHangsUp) {
    wrap();
    EXPECT_EQ(Status(h), (DWORD)(MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON));
    EXPECT_TRUE(EscapeCommFunction(h, CLRDTR)) << "DTR requests are accepted on a pty";
    EXPECT_TRUE(EscapeCommFunction(h, SETRTS));
    EXPECT_FALSE(SetCommBreak(h)) << "a pty cannot hold a break";
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_SUPPORTED);

    ASSERT_TRUE(SetCommMask(h, EV_RLSD | EV_RXCHAR));
    ::close(master);
    // The master is already closed, and -1 keeps TearDown from closing that number again.
    master = -1;
    DWORD m = 0;
    ASSERT_TRUE(WaitCommEvent(h, &m, nullptr));
    // The hang-up must not be mistaken for incoming data, so EV_RXCHAR has to be absent although
    // the mask asks for it.
    EXPECT_EQ(m, (DWORD)EV_RLSD);
    EXPECT_EQ(Status(h) & MS_RLSD_ON, 0u);
    EXPECT_EQ(Read(h), "") << "a read after hang-up answers at once with nothing";
}

TEST_F(Pty, ReadTimeoutsFollowCommTimeouts) {
    wrap();
    COMMTIMEOUTS to{};
    // With MAXDWORD in both the interval and the multiplier, a read returns at once with whatever
    // is waiting, or else waits up to the constant, here 20 ms, for the first byte.
    to.ReadIntervalTimeout = MAXDWORD;
    to.ReadTotalTimeoutMultiplier = MAXDWORD;
    to.ReadTotalTimeoutConstant = 20;
    ASSERT_TRUE(SetCommTimeouts(h, &to));
    EXPECT_EQ(Read(h, 10), "") << "no byte within the constant";
    ASSERT_EQ(::write(master, "ab", 2), 2);
    EXPECT_EQ(Read(h, 10), "ab") << "returns with the first bytes, not the full count";

    // With no interval time-out the limit is multiplier times count plus constant: 0 * 3 + 20 = 20
    // ms. All three bytes are already written, so the read completes with its full count.
    to = {};
    to.ReadTotalTimeoutConstant = 20;
    ASSERT_TRUE(SetCommTimeouts(h, &to));
    ASSERT_EQ(::write(master, "xyz", 3), 3);
    EXPECT_EQ(Read(h, 3), "xyz");
    COMMTIMEOUTS back{};
    ASSERT_TRUE(GetCommTimeouts(h, &back));
    EXPECT_EQ(back.ReadTotalTimeoutConstant, 20u);
}

TEST_F(Pty, AWriteThePeerDoesNotTakeEndsShortAndSaysSo) {
    wrap();
    // 1 << 20 is 1,048,576 bytes, far more than a pty buffers, and nobody reads the master in this
    // test.
    std::string big(1 << 20, 'w');
    OVERLAPPED ov{};
    DWORD n = Write(h, big, &ov);
    EXPECT_GT(n, 0u);
    EXPECT_LT(n, big.size()) << "an overlapped write answers with what the device took";
    COMMTIMEOUTS to{};
    to.ReadIntervalTimeout = MAXDWORD;
    // The limit is 0 per byte plus 20 ms. The device is still full from the write above, so even a
    // count of zero is acceptable here; the helper still requires the call to answer TRUE.
    to.WriteTotalTimeoutConstant = 20;
    ASSERT_TRUE(SetCommTimeouts(h, &to));
    EXPECT_LT(Write(h, big), big.size()) << "a blocking write ends with its time-out and a short count";
    ASSERT_TRUE(PurgeComm(h, PURGE_TXCLEAR));
}

TEST_F(Pty, DescriptorsThatAreNoTerminalAreRefused) {
    char path[] = "/tmp/ntxcommXXXXXX";
    // An ordinary file gives a valid descriptor that is no terminal. It is unlinked at once so
    // that nothing stays behind, while the descriptor keeps working.
    int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::unlink(path);
    EXPECT_EQ(NtxCreateCommHandle(fd, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    EXPECT_NE(::fcntl(fd, F_GETFD), -1) << "a refused descriptor stays open for its owner";
    ::close(fd);
    // The same number is now closed, and the error changes from a refused argument to an invalid
    // handle.
    EXPECT_EQ(NtxCreateCommHandle(fd, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

// The context behind the provider's callbacks: status is what they answer, and calls logs each
// request in order, separated by commas.
struct Lines {
    DWORD status = MS_CTS_ON | MS_DSR_ON;
    std::string calls;
};

TEST_F(Pty, AProviderSuppliesTheLineSignals) {
    Lines lines;
    // Lambdas without captures convert to plain function pointers, so the callbacks reach the
    // test's state only through the context pointer. The second one logs every request but refuses
    // SETBREAK.
    NtxCommLineSignalProvider p{&lines, [](void* c) { return static_cast<Lines*>(c)->status; },
                                [](void* c, DWORD f) -> BOOL {
                                    static_cast<Lines*>(c)->calls += std::to_string(f) + ",";
                                    return f != SETBREAK;
                                },
                                [](void* c) { static_cast<Lines*>(c)->calls += "closed,"; }};
    h = NtxCreateCommHandle(slave, &p);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Status(h), (DWORD)(MS_CTS_ON | MS_DSR_ON));
    // The changed status must show in the next call, so the provider has to be asked again each
    // time.
    lines.status |= MS_RLSD_ON;
    EXPECT_EQ(Status(h), (DWORD)(MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON));
    EXPECT_TRUE(EscapeCommFunction(h, CLRDTR));
    EXPECT_FALSE(SetCommBreak(h));
    // 6 is CLRDTR and 8 is SETBREAK. The refused break is logged too, because the provider itself
    // decides on it.
    EXPECT_EQ(lines.calls, "6,8,");
    // Closing the handle tells the provider once; a refused descriptor never does.
    ASSERT_TRUE(CloseHandle(h));
    // CloseHandle has also closed the slave, so both members are reset to leave nothing for
    // TearDown to close twice.
    h = nullptr;
    slave = -1;
    EXPECT_EQ(lines.calls, "6,8,closed,");
    // /dev/null is a character device but no terminal, so it is refused, and the log must not gain
    // a second "closed,".
    int fd = ::open("/dev/null", O_RDWR);
    EXPECT_EQ(NtxCreateCommHandle(fd, &p), nullptr);
    ::close(fd);
    EXPECT_EQ(lines.calls, "6,8,closed,");
}

// ---------------------------------------------------------------------------
// Numbered ports.

struct NumberedPort : Pty {
    // COM3 is mapped to the slave's path. The fixture keeps its own slave descriptor open beside
    // any handle a test opens, so closing the port does not hang up the pty.
    void SetUp() override {
        Pty::SetUp();
        ASSERT_TRUE(NtxCommSetDevicePath(3, name));
    }
    void TearDown() override {
        // The mapping outlives a single test, so it is removed before the pty it names goes away.
        NtxCommSetDevicePath(3, nullptr);
        Pty::TearDown();
    }
};

TEST_F(NumberedPort, ExclusiveOpensHoldInAndAcrossProcesses) {
    HANDLE p = NtxCommOpenDevice("\\\\.\\COM3", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, FILE_FLAG_OVERLAPPED);
    ASSERT_NE(p, INVALID_HANDLE_VALUE);
    // The lower-case name must reach the same port: ERROR_ACCESS_DENIED shows that it was
    // recognised and found busy, where an unknown name gives ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(NtxCommOpenDevice("\\\\.\\com3", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, 0),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);

    // The child reports through its exit status, 0 only if the open is refused as busy. It leaves
    // with _exit so that it does not run the parent's test framework cleanup.
    pid_t child = ::fork();
    if (child == 0) {
        HANDLE q = NtxCommOpenDevice("\\\\.\\COM3", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, 0);
        ::_exit(q == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED ? 0 : 1);
    }
    int st = 0;
    ASSERT_EQ(::waitpid(child, &st, 0), child);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "another process is kept out";

    // The port must still work for its holder after the refused attempts.
    Write(p, "via com3");
    EXPECT_EQ(drainMaster(8), "via com3");
    Close(p);
    p = NtxCommOpenDevice("\\\\.\\COM3", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, 0);
    EXPECT_NE(p, INVALID_HANDLE_VALUE) << "closing frees the port";
    Close(p);
}

TEST_F(NumberedPort, UnknownPortsAndNamesAreNotFound) {
    // COM3 is mapped by the fixture, so "COM3x" and the bare "COM3" fail because of their form,
    // not for want of a device.
    const char* names[] = {"\\\\.\\COM0", "\\\\.\\COM", "\\\\.\\COM3x", "\\\\.\\COM99999", "\\\\.\\LPT1", "COM3"};
    for (const char* n : names) {
        EXPECT_EQ(NtxCommOpenDevice(n, GENERIC_READ, 0, OPEN_EXISTING, 0), INVALID_HANDLE_VALUE) << n;
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND) << n;
    }
    // Setting a path checks only its form; the missing device is noticed when the port is opened.
    ASSERT_TRUE(NtxCommSetDevicePath(4, "/dev/ntx-no-such-device"));
    EXPECT_EQ(NtxCommOpenDevice("\\\\.\\COM4", GENERIC_READ, 0, OPEN_EXISTING, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
    NtxCommSetDevicePath(4, nullptr);

    EXPECT_FALSE(NtxCommSetDevicePath(5, "relative/path"));
    EXPECT_FALSE(NtxCommSetDevicePath(0, "/dev/ttyS0"));
    char buf[64];
    // Without a mapping, port n stands for /dev/ttyS(n-1), so COM7 gives ttyS6.
    ASSERT_TRUE(NtxCommGetDevicePath(7, buf, sizeof buf));
    EXPECT_STREQ(buf, "/dev/ttyS6");
}

TEST_F(NumberedPort, CreateFileOpensThePortAndTheFileFunctionsDriveIt) {
    HANDLE p = CreateFile("\\\\.\\COM3", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(p, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileType(p), (DWORD)FILE_TYPE_CHAR);
    OVERLAPPED ov{};
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(p, "ping", 4, &n, &ov));
    ASSERT_TRUE(GetOverlappedResult(p, &ov, &n, TRUE));
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(drainMaster(4), "ping");
    ASSERT_EQ(::write(master, "pong", 4), 4);
    ASSERT_TRUE(SetCommMask(p, EV_RXCHAR));
    DWORD m = 0;
    ASSERT_TRUE(WaitCommEvent(p, &m, nullptr));
    // The read asks for 8 bytes and gets the 4 that are waiting, so the string is built from the
    // count.
    char buf[8] = {};
    ASSERT_TRUE(ReadFile(p, buf, sizeof buf, &n, &ov));
    EXPECT_EQ(std::string(buf, n), "pong");
    // Asking for read access alone does not get round the exclusive hold.
    EXPECT_EQ(CreateFile("\\\\.\\COM3", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    ASSERT_TRUE(CloseHandle(p));
    EXPECT_FALSE(GetCommModemStatus(p, &m)) << "a closed handle names nothing";
}

TEST_F(NumberedPort, TheRegistryMapsPortsToDevices) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\NorvelTelvix\\Ports", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The stored size counts the terminating zero. The COM11 text is joined from two literals
    // because b, a and d are hex digits and would otherwise be taken into the \x01 escape.
    auto set = [&](const char* name, const std::string& value) {
        ASSERT_EQ(RegSetValueExA(key, name, 0, REG_SZ, (const BYTE*)value.c_str(), (DWORD)value.size() + 1),
                  ERROR_SUCCESS);
    };
    set("COM9", name);
    set("COM10", "relative/tty");
    set("COM11", std::string("/dev/\x01") + "bad");
    // COM12 gets a number where a string is expected.
    DWORD number = 5;
    ASSERT_EQ(RegSetValueExA(key, "COM12", 0, REG_DWORD, (const BYTE*)&number, sizeof number), ERROR_SUCCESS);
    RegCloseKey(key);

    char buf[MAX_PATH];
    ASSERT_TRUE(NtxCommGetDevicePath(9, buf, sizeof buf));
    EXPECT_STREQ(buf, name);
    // An unusable entry makes the port fail instead of falling back to its default: COM10 does not
    // become /dev/ttyS9. Only a port without a value gets the default, as COM13 shows below.
    for (int n : {10, 11, 12}) {
        EXPECT_FALSE(NtxCommGetDevicePath(n, buf, sizeof buf)) << "COM" << n;
        EXPECT_EQ(NtxCommOpenDevice(("\\\\.\\COM" + std::to_string(n)).c_str(), GENERIC_READ, 0, OPEN_EXISTING, 0),
                  INVALID_HANDLE_VALUE);
    }
    ASSERT_TRUE(NtxCommGetDevicePath(13, buf, sizeof buf));
    EXPECT_STREQ(buf, "/dev/ttyS12") << "no value: the default device";
    HANDLE p = CreateFile("\\\\.\\COM9", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(p, INVALID_HANDLE_VALUE);
    CloseHandle(p);
}

// A socat pty pair: the two ends as COM ports, and carrier loss when socat ends.
TEST(SocatPair, TwoPortsTalkAndLoseCarrierWhenTheLinkGoes) {
    if (::access("/usr/bin/socat", X_OK) != 0) GTEST_SKIP() << "socat is not installed";
    // The process id keeps the directories of test runs going on at the same time apart.
    std::string dir = "/tmp/ntxsocat" + std::to_string(::getpid());
    ::mkdir(dir.c_str(), 0700);
    std::string l1 = dir + "/p1", l2 = dir + "/p2";
    std::string a1 = "pty,raw,echo=0,link=" + l1, a2 = "pty,raw,echo=0,link=" + l2;
    const char* argv[] = {"socat", a1.c_str(), a2.c_str(), nullptr};
    pid_t pid;
    ASSERT_EQ(::posix_spawn(&pid, "/usr/bin/socat", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    // socat creates the links some time after it starts, so this polls for both, at most 500 times
    // 10 ms, about 5 seconds.
    for (int i = 0; i < 500 && (::access(l1.c_str(), F_OK) != 0 || ::access(l2.c_str(), F_OK) != 0); ++i)
        ::usleep(10000);
    // readlink writes no terminating zero. The zeroed buffers, filled to one byte less than their
    // size, supply it.
    char r1[256] = {}, r2[256] = {};
    ASSERT_GT(::readlink(l1.c_str(), r1, sizeof r1 - 1), 0);
    ASSERT_GT(::readlink(l2.c_str(), r2, sizeof r2 - 1), 0);
    ASSERT_TRUE(NtxCommSetDevicePath(11, r1));
    ASSERT_TRUE(NtxCommSetDevicePath(12, r2));
    HANDLE p1 = NtxCommOpenDevice("\\\\.\\COM11", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, 0);
    HANDLE p2 = NtxCommOpenDevice("\\\\.\\COM12", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, 0);
    ASSERT_NE(p1, INVALID_HANDLE_VALUE);
    ASSERT_NE(p2, INVALID_HANDLE_VALUE);

    // Ten characters plus CR and LF make the 12 bytes that the loop below collects, possibly in
    // pieces.
    Write(p1, "over socat\r\n");
    ASSERT_TRUE(SetCommMask(p2, EV_RXCHAR));
    std::string got;
    DWORD m;
    while (got.size() < 12 && WaitCommEvent(p2, &m, nullptr)) got += Read(p2);
    EXPECT_EQ(got, "over socat\r\n");
    EXPECT_NE(Status(p2) & MS_RLSD_ON, 0u);

    // Narrowing the mask to EV_RLSD means that only the loss of carrier can end the wait below. It
    // is set before socat is stopped, so that the change is not missed.
    ASSERT_TRUE(SetCommMask(p2, EV_RLSD));
    ::kill(pid, SIGTERM);
    int st;
    ::waitpid(pid, &st, 0);
    ASSERT_TRUE(WaitCommEvent(p2, &m, nullptr));
    EXPECT_EQ(m, (DWORD)EV_RLSD);
    EXPECT_EQ(Status(p2) & MS_RLSD_ON, 0u);
    Close(p1);
    Close(p2);
    // Ports 11 and 12 are released from the socat devices, which no longer exist.
    NtxCommSetDevicePath(11, nullptr);
    NtxCommSetDevicePath(12, nullptr);
    ::unlink(l1.c_str());
    ::unlink(l2.c_str());
    ::rmdir(dir.c_str());
}

}  // namespace
