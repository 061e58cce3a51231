// The About box: its size from the picture, the version text, the drawing,
// closing on a click, and refusing pictures it cannot show.
#include <AboutDlg.h>
#include <afxtest.h>
#include <ntx_res.h>

#include <gtest/gtest.h>

#include <QImage>

#include <cstdlib>
#include <string>
#include <sys/stat.h>

const void* AboutTrueColorBundle(std::size_t* size);
const void* AboutNoPictureBundle(std::size_t* size);

namespace {

class CTestAboutDlg : public CAboutDlg {
public:
    using CAboutDlg::CAboutDlg;
    const CString& Version() const { return m_strVersion; }
};

// Where the grabs are kept for a person to look at: the build's grabs folder.
std::string GrabPath(const char* name) {
    const char* bin = getenv("NTX_BIN_DIR");
    std::string dir = std::string(bin ? bin : ".") + "/../grabs";
    mkdir(dir.c_str(), 0755);
    return dir + "/" + name;
}

class AboutTest : public ::testing::Test {
protected:
    void SetUp() override {
        afx::test::Init();
        afx::test::Reset();
        // As AfxWinInit leaves a program: its own module holds its resources.
        AfxSetInstanceHandle(GetModuleHandle(NULL));
        AfxSetResourceHandle(GetModuleHandle(NULL));
    }
    void TearDown() override {
        AfxSetResourceHandle(GetModuleHandle(NULL));
        afx::test::PumpUntilIdle();
        EXPECT_EQ(afx::test::PendingModalHandlers(), 0u);
    }

    // Opens the box, checks what it shows, grabs it and closes it with a click.
    void ShowAndClose(const char* grabName, QSize pictureSize, QColor topLeft) {
        CTestAboutDlg dlg;
        bool shown = false;
        afx::test::OnModal({CAboutDlg::IDD, afx::kModalDialog, ""}, [&](afx::test::ModalContext& c) {
            if (!shown) {
                shown = true;
                RECT rc;
                GetClientRect(c.hwnd, &rc);
                EXPECT_EQ(QSize(rc.right, rc.bottom), pictureSize);
                // The executable's product version is 2.1.37.0.
                EXPECT_EQ(dlg.Version(), "Version 2.1.37");
                afx::test::PumpUntilIdle();
                EXPECT_TRUE(afx::test::Grab(c.hwnd, GrabPath(grabName)));
                QImage img = afx::test::GrabImage(c.hwnd);
                EXPECT_EQ(img.size(), pictureSize);
                if (topLeft.isValid()) {
                    EXPECT_EQ(QColor(img.pixel(2, 2)), topLeft);
                }
                // White text with its black shadow in the lower right corner.
                bool white = false, black = false;
                for (int y = img.height() - 24; y < img.height(); ++y)
                    for (int x = img.width() - 120; x < img.width(); ++x) {
                        QColor px(img.pixel(x, y));
                        white |= px == QColor(Qt::white);
                        black |= px == QColor(Qt::black);
                    }
                EXPECT_TRUE(white);
                EXPECT_TRUE(black);
                afx::test::Click(c.hwnd);  // anywhere on the box
            }
            return !IsWindowVisible(c.hwnd);
        });
        EXPECT_EQ(dlg.DoModal(), IDOK);
        EXPECT_TRUE(shown);
    }
};

TEST_F(AboutTest, ShowsThePictureWithTheVersionAndClosesOnAClick) {
    // The program's own resources: a 320 by 240 picture, red in its corner.
    ShowAndClose("about-test.png", QSize(320, 240), QColor(255, 0, 0));
}

TEST_F(AboutTest, TheSuiteResourceLibraryGivesTheBox) {
    HMODULE h = LoadLibrary("NTXRes.dll");
    ASSERT_NE(h, nullptr) << "NTXRes is built beside the tests";
    AfxSetResourceHandle(h);
    ShowAndClose("about.png", QSize(320, 240), QColor());
}

TEST_F(AboutTest, APictureItCannotShowFailsTheCreation) {
    struct Case {
        const char* name;
        const void* (*bundle)(std::size_t*);
    };
    const Case cases[] = {{"24-bit picture", &AboutTrueColorBundle}, {"no picture", &AboutNoPictureBundle}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::size_t size = 0;
        const void* data = k.bundle(&size);
        HMODULE h = res::RegisterEmbeddedBundle(k.name, data, size);
        ASSERT_NE(h, nullptr);
        AfxSetResourceHandle(h);
        CTestAboutDlg dlg;
        // Returns at once: nothing is shown (strict mode would fail a shown box).
        EXPECT_EQ(dlg.DoModal(), -1);
    }
}

}  // namespace
