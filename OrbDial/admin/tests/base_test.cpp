// The shared pieces of the pages: the wizard's side picture (loaded once per
// process, blank when the picture is not a 256-colour bitmap, tried again
// after a failed load), the wizard-only pages and the window-coloured static.
#include "admin_test_util.h"

#include <AdminIds.h>
#include <SystemXmitPage.h>
#include <WizardPages.h>

#include <ntx_res.h>

#include <QImage>

const void* AdminBadPictureBundle(std::size_t* size);

namespace {

using admintest::PageTest;

QColor Colour(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }

// The colour of a page's pixel at a client point of one of its controls.
QColor PixelOf(HWND page, int id, int dx, int dy) {
    QImage img = afx::test::GrabImage(page);
    RECT rc;
    GetWindowRect(GetDlgItem(page, id), &rc);
    POINT pt{rc.left + dx, rc.top + dy};
    ScreenToClient(page, &pt);
    return QColor(img.pixel(pt.x, pt.y));
}

class BaseTest : public PageTest {};

TEST_F(BaseTest, WizardPagesShareOnePictureAndShowIt) {
    CWizWelcomePage welcome;
    ASSERT_TRUE(CWizPicture::IsLoaded());
    HBITMAP hShared = CWizPicture::SharedBitmap();
    CMailboxPage kind;
    EXPECT_EQ(CWizPicture::SharedBitmap(), hShared);  // loaded once
    EXPECT_EQ(CWizPicture::PictureSize(), CSize(120, 280));
    RunSheet(
        {&welcome, &kind},
        [&](HWND sheet) {
            // The picture's top left corner is the first colour of its palette.
            EXPECT_EQ(PixelOf(welcome.m_hWnd, IDC_WIZ_PICTURE, 1, 1), QColor(10, 40, 120));
            EXPECT_FALSE(IsWindowEnabled(GetDlgItem(sheet, ID_WIZBACK)));
            Press(sheet, PSBTN_NEXT);
            afx::test::PumpUntilIdle();
            EXPECT_EQ(PixelOf(kind.m_hWnd, IDC_WIZ_PICTURE, 1, 1), QColor(10, 40, 120));
            EXPECT_TRUE(IsWindowEnabled(GetDlgItem(sheet, ID_WIZBACK)));
            EXPECT_EQ(CWizPicture::SharedBitmap(), hShared);
            Press(sheet, PSBTN_CANCEL);
        },
        true);
}

TEST_F(BaseTest, APictureThatIsNot256ColoursLeavesTheControlBlankAndIsTriedAgain) {
    HMODULE hNtxRes = AfxGetResourceHandle();
    std::size_t size = 0;
    const void* data = AdminBadPictureBundle(&size);
    HMODULE hBad = res::RegisterEmbeddedBundle("admin-bad-picture", data, size);
    ASSERT_NE(hBad, nullptr);
    struct Case {
        const char* name;
        HMODULE h;
    };
    // A 24-bit bitmap 130, then a module without any.
    const Case cases[] = {{"24-bit picture", hBad}, {"no picture", GetModuleHandle(NULL)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AfxSetResourceHandle(c.h);
        CWizPicture picture;
        EXPECT_FALSE(CWizPicture::IsLoaded());
        EXPECT_EQ(CWizPicture::SharedBitmap(), nullptr);
    }
    // The page itself, on the suite's template, shows an empty control.
    AfxSetResourceHandle(hBad);
    CWizWelcomePage welcome;
    AfxSetResourceHandle(hNtxRes);
    RunSheet(
        {&welcome},
        [&](HWND sheet) {
            EXPECT_NE(PixelOf(welcome.m_hWnd, IDC_WIZ_PICTURE, 1, 1), QColor(10, 40, 120));
            Press(sheet, PSBTN_CANCEL);
        },
        true);
    // The next construction with the right library loads it.
    CWizPicture picture;
    EXPECT_TRUE(CWizPicture::IsLoaded());
}

TEST_F(BaseTest, MailboxPageChoosesTheKindAndItsFirstPage) {
    struct Case {
        int button;
        long kind;
        LRESULT next;
    };
    const Case cases[] = {
        {IDC_KIND_MESSAGES, 1, 0},
        {IDC_KIND_VOICE, 2, 708},
        {IDC_KIND_FAX, 3, 709},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        CWizWelcomePage welcome;
        CMailboxPage kind;
        g_lMailboxType = 0;
        RunSheet(
            {&welcome, &kind},
            [&](HWND sheet) {
                Press(sheet, PSBTN_NEXT);
                HWND w = kind.m_hWnd;
                EXPECT_EQ(IsDlgButtonChecked(w, IDC_KIND_MESSAGES), static_cast<UINT>(BST_CHECKED));
                SendMessage(GetDlgItem(w, c.button), BM_CLICK, 0, 0);
                afx::test::PumpUntilIdle();
                // One button checked: the one clicked.
                for (int id : {IDC_KIND_MESSAGES, IDC_KIND_VOICE, IDC_KIND_FAX})
                    EXPECT_EQ(IsDlgButtonChecked(w, id), static_cast<UINT>(id == c.button ? BST_CHECKED : BST_UNCHECKED));
                EXPECT_EQ(static_cast<CPropertyPage&>(kind).OnWizardNext(), c.next);
                EXPECT_EQ(g_lMailboxType, c.kind);
                Press(sheet, PSBTN_CANCEL);
            },
            true);
    }
}

TEST_F(BaseTest, WindowStaticsPaintInWindowColoursWithOneSharedBrush) {
    HBRUSH hBrush = NULL;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        CSystemXmitPage page;
        if (round == 0) hBrush = CWindowStatic::SharedBrush();
        ASSERT_NE(hBrush, nullptr);
        // The brush of the first page's statics outlives them.
        EXPECT_EQ(CWindowStatic::SharedBrush(), hBrush);
        RunSheet({&page}, [&](HWND sheet) {
            ASSERT_NE(Colour(GetSysColor(COLOR_WINDOW)), Colour(GetSysColor(COLOR_BTNFACE)));
            EXPECT_EQ(PixelOf(page.m_hWnd, IDC_XMIT_STATIC1, 0, 1), Colour(GetSysColor(COLOR_WINDOW)));
            EXPECT_EQ(PixelOf(page.m_hWnd, IDC_XMIT_STATIC4, 0, 1), Colour(GetSysColor(COLOR_WINDOW)));
            Press(sheet, PSBTN_CANCEL);
        });
    }
}

}  // namespace
