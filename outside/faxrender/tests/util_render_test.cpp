// The utility library's renderers driving the real converters of a test
// install folder: a cover page filled by CRtfRender through faxrender, then
// a document list through dcxmaker.
#include "Render.h"

#include <gtest/gtest.h>
#include <ntx_win32.h>
#include <windows.h>

#include "converter_test_support.h"
#include "dcx.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace {

const char kOrbKey[] = "SOFTWARE\\NorvelTelvix";

using convtest::PagesOf;
using convtest::Spit;

// Builds an install folder from links to the real converters and enters it and a temp folder in
// the registry before the renderers are used.
class ConvertersTogether : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::path(NtxGetEnv("NTX_ROOT"));
        install = root / "install";
        fs::create_directories(install);
        fs::create_directories(root / "temp");
        // create_symlink fails if the link exists, so the root must not hold links from an earlier
        // run.
        for (const char* prog : {"dcxmaker", "faxrender"})
            fs::create_symlink(fs::path(NtxGetEnv("NTX_BIN_DIR")) / prog, install / prog);
        CUtilRegKey key;
        ASSERT_TRUE(key.Open(HKEY_LOCAL_MACHINE, kOrbKey));
        ASSERT_TRUE(WriteRegString(HKEY_LOCAL_MACHINE, kOrbKey, "Path", install.c_str()));
        ASSERT_TRUE(WriteRegString(HKEY_LOCAL_MACHINE, kOrbKey, "Temp", (root / "temp").c_str()));
    }
    fs::path root, install;
};

}  // namespace

// The cover page made by the first renderer becomes the first document of the second, so the two
// stages are tested as one chain. Each renderer is opened, filled and closed before Render is
// called.
TEST_F(ConvertersTogether, CoverPageThenDocumentList) {
    const fs::path tmpl = root / "cover.rtf", cover = root / "cover.dcx";
    Spit(tmpl, "{\\rtf1\\qc {\\b\\fs48 FAX}\\par\\ql To: <<rn>>\\par Re: <<sj>>\\par <<mg>>\\par}");
    CRtfRender rtf;
    ASSERT_TRUE(rtf.Open());
    // Index 6 is the same field as <<rn>>. The braces in the value must arrive as text and not
    // disturb the template's groups.
    ASSERT_TRUE(rtf.SetField(6, "Bob }{\\b"));
    ASSERT_TRUE(rtf.SetField("<<sj>>", "Quarterly"));
    const BYTE body[] = "Line one\r\nLine two";
    // The size leaves out the literal's closing zero, which would otherwise count as part of the
    // value.
    ASSERT_TRUE(rtf.SetFieldData(16, body, sizeof body - 1));
    ASSERT_TRUE(rtf.Close());
    ASSERT_TRUE(rtf.Render(tmpl.c_str(), cover.c_str()));
    std::vector<ntxdcx::Page> pages = PagesOf(cover);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].width, 1728);
    EXPECT_GT(pages[0].inkCount(), 2000u);

    const fs::path text = root / "notes.txt", fax = root / "fax.dcx";
    Spit(text, "01\tFirst document\r\n02\tSecond document\r\n");
    CDcxRender dcx;
    ASSERT_TRUE(dcx.Open());
    ASSERT_TRUE(dcx.AddFile(cover.c_str()));
    ASSERT_TRUE(dcx.AddFile(text.c_str()));
    ASSERT_TRUE(dcx.Close());
    ASSERT_TRUE(dcx.Render(fax.c_str()));
    pages = PagesOf(fax);
    ASSERT_EQ(pages.size(), 2u);
    // An image that is already a fax page must pass through dcxmaker unchanged.
    EXPECT_TRUE(pages[0] == PagesOf(cover)[0]);
    EXPECT_GT(pages[1].inkCount(), 500u);
    EXPECT_TRUE(fs::is_empty(root / "temp"));  // list and field files gone

    // A document the converter cannot read: FALSE, and no image.
    CDcxRender bad;
    // Adding a missing file succeeds; the failure is expected only from Render, when the converter
    // tries to read it.
    ASSERT_TRUE(bad.Open());
    ASSERT_TRUE(bad.AddFile((root / "missing.txt").c_str()));
    ASSERT_TRUE(bad.Close());
    EXPECT_FALSE(bad.Render((root / "none.dcx").c_str()));
    EXPECT_FALSE(fs::exists(root / "none.dcx"));
}
