// The greetings page against the host: the prompts and the greeting read
// and written back, recording new and replacement prompts through the
// record dialog, deleting (the greeting's own prompt only after asking),
// the warnings on leaving, and the wizard's way by the mailbox kind.
#include "admin_test_util.h"

#include <GreetPage.h>
#include <MailboxPages.h>
#include <SetWizPage.h>

#include <ntx_kernel_ext.h>

#include <algorithm>

namespace {

using admintest::PageTest;

// A WAVE image of `n` bytes of 8 kHz 16-bit mono PCM, every byte `fill`.
std::vector<BYTE> WaveImage(size_t n, BYTE fill) {
    // The header takes 44 bytes and the RIFF size leaves out the first 8 of them, so 1600 sound
    // bytes make an image of 1644 bytes with a RIFF size of 1636. Keep n even, since a sample is
    // two bytes.
    std::vector<BYTE> b;
    auto put32 = [&](uint32_t v) {
        // Low byte first, as RIFF stores numbers: 8000 (0x1F40) goes out as 40 1F 00 00.
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<BYTE>(v >> (8 * i)));
    };
    auto put16 = [&](uint16_t v) {
        b.push_back(static_cast<BYTE>(v));
        b.push_back(static_cast<BYTE>(v >> 8));
    };
    // Exactly four characters are taken, so "fmt " needs its trailing space.
    auto tag = [&](const char* t) { b.insert(b.end(), t, t + 4); };
    tag("RIFF");
    put32(static_cast<uint32_t>(36 + n));
    tag("WAVE");
    tag("fmt ");
    put32(16);
    put16(1);
    put16(1);
    put32(8000);
    // Bytes per second: 8000 samples of 2 bytes each.
    put32(16000);
    put16(2);
    put16(16);
    tag("data");
    put32(static_cast<uint32_t>(n));
    b.insert(b.end(), n, fill);
    return b;
}

// The header is not counted by GetDataSize, so the tests expect n back and not n + 44. They tell
// sounds apart by this size.
void Fill(CSound& s, size_t n, BYTE fill) {
    auto img = WaveImage(n, fill);
    ASSERT_EQ(0u, s.SetData(img.data(), static_cast<ULONG>(img.size())));
}

// The record dialog's answer: the name and a sound of `size` bytes.
struct Recording {
    CString name;
    size_t size;
};

// Makes the page's protected handlers callable from a test and answers the record dialog from a
// queue, so that no real dialog has to run.
class TestGreetPage : public CGreetPage {
public:
    using CGreetPage::CGreetPage;
    using CGreetPage::OnKillActive;
    using CGreetPage::OnWizardBack;
    using CGreetPage::OnWizardNext;
    // Used up from the front, one for each run of the record dialog.
    std::vector<Recording> recordings;
    INT_PTR RunRecordDialog(CRecordDlg& dlg) override {
        // An empty queue stands for a user who cancels, so a test gets a cancelled recording by
        // clicking once more than it has queued.
        if (recordings.empty()) return IDCANCEL;
        // A copy, because the erase below would leave a reference pointing at a removed element.
        Recording r = recordings.front();
        recordings.erase(recordings.begin());
        dlg.m_strName = r.name;
        Fill(dlg.m_sound, r.size, 0x11);
        return IDOK;
    }
    std::vector<std::string> Items() {
        std::vector<std::string> v;
        for (int i = 0; i < m_list.GetCount(); ++i) {
            CString s;
            m_list.GetText(i, s);
            v.push_back(static_cast<const char*>(s));
        }
        return v;
    }
    void Select(const char* name) {
        // Setting the selection from code sends no LBN_SELCHANGE, so the next line sends it by
        // hand; without it the page would not learn of the new selection. A name that is not in
        // the list gives -1, which clears the selection.
        m_list.SetCurSel(m_list.FindStringExact(-1, name));
        SendMessage(WM_COMMAND, MAKEWPARAM(IDC_PROMPTS, LBN_SELCHANGE), reinterpret_cast<LPARAM>(m_list.m_hWnd));
        afx::test::PumpUntilIdle();
    }
    void Click(int id) {
        ::SendMessage(::GetDlgItem(m_hWnd, id), BM_CLICK, 0, 0);
        afx::test::PumpUntilIdle();
    }
};

class GreetTest : public PageTest {
protected:
    // Runs once before the first test, so both settings are in place before SetUp starts a host.
    static void SetUpTestSuite() {
        setenv("NTX_SOUND", "null", 1);
        ::SetEnvironmentVariable("NTX_TAPI_AUTOSTART", "0");
    }
    void SetUp() override {
        PageTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(StartHostWithUser("ann"));
    }
    // Stores a prompt directly at the host, behind the page's back, so it must be called before
    // LoadFromHost for the page to see it.
    void Prompt(const char* name, size_t size) {
        CSound s;
        Fill(s, size, 0x22);
        ASSERT_EQ(0u, m_pHost->SetUserPrompt("ann", name, &s));
    }
    std::vector<std::string> HostPrompts() {
        CStringArray a;
        m_pHost->GetUserPrompts("ann", &a);
        std::vector<std::string> v;
        for (INT_PTR i = 0; i < a.GetSize(); ++i) v.push_back(static_cast<const char*>(a[i]));
        // Sorted so that the tests do not depend on the host's order. A name stored twice would
        // still show up as two entries.
        std::sort(v.begin(), v.end());
        return v;
    }
    DWORD PromptSize(const char* name) {
        CSound s;
        // A prompt that cannot be read counts as size 0, which is why the tests give each prompt a
        // size above 0.
        if (m_pHost->GetUserPrompt("ann", name, &s) != 0) return 0;
        return s.GetDataSize();
    }
    CString Greeting() {
        CString s;
        m_pHost->GetUserProps("ann", {{RD_GREETING, &s}});
        return s;
    }
    // Cancel only ends the modal loop. The page object outlives its sheet and keeps its lists, so
    // the tests can call SaveToHost afterwards.
    void Show(TestGreetPage& page, const std::function<void()>& script) {
        RunSheet({&page}, [&](HWND sheet) {
            script();
            Press(sheet, PSBTN_CANCEL);
        });
    }
};

TEST_F(GreetTest, PromptsAndGreetingAreReadShownAndWrittenBack) {
    Prompt("day", 1600);
    Prompt("night", 3200);
    ASSERT_EQ(0u, m_pHost->SetUserProps("ann", {{RD_GREETING, "night"}}));
    TestGreetPage page(FALSE);
    page.LoadFromHost(m_pHost, "ann");
    Show(page, [&] {
        EXPECT_EQ(page.Items(), (std::vector<std::string>{"day", "night"}));
        // The first prompt is selected on opening, even though the greeting is "night".
        EXPECT_EQ(page.m_list.GetCurSel(), 0);
        EXPECT_EQ(page.m_panelSound.GetDataSize(), 1600u);
        EXPECT_TRUE(page.m_audio.IsWindowEnabled());
        page.Select("night");
        EXPECT_EQ(page.m_panelSound.GetDataSize(), 3200u);
        // A greeting chosen by button.
        page.Select("day");
        page.Click(CGreetPage::IDC_SET_GREETING);
        // So far the choice is held by the page alone; the host still has "night" until
        // SaveToHost.
        EXPECT_EQ(page.m_strGreeting, "day");
    });
    CString user = "ann";
    ASSERT_TRUE(page.SaveToHost(m_pHost, user));
    EXPECT_EQ(HostPrompts(), (std::vector<std::string>{"day", "night"}));
    EXPECT_EQ(PromptSize("day"), 1600u);
    EXPECT_EQ(PromptSize("night"), 3200u);
    EXPECT_EQ(Greeting(), "day");
}

TEST_F(GreetTest, RecordingAddsANewPromptOrReplacesOneOfTheSameName) {
    Prompt("day", 1600);
    TestGreetPage page(FALSE);
    page.LoadFromHost(m_pHost, "ann");
    // Two answers for three clicks: "evening" is new and lands at index 1, "day" replaces the 1600
    // byte prompt at index 0, and the third click finds the queue empty.
    page.recordings = {{"evening", 800}, {"day", 4000}};
    Show(page, [&] {
        page.Click(CGreetPage::IDC_RECORD);
        EXPECT_EQ(page.Items(), (std::vector<std::string>{"day", "evening"}));
        EXPECT_EQ(page.m_list.GetCurSel(), 1);
        EXPECT_EQ(page.m_panelSound.GetDataSize(), 800u);
        page.Click(CGreetPage::IDC_RECORD);
        EXPECT_EQ(page.Items(), (std::vector<std::string>{"day", "evening"}));
        EXPECT_EQ(page.m_list.GetCurSel(), 0);
        EXPECT_EQ(page.m_panelSound.GetDataSize(), 4000u);
        // A cancelled record dialog changes nothing.
        page.Click(CGreetPage::IDC_RECORD);
        EXPECT_EQ(page.Items().size(), 2u);
    });
    CString user = "ann";
    ASSERT_TRUE(page.SaveToHost(m_pHost, user));
    EXPECT_EQ(HostPrompts(), (std::vector<std::string>{"day", "evening"}));
    // 4000 and not 1600 shows that the replacement reached the host, not just the list.
    EXPECT_EQ(PromptSize("day"), 4000u);
    EXPECT_EQ(PromptSize("evening"), 800u);
}

TEST_F(GreetTest, DeletingTheGreetingsPromptAsksFirst) {
    Prompt("day", 1600);
    Prompt("night", 3200);
    ASSERT_EQ(0u, m_pHost->SetUserProps("ann", {{RD_GREETING, "day"}}));
    TestGreetPage page(FALSE);
    page.LoadFromHost(m_pHost, "ann");
    page.recordings = {{"late", 400}};
    Show(page, [&] {
        // Cancel keeps the prompt and the greeting.
        afx::test::ExpectBox(CGreetPage::IDS_DELETE_GREETING, IDCANCEL);
        // The box is answered while the click is being handled, so each ExpectBox has to stand
        // before its click.
        page.Select("day");
        page.Click(CGreetPage::IDC_DELETE);
        EXPECT_EQ(page.Items(), (std::vector<std::string>{"day", "night"}));
        EXPECT_EQ(page.m_strGreeting, "day");
        // OK deletes both; the last item is selected.
        afx::test::ExpectBox(CGreetPage::IDS_DELETE_GREETING, IDOK);
        // No new Select is needed, as "day" is still selected after the cancelled attempt.
        page.Click(CGreetPage::IDC_DELETE);
        EXPECT_EQ(page.Items(), (std::vector<std::string>{"night"}));
        EXPECT_TRUE(page.m_strGreeting.IsEmpty());
        // A prompt recorded and then deleted on the page ends deleted.
        page.Click(CGreetPage::IDC_RECORD);
        page.Select("late");
        page.Click(CGreetPage::IDC_DELETE);
        // The first delete removes "late" and the selection falls to "night", which this one
        // removes. Neither asks, since the greeting is already empty.
        page.Click(CGreetPage::IDC_DELETE);
        // The empty list: the panel is off, and no greeting can be chosen.
        EXPECT_TRUE(page.Items().empty());
        EXPECT_FALSE(page.m_audio.IsWindowEnabled());
        afx::test::ExpectBox(CGreetPage::IDS_NO_PROMPT, IDOK);
        page.Click(CGreetPage::IDC_SET_GREETING);
        // Leaving the page says that there is no prompt.
        afx::test::ExpectBox(CGreetPage::IDS_NO_PROMPTS, IDOK);
        // The box only warns: TRUE lets the user leave the page all the same.
        EXPECT_TRUE(page.OnKillActive());
    });
    CString user = "ann";
    ASSERT_TRUE(page.SaveToHost(m_pHost, user));
    // "late" never reached the host, so saving must also cope with a deleted prompt that the host
    // does not know.
    EXPECT_TRUE(HostPrompts().empty());
    EXPECT_EQ(Greeting(), "");
}

TEST_F(GreetTest, ANewMailboxStartsEmptyAndTheWizardGoesByTheKind) {
    TestGreetPage page(TRUE);
    // Without a user name the page starts as for a new mailbox, although "ann" exists at the host.
    page.LoadFromHost(m_pHost, nullptr);
    struct Way {
        long kind;
        LRESULT next, back;
    };
    // The numbers are template ids, as in the factory test below: back leads to the general page
    // (707), voice (708) or fax (709), and a fax mailbox goes on to the information page (711).
    const Way ways[] = {{MAILBOX_MESSAGES, WIZ_NEIGHBOUR, 707},
                        {MAILBOX_VOICE_ON_DEMAND, 715, 708},
                        {MAILBOX_FAX_ON_DEMAND, 711, 709}};
    RunSheet({&page}, [&](HWND sheet) {
        EXPECT_TRUE(page.Items().empty());
        for (const Way& w : ways) {
            SCOPED_TRACE(w.kind);
            // Set directly in place of the mailbox-kind page. The handlers read it at each call,
            // so one sheet can try all three kinds.
            g_lMailboxType = w.kind;
            EXPECT_EQ(page.OnWizardNext(), w.next);
            EXPECT_EQ(page.OnWizardBack(), w.back);
        }
        // With a prompt but no greeting, leaving says so.
        page.recordings = {{"hello", 400}};
        page.Click(CGreetPage::IDC_RECORD);
        afx::test::ExpectBox(CGreetPage::IDS_NO_GREETING, IDOK);
        EXPECT_TRUE(page.OnKillActive());
        Press(sheet, PSBTN_CANCEL);
    }, true);
    // BoxIds covers the whole test, so this also shows that the Cancel brought up no second
    // warning.
    EXPECT_EQ(BoxIds(), std::vector<UINT>{CGreetPage::IDS_NO_GREETING});
}

// The factory makes the pages that exist, on the form asked for.
TEST_F(GreetTest, TheFactoryMakesTheBuiltPages) {
    // The template id of each page in its wizard form and in its property sheet form.
    struct Case {
        EUserPage e;
        UINT wizard, sheet;
    };
    const Case cases[] = {{USER_PAGE_GENERAL, 707, 233}, {USER_PAGE_FOD, 709, 736}, {USER_PAGE_VOD, 708, 739},
                          {USER_PAGE_GREETINGS, 731, 738}, {USER_PAGE_INFORMATION, 711, 266}, {USER_PAGE_MSG_OPTIONS, 712, 267}, {USER_PAGE_NOTIFICATION, 714, 603}};
    for (const Case& c : cases) {
        for (int nWizard : {1, 0}) {
            // The caller owns the page that the factory makes.
            std::unique_ptr<CUserPage> p(MakeUserPage(c.e, nWizard));
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->TemplateId(), nWizard ? c.wizard : c.sheet);
        }
    }
    // Not every page kind can be made, so callers have to expect a null pointer.
    EXPECT_EQ(MakeUserPage(USER_PAGE_FOD_CONFIG, 1), nullptr);
    // The factory is one setting for the whole process, so the old one is put back at the end for
    // the tests that follow. The check between is an EXPECT, which lets that line run even when it
    // fails.
    UserPageFactory old = SetUserPageFactory(nullptr);
    InstallUserPages();
    EXPECT_EQ(GetUserPageFactory(), &MakeUserPage);
    SetUserPageFactory(old);
}

}  // namespace
