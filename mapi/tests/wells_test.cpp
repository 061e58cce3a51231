// Address wells: nodes from typed text, the node record and its bounded
// reader, the text model (runs, separators, counts), keys that remove whole
// addresses, typed text collected at sending, and nodes carried between
// wells by the clipboard.
#include "OrbRichEdit.h"

#include <afxext.h>
#include <afxtest.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Well = COrbRichEditCtrl;

// Null stays null, so an absent field can be told from an empty string. The copy comes from
// malloc, like the node and the entry ID in Resolved.
char* Dup(const char* s) { return s ? strdup(s) : nullptr; }

// An own-type resolved node, as the address book would give it.
ADDRESS_NODE* Resolved(const char* name, LONG medium, const char* number) {
    // The zeroed memory leaves the strings not set below null, which stands for a missing field.
    auto* n = (ADDRESS_NODE*)calloc(1, sizeof(ADDRESS_NODE));
    n->szDisplay = Dup(name);
    n->bResolved = TRUE;
    n->bOwnType = TRUE;
    n->nMedium = medium;
    (medium == ORB_MEDIUM_FAX ? n->szFaxNumber : n->szVoiceNumber) = Dup(number);
    static BYTE eid[] = {0, 0, 0, 0, 9, 8, 7, 6, 5};
    n->EntryID.cb = sizeof(eid);
    // Each node gets its own copy of the static bytes, since the node's memory is freed along with
    // it.
    n->EntryID.lpb = (LPBYTE)malloc(sizeof(eid));
    memcpy(n->EntryID.lpb, eid, sizeof(eid));
    // Comes last because the run text is made from the name and the medium: "Sales" with the fax
    // medium gives "Sales(Fax)", length 10.
    n->nDisplayLen = Well::NodeRunText(n).GetLength();
    return n;
}

// In the expected fields a null pointer means that the node's field must be null, while "" asks
// for a string that is present and empty.
struct Unresolved {
    const char* text;
    const char* display;
    LONG medium;
    const char* email;
    const char* fax;
    const char* pager;
    const char* service;
    const char* voice;
};

TEST(AddressNodes, TypedTextBecomesANodeOfItsMedium) {
    // Leading blanks go, trailing ones stay in the display text, and the prefix is matched in
    // either case. A pager number splits at "@" only if a service follows: "12345@Metro" gives two
    // fields, "12345@" stays whole. A voice prefix with only blanks behind it gives an empty
    // number. Text not starting with a known prefix, such as "[Fax:5551234]", becomes an e-mail
    // address as it stands.
    const Unresolved cases[] = {
        {"  fax: 555 1234", "fax: 555 1234", ORB_MEDIUM_FAX, nullptr, "555 1234", nullptr, nullptr, nullptr},
        {"PAGER:12345@Metro", "PAGER:12345@Metro", ORB_MEDIUM_PAGER, nullptr, nullptr, "12345", "Metro", nullptr},
        {"PAGER:12345@", "PAGER:12345@", ORB_MEDIUM_PAGER, nullptr, nullptr, "12345@", nullptr, nullptr},
        {"VOICE:   ", "VOICE:   ", ORB_MEDIUM_VOICE, nullptr, nullptr, nullptr, nullptr, ""},
        {"[Fax:5551234]", "[Fax:5551234]", ORB_MEDIUM_EMAIL, "[Fax:5551234]", nullptr, nullptr, nullptr, nullptr},
        {"jim@example.org", "jim@example.org", ORB_MEDIUM_EMAIL, "jim@example.org", nullptr, nullptr, nullptr,
         nullptr},
    };
    Well w;
    // The null test on got comes before the string is built from it, so a missing field shows as a
    // failed check and not as a crash.
    auto same = [](const char* got, const char* want) {
        return want ? (got && std::string(got) == want) : got == nullptr;
    };
    for (const Unresolved& c : cases) {
        ADDRESS_NODE* n = w.CreateUnresolvedAddrNode(c.text);
        ASSERT_NE(n, nullptr) << c.text;
        EXPECT_STREQ(n->szDisplay, c.display) << c.text;
        EXPECT_EQ(n->nDisplayLen, (LONG)strlen(c.display));
        EXPECT_EQ(n->nMedium, c.medium) << c.text;
        EXPECT_FALSE(n->bResolved);
        EXPECT_EQ(n->EntryID.cb, 0u);
        EXPECT_TRUE(same(n->szEmailAddress, c.email)) << c.text;
        EXPECT_TRUE(same(n->szFaxNumber, c.fax)) << c.text;
        EXPECT_TRUE(same(n->szPagerNumber, c.pager)) << c.text;
        EXPECT_TRUE(same(n->szPagerService, c.service)) << c.text;
        EXPECT_TRUE(same(n->szVoiceNumber, c.voice)) << c.text;
        Well::FreeAddrNode(n);
    }
    // Null and empty text give no node at all, so callers have to expect a null pointer.
    EXPECT_EQ(w.CreateUnresolvedAddrNode(nullptr), nullptr);
    EXPECT_EQ(w.CreateUnresolvedAddrNode(""), nullptr);
    EXPECT_EQ(w.CreateResolvedAddrNode(nullptr), nullptr);
}

// Writes a node to its flat record, reads it back and compares the fields, then feeds the reader
// damaged copies of that record.
TEST(AddressNodes, RecordRoundTripAndTheBoundedReader) {
    ADDRESS_NODE* n = Resolved("Sales", ORB_MEDIUM_FAX, "5551234");
    n->szCompany = Dup("Acme");
    n->szPagerService = Dup("Metro");
    LONG len = Well::GetAddrNodeLength(n);
    // The head takes 60 bytes, and each string its length plus a closing zero: "Sales" 6,
    // "5551234" 8, "Acme" 5, "Metro" 6. With 9 bytes of entry ID and 1 more the sum is 95. Null
    // strings add nothing.
    EXPECT_EQ(len, 60 + 6 + 8 + 5 + 6 + 9 + 1);
    // GetAddrNodeLength also stores its result in the node. CopyAddrNodeToMem takes its limit from
    // there, so the length must be computed again after a field changes.
    EXPECT_EQ(n->nSize, len);
    std::vector<unsigned char> rec(len);
    ASSERT_TRUE(Well::CopyAddrNodeToMem(rec.data(), n));
    ADDRESS_NODE back = {};
    ASSERT_TRUE(Well::CopyAddrNodeToAddrNode(&back, rec.data(), rec.size()));
    EXPECT_STREQ(back.szDisplay, "Sales");
    EXPECT_STREQ(back.szFaxNumber, "5551234");
    EXPECT_STREQ(back.szCompany, "Acme");
    EXPECT_STREQ(back.szPagerService, "Metro");
    // Fields that were null come back null, not as empty strings.
    EXPECT_EQ(back.szVoiceNumber, nullptr);
    EXPECT_EQ(back.szEmailAddress, nullptr);
    EXPECT_EQ(back.nMedium, ORB_MEDIUM_FAX);
    EXPECT_TRUE(back.bResolved && back.bOwnType);
    EXPECT_EQ(back.nDisplayLen, n->nDisplayLen);
    ASSERT_EQ(back.EntryID.cb, n->EntryID.cb);
    EXPECT_EQ(memcmp(back.EntryID.lpb, n->EntryID.lpb, n->EntryID.cb), 0);
    // back is on the stack, so only what it points to is released; FreeAddrNode is for nodes that
    // were allocated themselves.
    Well::CleanAddrNode(&back);

    // A size too small for the strings is refused by the writer.
    std::vector<unsigned char> small(len);
    // 70 leaves 10 bytes after the head, while the display name and fax number alone need 6 + 8 =
    // 14. The buffer keeps its full 95 bytes, so only the size in the node is too small.
    n->nSize = 70;
    EXPECT_FALSE(Well::CopyAddrNodeToMem(small.data(), n));
    n->nSize = len;

    // Records from outside: every malformed one is refused inside its bounds.
    struct Bad {
        const char* what;
        // The spoilers show the layout the reader depends on: the record length is at offset 0,
        // the entry ID's byte count at 20, and the strings start at 60. A length of 59 is one
        // short of the head. Filling with 'x' from 60 on leaves no zero to end a string.
        std::function<void(std::vector<unsigned char>&)> spoil;
        // The number of bytes the reader is told it may use. It can be less than the vector holds,
        // as in the case with 40.
        size_t available;
    } bads[] = {
        {"length 0", [](auto& r) { memset(r.data(), 0, 4); }, rec.size()},
        {"length below the head", [](auto& r) { int32_t v = 59; memcpy(r.data(), &v, 4); }, rec.size()},
        {"length past the block", [](auto& r) { int32_t v = 10000; memcpy(r.data(), &v, 4); }, rec.size()},
        {"block shorter than the head", [](auto&) {}, 40},
        {"string without its end", [](auto& r) { memset(r.data() + 60, 'x', r.size() - 60); }, rec.size()},
        {"entry ID past the record", [](auto& r) { int32_t v = 400; memcpy(r.data() + 20, &v, 4); }, rec.size()},
    };
    for (const Bad& b : bads) {
        std::vector<unsigned char> r = rec;
        b.spoil(r);
        ADDRESS_NODE out = {};
        EXPECT_FALSE(Well::CopyAddrNodeToAddrNode(&out, r.data(), b.available)) << b.what;
        // A refused record must leave the output node without a display name.
        EXPECT_EQ(out.szDisplay, nullptr) << b.what;
    }
    Well::FreeAddrNode(n);
}

// The compose view's part for the wells: the flag and (here) no address book.
class CHostFrame : public CFrameWnd, public COrbWellHost {
public:
    // With no address book to ask, the tests of this frame depend only on nodes they make
    // themselves.
    CAddrBook* GetWellAddrBook() override { return nullptr; }
    BOOL GetSelChangeIsFromUser() override { return fromUser; }
    void SetSelChangeIsFromUser(BOOL b) override { fromUser = b; }
    // Starts as TRUE so that a test can see whether the well has put the flag back after its own
    // changes to the selection.
    BOOL fromUser = TRUE;
};

class WellTest : public ::testing::Test {
protected:
    // The frame has to exist before the wells, which are created as its children. Each well also
    // gets the frame as its host, a link separate from the window parent.
    void SetUp() override {
        afx::test::Init();
        afx::test::Reset();
        frame_ = new CHostFrame;  // deletes itself when destroyed
        ASSERT_TRUE(frame_->Create(NULL, "wells"));
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(w_[i].Create(WS_CHILD | WS_VISIBLE | ES_MULTILINE, CRect(0, 30 * i, 300, 30 * i + 25), frame_,
                                     100 + i));
            w_[i].SetHost(frame_);
        }
    }
    void TearDown() override {
        // Destroying the frame takes the child windows with it and deletes the frame object, so
        // frame_ must not be used afterwards. The pump then deals with messages still queued.
        frame_->DestroyWindow();
        afx::test::PumpUntilIdle();
    }
    // Appends a resolved address and its separator, as the address book fills a well.
    static void AddResolved(Well& w, ADDRESS_NODE* n) {
        long end = w.GetTextLength();
        w.SetSel(end, end);
        // Underlining marks the characters of a resolved address, so the format is set before the
        // run text goes in.
        w.SetOrbSelectionCharFormat(1);
        w.ReplaceSel(Well::NodeRunText(n));
        // The node must be added in the same order as its run, as runs and nodes are matched by
        // position. The well keeps this very pointer, and the tests do not free it afterwards.
        w.AppendAddrNode(n);
        end = w.GetTextLength();
        w.SetSel(end, end);
        // The separator has to be plain. If it were underlined as well, two addresses in a row
        // would merge into one run.
        w.SetOrbSelectionCharFormat(0);
        w.ReplaceSel("; ");
    }
    static void Type(Well& w, const char* text) {
        long end = w.GetTextLength();
        w.SetSel(end, end);
        // Typed text must not be underlined, or it would pass for a resolved address that has no
        // node.
        w.SetOrbSelectionCharFormat(0);
        w.ReplaceSel(text);
    }
    static std::string Text(Well& w) {
        CString s;
        w.GetWindowText(s);
        return (const char*)s;
    }
    static int Runs(Well& w) {
        int runs = 0;
        bool in = false;
        // A run is counted where the underlining stops. The loop goes one position past the last
        // character, so a run at the very end of the text is closed and counted too.
        for (long i = 0; i <= w.GetTextLength(); ++i) {
            bool u = w.IsCharUnderlined(i);
            if (in && !u) ++runs;
            in = u;
        }
        return runs;
    }
    // "Sales(Fax); Bob; Ann(Voice); "
    void Fill(Well& w) {
        // Positions used throughout the tests: "Sales(Fax)" 0 to 9, its ";" 10, "Bob" 12 to 14,
        // its ";" 15, "Ann(Voice)" 17 to 26, its ";" 27, the last blank 28. The length is 29.
        AddResolved(w, Resolved("Sales", ORB_MEDIUM_FAX, "5551234"));
        Type(w, "Bob; ");
        AddResolved(w, Resolved("Ann", ORB_MEDIUM_VOICE, "5550000"));
    }
    CHostFrame* frame_ = nullptr;
    Well w_[2];
};

// Uses the text from Fill to check how positions map to runs and nodes, then how typed text joins
// the node list for sending and leaves it again.
TEST_F(WellTest, RunsSeparatorsAndCounts) {
    Well& w = w_[0];
    Fill(w);
    EXPECT_EQ(Text(w), "Sales(Fax); Bob; Ann(Voice); ");
    EXPECT_EQ(Runs(w), 2);
    EXPECT_TRUE(w.IsCharDelimiter(10));
    EXPECT_FALSE(w.IsCharDelimiter(9));
    // A position past the end of the text is answered with false.
    EXPECT_FALSE(w.IsCharDelimiter(500));
    long after = -1;
    EXPECT_EQ(w.CountResolvedSubStr(0, &after), 0);
    EXPECT_EQ(after, 0);
    // Position 3 is inside the first run, which is not counted as it is not complete. The second
    // result is then 11, the place just behind that run's separator.
    EXPECT_EQ(w.CountResolvedSubStr(3, &after), 0);
    EXPECT_EQ(after, 11);
    EXPECT_EQ(w.CountResolvedSubStr(11), 1);
    EXPECT_EQ(w.CountResolvedSubStr(29), 2);
    // One run lies before position 17, so the node wanted is the second in the list, "Ann". The
    // typed "Bob" has no node and does not shift the count.
    EXPECT_STREQ(w.GetSelectedNodePtr(17, 17)->szDisplay, "Ann");
    EXPECT_TRUE(frame_->fromUser) << "every change of the well's own sets the flag back";

    // Collecting typed text: one node for "Bob", three addresses counted.
    EXPECT_EQ(w.AddUnresolvedStrsToAddrNodeArray(), 3);
    ASSERT_EQ(w.GetAddrNodeCount(), 3);
    // The new node goes to the end of the list although "Bob" stands between the others in the
    // text. Position matching needs RemoveAllUnresolvedNodes to take it out again.
    EXPECT_STREQ(w.GetAddrNode(2)->szDisplay, "Bob");
    w.RemoveAllUnresolvedNodes();
    EXPECT_EQ(w.GetAddrNodeCount(), 2);
    EXPECT_FALSE(w.IsControlEmpty());
    w_[1].SetWindowText("   ");
    EXPECT_TRUE(w_[1].IsControlEmpty());
    EXPECT_EQ(w_[1].AddUnresolvedStrsToAddrNodeArray(), 0);
}

// Removes addresses by key and by selection. After each step the text and the node list are
// checked together, since one changed without the other would leave runs matched to the wrong
// nodes.
TEST_F(WellTest, BackspaceAndDeleteRemoveWholeAddressesWithTheirNodes) {
    Well& w = w_[0];
    Fill(w);
    // Backspace right after "Sales(Fax);".
    w.SetSel(11, 11);
    w.SendMessage(WM_KEYDOWN, VK_BACK, 0);
    // The run and its ";" go, characters 0 to 10, and the blank behind them stays, so the rest now
    // starts with a blank.
    EXPECT_EQ(Text(w), " Bob; Ann(Voice); ");
    ASSERT_EQ(w.GetAddrNodeCount(), 1);
    EXPECT_STREQ(w.GetAddrNode(0)->szDisplay, "Ann");
    // Delete on the first character of "Ann(Voice)".
    w.SetSel(6, 6);
    w.SendMessage(WM_KEYDOWN, VK_DELETE, 0);
    // Here too the ";" goes with the run. The blanks before and after it remain, which leaves two
    // at the end.
    EXPECT_EQ(Text(w), " Bob;  ");
    EXPECT_EQ(w.GetAddrNodeCount(), 0);
    EXPECT_EQ(Runs(w), 0);

    // A selection over a run and its separator takes the node with it.
    Fill(w_[1]);
    // Eleven characters go, 0 to 10, the separator at 10 included.
    w_[1].DeleteSelection(0, 10);
    EXPECT_EQ(Text(w_[1]), " Bob; Ann(Voice); ");
    ASSERT_EQ(w_[1].GetAddrNodeCount(), 1);
    EXPECT_STREQ(w_[1].GetAddrNode(0)->szDisplay, "Ann");
}

// A bare caret and a real selection are corrected differently: the caret moves behind the
// separator, while a selection grows to cover the whole run.
TEST_F(WellTest, SelectionCorrectionKeepsTheCaretOutOfRuns) {
    Well& w = w_[0];
    Fill(w);
    long a = 0, b = 0;
    w.ResetSelection(3, 3);  // inside "Sales(Fax)"
    w.GetSel(a, b);
    EXPECT_EQ(a, 11);
    EXPECT_EQ(b, 11);
    w.ResetSelection(10, 10);  // between the run and its ";"
    w.GetSel(a, b);
    EXPECT_EQ(a, 11);
    // The caret is placed at 13 beforehand, so the check holds whether ResetSelection sets the
    // position again or leaves it alone.
    w.SetSel(13, 13);
    w.ResetSelection(13, 13);  // in typed text: stays
    w.GetSel(a, b);
    EXPECT_EQ(a, 13);
    w.ResetSelection(2, 14);  // starts inside a run: widened to its start
    w.GetSel(a, b);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 14);
    w.ResetSelection(12, 19);  // ends inside "Ann(Voice)": widened to its end
    w.GetSel(a, b);
    EXPECT_EQ(a, 12);
    // 27 is one past the last character of "Ann(Voice)". The widened end stops in front of the
    // separator, unlike the bare caret, which goes past it.
    EXPECT_EQ(b, 27);
}

// Copies the whole of one well into the other, cuts one address, then checks the clipboard when
// there is no node to carry and when the node block is damaged.
TEST_F(WellTest, NodesTravelBetweenWellsThroughTheClipboard) {
    Well& from = w_[0];
    Fill(from);
    from.SetSel(0, 29);
    from.OnEditCopy();
    EXPECT_TRUE(IsClipboardFormatAvailable(Well::m_cfAddrNode));
    Well& to = w_[1];
    to.SetFocus();
    to.SetSel(0, 0);
    to.OnEditPaste();
    EXPECT_EQ(Text(to), Text(from));
    // Three addresses arrive as text but only two as nodes, because "Bob" was typed and has none.
    ASSERT_EQ(to.GetAddrNodeCount(), 2);
    EXPECT_EQ(Runs(to), 2) << "one underlined run per node";
    EXPECT_STREQ(to.GetAddrNode(0)->szFaxNumber, "5551234");
    EXPECT_STREQ(to.GetAddrNode(1)->szVoiceNumber, "5550000");

    // Cut takes the nodes along with the text.
    from.SetSel(0, 11);
    from.OnEditCut();
    EXPECT_EQ(Text(from), " Bob; Ann(Voice); ");
    EXPECT_EQ(from.GetAddrNodeCount(), 1);

    // Copying typed text only puts no node block on the clipboard.
    from.SetSel(1, 4);
    // After the cut the text is " Bob; Ann(Voice); ", so 1 to 4 is exactly "Bob". This copy must
    // also clear away the node block left by the cut.
    from.OnEditCopy();
    EXPECT_FALSE(IsClipboardFormatAvailable(Well::m_cfAddrNode));

    // A node block whose first record has length 0 is read as no node at all.
    ASSERT_TRUE(OpenClipboard(from.m_hWnd));
    // GMEM_ZEROINIT makes the first length field 0. A reader that moved on by that length would
    // stay on the same record.
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 200);
    // Once this succeeds the system owns the memory, so h is not freed here.
    ASSERT_NE(SetClipboardData(Well::m_cfAddrNode, h), nullptr);
    CloseClipboard();
    Well& third = w_[1];
    // third is the well pasted into before. Its nodes and text are emptied first, so the counts
    // below come from this paste alone.
    third.CleanAddrNodePtrArray();
    third.SetWindowText("");
    third.OnEditPaste();
    EXPECT_EQ(third.GetAddrNodeCount(), 0);
    EXPECT_EQ(Runs(third), 0);
}

// The well holds the node it was given, so the change made through the menu command can be read
// from n directly.
TEST_F(WellTest, ChangingTheMediumRewritesTheRun) {
    Well& w = w_[0];
    ADDRESS_NODE* n = Resolved("Sales", ORB_MEDIUM_FAX, "5551234");
    n->szVoiceNumber = Dup("5559999");
    AddResolved(w, n);
    w.SetSel(0, 10);
    w.OnMediaVoice();
    EXPECT_EQ(Text(w), "Sales(Voice); ");
    EXPECT_EQ(n->nMedium, ORB_MEDIUM_VOICE);
    // "Sales(Voice)" has 12 characters where "Sales(Fax)" had 10. The stored length has to follow
    // the text, or the node would no longer fit its run.
    EXPECT_EQ(n->nDisplayLen, 12);
    EXPECT_EQ(Runs(w), 1);
}

}  // namespace

namespace {

// GetMenuState answers -1 for an ID that is not in the menu, and that value has all bits set. A
// missing item therefore also reads as grayed here, and as checked in the function below.
bool Grayed(HMENU m, UINT id) { return (GetMenuState(m, id, MF_BYCOMMAND) & MF_GRAYED) != 0; }
bool Checked(HMENU m, UINT id) { return (GetMenuState(m, id, MF_BYCOMMAND) & MF_CHECKED) != 0; }

// Goes through the menu for an own-type node, a foreign node, no node and plain text, then opens
// it with the right button. The caller owns each menu from BuildContextMenu and destroys it.
TEST_F(WellTest, ContextMenuOffersOnlyTheMediaTheEntryHas) {
    Well& w = w_[0];
    ADDRESS_NODE* n = Resolved("Sales", ORB_MEDIUM_FAX, "5551234");
    n->szPagerNumber = Dup("777");  // a pager without its service is not offered
    AddResolved(w, n);
    w.SetSel(0, 10);
    HMENU m = w.BuildContextMenu(TRUE, n);
    ASSERT_NE(m, (HMENU)NULL);
    EXPECT_TRUE(Checked(m, ID_ORB_MEDIA_FAX));
    EXPECT_FALSE(Checked(m, ID_ORB_MEDIA_VOICE));
    EXPECT_FALSE(Grayed(m, ID_ORB_MEDIA_FAX));
    EXPECT_TRUE(Grayed(m, ID_ORB_MEDIA_VOICE));
    EXPECT_TRUE(Grayed(m, ID_ORB_MEDIA_PAGER));
    EXPECT_TRUE(Grayed(m, ID_ORB_MEDIA_EMAIL));
    // Copy is available because the selection 0 to 10 is not empty; the caret at 3 further down
    // gives the opposite case.
    EXPECT_FALSE(Grayed(m, ID_EDIT_COPY));
    DestroyMenu(m);
    // A foreign entry may only be e-mail; no node grays all four.
    n->bOwnType = FALSE;
    m = w.BuildContextMenu(TRUE, n);
    // The node has no e-mail address set, so for a foreign entry this item does not depend on the
    // field. Its fax number, on the other hand, no longer counts.
    EXPECT_FALSE(Grayed(m, ID_ORB_MEDIA_EMAIL));
    EXPECT_TRUE(Grayed(m, ID_ORB_MEDIA_FAX));
    DestroyMenu(m);
    m = w.BuildContextMenu(TRUE, nullptr);
    for (UINT id : {ID_ORB_MEDIA_EMAIL, ID_ORB_MEDIA_FAX, ID_ORB_MEDIA_VOICE, ID_ORB_MEDIA_PAGER})
        EXPECT_TRUE(Grayed(m, id)) << id;
    DestroyMenu(m);
    // Plain text: only the edit commands; an empty selection grays copy.
    w.SetSel(3, 3);
    m = w.BuildContextMenu(FALSE, nullptr);
    // For plain text the media items are left out, not grayed, which is why the -1 is tested
    // directly.
    EXPECT_EQ(GetMenuState(m, ID_ORB_MEDIA_FAX, MF_BYCOMMAND), (UINT)-1);
    EXPECT_TRUE(Grayed(m, ID_EDIT_COPY));
    EXPECT_TRUE(Grayed(m, ID_EDIT_CUT));
    EXPECT_FALSE(Grayed(m, ID_EDIT_SELECT_ALL));
    DestroyMenu(m);

    // The right button shows the menu at the pointer; its command reaches the well.
    UINT shownItems = 0;
    // Stands in for the user: it is handed the menu that would be shown, and the ID it returns is
    // taken as the command chosen.
    afx::test::OnMenu([&](HMENU menu) -> UINT {
        shownItems = (UINT)GetMenuItemCount(menu);
        return ID_EDIT_SELECT_ALL;
    });
    w.SendMessage(WM_RBUTTONDOWN, 0, MAKELPARAM(2, 2));
    // Lets queued messages be handled before the results are read.
    afx::test::PumpUntilIdle();
    // Still 0 if the menu was never shown, so this proves that the callback ran.
    EXPECT_GT(shownItems, 0u);
    // -1 is neither of the expected ends, so values that GetSel failed to fill in would show up.
    long a = -1, b = -1;
    w.GetSel(a, b);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, w.GetTextLength());
}

}  // namespace
