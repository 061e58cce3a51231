// The dialer's TAPI objects against a telephony server on a thread of the
// test: lines opened for interactive voice with the phone attached, inbound
// calls and their display texts, dialling, the hand-off from another owner,
// and which disconnected calls the program drops itself.
#include <DialTapi.h>

#include <Util.h>

#include "control/switchctl.h"

#include <tapi.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using ntx::switchctl::Switch;

namespace {

bool WaitUntil(const std::function<bool()>& pred, int realMs = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    while (std::chrono::steady_clock::now() < end) {
        // The test thread's own TAPI instance (the "attendant") is served here.
        MSG m;
        while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pred();
}

void FastSwitch() {
    const char* kKey = "Software\\NorvelTelvix\\Telephony";
    ASSERT_EQ(0u, dwRegSetValue(HKEY_LOCAL_MACHINE, kKey, "RingPeriodMs", DWORD(40)));
    ASSERT_EQ(0u, dwRegSetValue(HKEY_LOCAL_MACHINE, kKey, "MaxRings", DWORD(200)));
    ASSERT_EQ(0u, dwRegSetValue(HKEY_LOCAL_MACHINE, kKey, "HangupToneMs", DWORD(60)));
    ASSERT_EQ(0u, dwRegSetValue(HKEY_LOCAL_MACHINE, kKey, "AnswerRings", DWORD(1)));
}

// What reaches the user-interface side of the program, recorded.
class CTestDialTapi : public CDialTapiApp {
public:
    void AcceptHandoff(CDialCall* pCall) override {
        pCall->AddRef();
        handoffs.push_back(pCall);
    }
    void Drop(CDialCall* pCall) override {
        std::lock_guard<std::mutex> l(mu);
        drops.push_back(pCall);
    }
    void SetSpeakerOff(CDialLine* pLine) override { speakerOff.push_back(pLine); }
    size_t DropCount() {
        std::lock_guard<std::mutex> l(mu);
        return drops.size();
    }
    std::vector<CDialCall*> handoffs;  // each with a reference of its own
    std::vector<CDialCall*> drops;
    std::vector<CDialLine*> speakerOff;
    std::mutex mu;
};

class CTestObserver : public IDialObserver {
public:
    void OnAddressChanged(CDialAddr*) override { ++addressChanges; }
    void OnCallChanged(CDialCall*) override { ++callChanges; }
    void OnCallInfoChanged(CDialCall*) override { ++infoChanges; }
    void OnLineRemoved(CDialLine*) override { ++linesRemoved; }
    void OnSelectionChanged() override { ++selectionChanges; }
    CDialLine* GetSelectedLine(BOOL) override { return selected; }
    CDialAddr* GetSelectedAddress(BOOL) override { return NULL; }
    CDialCall* GetSelectedCall(BOOL) override { return NULL; }
    void Fill(const char*, int) override {}
    void Clear() override {}
    std::atomic<int> addressChanges{0}, callChanges{0}, infoChanges{0}, linesRemoved{0}, selectionChanges{0};
    CDialLine* selected = NULL;
};

// The attendant's side: a second TAPI instance of the test thread that owns
// line 0 for automated voice, answers and hands calls over.
class Attendant {
public:
    bool Open() {
        DWORD n = 0;
        if (lineInitialize(&app, nullptr, &Attendant::Callback, "Attendant", &n) != 0) return false;
        s_self = this;
        return lineOpen(app, 0, &line, 0x20000, 0, 0, LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_AUTOMATEDVOICE,
                        nullptr) == 0;
    }
    ~Attendant() {
        if (line) lineClose(line);
        if (app) lineShutdown(app);
        s_self = nullptr;
    }
    static void CALLBACK Callback(DWORD dev, DWORD msg, DWORD_PTR, DWORD_PTR p1, DWORD_PTR, DWORD_PTR p3) {
        if (msg == LINE_CALLSTATE && s_self) {
            if (p1 == LINECALLSTATE_OFFERING && p3 == LINECALLPRIVILEGE_OWNER) s_self->offered = static_cast<HCALL>(dev);
            if (p1 == LINECALLSTATE_CONNECTED && static_cast<HCALL>(dev) == s_self->offered) s_self->connected = true;
        }
    }
    HLINEAPP app = 0;
    HLINE line = 0;
    HCALL offered = 0;
    bool connected = false;
    static Attendant* s_self;
};
Attendant* Attendant::s_self = nullptr;

class DialTapi : public ::testing::Test {
protected:
    void SetUp() override {
        FastSwitch();
        std::string e;
        sw = Switch::startInProcess(&e);
        ASSERT_TRUE(sw) << e;
        tapi.SetObserver(&observer);
    }
    void TearDown() override {
        for (CDialCall* c : tapi.handoffs) c->Release();
        tapi.Stop();
        sw.reset();
    }
    CDialCall* Inbound(unsigned line, const char* id, const char* name, unsigned* callId = nullptr) {
        ntx::switchctl::CallerOptions o;
        o.callerId = id ? id : "";
        o.name = name ? name : "";
        auto c = sw->placeInbound(line, o);
        EXPECT_NE(0u, c.id());
        if (callId) *callId = c.id();
        CDialCall* call = nullptr;
        EXPECT_TRUE(WaitUntil([&] {
            CDialLine* l = tapi.GetLine(int(line));
            return l && (call = l->GetCall()) != nullptr && (call->m_dwCallState & LINECALLSTATE_OFFERING);
        }));
        return call;
    }
    std::unique_ptr<Switch> sw;
    CTestDialTapi tapi;
    CTestObserver observer;
};

TEST_F(DialTapi, StartOpensVoiceLinesAsOwnerAndAttachesThePhone) {
    ASSERT_TRUE(tapi.Start());
    ASSERT_EQ(2, tapi.GetLineCount());
    for (int i = 0; i < 2; ++i) {
        CDialLine* line = tapi.GetLine(i);
        ASSERT_NE(nullptr, line);
        EXPECT_TRUE(line->IsKindOf(RUNTIME_CLASS(CDialLine)));
        EXPECT_NE(0u, line->m_hLine);
        EXPECT_EQ(DWORD(LINECALLPRIVILEGE_OWNER | LINECALLPRIVILEGE_MONITOR), line->m_dwPrivileges);
        EXPECT_FALSE(line->GetName().IsEmpty());
        EXPECT_EQ(line, tapi.FindLineByName(line->GetName()));
        EXPECT_EQ(line, tapi.FindLineByPermanentID(line->m_dwPermanentLineID));
        ASSERT_NE(nullptr, line->GetSingleAddress());
        EXPECT_FALSE(line->GetSingleAddress()->m_strAddress.IsEmpty());
        EXPECT_EQ(nullptr, line->GetCall());
    }
    ASSERT_EQ(1, tapi.GetPhoneCount());
    CDialPhone* phone = tapi.GetPhone(0);
    ASSERT_NE(nullptr, phone);
    ASSERT_NE(nullptr, phone->m_pLine);
    EXPECT_TRUE(phone->m_pLine->HasPhone());
    EXPECT_EQ(phone, phone->m_pLine->GetPhone());
    EXPECT_EQ(DWORD(PHONEHOOKSWITCHMODE_ONHOOK), phone->m_dwSpeakerMode);
    EXPECT_EQ(nullptr, tapi.FindLineByName("no such line"));
    // Free line: the selected one when it has no call, else the first free.
    EXPECT_EQ(tapi.GetLine(0), tapi.FindFreeLine());
    observer.selected = tapi.GetLine(1);
    EXPECT_EQ(tapi.GetLine(1), tapi.FindFreeLine());
    EXPECT_FALSE(tapi.HasOwnCalls());
    EXPECT_TRUE(tapi.CheckCalls());
}

TEST_F(DialTapi, WithoutTapiEverythingAnswersEmpty) {
    EXPECT_EQ(0, tapi.GetLineCount());
    EXPECT_EQ(nullptr, tapi.GetLine(0));
    EXPECT_EQ(nullptr, tapi.FindFreeLine());
    EXPECT_TRUE(tapi.CheckCalls());
    EXPECT_FALSE(tapi.IsTapiThread());
}

TEST_F(DialTapi, InboundCallShowsCallerOrItsOriginAndIsNotDroppedWhenOnlyMonitored) {
    ASSERT_TRUE(tapi.Start());
    unsigned id1 = 0;
    CDialCall* call = Inbound(0, "5551234", "Ann Lee", &id1);
    ASSERT_NE(nullptr, call);
    EXPECT_EQ("5551234 Ann Lee", std::string(call->m_strDisplay));
    EXPECT_EQ("5551234", std::string(call->m_strCallerID));
    EXPECT_EQ(DWORD(DIAL_PROGRESS_OFFERED), call->m_dwProgress & DIAL_PROGRESS_OFFERED);
    EXPECT_FALSE(call->m_fOwn);
    EXPECT_NE(0, time_t(call->m_tStart));
    EXPECT_GT(observer.callChanges.load(), 0);
    EXPECT_EQ(call, tapi.GetLine(0)->FindActiveCall());
    // A line that holds a call is neither free nor dialled on again.
    EXPECT_EQ(tapi.GetLine(1), tapi.FindFreeLine());
    EXPECT_FALSE(tapi.GetLine(0)->DoDial(NULL, "Bob", "5551000", FALSE, FALSE));

    // The caller hangs up: a call the program does not own is left to TAPI.
    Switch* s = sw.get();
    ASSERT_TRUE(ntx::switchctl::CallRef(s, id1).hangUp());
    ASSERT_TRUE(WaitUntil([&] { return tapi.GetLine(0)->GetCall() == nullptr || (tapi.GetLine(0)->GetCall()->m_dwCallState & (LINECALLSTATE_DISCONNECTED | LINECALLSTATE_IDLE)); }));
    EXPECT_EQ(0u, tapi.DropCount());

    // Without a caller id the origin's text stands in.
    CDialCall* anon = Inbound(1, nullptr, nullptr);
    ASSERT_NE(nullptr, anon);
    EXPECT_TRUE(anon->m_strCallerID.IsEmpty());
    EXPECT_NE(0u, GetBitTextID(1, anon->m_dwOrigin));
    EXPECT_EQ(std::string(GetBitText(1, anon->m_dwOrigin)), std::string(anon->m_strDisplay));
}

TEST_F(DialTapi, DialledCallIsOwnAndDroppedByTheProgramWhenTheFarEndHangsUp) {
    ASSERT_TRUE(tapi.Start());
    CDialLine* line = tapi.GetLine(1);
    ASSERT_TRUE(line->DoDial(NULL, "Voice", "5551000", FALSE, FALSE));
    CDialCall* call = line->GetCall();
    ASSERT_NE(nullptr, call);
    EXPECT_TRUE(call->m_fOwn);
    EXPECT_TRUE(line->HasOwnCall());
    EXPECT_TRUE(tapi.HasOwnCalls());
    EXPECT_FALSE(line->GetPendingDisplay().IsEmpty());
    EXPECT_EQ("Voice", std::string(line->GetPendingName()));
    EXPECT_EQ(std::string(line->GetPendingDisplay()), std::string(call->m_strDisplay));
    EXPECT_EQ(0, std::string(call->m_strDisplay).rfind("Voice ", 0));
    ASSERT_TRUE(WaitUntil([&] { return (call->m_dwCallState & LINECALLSTATE_CONNECTED) != 0; }));
    EXPECT_TRUE(call->m_dwProgress & DIAL_PROGRESS_CONNECTED);

    // A second dial on the same line fails before TAPI is asked.
    EXPECT_FALSE(line->DoDial(NULL, NULL, "5551000", FALSE, FALSE));

    // Digits typed during the call are kept and sent.
    call->SendDigits("12");
    EXPECT_EQ("12", std::string(call->m_strDigits));
    EXPECT_GT(observer.infoChanges.load(), 0);

    // The far end goes: the program drops its own call.
    std::string calls = sw->calls();
    unsigned id = 0;
    for (size_t p = calls.find("call "); p != std::string::npos; p = calls.find("call ", p + 1)) {
        unsigned v = unsigned(strtoul(calls.c_str() + p + 5, nullptr, 10));
        if (v) id = v;
    }
    ASSERT_NE(0u, id) << calls;
    ASSERT_TRUE(ntx::switchctl::CallRef(sw.get(), id).hangUp()) << calls;
    ASSERT_TRUE(WaitUntil([&] { return tapi.DropCount() == 1; }));
    EXPECT_EQ(call, tapi.drops[0]);
    call->DoDrop();
    ASSERT_TRUE(WaitUntil([&] { return line->GetCallCount() == 0; }));
    EXPECT_TRUE(line->GetPendingDisplay().IsEmpty());
}

TEST_F(DialTapi, HandedOffCallIsTakenByOwnershipOnly) {
    // The last line opener is offered the call as owner: the attendant.
    ASSERT_TRUE(tapi.Start());
    Attendant attn;
    ASSERT_TRUE(attn.Open());
    unsigned id = 0;
    CDialCall* call = Inbound(0, "5559876", "Eve", &id);
    ASSERT_NE(nullptr, call);
    ASSERT_TRUE(WaitUntil([&] { return attn.offered != 0; }));
    ASSERT_GT(lineAnswer(attn.offered, nullptr, 0), 0);
    ASSERT_TRUE(WaitUntil([&] { return (call->m_dwCallState & LINECALLSTATE_CONNECTED) != 0; }));
    EXPECT_TRUE(tapi.handoffs.empty());
    EXPECT_FALSE(call->m_fOwn);

    ASSERT_EQ(0, lineHandoff(attn.offered, nullptr, LINEMEDIAMODE_INTERACTIVEVOICE));
    ASSERT_TRUE(WaitUntil([&] { return tapi.handoffs.size() == 1; }));
    EXPECT_EQ(call, tapi.handoffs[0]);
    ASSERT_EQ(0, lineSetCallPrivilege(attn.offered, LINECALLPRIVILEGE_MONITOR));

    // Answering a connected call only takes it; the speakerphone goes on.
    CDialLine* line = call->GetLine();
    ASSERT_TRUE(line->HasPhone());
    EXPECT_TRUE(call->DoAnswer());
    EXPECT_TRUE(call->m_fOwn);
    EXPECT_TRUE(line->IsSpeakerOn());
    std::string calls = sw->calls();
    EXPECT_NE(std::string::npos, calls.find("state=connected")) << calls;

    // The handed-off call is held by the test's reference (see
    // AcceptHandoff), so its state stays readable.
    call->DoDrop();
    EXPECT_FALSE(line->IsSpeakerOn());
    EXPECT_TRUE(WaitUntil([&] { return (call->m_dwCallState & (LINECALLSTATE_DISCONNECTED | LINECALLSTATE_IDLE)) != 0; }));
}

TEST(DialTexts, LineErrorsAndBitsMapToTheirStrings) {
    struct Case {
        LONG lError;
        UINT nID;
    };
    for (const Case& c : {Case{LINEERR_ALLOCATED, 2090}, Case{LINEERR_INUSE, 2097}, Case{LINEERR_NOMEM, 2108},
                          Case{LINEERR_TARGETNOTFOUND, 2113}, Case{LINEERR_INVALPARAM, 2114}, Case{-5, 2114}})
        EXPECT_EQ(c.nID, GetLineErrorTextID(c.lError)) << c.lError;
    // The code is part of the text of an error without a row.
    EXPECT_NE(std::string::npos, std::string(GetLineErrorText(-5)).find("FFFFFFFB"));

    // The first bit of the table's order that is set.
    EXPECT_EQ(2081u, GetBitTextID(0, LINECALLSTATE_OFFERING | LINECALLSTATE_CONNECTED));
    EXPECT_EQ(2076u, GetBitTextID(0, LINECALLSTATE_CONNECTED));
    EXPECT_EQ(2088u, GetBitTextID(0, LINECALLSTATE_UNKNOWN));
    EXPECT_EQ(2070u, GetBitTextID(1, LINECALLORIGIN_OUTBOUND | LINECALLORIGIN_INBOUND));
    EXPECT_EQ(2068u, GetBitTextID(1, LINECALLORIGIN_INBOUND));
    EXPECT_EQ(0u, GetBitTextID(1, 0));
    EXPECT_EQ(0u, GetBitTextID(2, 1));
    EXPECT_TRUE(GetBitText(1, 0).IsEmpty());
}

}  // namespace
