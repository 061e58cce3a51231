// The line modem on a switch run on a thread of the test, driven as the suite
// drives it: a passthrough call, its "comm/datamodem" handle, AT commands and
// the far ends of the switch's directory.
#include "tapi_test_util.h"

#include "ntx_comm.h"
#include "ntx_roots.h"
#include "server/parties.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

using namespace tapitest;
using ntx::switchctl::PartyRecord;
using ntx::switchctl::Switch;

namespace {

class TapiModem : public ::testing::Test {
protected:
    void SetUp() override {
        Events().clear();
        FastSwitch();
        std::string e;
        sw = Switch::startInProcess(&e);
        ASSERT_TRUE(sw) << e;
        DWORD n = 0;
        ASSERT_EQ(0, lineInitialize(&app, nullptr, Record, "Test", &n));
        ASSERT_EQ(0, lineOpen(app, 0, &line, 0x20000, 0, 1, LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_DATAMODEM, nullptr));
        call = passthrough();
        ASSERT_NE(0u, call);
        port = commOf(call);
        ASSERT_NE(nullptr, port);
    }
    void TearDown() override {
        // TearDown also runs when an assertion ended SetUp early, so port and app may still be
        // unset here. The order is the reverse of SetUp's, with the switch going last.
        if (port) CloseHandle(port);
        if (app) lineShutdown(app);
        sw.reset();
    }
    // Makes a call that carries no number, because the modem dials later with ATD. lineMakeCall is
    // asynchronous: a positive result is just a request id, so the call is usable once the
    // connected state has been seen.
    HCALL passthrough() {
        LINECALLPARAMS params{};
        params.dwTotalSize = sizeof(params);
        params.dwBearerMode = LINEBEARERMODE_PASSTHROUGH;
        params.dwMediaMode = LINEMEDIAMODE_DATAMODEM;
        HCALL c = 0;
        EXPECT_GT(lineMakeCall(line, &c, "", 0, &params), 0);
        EXPECT_TRUE(WaitState(c, LINECALLSTATE_CONNECTED));
        return c;
    }
    // Gives a handle that the caller has to close. The transcript starts afresh with each handle,
    // so an expect on a new port cannot match text from the one before.
    HANDLE commOf(HCALL c) {
        HANDLE h = CallCommHandle(c);
        if (!h) return nullptr;
        // The total timeouts have to stay zero beside the MAXDWORD interval for a read to return
        // at once with nothing. A blocking read inside a PumpUntil predicate would keep the time
        // limit from being checked.
        COMMTIMEOUTS to{};
        to.ReadIntervalTimeout = MAXDWORD;  // reads give what is there at once
        EXPECT_TRUE(SetCommTimeouts(h, &to));
        seen.clear();
        from = 0;
        return h;
    }
    // A failed ASSERT leaves this helper but not the test that called it, which goes on to its
    // next line.
    void send(const std::string& s) {
        DWORD n = 0;
        ASSERT_TRUE(WriteFile(port, s.data(), DWORD(s.size()), &n, nullptr));
        ASSERT_EQ(s.size(), n);
    }
    // Reads the port until `text` comes after what earlier expects matched.
    bool expect(const std::string& text, int realMs = 5000) {
        bool found = PumpUntil(
            [&] {
                // The search runs over all unmatched text and not just the new bytes, so a reply
                // split between two reads is still found.
                char b[512];
                DWORD k = 0;
                if (ReadFile(port, b, sizeof(b), &k, nullptr) && k) seen.append(b, k);
                return seen.find(text, from) != std::string::npos;
            },
            realMs);
        // After "AT\r" with echo on, seen is "AT\r\r\nOK\r\n": the answer is found at 3 and from
        // becomes 9. On a timeout from stays put, so transcript() prints everything that came
        // instead.
        if (found) from = seen.find(text, from) + text.size();
        return found;
    }
    std::string transcript() const { return seen.substr(from); }
    DWORD status() {
        DWORD s = 0;
        EXPECT_TRUE(GetCommModemStatus(port, &s));
        return s;
    }
    // RLSD is the Win32 name for carrier detect. The change follows the command or hang-up that
    // causes it with some delay, hence the polling.
    bool waitDcd(bool on) {
        return PumpUntil([&] { return ((status() & MS_RLSD_ON) != 0) == on; });
    }
    // Asks for the state as it is now instead of waiting for an event, which is how tests show
    // that a call has stayed up.
    DWORD callState(HCALL c) {
        LINECALLSTATUS st{};
        st.dwTotalSize = sizeof(st);
        EXPECT_EQ(0, lineGetCallStatus(c, &st));
        return st.dwCallState;
    }
    // Polls the switch's text about modem 0 for a plain substring. "dials=1" would also match
    // "dials=10", so a value that could be the start of a longer one needs its delimiter, as in
    // "leg=5554000 ".
    bool modemShows(const std::string& part) {
        return PumpUntil([&] { return sw->modem(0).find(part) != std::string::npos; });
    }

    std::unique_ptr<Switch> sw;
    HLINEAPP app = 0;
    HLINE line = 0;
    HCALL call = 0;
    HANDLE port = nullptr;
    // All that was read since commOf, matched text included; from is the end of the last match and
    // stays within its size. Code that reads the port directly has to append here itself if later
    // expects are to see those bytes.
    std::string seen;
    size_t from = 0;
};

// Goes through a whole paging dialogue: a bare CR brings the ID prompt, the logon an ACK and the
// go-ahead, the block an ACK, and EOT the goodbye, after which the carrier drops.
TEST_F(TapiModem, TapPageIsTakenAndTheServiceHangsUp) {
    EXPECT_EQ(DWORD(MS_CTS_ON | MS_DSR_ON), status());  // no connection yet: DCD off
    send("ATV1\r");
    ASSERT_TRUE(expect("\r\nOK\r\n")) << transcript();
    send("AT#PCM=?\r");  // the line takes fax calls: its modem has the audio mode
    ASSERT_TRUE(expect("\r\nOK\r\n")) << transcript();
    send("ATD5553000\r");
    ASSERT_TRUE(expect("CONNECT 33600\r\n")) << transcript();
    EXPECT_EQ(DWORD(MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON), status());
    send("\r");
    ASSERT_TRUE(expect("ID=")) << transcript();
    send("\x1bPG1\r");
    ASSERT_TRUE(expect("\x06\r\x1b[p\r")) << transcript();
    // The literal is split because a hex escape takes in every hex digit after it: "\x021" would
    // be a single character. The check is the sum 2 + 49 + 13 + 65 + 13 + 3 = 145, hex 091.
    send("\x02" "1\rA\r\x03" "091\r");
    ASSERT_TRUE(expect("\x06\r")) << transcript();
    send("\x04\r");
    ASSERT_TRUE(expect("\x1b\x04\r")) << transcript();
    // The service hangs up; the passthrough call is its owner's until dropped.
    ASSERT_TRUE(expect("NO CARRIER")) << transcript();
    EXPECT_TRUE(waitDcd(false));
    EXPECT_EQ(DWORD(LINECALLSTATE_CONNECTED), callState(call));
    PartyRecord r;
    ASSERT_TRUE(sw->party("5553000", &r));
    EXPECT_EQ(1u, r.calls);
    ASSERT_EQ(1u, r.pages.size());
    EXPECT_EQ("1", r.pages[0].pagerId);
    EXPECT_EQ("A", r.pages[0].message);
    EXPECT_TRUE(r.pages[0].checksumOk);
    EXPECT_EQ("ack", r.pages[0].answer);
    // The same port dials on.
    send("ATD5553000\r");
    ASSERT_TRUE(expect("CONNECT")) << transcript();
}

TEST_F(TapiModem, DialOutcomesAndRefusedDialStrings) {
    struct Case {
        const char* command;
        const char* result;
        bool dialled;
    };
    const Case cases[] = {
        {"ATD5550000\r", "\r\nBUSY\r\n", true},
        {"ATD5551234\r", "\r\nNO CARRIER\r\n", true},  // nobody has that number
        {"ATD5553000;H\r", "\r\nERROR\r\n", false},    // a command smuggled after the number
        {"ATDT555;3000\r", "\r\nERROR\r\n", false},
        {"ATD555\"3000\r", "\r\nERROR\r\n", false},
    };
    unsigned dials = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        send(c.command);
        ASSERT_TRUE(expect(c.result)) << transcript();
        // The count goes 1, 2 and then stays at 2: a busy or unassigned number is still a dial,
        // while a refused string must leave the counter alone.
        if (c.dialled) ++dials;
        EXPECT_TRUE(modemShows("dials=" + std::to_string(dials))) << sw->modem(0);
        EXPECT_TRUE(modemShows("leg=-")) << sw->modem(0);
    }
    // Without their extra characters, the refused strings contain the pager's number 5553000. Zero
    // calls there shows that the modem did not clean them up or cut them short and dial anyway.
    PartyRecord r;
    ASSERT_TRUE(sw->party("5553000", &r));
    EXPECT_EQ(0u, r.calls);
}

// A semicolon at the end of a dial string keeps the modem in command mode, so the answer is OK and
// not CONNECT, and further AT commands can follow during the call.
TEST_F(TapiModem, VoiceDialThenTonesReachThePager) {
    send("ATD5554000;\r");
    ASSERT_TRUE(expect("\r\nOK\r\n")) << transcript();
    EXPECT_TRUE(modemShows("leg=5554000 ")) << sw->modem(0);
    // X3 lets the modem dial without a dial tone, which a call already up does not offer. With a
    // leg present the digits go out as tones into it, so the pager still counts one call at the
    // end.
    send("ATX3DT123#;\r");
    ASSERT_TRUE(expect("\r\nOK\r\n")) << transcript();
    send("ATDT45;\r");
    ASSERT_TRUE(expect("\r\nOK\r\n")) << transcript();
    send("ATH\r");
    ASSERT_TRUE(expect("\r\nOK\r\n")) << transcript();
    EXPECT_EQ(DWORD(LINECALLSTATE_CONNECTED), callState(call));
    PartyRecord r;
    ASSERT_TRUE(sw->party("5554000", &r));
    EXPECT_EQ(1u, r.calls);
    // '#' ends a string; the hang-up ends the next.
    EXPECT_EQ((std::vector<std::string>{"123#", "45"}), r.digits);
}

TEST_F(TapiModem, DtrDropAndClosingThePortHangUp) {
    send("ATD5555000\r");
    ASSERT_TRUE(expect("CONNECT 33600\r\nNTX data echo\r\n")) << transcript();
    send("ping 123");
    ASSERT_TRUE(expect("ping 123")) << transcript();
    // A wait for the carrier's change wakes when DTR off hangs up.
    ASSERT_TRUE(SetCommMask(port, EV_RLSD));
    DWORD events = 0;
    // WaitCommEvent without an overlapped structure blocks, so it needs a thread of its own while
    // this one drops DTR. The mask is set beforehand so that a change coming before the wait
    // begins is still reported.
    std::thread waiter([&] { WaitCommEvent(port, &events, nullptr); });
    EXPECT_TRUE(EscapeCommFunction(port, CLRDTR));
    // The join also makes it safe to read events, which the other thread writes.
    waiter.join();
    EXPECT_EQ(DWORD(EV_RLSD), events);
    EXPECT_TRUE(waitDcd(false));
    EXPECT_TRUE(modemShows("leg=-")) << sw->modem(0);
    EXPECT_TRUE(EscapeCommFunction(port, SETDTR));
    send("ATD5555000\r");
    ASSERT_TRUE(expect("NTX data echo\r\n")) << transcript();
    EXPECT_TRUE(modemShows("online=1")) << sw->modem(0);
    // The port's last handle closing is DTR off.
    ASSERT_TRUE(CloseHandle(port));
    // Cleared at once so that TearDown does not close the same handle again if a later assertion
    // ends the test.
    port = nullptr;
    EXPECT_TRUE(modemShows("leg=-")) << sw->modem(0);
    EXPECT_EQ(DWORD(LINECALLSTATE_CONNECTED), callState(call));
    port = commOf(call);
    ASSERT_NE(nullptr, port);
    send("AT\r");
    ASSERT_TRUE(expect("\r\nOK\r\n")) << transcript();
    PartyRecord r;
    ASSERT_TRUE(sw->party("5555000", &r));
    // One call for each ATD; closing and reopening the port must not have added another.
    EXPECT_EQ(2u, r.calls);
}

TEST_F(TapiModem, OnlineDataToTheEchoIsLosslessUnderBackpressure) {
    send("ATD5555000\r");
    ASSERT_TRUE(expect("CONNECT 33600\r\nNTX data echo\r\n")) << transcript();
    // Far more than the port, the modem and the echo hold at once; the reader lags behind.
    std::string data(256 * 1024, 0);
    // Steps of 7 run through all 26 letters, and i / 4096 shifts the sequence by one more letter
    // every 4 KB, so displaced blocks show up as well. For example i = 1 gives 'h', and i = 4096
    // gives 'v' where the steps alone would give 'u'.
    for (size_t i = 0; i < data.size(); ++i) data[i] = char('a' + (i * 7 + i / 4096) % 26);
    // Writing needs its own thread: once the buffers are full, the writes make progress only as
    // the echo is read back. With both on one thread, a blocked write would stop the reading that
    // frees it.
    std::thread writer([&] {
        size_t at = 0;
        while (at < data.size()) {
            DWORD n = 0;
            if (!WriteFile(port, data.data() + at, DWORD(std::min<size_t>(8192, data.size() - at)), &n, nullptr)) break;
            // A write may take part of the chunk or nothing, so at moves by the count accepted.
            // The short sleep after a zero keeps the loop from spinning while the other side
            // drains.
            at += n;
            if (!n) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // The greeting was matched to its end before the writer started, so what is read from here on
    // is compared byte for byte with data.
    std::string back;
    PumpUntil(
        [&] {
            char b[1024];
            DWORD k = 0;
            if (ReadFile(port, b, sizeof(b), &k, nullptr) && k) back.append(b, k);
            return back.size() >= data.size();
        },
        20000);
    writer.join();
    ASSERT_EQ(data.size(), back.size());
    // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of 256 KB.
    EXPECT_TRUE(back == data) << "the echo lost or reordered bytes";
}

TEST_F(TapiModem, DroppingThePassthroughCallHangsUpAndANewOneResets) {
    send("ATE0\r");
    ASSERT_TRUE(expect("\r\nOK\r\n")) << transcript();
    send("ATD5555000\r");
    ASSERT_TRUE(expect("NTX data echo\r\n")) << transcript();
    // Searches from the start of seen, since the expects above have already moved from past the
    // place where an echo would be.
    EXPECT_EQ(std::string::npos, seen.find("ATD")) << "echo was off";
    ASSERT_GT(lineDrop(call, nullptr, 0), 0);
    // TAPI refuses to deallocate a call that its sole owner has not brought to idle, so this wait
    // has to come before lineDeallocateCall below.
    ASSERT_TRUE(WaitState(call, LINECALLSTATE_IDLE));
    EXPECT_TRUE(modemShows("call=- dcd=0 online=0 leg=-")) << sw->modem(0);
    // The old handle stays usable until closed: no carrier, writes dropped, nothing to read.
    EXPECT_EQ(DWORD(MS_CTS_ON | MS_DSR_ON), status());
    DWORD n = 0;
    EXPECT_TRUE(WriteFile(port, "after the call", 14, &n, nullptr));
    EXPECT_EQ(14u, n);
    char b[64];
    EXPECT_TRUE(ReadFile(port, b, sizeof(b), &n, nullptr));
    EXPECT_EQ(0u, n);
    CloseHandle(port);
    port = nullptr;
    ASSERT_EQ(0, lineDeallocateCall(call));

    call = passthrough();
    port = commOf(call);
    ASSERT_NE(nullptr, port);
    send("AT\r");
    ASSERT_TRUE(expect("AT\r\r\nOK\r\n")) << transcript();  // echo is on again
}

TEST_F(TapiModem, TapFaultsAreScriptedPerCall) {
    ntx::switchctl::TapFaults f;
    // The faults are counts: the first logon and the first block are refused and the repeats
    // succeed. They are set before dialling so that the coming call has them.
    f.nakLogon = 1;
    f.nakBlock = 1;
    ASSERT_TRUE(sw->scriptTap(f));
    send("ATD5553000\r");
    ASSERT_TRUE(expect("CONNECT")) << transcript();
    send("\r");
    ASSERT_TRUE(expect("ID=")) << transcript();
    send("\x1bPG1secret\r");
    ASSERT_TRUE(expect("\x15\r")) << transcript();
    send("\x1bPG1secret\r");
    ASSERT_TRUE(expect("\x06\r\x1b[p\r")) << transcript();
    // The check comes to 281: the characters of "77" add up to 110 and those of "Hello" to 500,
    // and 2 + 13 + 13 + 3 for the control characters makes 641, hex 281.
    const std::string block = std::string("\x02" "77\rHello\r\x03") + ntx::tapi::TapChecksum("77", "Hello") + "\r";
    send(block);
    ASSERT_TRUE(expect("\x15\r")) << transcript();
    send(block);
    ASSERT_TRUE(expect("\x06\r")) << transcript();
    PartyRecord r;
    ASSERT_TRUE(sw->party("5553000", &r));
    ASSERT_EQ(2u, r.pages.size());
    EXPECT_EQ("nak", r.pages[0].answer);
    // The refused page is on record with a good checksum, which shows that the NAK came from the
    // script and not from damage on the way.
    EXPECT_TRUE(r.pages[0].checksumOk);
    EXPECT_EQ("ack", r.pages[1].answer);
    EXPECT_EQ("77", r.pages[1].pagerId);
    EXPECT_EQ("Hello", r.pages[1].message);
    ASSERT_TRUE(sw->clearParty("5553000"));
    ASSERT_TRUE(sw->party("5553000", &r));
    EXPECT_TRUE(r.pages.empty());
}

}  // namespace

namespace {

// A call answered through the telephony functions and then given to the modem.
class TapiModemHandover : public TapiModem {
protected:
    // Takes an inbound call through offering, answer and connected, then switches it to
    // passthrough and opens its port. Each request is asynchronous, so each step waits for its
    // event before the next; LINE_CALLINFO is the sign that the bearer mode has changed. The far
    // end is returned for tests that act as the caller.
    ntx::switchctl::CallRef handOver(const char* kind) {
        ntx::switchctl::CallerOptions o("5557777");
        o.kind = kind;
        auto far = sw->placeInbound(0, o);
        EXPECT_TRUE(WaitEvent([&](const Ev& e) { return e.msg == LINE_CALLSTATE && e.p1 == LINECALLSTATE_OFFERING; }));
        call = OfferedCall(1);
        LONG rq = lineAnswer(call, nullptr, 0);
        EXPECT_GT(rq, 0);
        EXPECT_TRUE(WaitState(call, LINECALLSTATE_CONNECTED));
        EXPECT_GT(lineSetCallParams(call, LINEBEARERMODE_PASSTHROUGH, 0, 0, nullptr), 0);
        EXPECT_TRUE(WaitEvent([&](const Ev& e) { return e.msg == LINE_CALLINFO && e.device == call; }));
        port = commOf(call);
        EXPECT_NE(nullptr, port);
        return far;
    }
    void SetUp() override {
        TapiModem::SetUp();
        // The line takes one call: the fixture's passthrough call goes first.
        CloseHandle(port);
        port = nullptr;
        ASSERT_GT(lineDrop(call, nullptr, 0), 0);
        ASSERT_TRUE(WaitState(call, LINECALLSTATE_IDLE));
        ASSERT_EQ(0, lineDeallocateCall(call));
        // Events of the dropped call would otherwise satisfy the waits in handOver. Until a test
        // replaces it, call still holds the deallocated handle.
        Events().clear();
    }
};

// Here the modem works on the inbound call itself, so its hang-up disconnects that call. A
// passthrough call the modem dialled from stays connected instead.
TEST_F(TapiModemHandover, TheModemHangingUpEndsTheCall) {
    // A data caller is online at once; DTR off hangs it up.
    handOver("data");
    EXPECT_TRUE(waitDcd(true));
    send("ping 42");
    ASSERT_TRUE(expect("ping 42")) << transcript();
    EXPECT_TRUE(EscapeCommFunction(port, CLRDTR));
    EXPECT_TRUE(WaitState(call, LINECALLSTATE_DISCONNECTED));
    EXPECT_TRUE(waitDcd(false));
}

// The power of `hz` in the samples (Goertzel).
double Power(const std::vector<int16_t>& s, double hz) {
    // The factor is 2 cos(2 pi f / rate), about 1.645 for 770 Hz, and holds for samples taken at
    // 8000 a second. a and b are the last two states of the filter.
    double k = 2 * cos(2 * M_PI * hz / 8000.0), a = 0, b = 0;
    for (int16_t v : s) {
        double n = v + k * a - b;
        b = a;
        a = n;
    }
    // The squared magnitude grows with the number of samples, so compare results from the same
    // recording and not against a fixed level.
    return a * a + b * b - k * a * b;
}

TEST_F(TapiModemHandover, AVoiceCallTakesTonesAndATH) {
    auto far = handOver("voice");
    std::string heard = ntx::RunDir() + "/tones.wav";
    // Recording starts before the tone is sent, or its beginning would be missed.
    ASSERT_TRUE(far.record(heard));
    send("ATX3DT5;\r");
    ASSERT_TRUE(expect("\r\nOK\r\n")) << transcript();
    EXPECT_EQ("5", far.keysHeard());
    // The caller heard the tone of 5 (770 and 1336 Hz) above its neighbours'.
    PumpUntil([] { return false; }, 200);
    // The predicate above is never true, so the pump ran for its full 200 ms and gave the tone
    // time to reach the recording.
    ASSERT_TRUE(far.stop());
    std::vector<int16_t> s;
    {
        std::ifstream f(heard, std::ios::binary);
        std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        // Past the 44 header bytes, 1600 bytes are 800 samples, or a tenth of a second at 8000 Hz.
        ASSERT_GT(all.size(), 44u + 1600);
        s.resize((all.size() - 44) / 2);
        memcpy(s.data(), all.data() + 44, s.size() * 2);
    }
    // A factor of 50 in power is about 17 dB. The row tones are compared here and the column tones
    // below, because a key sounds one of each.
    for (double other : {697.0, 852.0, 941.0}) EXPECT_GT(Power(s, 770), 50 * Power(s, other)) << other;
    for (double other : {1209.0, 1477.0, 1633.0}) EXPECT_GT(Power(s, 1336), 50 * Power(s, other)) << other;
    send("ATH\r");
    ASSERT_TRUE(expect("\r\nOK\r\n")) << transcript();
    EXPECT_TRUE(WaitState(call, LINECALLSTATE_DISCONNECTED));
}

TEST_F(TapiModemHandover, AskingForTheHandlesSizeLeavesTheCallUp) {
    // The usual two-step fetch, the first with room for the fixed part
    // only, before any handle of the port exists: nothing is opened, so
    // nothing closes (a last handle closing would hang the call up).
    ntx::switchctl::CallerOptions o("5557777");
    o.kind = "data";
    // handOver is not used because it opens the port straight away. The reference to the caller is
    // not kept, and the call stays up without it.
    ASSERT_NE(0u, sw->placeInbound(0, o).id());
    ASSERT_TRUE(WaitEvent([&](const Ev& e) { return e.msg == LINE_CALLSTATE && e.p1 == LINECALLSTATE_OFFERING; }));
    call = OfferedCall(1);
    ASSERT_GT(lineAnswer(call, nullptr, 0), 0);
    ASSERT_TRUE(WaitState(call, LINECALLSTATE_CONNECTED));
    ASSERT_GT(lineSetCallParams(call, LINEBEARERMODE_PASSTHROUGH, 0, 0, nullptr), 0);
    ASSERT_TRUE(WaitEvent([&](const Ev& e) { return e.msg == LINE_CALLINFO && e.device == call; }));
    alignas(4) unsigned char small[sizeof(VARSTRING)] = {};
    auto* vs = reinterpret_cast<VARSTRING*>(small);
    vs->dwTotalSize = sizeof(small);
    ASSERT_EQ(0, lineGetID(0, 0, call, LINECALLSELECT_CALL, vs, "comm/datamodem"));
    // The data would be a handle followed by the device name, hence more than the fixed part plus
    // four bytes. The request succeeds even so, and a string size of 0 says that nothing was
    // filled in.
    EXPECT_GT(vs->dwNeededSize, DWORD(sizeof(VARSTRING) + 4));
    EXPECT_EQ(0u, vs->dwStringSize);
    port = commOf(call);
    ASSERT_NE(nullptr, port);
    EXPECT_TRUE(waitDcd(true));
    send("ping 7");
    ASSERT_TRUE(expect("ping 7")) << transcript();
    EXPECT_EQ(DWORD(LINECALLSTATE_CONNECTED), callState(call));
}

TEST_F(TapiModemHandover, TheCallerLeavingIsNoCarrier) {
    auto far = handOver("data");
    EXPECT_TRUE(waitDcd(true));
    ASSERT_TRUE(far.hangUp());
    ASSERT_TRUE(expect("NO CARRIER")) << transcript();
    EXPECT_TRUE(waitDcd(false));
    EXPECT_TRUE(WaitState(call, LINECALLSTATE_DISCONNECTED));
}

}  // namespace

namespace {

TEST_F(TapiModemHandover, TakingTheCallBackFromTheModemKeepsIt) {
    handOver("voice");
    EXPECT_TRUE(modemShows("leg=5557777")) << sw->modem(0);
    // Without this the LINE_CALLINFO from handOver would satisfy the wait below, and its state
    // events would be found by the last check.
    Events().clear();
    ASSERT_GT(lineSetCallParams(call, LINEBEARERMODE_VOICE, 0, 0, nullptr), 0);
    ASSERT_TRUE(WaitEvent([&](const Ev& e) { return e.msg == LINE_CALLINFO && e.device == call; }));
    EXPECT_TRUE(modemShows("call=- dcd=0 online=0 leg=-")) << sw->modem(0);
    // Leaves time for a late state event to arrive, since the last check is that there is none.
    PumpUntil([] { return false; }, 100);
    EXPECT_EQ(DWORD(LINECALLSTATE_CONNECTED), callState(call));
    EXPECT_EQ(nullptr, Find([&](const Ev& e) { return e.msg == LINE_CALLSTATE && e.device == call; }));
}

}  // namespace

namespace {

void WriteWav(const std::string& path, const std::vector<int16_t>& s) {
    std::ofstream f(path, std::ios::binary);
    // The RIFF size leaves out its own tag and length, so it is 44 - 8 = 36 plus the data: 2400
    // samples give 4800 and 4836. The fields are written as they lie in memory, which is right on
    // a little-endian machine.
    uint32_t data = uint32_t(s.size() * 2), riff = 36 + data, fmt = 16, rate = 8000, bps = 16000;
    uint16_t pcm = 1, ch = 1, align = 2, bits = 16;
    f.write("RIFF", 4).write(reinterpret_cast<char*>(&riff), 4).write("WAVEfmt ", 8);
    f.write(reinterpret_cast<char*>(&fmt), 4).write(reinterpret_cast<char*>(&pcm), 2).write(reinterpret_cast<char*>(&ch), 2);
    f.write(reinterpret_cast<char*>(&rate), 4).write(reinterpret_cast<char*>(&bps), 4);
    f.write(reinterpret_cast<char*>(&align), 2).write(reinterpret_cast<char*>(&bits), 2);
    f.write("data", 4).write(reinterpret_cast<char*>(&data), 4).write(reinterpret_cast<const char*>(s.data()), data);
}

std::vector<int16_t> ReadWavSamples(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // Skips a fixed header of 44 bytes without parsing it. A missing or shorter file gives an
    // empty vector, and an odd last byte is dropped.
    std::vector<int16_t> s(all.size() > 44 ? (all.size() - 44) / 2 : 0);
    if (!s.empty()) memcpy(s.data(), all.data() + 44, s.size() * 2);
    return s;
}

// Counts exact matches, so it suits constant test signals that arrive unaltered.
size_t Count(const std::vector<int16_t>& s, int16_t v) { return size_t(std::count(s.begin(), s.end(), v)); }

// AT#PCM on a handed-over voice call: the caller's audio reaches the port as
// samples, and the samples written to the port are what the caller hears.
TEST_F(TapiModemHandover, AudioModeCarriesTheCallsSoundBothWays) {
    auto far = handOver("voice");
    std::string prompt = ntx::RunDir() + "/prompt.wav", heard = ntx::RunDir() + "/heard.wav";
    WriteWav(prompt, std::vector<int16_t>(2400, 1234));
    ASSERT_TRUE(far.record(heard));
    send("AT#PCM\r");
    ASSERT_TRUE(expect("CONNECT\r\n")) << transcript();
    EXPECT_TRUE(waitDcd(true));
    ASSERT_TRUE(far.play(prompt));
    // Half the prompt arrives as s16le samples of 1234.
    std::vector<int16_t> got;
    ASSERT_TRUE(PumpUntil([&] {
        char b[2048];
        DWORD k = 0;
        if (ReadFile(port, b, sizeof(b), &k, nullptr) && k) seen.append(b, k);
        // Samples are cut from byte 0 of seen, command text included, so that text needs an even
        // length for them to line up: 7 bytes of echoed "AT#PCM\r" and 11 of "\r\nCONNECT\r\n"
        // make 18.
        got.assign(seen.size() / 2, 0);
        memcpy(got.data(), seen.data(), got.size() * 2);
        return Count(got, 1234) >= 1200;
    })) << Count(got, 1234);
    // A fifth of a second of sound, with a value unlike the prompt's so that the two directions
    // cannot be confused. The wait after sending is twice as long, and half of the 1600 samples
    // have to be heard.
    std::vector<int16_t> mine(1600, -2000);
    send(std::string(reinterpret_cast<const char*>(mine.data()), mine.size() * 2));
    PumpUntil([] { return false; }, 400);
    ASSERT_TRUE(far.stop());
    EXPECT_GE(Count(ReadWavSamples(heard), -2000), 800u);
    // DTR off ends audio mode and the call.
    EXPECT_TRUE(EscapeCommFunction(port, CLRDTR));
    EXPECT_TRUE(WaitState(call, LINECALLSTATE_DISCONNECTED));
}

}  // namespace
