// The TAPI classes against a telephony server on a thread of the test: the
// TAPI thread's start and end, lines and their calls through a call's life,
// the reference counts of held calls, line requests and phones.
#include "TapiDll.h"  // for the resolver's reset only; the test calls no TAPI function by name

#include "TapiTestClasses.h"
#include "TapiTestSupport.h"

#include "control/switchctl.h"

using namespace tapiclass;
using ntx::switchctl::Switch;

namespace tapiclass {
NTX_IMPLEMENT_TEST_TAPI_CLASSES()
}

namespace {

// Sets just the two fields that the tests look at; the other caller options keep their defaults.
ntx::switchctl::CallerOptions Caller(const char* id, const char* name) {
    ntx::switchctl::CallerOptions o;
    o.callerId = id;
    o.name = name;
    return o;
}

// Each test gets a switch of its own inside this process. The TAPI thread is not part of the
// set-up: a test calls Start() itself, so it can first hide library functions with the environment
// variable.
class TapiClasses : public ::testing::Test {
protected:
    void SetUp() override {
        // The recorder is reached through a global function and outlives a test. Offers or digits
        // left from the test before would satisfy the waits of this one.
        TheSeen().Clear();
        FastSwitch();
        EnableTrace();
        ClearLog();
        std::string e;
        sw = Switch::startInProcess(&e);
        ASSERT_TRUE(sw) << e;
    }
    void TearDown() override {
        // The TAPI thread ends before the switch goes, so the release still has a server to talk
        // to. The pointer is null when a test never started the thread or has released it already.
        if (app) app->Release();
        app = nullptr;
        sw.reset();
        ::SetEnvironmentVariable("NTX_HIDE_EXPORTS_TAPI32", NULL);
        // Found and missing functions are remembered across tests. With the variable cleared, the
        // reset makes the next test look them up afresh.
        TapiDll::Reset();
    }
    void Start() {
        app = CTapiApp::QueryTapi(RUNTIME_CLASS(CTestLine), NULL, RUNTIME_CLASS(CTestCall), RUNTIME_CLASS(CTestPhone));
        ASSERT_NE(nullptr, app);
    }
    CLine* OpenLine0() {
        CLine* line = app->GetLine(0);
        EXPECT_NE(nullptr, line);
        // Owner privilege is what makes a later inbound call arrive as ours to answer; a line
        // opened as monitor alone would only watch it.
        EXPECT_EQ(0, line->Open(LINECALLPRIVILEGE_OWNER | LINECALLPRIVILEGE_MONITOR, 0x3E));
        return line;
    }
    // An inbound call on line 0, offered to this process as its owner.
    CCall* Offered(unsigned* callId = nullptr) {
        // The line has to be open with owner privilege before this point. The expectations here
        // are not fatal, so a call that does not show up in time comes back as null and the test
        // has to check for it.
        auto c = sw->placeInbound(0, Caller("5551234", "Ann Lee"));
        EXPECT_NE(0u, c.id());
        if (callId) *callId = c.id();
        CCall* call = nullptr;
        // The predicate stores the pointer while it tests it, so the last poll leaves either the
        // offered call or null in the variable.
        EXPECT_TRUE(WaitUntil([&] { return (call = TheSeen().CallIn(LINECALLSTATE_OFFERING)) != nullptr; }));
        return call;
    }
    // Takes a call from the offer to CONNECTED. Two waits are needed: Answer() returns 0 once its
    // request has been answered, while the new state is a separate message that may reach the
    // recorder later. The pointer is borrowed, with no reference added for the test.
    CCall* Answered(unsigned* callId = nullptr) {
        CCall* call = Offered(callId);
        if (!call) return nullptr;
        EXPECT_EQ(0, call->Answer());
        EXPECT_TRUE(WaitUntil([&] { return TheSeen().CountState(call, LINECALLSTATE_CONNECTED) == 1; }));
        return call;
    }
    std::unique_ptr<Switch> sw;
    CTapiApp* app = nullptr;
};

TEST_F(TapiClasses, OneTapiThreadPerProcessWithTheGivenClasses) {
    Start();
    EXPECT_EQ(app, CTapiApp::GetRunning());
    // While a thread runs, a further request gives null and not the running object. The second try
    // shows that the first refusal did not free the place.
    EXPECT_EQ(nullptr, CTapiApp::QueryTapi());
    EXPECT_EQ(nullptr, CTapiApp::QueryTapi());
    ASSERT_EQ(2, app->GetLineCount());
    EXPECT_TRUE(app->GetLine(0)->IsKindOf(RUNTIME_CLASS(CTestLine)));
    EXPECT_EQ(1u, app->GetLine(1)->m_dwDeviceID);
    // One past the last index gives null, so a loop may probe an index without asking for the
    // count first.
    EXPECT_EQ(nullptr, app->GetLine(2));
    EXPECT_EQ("00010001", std::string(app->GetLine(0)->GetLineID()));
    EXPECT_EQ("00010002", std::string(app->GetLine(1)->GetLineID()));
    EXPECT_EQ(0x00020000u, app->GetLine(0)->m_dwAPIVersion);
    EXPECT_EQ(0x00020000u, app->GetLineAPIVersion());
    ASSERT_EQ(1, app->GetLine(0)->GetAddressCount());
    EXPECT_EQ(0u, app->GetLine(0)->GetAddress(0)->m_dwAddressID);
    ASSERT_EQ(1, app->GetPhoneCount());
    EXPECT_TRUE(app->GetPhone(0)->IsKindOf(RUNTIME_CLASS(CTestPhone)));

    // A line added while the thread runs gets its object from LINE_CREATE.
    ASSERT_TRUE(sw->command("add-line Extra 5550199"));
    // The object is made on the TAPI thread, after the command has returned, so the count is
    // polled. The new line takes the next device id, 2, and the ids 0 and 1 stay as they are.
    ASSERT_TRUE(WaitUntil([&] { return app->GetLineCount() == 3; }));
    EXPECT_EQ(2u, app->GetLine(2)->m_dwDeviceID);

    CTranslateCaps* caps = app->GetTranslateCaps();
    ASSERT_NE(nullptr, caps);
    // The city code is looked up by the permanent id of the location, not by its place in the
    // list. The caps object belongs to the caller, hence the delete.
    EXPECT_EQ("555", std::string(caps->GetCityCode(caps->Get()->dwCurrentLocationID)));
    delete caps;

    // Release() comes back after the thread has run its exit code: the checks below read the
    // running pointer and the log without any wait. The pointer is cleared so that TearDown() does
    // not release it a second time.
    app->Release();
    app = nullptr;
    EXPECT_EQ(nullptr, CTapiApp::GetRunning());
    EXPECT_NE(std::string::npos, ReadLog().find("CTapiApp::~ExitInstance()"));

    // A fresh thread with the classes given then.
    app = CTapiApp::QueryTapi();
    ASSERT_NE(nullptr, app);
    // The classes of the first thread do not carry over. The exact class is compared here, since
    // IsKindOf() would accept a CTestLine as a CLine as well.
    EXPECT_EQ(RUNTIME_CLASS(CLine), app->GetLine(0)->GetRuntimeClass());
}

TEST_F(TapiClasses, MissingTapiFunctionsFailWithOperationUnavail) {
    // No library at all: no thread.
    ::SetEnvironmentVariable("NTX_HIDE_EXPORTS_TAPI32", "*");
    // The reset has to follow the change of the variable and come before the thread starts;
    // functions found earlier would otherwise still be used.
    TapiDll::Reset();
    EXPECT_EQ(nullptr, CTapiApp::QueryTapi());
    EXPECT_EQ(nullptr, CTapiApp::GetRunning());
    std::string log = ReadLog();
    // The log holds the source text of the failing call and then the error name on its own line.
    // Renaming a variable inside that call therefore changes the expected text.
    EXPECT_NE(std::string::npos, log.find("lineInitialize( &m_hLineApp, hInstance, CallBackProc, strName, &dwNumLines )\r\n\t\t\tLINEERR_OPERATIONUNAVAIL")) << log;

    // One function missing: that call fails every time, the rest work; a
    // function that comes back later is not looked up again.
    ::SetEnvironmentVariable("NTX_HIDE_EXPORTS_TAPI32", "lineGetTranslateCaps,phoneInitialize");
    // The same order as above: hide, reset, start. Clearing the log as well lets the counts
    // further down begin at zero.
    TapiDll::Reset();
    ClearLog();
    Start();
    EXPECT_EQ(0, app->GetPhoneCount());  // lines without phones
    EXPECT_EQ(nullptr, app->GetTranslateCaps());
    ::SetEnvironmentVariable("NTX_HIDE_EXPORTS_TAPI32", NULL);
    // The variable is gone but no reset followed, so the function still counts as missing.
    EXPECT_EQ(nullptr, app->GetTranslateCaps());
    log = ReadLog();
    // Three in all: one for phoneInitialize during the start and one for each of the two
    // GetTranslateCaps() calls. The next line counts the latter two alone.
    EXPECT_EQ(3u, CountOf(log, "LINEERR_OPERATIONUNAVAIL")) << log;
    EXPECT_EQ(2u, CountOf(log, "lineGetTranslateCaps( m_hLineApp, m_dwLineAPIVersion, pCaps )\r\n\t\t\tLINEERR_OPERATIONUNAVAIL"));
    EXPECT_EQ(0, OpenLine0()->Close());
}

TEST_F(TapiClasses, AnInboundCallFromOfferToIdle) {
    Start();
    CLine* line = OpenLine0();
    unsigned id = 0;
    CCall* call = Answered(&id);
    ASSERT_NE(nullptr, call);
    // The front entry is the first state recorded, the offer itself, so the owner privilege came
    // with the offer and not through the answer.
    EXPECT_EQ(DWORD(LINECALLPRIVILEGE_OWNER), TheSeen().states.front().dwPrivilege);
    EXPECT_EQ(1, line->GetConnectedCallCount());
    // The single reference is the one held by the line's map of calls. The test merely borrows the
    // pointer.
    EXPECT_EQ(1, call->GetRefCount());

    CCallInfo* info = call->GetCallInfo();
    ASSERT_NE(nullptr, info);
    EXPECT_EQ("5551234", std::string(info->GetCallerID()));
    EXPECT_EQ("Ann Lee", std::string(info->GetCallerIDName()));
    delete info;
    CCallStatus* status = call->GetCallStatus();
    ASSERT_NE(nullptr, status);
    EXPECT_EQ(DWORD(LINECALLSTATE_CONNECTED), status->Get()->dwCallState);
    delete status;
    EXPECT_EQ(1u, call->GetID_UINT("wave/in"));

    // Digit messages come only while monitoring is on, so this has to precede the key presses.
    EXPECT_EQ(0, call->MonitorDigits(LINEDIGITMODE_DTMF));
    ASSERT_TRUE(sw->command("keys " + std::to_string(id) + " 42#7 --gap 5"));
    // The digits arrive one message at a time. Comparing the whole string catches a lost, doubled
    // or swapped digit.
    EXPECT_TRUE(WaitUntil([] { return TheSeen().Digits() == "42#7"; })) << TheSeen().Digits();

    EXPECT_EQ(0, call->Drop());
    // IDLE takes the map's reference, here the last one, and the object deletes itself on the TAPI
    // thread. From this line on the pointer serves as a key into the recorder and must not be
    // followed.
    ASSERT_TRUE(WaitUntil([&] { return TheSeen().WasDeleted(call); }));
    EXPECT_EQ(1u, TheSeen().CountState(call, LINECALLSTATE_IDLE));
    EXPECT_EQ(0, line->GetCallCount());
    EXPECT_EQ(0, line->GetConnectedCallCount());
    EXPECT_EQ(0, line->Close());
    EXPECT_EQ(0, line->Close());  // closed already
}

TEST_F(TapiClasses, AHeldCallOutlivesIdleAndTheLineCloseTakesTheMapReferenceOnce) {
    Start();
    CLine* line = OpenLine0();
    CCall* call = Answered();
    ASSERT_NE(nullptr, call);
    // The count goes from 1, the map's, to 2. IDLE takes the map's share and leaves 1 for the
    // holder.
    call->AddRef();  // a script keeps it
    EXPECT_EQ(0, call->Drop());
    ASSERT_TRUE(WaitUntil([&] { return TheSeen().CountState(call, LINECALLSTATE_IDLE) == 1; }));
    // The dispatch's own reference goes right after the slot.
    ASSERT_TRUE(WaitUntil([&] { return call->GetRefCount() == 1; }));
    EXPECT_FALSE(TheSeen().WasDeleted(call));

    // A second call rings; the switch then closes the line under both.
    CCall* second = nullptr;
    sw->placeInbound(0, Caller("5559876", ""));
    // The recorder's list is written by the TAPI thread, so the loop holds its mutex. The first
    // call's own OFFERING entry is still in the list and has to be passed over, or the wait would
    // end with the wrong call.
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> g(TheSeen().mutex);
        for (auto& e : TheSeen().states)
            if (e.dwState == LINECALLSTATE_OFFERING && e.pCall != call) second = e.pCall;
        return second != nullptr;
    }));
    ASSERT_TRUE(sw->closeLine(0));
    // The close should be reported once. The second call has nothing but the map's reference and
    // is deleted; the first left the map at IDLE and must not be touched again.
    ASSERT_TRUE(WaitUntil([&] { return TheSeen().closes == 1; }));
    EXPECT_EQ(DWORD(0), line->m_hLine);
    EXPECT_TRUE(WaitUntil([&] { return TheSeen().WasDeleted(second); }));
    // The held call is still there for its holder, and goes with its release.
    EXPECT_FALSE(TheSeen().WasDeleted(call));
    // Had the close released the idle call once more, the count would have reached 0 and the
    // holder's pointer would be dead. Release() returns what is left, so the 0 below means that
    // the object is gone at once and no wait is needed.
    EXPECT_EQ(1, call->GetRefCount());
    EXPECT_EQ(0, call->Release());
    EXPECT_TRUE(TheSeen().WasDeleted(call));
    EXPECT_EQ(0, line->GetCallCount());
}

TEST_F(TapiClasses, ARequestOnTheTapiThreadReturnsMinusOneAtOnce) {
    Start();
    OpenLine0();
    // Set before the call is placed, because the offer may be handled on the TAPI thread before
    // this thread runs on.
    TheSeen().answerOnTapiThread = true;
    CCall* call = Offered();
    ASSERT_NE(nullptr, call);
    // The value 1 stands for no result yet, so the poll ends as soon as the answer made on the
    // TAPI thread has stored something else. That thread also has to deliver the reply, so waiting
    // there could never end; the request gives -1 instead.
    ASSERT_TRUE(WaitUntil([] { return TheSeen().tapiThreadAnswer != 1; }));
    EXPECT_EQ(-1, TheSeen().tapiThreadAnswer.load());
    // The request went on all the same, and its reply found no waiter.
    EXPECT_TRUE(WaitUntil([&] { return TheSeen().CountState(call, LINECALLSTATE_CONNECTED) == 1; }));
    EXPECT_TRUE(WaitUntil([] { return ReadLog().find("reply is not found") != std::string::npos; }));
    std::string log = ReadLog();
    EXPECT_NE(std::string::npos, log.find("\t\t\tCannot make this call on the TAPI thread")) << log;
    EXPECT_NE(std::string::npos, log.find("WaitCompletion( lineAnswer( m_hCall, szUserUserInfo, szUserUserInfo ? lstrlen( szUserUserInfo ): 0 ) )"));
    // A reply without a waiter is logged and dropped. If it were kept, a later request could be
    // matched with a stale reply.
    EXPECT_EQ(0, app->GetLine(0)->GetKeptReplyCount());
    EXPECT_EQ(0, call->Drop());
}

TEST_F(TapiClasses, MakeCallDialsOnlyForAnEmptyVoiceDestination) {
    Start();
    CLine* line = OpenLine0();
    // Counts the dial requests in the switch's log since its start, so the number grows over the
    // test. The blanks around the name keep longer names from matching.
    auto dials = [&] {
        std::string log;
        sw->command("log", &log);
        return CountOf(log, " lineDial ");
    };

    CCall* call = nullptr;
    EXPECT_EQ(0, line->MakeCall("", 0, NULL, &call));
    ASSERT_NE(nullptr, call);
    EXPECT_EQ(1u, dials());
    EXPECT_TRUE(WaitUntil([&] { return line->GetConnectedCallCount() == 1; }));
    EXPECT_EQ(0, call->Drop());
    // The switch allows one call per line, so the next MakeCall() has to wait until this call is
    // gone.
    ASSERT_TRUE(WaitUntil([&] { return TheSeen().WasDeleted(call); }));

    // Passthrough: no dialling.
    LPLINECALLPARAMS params = line->CreateCallParams(NULL, NULL, NULL, NULL, NULL);
    // A fresh parameter block has bearer and media mode at zero, so both are filled in here. The
    // total of dial requests then has to stay at 1.
    params->dwBearerMode = LINEBEARERMODE_PASSTHROUGH;
    params->dwMediaMode = LINEMEDIAMODE_DATAMODEM;
    call = nullptr;
    EXPECT_EQ(0, line->MakeCall("", 0, params, &call));
    // The block stays the caller's after MakeCall() and is freed with the function that pairs with
    // CreateCallParams().
    CTapiApp::FreeCallParams(params);
    ASSERT_NE(nullptr, call);
    EXPECT_EQ(1u, dials());
    EXPECT_EQ(0, call->Drop());
    ASSERT_TRUE(WaitUntil([&] { return TheSeen().WasDeleted(call); }));

    // The dialling fails: no call object stays for the new call.
    ASSERT_TRUE(sw->failNext("lineDial", 0x80000048, 1));
    // A pointer that is not null at the start shows that MakeCall() itself clears it on failure.
    // NULL as the destination counts as empty too, so this call gets as far as the dialling that
    // is set to fail.
    call = reinterpret_cast<CCall*>(1);
    EXPECT_EQ(LINEERR_OPERATIONFAILED, line->MakeCall(NULL, 0, NULL, &call));
    EXPECT_EQ(nullptr, call);
    // The call existed before its dialling failed, and its removal from the map may finish after
    // MakeCall() has returned.
    EXPECT_TRUE(WaitUntil([&] { return line->GetCallCount() == 0; }));
}

TEST_F(TapiClasses, LineRequestsAndDeviceIds) {
    Start();
    CLine* line = app->GetLine(0);
    CAddress* address = line->GetAddress(0);
    EXPECT_EQ(DWORD(-1), address->GetNumRings());  // closed
    // Monitor privilege without any media mode is enough for the settings and queries below. On
    // the closed line the same query gave DWORD(-1).
    ASSERT_EQ(0, line->Open(LINECALLPRIVILEGE_MONITOR, 0));
    EXPECT_EQ(0, address->SetNumRings(4));
    EXPECT_EQ(4u, address->GetNumRings());
    CAddressCaps* acaps = address->GetAddressCaps();
    ASSERT_NE(nullptr, acaps);
    delete acaps;
    CAddressStatus* astatus = address->GetAddressStatus();
    ASSERT_NE(nullptr, astatus);
    delete astatus;
    CLineStatus* status = line->GetLineDevStatus();
    ASSERT_NE(nullptr, status);
    EXPECT_EQ(1u, status->Get()->dwNumOpens);
    delete status;

    EXPECT_EQ(1u, line->GetID_UINT("wave/in"));
    EXPECT_EQ(1u, line->GetID_UINT("wave/out"));
    // Zero is a valid device id, which is why a failed lookup has to give DWORD(-1) and not 0.
    EXPECT_EQ(0u, line->GetID_UINT("tapi/line"));
    ClearLog();
    EXPECT_EQ(DWORD(-1), line->GetID_UINT("bogus/class"));
    // The string form gives an empty string on failure, never null here, so it can go straight
    // into std::string. Together with the lookup above that makes the two log lines counted below.
    EXPECT_EQ("", std::string(line->GetID_String("bogus/class")));
    std::string log = ReadLog();
    EXPECT_EQ(2u, CountOf(log, "CLine::GetCommID()\tERROR - no 'bogus/class' device id")) << log;
    EXPECT_NE(std::string::npos, log.find("LINEERR_INVALDEVICECLASS"));

    CTranslateOutput* out = line->TranslateAddress("+1 (555) 12345", 0, 0);
    ASSERT_NE(nullptr, out);
    // The area code 555 is the city code of the current location, as the first test reads it, so
    // only the local part is left to dial.
    EXPECT_EQ("12345", std::string(out->GetDialableString()));
    delete out;
    // Letters become keypad digits before the translation.
    out = line->TranslateAddress("555-CALL", 0, 0);
    ASSERT_NE(nullptr, out);
    // C and A are on key 2, L is on key 5, so CALL becomes 2255. The number has no leading plus
    // sign and keeps its hyphen.
    EXPECT_EQ("555-2255", std::string(out->GetDialableString()));
    delete out;
    EXPECT_EQ(0, line->Close());
}

TEST_F(TapiClasses, PhonesOpenReportStatesAndWaitForTheirRequests) {
    Start();
    CPhone* phone = app->GetPhone(0);
    ASSERT_NE(nullptr, phone);
    // Closing a phone that was never opened succeeds, just as the second close at the end does.
    EXPECT_EQ(0, phone->Close());
    ASSERT_EQ(0, phone->Open(PHONEPRIVILEGE_OWNER));
    EXPECT_EQ(DWORD(PHONEPRIVILEGE_OWNER), phone->m_dwPrivilege);
    CVarString* id = phone->GetID("tapi/line");
    ASSERT_NE(nullptr, id);
    EXPECT_EQ(0u, id->GetDWORD());
    delete id;

    // The request waits for its reply, but the change of the hook is reported in a message of its
    // own, so the recorder is polled after it.
    EXPECT_EQ(0, phone->SetHookSwitch(PHONEHOOKSWITCHDEV_SPEAKER, PHONEHOOKSWITCHMODE_MICSPEAKER));
    EXPECT_TRUE(WaitUntil([] {
        std::lock_guard<std::mutex> g(TheSeen().mutex);
        // An entry packs two values into one number: the state in the high word and the hook mode
        // in the low word.
        for (DWORD s : TheSeen().phoneStates)
            if (s == ((DWORD(PHONESTATE_SPEAKERHOOKSWITCH) << 16) | PHONEHOOKSWITCHMODE_MICSPEAKER)) return true;
        return false;
    }));
    DWORD devs = 0;
    EXPECT_EQ(0, phone->GetHookSwitch(&devs));
    // The result is a mask with a bit for each device that is off hook. Only the speaker was
    // switched, so the handset and headset bits have to be clear.
    EXPECT_EQ(DWORD(PHONEHOOKSWITCHDEV_SPEAKER), devs);
    EXPECT_EQ(0, phone->SetVolume(PHONEHOOKSWITCHDEV_SPEAKER, 0x4000));
    DWORD volume = 0;
    EXPECT_EQ(0, phone->GetVolume(PHONEHOOKSWITCHDEV_SPEAKER, &volume));
    EXPECT_EQ(0x4000u, volume);
    // Device and value both differ from the volume request above, so a mix-up of the two settings
    // would show.
    EXPECT_EQ(0, phone->SetGain(PHONEHOOKSWITCHDEV_HANDSET, 0x1234));
    DWORD gain = 0;
    EXPECT_EQ(0, phone->GetGain(PHONEHOOKSWITCHDEV_HANDSET, &gain));
    EXPECT_EQ(0x1234u, gain);
    EXPECT_EQ(PHONEERR_OPERATIONUNAVAIL, phone->DevSpecific(NULL, 0));
    CPhoneStatus* status = phone->GetStatus();
    ASSERT_NE(nullptr, status);
    EXPECT_EQ(1u, status->Get()->dwNumOwners);
    delete status;
    EXPECT_EQ(0, phone->Close());
    EXPECT_EQ(DWORD(0), phone->m_hPhone);
    EXPECT_EQ(0, phone->Close());
}

}  // namespace

namespace {

// Collects requests for comparison. The mutex is needed because a request comes in on another
// thread while the test polls Count().
class CRecipient : public IRequestRecipient {
public:
    void OnRequest(LINEREQMAKECALL* p) override {
        std::lock_guard<std::mutex> g(mutex);
        // The texts are copied into one string, so nothing of the structure is kept after the call
        // and a single comparison checks all four fields and their order.
        requests.push_back(std::string(p->szDestAddress) + "|" + p->szAppName + "|" + p->szCalledParty + "|" + p->szComment);
    }
    size_t Count() {
        std::lock_guard<std::mutex> g(mutex);
        return requests.size();
    }
    std::mutex mutex;
    std::vector<std::string> requests;
};

TEST_F(TapiClasses, AssistedTelephonyRequestsReachTheRecipient) {
    Start();
    CRecipient recipient;
    EXPECT_EQ(0, app->RegisterRequestRecipient(&recipient));
    EXPECT_EQ(0, tapiRequestMakeCall("5551000", "Dialer", "Bob", "hello"));
    ASSERT_TRUE(WaitUntil([&] { return recipient.Count() == 1; }));
    EXPECT_EQ("5551000|Dialer|Bob|hello", recipient.requests[0]);
    EXPECT_NE(std::string::npos, ReadLog().find("szDestAddress = '5551000', szAppName = 'Dialer', szCalledParty = 'Bob', szComment = 'hello'"));
}

TEST_F(TapiClasses, TheDisplayNameOfAnyOtherProgramIsItsFileName) {
    // No thread is started for this. The expected text is the name of the test program itself, so
    // renaming that program means changing it here.
    EXPECT_EQ("util_tapi_line_test", std::string(CTapiApp::GetTapiAppDisplayName()));
}

TEST_F(TapiClasses, LossOfTheServerClosesTheLinesAndReleasesTheirCallsOnce) {
    Start();
    CLine* line = OpenLine0();
    CCall* held = Answered();
    ASSERT_NE(nullptr, held);
    held->AddRef();
    // No message from the switch announces this close; the lost connection alone has to lead to
    // it. The held call has two references at this point, the map's and the one added above.
    sw->stopServer();
    ASSERT_TRUE(WaitUntil([] { return TheSeen().closes == 1; }));
    EXPECT_EQ(DWORD(0), line->m_hLine);
    // The map's reference went at the close; the holder's is left.
    EXPECT_EQ(1, held->GetRefCount());
    EXPECT_FALSE(TheSeen().WasDeleted(held));
    {
        std::lock_guard<std::mutex> g(TheSeen().mutex);
        // The loss shows as a closed line, not as a request to start TAPI again.
        for (DWORD s : TheSeen().lineDevStates) EXPECT_NE(DWORD(LINEDEVSTATE_REINIT), s);
    }
    EXPECT_EQ(0, held->Release());
    EXPECT_TRUE(TheSeen().WasDeleted(held));
    EXPECT_EQ(0, line->Close());
}

TEST(TapiNoLines, AMachineWithoutLinesStartsNoTapiThread) {
    EnableTrace();
    ClearLog();
    FastSwitch();
    // The count has to be in the registry before the switch starts. That is why this test does not
    // use the fixture, whose set-up would start one first.
    ASSERT_EQ(0u, dwRegSetValue(HKEY_LOCAL_MACHINE, "Software\\NorvelTelvix\\Telephony", "LineCount", DWORD(0)));
    std::string e;
    auto sw = Switch::startInProcess(&e);
    ASSERT_TRUE(sw) << e;
    EXPECT_EQ(nullptr, CTapiApp::QueryTapi());
    EXPECT_EQ(nullptr, CTapiApp::GetRunning());
    std::string log = ReadLog();
    EXPECT_NE(std::string::npos, log.find("CTapiApp::InitInstance()\tERROR - No lines are found.")) << log;
    // A start that fails in InitInstance() still runs the exit code, so what was set up before the
    // failure gets its clean-up.
    EXPECT_NE(std::string::npos, log.find("CTapiApp::~ExitInstance()"));
}

}  // namespace

namespace {

TEST_F(TapiClasses, OpeningALineTakesOverTheCallsAlreadyOnIt) {
    Start();
    auto ref = sw->placeInbound(0, Caller("5551234", ""));
    // The wait asks the switch and not the recorder: the line is still closed here, so this
    // process has not been told of the call.
    ASSERT_TRUE(ref.waitState("offering", 5000));
    CLine* line = app->GetLine(0);
    ASSERT_EQ(0, line->Open(LINECALLPRIVILEGE_MONITOR, 0));
    // Checked without a wait, so Open() itself has to enter the existing calls in the map before
    // it returns.
    EXPECT_EQ(1, line->GetCallCount());
    ASSERT_TRUE(ref.hangUp());
    EXPECT_TRUE(WaitUntil([&] { return line->GetCallCount() == 0; }));
}

TEST_F(TapiClasses, RequestsThatTheLibraryLacksLeaveTheReferenceCountsAsTheyWere) {
    Start();
    CLine* line = OpenLine0();
    CCall* call = Answered();
    ASSERT_NE(nullptr, call);
    CCall* other = nullptr;
    // The switch allows one call per line: a second one is refused and gets
    // no object.
    EXPECT_EQ(LINEERR_CALLUNAVAIL, line->MakeCall("", 0, NULL, &other));
    EXPECT_EQ(nullptr, other);
    // Three of these requests take a second call. The same call is passed in both roles, so a
    // reference left over for either one would show in the single count compared below.
    struct {
        const char* name;
        std::function<LONG()> request;
    } cases[] = {
        {"SwapHold", [&] { return call->SwapHold(call); }},
        {"AddToConference", [&] { return call->AddToConference(call); }},
        {"CompleteTransfer", [&] { return call->CompleteTransfer(call); }},
        {"Hold", [&] { return call->Hold(); }},
        {"Accept", [&] { return call->Accept(NULL); }},
    };
    for (auto& c : cases) {
        // The count is read again for each case, so one failing case does not spoil the next.
        int before = call->GetRefCount();
        EXPECT_EQ(LINEERR_OPERATIONUNAVAIL, c.request()) << c.name;
        EXPECT_EQ(before, call->GetRefCount()) << c.name;
    }
    // Not null at the start, so the check below proves that the failed transfer cleared it. The
    // call count then shows that no consultation call was left in the map.
    CCall* consult = reinterpret_cast<CCall*>(1);
    EXPECT_EQ(LINEERR_OPERATIONUNAVAIL, call->SetupTransfer("5551000", 0, NULL, &consult));
    EXPECT_EQ(nullptr, consult);
    EXPECT_EQ(1, line->GetCallCount());
    EXPECT_EQ(0, call->Drop());
}

}  // namespace
