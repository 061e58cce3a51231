// Line, call and phone behaviour against a telephony server on a thread of
// the test, reached through the client library as any program reaches it.
#include "tapi_test_util.h"

#include "ntx_comm.h"
#include "ntx_kernel_ext.h"
#include "ntx_roots.h"
#include "winbase_files.h"

#include <cstring>
#include <fstream>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace tapitest;
using ntx::switchctl::CallerOptions;
using ntx::switchctl::Switch;

namespace {

// Gives each test a switch of its own, running inside the test process, and helpers that bring an
// application to an open line or an answered call. Messages sent to the Record callback end up in
// Events(), which tests search by message, device handle and the `inst` value passed at open.
// Handles put in `apps` and `phoneApps` are shut down before the switch goes away.
class TapiLine : public ::testing::Test {
protected:
    void SetUp() override {
        Events().clear();
        FastSwitch();
        std::string e;
        sw = Switch::startInProcess(&e);
        // A fatal failure in SetUp makes the framework skip the test body, so tests can use `sw`
        // without checking it. TearDown still runs, with empty lists and a null `sw`.
        ASSERT_TRUE(sw) << e;
    }
    // Applications shut down while the switch is still there to serve the request. Results are
    // ignored, so a handle that is already dead does not fail the test here.
    void TearDown() override {
        for (HLINEAPP a : apps) lineShutdown(a);
        for (HPHONEAPP a : phoneApps) phoneShutdown(a);
        sw.reset();
    }
    HLINEAPP init(const char* name = "Test") {
        HLINEAPP app = 0;
        DWORD n = 0;
        EXPECT_EQ(0, lineInitialize(&app, nullptr, Record, name, &n));
        // The two lines are those of the switch SetUp starts. Call this before a test adds a line,
        // or the count no longer matches.
        EXPECT_EQ(2u, n);
        // From here TearDown owns the shutdown. A test that shuts the application down itself
        // should take the handle out of `apps`.
        apps.push_back(app);
        return app;
    }
    // Opens a line and asks for its status messages, which an opener does not get by default; the
    // ringing checks depend on that. `inst` comes back in each event as `ev.inst` and tells
    // several opens apart.
    HLINE open(HLINEAPP app, DWORD_PTR inst, DWORD priv, DWORD media, DWORD dev = 0) {
        HLINE h = 0;
        EXPECT_EQ(0, lineOpen(app, dev, &h, 0x20000, 0, inst, priv, media, nullptr));
        EXPECT_EQ(0, lineSetStatusMessages(h, 0x1FBFFFE, 0x1FE));
        return h;
    }
    // An inbound call offered and answered by the owner open `inst`.
    HCALL answered(DWORD_PTR inst, unsigned* callId = nullptr) {
        auto c = sw->placeInbound(0, {"5551234", "Ann Lee"});
        EXPECT_NE(0u, c.id());
        if (callId) *callId = c.id();
        // The offering event carries the call handle, so it has to arrive before OfferedCall can
        // find that handle in the recorded events.
        EXPECT_TRUE(WaitEvent([&](const Ev& e) { return e.msg == LINE_CALLSTATE && e.inst == inst && e.p1 == LINECALLSTATE_OFFERING; }));
        HCALL call = OfferedCall(inst);
        LONG id = lineAnswer(call, nullptr, 0);
        EXPECT_GT(id, 0);
        // Starting from -1 means the 0 checked below must really have come from the reply.
        LONG result = -1;
        EXPECT_TRUE(WaitReply(id, &result));
        EXPECT_EQ(0, result);
        EXPECT_TRUE(WaitState(call, LINECALLSTATE_CONNECTED));
        return call;
    }
    std::unique_ptr<Switch> sw;
    // Handles made by init(), shut down in TearDown. Closing an application also ends the lines
    // and calls it still holds.
    std::vector<HLINEAPP> apps;
    std::vector<HPHONEAPP> phoneApps;
};

// ---------------------------------------------------------------------------
TEST_F(TapiLine, NegotiationRangesGiveTheVersionOrIncompatible) {
    HLINEAPP app = init();
    // A version has its major number in the high word and its minor in the low one. The answer is
    // the highest version that both the range and the switch support: 1.0 to 16.0 gives 2.0, 1.4
    // to 1.4 gives 1.4, while 1.0 to 1.2 and 2.1 to 3.0 miss the supported versions altogether.
    struct Case {
        DWORD lo, hi;
        LONG rc;
        DWORD ver;
    } cases[] = {
        {0x00010000, 0x10000000, 0, 0x00020000},
        {0x00010004, 0x00010004, 0, 0x00010004},
        {0x00010003, 0x00020000, 0, 0x00020000},
        {0x00010000, 0x00010002, LINEERR_INCOMPATIBLEAPIVERSION, 0},
        {0x00020001, 0x00030000, LINEERR_INCOMPATIBLEAPIVERSION, 0},
    };
    for (auto& c : cases) {
        DWORD ver = 0;
        LINEEXTENSIONID ext;
        // Filled with a pattern so that the zero ids checked below can only have been written by
        // the call.
        memset(&ext, 0xAB, sizeof(ext));
        EXPECT_EQ(c.rc, lineNegotiateAPIVersion(app, 0, c.lo, c.hi, &ver, &ext)) << std::hex << c.lo << ".." << c.hi;
        if (c.rc == 0) {
            EXPECT_EQ(c.ver, ver);
            EXPECT_EQ(0u, ext.dwExtensionID0 | ext.dwExtensionID3);
        }
    }
    DWORD ver;
    LINEEXTENSIONID ext;
    EXPECT_EQ(LINEERR_BADDEVICEID, lineNegotiateAPIVersion(app, 7, 0x10000, 0x20000, &ver, &ext));
    EXPECT_EQ(LINEERR_INVALAPPHANDLE, lineNegotiateAPIVersion(app + 1000, 0, 0x10000, 0x20000, &ver, &ext));
    // A refused call also sets the thread's last error. It has to be read straight after the call,
    // before another function can change it.
    EXPECT_EQ(DWORD(ERROR_GEN_FAILURE), GetLastError());
}

TEST_F(TapiLine, ReinitTwiceThenInitializeSucceeds) {
    // The first two initialisations are refused and the third, inside init(), works. The refused
    // ones give no application, so nothing is added to `apps` for them.
    ASSERT_TRUE(sw->reinitOnInitialize(2));
    HLINEAPP app;
    DWORD n;
    EXPECT_EQ(LINEERR_REINIT, lineInitialize(&app, nullptr, Record, "A", &n));
    EXPECT_EQ(LINEERR_REINIT, lineInitialize(&app, nullptr, Record, "A", &n));
    init();
}

TEST_F(TapiLine, ErrorTablesHoldEveryAssignedCode) {
    std::set<LONG> codes;
// The error tables are macros that expand their argument once for each entry. The cast gives the
// signed type the functions return, in which codes such as 0x80000004 are negative.
#define ADD(name, value) codes.insert(LONG(value));
    NTX_TAPI_LINEERRORS(ADD)
    NTX_TAPI_PHONEERRORS(ADD)
#undef ADD
    EXPECT_EQ(118u, codes.size());
    // These three values lie outside the assigned codes. A table entry that used one of them would
    // be caught here, and two entries sharing a value would lower the count above.
    EXPECT_FALSE(codes.count(LONG(0x80000004)));
    EXPECT_FALSE(codes.count(LONG(0x80000031)));
    EXPECT_FALSE(codes.count(LONG(0x9000001E)));
}

TEST_F(TapiLine, ResolvedByNameWithHiddenExports) {
    HMODULE m = LoadLibrary("tapi32.dll");
    ASSERT_TRUE(m);
    // A program that looks the function up by name must get the same address as one that links to
    // it.
    EXPECT_EQ(reinterpret_cast<FARPROC>(&lineAnswer), GetProcAddress(m, "lineAnswer"));
    EXPECT_EQ(nullptr, GetProcAddress(m, "lineHold"));  // not offered at all
    // The variable is set after the library was loaded and still takes effect, so it is consulted
    // at lookup, not at load. Names are separated by commas, and "*" hides them all.
    SetEnvironmentVariable("NTX_HIDE_EXPORTS_TAPI32", "lineGetIcon,phoneOpen");
    EXPECT_EQ(nullptr, GetProcAddress(m, "lineGetIcon"));
    EXPECT_EQ(nullptr, GetProcAddress(m, "phoneOpen"));
    EXPECT_NE(nullptr, GetProcAddress(m, "lineOpen"));
    SetEnvironmentVariable("NTX_HIDE_EXPORTS_TAPI32", "*");
    EXPECT_EQ(nullptr, GetProcAddress(m, "lineOpen"));
    // The variable belongs to the whole process. Left set, it would hide the exports from later
    // tests too.
    SetEnvironmentVariable("NTX_HIDE_EXPORTS_TAPI32", nullptr);
    FreeLibrary(m);
}

// ---------------------------------------------------------------------------
TEST_F(TapiLine, StructuresFollowTheSizeProtocol) {
    HLINEAPP app = init();
    alignas(4) unsigned char buf[2048];
    auto* caps = reinterpret_cast<LINEDEVCAPS*>(buf);
    memset(buf, 0, sizeof(buf));
    // Four bytes short of the fixed part. That is an error, unlike a buffer that holds the fixed
    // part but not the strings, which succeeds and reports the size needed.
    caps->dwTotalSize = sizeof(LINEDEVCAPS) - 4;
    EXPECT_EQ(LINEERR_STRUCTURETOOSMALL, lineGetDevCaps(app, 0, 0x20000, 0, caps));

    // Only the fixed part fits: every variable field is empty, the need is told.
    caps->dwTotalSize = sizeof(LINEDEVCAPS);
    ASSERT_EQ(0, lineGetDevCaps(app, 0, 0x20000, 0, caps));
    EXPECT_GT(caps->dwNeededSize, sizeof(LINEDEVCAPS));
    EXPECT_EQ(sizeof(LINEDEVCAPS), caps->dwUsedSize);
    EXPECT_EQ(0u, caps->dwLineNameSize);
    EXPECT_EQ(0u, caps->dwLineNameOffset);
    EXPECT_EQ(0x00010001u, caps->dwPermanentLineID);

    // A buffer of the told size takes everything; a field never arrives cut.
    DWORD need = caps->dwNeededSize;
    memset(buf, 0, sizeof(buf));
    caps->dwTotalSize = need;
    ASSERT_EQ(0, lineGetDevCaps(app, 0, 0x20000, 0, caps));
    EXPECT_EQ(need, caps->dwUsedSize);
    EXPECT_STREQ("NTX Line 1", reinterpret_cast<char*>(buf + caps->dwLineNameOffset));
    // The same mask the tests pass to open() when they want a line for whatever media it supports.
    EXPECT_EQ(0x3Eu, caps->dwMediaModes);
    EXPECT_EQ(DWORD(LINEBEARERMODE_VOICE | LINEBEARERMODE_PASSTHROUGH), caps->dwBearerModes);
    EXPECT_EQ(0x1C0u, caps->dwDevCapFlags);
    EXPECT_EQ(DWORD(LINEFEATURE_MAKECALL), caps->dwLineFeatures);
    // The field holds several class names parted by zero bytes, so the string is built from its
    // size. Reading it as a plain C string would stop after the first name.
    std::string classes(reinterpret_cast<char*>(buf + caps->dwDeviceClassesOffset), caps->dwDeviceClassesSize);
    EXPECT_NE(std::string::npos, classes.find("comm/datamodem"));
    EXPECT_NE(std::string::npos, classes.find("tapi/phone"));

    memset(buf, 0, sizeof(buf));
    caps->dwTotalSize = need - 1;  // the last field no longer fits, the earlier ones do
    ASSERT_EQ(0, lineGetDevCaps(app, 0, 0x20000, 0, caps));
    EXPECT_NE(0u, caps->dwLineNameSize);
    EXPECT_EQ(0u, caps->dwDeviceClassesSize);

    // The switch has devices 0 and 1, so 2 is the first id out of range.
    EXPECT_EQ(LINEERR_BADDEVICEID, lineGetDevCaps(app, 2, 0x20000, 0, caps));
}

TEST_F(TapiLine, OpenChecksPrivilegesAndMediaModes) {
    HLINEAPP app = init();
    // Media modes matter for owners alone: 0 passes with NONE or MONITOR and is refused with
    // OWNER, as is a mode the line lacks. NONE cannot be combined with another privilege, and a
    // bit that is no privilege is refused as well.
    struct Case {
        DWORD priv, media;
        LONG rc;
    } cases[] = {
        {LINECALLPRIVILEGE_NONE, 0, 0},
        {LINECALLPRIVILEGE_MONITOR, 0, 0},
        {LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_INTERACTIVEVOICE, 0},
        {6, 0x38, 0},
        {LINECALLPRIVILEGE_OWNER, 0, LINEERR_INVALMEDIAMODE},
        {LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_TDD, LINEERR_INVALMEDIAMODE},
        {LINECALLPRIVILEGE_NONE | LINECALLPRIVILEGE_MONITOR, 0, LINEERR_INVALPRIVSELECT},
        {8, 0, LINEERR_INVALPRIVSELECT},
    };
    for (auto& c : cases) {
        HLINE h = 0;
        EXPECT_EQ(c.rc, lineOpen(app, 0, &h, 0x20000, 0, 1, c.priv, c.media, nullptr)) << c.priv << "/" << c.media;
        if (c.rc == 0) {
            EXPECT_EQ(0, lineClose(h));
        }
    }
    HLINE h;
    // LINEMAPPER, which asks for whatever line fits, is not accepted in place of a device id.
    EXPECT_EQ(LINEERR_BADDEVICEID, lineOpen(app, LINEMAPPER, &h, 0x20000, 0, 1, 2, 0, nullptr));
    EXPECT_EQ(LINEERR_INVALLINEHANDLE, lineClose(0x7777));
    DWORD rings;
    EXPECT_EQ(LINEERR_INVALLINEHANDLE, lineGetNumRings(0x7777, 0, &rings));
}

// ---------------------------------------------------------------------------
TEST_F(TapiLine, InboundCallOffersRingsAndShowsTheCaller) {
    HLINEAPP app = init();
    open(app, 11, 6, 0x3E);
    auto c = sw->placeInbound(0, {"5551234", "Ann Lee"});
    // Waiting for the second ring means that the offer, the first ring and the caller id have been
    // recorded before their order is checked.
    ASSERT_TRUE(WaitEvent([](const Ev& e) { return e.msg == LINE_LINEDEVSTATE && e.p1 == LINEDEVSTATE_RINGING && e.p3 == 2; }));
    DWORD_PTR priv = 0;
    HCALL call = OfferedCall(11, &priv);
    ASSERT_NE(0u, call);
    EXPECT_EQ(DWORD_PTR(LINECALLPRIVILEGE_OWNER), priv);

    // Order: OFFERING, the first ring (count 1), then the caller id.
    std::vector<DWORD> seq;
    for (auto& e : Events())
        if (e.msg == LINE_CALLSTATE || e.msg == LINE_CALLINFO || e.msg == LINE_LINEDEVSTATE) seq.push_back(e.msg);
    ASSERT_GE(seq.size(), 3u);
    EXPECT_EQ(DWORD(LINE_CALLSTATE), seq[0]);
    EXPECT_EQ(DWORD(LINE_LINEDEVSTATE), seq[1]);
    EXPECT_EQ(DWORD(LINE_CALLINFO), seq[2]);
    const Ev* ring1 = Find([](const Ev& e) { return e.msg == LINE_LINEDEVSTATE && e.p1 == LINEDEVSTATE_RINGING; });
    // p3 of a ringing event is the ring count. It starts at 1 and had reached 2 in the event
    // waited for above.
    EXPECT_EQ(1u, ring1->p3);
    EXPECT_EQ(1u, ring1->p2);

    // One buffer for the fixed part and the texts. Had it room for the fixed part alone, the call
    // would still succeed but leave the caller's number and name out.
    alignas(4) unsigned char buf[1024] = {};
    auto* info = reinterpret_cast<LINECALLINFO*>(buf);
    info->dwTotalSize = sizeof(buf);
    ASSERT_EQ(0, lineGetCallInfo(call, info));
    EXPECT_STREQ("5551234", reinterpret_cast<char*>(buf + info->dwCallerIDOffset));
    EXPECT_STREQ("Ann Lee", reinterpret_cast<char*>(buf + info->dwCallerIDNameOffset));
    EXPECT_EQ(DWORD(LINECALLPARTYID_ADDRESS | LINECALLPARTYID_NAME), info->dwCallerIDFlags);
    EXPECT_EQ(DWORD(LINECALLORIGIN_EXTERNAL), info->dwOrigin);
    EXPECT_EQ(DWORD(LINEMEDIAMODE_UNKNOWN), info->dwMediaMode);
    EXPECT_EQ(1u, info->dwNumOwners);

    LINECALLSTATUS st{};
    // The checks read nothing beyond the fixed part of this structure, so its plain size is
    // enough.
    st.dwTotalSize = sizeof(st);
    ASSERT_EQ(0, lineGetCallStatus(call, &st));
    EXPECT_EQ(DWORD(LINECALLSTATE_OFFERING), st.dwCallState);
    EXPECT_EQ(DWORD(LINECALLPRIVILEGE_OWNER), st.dwCallPrivilege);
    EXPECT_TRUE(st.dwCallFeatures & LINECALLFEATURE_ANSWER);
    c.hangUp();
    // A caller who gives up before the answer takes the call straight to IDLE. After an answer it
    // passes through DISCONNECTED and waits there for lineDrop.
    EXPECT_TRUE(WaitState(call, LINECALLSTATE_IDLE));
}

TEST_F(TapiLine, BlockedAndOutOfAreaCallersShowNoNumber) {
    HLINEAPP app = init();
    open(app, 1, 6, 0x3E);
    // The first caller does have a number and a name but withholds them: the flags must say
    // BLOCKED and the number must stay empty. The other two have nothing to show and differ in the
    // reason given.
    struct Case {
        CallerOptions opts;
        DWORD flags;
    } cases[] = {
        {{"5551234", "Ann", true, false}, LINECALLPARTYID_BLOCKED},
        {{"", "", false, true}, LINECALLPARTYID_OUTOFAREA},
        {{"", "", false, false}, LINECALLPARTYID_UNKNOWN},
    };
    for (auto& c : cases) {
        // Without this the wait below would match the offering of the previous case, and
        // OfferedCall could return that dead handle.
        Events().clear();
        auto ref = sw->placeInbound(0, c.opts);
        ASSERT_TRUE(WaitEvent([](const Ev& e) { return e.msg == LINE_CALLSTATE && e.p1 == LINECALLSTATE_OFFERING; }));
        HCALL call = OfferedCall(1);
        alignas(4) unsigned char buf[1024] = {};
        auto* info = reinterpret_cast<LINECALLINFO*>(buf);
        info->dwTotalSize = sizeof(buf);
        ASSERT_EQ(0, lineGetCallInfo(call, info));
        EXPECT_EQ(c.flags, info->dwCallerIDFlags);
        EXPECT_EQ(0u, info->dwCallerIDSize);
        ref.hangUp();
        ASSERT_TRUE(WaitState(call, LINECALLSTATE_IDLE));
        // An idle call keeps its handle until the program gives it back, so each case returns its
        // own before the next call arrives.
        EXPECT_EQ(0, lineDeallocateCall(call));
    }
}

TEST_F(TapiLine, ControlRefusesUnsafeCallerData) {
    std::string a;
    // Refused for characters that do not belong in a phone number. The answer must name the caller
    // id, so whoever typed the command sees which option was wrong.
    EXPECT_FALSE(sw->command("call 0 --from 555;ATH", &a));
    EXPECT_NE(std::string::npos, a.find("caller id"));
    // The \x01 is a control character inside the name. Below it come a line that does not exist, a
    // call that does not exist, an unknown command and a quote left open.
    EXPECT_FALSE(sw->command("call 0 --name \"evil\x01\"", &a));
    EXPECT_FALSE(sw->command("call 9", &a));
    EXPECT_FALSE(sw->command("keys 1 12", &a));  // no such call
    EXPECT_FALSE(sw->command("frobnicate", &a));
    EXPECT_FALSE(sw->command("call 0 \"unbalanced", &a));
}

// Rule of who gets a handle: the most recent matching owner owns, every
// other opener with monitor rights monitors, the rest get nothing.
TEST_F(TapiLine, OfferedCallHandlesFollowTheOpens) {
    // The order of the opens decides the outcome. a and c both ask to own, but c opens later and
    // wins, so a falls back on the monitor right it also asked for. b asked to monitor and does
    // so, and d asked for nothing and gets no handle.
    HLINEAPP a = init("A"), b = init("B"), c = init("C"), d = init("D");
    open(a, 1, LINECALLPRIVILEGE_OWNER | LINECALLPRIVILEGE_MONITOR, LINEMEDIAMODE_INTERACTIVEVOICE);
    open(b, 2, LINECALLPRIVILEGE_MONITOR, 0);
    open(c, 3, LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_AUTOMATEDVOICE);  // most recent owner: owns
    open(d, 4, LINECALLPRIVILEGE_NONE, 0);
    sw->placeInbound(0, {"5551234", ""});
    // The owner and the monitor are told separately, so both events are awaited before their
    // handles are looked up.
    ASSERT_TRUE(WaitEvent([](const Ev& e) { return e.msg == LINE_CALLSTATE && e.inst == 3; }));
    ASSERT_TRUE(WaitEvent([](const Ev& e) { return e.msg == LINE_CALLSTATE && e.inst == 2; }));
    DWORD_PTR p;
    ASSERT_NE(0u, OfferedCall(1, &p));
    EXPECT_EQ(DWORD_PTR(LINECALLPRIVILEGE_MONITOR), p);
    ASSERT_NE(0u, OfferedCall(2, &p));
    EXPECT_EQ(DWORD_PTR(LINECALLPRIVILEGE_MONITOR), p);
    ASSERT_NE(0u, OfferedCall(3, &p));
    EXPECT_EQ(DWORD_PTR(LINECALLPRIVILEGE_OWNER), p);
    EXPECT_EQ(0u, OfferedCall(4));

    // Refused at once with a negative code. No request id is given out, so there is no reply to
    // wait for.
    EXPECT_EQ(LINEERR_NOTOWNER, lineAnswer(OfferedCall(2), nullptr, 0));
}

TEST_F(TapiLine, AnswerReplyComesBeforeConnectedAndDropEndsIdle) {
    HLINEAPP app = init();
    open(app, 5, 6, 0x3E);
    HCALL call = answered(5);
    // The reply precedes the state it causes.
    size_t reply = 0, connected = 0;
    for (size_t i = 0; i < Events().size(); ++i) {
        if (Events()[i].msg == LINE_REPLY) reply = i;
        if (Events()[i].msg == LINE_CALLSTATE && Events()[i].p1 == LINECALLSTATE_CONNECTED) connected = i;
    }
    EXPECT_LT(reply, connected);
    EXPECT_EQ(DWORD_PTR(LINECONNECTEDMODE_ACTIVE),
              Find([](const Ev& e) { return e.msg == LINE_CALLSTATE && e.p1 == LINECALLSTATE_CONNECTED; })->p2);
    // The call is connected, and there is nothing left to answer.
    EXPECT_EQ(LINEERR_INVALCALLSTATE, lineAnswer(call, nullptr, 0));
    EXPECT_EQ(LINEERR_INVALCALLSTATE, lineDeallocateCall(call));  // sole owner, not idle
    LONG id = lineDrop(call, nullptr, 0);
    ASSERT_GT(id, 0);
    // The drop is asynchronous: its positive result says that the request was taken. The handle
    // can be given back once IDLE has arrived, as the refused attempt above shows.
    EXPECT_TRUE(WaitState(call, LINECALLSTATE_IDLE));
    EXPECT_EQ(0, lineDeallocateCall(call));
    EXPECT_EQ(LINEERR_INVALCALLHANDLE, lineDeallocateCall(call));  // stale: refused, never reused
    EXPECT_EQ(LINEERR_INVALCALLHANDLE, lineDrop(call, nullptr, 0));
}

TEST_F(TapiLine, FarHangupGivesDisconnectedAfterTheTone) {
    HLINEAPP app = init();
    open(app, 5, 6, 0x3E);
    // The number by which the switch's commands know the call. It is unrelated to the HCALL, which
    // belongs to one opener.
    unsigned id = 0;
    HCALL call = answered(5, &id);
    ASSERT_TRUE(sw->command("hangup " + std::to_string(id)));
    ASSERT_TRUE(WaitState(call, LINECALLSTATE_DISCONNECTED));
    EXPECT_EQ(DWORD_PTR(LINEDISCONNECTMODE_NORMAL),
              Find([&](const Ev& e) { return e.msg == LINE_CALLSTATE && e.p1 == LINECALLSTATE_DISCONNECTED; })->p2);
    // DISCONNECTED does not finish the call on the program's side. The owner still has to drop it
    // to bring it to IDLE.
    LONG r = lineDrop(call, nullptr, 0);
    ASSERT_GT(r, 0);
    EXPECT_TRUE(WaitState(call, LINECALLSTATE_IDLE));
}

TEST_F(TapiLine, KeyedDigitsReachOnlyMonitoringHandles) {
    HLINEAPP a = init("A"), b = init("B");
    // The monitor opens first and the owner second. Both get a handle to the same call, but digit
    // monitoring is asked for on the owner's alone.
    open(b, 2, LINECALLPRIVILEGE_MONITOR, 0);
    open(a, 1, 6, 0x3E);
    unsigned id = 0;
    HCALL call = answered(1, &id);
    HCALL mon = OfferedCall(2);
    ASSERT_NE(0u, mon);
    // An unsupported digit mode is refused and leaves monitoring off; the next line turns it on.
    EXPECT_EQ(LINEERR_INVALDIGITMODE, lineMonitorDigits(call, 0x10));
    ASSERT_EQ(0, lineMonitorDigits(call, LINEDIGITMODE_DTMF));
    ASSERT_TRUE(sw->command("keys " + std::to_string(id) + " 12#9 --gap 5"));
    // Digits arrive as one event each, so the condition counts afresh on every pass until the four
    // of "12#9" are in.
    ASSERT_TRUE(PumpUntil([&] {
        int n = 0;
        for (auto& e : Events()) n += e.msg == LINE_MONITORDIGITS;
        return n == 4;
    }));
    std::string got;
    for (auto& e : Events())
        if (e.msg == LINE_MONITORDIGITS) {
            EXPECT_EQ(call, e.device);  // never the monitor that did not ask
            EXPECT_EQ(DWORD_PTR(LINEDIGITMODE_DTMF), e.p2);
            got += char(e.p1);
        }
    EXPECT_EQ("12#9", got);
}

TEST_F(TapiLine, GeneratedDigitsReachTheCaller) {
    HLINEAPP app = init();
    open(app, 1, 6, 0x3E);
    unsigned id = 0;
    HCALL call = answered(1, &id);
    // One bad character refuses the whole string. The "12" before it is not sent either, as
    // keysHeard() below shows by returning just "4*7".
    EXPECT_EQ(LINEERR_INVALDIGITS, lineGenerateDigits(call, LINEDIGITMODE_DTMF, "12x", 0));
    ASSERT_EQ(0, lineGenerateDigits(call, LINEDIGITMODE_DTMF, "4*7", 0));
    // lineGenerateDigits returns before the tones have been played. LINE_GENERATE marks their end,
    // and what the caller heard is complete from then on.
    ASSERT_TRUE(WaitEvent([&](const Ev& e) { return e.msg == LINE_GENERATE && e.device == call; }));
    EXPECT_EQ(DWORD_PTR(LINEGENERATETERM_DONE), Find([](const Ev& e) { return e.msg == LINE_GENERATE; })->p1);
    ntx::switchctl::CallRef ref(sw.get(), id);
    EXPECT_EQ("4*7", ref.keysHeard());
    // A new generation interrupts a running one, which ends with CANCEL.
    Events().clear();
    ASSERT_EQ(0, lineGenerateDigits(call, LINEDIGITMODE_DTMF, "123456789", 0));
    ASSERT_EQ(0, lineGenerateDigits(call, LINEDIGITMODE_DTMF, "0", 0));
    // Both generations report an end, the interrupted one too, so two events are due. Their order
    // is checked as well: CANCEL for the nine digits, then DONE for the "0".
    ASSERT_TRUE(PumpUntil([] {
        int k = 0;
        for (auto& e : Events()) k += e.msg == LINE_GENERATE;
        return k == 2;
    }));
    std::vector<DWORD_PTR> ends;
    for (auto& e : Events())
        if (e.msg == LINE_GENERATE) ends.push_back(e.p1);
    EXPECT_EQ((std::vector<DWORD_PTR>{LINEGENERATETERM_CANCEL, LINEGENERATETERM_DONE}), ends);
    // The request log names the function and its result, never the digits.
    std::string log;
    // The last five entries reach back far enough to include the refused request as well as those
    // that ran.
    ASSERT_TRUE(sw->command("log --last 5", &log));
    EXPECT_NE(std::string::npos, log.find("lineGenerateDigits")) << log;
    EXPECT_NE(std::string::npos, log.find("-> 0x80000028")) << log;  // the refused "12x"
    EXPECT_EQ(std::string::npos, log.find("4*7")) << log;
}

TEST_F(TapiLine, HandoffGivesTheTargetOwnershipOnItsMonitorHandle) {
    // Dial opens first for voice alone, Attn later for everything. Attn therefore owns the call,
    // and Dial holds a monitor handle that becomes the owner's in the handoff.
    HLINEAPP dial = init("Dial"), attn = init("Attn");
    open(dial, 2, 6, LINEMEDIAMODE_INTERACTIVEVOICE);
    open(attn, 1, 6, 0x3E);  // the most recent owner takes the offered call
    HCALL call = answered(1);
    HCALL target = OfferedCall(2);
    ASSERT_NE(0u, target);
    ASSERT_TRUE(WaitState(target, LINECALLSTATE_CONNECTED));
    const Ev* first = Find([&](const Ev& e) { return e.device == target && e.p1 == LINECALLSTATE_CONNECTED; });
    EXPECT_EQ(0u, first->p3);  // ordinary states carry no privilege

    // The target is chosen by a single media mode, so two at once are refused. For G3FAX the one
    // matching opener is the giver itself, for TDD there is none, and the last attempt comes from
    // a handle that is not an owner.
    EXPECT_EQ(LINEERR_INVALMEDIAMODE, lineHandoff(call, nullptr, LINEMEDIAMODE_INTERACTIVEVOICE | LINEMEDIAMODE_G3FAX));
    EXPECT_EQ(LINEERR_TARGETSELF, lineHandoff(call, nullptr, LINEMEDIAMODE_G3FAX));
    EXPECT_EQ(LINEERR_TARGETNOTFOUND, lineHandoff(call, nullptr, LINEMEDIAMODE_TDD));
    EXPECT_EQ(LINEERR_NOTOWNER, lineHandoff(target, nullptr, LINEMEDIAMODE_INTERACTIVEVOICE));

    // The target has already seen CONNECTED. Clearing makes sure the next event found is the one
    // the handoff causes.
    Events().clear();
    ASSERT_EQ(0, lineHandoff(call, nullptr, LINEMEDIAMODE_INTERACTIVEVOICE));
    ASSERT_TRUE(WaitEvent([&](const Ev& e) { return e.msg == LINE_CALLSTATE && e.device == target; }));
    const Ev* again = Find([&](const Ev& e) { return e.msg == LINE_CALLSTATE && e.device == target; });
    // The call does not change state in a handoff. The current state is sent again so that p3 can
    // carry the new privilege, where ordinary state events have 0.
    EXPECT_EQ(DWORD_PTR(LINECALLSTATE_CONNECTED), again->p1);
    EXPECT_EQ(DWORD_PTR(LINECALLPRIVILEGE_OWNER), again->p3);
    EXPECT_TRUE(WaitEvent([&](const Ev& e) { return e.msg == LINE_CALLINFO && e.device == call && (e.p1 & LINECALLINFOSTATE_MEDIAMODE); }));

    // The giver lowers itself now that it is no longer the sole owner.
    ASSERT_EQ(0, lineSetCallPrivilege(call, LINECALLPRIVILEGE_MONITOR));
    // After the line above the target is the sole owner. Letting it step down would leave the call
    // with nobody able to drop it, so it is refused.
    EXPECT_EQ(LINEERR_INVALCALLSTATE, lineSetCallPrivilege(target, LINECALLPRIVILEGE_MONITOR));
    LINECALLSTATUS st{};
    st.dwTotalSize = sizeof(st);
    ASSERT_EQ(0, lineGetCallStatus(target, &st));
    EXPECT_EQ(DWORD(LINECALLPRIVILEGE_OWNER), st.dwCallPrivilege);
    ASSERT_GT(lineDrop(target, nullptr, 0), 0);
    // One drop by the new owner ends the call for both handles, including that of the former
    // owner.
    EXPECT_TRUE(WaitState(call, LINECALLSTATE_IDLE));
    EXPECT_TRUE(WaitState(target, LINECALLSTATE_IDLE));
}

TEST_F(TapiLine, ClosingTheOwnerDropsItsCall) {
    HLINEAPP a = init("A"), b = init("B");
    // The monitor is there as a witness: the owner's handle goes away with its line, so the end of
    // the call has to be watched through another opener.
    open(b, 2, LINECALLPRIVILEGE_MONITOR, 0);
    HLINE la = open(a, 1, 6, 0x3E);
    answered(1);
    HCALL mon = OfferedCall(2);
    ASSERT_EQ(0, lineClose(la));
    EXPECT_TRUE(WaitState(mon, LINECALLSTATE_IDLE));
    EXPECT_EQ(nullptr, Find([](const Ev& e) { return e.msg == LINE_CLOSE; }));  // no LINE_CLOSE to the closer
}

// ---------------------------------------------------------------------------
// Every positive request id gets exactly one reply.
TEST_F(TapiLine, RepliesHonourTheFaultControls) {
    HLINEAPP app = init();
    open(app, 1, 6, 0x3E);
    // `fault` is the command that arms the fault, "" meaning none, and `result` is the value the
    // reply should carry. The 1 that ends each command limits the fault to one request, so it does
    // not reach into the next case.
    struct Case {
        const char* fault;
        bool expectReply;
        LONG result;
    } cases[] = {
        {"", true, 0},
        {"fault fail lineAnswer 0x80000048 1", true, LINEERR_OPERATIONFAILED},
        {"fault delay lineAnswer 50 1", true, 0},
        {"fault drop lineAnswer 1", false, 0},
    };
    for (auto& c : cases) {
        Events().clear();
        if (*c.fault) {
            ASSERT_TRUE(sw->command(c.fault)) << c.fault;
        }
        ASSERT_NE(0u, sw->placeInbound(0, {"5551234", ""}).id());
        ASSERT_TRUE(WaitEvent([](const Ev& e) { return e.msg == LINE_CALLSTATE && e.p1 == LINECALLSTATE_OFFERING; }));
        HCALL call = OfferedCall(1);
        LONG id = lineAnswer(call, nullptr, 0);
        // Even the forced failure gives a positive id here. The error arrives in the reply, not in
        // the return value.
        ASSERT_GT(id, 0);
        // Starts at 1, which is neither success nor an error code, so a value that was not filled
        // in cannot pass for either.
        LONG result = 1;
        // A reply that should come gets 5 seconds. For the dropped one the whole wait is spent, so
        // 300 ms keeps the test short.
        bool got = WaitReply(id, &result, c.expectReply ? 5000 : 300);
        EXPECT_EQ(c.expectReply, got) << c.fault;
        if (got) {
            EXPECT_EQ(c.result, result) << c.fault;
        }
        int replies = 0;
        // The condition is never true, so this pumps for the full 100 ms and gives a second reply
        // time to show up in the count.
        PumpUntil([] { return false; }, 100);
        for (auto& e : Events()) replies += e.msg == LINE_REPLY && e.p1 == DWORD_PTR(id);
        EXPECT_EQ(c.expectReply ? 1 : 0, replies) << c.fault;
        // The call can be dropped after each of the faults: a failed, late or missing reply does
        // not leave the line stuck for the next case.
        ASSERT_GT(lineDrop(call, nullptr, 0), 0);
        ASSERT_TRUE(WaitState(call, LINECALLSTATE_IDLE));
        lineDeallocateCall(call);
    }
}

// ---------------------------------------------------------------------------
TEST_F(TapiLine, CallbacksRunOnlyOnTheInitialisingThreadAndNeverAfterShutdown) {
    HLINEAPP app = init();
    open(app, 1, 6, 0x3E);
    // These cross the two threads. `ready` holds back the inbound call until the second
    // application has its line open, `placed` says the call was made, and `queued` brings the
    // message count out of the thread.
    std::atomic<bool> ready{false}, placed{false};
    std::atomic<size_t> queued{0};
    // A second application on a thread that never pumps before it shuts down.
    std::thread t([&] {
        HLINEAPP other;
        DWORD n;
        ASSERT_EQ(0, lineInitialize(&other, nullptr, Record, "Other", &n));
        HLINE h;
        ASSERT_EQ(0, lineOpen(other, 0, &h, 0x20000, 0, 9, LINECALLPRIVILEGE_MONITOR, 0, nullptr));
        ready = true;
        NtxQueueProbe probe(GetCurrentThreadId());
        // Waits up to about 5 seconds (2500 times 2 ms) for a message to be queued to this thread.
        // It sleeps and does not pump, since pumping would deliver the message this test wants
        // left waiting.
        for (int i = 0; i < 2500 && (!placed || probe.count() == 0); ++i) usleep(2000);
        // Read before the shutdown, which discards the messages. The check after join() that it is
        // above 0 proves there was something to discard.
        queued = probe.count();
        ASSERT_EQ(0, lineShutdown(other));
        Pump();
        EXPECT_TRUE(Events().empty());  // queued, then dropped with the application
    });
    for (int i = 0; i < 2500 && !ready; ++i) usleep(2000);
    sw->placeInbound(0, {"5551234", ""});
    placed = true;
    t.join();
    // Without this the empty Events() seen in the thread would prove nothing, as no message might
    // have been sent to it.
    EXPECT_GT(queued.load(), 0u);
    ASSERT_TRUE(WaitEvent([](const Ev& e) { return e.msg == LINE_CALLSTATE; }));
    for (auto& e : Events()) EXPECT_NE(DWORD_PTR(9), e.inst);  // never dispatched here
}

// ---------------------------------------------------------------------------
TEST_F(TapiLine, PhoneHookSwitchVolumeAndOwnership) {
    HPHONEAPP pa = 0, pb = 0;
    DWORD n = 0;
    ASSERT_EQ(0, phoneInitialize(&pa, nullptr, Record, "PA", &n));
    phoneApps.push_back(pa);
    EXPECT_EQ(1u, n);
    ASSERT_EQ(0, phoneInitialize(&pb, nullptr, Record, "PB", &n));
    phoneApps.push_back(pb);
    HPHONE mon = 0, own = 0, second = 0;
    ASSERT_EQ(0, phoneOpen(pa, 0, &mon, 0x20000, 0, 21, PHONEPRIVILEGE_MONITOR));
    ASSERT_EQ(0, phoneOpen(pb, 0, &own, 0x20000, 0, 22, PHONEPRIVILEGE_OWNER));
    // A phone takes one owner at a time, while a monitor may be open beside it.
    EXPECT_EQ(PHONEERR_INUSE, phoneOpen(pa, 0, &second, 0x20000, 0, 23, PHONEPRIVILEGE_OWNER));
    ASSERT_EQ(0, phoneSetStatusMessages(mon, 0x00FFFFFF, 0, 0));
    ASSERT_EQ(0, phoneSetStatusMessages(own, 0x00FFFFFF, 0, 0));

    // Three refusals, for three reasons: the handle is not an owner's, the handset does not take
    // the microphone mode alone, and the phone has no headset. None of them starts a request, so
    // the first reply belongs to the valid call below.
    EXPECT_EQ(PHONEERR_NOTOWNER, phoneSetHookSwitch(mon, PHONEHOOKSWITCHDEV_SPEAKER, PHONEHOOKSWITCHMODE_MICSPEAKER));
    EXPECT_EQ(PHONEERR_INVALHOOKSWITCHMODE, phoneSetHookSwitch(own, PHONEHOOKSWITCHDEV_HANDSET, PHONEHOOKSWITCHMODE_MIC));
    EXPECT_EQ(PHONEERR_INVALHOOKSWITCHDEV, phoneSetHookSwitch(own, PHONEHOOKSWITCHDEV_HEADSET, PHONEHOOKSWITCHMODE_MIC));
    LONG id = phoneSetHookSwitch(own, PHONEHOOKSWITCHDEV_SPEAKER, PHONEHOOKSWITCHMODE_MICSPEAKER);
    ASSERT_GT(id, 0);
    LONG result = -1;
    ASSERT_TRUE(WaitReply(id, &result));
    EXPECT_EQ(0, result);
    // Both opens asked for phone messages and both may get this one. Matching on inst 21 checks
    // that the monitor hears of a change the owner made.
    ASSERT_TRUE(WaitEvent([](const Ev& e) { return e.msg == PHONE_STATE && e.inst == 21 && e.p1 == PHONESTATE_SPEAKERHOOKSWITCH; }));
    EXPECT_EQ(DWORD_PTR(PHONEHOOKSWITCHMODE_MICSPEAKER),
              Find([](const Ev& e) { return e.msg == PHONE_STATE && e.inst == 21; })->p2);
    DWORD devs = 0;
    ASSERT_EQ(0, phoneGetHookSwitch(mon, &devs));
    EXPECT_EQ(DWORD(PHONEHOOKSWITCHDEV_SPEAKER), devs);

    ASSERT_GT(phoneSetVolume(own, PHONEHOOKSWITCHDEV_SPEAKER, 0x1234), 0);
    ASSERT_TRUE(WaitEvent([](const Ev& e) { return e.msg == PHONE_STATE && e.p1 == PHONESTATE_SPEAKERVOLUME; }));
    DWORD v = 0;
    ASSERT_EQ(0, phoneGetVolume(mon, PHONEHOOKSWITCHDEV_SPEAKER, &v));
    EXPECT_EQ(0x1234u, v);
    // Gain goes up to 0xFFFF, and 0x10000 is the first value beyond it.
    EXPECT_EQ(PHONEERR_INVALPARAM, phoneSetGain(own, PHONEHOOKSWITCHDEV_HANDSET, 0x10000));

    alignas(4) unsigned char buf[64] = {};
    auto* vs = reinterpret_cast<VARSTRING*>(buf);
    vs->dwTotalSize = sizeof(buf);
    ASSERT_EQ(0, phoneGetID(mon, vs, "tapi/line"));
    DWORD line;
    // The id comes back as four raw bytes in the variable part. memcpy reads them wherever the
    // offset puts them, without relying on alignment.
    memcpy(&line, buf + vs->dwStringOffset, 4);
    EXPECT_EQ(0u, line);
    EXPECT_EQ(PHONEERR_INVALDEVICECLASS, phoneGetID(mon, vs, "comm/datamodem"));

    PHONESTATUS st{};
    st.dwTotalSize = sizeof(st);
    ASSERT_EQ(0, phoneGetStatus(mon, &st));
    EXPECT_EQ(1u, st.dwNumOwners);
    EXPECT_EQ(1u, st.dwNumMonitors);
    EXPECT_EQ(DWORD(PHONEHOOKSWITCHMODE_MICSPEAKER), st.dwSpeakerHookSwitchMode);
}

TEST_F(TapiLine, LiftingTheHandsetAnswersTheRingingLine) {
    HLINEAPP app = init();
    // The line is opened as a monitor and has no owner, so no program here could answer the call.
    // The connection must come from the handset.
    open(app, 1, LINECALLPRIVILEGE_MONITOR, 0);
    HPHONEAPP pa;
    DWORD n;
    ASSERT_EQ(0, phoneInitialize(&pa, nullptr, Record, "P", &n));
    phoneApps.push_back(pa);
    HPHONE ph;
    ASSERT_EQ(0, phoneOpen(pa, 0, &ph, 0x20000, 0, 30, PHONEPRIVILEGE_MONITOR));
    ASSERT_EQ(0, phoneSetStatusMessages(ph, PHONESTATE_HANDSETHOOKSWITCH, 0, 0));
    sw->placeInbound(0, {"5551234", ""});
    ASSERT_TRUE(WaitEvent([](const Ev& e) { return e.msg == LINE_CALLSTATE && e.p1 == LINECALLSTATE_OFFERING; }));
    HCALL call = OfferedCall(1);
    ASSERT_TRUE(sw->handset(0, true));
    EXPECT_TRUE(WaitState(call, LINECALLSTATE_CONNECTED));
    ASSERT_TRUE(WaitEvent([](const Ev& e) { return e.msg == PHONE_STATE && e.p1 == PHONESTATE_HANDSETHOOKSWITCH; }));
    // The hook switch event gives the new mode, not just the fact of a change: a lifted handset
    // has both microphone and speaker on.
    EXPECT_EQ(DWORD_PTR(PHONEHOOKSWITCHMODE_MICSPEAKER), Find([](const Ev& e) { return e.msg == PHONE_STATE; })->p2);
    std::string a;
    EXPECT_FALSE(sw->command("handset 1 up", &a));  // line 1 has no phone
}

// ---------------------------------------------------------------------------
TEST_F(TapiLine, DeviceIdsAndTheDataModemHandle) {
    HLINEAPP app = init();
    HLINE h = open(app, 1, 6, 0x3E);
    alignas(4) unsigned char buf[256] = {};
    auto* vs = reinterpret_cast<VARSTRING*>(buf);
    auto id = [&](const char* cls, DWORD* out) {
        memset(buf, 0, sizeof(buf));
        vs->dwTotalSize = sizeof(buf);
        LONG rc = lineGetID(h, 0, 0, LINECALLSELECT_LINE, vs, cls);
        if (rc == 0) memcpy(out, buf + vs->dwStringOffset, 4);
        return rc;
    };
    DWORD v = 0;
    ASSERT_EQ(0, id("tapi/line", &v));
    EXPECT_EQ(0u, v);
    EXPECT_EQ(DWORD(STRINGFORMAT_BINARY), vs->dwStringFormat);
    ASSERT_EQ(0, id("wave/out", &v));
    EXPECT_EQ(1u, v);
    // A forced failure answers the next request only.
    ASSERT_TRUE(sw->command("fault fail lineGetID 0x80000048 1"));
    // lineGetID returns its result directly, so the forced error is the return value and not a
    // reply. The same holds for lineOpen below, and the repeated calls show the fault has been
    // used up.
    EXPECT_EQ(LINEERR_OPERATIONFAILED, id("wave/out", &v));
    EXPECT_EQ(0, id("wave/out", &v));
    ASSERT_TRUE(sw->command("fault fail lineOpen 0x80000048 1"));
    HLINE other = 0;
    EXPECT_EQ(LINEERR_OPERATIONFAILED, lineOpen(app, 1, &other, 0x20000, 0, 2, LINECALLPRIVILEGE_MONITOR, 0, nullptr));
    EXPECT_EQ(0, lineOpen(app, 1, &other, 0x20000, 0, 2, LINECALLPRIVILEGE_MONITOR, 0, nullptr));
    EXPECT_EQ(LINEERR_INVALDEVICECLASS, id("video/in", &v));
    EXPECT_EQ(LINEERR_INVALCALLSTATE, id("comm/datamodem", &v));  // no passthrough call yet

    alignas(4) unsigned char pb[sizeof(LINECALLPARAMS) + 32] = {};
    auto& params = *reinterpret_cast<LINECALLPARAMS*>(pb);
    params.dwTotalSize = sizeof(pb);
    params.dwBearerMode = LINEBEARERMODE_PASSTHROUGH;
    params.dwMediaMode = LINEMEDIAMODE_DATAMODEM;
    params.dwAddressMode = LINEADDRESSMODE_ADDRESSID;
    // "Fax Service" has 11 characters, and the terminating zero makes 12. The text lies directly
    // behind the fixed part, inside the 32 extra bytes that dwTotalSize includes.
    params.dwCalledPartySize = 12;
    params.dwCalledPartyOffset = sizeof(LINECALLPARAMS);
    memcpy(pb + sizeof(LINECALLPARAMS), "Fax Service", 12);
    HCALL call = 0;
    LONG rq = lineMakeCall(h, &call, "#", 0, &params);
    ASSERT_GT(rq, 0);
    // The handle is filled in by the time lineMakeCall returns, so it can be matched against the
    // events that follow.
    ASSERT_NE(0u, call);
    ASSERT_TRUE(WaitState(call, LINECALLSTATE_CONNECTED));
    ASSERT_EQ(0, id("comm/datamodem", &v));
    // The first four bytes of the answer are the handle. The device name follows them in the same
    // block, which is why it is read at offset + 4 below.
    HANDLE comm = reinterpret_cast<HANDLE>(uintptr_t(v));
    {
        // The call shows the texts of its parameters.
        alignas(4) unsigned char ib[1024] = {};
        auto* info = reinterpret_cast<LINECALLINFO*>(ib);
        info->dwTotalSize = sizeof(ib);
        ASSERT_EQ(0, lineGetCallInfo(call, info));
        EXPECT_STREQ("Fax Service", reinterpret_cast<char*>(ib + info->dwCalledPartyOffset));
        EXPECT_STREQ("Test", reinterpret_cast<char*>(ib + info->dwAppNameOffset));
        EXPECT_EQ(DWORD(LINEBEARERMODE_PASSTHROUGH), info->dwBearerMode);
    }
    EXPECT_EQ(DWORD(FILE_TYPE_CHAR), GetFileType(comm));
    EXPECT_STREQ("NTX modem NTX Line 1", reinterpret_cast<char*>(buf + vs->dwStringOffset + 4));
    DWORD second = 0;
    ASSERT_EQ(0, id("comm/datamodem", &second));
    EXPECT_NE(v, second);  // a new handle each time
    EXPECT_TRUE(CloseHandle(comm));
    // The two handles are independent, and the program has to close both.
    EXPECT_TRUE(CloseHandle(reinterpret_cast<HANDLE>(uintptr_t(second))));

    // Too small a buffer hands out no handle, only the size it needs.
    memset(buf, 0, sizeof(buf));
    // Room for the fixed part and two bytes, too few for the four of the handle. The request
    // succeeds, and since no handle was made there is none to close.
    vs->dwTotalSize = sizeof(VARSTRING) + 2;
    ASSERT_EQ(0, lineGetID(h, 0, 0, LINECALLSELECT_LINE, vs, "comm/datamodem"));
    EXPECT_EQ(0u, vs->dwStringSize);
    EXPECT_GT(vs->dwNeededSize, sizeof(VARSTRING) + 4);

    // Copies the fixed part alone, without the text behind it, so the called party is set to empty
    // before the comment is made the one bad field.
    LINECALLPARAMS bad = params;
    bad.dwTotalSize = sizeof(bad);
    bad.dwCalledPartySize = 0;
    bad.dwCommentSize = 40;
    // The comment starts 8 bytes before the end of the block and claims 40, so 32 of them would
    // lie outside.
    bad.dwCommentOffset = sizeof(bad) - 8;  // runs past the block
    HCALL c2;
    EXPECT_EQ(LINEERR_INVALCALLPARAMS, lineMakeCall(h, &c2, "5551000", 0, &bad));
    // Less than the fixed part. The size is checked before the fields, so the bad comment, still
    // in place, is not what gets reported.
    bad.dwTotalSize = 100;
    EXPECT_EQ(LINEERR_STRUCTURETOOSMALL, lineMakeCall(h, &c2, "5551000", 0, &bad));
    ASSERT_GT(lineDrop(call, nullptr, 0), 0);
    ASSERT_TRUE(WaitState(call, LINECALLSTATE_IDLE));
}

TEST_F(TapiLine, OutboundCallsProgressPerCalledParty) {
    HLINEAPP app = init();
    HLINE h = open(app, 1, 6, 0x3E);
    // The number dialled decides how the party behaves. `finalState` is where the call comes to
    // rest, and `mode` is the detail sent in p2 of that state.
    struct Case {
        const char* number;
        DWORD finalState, mode;
    } cases[] = {
        {"5551000", LINECALLSTATE_CONNECTED, LINECONNECTEDMODE_ACTIVE},
        {"5550000", LINECALLSTATE_BUSY, LINEBUSYMODE_STATION},
        {"5556666", LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_BADADDRESS},
    };
    for (auto& c : cases) {
        Events().clear();
        HCALL call = 0;
        ASSERT_GT(lineMakeCall(h, &call, c.number, 0, nullptr), 0);
        ASSERT_TRUE(WaitState(call, c.finalState)) << c.number;
        EXPECT_EQ(DWORD_PTR(c.mode), Find([&](const Ev& e) { return e.msg == LINE_CALLSTATE && e.p1 == c.finalState; })->p2);
        const Ev* first = Find([&](const Ev& e) { return e.msg == LINE_CALLSTATE; });
        EXPECT_EQ(0u, first->p3);  // the creator got its handle from the function
        // Busy and disconnected calls have to be dropped as well. They do not reach IDLE by
        // themselves in this test.
        ASSERT_GT(lineDrop(call, nullptr, 0), 0);
        ASSERT_TRUE(WaitState(call, LINECALLSTATE_IDLE));
        ASSERT_EQ(0, lineDeallocateCall(call));
    }
    HCALL call;
    // A carriage return cannot be part of an address. The "?" below is refused with its own code,
    // which tells the program to prompt the user before dialling on.
    EXPECT_EQ(LINEERR_INVALADDRESS, lineMakeCall(h, &call, "555\r1000", 0, nullptr));
    EXPECT_EQ(LINEERR_DIALPROMPT, lineMakeCall(h, &call, "555?", 0, nullptr));
}

TEST_F(TapiLine, TranslateAddressAgainstTheLocation) {
    HLINEAPP app = init();
    // The expected results follow from a location in country 1, area 555. The same area leaves the
    // bare 1234567, another area gives 1 + 212 + 1234567, and another country gives 011 + 44 + 20
    // + 7946000. A number without the leading "+" passes through unchanged.
    struct Case {
        const char* in;
        const char* dialable;
        const char* displayable;
    } cases[] = {
        {"+1 (555) 1234567", "1234567", "+1 (555) 1234567"},
        {"+1 (212) 1234567", "12121234567", "+1 (212) 1234567"},
        {"+44 (20) 7946000", "01144207946000", "+44 (20) 7946000"},
        {"5551000", "5551000", "5551000"},
    };
    for (auto& c : cases) {
        alignas(4) unsigned char buf[512] = {};
        auto* out = reinterpret_cast<LINETRANSLATEOUTPUT*>(buf);
        out->dwTotalSize = sizeof(buf);
        ASSERT_EQ(0, lineTranslateAddress(app, 0, 0x20000, c.in, 0, 0, out)) << c.in;
        EXPECT_STREQ(c.displayable, reinterpret_cast<char*>(buf + out->dwDisplayableStringOffset));
        EXPECT_STREQ(c.dialable, reinterpret_cast<char*>(buf + out->dwDialableStringOffset));
    }
    alignas(4) unsigned char buf[512] = {};
    auto* out = reinterpret_cast<LINETRANSLATEOUTPUT*>(buf);
    out->dwTotalSize = sizeof(buf);
    // Line breaks are refused here as they are when dialling, so a translated number cannot bring
    // them in.
    EXPECT_EQ(LINEERR_INVALADDRESS, lineTranslateAddress(app, 0, 0x20000, "555\r\nATH", 0, 0, out));
    EXPECT_EQ(LINEERR_INVALCARD, lineTranslateAddress(app, 0, 0x20000, "5551000", 1, 0, out));
}

TEST_F(TapiLine, AssistedTelephonyGoesToTheRecipient) {
    HLINEAPP app = init();
    // The refusals follow the steps in order: no program has registered, this one has not
    // registered, it asks for a mode that cannot be registered, and then it is registered but no
    // request is waiting.
    EXPECT_EQ(TAPIERR_NOREQUESTRECIPIENT, tapiRequestMakeCall("5551000", "X", "Bob", ""));
    LINEREQMAKECALL req;
    EXPECT_EQ(LINEERR_NOTREGISTERED, lineGetRequest(app, LINEREQUESTMODE_MAKECALL, &req));
    EXPECT_EQ(LINEERR_INVALREQUESTMODE, lineRegisterRequestRecipient(app, 7, LINEREQUESTMODE_DROP, TRUE));
    ASSERT_EQ(0, lineRegisterRequestRecipient(app, 7, LINEREQUESTMODE_MAKECALL, TRUE));
    EXPECT_EQ(LINEERR_NOREQUEST, lineGetRequest(app, LINEREQUESTMODE_MAKECALL, &req));
    EXPECT_EQ(TAPIERR_INVALDESTADDRESS, tapiRequestMakeCall("", "X", "Bob", ""));
    // The name of 60 letters is longer than its field. It arrives cut to 39 characters and a
    // terminating zero, and the request is not refused for it.
    ASSERT_EQ(0, tapiRequestMakeCall("5551000", "Dialer", std::string(60, 'B').c_str(), "hello"));
    ASSERT_TRUE(WaitEvent([](const Ev& e) { return e.msg == LINE_REQUEST; }));
    // The 7 given at registration comes back as the instance of the message.
    EXPECT_EQ(7u, Find([](const Ev& e) { return e.msg == LINE_REQUEST; })->inst);
    ASSERT_EQ(0, lineGetRequest(app, LINEREQUESTMODE_MAKECALL, &req));
    EXPECT_STREQ("5551000", req.szDestAddress);
    EXPECT_EQ(39u, strlen(req.szCalledParty));
    EXPECT_STREQ("hello", req.szComment);
}

// ---------------------------------------------------------------------------
// The audio of a call: what the program plays the caller records, and what
// the caller plays the program captures, sample for sample.
TEST_F(TapiLine, AudioCrossesTheCallBothWays) {
    HLINEAPP app = init();
    open(app, 1, 6, 0x3E);
    unsigned id = 0;
    answered(1, &id);
    std::string dir = ntx::RunDir();
    std::string heard = dir + "/heard.wav", played = dir + "/played.wav";

    // A caller prompt: 2000 samples of a ramp.
    std::vector<int16_t> prompt(2000);
    // The ramp climbs by 7 from -7000 to 6993, so no two samples are alike. A lost, repeated or
    // swapped sample breaks the match.
    for (size_t i = 0; i < prompt.size(); ++i) prompt[i] = int16_t(i * 7 - 7000);
    {
        std::ofstream f(played, std::ios::binary);
        // Describes 8000 samples a second of 16-bit mono, so 16000 bytes a second. With 2000
        // samples `data` is 4000 bytes and `riff`, which counts what follows it, is 4036. The
        // header comes to 44 bytes, the figure used when the recordings are read back.
        uint32_t data = uint32_t(prompt.size() * 2), riff = 36 + data, fmt = 16, rate = 8000, bps = 16000;
        uint16_t pcm = 1, ch = 1, align = 2, bits = 16;
        f.write("RIFF", 4).write(reinterpret_cast<char*>(&riff), 4).write("WAVEfmt ", 8);
        f.write(reinterpret_cast<char*>(&fmt), 4).write(reinterpret_cast<char*>(&pcm), 2).write(reinterpret_cast<char*>(&ch), 2);
        f.write(reinterpret_cast<char*>(&rate), 4).write(reinterpret_cast<char*>(&bps), 4);
        f.write(reinterpret_cast<char*>(&align), 2).write(reinterpret_cast<char*>(&bits), 2);
        f.write("data", 4).write(reinterpret_cast<char*>(&data), 4).write(reinterpret_cast<char*>(prompt.data()), data);
    }

    ntx::tapi::AudioStream in, out, again;
    ASSERT_EQ(0u, in.open(ntx::tapi::AudioStream::Capture, ntx::tapi::AudioStream::LineDevice, 0));
    ASSERT_EQ(0u, out.open(ntx::tapi::AudioStream::Playback, ntx::tapi::AudioStream::LineDevice, 0));
    EXPECT_EQ(4u, again.open(ntx::tapi::AudioStream::Playback, ntx::tapi::AudioStream::LineDevice, 0));
    EXPECT_EQ(32u, again.open(ntx::tapi::AudioStream::Capture, ntx::tapi::AudioStream::LineDevice, 1, 7));
    EXPECT_EQ(3u, again.open(ntx::tapi::AudioStream::Capture, ntx::tapi::AudioStream::LineDevice, 1));  // line 1 not open
    // Capture runs before the caller starts to play, so the beginning of the prompt cannot be
    // missed. The recording below likewise starts before the program writes its samples.
    ASSERT_TRUE(in.start());

    ntx::switchctl::CallRef ref(sw.get(), id);
    ASSERT_TRUE(ref.record(heard));
    std::vector<int16_t> mine(1600);
    // Falls by 11 from 30000 to 12411, a range apart from the prompt's -7000 to 6993. Neither
    // sound can be mistaken for the other if a direction were crossed.
    for (size_t i = 0; i < mine.size(); ++i) mine[i] = int16_t(30000 - int(i) * 11);
    ASSERT_TRUE(out.write(mine.data(), mine.size() * 2));
    ASSERT_TRUE(ref.play(played));
    // Waits until all 3200 bytes have been taken. Stopping the recording earlier could cut the end
    // of what the program played.
    EXPECT_GE(out.consumed(mine.size() * 2, 10000), mine.size() * 2);

    // Capture until the prompt has passed.
    std::vector<int16_t> captured;
    // The prompt may have silence before it, so reading goes on for 4000 samples beyond its
    // length, 6000 in all. The limit of 400 reads ends the loop if no audio comes.
    for (int i = 0; i < 400 && captured.size() < prompt.size() + 4000; ++i) {
        auto f = in.read(200);
        const int16_t* s = reinterpret_cast<const int16_t*>(f.data());
        captured.insert(captured.end(), s, s + f.size() / 2);
    }
    // A copy of what was heard so far, while the recording goes on.
    std::string soFar = dir + "/so-far.wav";
    ASSERT_TRUE(ref.saveHeard(soFar));
    ASSERT_TRUE(ref.stop());
    // There is no recording left to copy once it has been stopped.
    EXPECT_FALSE(ref.saveHeard(soFar));
    // Looks for the whole sequence in one unbroken run, whatever comes before or after it. Silence
    // at the ends is allowed, a gap in the middle is not.
    auto contains = [](const std::vector<int16_t>& hay, const std::vector<int16_t>& needle) {
        return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
    };
    EXPECT_TRUE(contains(captured, prompt));

    std::ifstream f(heard, std::ios::binary);
    std::vector<char> wav((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_GT(wav.size(), 44u);
    std::vector<int16_t> rec((wav.size() - 44) / 2);
    memcpy(rec.data(), wav.data() + 44, rec.size() * 2);
    EXPECT_TRUE(contains(rec, mine));
    std::ifstream g(soFar, std::ios::binary);
    std::vector<char> early((std::istreambuf_iterator<char>(g)), std::istreambuf_iterator<char>());
    ASSERT_GT(early.size(), 44u);
    ASSERT_LE(early.size(), wav.size());
    // The early copy must be the beginning of the final recording. The headers are left out
    // because they hold lengths, which differ between the two files.
    EXPECT_EQ(0, memcmp(early.data() + 44, wav.data() + 44, early.size() - 44));
}

}  // namespace

// ---------------------------------------------------------------------------
// Malformed frames close only the sender's connection; the server keeps
// serving everyone else.
namespace {

// Connects to the server's socket directly, since the client library would not send broken frames.
// SOCK_SEQPACKET keeps each send as one packet, so the server sees exactly the frame given.
// Returns -1 if the connection fails; otherwise the caller closes the descriptor.
int RawConnect() {
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::string path = ntx::RunDir() + "/tapi/tapi.sock";
    memcpy(a.sun_path, path.c_str(), path.size() + 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Builds a frame of three header words (sequence, opcode, payload length) followed by the payload,
// lowest byte first. `lenDelta` makes the length lie: one word with a delta of 8 carries 4 bytes
// and claims 12.
std::vector<uint8_t> Frame(uint32_t seq, uint32_t op, std::vector<uint32_t> words, int lenDelta = 0) {
    std::vector<uint8_t> f;
    auto put = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) f.push_back(uint8_t(v >> (8 * i)));
    };
    put(seq);
    put(op);
    put(uint32_t(int(words.size() * 4) + lenDelta));
    for (uint32_t w : words) put(w);
    return f;
}

}  // namespace

TEST_F(TapiLine, MalformedFramesCloseOnlyTheirConnection) {
    HLINEAPP app = init();
    // A proper client stays connected during the whole test. Its handle is used at the end to show
    // that it was not disturbed.
    HLINE h = open(app, 1, 2, 0);
    // Each frame breaks one rule, named in `what`. With opcode 10 the first word is the NULL flag
    // of a string, so 7 is invalid there, and the second is the string's length, which 0x7FFFFFFF
    // overstates.
    struct Case {
        const char* what;
        std::vector<uint8_t> frame;
    } cases[] = {
        {"shorter than a header", {1, 2, 3}},
        {"length disagrees with the packet", Frame(1, 10, {0}, 8)},
        {"sequence 0", Frame(0, 10, {0})},
        {"unknown opcode", Frame(1, 9999, {})},
        {"string longer than the packet", Frame(1, 10, {1, 0x7FFFFFFF})},
        {"fields missing", Frame(1, 14, {1})},
        {"bad NULL flag", Frame(1, 10, {7})},
    };
    for (auto& c : cases) {
        // A new connection for every case, because the previous one has been closed by the server.
        int fd = RawConnect();
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ssize_t(c.frame.size()), send(fd, c.frame.data(), c.frame.size(), MSG_NOSIGNAL)) << c.what;
        char buf[256];
        pollfd p{fd, POLLIN, 0};
        // A closed connection also counts as readable, so poll returns as soon as the server hangs
        // up. recv then gives 0, the end of the stream, where an answer would give a positive
        // count.
        ASSERT_EQ(1, poll(&p, 1, 5000)) << c.what;
        EXPECT_EQ(0, recv(fd, buf, sizeof(buf), 0)) << c.what;  // closed, no answer
        close(fd);
    }
    std::string status;
    ASSERT_TRUE(sw->command("status", &status));
    EXPECT_NE(std::string::npos, status.find("apps=1")) << status;  // only the well-behaved one
    LINEDEVSTATUS st{};
    st.dwTotalSize = sizeof(st);
    EXPECT_EQ(0, lineGetLineDevStatus(h, &st));
    EXPECT_EQ(1u, st.dwNumOpens);
}

TEST_F(TapiLine, DataCallToTheEchoPeerCarriesBytesBothWays) {
    HLINEAPP app = init();
    HLINE h = open(app, 1, 6, 0x3E);
    LINECALLPARAMS params{};
    params.dwTotalSize = sizeof(params);
    params.dwBearerMode = LINEBEARERMODE_VOICE;
    params.dwMediaMode = LINEMEDIAMODE_DATAMODEM;
    HCALL call = 0;
    ASSERT_GT(lineMakeCall(h, &call, "5555000", 0, &params), 0);
    ASSERT_TRUE(WaitState(call, LINECALLSTATE_CONNECTED, 10000));
    HANDLE comm = CallCommHandle(call);
    ASSERT_NE(nullptr, comm);
    COMMTIMEOUTS to{};
    to.ReadIntervalTimeout = 0;
    // Makes a read give up after 200 ms without data, so the loop below takes about 10 seconds at
    // worst in its 50 tries.
    to.ReadTotalTimeoutConstant = 200;
    ASSERT_TRUE(SetCommTimeouts(comm, &to));
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(comm, "ping 123", 8, &n, nullptr));
    EXPECT_EQ(8u, n);
    std::string got;
    // Bytes may arrive in pieces, so they are gathered until the echo is complete. The comparison
    // below then covers the whole text, the greeting before the echo included.
    for (int i = 0; i < 50 && got.find("ping 123") == std::string::npos; ++i) {
        char r[64];
        DWORD k = 0;
        if (ReadFile(comm, r, sizeof(r), &k, nullptr) && k) got.append(r, k);
    }
    EXPECT_EQ("NTX data echo\r\nping 123", got);
    EXPECT_TRUE(CloseHandle(comm));
    ASSERT_GT(lineDrop(call, nullptr, 0), 0);
    ASSERT_TRUE(WaitState(call, LINECALLSTATE_IDLE));
}

TEST_F(TapiLine, AddedLinesAreAnnouncedToEveryApplication) {
    HLINEAPP app = init();
    HPHONEAPP pa;
    DWORD n;
    ASSERT_EQ(0, phoneInitialize(&pa, nullptr, Record, "P", &n));
    phoneApps.push_back(pa);
    std::string id;
    ASSERT_TRUE(sw->command("add-line \"NTX Line 3\" 5550103 --phone", &id));
    // The command answers with the new line's device id, the next one after 0 and 1. The phone
    // added with it gets id 1, as the switch had a single phone before.
    EXPECT_EQ("2", id);
    ASSERT_TRUE(WaitEvent([](const Ev& e) { return e.msg == LINE_CREATE; }));
    EXPECT_EQ(2u, Find([](const Ev& e) { return e.msg == LINE_CREATE; })->p1);
    ASSERT_TRUE(WaitEvent([](const Ev& e) { return e.msg == PHONE_CREATE; }));
    EXPECT_EQ(1u, Find([](const Ev& e) { return e.msg == PHONE_CREATE; })->p1);
    DWORD ver;
    LINEEXTENSIONID ext;
    // The new line can be used by an application that was initialised before it existed; there is
    // no need to start again.
    EXPECT_EQ(0, lineNegotiateAPIVersion(app, 2, 0x10004, 0x20000, &ver, &ext));
    HLINE h;
    EXPECT_EQ(0, lineOpen(app, 2, &h, ver, 0, 1, 2, 0, nullptr));
    std::string a;
    EXPECT_FALSE(sw->command("add-line ../etc 5550104", &a));  // names become registry keys
    // A hyphen is refused in the number of a line, which differs here from the accepted 5550103 in
    // nothing but form and value.
    EXPECT_FALSE(sw->command("add-line Line4 555-0104", &a));
}

TEST_F(TapiLine, PhoneWaveDevicesNeedThePhoneAndRunAtPace) {
    HPHONEAPP pa;
    DWORD n;
    ASSERT_EQ(0, phoneInitialize(&pa, nullptr, Record, "P", &n));
    phoneApps.push_back(pa);
    ntx::tapi::AudioStream out, in;
    // The phone is not open in this process, so its audio is refused with the same code as that of
    // a line that is not open. Opening the phone as a monitor is enough to get it.
    EXPECT_EQ(3u, out.open(ntx::tapi::AudioStream::Playback, ntx::tapi::AudioStream::PhoneDevice, 0));
    HPHONE ph;
    ASSERT_EQ(0, phoneOpen(pa, 0, &ph, 0x20000, 0, 1, PHONEPRIVILEGE_MONITOR));
    ASSERT_EQ(0u, out.open(ntx::tapi::AudioStream::Playback, ntx::tapi::AudioStream::PhoneDevice, 0));
    ASSERT_EQ(0u, in.open(ntx::tapi::AudioStream::Capture, ntx::tapi::AudioStream::PhoneDevice, 0));
    std::vector<uint8_t> tone(3200, 0x11);
    ASSERT_TRUE(out.write(tone.data(), tone.size()));
    EXPECT_EQ(tone.size(), out.consumed(tone.size(), 10000));
    ASSERT_TRUE(in.start());
    auto frame = in.read(5000);
    // Audio is handed out in frames of 320 bytes, a tenth of the 3200 written above.
    EXPECT_EQ(320u, frame.size());
    // Closing the phone ends the streams of a process that no longer holds it.
    ASSERT_EQ(0, phoneClose(ph));
    bool ended = false;
    // An empty read alone might just mean that no audio came within the 50. The stream counts as
    // ended when start() fails as well.
    for (int i = 0; i < 100 && !ended; ++i) ended = in.read(50).empty() && !in.start();  // the server closed it
    EXPECT_TRUE(ended);
}

// A reply held back until its call handle is gone still comes, once, and says so.
TEST_F(TapiLine, DelayedReplyAfterCloseNamesTheLostHandle) {
    HLINEAPP app = init();
    HLINE h = open(app, 1, 6, 0x3E);
    ASSERT_TRUE(sw->delayReply("lineAnswer", 100, 1));
    ASSERT_NE(0u, sw->placeInbound(0, {"5551234", ""}).id());
    ASSERT_TRUE(WaitEvent([](const Ev& e) { return e.msg == LINE_CALLSTATE && e.p1 == LINECALLSTATE_OFFERING; }));
    LONG id = lineAnswer(OfferedCall(1), nullptr, 0);
    ASSERT_GT(id, 0);
    // The reply is held back for 100 ms, so the line, and the call with it, is gone before it is
    // delivered.
    ASSERT_EQ(0, lineClose(h));
    LONG result = 0;
    ASSERT_TRUE(WaitReply(id, &result));
    EXPECT_EQ(LINEERR_INVALCALLHANDLE, result);
    // Pumps past the delay of 100 ms so that a second reply would be seen and counted.
    PumpUntil([] { return false; }, 150);
    int replies = 0;
    for (auto& e : Events()) replies += e.msg == LINE_REPLY;
    EXPECT_EQ(1, replies);

    // Shut down with a reply outstanding: it is freed, never dispatched.
    HLINE h2 = open(app, 2, 6, 0x3E);
    ASSERT_TRUE(sw->delayReply("lineAnswer", 100, 1));
    ASSERT_NE(0u, sw->placeInbound(0, {"5551234", ""}).id());
    ASSERT_TRUE(WaitEvent([](const Ev& e) { return e.msg == LINE_CALLSTATE && e.inst == 2 && e.p1 == LINECALLSTATE_OFFERING; }));
    ASSERT_GT(lineAnswer(OfferedCall(2), nullptr, 0), 0);
    (void)h2;
    ASSERT_EQ(0, lineShutdown(app));
    // The application is already shut down. Left in the list, it would be shut down a second time
    // by TearDown.
    apps.clear();
    Events().clear();
    // Twice the reply's delay, so a reply that survived the shutdown would have had time to
    // arrive.
    PumpUntil([] { return false; }, 200);
    EXPECT_TRUE(Events().empty());
}

TEST_F(TapiLine, ForcedCloseReachesTheOpenerOnlyThen) {
    HLINEAPP app = init();
    HLINE h = open(app, 41, 6, 0x3E);
    HCALL call = answered(41);
    // An answered voice call can be given to the modem and back.
    EXPECT_EQ(LINEERR_INVALBEARERMODE, lineSetCallParams(call, LINEBEARERMODE_DATA, 0, 0, nullptr));
    LONG id = lineSetCallParams(call, LINEBEARERMODE_PASSTHROUGH, 0, 0, nullptr);
    ASSERT_GT(id, 0);
    // The switch to the modem is finished when the bearer mode change is announced. The modem
    // handle is asked for after that, as it needs a passthrough call.
    ASSERT_TRUE(WaitEvent([&](const Ev& e) { return e.msg == LINE_CALLINFO && (e.p1 & LINECALLINFOSTATE_BEARERMODE); }));
    HANDLE comm = CallCommHandle(call);
    ASSERT_NE(nullptr, comm);
    EXPECT_TRUE(CloseHandle(comm));

    // Here the server closes the line. The opener is told with LINE_CLOSE, which it does not get
    // when it calls lineClose itself.
    ASSERT_TRUE(sw->closeLine(0));
    ASSERT_TRUE(WaitEvent([](const Ev& e) { return e.msg == LINE_CLOSE; }));
    const Ev* close = Find([](const Ev& e) { return e.msg == LINE_CLOSE; });
    EXPECT_EQ(h, close->device);
    EXPECT_EQ(41u, close->inst);
    // The line handle and the call handle died with the forced close, so using either one is
    // refused and not passed on.
    EXPECT_EQ(LINEERR_INVALLINEHANDLE, lineClose(h));
    EXPECT_EQ(LINEERR_INVALCALLHANDLE, lineDrop(call, nullptr, 0));
}

TEST_F(TapiLine, SeizedLineAndPartialDialling) {
    HLINEAPP app = init();
    HLINE h = open(app, 1, 6, 0x3E);
    HCALL call = 0;
    ASSERT_GT(lineMakeCall(h, &call, "", 0, nullptr), 0);
    ASSERT_TRUE(WaitState(call, LINECALLSTATE_DIALTONE));
    // The semicolon at the end says that more digits will follow, so the call stays in DIALING.
    // The next part has none and completes the number.
    ASSERT_GT(lineDial(call, "555;", 0), 0);
    ASSERT_TRUE(WaitState(call, LINECALLSTATE_DIALING));
    // The refused part adds nothing to the number: the called id read below is "5551000", put
    // together from the two accepted parts without the semicolon.
    EXPECT_EQ(LINEERR_INVALADDRESS, lineDial(call, "1000\r", 0));
    ASSERT_GT(lineDial(call, "1000", 0), 0);
    ASSERT_TRUE(WaitState(call, LINECALLSTATE_CONNECTED, 10000));
    alignas(4) unsigned char buf[1024] = {};
    auto* info = reinterpret_cast<LINECALLINFO*>(buf);
    info->dwTotalSize = sizeof(buf);
    ASSERT_EQ(0, lineGetCallInfo(call, info));
    EXPECT_STREQ("5551000", reinterpret_cast<char*>(buf + info->dwCalledIDOffset));
    EXPECT_EQ(DWORD(LINECALLORIGIN_OUTBOUND), info->dwOrigin);
    ASSERT_GT(lineDrop(call, nullptr, 0), 0);
    ASSERT_TRUE(WaitState(call, LINECALLSTATE_IDLE));
    ASSERT_EQ(0, lineDeallocateCall(call));

    // A seized line with no leg: dial tone, then "" connects it.
    Events().clear();
    ASSERT_GT(lineMakeCall(h, &call, nullptr, 0, nullptr), 0);
    ASSERT_TRUE(WaitState(call, LINECALLSTATE_DIALTONE));
    ASSERT_GT(lineDial(call, "", 0), 0);
    EXPECT_TRUE(WaitState(call, LINECALLSTATE_CONNECTED));
}

TEST_F(TapiLine, CallerKindsChooseTheOwnerAndReportTheirMedia) {
    HLINEAPP voice = init("Voice"), data = init("Data");
    // Voice may own or monitor, Data may own and has opened last. The two calls below show how
    // these opens are weighed for a known and for an unknown medium.
    open(voice, 1, 6, LINEMEDIAMODE_INTERACTIVEVOICE | LINEMEDIAMODE_G3FAX);
    open(data, 2, LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_DATAMODEM);

    // A data caller arrives as DATAMODEM: only the data owner matches; the other opener monitors.
    CallerOptions d;
    d.callerId = "5557777";
    d.kind = "data";
    auto dc = sw->placeInbound(0, d);
    ASSERT_TRUE(WaitEvent([](const Ev& e) { return e.msg == LINE_CALLSTATE && e.inst == 2; }));
    DWORD_PTR p = 0;
    ASSERT_NE(0u, OfferedCall(2, &p));
    EXPECT_EQ(DWORD_PTR(LINECALLPRIVILEGE_OWNER), p);
    ASSERT_TRUE(WaitEvent([](const Ev& e) { return e.msg == LINE_CALLSTATE && e.inst == 1; }));
    ASSERT_NE(0u, OfferedCall(1, &p));
    EXPECT_EQ(DWORD_PTR(LINECALLPRIVILEGE_MONITOR), p);
    dc.hangUp();
    ASSERT_TRUE(WaitState(OfferedCall(2), LINECALLSTATE_IDLE));
    // The handles are looked up in the recorded events, so they have to be returned before
    // Events() is cleared.
    lineDeallocateCall(OfferedCall(1));
    lineDeallocateCall(OfferedCall(2));

    // A fax caller is UNKNOWN until its calling tone is heard after the answer; any
    // owner takes UNKNOWN (here the most recent), and a monitor may watch the media.
    Events().clear();
    CallerOptions f;
    f.kind = "fax";
    sw->placeInbound(0, f);
    ASSERT_TRUE(WaitEvent([](const Ev& e) { return e.msg == LINE_CALLSTATE && e.inst == 1 && e.p1 == LINECALLSTATE_OFFERING; }));
    ASSERT_TRUE(WaitEvent([](const Ev& e) { return e.msg == LINE_CALLSTATE && e.inst == 2 && e.p1 == LINECALLSTATE_OFFERING; }));
    HCALL call = OfferedCall(1);
    // This is the monitor's handle, while the owner's is used for the answer on the next line. The
    // tone must be reported on the handle that asked for it.
    ASSERT_EQ(0, lineMonitorMedia(call, LINEMEDIAMODE_G3FAX | LINEMEDIAMODE_DATAMODEM));
    ASSERT_GT(lineAnswer(OfferedCall(2), nullptr, 0), 0);
    ASSERT_TRUE(WaitEvent([](const Ev& e) { return e.msg == LINE_MONITORMEDIA; }));
    const Ev* m = Find([](const Ev& e) { return e.msg == LINE_MONITORMEDIA; });
    EXPECT_EQ(call, m->device);
    EXPECT_EQ(DWORD_PTR(LINEMEDIAMODE_G3FAX), m->p1);
    std::string a;
    EXPECT_FALSE(sw->command("call 0 --kind pager", &a));
}

namespace {

// The directory's paging parties answer calls placed with the telephony
// functions too: the TAP service on a data call's port, the pager taking
// generated digits.
TEST_F(TapiLine, TheTapServiceAndThePagerAnswerTelephonyCalls) {
    HLINEAPP app = init();
    HLINE h = open(app, 1, 6, 0x3E);
    LINECALLPARAMS params{};
    params.dwTotalSize = sizeof(params);
    params.dwBearerMode = LINEBEARERMODE_VOICE;
    params.dwMediaMode = LINEMEDIAMODE_DATAMODEM;
    HCALL call = 0;
    ASSERT_GT(lineMakeCall(h, &call, "5553000", 0, &params), 0);
    ASSERT_TRUE(WaitState(call, LINECALLSTATE_CONNECTED, 10000));
    HANDLE comm = CallCommHandle(call);
    ASSERT_NE(nullptr, comm);
    COMMTIMEOUTS to{};
    // With this value and the other times at 0 a read returns at once with whatever is there. The
    // condition inside PumpUntil depends on that, as a blocking read would hold up the messages.
    to.ReadIntervalTimeout = MAXDWORD;
    ASSERT_TRUE(SetCommTimeouts(comm, &to));
    std::string got;
    // Sends one message and gathers the answer until `want` appears. `got` is emptied first, so an
    // earlier answer cannot satisfy a later step, and it is printed if the step fails.
    auto talk = [&](const std::string& say, const std::string& want) {
        DWORD n = 0;
        EXPECT_TRUE(WriteFile(comm, say.data(), DWORD(say.size()), &n, nullptr));
        got.clear();
        return PumpUntil([&] {
            char r[256];
            DWORD k = 0;
            if (ReadFile(comm, r, sizeof(r), &k, nullptr) && k) got.append(r, k);
            return got.find(want) != std::string::npos;
        });
    };
    DWORD lines = 0;
    ASSERT_TRUE(GetCommModemStatus(comm, &lines));
    EXPECT_TRUE(lines & MS_RLSD_ON);
    EXPECT_TRUE(talk("\r", "ID=")) << got;
    EXPECT_TRUE(talk("\x1bPG1\r", "\x06\r\x1b[p\r")) << got;
    // The block is pager 1 with message "A", and its checksum is the sum of the characters from
    // \x02 to \x03: 2 + 49 + 13 + 65 + 13 + 3 = 145, or 0x91, sent as "091". The literals are
    // split because a hex escape would swallow the digits that follow it.
    EXPECT_TRUE(talk("\x02" "1\rA\r\x03" "091\r", "\x06\r")) << got;
    EXPECT_TRUE(talk("\x04\r", "\x1b\x04\r")) << got;
    // The service hangs up: the call ends and the port loses its carrier.
    EXPECT_TRUE(WaitState(call, LINECALLSTATE_DISCONNECTED));
    // The port handle stays valid after the far end has gone. It reports the lost carrier and
    // still has to be closed.
    ASSERT_TRUE(GetCommModemStatus(comm, &lines));
    EXPECT_FALSE(lines & MS_RLSD_ON);
    EXPECT_TRUE(CloseHandle(comm));
    ntx::switchctl::PartyRecord rec;
    ASSERT_TRUE(sw->party("5553000", &rec));
    ASSERT_EQ(1u, rec.pages.size());
    EXPECT_EQ("A", rec.pages[0].message);
    ASSERT_GT(lineDrop(call, nullptr, 0), 0);
    ASSERT_TRUE(WaitState(call, LINECALLSTATE_IDLE));
    ASSERT_EQ(0, lineDeallocateCall(call));

    Events().clear();
    // No parameters are needed: the pager is reached by a voice call and takes its digits as
    // tones.
    ASSERT_GT(lineMakeCall(h, &call, "5554000", 0, nullptr), 0);
    ASSERT_TRUE(WaitState(call, LINECALLSTATE_CONNECTED));
    ASSERT_EQ(0, lineGenerateDigits(call, LINEDIGITMODE_DTMF, "5551234#9", 0));
    // Dropping the call before the digits have all been played would cut them short.
    ASSERT_TRUE(WaitEvent([&](const Ev& e) { return e.msg == LINE_GENERATE && e.device == call; }));
    ASSERT_GT(lineDrop(call, nullptr, 0), 0);
    ASSERT_TRUE(WaitState(call, LINECALLSTATE_IDLE));
    ASSERT_TRUE(sw->party("5554000", &rec));
    EXPECT_EQ(1u, rec.calls);
    // A "#" ends a group and stays part of it. The "9" after it forms a group of its own although
    // no "#" follows, and it is in the record by the time the call is idle.
    EXPECT_EQ((std::vector<std::string>{"5551234#", "9"}), rec.digits);
}

}  // namespace
