// The screening status of one call: the state table, the texts and buttons it
// shows on the panel and in the dial dialog, the ring, the recording time,
// and the replies that reach an attendant over the real link.
#include "DialStatus.h"
#include "DialTapi.h"
#include "RealTimeSound.h"

#include "../../OrbLink/tests/LinkFakes.h"

#include <afxcmn.h>
#include <afxext.h>
#include <afxtest.h>
#include <gtest/gtest.h>
#include <mmsystem.h>
#include <ntx_kernel_ext.h>
#include <ntx_mm_test.h>
#include <windows.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace fakes;
using ntx::mm::test::NullSound;

// Writes every call into one list, so a test can check the order and the absence of calls as well
// as their texts. Tests clear the list before the step they look at. Name and number are joined by
// one blank, so an empty name leaves two blanks after "caller".
struct View : IDialStatusView {
    std::vector<std::string> calls;
    void SetStatusText(const char* sz) override { calls.push_back(std::string("status ") + sz); }
    void SetCallerTexts(const char* szName, const char* szNumber) override {
        calls.push_back(std::string("caller ") + szName + " " + szNumber);
    }
    void ClearCallTexts() override { calls.push_back("clear"); }
    void ShowStatusPanel(CDialLine*) override { calls.push_back("show panel"); }
    void HideStatusPanel(CDialLine*) override { calls.push_back("hide panel"); }
};

// The switches and counters of the surroundings: a test sets dnd, attnUp or current to choose the
// conditions, and reads forward, rings and stops to see what the status object asked for. FindLine
// compares ids as exact strings.
struct Site : CDialStatusSite {
    std::vector<std::pair<std::string, CDialLine*>> lines;
    CDialLine* current = nullptr;
    BOOL dnd = FALSE;
    int forward = 0, rings = 0, stops = 0;
    bool attnUp = true;
    CRealTimeSound player;

    CDialLine* FindLine(const char* szLineId) override {
        for (auto& l : lines)
            if (l.first == szLineId) return l.second;
        return nullptr;
    }
    BOOL IsDND() override { return dnd; }
    void BringForward() override { ++forward; }
    CDialLine* CurrentLine() override { return current; }
    // While attnUp is true this is a real connection over the link to the fake attendant served by
    // SetUp; a null stands for an attendant that can't be reached.
    CAttn* ConnectAttn() override { return attnUp ? CAttn::Connect() : nullptr; }
    void PlayRing() override { ++rings; }
    void StopSounds() override { ++stops; }
    CRealTimeSound& Player() override { return player; }
};

// The fake's context handle: it has to be non-null to count as open, and nothing dereferences it.
void* const kOne = reinterpret_cast<void*>(1);

class DialStatusTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("NTX_SOUND", "null", 1);
        // Time stands still until a test advances it, which makes the elapsed seconds of a
        // recording exact.
        NtxClockInstall(NTX_CLOCK_MANUAL);
    }
    void SetUp() override {
        afx::test::Init();
        afx::test::Reset();
        NullSound::reset();
        HMODULE lib = LoadLibrary("NTXRes.dll");
        ASSERT_NE(lib, nullptr) << "NTXRes is built beside the tests";
        AfxSetResourceHandle(lib);
        line1.m_dwPermanentLineID = 0x2A;
        line2.m_dwPermanentLineID = 0x1234ABCD;
        site.lines = {{"0000002A", &line1}, {"1234ABCD", &line2}};
        site.current = &line1;
        oldSite = CDialStatusSite::Set(&site);
        CDialStatusSite::SetView(&view);
        On<IAttnLink_IAttnLink_proc>() = [](RPC_BINDING_HANDLE, HAttnLink* ctx) { *ctx = kOne; };
        On<IAttnLink_SetUserReply_proc>() = [this](HAttnLink, const char* line, LONG reply, const char* text) {
            std::lock_guard<std::mutex> lock(mu);
            replies.push_back(std::string(line) + " " + std::to_string(reply) + " [" + text + "]");
            return 0u;
        };
        ASSERT_EQ(0, Serve(FakeAttnIf()));
        frame = new CFrameWnd;  // deletes itself when destroyed
        ASSERT_TRUE(frame->Create(NULL, "phone"));
        // The dialog template comes from the resource library, so the resource handle must be set
        // before this, and the parent frame must exist.
        ASSERT_TRUE(panel.Create(692, frame));
    }
    void TearDown() override {
        // The status object goes first because its destructor still calls the view and clears the
        // line's pointer; the panel, the site and the view must all be there for that.
        status.reset();
        panel.DestroyWindow();
        // Null when SetUp stopped at an earlier assertion.
        if (frame) frame->DestroyWindow();
        site.player.Close(CDialStatus::LIVE_CHANNEL);
        // Serving ends before the fakes are cleared, so no call can reach an emptied one.
        StopServing(FakeAttnIf());
        FAKES_CLEAR(IATTNLINK_PROCS)
        CDialStatusSite::SetView(nullptr);
        CDialStatusSite::Set(oldSite);
        afx::test::PumpUntilIdle();
    }

    // Makes the fixture's status object anew and attaches it. The object before it is deleted on
    // the way, so a reference from an earlier call is dead after the next one. The old object is
    // gone before the new one attaches, so the two never compete for a line.
    CDialStatus& Attached(const char* szLine = "0000002A", BOOL fTransfer = TRUE, bool withPanel = false) {
        status.reset(new CDialStatus);
        if (withPanel) status->Activate(&panel);
        status->AttachToLine("Default", szLine, fTransfer);
        return *status;
    }
    std::vector<std::string> Replies() {
        std::lock_guard<std::mutex> lock(mu);
        return replies;
    }
    CString Text(int id) {
        char sz[512] = "";
        ::GetDlgItemText(panel.m_hWnd, id, sz, sizeof sz);
        return sz;
    }
    bool Enabled(int id) { return ::IsWindowEnabled(::GetDlgItem(panel.m_hWnd, id)) != FALSE; }
    // Listen, reject, transfer, abort, play name.
    std::string Buttons() {
        // One digit for each button in the order above, 1 for enabled: "11100" means that listen,
        // reject and transfer can be pressed.
        std::string s;
        for (int id : {IDC_CS_LISTEN, IDC_CS_REJECT, IDC_CS_TRANSFER, IDC_CS_ABORT, IDC_CS_PLAY_NAME})
            s += Enabled(id) ? '1' : '0';
        return s;
    }
    int BarPos() { return (int)::SendDlgItemMessage(panel.m_hWnd, IDC_CS_PROGRESS, PBM_GETPOS, 0, 0); }
    std::pair<int, int> BarRange() {
        // The progress bar returns its low limit for TRUE and its high limit for FALSE.
        return {(int)::SendDlgItemMessage(panel.m_hWnd, IDC_CS_PROGRESS, PBM_GETRANGE, TRUE, 0),
                (int)::SendDlgItemMessage(panel.m_hWnd, IDC_CS_PROGRESS, PBM_GETRANGE, FALSE, 0)};
    }
    // Expected texts are read from the same string table as the shown ones, so most tests check
    // which text is chosen, not its wording.
    static CString Str(UINT id) {
        CString s;
        s.LoadString(id);
        return s;
    }
    // Both numbers are passed whatever the text holds; formatting ignores those it has no place
    // for, so plain texts use the same path with zeros.
    static CString Fmt(UINT id, int a, int b) {
        CString s;
        s.Format(Str(id), a, b);
        return s;
    }

    CDialLine line1, line2;
    Site site;
    View view;
    CFrameWnd* frame = nullptr;
    CDialog panel;
    std::unique_ptr<CDialStatus> status;
    CDialStatusSite* oldSite = nullptr;
    std::mutex mu;
    std::vector<std::string> replies;
};

TEST_F(DialStatusTest, EachStateShowsItsTextAndStatesOutsideTheTableChangeNothing) {
    CDialStatus& st = Attached();
    st.Activate(&panel);
    // A state with its parameter, then the id of the expected text and the numbers it shows. Ring
    // packs two numbers into one parameter: 0x00040001 has 1 in the low word and 4 in the high
    // word, giving ring 1 of 4. The user's reply is a character code, passed to the text as it is.
    struct Case {
        LONG state, lParam;
        UINT id;
        int a, b;
    } cases[] = {
        {CCallScreen::Ring, 0x00040001, 2024, 1, 4},
        {CCallScreen::Answering, 0, 2014, 0, 0},
        {CCallScreen::PlayingGreeting, 0, 2019, 0, 0},
        {CCallScreen::StartingDialer, 0, 2015, 0, 0},
        {CCallScreen::TransferingCall, 0, 2025, 0, 0},
        {CCallScreen::PagerSENT, 0, 2346, 0, 0},
        {CCallScreen::CSS_USERREPLIED, '5', 20094, '5', 0},
        {CCallScreen::CSS_CALLCOMPLETED, 0, 20096, 0, 0},
    };
    for (const auto& c : cases) {
        view.calls.clear();
        st.SetCallState(c.state, c.lParam);
        const CString want = Fmt(c.id, c.a, c.b);
        // The same text has to arrive in three places: the object, the panel's control and the
        // view, the last with exactly one call.
        EXPECT_STREQ(want, st.GetStatusText()) << c.state;
        EXPECT_STREQ(want, Text(IDC_CS_STATUS)) << c.state;
        EXPECT_EQ(std::vector<std::string>{"status " + std::string(want)}, view.calls) << c.state;
    }
    // Pins the wording once, since two strings that both failed to load would also compare equal.
    EXPECT_STREQ("Ringing: ring 1 of 4.", Fmt(2024, 1, 4));

    const std::string before = Buttons();
    const int rings = site.rings;
    view.calls.clear();
    // One number past the table, a negative one and the largest LONG: an index taken without a
    // check would read outside the table for each of them.
    for (LONG bad : {34L, -1L, 0x7FFFFFFFL}) st.SetCallState(bad, 0);
    EXPECT_STREQ(Fmt(20096, 0, 0), st.GetStatusText());
    EXPECT_EQ(before, Buttons());
    EXPECT_EQ(rings, site.rings);
    EXPECT_TRUE(view.calls.empty());
}

TEST_F(DialStatusTest, AttachFindsTheLineByItsIdAndBringsThePhoneForward) {
    CDialStatus& st = Attached("1234ABCD", FALSE);
    EXPECT_EQ(&line2, st.GetLine());
    EXPECT_EQ(&st, line2.m_pDialStatus);
    EXPECT_EQ(nullptr, line1.m_pDialStatus);
    EXPECT_STREQ("1234ABCD", st.GetLineId());
    EXPECT_EQ(1, site.forward);
    // The exact list also shows that attaching sends no status or caller text of its own.
    EXPECT_EQ(std::vector<std::string>{"show panel"}, view.calls);
    const CDialStatus::Snapshot s = st.GetSnapshot();
    EXPECT_FALSE(s.fTransfer) << "the attendant can't transfer this call";
    EXPECT_FALSE(s.fPlayName);
    EXPECT_TRUE(s.fListen && s.fReject) << "offered from the start of a screening";

    // The end of the notice takes the call off the line; the line was not
    // the current one, so the dial dialog's texts stay.
    view.calls.clear();
    st.DetachFromLine();
    EXPECT_EQ(nullptr, line2.m_pDialStatus);
    // Detaching clears the line's pointer to the call, while the status object still remembers
    // which line it had.
    EXPECT_EQ(&line2, st.GetLine());
    EXPECT_EQ(std::vector<std::string>{"hide panel"}, view.calls);
}

TEST_F(DialStatusTest, ALineIdThatMatchesNoLineLeavesTheCallUnattached) {
    // Lower case, missing zeros, a trailing blank, an empty id and a well-formed id of no line:
    // none is normalized into a match.
    for (const char* id : {"0000002a", "2A", "0000002A ", "", "FFFFFFFF"}) {
        CDialStatus st;
        st.AttachToLine("Default", id, TRUE);
        EXPECT_FALSE(st.IsAttached()) << id;
        EXPECT_EQ(nullptr, st.GetLine()) << id;
        // States still update the texts; a reply has nowhere to go.
        st.SetCallState(CCallScreen::Answering, 0);
        EXPECT_STREQ(Fmt(2014, 0, 0), st.GetStatusText());
        st.OnReject();
    }
    EXPECT_EQ(nullptr, line1.m_pDialStatus);
    EXPECT_EQ(0, site.forward);
    // Although the object's own text changed in each round, an unattached call sends nothing to
    // the view.
    EXPECT_TRUE(view.calls.empty());
    EXPECT_TRUE(Replies().empty());
}

TEST_F(DialStatusTest, DoNotDisturbShowsTheTextButNeitherRingsNorBringsThePhoneForward) {
    // Set before attaching, because attaching itself would otherwise show the panel and bring the
    // phone forward.
    site.dnd = TRUE;
    CDialStatus& st = Attached();
    st.SetCallState(CCallScreen::Ring, 0x00040001);
    EXPECT_STREQ(Fmt(2024, 1, 4), st.GetStatusText());
    EXPECT_EQ(0, site.rings);
    EXPECT_EQ(0, site.forward);
    EXPECT_EQ(std::vector<std::string>{"status " + std::string(Fmt(2024, 1, 4))}, view.calls) << "no panel";

    // The setting is looked up at each ring, so the same attached call starts ringing once it is
    // switched off. The two rings below give a count of exactly 2, as the first was silent.
    site.dnd = FALSE;
    st.SetCallState(CCallScreen::Ring, 0x00040002);
    st.SetCallState(CCallScreen::Ring, 0x00040003);
    EXPECT_EQ(2, site.rings) << "each ring restarts the sound";
}

TEST_F(DialStatusTest, FaxProgressShowsThePageCountedFromOneAndMovesTheBar) {
    CDialStatus& st = Attached();
    st.Activate(&panel);
    st.SetCallState(CCallScreen::FaxOut, 0);
    EXPECT_EQ("00010", Buttons()) << "only abort during a fax";
    EXPECT_EQ(std::make_pair(0, 100), BarRange());
    // The high word is the number of pages and the low word the page counted from zero: 5 and 1
    // are shown as page 2 of 5.
    st.SetCallState(CCallScreen::FaxPage, (5 << 16) | 1);
    // This parameter is a percentage and carries no page, so the text depends on the page numbers
    // kept from the state before.
    st.SetCallState(CCallScreen::Fax_T_PHASE_C, 40);
    EXPECT_STREQ(Fmt(2330, 2, 5), Text(IDC_CS_STATUS));
    EXPECT_STREQ("Fax: sending page 2 of 5.", Fmt(2330, 2, 5));
    EXPECT_EQ(40, BarPos());
    st.SetCallState(CCallScreen::Fax_T_PHASE_D, 0);
    // The page numbers survive this state as well, though its parameter is 0.
    EXPECT_STREQ(Fmt(2332, 2, 5), Text(IDC_CS_STATUS));
    // A percentage from the wire stays within the bar.
    st.SetCallState(CCallScreen::FaxR__PHASE_C, 5000);
    EXPECT_EQ(100, BarPos());
    st.SetCallState(CCallScreen::FaxABORT, 0);
    EXPECT_EQ(0, BarPos()) << "this state passes no percentage";
}

TEST_F(DialStatusTest, ARecordingShowsItsElapsedSecondsOnEachTick) {
    CDialStatus& st = Attached();
    st.Activate(&panel);
    st.UpdateRecordTime();
    EXPECT_STREQ("", st.GetStatusText()) << "no recording yet";
    st.SetCallState(CCallScreen::MsgRecStarted, 60);
    // The bar counts whole seconds from zero, so a recording of 60 seconds ends at 59.
    EXPECT_EQ(std::make_pair(0, 59), BarRange());
    EXPECT_EQ(0, BarPos());
    // 5400 ms count as 5 whole seconds. The 2000 ms added below make 7400, so 7: the time is
    // measured from the start of the recording and not summed from rounded steps.
    NtxClockAdvance(5400);
    // Plays the timer tick; advancing the clock alone changes neither text nor bar.
    st.UpdateRecordTime();
    EXPECT_STREQ(Fmt(2020, 5, 0), Text(IDC_CS_STATUS));
    EXPECT_EQ(5, BarPos());
    NtxClockAdvance(2000);
    st.UpdateRecordTime();
    EXPECT_STREQ(Fmt(2020, 7, 0), st.GetStatusText());
    // A length from the wire that gives no range is taken as one second.
    st.SetCallState(CCallScreen::MsgRecStarted, -5);
    // One second gives a highest position of 0, the same length-minus-one rule as above.
    EXPECT_EQ(std::make_pair(0, 0), BarRange());
}

TEST_F(DialStatusTest, OwnerAccessNamesTheUserWhenKnownAndEndsTheTransfer) {
    struct Case {
        const char* user;
        std::string prefix;
    } cases[] = {{"", ""}, {"bob", "bob: "}};
    for (const auto& c : cases) {
        CDialStatus& st = Attached("0000002A", TRUE, true);
        EXPECT_TRUE(Enabled(IDC_CS_TRANSFER));
        st.SetUserName(c.user);
        st.SetCallState(CCallScreen::UserAccess, 123);
        // An empty user name leaves out the colon too, and the parameter 123 appears nowhere in
        // the text.
        EXPECT_STREQ((c.prefix + std::string(Str(2022))).c_str(), st.GetStatusText()) << c.user;
        EXPECT_STREQ(st.GetStatusText(), Text(IDC_CS_STATUS));
        EXPECT_FALSE(Enabled(IDC_CS_TRANSFER));
        // Lets go of the panel before the next round deletes this object and gives the same panel
        // to a new one.
        st.Deactivate();
    }
}

TEST_F(DialStatusTest, TheCallerShowsOnThePanelAndInTheDialDialogAndFillsAnEmptyPendingDial) {
    line1.SetPendingDial("", "");
    line2.SetPendingDial("555 0100", "");
    for (CDialLine* line : {&line1, &line2}) {
        CDialStatus& st = Attached(line == &line1 ? "0000002A" : "1234ABCD");
        st.Activate(&panel);
        // Drops the entry made by attaching, so the list holds what the caller's texts cause and
        // nothing else.
        view.calls.clear();
        st.SetCallerID("555 0199", "Ann Other");
        EXPECT_STREQ("Ann Other", Text(IDC_CS_CALLER_NAME));
        EXPECT_STREQ("555 0199", Text(IDC_CS_CALLER_ID));
        st.Deactivate();
    }
    EXPECT_STREQ("555 0199", line1.GetPendingDisplay());
    EXPECT_STREQ("Ann Other", line1.GetPendingName());
    EXPECT_STREQ("555 0100", line2.GetPendingDisplay()) << "kept";
    EXPECT_STREQ("Ann Other", line2.GetPendingName());
    EXPECT_TRUE(view.calls.empty()) << "line 2 is not the current line";

    // Texts from the link are kept to the link's length.
    CDialStatus& st = Attached();
    view.calls.clear();
    st.SetCallerID(std::string(5000, '7').c_str(), nullptr);
    EXPECT_EQ(CDialStatus::MAX_TEXT, st.GetSnapshot().strCallerID.GetLength());
    // The null name arrives as an empty one, hence the two blanks, and the number is cut to
    // MAX_TEXT before the view sees it.
    EXPECT_EQ(std::vector<std::string>{"caller  " + std::string(CDialStatus::MAX_TEXT, '7')}, view.calls);
}

TEST_F(DialStatusTest, RepliesReachTheAttendantWithTheLineIdAndEndTheButtons) {
    // Listening is left to a test of its own, because it sends a reply without ending the other
    // choices.
    struct Case {
        void (CDialStatus::*press)();
        LONG reply;
    } cases[] = {{&CDialStatus::OnReject, CAttn::UR_REJECT},
                 {&CDialStatus::OnTransfer, CAttn::UR_TRANSFER},
                 {&CDialStatus::OnAbort, CAttn::UR_ABORT}};
    for (const auto& c : cases) {
        CDialStatus& st = Attached("1234ABCD", TRUE, true);
        // Abort and play name are off: no fax is running and no name was recorded. Transfer is on
        // because the call was attached with fTransfer set.
        EXPECT_EQ("11100", Buttons());
        (st.*c.press)();
        EXPECT_EQ("00000", Buttons());
        st.Deactivate();
    }
    // The three presses gave one reply each, in order. They can be compared without waiting, since
    // each press returns after the attendant has answered.
    EXPECT_EQ((std::vector<std::string>{"1234ABCD 1 []", "1234ABCD 2 []", "1234ABCD 4 []"}), Replies());
}

TEST_F(DialStatusTest, AnAttendantThatCannotBeReachedGetsNoReply) {
    site.attnUp = false;
    CDialStatus& st = Attached();
    st.Activate(&panel);
    st.OnTransfer();
    EXPECT_TRUE(Replies().empty());
    // The buttons end with the press itself and don't depend on the reply getting through.
    EXPECT_EQ("00000", Buttons()) << "the buttons still work";
}

TEST_F(DialStatusTest, ListenOpensTheLivePlayerOnceAndPlayingTheNameStopsIt) {
    CDialStatus& st = Attached();
    st.Activate(&panel);
    // Attaching may already have stopped sounds, so the count is compared with this value and not
    // with zero.
    const int stops = site.stops;
    st.OnListen();
    EXPECT_TRUE(site.player.IsOpen());
    EXPECT_EQ(CDialStatus::LIVE_CHANNEL, site.player.GetChannel());
    EXPECT_FALSE(Enabled(IDC_CS_LISTEN));
    EXPECT_EQ(stops + 1, site.stops) << "the ring stops";
    st.OnListen();
    EXPECT_TRUE(site.player.IsOpen());
    // One capture stands for one opened device, so a second press that reopened the player would
    // give 2.
    EXPECT_EQ(1u, NullSound::captured().size()) << "the open player is kept";
    // The second press opens nothing but still tells the attendant again.
    EXPECT_EQ((std::vector<std::string>{"0000002A 3 []", "0000002A 3 []"}), Replies());

    // The recorded name and the live audio don't play together: this closes the live player and
    // offers listening again.
    st.OnPlayName();
    EXPECT_FALSE(site.player.IsOpen());
    EXPECT_TRUE(Enabled(IDC_CS_LISTEN));
    EXPECT_TRUE(st.GetSnapshot().fListen);

    // The panel going away closes the player too.
    st.OnListen();
    ASSERT_TRUE(site.player.IsOpen());
    st.Deactivate();
    EXPECT_FALSE(site.player.IsOpen());
    EXPECT_TRUE(st.GetSnapshot().fListen);
}

TEST_F(DialStatusTest, TheCallersRecordedNameIsTakenOnlyAsAWaveImage) {
    CDialStatus& st = Attached();
    // Starts like a wave file, but its length field claims far more bytes than the array has, so a
    // reader that trusted the field would run past the end.
    const BYTE junk[] = "RIFF\xff\xff\xff\x7fWAVEfmt ";
    EXPECT_FALSE(st.SetCallerWaveName(junk, sizeof junk));
    EXPECT_FALSE(st.SetCallerWaveName(junk, 0));
    EXPECT_EQ(0u, st.GetCallerNameSound().GetDataSize());

    // A small 8000 Hz 16-bit image.
    const std::vector<BYTE> pcm(1600, 0x10);
    const WAVEFORMATEX wfx = *CSound::StandardFormat(0);
    std::string image;
    // Copies the number as it lies in memory; the format wants little-endian, which holds on the
    // machines these tests run on.
    auto put32 = [&](uint32_t v) { image.append(reinterpret_cast<const char*>(&v), 4); };
    image += "RIFF";
    // The length counts everything after itself: 4 for "WAVE", 8 and 16 for the format chunk, 8
    // and 1600 for the data chunk, 1636 in all.
    put32(4 + 8 + 16 + 8 + (uint32_t)pcm.size());
    image += "WAVEfmt ";
    put32(16);
    // Takes the first 16 bytes of the structure, the plain PCM fields, and leaves out the trailing
    // cbSize to agree with the chunk length just written.
    image.append(reinterpret_cast<const char*>(&wfx), 16);
    image += "data";
    put32((uint32_t)pcm.size());
    image.append(pcm.begin(), pcm.end());
    ASSERT_TRUE(st.SetCallerWaveName(reinterpret_cast<const BYTE*>(image.data()), (ULONG)image.size()));
    EXPECT_EQ(pcm.size(), st.GetCallerNameSound().GetDataSize());
    st.Activate(&panel);
    // The image is stored before this action, so the button that it enables has something to play.
    st.HandleCallAction(CDialStatus::ACTION_NAME_RECORDED, 0);
    EXPECT_TRUE(Enabled(IDC_CS_PLAY_NAME));
    // A bad image later leaves the name recorded before.
    EXPECT_FALSE(st.SetCallerWaveName(junk, sizeof junk));
    EXPECT_EQ(pcm.size(), st.GetCallerNameSound().GetDataSize());
}

TEST_F(DialStatusTest, AStatusObjectDeletedWhileAttachedLeavesNoPointerBehind) {
    Attached();
    ASSERT_EQ(status.get(), line1.m_pDialStatus);
    status.reset();
    EXPECT_EQ(nullptr, line1.m_pDialStatus);
    // The destructor of an attached object takes the same way out as the end of a notice and hides
    // the panel.
    EXPECT_EQ((std::vector<std::string>{"show panel", "hide panel"}), view.calls);

    // A line that another status object took over keeps that one.
    CDialStatus* first = new CDialStatus;
    first->AttachToLine("Default", "0000002A", FALSE);
    CDialStatus& second = Attached();
    EXPECT_EQ(&second, line1.m_pDialStatus);
    // By now the line points to the second object, so the first one's destructor must compare
    // before it clears; clearing regardless would cut the running call off its line.
    delete first;
    EXPECT_EQ(&second, line1.m_pDialStatus);
}

}  // namespace
