// Dialogs from templates, the basic controls, dialog data exchange and
// validation, message boxes, and the modal loop serving other threads.
#include <afxtest.h>

#include <ntx_res_views.h>

#include <gtest/gtest.h>

#include "ui_templates.h"

#include <QImage>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// Runs dialogs from a template built in memory and checks how values travel between member
// variables and controls. DoDataExchange of the sample dialog is the path for both directions: the
// base OnInitDialog loads through it, and OK or UpdateData(TRUE) saves and validates through it.
// To act inside a running modal dialog, a test registers a handler before DoModal; it returns true
// when it is finished and false to be called again at a later idle. The fixture registers the
// template first and fails a test that leaves a handler or an expected box unused.
enum {
    IDC_NAME = 1001,
    IDC_COUNT = 1002,
    IDC_CHECK = 1003,
    IDC_RADIO1 = 1004,
    IDC_RADIO2 = 1005,
    IDC_RADIO3 = 1006,
    IDC_LIST = 1007,
    IDC_DROP = 1008,
    IDC_COMBO = 1009,
    IDC_LABEL = 1010,
    IDC_RATE = 1011,
    IDD_SAMPLE = 300,
    IDD_ENDS_AT_ONCE = 301,
    IDS_QUESTION = 5000,
};

// A template built in the test, with every control kind the basic layer has.
res::Dialog SampleTemplate() {
    // Built once and copied on return. The order of the controls is the tab order, so IDC_NAME is
    // the first stop. It also forms the radio group, which runs from the WS_GROUP style on
    // IDC_RADIO1 up to the next one, on the list box.
    static const res::Dialog sample =
        uitest::Template(WS_POPUP | WS_CAPTION | DS_MODALFRAME, 220, 150)
            .Caption("Sample")
            .Font(8, "MS Sans Serif")
            .Control(res::fmt::kStatic, IDC_LABEL, "&Name:", SS_LEFT, 7, 7, 40, 8)
            .Control(res::fmt::kEdit, IDC_NAME, ES_AUTOHSCROLL | WS_TABSTOP | WS_BORDER, 50, 5, 100, 12)
            .Control(res::fmt::kEdit, IDC_COUNT, WS_TABSTOP | WS_BORDER, 50, 20, 40, 12)
            .Control(res::fmt::kEdit, IDC_RATE, WS_TABSTOP | WS_BORDER, 100, 20, 40, 12)
            .Control(res::fmt::kButton, IDC_CHECK, "Check", BS_AUTO3STATE | WS_TABSTOP, 7, 35, 60, 10)
            .Control(res::fmt::kButton, IDC_RADIO1, "One", BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, 7, 48, 40, 10)
            .Control(res::fmt::kButton, IDC_RADIO2, "Two", BS_AUTORADIOBUTTON, 50, 48, 40, 10)
            .Control(res::fmt::kButton, IDC_RADIO3, "Three", BS_AUTORADIOBUTTON, 93, 48, 40, 10)
            .Control(res::fmt::kListBox, IDC_LIST, "", LBS_NOTIFY | LBS_SORT | WS_TABSTOP | WS_GROUP, 7, 62, 60, 40,
                     {"pear", "apple", "Banana"})
            .Control(res::fmt::kComboBox, IDC_DROP, "", CBS_DROPDOWNLIST | WS_TABSTOP, 75, 62, 60, 40,
                     {"Low", "Medium", "High"})
            .Control(res::fmt::kComboBox, IDC_COMBO, "", CBS_DROPDOWN | WS_TABSTOP, 140, 62, 60, 40, {"alpha", "beta"})
            .Control(res::fmt::kButton, IDOK, "OK", BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, 110, 128, 50, 14)
            .Control(res::fmt::kButton, IDCANCEL, "Cancel", BS_PUSHBUTTON | WS_TABSTOP, 163, 128, 50, 14);
    return sample;
}

// The members are public so that a test can set them before the window exists and read them after
// it is gone. The values given here are what the first load puts into the controls.
class CSampleDlg : public CDialog {
public:
    explicit CSampleDlg(UINT id = IDD_SAMPLE, CWnd* parent = NULL) : CDialog(id, parent) {}
    CString m_name = "Ann";
    int m_count = 3;
    double m_rate = 1.5;
    // The button state as a number: 0 unchecked, 1 checked, 2 indeterminate, which the three-state
    // check box allows.
    int m_check = 2;
    // Counts from zero within the radio group, so 1 means IDC_RADIO2; -1 means none is checked.
    int m_radio = 1;
    CString m_list = "ban";   // prefix, without case
    CString m_drop = "med";
    CString m_combo = "gamma";  // not in the list: the edit shows it
    int m_maxCount = 100;
    int m_changes = 0, m_changesInExchange = 0;
    // Stays at -1 until OnInitDialog has run, which keeps "not run" apart from an empty list.
    int m_listItemsAtInit = -1;
    bool m_endAtInit = false;
    std::vector<UINT> m_messages;

protected:
    // The same calls load or save, depending on pDX. Each DDV check follows directly after the DDX
    // call of its control, because a failed check puts the focus on the control exchanged last.
    void DoDataExchange(CDataExchange* pDX) override {
        DDX_Text(pDX, IDC_NAME, m_name);
        DDV_MaxChars(pDX, m_name, 10);
        DDX_Text(pDX, IDC_COUNT, m_count);
        // Checks the value that the line above has just saved. The maximum is a member, so it can
        // be changed per dialog.
        DDV_MinMaxInt(pDX, m_count, 0, m_maxCount);
        DDX_Text(pDX, IDC_RATE, m_rate);
        DDX_Check(pDX, IDC_CHECK, m_check);
        DDX_Radio(pDX, IDC_RADIO1, m_radio);
        DDX_LBString(pDX, IDC_LIST, m_list);
        DDX_CBString(pDX, IDC_DROP, m_drop);
        DDX_CBString(pDX, IDC_COMBO, m_combo);
    }
    BOOL OnInitDialog() override {
        // The base call comes first: it adds the list items and loads the data, so the count taken
        // next finds all 3 items.
        BOOL r = CDialog::OnInitDialog();
        m_listItemsAtInit = static_cast<int>(SendDlgItemMessage(m_hWnd, IDC_LIST, LB_GETCOUNT, 0, 0));
        // Ending the dialog here makes DoModal return 77 without waiting for input.
        if (m_endAtInit) EndDialog(77);
        return r;
    }
    // Setting the text during a load notifies just as an edit does; IsInDataExchange is what tells
    // the two apart.
    afx_msg void OnNameChange() {
        ++m_changes;
        if (IsInDataExchange()) ++m_changesInExchange;
    }
    // Answers with twice the value, so a sender can tell that its message reached this handler: 21
    // gives 42.
    afx_msg LRESULT OnApp(WPARAM w, LPARAM) {
        m_messages.push_back(static_cast<UINT>(w));
        return static_cast<LRESULT>(w) * 2;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CSampleDlg, CDialog)
    ON_EN_CHANGE(IDC_NAME, OnNameChange)
    ON_MESSAGE(WM_APP + 5, OnApp)
END_MESSAGE_MAP()

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        afx::test::Init();
        afx::test::Reset();
        // A dialog is created by its id alone, so the template has to be registered before a test
        // opens one.
        AfxRegisterDialogTemplate(IDD_SAMPLE, SampleTemplate());
    }
    void TearDown() override {
        afx::test::PumpUntilIdle();
        EXPECT_EQ(afx::test::PendingModalHandlers(), 0u);
        EXPECT_EQ(afx::test::PendingBoxes(), 0u);
    }
};

TEST_F(DialogTest, ModalDialogFromTemplateLoadsEditsAndSavesItsData) {
    CSampleDlg dlg;
    // Proves that the handler ran; otherwise the checks inside it could be skipped without a
    // failure.
    bool checked = false;
    // Registered before DoModal, which does not return until the dialog ends. Capturing by
    // reference works because dlg outlives that call.
    afx::test::OnModal({IDD_SAMPLE, afx::kModalDialog, ""}, [&](afx::test::ModalContext& c) {
        // Loaded by the base OnInitDialog after the item lists were added.
        EXPECT_EQ(dlg.m_listItemsAtInit, 3);
        EXPECT_EQ(c.Caption(), "Sample");
        EXPECT_TRUE(IsWindowVisible(c.hwnd));
        EXPECT_EQ(c.Text(IDC_NAME), "Ann");
        EXPECT_EQ(c.Text(IDC_COUNT), "3");
        EXPECT_EQ(c.Text(IDC_RATE), "1.5");
        EXPECT_EQ(IsDlgButtonChecked(c.hwnd, IDC_CHECK), static_cast<UINT>(BST_INDETERMINATE));
        EXPECT_EQ(IsDlgButtonChecked(c.hwnd, IDC_RADIO2), static_cast<UINT>(BST_CHECKED));
        // The list box sorts without case; "ban" selected "Banana".
        char first[16] = "";
        // LB_GETTEXT is given no buffer size, so the array must hold the longest item; 16 bytes
        // are enough for these.
        SendMessage(c.Item(IDC_LIST), LB_GETTEXT, 0, reinterpret_cast<LPARAM>(first));
        EXPECT_STREQ(first, "apple");
        // Sorted without case the items are apple, Banana, pear, which puts "Banana" at index 1.
        EXPECT_EQ(SendMessage(c.Item(IDC_LIST), LB_GETCURSEL, 0, 0), 1);
        EXPECT_EQ(c.Text(IDC_DROP), "Medium");
        EXPECT_EQ(c.Text(IDC_COMBO), "gamma");
        // Focus went to the first tab stop.
        EXPECT_EQ(GetFocus(), c.Item(IDC_NAME));
        // Controls sit at their dialog-unit places.
        RECT rcDlg, rcEdit, du{50, 5, 150, 17};
        GetWindowRect(c.hwnd, &rcDlg);
        GetWindowRect(c.Item(IDC_NAME), &rcEdit);
        // The rectangle is the template's place for IDC_NAME: 50 + 100 gives the right edge 150
        // and 5 + 12 the bottom 17. Mapping turns these dialog units into pixels.
        MapDialogRect(c.hwnd, &du);
        EXPECT_EQ(rcEdit.left - rcDlg.left, du.left);
        EXPECT_EQ(rcEdit.bottom - rcEdit.top, du.bottom - du.top);

        c.SetText(IDC_NAME, "Bob");
        // The blanks are meant to be accepted: the save turns " 42 " into 42.
        c.SetText(IDC_COUNT, " 42 ");
        c.SetText(IDC_RATE, "2.25");
        c.Press(IDC_RADIO3);  // an auto radio clears the others of its group
        EXPECT_EQ(IsDlgButtonChecked(c.hwnd, IDC_RADIO2), static_cast<UINT>(BST_UNCHECKED));
        c.Check(IDC_CHECK, BST_CHECKED);
        // Index 2 is "pear" in the sorted list box, and in the unsorted drop-down below it is
        // "High", the third item of the template.
        SendMessage(c.Item(IDC_LIST), LB_SETCURSEL, 2, 0);
        SendMessage(c.Item(IDC_DROP), CB_SETCURSEL, 2, 0);
        c.SetText(IDC_COMBO, "beta-ish");
        checked = true;
        // OK saves the controls into the members and ends the dialog, so all edits have to come
        // before it.
        c.Press(IDOK);
        return true;
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_TRUE(checked);
    EXPECT_EQ(dlg.m_name, "Bob");
    EXPECT_EQ(dlg.m_count, 42);
    EXPECT_DOUBLE_EQ(dlg.m_rate, 2.25);
    EXPECT_EQ(dlg.m_check, 1);
    EXPECT_EQ(dlg.m_radio, 2);
    EXPECT_EQ(dlg.m_list, "pear");
    EXPECT_EQ(dlg.m_drop, "High");
    EXPECT_EQ(dlg.m_combo, "beta-ish");
    // The window is gone by now; the values above were read from the members, not from the
    // controls.
    EXPECT_EQ(dlg.m_hWnd, nullptr);
    // The load sent EN_CHANGE and the handler could tell it from an edit.
    EXPECT_EQ(dlg.m_changes, 2);
    EXPECT_EQ(dlg.m_changesInExchange, 1);
}

TEST_F(DialogTest, DoModalReturnsAtOnceWithoutTemplateOrWhenEndedInInit) {
    // No template is registered under 999, and DoModal reports that as -1.
    CSampleDlg missing(999);
    EXPECT_EQ(missing.DoModal(), -1);

    // Registers the same layout under a second id, which shows that the template is found by the
    // id given to the constructor.
    AfxRegisterDialogTemplate(IDD_ENDS_AT_ONCE, SampleTemplate());
    CSampleDlg ends(IDD_ENDS_AT_ONCE);
    ends.m_endAtInit = true;
    EXPECT_EQ(ends.DoModal(), 77);  // no handler needed: it never went idle
}

// A modeless dialog for the exchange table.
struct DdxCase {
    const char* name;
    int control;
    const char* text;   // typed into the control before UpdateData(TRUE)
    bool ok;
    UINT promptId;      // the box shown on failure
};

TEST_F(DialogTest, SaveValidatesEachKindAndFocusesTheBadControl) {
    // "99999999999" is beyond a 32-bit int and fails while being parsed; "101" parses and then
    // fails against the maximum of 100. The two therefore raise different prompts.
    const DdxCase cases[] = {
        {"int with blanks", IDC_COUNT, " 7 ", true, 0},
        {"int with letters", IDC_COUNT, "4x", false, AFX_IDP_PARSE_INT},
        {"int empty", IDC_COUNT, "", false, AFX_IDP_PARSE_INT},
        {"int overflow", IDC_COUNT, "99999999999", false, AFX_IDP_PARSE_INT},
        {"int over the maximum", IDC_COUNT, "101", false, AFX_IDP_PARSE_INT_RANGE},
        {"int at the maximum", IDC_COUNT, "100", true, 0},
        {"double", IDC_RATE, "1e3", true, 0},
        {"double bad", IDC_RATE, "1,5", false, AFX_IDP_PARSE_REAL},
        {"text at the limit", IDC_NAME, "0123456789", true, 0},
        {"text over the limit", IDC_NAME, "0123456789A", false, AFX_IDP_PARSE_STRING_SIZE},
    };
    CSampleDlg dlg;
    ASSERT_TRUE(dlg.Create(IDD_SAMPLE));
    for (const DdxCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Reloads every control first, so that the bad text of the previous row cannot fail this
        // one.
        ASSERT_TRUE(dlg.UpdateData(FALSE));
        SetDlgItemText(dlg, c.control, c.text);
        // The records add up over the table, so each row compares with the count from before its
        // own save.
        size_t boxes = afx::test::Boxes().size();
        // Has to come before UpdateData, which shows the box and waits for its answer inside the
        // call.
        if (!c.ok) afx::test::ExpectBox(c.promptId, IDOK);
        EXPECT_EQ(dlg.UpdateData(TRUE), c.ok ? TRUE : FALSE);
        if (!c.ok) {
            ASSERT_EQ(afx::test::Boxes().size(), boxes + 1);
            EXPECT_FALSE(afx::test::Boxes().back().text.IsEmpty());
            EXPECT_EQ(GetFocus(), GetDlgItem(dlg, c.control));
        } else {
            EXPECT_EQ(afx::test::Boxes().size(), boxes);
        }
        // Restores the starting values, as a save can leave a row's value behind, such as 7 in
        // m_count, and the next load would show it.
        dlg.m_name = "Ann";
        dlg.m_count = 3;
        dlg.m_rate = 1.5;
    }
    // The limit prompt names the limit.
    afx::test::ExpectBox(AFX_IDP_PARSE_STRING_SIZE, IDOK);
    // Text set by the program is not held to the edit's typing limit, so these 19 characters get
    // in and the save has to refuse them.
    SetDlgItemText(dlg, IDC_NAME, "far too long a name");
    EXPECT_FALSE(dlg.UpdateData(TRUE));
    EXPECT_NE(afx::test::Boxes().back().text.Find("10"), -1);
    // Loading set the edit's limit.
    EXPECT_EQ(SendDlgItemMessage(dlg, IDC_NAME, EM_GETLIMITTEXT, 0, 0), 10);
    dlg.DestroyWindow();
}

TEST_F(DialogTest, ExchangeOfListsRadiosAndChecksAtTheirEdges) {
    CSampleDlg dlg;
    // These values are set before Create because creating the dialog loads them.
    dlg.m_radio = -1;  // none checked
    dlg.m_list = "zzz";
    dlg.m_drop = "nothing like it";
    ASSERT_TRUE(dlg.Create(IDD_SAMPLE));
    for (int id : {IDC_RADIO1, IDC_RADIO2, IDC_RADIO3}) EXPECT_EQ(IsDlgButtonChecked(dlg, id), 0u);
    // No item starts with "zzz", so the load leaves the list without a selection.
    EXPECT_EQ(SendDlgItemMessage(dlg, IDC_LIST, LB_GETCURSEL, 0, 0), LB_ERR);
    EXPECT_EQ(SendDlgItemMessage(dlg, IDC_DROP, CB_GETCURSEL, 0, 0), CB_ERR);
    ASSERT_TRUE(dlg.UpdateData(TRUE));
    // With nothing selected the save stores -1 for the radios and empty strings for the lists,
    // replacing the text that was not found.
    EXPECT_EQ(dlg.m_radio, -1);
    EXPECT_EQ(dlg.m_list, "");
    EXPECT_EQ(dlg.m_drop, "");
    EXPECT_EQ(dlg.m_check, 2);

    // Prefix search starts after the given index and wraps round.
    HWND list = GetDlgItem(dlg, IDC_LIST);
    // Starting after index 1, the search looks at "pear", wraps round and finds "apple" at 0.
    EXPECT_EQ(SendMessage(list, LB_FINDSTRING, 1, reinterpret_cast<LPARAM>("A")), 0);
    // A start of -1 searches from the top of the list.
    EXPECT_EQ(SendMessage(list, LB_FINDSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("P")), 2);
    EXPECT_EQ(SendMessage(list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("PEAR")), 2);
    // The exact search ignores case but needs the whole text, so the prefix "pea" finds nothing.
    EXPECT_EQ(SendMessage(list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("pea")), LB_ERR);
    dlg.DestroyWindow();
}

TEST_F(DialogTest, EqualTextIsNotSetAgain) {
    CSampleDlg dlg;
    ASSERT_TRUE(dlg.Create(IDD_SAMPLE));
    // Creating the dialog has already loaded "Ann" and counted a change, so the test compares with
    // this number and not with zero.
    int before = dlg.m_changes;
    // The exchange compares the text first and leaves an equal one alone, so no EN_CHANGE is sent.
    ASSERT_TRUE(dlg.UpdateData(FALSE));  // the same values again
    EXPECT_EQ(dlg.m_changes, before);
    SetDlgItemText(dlg, IDC_NAME, "Ann");  // a plain set always notifies
    EXPECT_EQ(dlg.m_changes, before + 1);
    dlg.DestroyWindow();
}

TEST_F(DialogTest, MessageBoxesAreRecordedAnsweredOrDriven) {
    // Answered by the script, with the string id the caller gave.
    afx::test::ExpectBox(IDS_QUESTION, IDYES);
    EXPECT_EQ(AfxMessageBox(IDS_QUESTION, MB_YESNO | MB_ICONQUESTION), IDYES);
    ASSERT_EQ(afx::test::Boxes().size(), 1u);
    EXPECT_EQ(afx::test::Boxes()[0].stringId, static_cast<UINT>(IDS_QUESTION));
    EXPECT_EQ(afx::test::Boxes()[0].type, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION));

    // Shown for real and answered through its buttons.
    struct Case {
        UINT type;
        int press;   // 0: close it with IDCANCEL (Escape, the close box)
        int answer;  // 0: the box stays open
    };
    // What closing does depends on the buttons: a box with Cancel gives IDCANCEL, a box with OK
    // alone gives IDOK, and a Yes/No box ignores it, as neither button fits.
    const Case cases[] = {
        {MB_YESNO, IDNO, IDNO},
        {MB_OKCANCEL, 0, IDCANCEL},
        {MB_OK, 0, IDOK},
        {MB_YESNO, 0, 0},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDIGNORE, IDIGNORE},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.type);
        bool stayedOpen = false;
        afx::test::OnModal({0, afx::kModalMessageBox, ""}, [&](afx::test::ModalContext& c) {
            // 0xFFFF is the 16-bit form of -1, the usual id of static text, here the message
            // itself.
            EXPECT_EQ(c.Text(0xFFFF), "Proceed?");
            if (k.press) {
                c.Press(k.press);
                return true;
            }
            // Sends the command that Escape or the close box would cause, without needing a Cancel
            // button in the box.
            SendMessage(c.hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
            if (k.answer == 0) {
                stayedOpen = IsWindowVisible(c.hwnd) != FALSE;
                // The box is still open and has to be ended with a real button, or MessageBox
                // would not return. That is why such a row expects IDYES below.
                c.Press(IDYES);
            }
            return true;
        });
        int r = MessageBox(NULL, "Proceed?", "Title", k.type);
        EXPECT_EQ(r, k.answer ? k.answer : IDYES);
        if (!k.answer) {
            EXPECT_TRUE(stayedOpen);
        }
    }
}

TEST_F(DialogTest, ModalLoopServesSendsAndBoxesFromOtherThreads) {
    CSampleDlg dlg;
    // Shared by the worker and the thread of the dialog, hence atomic. The plain results are read
    // after the join.
    std::atomic<bool> done{false};
    LRESULT answer = 0;
    int boxAnswer = 0;
    DWORD workerTid = 0;
    std::thread worker;
    afx::test::AnswerBoxes(IDRETRY);
    afx::test::OnModal({IDD_SAMPLE, 0, ""}, [&](afx::test::ModalContext& c) {
        // The handler is called again at each idle until it returns true; the test on the first
        // idle keeps it to a single worker.
        if (c.idle == 1) {
            // The worker outlives this call of the handler, so it gets its own copy of the handle
            // instead of a reference to c.
            HWND h = c.hwnd;
            worker = std::thread([&, h] {
                workerTid = GetCurrentThreadId();
                // Blocks the worker until the dialog's thread has run OnApp, which can happen only
                // while the modal loop serves sends.
                answer = SendMessage(h, WM_APP + 5, 21, 0);
                boxAnswer = MessageBox(NULL, "from the worker", "W", MB_RETRYCANCEL);
                // Set before the post, so that the handler finds it true when the message wakes
                // the loop.
                done = true;
                // WM_NULL does nothing in itself; it ends the wait without the 20 ms having to
                // pass.
                PostMessage(h, WM_NULL, 0, 0);
            });
        }
        if (!done) {
            // Wait as a modal loop does; sends are served meanwhile.
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
            // Keeps the dialog open and asks for another call, as the worker is not finished.
            return false;
        }
        c.Press(IDCANCEL);
        return true;
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    // The join makes the worker's writes to the plain variables visible here, so it must come
    // before the checks.
    worker.join();
    EXPECT_EQ(answer, 42);
    EXPECT_EQ(dlg.m_messages, std::vector<UINT>{21});
    EXPECT_EQ(boxAnswer, IDRETRY);
    ASSERT_EQ(afx::test::Boxes().size(), 1u);
    // The record carries the thread that asked for the box, not the one running the dialog.
    EXPECT_EQ(afx::test::Boxes()[0].threadId, workerTid);
}

TEST_F(DialogTest, TabEnterAndEscapeActAsInTheDialogManager) {
    struct Case {
        const char* name;
        int answer;  // what DoModal answers at the end
        bool disableOk;
    };
    const Case cases[] = {{"Enter: the default button", IDOK, false},
                          {"Escape: Cancel", IDCANCEL, false},
                          {"Enter with the default button disabled", IDCANCEL, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        CSampleDlg dlg;
        // Sends one key per idle, so that the focus has moved before the next step checks it: Tab
        // forward, Shift+Tab back, then the key under test.
        afx::test::OnModal({IDD_SAMPLE, 0, ""}, [&](afx::test::ModalContext& c) {
            switch (c.idle) {
            case 1:
                EXPECT_EQ(GetFocus(), c.Item(IDC_NAME));
                afx::test::Key(c.Item(IDC_NAME), VK_TAB);
                return false;
            case 2:
                EXPECT_EQ(GetFocus(), c.Item(IDC_COUNT));
                // The last argument adds Shift, which sends the focus back to IDC_NAME.
                afx::test::Key(c.Item(IDC_COUNT), VK_TAB, true);
                return false;
            case 3:
                EXPECT_EQ(GetFocus(), c.Item(IDC_NAME));
                if (k.disableOk) EnableWindow(c.Item(IDOK), FALSE);
                // The first and third rows press Enter and the second presses Escape. The third
                // expects IDCANCEL because with OK disabled Enter does nothing and the step below
                // cancels.
                afx::test::Key(c.Item(IDC_NAME), k.answer == IDOK || k.disableOk ? VK_RETURN : VK_ESCAPE);
                return false;
            default:
                // Still open only when Enter had nothing to press.
                EXPECT_EQ(k.disableOk, IsWindowVisible(c.hwnd) != FALSE);
                // Without this the third row would stay open and DoModal would not return.
                if (k.disableOk) c.Press(IDCANCEL);
                return true;
            }
        });
        EXPECT_EQ(dlg.DoModal(), k.answer);
    }
}

TEST_F(DialogTest, RealClickEndsTheDialogAndTheGrabShowsIt) {
    CSampleDlg dlg;
    // Uses /tmp when NTX_USER_ROOT is not set, since getenv then gives null.
    std::string png = std::string(getenv("NTX_USER_ROOT") ? getenv("NTX_USER_ROOT") : "/tmp") + "/sample.png";
    QSize size;
    afx::test::OnModal({IDD_SAMPLE, 0, ""}, [&](afx::test::ModalContext& c) {
        if (c.idle == 1) {
            EXPECT_TRUE(afx::test::Grab(c.hwnd, png));
            RECT rc;
            GetClientRect(c.hwnd, &rc);
            // Taken while the window exists, for comparison with the picture after the dialog has
            // closed.
            size = QSize(rc.right, rc.bottom);
            afx::test::Type(c.Item(IDC_NAME), "Zed");
            afx::test::Click(c.Item(IDOK));  // notified from Qt's events, outside a dispatch
            // The click takes effect later, through the event loop, so the handler has to return
            // before the dialog can close.
            return false;
        }
        // On later calls the handler is finished as soon as the click has hidden the window.
        return !IsWindowVisible(c.hwnd);
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    // Typing adds to the loaded "Ann" instead of replacing it.
    EXPECT_EQ(dlg.m_name, "AnnZed");
    QImage img(QString::fromStdString(png));
    // Stops here if the picture could not be read, as the checks below need its size and pixels.
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.size(), size);
    // The dialog face is the button colour.
    EXPECT_EQ(QColor(img.pixel(2, img.height() - 2)), QColor(212, 208, 200));
}

}  // namespace
