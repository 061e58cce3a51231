// The TAPI line layer against the telephony server and its simulated switch:
// data calls placed (also in pieces at pause characters), answered, ended by
// the far end, refused, and handed to the connection controller.
#include "spine_fixture.h"

#include "ModaraTapi.h"

#include "control/switchctl.h"

#include <afxtest.h>

using namespace spine;
using ntx::switchctl::CallerOptions;
using ntx::switchctl::Switch;

namespace {

CModaraApp theApp;

// Creates the key when it is missing, so a case can set values under a subkey such as Line1
// without preparing it first. A failed ASSERT returns from this helper only; the calling test or
// fixture goes on.
void SetDword(const char* key, const char* name, DWORD v) {
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                                             nullptr));
    RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    RegCloseKey(k);
}

// Pumps this thread's queue (TAPI's notifications come through it) until
// `pred` holds or 15 s pass.
bool PumpUntil(const std::function<bool()>& pred) {
    // The steady clock keeps the limit at 15 s even when the system time is changed during a run.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < end) {
        MSG m;
        while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
        // The predicate is tested after the queue has been emptied, so it sees the state left by
        // each notification that had already arrived.
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // One last look after the time limit, for a state that became true during the final sleep.
    return pred();
}

// Order matters in this fixture: the registry values and configure() come before the switch
// process starts, and the global TAPI state is reset after that. Tests share g_Tapi and
// g_Controller, so what SetUp does not reset here carries over from the test before.
struct TapiLayerTest : ::testing::Test {
    std::unique_ptr<Switch> sw;
    RecordingDriver driver;

    void SetUp() override {
        afx::test::Init();
        LoadDataResources();
        const char* tel = "Software\\NorvelTelvix\\Telephony";
        // Short periods keep the ringing and no-answer cases far below the 15 s limit of
        // PumpUntil; a call that nobody answers is given up after 300 ms.
        SetDword(tel, "RingPeriodMs", 40);
        SetDword(tel, "AnswerRings", 1);
        SetDword(tel, "NoAnswerMs", 300);
        SetDword(tel, "HangupToneMs", 60);
        // Runs after the common values are written, so a derived fixture can add to them or
        // replace them before the switch starts.
        configure();
        std::string e;
        sw = Switch::startProcess(&e);
        ASSERT_TRUE(sw) << e;
        g_Tapi = ModaraTapiState{};
        g_Controller.m_bTapiMode = 1;
        g_Controller.m_pScreenDriver = &driver;
        // Message boxes are answered with OK, so nothing waits for a user. The split dialling in
        // TapiPauseTest relies on this answer to go on to its second piece.
        afx::test::AnswerBoxes(IDOK);
    }
    void TearDown() override {
        // The session is stopped while the switch process and the screen driver still exist; only
        // then is the driver pointer cleared, because the driver is a member that goes away with
        // the fixture.
        StopTapi();
        g_Controller.m_pScreenDriver = nullptr;
        sw.reset();
    }
    // Hook for extra registry values. It is called from SetUp before startProcess, so an override
    // must not use sw.
    virtual void configure() {}

    // The ASSERTs here end only this helper, not the test that called it.
    void ListAndSelect() {
        ASSERT_TRUE(ListDataLines());
        ASSERT_GE(g_Tapi.nLineCount, 1);
        EXPECT_EQ(g_Tapi.hLineApp, 0u) << "the listing takes and gives back a session of its own";
        // This is an index into g_Tapi.lines, not a device ID; calls to the switch take
        // lines[0].dwDeviceID instead.
        g_Tapi.nSelectedLine = 0;
    }
    // Joins each box to "caption: text", for example "Warning: Call was shut down.", so one
    // comparison covers both parts.
    std::vector<std::string> BoxTexts() {
        std::vector<std::string> out;
        for (auto& b : afx::test::Boxes()) out.push_back(std::string(b.caption) + ": " + std::string(b.text));
        return out;
    }
};

TEST_F(TapiLayerTest, ADataCallConnectsTheControllerAndEndsWithItsPortClosed) {
    ListAndSelect();
    EXPECT_STRNE(g_Tapi.lines[0].szLineName, "");
    ASSERT_TRUE(SetTapiDialNumber("5555000"));
    ASSERT_TRUE(PlaceDataCall());
    // Placing the call returns before it is connected. The wait asks for both flags, since the
    // call state and the controller's port are separate and the text sent below needs the open
    // port.
    ASSERT_TRUE(PumpUntil([] { return g_Tapi.bConnected && g_Controller.m_bPortOpen; }));
    EXPECT_NE(TapiCommHandle(), nullptr);
    EXPECT_TRUE(g_Controller.m_bReaderRunning);

    // The echo party sends back what the terminal sends.
    g_Controller.SendText("ping over the call");
    EXPECT_TRUE(PumpUntil([&] { return driver.Text().find("ping over the call") != std::string::npos; }))
        << driver.Text();

    EXPECT_TRUE(DropDataCall());
    // Nothing is pumped between the drop and these checks, so DropDataCall must have cleared the
    // state by the time it returns.
    EXPECT_FALSE(g_Tapi.bCallInProgress);
    EXPECT_FALSE(g_Tapi.bConnected);
    EXPECT_EQ(g_Tapi.hComm, nullptr);
    EXPECT_EQ(g_Tapi.hLineApp, 0u) << "the session ends with the call";
    EXPECT_FALSE(g_Controller.m_bPortOpen);
    EXPECT_FALSE(g_Controller.m_bReaderRunning);
    // BoxTexts()[0] is evaluated only when the expectation fails, and then there is at least one
    // box to index.
    EXPECT_TRUE(afx::test::Boxes().empty()) << BoxTexts()[0];
}

// The first number fails without the no-answer flag; the second rings until the 300 ms limit and
// sets it. The line is listed once for both, so the second round also shows that a new call can be
// placed after a failed one.
TEST_F(TapiLayerTest, CallsThatDoNotConnectLeaveNoSession) {
    struct Case {
        const char* number;
        bool noAnswer;
    } cases[] = {{"5550000", false}, {"5559999", true}};
    ListAndSelect();
    for (const Case& k : cases) {
        // Cleared for each case, so the flag checked below can come only from this call.
        g_Tapi.bNoAnswer = FALSE;
        ASSERT_TRUE(SetTapiDialNumber(k.number));
        ASSERT_TRUE(PlaceDataCall()) << k.number;
        ASSERT_TRUE(PumpUntil([] { return !g_Tapi.bCallInProgress; })) << k.number;
        EXPECT_FALSE(g_Tapi.bConnected) << k.number;
        EXPECT_EQ(g_Tapi.hLineApp, 0u) << k.number;
        EXPECT_EQ(g_Tapi.bNoAnswer, k.noAnswer ? TRUE : FALSE) << k.number;
        EXPECT_FALSE(g_Controller.m_bPortOpen);
    }
}

// A line that cannot wait for a second dial tone: the number goes out in
// two pieces, with the user's OK between them.
struct TapiPauseTest : TapiLayerTest {
    // Both values must be in the registry before the switch starts, which is why they are set in
    // this hook and not in the test body.
    void configure() override {
        SetDword("Software\\NorvelTelvix\\Telephony", "LineCount", 1);
        SetDword("Software\\NorvelTelvix\\Telephony\\Line1", "DevCapFlags", 0);
    }
};

TEST_F(TapiPauseTest, APauseCharacterSplitsTheNumberAroundTheUsersOK) {
    ListAndSelect();
    // "555" and "5000" around the W make 5555000, the number the plain data call test dials.
    ASSERT_TRUE(SetTapiDialNumber("555W5000"));
    ASSERT_TRUE(PlaceDataCall());
    // The boxes are read without pumping first: the pause is shown and answered inside
    // PlaceDataCall.
    std::vector<std::string> boxes = BoxTexts();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Dialing Paused: Wait for the second dial tone");
    // Both pieces together reach the data echo party.
    EXPECT_TRUE(PumpUntil([] { return g_Tapi.bConnected && g_Controller.m_bPortOpen; }));
    DropDataCall();
}

TEST_F(TapiLayerTest, AnInboundDataCallIsAnsweredOnTheListeningLine) {
    ListAndSelect();
    ASSERT_TRUE(ListenForDataCall());
    // Listening alone already counts as a call in progress, before any caller exists.
    EXPECT_TRUE(g_Tapi.bCallInProgress);
    CallerOptions caller("5551234", "Data Caller");
    caller.kind = "data";
    auto call = sw->placeInbound(g_Tapi.lines[0].dwDeviceID, caller);
    ASSERT_NE(call.id(), 0u);
    ASSERT_TRUE(PumpUntil([] { return g_Tapi.bConnected && g_Controller.m_bPortOpen; }));
    EXPECT_EQ(g_Tapi.dwLastCallState, static_cast<DWORD>(LINECALLSTATE_CONNECTED));

    // The switch closing the line ends it all.
    ASSERT_TRUE(sw->closeLine(g_Tapi.lines[0].dwDeviceID));
    // Waits for the session handle too, because the call flag by itself does not show that the
    // session has ended.
    ASSERT_TRUE(PumpUntil([] { return !g_Tapi.bCallInProgress && g_Tapi.hLineApp == 0; }));
    std::vector<std::string> boxes = BoxTexts();
    ASSERT_FALSE(boxes.empty());
    // Only the last box is compared; others may have come before it.
    EXPECT_EQ(boxes.back(), "Warning: Call was shut down.");
    EXPECT_FALSE(g_Controller.m_bPortOpen);
}

TEST_F(TapiLayerTest, TwoReinitResultsAtStartAreShownOnceAndLeaveNoSession) {
    // Both reinit results have to be met within the single StartTapi below, since exactly one box
    // is expected for the two of them.
    ASSERT_TRUE(sw->reinitOnInitialize(2));
    EXPECT_FALSE(StartTapi());
    EXPECT_EQ(g_Tapi.hLineApp, 0u);
    EXPECT_FALSE(g_Tapi.bStarting);
    std::vector<std::string> boxes = BoxTexts();
    ASSERT_EQ(boxes.size(), 1u);
    // Compares the first 40 characters, so the rest of the message may change without breaking the
    // test.
    EXPECT_EQ(boxes[0].substr(0, 40), "Warning: A change to the system configur");
    EXPECT_TRUE(StartTapi()) << "the next start works";
}

// Twelve lines that carry data calls: the list keeps the first ten.
struct TapiTwelveLinesTest : TapiLayerTest {
    void configure() override { SetDword("Software\\NorvelTelvix\\Telephony", "LineCount", 12); }
};

TEST_F(TapiTwelveLinesTest, OnlyTheFirstTenAreListed) {
    ASSERT_TRUE(ListDataLines());
    // The list is capped while dwNumDevs keeps the full count of 12, so loops over lines must use
    // nLineCount.
    EXPECT_EQ(g_Tapi.nLineCount, TAPI_MAX_LINES);
    EXPECT_EQ(g_Tapi.dwNumDevs, 12u);
    for (int i = 0; i < g_Tapi.nLineCount; ++i) EXPECT_EQ(g_Tapi.lines[i].dwDeviceID, static_cast<DWORD>(i));
}

TEST_F(TapiLayerTest, OnlyTheAwaitedReplyEndsTheWait) {
    ListAndSelect();
    ASSERT_TRUE(SetTapiDialNumber("5555000"));
    ASSERT_TRUE(PlaceDataCall());  // a session and a call for the notices to belong to
    // Sets up a wait for request 5 by hand and then calls the callback directly, so the order of
    // replies is fixed.
    g_Tapi.lAwaitedRequest = 5;
    g_Tapi.bReplyArrived = FALSE;
    // For LINE_REPLY the first parameter is the request ID and the second its result. Request 7 is
    // not the awaited one and must leave the wait alone.
    lineCallbackFunc(0, LINE_REPLY, 0, 7, 0, 0);
    EXPECT_FALSE(g_Tapi.bReplyArrived);
    lineCallbackFunc(0, LINE_REPLY, 0, 5, static_cast<DWORD_PTR>(LINEERR_OPERATIONFAILED), 0);
    EXPECT_TRUE(g_Tapi.bReplyArrived);
    // The error is a negative value that travelled through an unsigned parameter; it has to come
    // back with its sign.
    EXPECT_EQ(g_Tapi.lReplyResult, LINEERR_OPERATIONFAILED);
    DropDataCall();
}

TEST_F(TapiLayerTest, AConnectedCallWithoutACommHandleIsDropped) {
    ListAndSelect();
    ASSERT_TRUE(SetTapiDialNumber("5559999"));  // rings on, never answers
    ASSERT_TRUE(PlaceDataCall());
    ASSERT_NE(g_Tapi.hCall, 0u);
    // A CONNECTED notice for a call whose handle lineGetID cannot give.
    HCALL real = g_Tapi.hCall;
    // The changed handle goes into both the global state and the notice, so the notice still
    // belongs to the current call while the lookup of its port fails.
    g_Tapi.hCall = real + 1000;
    lineCallbackFunc(g_Tapi.hCall, LINE_CALLSTATE, 0, LINECALLSTATE_CONNECTED, 0, 0);
    EXPECT_FALSE(g_Tapi.bConnected);
    EXPECT_EQ(g_Tapi.hComm, nullptr);
    EXPECT_FALSE(g_Controller.m_bPortOpen);
    // Checked straight after the callback, so the drop happens inside the handling of the notice.
    EXPECT_FALSE(g_Tapi.bCallInProgress);
}

TEST(TapiDialBuffer, TakesOnlyNumbersThatFitAndDial) {
    EXPECT_TRUE(SetTapiDialNumber("+1 (555) 555-4678"));
    EXPECT_STREQ(g_Tapi.szDialBuffer, "+1 (555) 555-4678");
    // 127 digits are the longest number taken. A refused number also empties the buffer, so the
    // number set before it cannot be dialled by mistake.
    EXPECT_FALSE(SetTapiDialNumber(std::string(128, '5').c_str()));
    EXPECT_STREQ(g_Tapi.szDialBuffer, "");
    EXPECT_TRUE(SetTapiDialNumber(std::string(127, '5').c_str()));
    // Line ends are refused even though the text is short enough, and the 127 digits from the line
    // above are gone afterwards.
    EXPECT_FALSE(SetTapiDialNumber("5551234\r\nATH"));
    EXPECT_STREQ(g_Tapi.szDialBuffer, "");
}

}  // namespace
