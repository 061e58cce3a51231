// The rich edit control in a dialog: selection and replacement, text ranges
// over paragraph breaks, character formats set and read back, protected runs
// that the parent guards through EN_PROTECTED, selection notices, the
// clipboard and undo, the limit, and plain-text streams both ways.
#include <afxcmn.h>
#include <afxtest.h>

#include <ntx_res_views.h>

#include <gtest/gtest.h>

#include "ui_templates.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

enum { IDC_RICH = 1201 };

class CPanel : public CDialog {
public:
    std::vector<SELCHANGE> selChanges;
    std::vector<ENPROTECTED> guarded;
    int changes = 0;
    bool refuse = true;

protected:
    void OnOK() override {}
    void OnCancel() override {}
    afx_msg void OnSelChange(NMHDR* n, LRESULT* r) {
        selChanges.push_back(*reinterpret_cast<SELCHANGE*>(n));
        *r = 0;
    }
    afx_msg void OnProtected(NMHDR* n, LRESULT* r) {
        guarded.push_back(*reinterpret_cast<ENPROTECTED*>(n));
        *r = refuse;
    }
    afx_msg void OnChange() { ++changes; }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CPanel, CDialog)
    ON_NOTIFY(EN_SELCHANGE, IDC_RICH, OnSelChange)
    ON_NOTIFY(EN_PROTECTED, IDC_RICH, OnProtected)
    ON_EN_CHANGE(IDC_RICH, OnChange)
END_MESSAGE_MAP()

// A subclass that takes some keys before the control: 'x' is dropped and
// Delete counted and swallowed; all else goes on.
class CWell : public CRichEditCtrl {
public:
    std::string chars;
    int deletes = 0;

protected:
    afx_msg void OnChar(UINT ch, UINT rep, UINT flags) {
        chars += static_cast<char>(ch);
        if (ch != 'x') CRichEditCtrl::OnChar(ch, rep, flags);
    }
    afx_msg void OnKeyDown(UINT vk, UINT rep, UINT flags) {
        if (vk == VK_DELETE) ++deletes;
        else CRichEditCtrl::OnKeyDown(vk, rep, flags);
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CWell, CRichEditCtrl)
    ON_WM_CHAR()
    ON_WM_KEYDOWN()
END_MESSAGE_MAP()

class RichTest : public ::testing::Test {
protected:
    void SetUp() override {
        afx::test::Init();
        afx::test::Reset();
        ASSERT_TRUE(panel.CreateIndirect(uitest::Template(WS_POPUP | WS_VISIBLE, 200, 80)));
        ASSERT_TRUE(rich.Create(WS_CHILD | WS_VISIBLE | ES_MULTILINE, CRect(4, 4, 300, 100), &panel, IDC_RICH));
        afx::test::PumpUntilIdle();
    }
    void TearDown() override {
        panel.DestroyWindow();
        afx::test::PumpUntilIdle();
    }
    CString Text() const {
        CString s;
        rich.GetWindowText(s);
        return s;
    }
    CHARFORMAT Format(long a, long b) {
        rich.SetSel(a, b);
        CHARFORMAT cf{};
        rich.GetSelectionCharFormat(cf);
        return cf;
    }
    void SetFormat(long a, long b, DWORD mask, DWORD effects, COLORREF colour = 0) {
        rich.SetSel(a, b);
        CHARFORMAT cf{};
        cf.dwMask = mask;
        cf.dwEffects = effects;
        cf.crTextColor = colour;
        ASSERT_TRUE(rich.SetSelectionCharFormat(cf));
    }
    // "Bob; Ann; " with "Bob" and "Ann" protected and underlined.
    void Wells() {
        rich.SetWindowText("Bob; Ann; ");
        SetFormat(0, 3, CFM_UNDERLINE | CFM_PROTECTED, CFE_UNDERLINE | CFE_PROTECTED);
        SetFormat(5, 8, CFM_UNDERLINE | CFM_PROTECTED, CFE_UNDERLINE | CFE_PROTECTED);
    }
    CPanel panel;
    CRichEditCtrl rich;
};

TEST_F(RichTest, SelectionReplaceAndTextRanges) {
    rich.SetWindowText("hello world");
    rich.SetSel(6, 11);
    long a = -1, b = -1;
    rich.GetSel(a, b);
    EXPECT_EQ(6, a);
    EXPECT_EQ(11, b);
    EXPECT_STREQ("world", rich.GetSelText());
    rich.ReplaceSel("there");
    EXPECT_STREQ("hello there", Text());
    rich.GetSel(a, b);
    EXPECT_EQ(11, a) << "the caret follows the replacement";
    EXPECT_EQ(11, b);

    // An end of -1 selects to the end; ranges past the end are clipped.
    CHARRANGE all{0, -1};
    rich.SetSel(all);
    rich.GetSel(a, b);
    EXPECT_EQ(0, a);
    EXPECT_EQ(11, b);
    rich.SetSel(3, 500);
    rich.GetSel(a, b);
    EXPECT_EQ(11, b);
    // A start of -1 takes the selection away.
    rich.SetSel(-1, 0);
    rich.GetSel(a, b);
    EXPECT_EQ(a, b);

    // Paragraph breaks: one character in positions, "\r" in ranges and
    // "\r\n" in the window text.
    rich.SetWindowText("ab\r\ncd\nef");
    EXPECT_STREQ("ab\r\ncd\r\nef", Text());
    CString s;
    EXPECT_EQ(4, rich.GetTextRange(1, 5, s));
    EXPECT_STREQ("b\rcd", s);
    EXPECT_EQ(3, rich.GetLineCount());
    EXPECT_EQ(3, rich.LineIndex(1));
    EXPECT_EQ(2, rich.LineLength(4));
    EXPECT_EQ(2, rich.LineFromChar(7));
    // A range buffer is filled with no more bytes than the range has
    // characters: a too short buffer is never overrun.
    char buf[4] = {'x', 'x', 'x', 'x'};
    TEXTRANGE tr{{0, 2}, buf};
    EXPECT_EQ(2, rich.SendMessage(EM_GETTEXTRANGE, 0, reinterpret_cast<LPARAM>(&tr)));
    EXPECT_STREQ("ab", buf);
    EXPECT_EQ('x', buf[3]);
}

TEST_F(RichTest, CharacterFormatsRoundTrip) {
    rich.SetWindowText("abcdefghij");
    struct Case {
        const char* what;
        DWORD mask, effects;
        COLORREF colour;
    };
    const Case cases[] = {
        {"bold", CFM_BOLD, CFE_BOLD, 0},
        {"italic", CFM_ITALIC, CFE_ITALIC, 0},
        {"underline and protected", CFM_UNDERLINE | CFM_PROTECTED, CFE_UNDERLINE | CFE_PROTECTED, 0},
        {"strike-out", CFM_STRIKEOUT, CFE_STRIKEOUT, 0},
        {"colour", CFM_COLOR, 0, RGB(200, 10, 30)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetFormat(2, 5, c.mask, c.effects, c.colour);
        CHARFORMAT got = Format(2, 5);
        EXPECT_EQ(c.mask, got.dwMask & c.mask) << "the whole range agrees";
        EXPECT_EQ(c.effects, got.dwEffects & c.mask & ~CFM_COLOR);
        if (c.mask & CFM_COLOR) {
            EXPECT_EQ(c.colour, got.crTextColor);
            EXPECT_FALSE(got.dwEffects & CFE_AUTOCOLOR);
        }
        // Outside the range nothing changed.
        CHARFORMAT out = Format(6, 9);
        EXPECT_EQ(0u, out.dwEffects & c.effects);
        // A selection across formatted and plain text leaves the bits that
        // differ out of the mask.
        CHARFORMAT mixed = Format(0, 5);
        EXPECT_EQ(0u, mixed.dwMask & c.mask);
        // Taken away again.
        SetFormat(2, 5, c.mask, (c.mask & CFM_COLOR) ? CFE_AUTOCOLOR : 0);
        CHARFORMAT back = Format(0, 10);
        EXPECT_EQ(c.mask, back.dwMask & c.mask);
        EXPECT_EQ(0u, back.dwEffects & c.effects);
    }

    // The size in twips and the face.
    CHARFORMAT cf{};
    cf.dwMask = CFM_SIZE | CFM_FACE;
    cf.yHeight = 240;
    std::strcpy(cf.szFaceName, "Courier");
    rich.SetSel(0, 3);
    rich.SetSelectionCharFormat(cf);
    CHARFORMAT got = Format(0, 3);
    EXPECT_EQ(240, got.yHeight);
    EXPECT_STREQ("Courier", got.szFaceName);

    // A format set at the caret is what the next inserted text gets.
    rich.SetSel(10, 10);
    SetFormat(10, 10, CFM_UNDERLINE | CFM_PROTECTED, CFE_UNDERLINE | CFE_PROTECTED);
    rich.ReplaceSel("XYZ");
    CHARFORMAT ins = Format(10, 13);
    EXPECT_EQ(DWORD(CFE_UNDERLINE | CFE_PROTECTED), ins.dwEffects & (CFE_UNDERLINE | CFE_PROTECTED));

    // The default format is kept apart and handed out as set.
    CHARFORMAT def{};
    def.dwMask = CFM_BOLD | CFM_UNDERLINE;
    def.dwEffects = CFE_BOLD;
    EXPECT_TRUE(rich.SetDefaultCharFormat(def));
    CHARFORMAT def2{};
    rich.GetDefaultCharFormat(def2);
    EXPECT_TRUE(def2.dwEffects & CFE_BOLD);
    EXPECT_FALSE(def2.dwEffects & CFE_UNDERLINE);

    // A too small structure is refused.
    CHARFORMAT small{};
    small.cbSize = 8;
    small.dwMask = CFM_BOLD;
    EXPECT_FALSE(rich.SendMessage(EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&small)));
}

TEST_F(RichTest, APersonsEditOfProtectedTextAsksTheParent) {
    Wells();
    rich.SetEventMask(ENM_PROTECTED);
    HWND h = rich.m_hWnd;

    struct Case {
        const char* what;
        long selA, selB;
        int key;         // 0: type "z"
        UINT msg;        // in the notice
        long chA, chB;   // the range asked about
    };
    const Case cases[] = {
        {"typing over a protected selection", 1, 2, 0, WM_CHAR, 1, 2},
        {"typing inside a run", 2, 2, 0, WM_CHAR, 2, 2},
        {"Delete at a run's first character", 5, 5, VK_DELETE, WM_KEYDOWN, 5, 6},
        {"Delete of a selection reaching into a run", 3, 6, VK_DELETE, WM_KEYDOWN, 3, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool refuse : {true, false}) {
            Wells();
            panel.guarded.clear();
            panel.refuse = refuse;
            rich.SetSel(c.selA, c.selB);
            if (c.key) afx::test::Chord(h, c.key, false, false, false);
            else afx::test::Type(h, "z");
            afx::test::PumpUntilIdle();
            ASSERT_EQ(1u, panel.guarded.size());
            EXPECT_EQ(c.msg, panel.guarded[0].msg);
            EXPECT_EQ(c.chA, panel.guarded[0].chrg.cpMin);
            EXPECT_EQ(c.chB, panel.guarded[0].chrg.cpMax);
            if (refuse) EXPECT_STREQ("Bob; Ann; ", Text());
            else EXPECT_STRNE("Bob; Ann; ", Text());
        }
    }

    // Plain text and the edges of a run are not asked about.
    Wells();
    panel.guarded.clear();
    rich.SetSel(3, 3);
    afx::test::Type(h, "z");
    afx::test::PumpUntilIdle();
    rich.SetSel(11, 11);
    afx::test::Type(h, "q");
    afx::test::PumpUntilIdle();
    EXPECT_TRUE(panel.guarded.empty());
    EXPECT_STREQ("Bobz; Ann; q", Text());

    // Cut and clear of a protected selection are asked about too; the
    // program's replacement is not.
    Wells();
    panel.guarded.clear();
    panel.refuse = true;
    rich.SetSel(0, 4);
    rich.Cut();
    rich.Clear();
    EXPECT_STREQ("Bob; Ann; ", Text());
    ASSERT_EQ(2u, panel.guarded.size());
    EXPECT_EQ(UINT(WM_CUT), panel.guarded[0].msg);
    EXPECT_EQ(UINT(WM_CLEAR), panel.guarded[1].msg);
    rich.ReplaceSel("Eve;");
    EXPECT_STREQ("Eve; Ann; ", Text());
    EXPECT_EQ(2u, panel.guarded.size());

    // Without ENM_PROTECTED nothing is asked and the edit goes through.
    Wells();
    panel.guarded.clear();
    rich.SetEventMask(0);
    rich.SetSel(1, 2);
    afx::test::Type(h, "z");
    afx::test::PumpUntilIdle();
    EXPECT_TRUE(panel.guarded.empty());
    EXPECT_STREQ("Bzb; Ann; ", Text());
}

TEST_F(RichTest, SelectionNoticesFollowEveryChangeWhileAsked) {
    rich.SetWindowText("abcdef");
    rich.SetSel(0, 0);
    afx::test::PumpUntilIdle();
    HWND h = rich.m_hWnd;

    // Not asked: nothing.
    afx::test::Key(h, VK_RIGHT, true);
    afx::test::PumpUntilIdle();
    EXPECT_TRUE(panel.selChanges.empty());

    EXPECT_EQ(0u, rich.SetEventMask(ENM_SELCHANGE));
    EXPECT_EQ(DWORD(ENM_SELCHANGE), rich.GetEventMask());
    // A person's Shift+Right grows the selection by one character.
    afx::test::Key(h, VK_RIGHT, true);
    afx::test::PumpUntilIdle();
    ASSERT_EQ(1u, panel.selChanges.size());
    EXPECT_EQ(0, panel.selChanges[0].chrg.cpMin);
    EXPECT_EQ(2, panel.selChanges[0].chrg.cpMax);
    EXPECT_EQ(WORD(SEL_TEXT | SEL_MULTICHAR), panel.selChanges[0].seltyp);
    EXPECT_EQ(h, panel.selChanges[0].nmhdr.hwndFrom);

    // The program's change is told at once; the same selection again is not.
    panel.selChanges.clear();
    rich.SetSel(4, 4);
    ASSERT_EQ(1u, panel.selChanges.size());
    EXPECT_EQ(4, panel.selChanges[0].chrg.cpMin);
    EXPECT_EQ(WORD(SEL_EMPTY), panel.selChanges[0].seltyp);
    rich.SetSel(4, 4);
    EXPECT_EQ(1u, panel.selChanges.size());
    // Typing moves the caret.
    afx::test::Type(h, "x");
    afx::test::PumpUntilIdle();
    ASSERT_EQ(2u, panel.selChanges.size());
    EXPECT_EQ(5, panel.selChanges[1].chrg.cpMin);
}

TEST_F(RichTest, ChangeNoticesClipboardUndoLimitAndReadOnly) {
    HWND h = rich.m_hWnd;
    rich.SetWindowText("one two");
    afx::test::PumpUntilIdle();
    EXPECT_EQ(0, panel.changes) << "EN_CHANGE only when asked";
    rich.SetEventMask(ENM_CHANGE);
    rich.SetSel(7, 7);
    afx::test::Type(h, "!");
    afx::test::PumpUntilIdle();
    EXPECT_GT(panel.changes, 0);

    // Copy then paste at the end; cut takes the text away.
    rich.SetSel(0, 3);
    rich.Copy();
    EXPECT_TRUE(rich.CanPaste());
    rich.SetSel(8, 8);
    rich.Paste();
    EXPECT_STREQ("one two!one", Text());
    rich.SetSel(0, 4);
    rich.Cut();
    EXPECT_STREQ("two!one", Text());
    EXPECT_TRUE(rich.CanUndo());
    EXPECT_TRUE(rich.Undo());
    EXPECT_STREQ("one two!one", Text());
    // A replacement that may not be undone empties the undo buffer.
    rich.ReplaceSel("1", FALSE);
    EXPECT_FALSE(rich.CanUndo());

    // The limit holds for typing and pasting, not for the program.
    rich.SetWindowText("abc");
    rich.LimitText(5);
    EXPECT_EQ(5, rich.GetLimitText());
    rich.SetSel(3, 3);
    afx::test::Type(h, "defgh");
    afx::test::PumpUntilIdle();
    EXPECT_STREQ("abcde", Text());
    rich.SetSel(0, 2);
    rich.Copy();
    rich.SetSel(5, 5);
    rich.Paste();
    EXPECT_STREQ("abcde", Text());
    rich.ReplaceSel("XYZ");
    EXPECT_STREQ("abcdeXYZ", Text());

    // Read-only: typing, deleting and pasting change nothing.
    rich.SetReadOnly(TRUE);
    rich.SetSel(0, 0);
    afx::test::Type(h, "q");
    afx::test::Chord(h, VK_DELETE, false, false, false);
    rich.Paste();
    afx::test::PumpUntilIdle();
    EXPECT_STREQ("abcdeXYZ", Text());
}

TEST_F(RichTest, TypedCharactersAndDeletingKeysPassThroughASubclass) {
    CWell well;
    ASSERT_TRUE(well.Create(WS_CHILD | WS_VISIBLE, CRect(4, 110, 300, 140), &panel, IDC_RICH + 1));
    HWND h = well.m_hWnd;
    afx::test::Type(h, "axb");
    afx::test::Key(h, VK_RETURN);
    afx::test::PumpUntilIdle();
    EXPECT_EQ("axb\r", well.chars);
    CString s;
    well.GetWindowText(s);
    EXPECT_STREQ("ab\r\n", s);
    well.SetSel(0, 0);
    afx::test::Chord(h, VK_DELETE, false, false, false);
    afx::test::PumpUntilIdle();
    EXPECT_EQ(1, well.deletes);
    well.GetWindowText(s);
    EXPECT_STREQ("ab\r\n", s) << "the subclass took the key";
    well.DestroyWindow();
}

struct Source {
    std::string data;
    size_t at = 0;
    LONG chunk = 3;
    int calls = 0;
    DWORD failAt = 0;  // the call that fails (1-based), 0: none
};

DWORD CALLBACK ReadChunk(DWORD_PTR cookie, LPBYTE buf, LONG cb, LONG* pcb) {
    auto* s = reinterpret_cast<Source*>(cookie);
    if (++s->calls == static_cast<int>(s->failAt)) return 7;
    LONG n = std::min<LONG>({cb, s->chunk, static_cast<LONG>(s->data.size() - s->at)});
    std::memcpy(buf, s->data.data() + s->at, static_cast<size_t>(n));
    s->at += static_cast<size_t>(n);
    *pcb = n;
    return 0;
}

DWORD CALLBACK WriteChunk(DWORD_PTR cookie, LPBYTE buf, LONG cb, LONG* pcb) {
    auto* s = reinterpret_cast<Source*>(cookie);
    if (++s->calls == static_cast<int>(s->failAt)) return 9;
    s->data.append(reinterpret_cast<char*>(buf), static_cast<size_t>(cb));
    *pcb = cb;
    return 0;
}

TEST_F(RichTest, PlainTextStreamsInAndOut) {
    Source in;
    in.data = "first line\r\nsecond";
    EDITSTREAM es{reinterpret_cast<DWORD_PTR>(&in), 0, &ReadChunk};
    EXPECT_EQ(17, rich.StreamIn(SF_TEXT, es));
    EXPECT_EQ(0u, es.dwError);
    EXPECT_STREQ("first line\r\nsecond", Text());
    EXPECT_EQ(2, rich.GetLineCount());

    // Into the selection only.
    Source part;
    part.data = "2nd";
    rich.SetSel(11, 17);
    EDITSTREAM es2{reinterpret_cast<DWORD_PTR>(&part), 0, &ReadChunk};
    rich.StreamIn(SF_TEXT | SFF_SELECTION, es2);
    EXPECT_STREQ("first line\r\n2nd", Text());

    // Out in chunks, breaks as "\r\n"; and of the selection only.
    Source out;
    EDITSTREAM es3{reinterpret_cast<DWORD_PTR>(&out), 0, &WriteChunk};
    rich.StreamOut(SF_TEXT, es3);
    EXPECT_EQ("first line\r\n2nd", out.data);
    Source sel;
    rich.SetSel(0, 5);
    EDITSTREAM es4{reinterpret_cast<DWORD_PTR>(&sel), 0, &WriteChunk};
    EXPECT_EQ(5, rich.StreamOut(SF_TEXT | SFF_SELECTION, es4));
    EXPECT_EQ("first", sel.data);

    // A callback's failure stops the stream and lands in dwError; what came
    // before it is kept.
    Source bad;
    bad.data = "abcdefghi";
    bad.failAt = 3;
    EDITSTREAM es5{reinterpret_cast<DWORD_PTR>(&bad), 0, &ReadChunk};
    rich.StreamIn(SF_TEXT, es5);
    EXPECT_EQ(7u, es5.dwError);
    EXPECT_STREQ("abcdef", Text());
    Source badOut;
    badOut.failAt = 1;
    EDITSTREAM es6{reinterpret_cast<DWORD_PTR>(&badOut), 0, &WriteChunk};
    EXPECT_EQ(0, rich.StreamOut(SF_TEXT, es6));
    EXPECT_EQ(9u, es6.dwError);
    // No callback: nothing.
    EDITSTREAM none{0, 0, nullptr};
    EXPECT_EQ(0, rich.StreamIn(SF_TEXT, none));
    EXPECT_STREQ("abcdef", Text());
}

TEST_F(RichTest, RichTextStreamsKeepTheFormats) {
    Wells();
    SetFormat(5, 8, CFM_BOLD | CFM_COLOR, CFE_BOLD, RGB(0, 0, 255));
    rich.SetSel(0, 0);
    Source out;
    EDITSTREAM es{reinterpret_cast<DWORD_PTR>(&out), 0, &WriteChunk};
    EXPECT_GT(rich.StreamOut(SF_RTF, es), 0);
    EXPECT_EQ(0u, es.dwError);
    ASSERT_EQ(0u, out.data.rfind("{\\rtf1", 0));

    // Into an emptied control: the same text and runs come back.
    rich.SetWindowText("");
    Source in;
    in.data = out.data;
    in.chunk = 7;
    EDITSTREAM es2{reinterpret_cast<DWORD_PTR>(&in), 0, &ReadChunk};
    EXPECT_EQ(10, rich.StreamIn(SF_RTF, es2));
    EXPECT_STREQ("Bob; Ann; ", Text());
    const DWORD run = CFE_UNDERLINE | CFE_PROTECTED;
    EXPECT_EQ(run, Format(0, 3).dwEffects & run);
    EXPECT_EQ(0u, Format(3, 5).dwEffects & run);
    CHARFORMAT ann = Format(5, 8);
    EXPECT_EQ(run | CFE_BOLD, ann.dwEffects & (run | CFE_BOLD));
    EXPECT_EQ(RGB(0, 0, 255), ann.crTextColor);

    // Another writer's rich text: tables, an unknown destination, escapes,
    // paragraphs and a Unicode character with its stand-in.
    const char* foreign =
        "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}"
        "{\\colortbl ;\\red255\\green0\\blue0;}{\\*\\generator Other 1.0;}"
        "{\\stylesheet{\\s0 Normal;}}\\pard\\plain\\f0\\fs20 Caf\\'e9 {\\b bold}\\b0  "
        "\\cf1 red\\cf0\\par x\\{y\\} \\u8364?5}";
    Source other;
    other.data = foreign;
    EDITSTREAM es3{reinterpret_cast<DWORD_PTR>(&other), 0, &ReadChunk};
    rich.StreamIn(SF_RTF, es3);
    EXPECT_STREQ("Caf\xC3\xA9 bold red\r\nx{y} \xE2\x82\xAC" "5", Text());
    EXPECT_TRUE(Format(5, 9).dwEffects & CFE_BOLD);
    EXPECT_FALSE(Format(10, 13).dwEffects & CFE_BOLD);
    EXPECT_EQ(RGB(255, 0, 0), Format(10, 13).crTextColor);
    EXPECT_STREQ("Arial", Format(0, 3).szFaceName);

    // Without the rich text header it is read as plain text.
    Source plain;
    plain.data = "just {text}";
    EDITSTREAM es4{reinterpret_cast<DWORD_PTR>(&plain), 0, &ReadChunk};
    rich.StreamIn(SF_RTF, es4);
    EXPECT_STREQ("just {text}", Text());
}

}  // namespace
