// The pager-service list dialog: the file's services listed, adding,
// changing and deleting with their messages, and the file rewritten on OK
// only after a change.
#include "admin_test_util.h"

#include <PagerServicesDlg.h>

#include <cstdlib>
#include <string>

namespace {

using admintest::PageTest;
using afx::test::ModalContext;
using D = CPagerServicesDlg;

// No host is started here: the dialog works on a file alone, and the fixture gives it a real one
// to read and rewrite.
class PagerServicesDlgTest : public PageTest {
protected:
    std::string file = std::string(getenv("NTX_ROOT")) + "/pservice.ini";
    void SetUp() override {
        PageTest::SetUp();
        // The file is rewritten before each test, so the list positions used below hold: Alpha is
        // 0 and Beta is 1.
        ASSERT_TRUE(WritePagerServices(file.c_str(), {{"Alpha", "555 0100", 1}, {"Beta", "555 0200", 1}}));
    }
    // The file name must be set before DoModal. The script must end by pressing OK or Cancel,
    // since that closes the dialog and gives the value returned here.
    INT_PTR Run(D& dlg, const std::function<void(ModalContext&)>& script) {
        dlg.m_strFile = file.c_str();
        afx::test::OnModal({D::IDD, 0, ""}, [&](ModalContext& ctx) {
            afx::test::PumpUntilIdle();
            script(ctx);
            return true;
        });
        return dlg.DoModal();
    }
    // Reads the file again, so it shows what was really written and not what the dialog's list
    // holds.
    std::vector<std::string> Names() {
        std::vector<std::string> v;
        for (const auto& s : ReadPagerServices(file.c_str())) v.push_back(static_cast<const char*>(s.name));
        return v;
    }
    // Stands in for a click on a row: the list control notifies its parent of the new state, and
    // the tests then expect the edits to show that service.
    static void Pick(D& dlg, int n) {
        dlg.m_list.SetItemState(n, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        afx::test::PumpUntilIdle();
    }
};

TEST_F(PagerServicesDlgTest, AddChangeAndDeleteThenOkRewritesTheFile) {
    D dlg;
    EXPECT_EQ(Run(dlg, [&](ModalContext& ctx) {
                  EXPECT_EQ(dlg.m_list.GetItemCount(), 2);
                  Pick(dlg, 1);
                  EXPECT_EQ(ctx.Text(D::IDC_NAME), "Beta");
                  EXPECT_EQ(ctx.Text(D::IDC_ACCESS), "555 0200");
                  // Messages: empty fields, a name taken (without case), a name the file cannot hold.
                  afx::test::AnswerBoxes(IDOK);
                  // The name edit still holds "Beta", so one empty field is enough for the
                  // message.
                  ctx.SetText(D::IDC_ACCESS, "");
                  ctx.Press(D::IDC_ADD);
                  ctx.SetText(D::IDC_NAME, "alpha");
                  // A number is filled in so that the taken name is the only thing wrong. It stays
                  // for the next attempt, where only the name in brackets is at fault.
                  ctx.SetText(D::IDC_ACCESS, "1");
                  ctx.Press(D::IDC_ADD);
                  ctx.SetText(D::IDC_NAME, "[Services]");
                  ctx.Press(D::IDC_ADD);
                  EXPECT_EQ(BoxIds(), (std::vector<UINT>{D::IDS_NEED_NAME_AND_NUMBER, D::IDS_NAME_TAKEN,
                                                         D::IDS_BAD_SERVICE}));
                  // None of the three refused attempts may have added a row.
                  EXPECT_EQ(dlg.m_list.GetItemCount(), 2);
                  // Added at the end and selected.
                  ctx.SetText(D::IDC_NAME, "Gamma");
                  ctx.SetText(D::IDC_ACCESS, "555 0300");
                  ctx.Press(D::IDC_ADD);
                  EXPECT_EQ(dlg.m_list.GetItemCount(), 3);
                  EXPECT_EQ(dlg.m_list.GetNextItem(-1, LVNI_SELECTED), 2);
                  // Changed: Alpha gets a new number.
                  Pick(dlg, 0);
                  ctx.SetText(D::IDC_ACCESS, "555 0111");
                  ctx.Press(D::IDC_CHANGE);
                  // Deleted: Beta; the item now at its place is selected.
                  Pick(dlg, 1);
                  // The list is Alpha, Beta, Gamma at this point. Removing position 1 moves Gamma
                  // there, so the selection stays at 1 and the edits show Gamma.
                  ctx.Press(D::IDC_DELETE);
                  EXPECT_EQ(dlg.m_list.GetNextItem(-1, LVNI_SELECTED), 1);
                  EXPECT_EQ(ctx.Text(D::IDC_NAME), "Gamma");
                  ctx.Press(IDOK);
              }),
              IDOK);
    EXPECT_TRUE(dlg.m_bChanged);
    auto out = ReadPagerServices(file.c_str());
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].name, "Alpha");
    EXPECT_EQ(out[0].access, "555 0111");
    EXPECT_EQ(out[1].name, "Gamma");
    EXPECT_EQ(out[1].access, "555 0300");
    // The script typed only a name and a number for Gamma, so the protocol is the one the dialog
    // gives to an added service.
    EXPECT_EQ(out[1].protocol, PAGER_PROTOCOL_TAP);
}

TEST_F(PagerServicesDlgTest, DeletingEveryServiceEmptiesTheFieldsAndCancelWritesNothing) {
    D dlg;
    EXPECT_EQ(Run(dlg, [&](ModalContext& ctx) {
                  // Nothing is selected when the dialog opens, so the first Delete only brings up
                  // the message.
                  afx::test::ExpectBox(D::IDS_NO_SELECTION, IDOK);
                  ctx.Press(D::IDC_DELETE);
                  Pick(dlg, 1);
                  // Beta is the last row, so no row takes its place at 1 and the selection falls
                  // back to 0. The next Delete therefore removes Alpha without another Pick.
                  ctx.Press(D::IDC_DELETE);
                  EXPECT_EQ(dlg.m_list.GetNextItem(-1, LVNI_SELECTED), 0);  // the new last item
                  ctx.Press(D::IDC_DELETE);
                  EXPECT_EQ(dlg.m_list.GetItemCount(), 0);
                  EXPECT_EQ(ctx.Text(D::IDC_NAME), "");
                  EXPECT_EQ(ctx.Text(D::IDC_ACCESS), "");
                  ctx.Press(IDCANCEL);
              }),
              IDCANCEL);
    EXPECT_TRUE(dlg.m_bChanged);  // the caller refills its list after Cancel too
    // Both services are still in the file although the list was emptied: deleting changes the
    // dialog's list, and Cancel leaves the file as it was.
    EXPECT_EQ(Names(), (std::vector<std::string>{"Alpha", "Beta"}));
}

}  // namespace
