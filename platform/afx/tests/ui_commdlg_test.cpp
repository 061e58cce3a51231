// The common dialogs with scripted answers. The file dialog: what it is
// asked with, the paths it hands back (default extension, folder and names
// of a multi-selection, a buffer too small), and the checks a person meets
// before it closes. The folder browser and the font dialog: what they hand
// back and how.
#include <afxdlgs.h>
#include <afxtest.h>
#include <afxtest_dialogs.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Runs the file, folder and font dialogs against answers queued beforehand, so that no person is
// needed at the screen. Each test queues its answers, calls the dialog code, then compares what
// came back with the request the test layer recorded. An answer has to be queued before the call
// that takes it. The fixture puts three small files in a docs folder and clears the scripted state
// before each test; its teardown fails a test that leaves a file answer or an expected box unused.
class CommonDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        afx::test::Init();
        afx::test::Reset();
        afx::test::ResetDialogs();
        // NTX_ROOT must be set by now: getenv gives null for an unset name, and a std::string
        // cannot be built from null.
        dir = std::string(getenv("NTX_ROOT")) + "/docs";
        ::mkdir(dir.c_str(), 0755);
        // Each stream is a temporary that closes at the end of its statement, so the files are on
        // disk before a dialog looks for them.
        for (const char* n : {"greeting.wav", "prompt.WAV", "notes.txt"}) std::ofstream(dir + "/" + n) << "x";
    }
    void TearDown() override {
        // An answer left over means the dialog asked fewer times than the test scripted.
        EXPECT_EQ(0u, afx::test::PendingFileAnswers());
        EXPECT_EQ(0u, afx::test::PendingBoxes());
    }
    std::string dir;
};

TEST_F(CommonDialogTest, OpenAsksWithItsFiltersAndHandsBackThePath) {
    char cwd[4096];
    // Kept for the comparison after the dialog, which works in another folder than the process.
    ASSERT_NE(nullptr, getcwd(cwd, sizeof(cwd)));
    CFileDialog dlg(TRUE, "wav", "greeting", OFN_HIDEREADONLY | OFN_FILEMUSTEXIST,
                    "Wave files (*.wav)|*.wav|All files (*.*)|*.*||");
    dlg.m_ofn.lpstrInitialDir = dir.c_str();
    dlg.m_ofn.lpstrTitle = "Import Greeting";
    // The 2 is the filter picked along with the name. It comes back in nFilterIndex, while the
    // recorded request keeps the starting index 1.
    afx::test::AnswerFileDialog({"greeting"}, 2);  // typed without extension
    ASSERT_EQ(IDOK, dlg.DoModal());

    // Must stop the test on failure, since the next line takes a reference to the first element.
    ASSERT_EQ(1u, afx::test::FileDialogs().size());
    const afx::FileDialogCall& c = afx::test::FileDialogs()[0];
    EXPECT_TRUE(c.open);
    EXPECT_EQ(c.title, "Import Greeting");
    EXPECT_EQ(c.initialDir, dir.c_str());
    EXPECT_EQ(c.initialName, "greeting");
    EXPECT_EQ(c.defExt, "wav");
    // The bars split the filter string into label and pattern pairs and a double bar ends it, so
    // four pieces make two filters.
    ASSERT_EQ(2u, c.filters.size());
    EXPECT_EQ(c.filters[0].first, "Wave files (*.wav)");
    EXPECT_EQ(c.filters[0].second, "*.wav");
    EXPECT_EQ(c.filters[1].second, "*.*");
    EXPECT_EQ(1u, c.filterIndex);
    EXPECT_TRUE(c.flags & OFN_FILEMUSTEXIST);

    // The typed "greeting" gains the default extension "wav". The result is a file SetUp made, so
    // OFN_FILEMUSTEXIST is met and no box appears.
    const std::string want = dir + "/greeting.wav";
    EXPECT_EQ(dlg.GetPathName(), want.c_str());
    EXPECT_EQ(dlg.GetFileName(), "greeting.wav");
    EXPECT_EQ(dlg.GetFileExt(), "wav");
    EXPECT_EQ(dlg.GetFileTitle(), "greeting");
    EXPECT_EQ(2u, dlg.m_ofn.nFilterIndex);
    // The offset counts from the start of the path to the name: a folder of 7 characters has its
    // slash at 7 and the name at 8.
    EXPECT_EQ(dir.size() + 1, dlg.m_ofn.nFileOffset);
    EXPECT_STREQ("greeting.wav", dlg.m_ofn.lpstrFileTitle);
    // The flag would mark an extension other than the default one; here both are "wav".
    EXPECT_FALSE(dlg.m_ofn.Flags & OFN_EXTENSIONDIFFERENT);
    // The process folder stays where it was.
    char after[4096];
    ASSERT_NE(nullptr, getcwd(after, sizeof(after)));
    EXPECT_STREQ(cwd, after);

    // Cancelled: IDCANCEL and no error.
    CFileDialog again(TRUE);
    afx::test::CancelFileDialog();
    EXPECT_EQ(IDCANCEL, again.DoModal());
    // DoModal gives IDCANCEL for a failure too, so the zero here is what tells a cancel from an
    // error.
    EXPECT_EQ(0u, CommDlgExtendedError());
}

TEST_F(CommonDialogTest, ChecksBeforeClosingSendAPersonBackToChoose) {
    // One row is a whole run of the dialog. The answers are taken in order, an empty one meaning
    // Cancel, and where a box is expected it is the first answer that raises it.
    struct Case {
        const char* name;
        BOOL open;
        DWORD flags;
        std::vector<std::string> answers;
        int boxAnswer;  // 0: no box
        const char* chosen;  // nullptr: cancelled
    } cases[] = {
        {"a file that must exist is missing", TRUE, OFN_FILEMUSTEXIST, {"missing.wav", "notes.txt"}, IDOK, "notes.txt"},
        {"a folder that must exist is missing", FALSE, OFN_PATHMUSTEXIST, {"nowhere/new.wav", "new.wav"}, IDOK, "new.wav"},
        {"replace: no, another name", FALSE, OFN_OVERWRITEPROMPT, {"notes.txt", "fresh.txt"}, IDNO, "fresh.txt"},
        {"replace: yes", FALSE, OFN_OVERWRITEPROMPT, {"notes.txt"}, IDYES, "notes.txt"},
        {"missing, then cancelled", TRUE, OFN_FILEMUSTEXIST, {"missing.wav", ""}, IDOK, nullptr},
        {"no checks asked for", TRUE, 0, {"missing.wav"}, 0, "missing.wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once for the whole table, so each row clears the records itself; otherwise
        // the box count below would add up over the rows.
        afx::test::Reset();
        afx::test::ResetDialogs();
        // No default extension is given, so the names come back just as they were answered.
        CFileDialog dlg(c.open, NULL, NULL, c.flags);
        dlg.m_ofn.lpstrInitialDir = dir.c_str();
        // All answers are queued up front because one DoModal call may take several: "missing.wav"
        // raises a box, its IDOK leads back to the dialog, and "notes.txt" is then taken and
        // returned.
        for (const std::string& a : c.answers) {
            if (a.empty()) afx::test::CancelFileDialog();
            else afx::test::AnswerFileDialog({a});
        }
        if (c.boxAnswer) afx::test::ExpectBox(0, c.boxAnswer);
        INT_PTR r = dlg.DoModal();
        EXPECT_EQ(c.chosen ? IDOK : IDCANCEL, r);
        if (c.chosen) {
            EXPECT_EQ(dlg.GetPathName(), (dir + "/" + c.chosen).c_str());
        }
        // Exactly one box even in rows with two answers: the second answer has to pass the check
        // unasked.
        ASSERT_EQ(c.boxAnswer ? 1u : 0u, afx::test::Boxes().size());
        if (c.boxAnswer) {
            // A missing file or folder is a notice with just OK, while replacing a file is a
            // question. The scripted reply tells which kind the row expects.
            EXPECT_EQ((c.boxAnswer == IDOK ? MB_OK : MB_YESNO) | MB_ICONEXCLAMATION, afx::test::Boxes()[0].type);
            // Find gives -1 when the text is absent, so this requires the box to name the file it
            // is about.
            EXPECT_NE(-1, afx::test::Boxes()[0].text.Find(c.answers[0].c_str()));
        }
        // TearDown runs after the whole table; checking here ties a leftover answer to its row.
        EXPECT_EQ(0u, afx::test::PendingFileAnswers());
    }
}

TEST_F(CommonDialogTest, MultiSelectionGivesTheFolderAndTheNames) {
    CFileDialog dlg(TRUE, NULL, NULL, OFN_ALLOWMULTISELECT | OFN_FILEMUSTEXIST | OFN_EXPLORER);
    dlg.m_ofn.lpstrInitialDir = dir.c_str();
    afx::test::AnswerFileDialog({"greeting.wav", "prompt.WAV", "notes.txt"});
    ASSERT_EQ(IDOK, dlg.DoModal());
    // folder\0name\0name\0name\0\0
    const char* b = dlg.m_ofn.lpstrFile;
    // The string built from the buffer stops at the first null, which leaves the folder alone.
    EXPECT_EQ(dir, std::string(b));
    EXPECT_EQ(dir.size() + 1, dlg.m_ofn.nFileOffset);
    std::vector<std::string> names;
    // Starts after the folder and its null. Each step skips a name and its null, and the empty
    // string at the end of the list stops the loop.
    for (const char* p = b + dir.size() + 1; *p; p += std::strlen(p) + 1) names.emplace_back(p);
    EXPECT_EQ((std::vector<std::string>{"greeting.wav", "prompt.WAV", "notes.txt"}), names);
    std::vector<std::string> paths;
    // GetNextPathName moves pos on and sets it to null after the last file, so the loop needs no
    // step of its own. Each path is the folder joined with one name.
    for (POSITION pos = dlg.GetStartPosition(); pos;) paths.emplace_back(static_cast<LPCSTR>(dlg.GetNextPathName(pos)));
    EXPECT_EQ((std::vector<std::string>{dir + "/greeting.wav", dir + "/prompt.WAV", dir + "/notes.txt"}), paths);
    // With several files chosen, GetPathName gives the first of them.
    EXPECT_EQ(dlg.GetPathName(), (dir + "/greeting.wav").c_str());

    // One file of a multi-selection is a plain path.
    CFileDialog one(TRUE, NULL, NULL, OFN_ALLOWMULTISELECT);
    one.m_ofn.lpstrInitialDir = dir.c_str();
    afx::test::AnswerFileDialog({"notes.txt"});
    ASSERT_EQ(IDOK, one.DoModal());
    POSITION pos = one.GetStartPosition();
    EXPECT_EQ(one.GetNextPathName(pos), (dir + "/notes.txt").c_str());
    EXPECT_EQ(nullptr, pos);

    // A buffer too small: FALSE, FNERR_BUFFERTOOSMALL and the size needed
    // in its first two bytes; nothing written past it.
    char small[24];
    // The fill makes a write beyond the stated size visible: the buffer is declared as 20 bytes
    // below and the last 4 must keep 0x55.
    std::memset(small, 0x55, sizeof(small));
    // lpstrFile is also an input, the name the dialog starts with, so it has to be a proper empty
    // string.
    small[0] = 0;
    OPENFILENAME ofn{};
    ofn.lStructSize = sizeof(ofn);
    ofn.lpstrFile = small;
    ofn.nMaxFile = 20;
    ofn.lpstrInitialDir = dir.c_str();
    ofn.Flags = OFN_ALLOWMULTISELECT;
    afx::test::AnswerFileDialog({"greeting.wav", "notes.txt"});
    EXPECT_FALSE(GetOpenFileName(&ofn));
    EXPECT_EQ(static_cast<DWORD>(FNERR_BUFFERTOOSMALL), CommDlgExtendedError());
    WORD need = 0;
    // Copied byte by byte because a char array need not be aligned for a WORD.
    std::memcpy(&need, small, 2);
    // The folder and its null, "greeting.wav" with its null (13), "notes.txt" with its null (10),
    // and the closing null. A folder of 20 characters needs 20 + 1 + 13 + 10 + 1 = 45.
    EXPECT_EQ(dir.size() + 1 + 13 + 10 + 1, need);
    for (size_t i = 20; i < sizeof(small); ++i) EXPECT_EQ(0x55, static_cast<unsigned char>(small[i]));

    // A structure of the wrong size is refused.
    OPENFILENAME bad = ofn;
    bad.lStructSize = 12;
    // No answer is queued for this call, as the size is checked before a dialog would be shown.
    EXPECT_FALSE(GetSaveFileName(&bad));
    EXPECT_EQ(static_cast<DWORD>(CDERR_STRUCTSIZE), CommDlgExtendedError());
    EXPECT_EQ(3u, afx::test::FileDialogs().size());  // the last one never shown
}

TEST_F(CommonDialogTest, FolderBrowserGivesAFileSystemFolder) {
    ::mkdir((dir + "/capture").c_str(), 0755);
    // Filled beforehand so that the later comparison proves the call wrote the display name.
    char name[260] = "unchanged";
    BROWSEINFO bi{};
    bi.lpszTitle = "Select the Folder";
    bi.ulFlags = BIF_RETURNONLYFSDIRS;
    bi.pszDisplayName = name;
    afx::test::AnswerFolderDialog(dir + "/capture");
    LPITEMIDLIST pidl = SHBrowseForFolder(&bi);
    ASSERT_NE(nullptr, pidl);
    char path[260];
    EXPECT_TRUE(SHGetPathFromIDList(pidl, path));
    EXPECT_EQ(dir + "/capture", std::string(path));
    EXPECT_STREQ("capture", name);
    // The caller owns the returned list and frees it once the path has been read.
    ILFree(pidl);
    ASSERT_EQ(1u, afx::test::FolderDialogs().size());
    EXPECT_EQ(afx::test::FolderDialogs()[0].title, "Select the Folder");

    // Cancelled, or a folder that is not there: nothing.
    afx::test::CancelFolderDialog();
    EXPECT_EQ(nullptr, SHBrowseForFolder(&bi));
    // The dialog is answered here, not cancelled; the null comes from the folder being absent from
    // the disk.
    afx::test::AnswerFolderDialog(dir + "/nowhere");
    EXPECT_EQ(nullptr, SHBrowseForFolder(&bi));
    // A path longer than the caller's MAX_PATH buffer is refused, not cut.
    LPITEMIDLIST deep = ILCreateFromPath(("/" + std::string(300, 'd')).c_str());
    // The path has 301 characters against a buffer of 260. The 'x' shows that a refusal still
    // empties the buffer.
    path[0] = 'x';
    EXPECT_FALSE(SHGetPathFromIDList(deep, path));
    EXPECT_EQ(0, path[0]);
    ILFree(deep);
}

TEST_F(CommonDialogTest, FontDialogReturnsTheFontInPixelsAndTenthsOfAPoint) {
    LOGFONT start{};
    start.lfHeight = -13;
    start.lfWeight = FW_NORMAL;
    AfxCopyBounded(start.lfFaceName, LF_FACESIZE, "Courier New");
    // The scripted answer has an underline and a colour in both rows; the effects field says
    // whether they may reach the caller.
    struct Case {
        const char* name;
        DWORD flags;
        bool underline;   // in the answer
        bool effects;     // what comes back
    } cases[] = {
        {"fixed pitch, with effects", CF_SCREENFONTS | CF_FIXEDPITCHONLY | CF_EFFECTS | CF_NOSCRIPTSEL, true, true},
        {"no effects asked for", CF_SCREENFONTS, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous row's record, so that the count of one and index 0 below refer to
        // this row.
        afx::test::ResetDialogs();
        CFontDialog dlg(&start, c.flags);
        // Black differs from the answer's dark blue, so the colour read back shows whether the
        // answer was applied.
        dlg.m_cf.rgbColors = RGB(0, 0, 0);
        afx::FontDialogAnswer a;
        a.ok = true;
        a.face = "DejaVu Sans Mono";
        a.pointTenths = 100;
        a.weight = FW_BOLD;
        a.underline = c.underline;
        a.color = RGB(0, 0, 128);
        afx::test::AnswerFontDialog(a);
        ASSERT_EQ(IDOK, dlg.DoModal());
        ASSERT_EQ(1u, afx::test::FontDialogs().size());
        EXPECT_STREQ("Courier New", afx::test::FontDialogs()[0].font.lfFaceName);  // started from the given font
        // Passing a starting font adds CF_INITTOLOGFONTSTRUCT to the caller's flags.
        EXPECT_EQ(c.flags | CF_INITTOLOGFONTSTRUCT, afx::test::FontDialogs()[0].flags);
        LOGFONT lf;
        dlg.GetCurrentFont(&lf);
        EXPECT_STREQ("DejaVu Sans Mono", lf.lfFaceName);
        EXPECT_EQ(dlg.GetFaceName(), "DejaVu Sans Mono");
        EXPECT_EQ(100, dlg.GetSize());
        // 100 tenths are 10 points, and 10 * 96 / 72 = 13.3 gives 13. The minus sign marks a
        // character height rather than a cell height.
        EXPECT_EQ(-13, lf.lfHeight);  // 10 points at 96 pixels per inch
        EXPECT_TRUE(dlg.IsBold());
        EXPECT_EQ(c.effects, dlg.IsUnderline() != FALSE);
        EXPECT_EQ(c.effects ? RGB(0, 0, 128) : RGB(0, 0, 0), dlg.GetColor());
        if (c.flags & CF_FIXEDPITCHONLY) {
            // The low two bits hold the pitch and the upper ones the font family, so the family is
            // masked off first.
            EXPECT_EQ(FIXED_PITCH, lf.lfPitchAndFamily & 3);
        }
    }
    CFontDialog cancelled;
    afx::test::CancelFontDialog();
    EXPECT_EQ(IDCANCEL, cancelled.DoModal());
}

}  // namespace
