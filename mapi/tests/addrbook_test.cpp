// The address-book object: wells to MAPI address lists (the suite's one-off
// forms), resolution against a session's address book, the wells filled back
// from a list, the address dialog's cancel, lists from texts, and the one
// browse window of the library.
#include "AddrBook.h"
#include "OrbRichEdit.h"

#include <afxext.h>
#include <afxtest.h>
#include <mapiutil.h>
#include <ntx_mapi_testing.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace mt = ntx::mapi::testing;

namespace {

using Well = COrbRichEditCtrl;

// Falls back to /tmp when NTX_USER_ROOT is unset; the store and address-book files lie in this
// folder.
std::string Root() {
    const char* r = std::getenv("NTX_USER_ROOT");
    return r ? r : "/tmp";
}

// The frame the wells report to. It supplies the address book under test and holds the flag that
// separates the user's selection changes from the wells' own. The flag is read when a notice
// arrives, so code that changes a well must clear it beforehand. Two counters let a test see that
// changes happened and that none passed for the user's.
class CView : public CFrameWnd, public COrbWellHost {
public:
    CAddrBook* GetWellAddrBook() override { return ab; }
    BOOL GetSelChangeIsFromUser() override { return fromUser; }
    void SetSelChangeIsFromUser(BOOL b) override { fromUser = b; }
    CAddrBook* ab = nullptr;
    BOOL fromUser = TRUE;
    // Selection changes the view saw as the user's while the wells were working.
    int userSelChanges = 0, allSelChanges = 0;
    BOOL OnNotify(WPARAM w, LPARAM l, LRESULT* r) override {
        if (((NMHDR*)l)->code == EN_SELCHANGE) {
            ++allSelChanges;
            if (fromUser) ++userSelChanges;
        }
        return CFrameWnd::OnNotify(w, l, r);
    }
};

// A scripted UI whose browse window stays open until the test dismisses it.
class StayingUi : public mt::ScriptedUi {
public:
    HRESULT AddressDialog(ULONG_PTR ui, LPADRPARM parms, IAddrBook* ab, LPADRLIST* list) override {
        // DIALOG_SDI marks the modeless request. It returns at once and keeps the caller's dismiss
        // callback and context, so that the test can close the window later; other requests get
        // the scripted answers.
        if (parms && (parms->ulFlags & DIALOG_SDI)) {
            dismiss = parms->lpfnDismiss;
            ctx = parms->lpvDismissContext;
            ++browses;
            return S_OK;
        }
        return mt::ScriptedUi::AddressDialog(ui, parms, ab, list);
    }
    LPFNDISMISS dismiss = nullptr;
    LPVOID ctx = nullptr;
    int browses = 0;
};

// Gives a test a newly made profile, a logged-on session, and a frame with an address book and
// three wells, which the tests pass as To, Cc and Bcc in that order.
class AddrBookTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
        mt::DeleteAllProfiles();
        mt::ProfileSpec spec;
        spec.name = "Orb";
        spec.storePaths = {Root() + "/main.pst"};
        spec.pabPath = Root() + "/orb.pab";
        ASSERT_EQ(mt::MakeProfile(spec), S_OK);
        LPMAPISESSION s = nullptr;
        ASSERT_EQ(MAPILogonEx(0, (LPSTR)"Orb", nullptr, MAPI_EXTENDED | MAPI_NO_MAIL | MAPI_NEW_SESSION, &s), S_OK);
        session_ = s;
        // The library now points at a member of this fixture, so TearDown has to clear the
        // registration before the fixture goes away.
        ntx::mapi::SetMapiUi(&ui_);
        afx::test::Init();
        afx::test::Reset();
        view_ = new CView;  // deletes itself when destroyed
        ASSERT_TRUE(view_->Create(NULL, "compose"));
        ab_ = new CAddrBook(view_, session_);
        ASSERT_NE(ab_->GetAddrBook(), nullptr);
        view_->ab = ab_;
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(w_[i].Create(WS_CHILD | WS_VISIBLE | ES_MULTILINE, CRect(0, 30 * i, 300, 30 * i + 25), view_,
                                     100 + i));
            w_[i].SetHost(view_);
        }
    }
    void TearDown() override {
        // The view deletes itself here and view_ must not be used afterwards. Pumping lets queued
        // messages finish while the address book still exists.
        view_->DestroyWindow();
        afx::test::PumpUntilIdle();
        delete ab_;
        ntx::mapi::SetMapiUi(nullptr);
        // SetUp can stop before the logon, hence the guard. Logoff has to precede the final
        // Release, and MAPIUninitialize comes after both.
        if (session_) {
            session_->Logoff(0, 0, 0);
            session_->Release();
        }
        MAPIUninitialize();
    }
    // Appends to the well: the empty selection at the end of the text makes ReplaceSel insert
    // instead of overwrite.
    static void Type(Well& w, const char* text) {
        long end = w.GetTextLength();
        w.SetSel(end, end);
        w.SetOrbSelectionCharFormat(0);
        w.ReplaceSel(text);
    }
    static std::string Text(Well& w) {
        CString s;
        w.GetWindowText(s);
        return (const char*)s;
    }
    // Counts underlined stretches, each at the position just after it. The loop goes one past the
    // last character so that a stretch reaching the end is closed too. In "ab; cd" with both names
    // underlined, the counts are made at i = 2 and i = 6.
    static int Runs(Well& w) {
        int runs = 0;
        bool in = false;
        for (long i = 0; i <= w.GetTextLength(); ++i) {
            bool u = w.IsCharUnderlined(i);
            if (in && !u) ++runs;
            in = u;
        }
        return runs;
    }
    struct Entry {
        std::string name;
        LONG type;
        bool eid;
    };
    // Copies a list into plain values for comparison, so the result outlives the list. A missing
    // name becomes an empty string, a missing recipient type -1, and a null list gives no entries.
    static std::vector<Entry> Entries(ADRLIST* l) {
        std::vector<Entry> v;
        for (ULONG i = 0; l && i < l->cEntries; ++i) {
            SRow row = {0, l->aEntries[i].cValues, l->aEntries[i].rgPropVals};
            SPropValue *n = nullptr, *t = nullptr, *e = nullptr;
            CAddrBook().IsPropInRow(&row, PR_DISPLAY_NAME, &n);
            CAddrBook().IsPropInRow(&row, PR_RECIPIENT_TYPE, &t);
            bool hasEid = CAddrBook().IsPropInRow(&row, PR_ENTRYID, &e);
            v.push_back({n && n->Value.lpszA ? n->Value.lpszA : "", t ? t->Value.l : -1, hasEid});
        }
        return v;
    }

    IMAPISession* session_ = nullptr;
    StayingUi ui_;
    CView* view_ = nullptr;
    CAddrBook* ab_ = nullptr;
    Well w_[3];
};

// Builds a resolved node of the suite's own type. calloc leaves numbers, services and addresses
// null, which the cases with missing data rely on. Name and entry ID are separate heap copies,
// because the node later goes to FreeAddrNode or to a well.
ADDRESS_NODE* OwnNode(const char* name, LONG medium) {
    auto* n = (ADDRESS_NODE*)calloc(1, sizeof(ADDRESS_NODE));
    n->szDisplay = strdup(name);
    n->bResolved = TRUE;
    n->bOwnType = TRUE;
    n->nMedium = medium;
    static BYTE eid[] = {0, 0, 0, 0, 1, 2, 3};
    n->EntryID.cb = sizeof(eid);
    n->EntryID.lpb = (LPBYTE)malloc(sizeof(eid));
    memcpy(n->EntryID.lpb, eid, sizeof(eid));
    return n;
}

// Runs each node through MakeDisplayNameFromAddrNode and expects a text or a refusal. A typed
// number appears twice, as the name and inside the one-off part, while a typed one-off stays as it
// is. An own node is refused when its medium's data is incomplete, and a foreign one gives just
// its name.
TEST(NodeText, TheSuitesOneOffFormsForEachKindOfNode) {
    Well w;
    struct Case {
        const char* what;
        ADDRESS_NODE* node;
        int forDialog;
        const char* want;  // nullptr: the node is left out
    };
    ADDRESS_NODE* ownFax = OwnNode("Sales", ORB_MEDIUM_FAX);
    ownFax->szFaxNumber = strdup("5551234");
    ADDRESS_NODE* ownFaxNoNumber = OwnNode("Sales", ORB_MEDIUM_FAX);
    ADDRESS_NODE* ownPager = OwnNode("Pat", ORB_MEDIUM_PAGER);
    ownPager->szPagerNumber = strdup("777");
    ownPager->szPagerService = strdup("Metro");
    ADDRESS_NODE* ownPagerNoService = OwnNode("Pat", ORB_MEDIUM_PAGER);
    ownPagerNoService->szPagerNumber = strdup("777");
    ADDRESS_NODE* ownVoice = OwnNode("Ann", ORB_MEDIUM_VOICE);
    ownVoice->szVoiceNumber = strdup("5550000");
    ADDRESS_NODE* ownMail = OwnNode("Ann", ORB_MEDIUM_EMAIL);
    ownMail->szEmailAddress = strdup("ann@example.org");
    ownMail->szEmailAddrType = strdup("SMTP");
    ADDRESS_NODE* ownMailNoType = OwnNode("Ann", ORB_MEDIUM_EMAIL);
    ownMailNoType->szEmailAddress = strdup("ann@example.org");
    ADDRESS_NODE* foreign = OwnNode("Jim", ORB_MEDIUM_EMAIL);
    foreign->bOwnType = FALSE;
    ADDRESS_NODE* odd = OwnNode("X", 9);
    Case cases[] = {
        {"typed fax", w.CreateUnresolvedAddrNode("FAX: 5551234"), 0, "5551234[NORVEL:5551234@FAX]"},
        {"typed pager", w.CreateUnresolvedAddrNode("PAGER:12345@Metro"), 0, "12345[NORVEL:12345@Metro@PAGER]"},
        {"typed pager, no service", w.CreateUnresolvedAddrNode("PAGER:12345"), 0, "12345[NORVEL:12345@PAGER]"},
        {"typed voice", w.CreateUnresolvedAddrNode("voice:5550000"), 0, "5550000[NORVEL:5550000@VOICE]"},
        {"typed voice, no number", w.CreateUnresolvedAddrNode("VOICE:"), 0, nullptr},
        {"typed one-off", w.CreateUnresolvedAddrNode("[Voice:5551234]"), 0, "[Voice:5551234]"},
        {"own fax", ownFax, 0, "Sales[NORVEL:5551234@FAX]"},
        {"own fax for the dialog", ownFax, 1, "Sales"},
        {"own fax without number", ownFaxNoNumber, 0, nullptr},
        {"own pager", ownPager, 0, "777[NORVEL:777@Metro@PAGER]"},
        {"own pager without service", ownPagerNoService, 0, nullptr},
        {"own voice", ownVoice, 0, "Ann[NORVEL:5550000@VOICE]"},
        {"own e-mail", ownMail, 0, "Ann[SMTP:ann@example.org]"},
        {"own e-mail without type", ownMailNoType, 0, nullptr},
        {"foreign", foreign, 0, "Jim"},
        {"unknown medium", odd, 0, nullptr},
    };
    for (const Case& c : cases) {
        std::string text;
        BOOL ok = CAddrBook::MakeDisplayNameFromAddrNode(c.node, &text, c.forDialog);
        if (c.want) {
            EXPECT_TRUE(ok) << c.what;
            EXPECT_EQ(text, c.want) << c.what;
            // Eight bytes hold seven characters and the terminator: "Sales" fits,
            // "5551234[NORVEL:5551234@FAX]" must be refused.
            char small[8];
            EXPECT_EQ(CAddrBook::MakeDisplayNameFromAddrNode(c.node, small, sizeof(small), c.forDialog),
                      text.size() < sizeof(small))
                << c.what;
        } else {
            EXPECT_FALSE(ok) << c.what;
        }
    }
    // ownFax stands in two cases and is freed only at index 6, its first one; freeing it at both
    // would release it twice. A case inserted above it shifts that index.
    for (const Case& c : cases)
        if (c.node != ownFax || &c == &cases[6]) Well::FreeAddrNode(c.node);

    EXPECT_EQ(CAddrBook::CountSubStr(nullptr), 0);
    EXPECT_EQ(CAddrBook::CountSubStr(""), 0);
    EXPECT_EQ(CAddrBook::CountSubStr("a; b;c"), 3);
    // No session is needed to turn texts into a list. The arguments are To, Cc and Bcc, so two
    // names, none and one give 2 + 0 + 1 = 3 entries.
    CAddrBook none;
    ADRLIST* l = none.GetAdrListFromStrings("Ann; Bob", nullptr, "Cy");
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(l->cEntries, 3u);
    EXPECT_STREQ(l->aEntries[1].rgPropVals[0].Value.lpszA, "Bob");
    EXPECT_EQ(l->aEntries[2].rgPropVals[1].Value.l, MAPI_BCC);
    FreePadrlist(l);
    // Null and empty texts yield no list at all, not a list with zero entries.
    EXPECT_EQ(none.GetAdrListFromStrings(nullptr, "", nullptr), nullptr);
}

// Five nodes give four entries: a fax in To, a pager and a voice one-off in Cc, and in Bcc only
// Jim, since Sales lacks its fax number. The checks by index rely on the list following the order
// of the wells.
TEST_F(AddrBookTest, WellsBecomeOneListInWellOrderAndBadNodesAreLeftOut) {
    Type(w_[0], "FAX: 5551234");
    Type(w_[1], "PAGER:12345@Metro; [Voice:5551234]");
    ADDRESS_NODE* broken = OwnNode("Sales", ORB_MEDIUM_FAX);  // no fax number
    w_[2].AppendAddrNode(broken);
    ADDRESS_NODE* foreign = OwnNode("Jim", ORB_MEDIUM_EMAIL);
    foreign->bOwnType = FALSE;
    w_[2].AppendAddrNode(foreign);
    ADRLIST* l = ab_->GetAdrListFromCtrls(view_, &w_[0], &w_[1], &w_[2], 0);
    ASSERT_NE(l, nullptr);
    std::vector<Entry> got = Entries(l);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].name, "5551234[NORVEL:5551234@FAX]");
    EXPECT_EQ(got[0].type, MAPI_TO);
    EXPECT_FALSE(got[0].eid);
    EXPECT_EQ(got[1].name, "12345[NORVEL:12345@Metro@PAGER]");
    EXPECT_EQ(got[1].type, MAPI_CC);
    EXPECT_EQ(got[2].name, "[Voice:5551234]");
    EXPECT_FALSE(got[2].eid);
    EXPECT_EQ(got[3].name, "Jim");
    EXPECT_EQ(got[3].type, MAPI_BCC);
    EXPECT_TRUE(got[3].eid) << "a foreign entry keeps its entry ID";
    FreePadrlist(l);
    EXPECT_TRUE(view_->fromUser);
    // For the dialog the typed text is collected again, not twice.
    l = ab_->GetAdrListFromCtrls(view_, &w_[0], &w_[1], &w_[2], 1);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->cEntries, 5u) << "4 typed and foreign, the own node by its display text";
    FreePadrlist(l);
    CAddrBook none;
    EXPECT_EQ(none.GetAdrListFromCtrls(nullptr, nullptr, nullptr, nullptr, 0), nullptr);
}

// Follows one address from typed text through resolution and back into the wells, then checks that
// an address from an earlier list is not resolved again. One name without a match fails the whole
// call and leaves no list.
TEST_F(AddrBookTest, ResolutionGivesSuiteAddressesThatFillTheWellsBack) {
    Type(w_[0], "FAX: 5551234; Pat");
    ADRLIST* resolved = nullptr;
    // "Pat" matches nothing: the headless policy gives up on it.
    ASSERT_FALSE(ab_->ResolveNames(view_, &w_[0], &w_[1], nullptr, nullptr, &resolved));
    EXPECT_EQ(resolved, nullptr);

    w_[0].SetWindowText("FAX: 5551234");
    w_[0].CleanAddrNodePtrArray();
    ASSERT_TRUE(ab_->ResolveNames(view_, &w_[0], &w_[1], nullptr, nullptr, &resolved));
    ASSERT_NE(resolved, nullptr);
    std::vector<Entry> got = Entries(resolved);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].eid);
    EXPECT_EQ(got[0].type, MAPI_TO);

    // A rich-edit control sends EN_SELCHANGE only with ENM_SELCHANGE in its event mask. Without
    // this both counters would stay 0 and the check on the user's changes would prove nothing.
    for (Well& w : w_) w.SetEventMask(ENM_SELCHANGE);
    ab_->SetAdrListInWells(resolved, view_, &w_[0], &w_[1], &w_[2], 1);
    EXPECT_EQ(view_->userSelChanges, 0) << "the wells' own selection changes are not the user's";
    EXPECT_GT(view_->allSelChanges, 0);
    ASSERT_EQ(w_[0].GetAddrNodeCount(), 1);
    ADDRESS_NODE* n = w_[0].GetAddrNode(0);
    EXPECT_TRUE(n->bResolved);
    EXPECT_TRUE(n->bOwnType);
    EXPECT_EQ(Runs(w_[0]), 1);
    EXPECT_EQ(Text(w_[0]).substr(Text(w_[0]).size() - 2), "; ");
    EXPECT_TRUE(view_->fromUser);

    // An entry already resolved before is not resolved again.
    ADRLIST* again = nullptr;
    Type(w_[1], "FAX: 5551234");
    // The earlier list holds the very one-off text that the typed fax turns into. That leaves
    // nothing to resolve, so the call succeeds and again stays null.
    ADRLIST* previous = ab_->GetAdrListFromStrings(nullptr, "5551234[NORVEL:5551234@FAX]", nullptr);
    w_[0].CleanAddrNodePtrArray();
    w_[0].SetWindowText("");
    EXPECT_TRUE(ab_->ResolveNames(view_, &w_[0], &w_[1], nullptr, previous, &again));
    EXPECT_EQ(again, nullptr);
    FreePadrlist(previous);
    FreePadrlist(resolved);
}

// GetRecipsUI returns TRUE for a cancelled dialog as well as an accepted one, so only the contents
// of the wells tell the two apart.
TEST_F(AddrBookTest, CancelledDialogLeavesTheWellsAndTheBrowseWindowIsOne) {
    Type(w_[0], "Bob; ");
    ui_.PushCancel("address");
    EXPECT_TRUE(ab_->GetRecipsUI(view_, &w_[0], &w_[1], nullptr, nullptr));
    EXPECT_EQ(Text(w_[0]), "Bob; ");

    mt::ScriptedUi::Answer a;
    a.recipients = {{MAPI_CC, "Ann[NORVEL:5550000@VOICE]"}};
    ui_.Push("address", a);
    EXPECT_TRUE(ab_->GetRecipsUI(view_, &w_[0], &w_[1], nullptr, nullptr));
    EXPECT_EQ(Text(w_[0]), "") << "the dialog's list replaces the wells";
    EXPECT_EQ(w_[1].GetAddrNodeCount(), 1);
    EXPECT_EQ(Runs(w_[1]), 1);

    CString caption = "Browse";
    EXPECT_TRUE(ab_->BrowseUI(view_, 0, &caption));
    // Refused calls must not reach the dialog, which is why browses is still 1 after three
    // attempts.
    EXPECT_FALSE(ab_->BrowseUI(view_, 0, &caption)) << "one browse window at a time";
    EXPECT_FALSE(ab_->BrowseUI(nullptr, 0, &caption)) << "also without a parent";
    EXPECT_EQ(ui_.browses, 1);
    ASSERT_NE(ui_.dismiss, nullptr);
    // The stored callback tells the library that the window has closed, and only then is another
    // browse accepted. That browse overwrites dismiss and ctx, so the second call below closes the
    // second window.
    ui_.dismiss(0, ui_.ctx);
    EXPECT_TRUE(ab_->BrowseUI(nullptr, 0, &caption));
    ui_.dismiss(0, ui_.ctx);
    EXPECT_EQ(CAddrBook::GetBrowseWindow(), (HWND)NULL);
}

}  // namespace

namespace {

// Rows of the personal address book's contents.
ULONG PabRows(IAddrBook* book) {
    // n stays 0 when a step fails, so an unreadable book looks like an empty one; callers compare
    // the counts before and after an action.
    ULONG cb = 0, type = 0, n = 0;
    LPENTRYID eid = nullptr;
    LPUNKNOWN unk = nullptr;
    if (FAILED(book->GetPAB(&cb, &eid))) return 0;
    if (SUCCEEDED(book->OpenEntry(cb, eid, nullptr, 0, &type, &unk)) && unk) {
        LPMAPITABLE t = nullptr;
        if (SUCCEEDED(((IABContainer*)unk)->GetContentsTable(0, &t)) && t) {
            t->GetRowCount(0, &n);
            t->Release();
        }
        unk->Release();
    }
    MAPIFreeBuffer(eid);
    return n;
}

// The commands are sent to the well as WM_COMMAND with the address selected, so the node must
// first be filled in resolved and then marked over its nDisplayLen characters. The row count rises
// by one after the first command and stays put after the second.
TEST_F(AddrBookTest, AResolvedAddressGoesIntoThePersonalBookOnceAndShowsItsSendOptions) {
    Type(w_[0], "FAX: 5551234");
    ADRLIST* resolved = nullptr;
    ASSERT_TRUE(ab_->ResolveNames(view_, &w_[0], nullptr, nullptr, nullptr, &resolved));
    ab_->SetAdrListInWells(resolved, view_, &w_[0], &w_[1], nullptr, 1);
    FreePadrlist(resolved);
    ASSERT_EQ(w_[0].GetAddrNodeCount(), 1);
    ULONG before = PabRows(ab_->GetAddrBook());
    w_[0].SetSel(0, w_[0].GetAddrNode(0)->nDisplayLen);
    w_[0].SendMessage(WM_COMMAND, ID_ORB_ADDTOADDRBOOK, 0);
    EXPECT_EQ(PabRows(ab_->GetAddrBook()), before + 1);
    w_[0].SendMessage(WM_COMMAND, ID_ORB_ADDTOADDRBOOK, 0);
    EXPECT_EQ(PabRows(ab_->GetAddrBook()), before + 1) << "a duplicate is refused";

    // Send options: a cancel shows nothing, a failure the message box.
    ui_.PushCancel("recip");
    w_[0].SendMessage(WM_COMMAND, ID_ORB_SENDOPTIONS, 0);
    EXPECT_TRUE(afx::test::Boxes().empty());
    mt::ScriptedUi::Answer fail;
    fail.hr = MAPI_E_CALL_FAILED;
    ui_.Push("recip", fail);
    // The reply is queued before the command, because the box opens while SendMessage is still
    // running.
    afx::test::AnswerBoxes(IDOK);
    w_[0].SendMessage(WM_COMMAND, ID_ORB_SENDOPTIONS, 0);
    EXPECT_EQ(afx::test::Boxes().size(), 1u);
    // The request log shows that the options dialog was reached, which the count of message boxes
    // alone would not prove.
    bool asked = false;
    for (const auto& r : ui_.Requests()) asked = asked || r.kind == "recip";
    EXPECT_TRUE(asked);
}

}  // namespace
