// The lines page against the host: each line's capabilities within what the
// line can do, the fax classes its modem offers, writing only a changed page
// (every line then), and a failed write.
#include "admin_test_util.h"

#include <AdminIds.h>
#include <SolvoLinePropsPage.h>
#include <Util.h>

#include <cstring>

namespace {

using admintest::PageTest;

std::vector<BYTE> Words(std::initializer_list<ULONG> words) {
    std::vector<BYTE> v(words.size() * sizeof(ULONG));
    size_t i = 0;
    for (ULONG w : words) std::memcpy(v.data() + sizeof(ULONG) * i++, &w, sizeof w);
    return v;
}

class LinesTest : public PageTest {
protected:
    // The switch's two lines (made by the installation) take the test's
    // values, and a third line with a configuration too short to hold a class.
    void SetUpLines() {
        StartHost();
        CStringArray ids;
        ASSERT_EQ(0u, m_pHost->GetAttnLines(ADMIN_ATTENDANT, &ids));
        ASSERT_EQ(ids.GetSize(), 2);
        m_ids = {ids[0], ids[1], "Line9"};
        SetLine(0, "Front desk", 0x1F, ORB_CAPS_ANSWER_VOICE | ORB_CAPS_RECEIVE_FAX,
                Words({0x11111111, (0x0003UL << 16) | FAX_CLASS_20, 0x22222222}));
        SetLine(1, "Back office", ORB_CAPS_ANSWER_VOICE | ORB_CAPS_DELIVER_VOICE,
                ORB_CAPS_RECEIVE_FAX | ORB_CAPS_SEND_FAX, Words({0, FAX_CLASS_2}));
        SetLine(2, "Short", ORB_CAPS_SEND_FAX, 0, {7, 0, 0});
    }
    void SetLine(int i, const char* name, LONG dev, LONG caps, const std::vector<BYTE>& config) {
        CBin bin;
        bin.SetData(config.data(), static_cast<ULONG>(config.size()));
        ASSERT_EQ(0u, m_pHost->SetAttnLineProps(ADMIN_ATTENDANT, m_ids[i],
                                                {{RD_LINE_NAME, name},
                                                 {RD_LINE_DEV_CAPS, dev},
                                                 {RD_LINE_CAPS, caps},
                                                 {RD_LINE_FAX_CONFIG, static_cast<IBin*>(&bin)}}));
    }
    void GetLine(int i, LONG* caps, std::vector<BYTE>* config) {
        CBin bin;
        *caps = -1;
        ASSERT_EQ(0u, m_pHost->GetAttnLineProps(ADMIN_ATTENDANT, m_ids[i],
                                                {{RD_LINE_CAPS, caps}, {RD_LINE_FAX_CONFIG, static_cast<IBin*>(&bin)}}));
        config->assign(bin.GetBuffer(), bin.GetBuffer() + bin.GetSize());
    }
    static BOOL Checked(HWND w, int id) { return IsDlgButtonChecked(w, id) == BST_CHECKED; }
    static BOOL Enabled(HWND w, int id) { return IsWindowEnabled(GetDlgItem(w, id)); }
    static void SelectLine(HWND w, int i) {
        HWND list = GetDlgItem(w, IDC_LINE_LIST);
        SendMessage(list, LB_SETCURSEL, static_cast<WPARAM>(i), 0);
        SendMessage(w, WM_COMMAND, MAKEWPARAM(IDC_LINE_LIST, LBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
        afx::test::PumpUntilIdle();
    }
    static std::vector<CString> ComboItems(HWND w) {
        std::vector<CString> v;
        HWND combo = GetDlgItem(w, IDC_LINE_FAX_CLASS);
        int n = static_cast<int>(SendMessage(combo, CB_GETCOUNT, 0, 0));
        for (int i = 0; i < n; ++i) {
            char sz[64] = "";
            SendMessage(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(sz));
            v.push_back(sz);
        }
        return v;
    }
    std::vector<CString> m_ids;
};

TEST_F(LinesTest, EachLineShowsWhatItMayAndCanDoAndSwitchingLinesWritesNothing) {
    SetUpLines();
    CSolvoLinePropsPage page;
    page.LoadFromHost(m_pHost);
    ASSERT_EQ(page.m_aLines.GetSize(), 3);
    INT_PTR r = RunSheet({&page}, [&](HWND sheet) {
        HWND w = page.m_hWnd;
        EXPECT_EQ(SendDlgItemMessage(w, IDC_LINE_LIST, LB_GETCOUNT, 0, 0), 3);
        EXPECT_EQ(SendDlgItemMessage(w, IDC_LINE_LIST, LB_GETCURSEL, 0, 0), 0);
        // Front desk: may answer and receive; offers classes 1 and 2, not the
        // stored 2.0, so the first offered class takes its place.
        EXPECT_TRUE(Checked(w, IDC_LINE_ANSWER_VOICE));
        EXPECT_TRUE(Checked(w, IDC_LINE_RECEIVE_FAX));
        EXPECT_FALSE(Checked(w, IDC_LINE_SEND_FAX));
        EXPECT_FALSE(Checked(w, IDC_LINE_PAGER));
        for (int id : {IDC_LINE_ANSWER_VOICE, IDC_LINE_DELIVER_VOICE, IDC_LINE_RECEIVE_FAX, IDC_LINE_SEND_FAX,
                       IDC_LINE_PAGER, IDC_LINE_FAX_CLASS})
            EXPECT_TRUE(Enabled(w, id)) << id;
        EXPECT_EQ(ComboItems(w), (std::vector<CString>{"Class 1", "Class 2"}));
        EXPECT_EQ(SendDlgItemMessage(w, IDC_LINE_FAX_CLASS, CB_GETCURSEL, 0, 0), 0);
        EXPECT_EQ(page.Line(0)->lFaxClass, FAX_CLASS_1);

        // Back office: a voice line whose stored fax rights stay, disabled;
        // no class offered: an empty, disabled combo.
        SelectLine(w, 1);
        EXPECT_TRUE(Checked(w, IDC_LINE_RECEIVE_FAX));
        EXPECT_TRUE(Checked(w, IDC_LINE_SEND_FAX));
        EXPECT_FALSE(Enabled(w, IDC_LINE_RECEIVE_FAX));
        EXPECT_FALSE(Enabled(w, IDC_LINE_SEND_FAX));
        EXPECT_FALSE(Enabled(w, IDC_LINE_PAGER));
        EXPECT_TRUE(Enabled(w, IDC_LINE_ANSWER_VOICE));
        EXPECT_TRUE(ComboItems(w).empty());
        EXPECT_FALSE(Enabled(w, IDC_LINE_FAX_CLASS));

        // Short: a fax line whose configuration holds no class word.
        SelectLine(w, 2);
        EXPECT_TRUE(ComboItems(w).empty());
        EXPECT_TRUE(Enabled(w, IDC_LINE_FAX_CLASS));
        Press(sheet, PSBTN_OK);
    });
    EXPECT_EQ(r, IDOK);
    EXPECT_EQ(page.m_nModified, 0);
    // Changed elsewhere meanwhile: the unchanged page keeps out.
    SetLine(0, "Front desk", 0x1F, ORB_CAPS_PAGER, Words({1, 2}));
    page.SaveToHost(m_pHost);
    EXPECT_EQ(page.m_aLines.GetSize(), 0);
    LONG caps;
    std::vector<BYTE> config;
    GetLine(0, &caps, &config);
    EXPECT_EQ(caps, ORB_CAPS_PAGER);
    EXPECT_EQ(config, Words({1, 2}));
}

TEST_F(LinesTest, AChangedPageWritesEveryLineWithItsClassAndTheRestOfItsConfiguration) {
    SetUpLines();
    CSolvoLinePropsPage page;
    page.LoadFromHost(m_pHost);
    RunSheet({&page}, [&](HWND sheet) {
        HWND w = page.m_hWnd;
        SendMessage(GetDlgItem(w, IDC_LINE_PAGER), BM_CLICK, 0, 0);
        afx::test::PumpUntilIdle();
        EXPECT_EQ(page.m_nModified, 1);
        SelectLine(w, 1);
        SelectLine(w, 0);
        EXPECT_TRUE(Checked(w, IDC_LINE_PAGER));  // kept in its record
        SendMessage(GetDlgItem(w, IDC_LINE_DELIVER_VOICE), BM_CLICK, 0, 0);
        afx::test::PumpUntilIdle();
        Press(sheet, PSBTN_OK);  // the line shown is stored at OK
    });
    page.SaveToHost(m_pHost);
    LONG caps;
    std::vector<BYTE> config;
    GetLine(0, &caps, &config);
    EXPECT_EQ(caps, ORB_CAPS_ANSWER_VOICE | ORB_CAPS_DELIVER_VOICE | ORB_CAPS_RECEIVE_FAX | ORB_CAPS_PAGER);
    // The first offered class replaced the stored one; the rest is as it was.
    EXPECT_EQ(config, Words({0x11111111, (0x0003UL << 16) | FAX_CLASS_1, 0x22222222}));
    GetLine(1, &caps, &config);
    EXPECT_EQ(caps, ORB_CAPS_RECEIVE_FAX | ORB_CAPS_SEND_FAX);
    EXPECT_EQ(config, Words({0, FAX_CLASS_2}));  // its class kept
    GetLine(2, &caps, &config);
    EXPECT_EQ(config, (std::vector<BYTE>{7, 0, 0}));
}

TEST_F(LinesTest, AFailedWriteSays2182OnceAndStops) {
    SetUpLines();
    CSolvoLinePropsPage page;
    page.LoadFromHost(m_pHost);
    page.m_nModified = 1;
    StopHost();
    afx::test::ExpectBox(IDS_LINE_WRITE_FAILED, IDOK);
    page.SaveToHost(m_pHost);
    EXPECT_EQ(BoxIds(), std::vector<UINT>{IDS_LINE_WRITE_FAILED});
    EXPECT_EQ(page.m_aLines.GetSize(), 0);
    // A host that cannot be read gives no lines.
    page.LoadFromHost(m_pHost);
    EXPECT_EQ(page.m_aLines.GetSize(), 0);
}

}  // namespace
