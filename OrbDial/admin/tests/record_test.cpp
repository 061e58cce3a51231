// The record dialog (the name, the import, recording on the null sound card,
// OK without a sound) and the choice dialog's answers.
#include "admin_test_util.h"

#include <RecordDlg.h>

#include <afxdlgs.h>
#include <ntx_kernel_ext.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace {

using admintest::PageTest;
using afx::test::ModalContext;

// A second of 8 kHz 16-bit mono silence with a ramp, as a WAVE file.
void WriteWave(const std::string& path) {
    // The 16000 bytes are 8000 samples of two bytes, one second at the rate written below. The
    // tests compare GetDataSize with 16000, so the size and those checks must change together.
    std::vector<char> pcm(16000);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<char>(i & 0x3f);
    std::ofstream f(path, std::ios::binary);
    // Both helpers write the integer as it lies in memory, which gives the low-byte-first order a
    // WAVE file needs only on a little-endian machine.
    auto put32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto put16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    f.write("RIFF", 4);
    // The RIFF size counts what follows it: 4 bytes of "WAVE", 24 of the format chunk and 8 of the
    // data header make 36, so 16036 with the samples.
    put32(static_cast<uint32_t>(36 + pcm.size()));
    f.write("WAVEfmt ", 8);
    put32(16);
    put16(1);
    put16(1);
    // The rate fields must agree with each other: 8000 frames a second times a block of 2 bytes
    // gives the 16000 bytes a second on the next line.
    put32(8000);
    put32(16000);
    put16(2);
    put16(16);
    f.write("data", 4);
    put32(static_cast<uint32_t>(pcm.size()));
    f.write(pcm.data(), static_cast<std::streamsize>(pcm.size()));
}

std::string Root(const char* name) { return std::string(getenv("NTX_ROOT")) + "/" + name; }

// The file the next open-file dialog answers with ("" cancels it), and what
// it was asked.
std::string g_answer;
afx::FileDialogCall g_call;
bool AnswerFile(const afx::FileDialogCall& call, afx::FileDialogAnswer* answer) {
    // The call is copied out so that a test can check the dialog's flags, title and filters after
    // the modal loop has ended.
    g_call = call;
    if (!g_answer.empty()) answer->paths.push_back(g_answer);
    return true;
}

// Pumps the message queue before each look at the condition, since the state waited for may change
// through messages. After 20 seconds it looks once more and returns that answer, so a hang becomes
// a failed check.
bool PumpUntil(const std::function<bool()>& pred) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        afx::test::PumpUntilIdle();
        if (pred()) return true;
        // The short sleep gives other threads time to run between two looks and keeps the loop
        // from spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

class RecordDlgTest : public PageTest {
protected:
    // Runs once, before the suite's first test. The environment and the clock belong to the whole
    // process, and this class does not put them back.
    static void SetUpTestSuite() {
        setenv("NTX_SOUND", "null", 1);
        ::SetEnvironmentVariable("NTX_TAPI_AUTOSTART", "0");
        NtxClockInstall(NTX_CLOCK_SCALED, 4.0);
    }
    void SetUp() override {
        PageTest::SetUp();
        afx::SetFileDialogHook(AnswerFile);
        // An empty answer means a cancelled file dialog, so a test that imports has to set
        // g_answer itself. The clearing keeps one test's path out of the next.
        g_answer.clear();
        g_call = {};
    }
    void TearDown() override {
        afx::SetFileDialogHook(nullptr);
        PageTest::TearDown();
    }
    // Runs the dialog with `script` once it is up; answers DoModal's result.
    INT_PTR Run(CRecordDlg& dlg, const std::function<void(ModalContext&)>& script) {
        // The handler may be called more than once for one dialog. The flag lets the script run a
        // single time, so its presses are not repeated.
        bool ran = false;
        afx::test::OnModal({CRecordDlg::IDD, 0, ""}, [&](ModalContext& ctx) {
            if (!ran) {
                ran = true;
                // Messages still queued from opening the dialog are handled first, so the script
                // sees its controls settled.
                afx::test::PumpUntilIdle();
                script(ctx);
            }
            return true;
        });
        // DoModal blocks until the dialog ends, so the script has to finish with a press that
        // closes it. The check on ran then catches a dialog that never reached the handler.
        INT_PTR r = dlg.DoModal();
        EXPECT_TRUE(ran);
        return r;
    }
    // A control of the sound panel, a child window of the dialog.
    static HWND PanelItem(HWND dlg, int id) {
        // GetDlgItem looks at direct children alone, and the panel's controls are one level
        // deeper. So each child of the dialog is asked in turn as if it were the parent.
        for (HWND w = ::GetWindow(dlg, GW_CHILD); w; w = ::GetWindow(w, GW_HWNDNEXT))
            if (HWND h = ::GetDlgItem(w, id)) return h;
        return NULL;
    }
    static bool Enabled(ModalContext& ctx, int id) { return ::IsWindowEnabled(ctx.Item(id)) != FALSE; }
    // IsWindowVisible also needs visible parents, so this is meaningful only while the dialog is
    // on screen, inside a script.
    static bool Visible(ModalContext& ctx, int id) { return ::IsWindowVisible(ctx.Item(id)) != FALSE; }
};

TEST_F(RecordDlgTest, TheNameEnablesOkAndHiddenFieldsStayHidden) {
    // No-name and no-import with an empty name: nothing to keep, OK off.
    CRecordDlg dlg;
    dlg.m_bNoName = TRUE;
    dlg.m_bNoImport = TRUE;
    dlg.m_strTitle = "Announcement";
    EXPECT_EQ(Run(dlg, [&](ModalContext& ctx) {
                  EXPECT_EQ(ctx.Caption(), "Announcement");
                  EXPECT_FALSE(Visible(ctx, CRecordDlg::IDC_NAME));
                  EXPECT_FALSE(Visible(ctx, CRecordDlg::IDC_NAME_LABEL));
                  EXPECT_FALSE(Visible(ctx, CRecordDlg::IDC_IMPORT));
                  EXPECT_FALSE(Enabled(ctx, IDOK));
                  // The panel is there, over the placeholder.
                  EXPECT_NE(PanelItem(ctx.hwnd, CAudioControlDlg::IDC_RECORD), nullptr);
                  ctx.Press(IDCANCEL);
              }),
              IDCANCEL);

    // A name that is a wave file: OK on, the sound loaded from it.
    std::string path = Root("prompt.wav");
    WriteWave(path);
    CRecordDlg named;
    // The same member gives the name field its text and the dialog the file to load, so a full
    // path is put in here.
    named.m_strName = path.c_str();
    EXPECT_EQ(Run(named, [&](ModalContext& ctx) {
                  EXPECT_TRUE(Visible(ctx, CRecordDlg::IDC_NAME));
                  EXPECT_EQ(ctx.Text(CRecordDlg::IDC_NAME), path.c_str());
                  EXPECT_TRUE(Enabled(ctx, IDOK));
                  // Clearing the name turns OK off, typing turns it on.
                  ctx.SetText(CRecordDlg::IDC_NAME, "");
                  EXPECT_FALSE(Enabled(ctx, IDOK));
                  ctx.SetText(CRecordDlg::IDC_NAME, "hello");
                  EXPECT_TRUE(Enabled(ctx, IDOK));
                  ctx.Press(IDOK);
              }),
              IDOK);
    // The sound came from the first name and is still there after the name was changed to "hello":
    // editing the field neither reloads nor drops it.
    EXPECT_EQ(named.m_sound.GetDataSize(), 16000u);
    EXPECT_EQ(named.m_strName, "hello");
    // A sound loaded from the name at opening counts as neither recorded nor imported, so both
    // flags stay off even though there is data.
    EXPECT_FALSE(named.m_bRecorded);
    EXPECT_FALSE(named.m_bImported);
}

TEST_F(RecordDlgTest, ANameThatIsNoWaveFileOpensEmptyAndOkSaysSo) {
    std::string junk = Root("junk.wav");
    std::ofstream(junk) << "not a wave";
    CRecordDlg dlg;
    dlg.m_strName = junk.c_str();
    // The answer has to be queued before the script presses OK, because the message box comes up
    // inside that press.
    afx::test::ExpectBox(CRecordDlg::IDS_NO_SOUND, IDOK);
    EXPECT_EQ(Run(dlg, [&](ModalContext& ctx) {
                  // OK depends on the name alone. That there is no sound is found out when the
                  // button is pressed.
                  EXPECT_TRUE(Enabled(ctx, IDOK));
                  ctx.Press(IDOK);
                  // The message, and the dialog is still up.
                  EXPECT_EQ(BoxIds(), std::vector<UINT>{CRecordDlg::IDS_NO_SOUND});
                  EXPECT_TRUE(::IsWindow(ctx.hwnd));
                  ctx.Press(IDCANCEL);
              }),
              IDCANCEL);
    EXPECT_EQ(dlg.m_sound.GetDataSize(), 0u);
}

TEST_F(RecordDlgTest, ImportPutsTheFileNameInTheNameAndLoadsIt) {
    mkdir(Root("sounds").c_str(), 0755);
    std::string path = Root("sounds/greeting.wav");
    WriteWave(path);
    g_answer = path;
    CRecordDlg dlg;
    EXPECT_EQ(Run(dlg, [&](ModalContext& ctx) {
                  // The name is still empty here; the import fills it, and that is what turns OK
                  // on.
                  EXPECT_FALSE(Enabled(ctx, IDOK));
                  ctx.Press(CRecordDlg::IDC_IMPORT);
                  EXPECT_EQ(ctx.Text(CRecordDlg::IDC_NAME), "greeting.wav");
                  EXPECT_TRUE(Enabled(ctx, IDOK));
                  ctx.Press(IDOK);
              }),
              IDOK);
    EXPECT_TRUE(g_call.open);
    EXPECT_EQ(g_call.initialName, "*.wav");
    EXPECT_EQ(g_call.title, "Import a sound");
    EXPECT_TRUE(g_call.flags & OFN_FILEMUSTEXIST);
    ASSERT_FALSE(g_call.filters.empty());
    EXPECT_EQ(g_call.filters[0].second, "*.wav");
    EXPECT_TRUE(dlg.m_bImported);
    EXPECT_FALSE(dlg.m_bRecorded);
    // The whole path is kept beside the bare file name: for this import, the path ends in
    // "sounds/greeting.wav" while both names are "greeting.wav".
    EXPECT_EQ(dlg.m_strImportPath, path.c_str());
    EXPECT_EQ(dlg.m_strImportName, "greeting.wav");
    EXPECT_EQ(dlg.m_strName, "greeting.wav");
    EXPECT_EQ(dlg.m_sound.GetDataSize(), 16000u);
}

TEST_F(RecordDlgTest, ACancelledOrUnreadableImport) {
    // Cancelled: nothing changes.
    CRecordDlg dlg;
    dlg.m_strName = "keep";
    EXPECT_EQ(Run(dlg, [&](ModalContext& ctx) {
                  // SetUp left g_answer empty, so this import is a cancelled one.
                  ctx.Press(CRecordDlg::IDC_IMPORT);
                  EXPECT_EQ(ctx.Text(CRecordDlg::IDC_NAME), "keep");
                  ctx.Press(IDCANCEL);
              }),
              IDCANCEL);
    EXPECT_FALSE(dlg.m_bImported);

    // A file that is no wave file: imported, but no sound.
    std::string junk = Root("noise.wav");
    // The twelve bytes carry the RIFF and WAVE marks but no format or data chunk, so a look at the
    // marks alone would wrongly accept the file.
    std::ofstream(junk) << "RIFF????WAVE";
    g_answer = junk;
    CRecordDlg bad;
    EXPECT_EQ(Run(bad, [&](ModalContext& ctx) {
                  ctx.Press(CRecordDlg::IDC_IMPORT);
                  EXPECT_EQ(ctx.Text(CRecordDlg::IDC_NAME), "noise.wav");
                  ctx.Press(IDCANCEL);
              }),
              IDCANCEL);
    // The flag is set by the import itself and outlives Cancel, so a caller must look at DoModal's
    // result before it trusts the flag.
    EXPECT_TRUE(bad.m_bImported);
    EXPECT_EQ(bad.m_sound.GetDataSize(), 0u);
}

TEST_F(RecordDlgTest, ARecordingIsKeptAndCountsAsRecorded) {
    CRecordDlg dlg;
    dlg.m_strName = "message";
    EXPECT_EQ(Run(dlg, [&](ModalContext& ctx) {
                  HWND rec = PanelItem(ctx.hwnd, CAudioControlDlg::IDC_RECORD);
                  HWND stop = PanelItem(ctx.hwnd, CAudioControlDlg::IDC_STOP);
                  ASSERT_NE(rec, nullptr);
                  ASSERT_NE(stop, nullptr);
                  ::SendMessage(rec, BM_CLICK, 0, 0);
                  ASSERT_TRUE(PumpUntil([&] { return dlg.m_sound.IsRecording(); }));
                  // Stopping waits until the position has moved past 500, so that there is
                  // recorded data for the size check at the end.
                  ASSERT_TRUE(PumpUntil([&] { return dlg.m_sound.GetPosition() > 500; }));
                  ::SendMessage(stop, BM_CLICK, 0, 0);
                  // OK is pressed only after the recording has ended, so that the sound is
                  // complete when the dialog closes.
                  ASSERT_TRUE(PumpUntil([&] { return !dlg.m_sound.IsRecording(); }));
                  ctx.Press(IDOK);
              }),
              IDOK);
    EXPECT_TRUE(dlg.m_bRecorded);
    EXPECT_FALSE(dlg.m_bImported);
    EXPECT_GT(dlg.m_sound.GetDataSize(), 0u);
    EXPECT_NE(dlg.m_sound.GetFormat(), nullptr);
}

// The choice dialog: its two buttons, and Escape as the second.
TEST_F(RecordDlgTest, TheChoiceDialogAnswers) {
    struct Case {
        const char* name;
        // Each act has to end the dialog by itself, since DoModal below returns its result only
        // then.
        std::function<void(ModalContext&)> act;
        INT_PTR expected;
    };
    const Case cases[] = {
        {"record new", [](ModalContext& c) { c.Press(CChoiceDlg::IDC_YES); }, IDOK},
        {"keep", [](ModalContext& c) { c.Press(CChoiceDlg::IDC_NO); }, IDCANCEL},
        {"escape", [](ModalContext& c) { afx::test::Key(::GetFocus() ? ::GetFocus() : c.hwnd, VK_ESCAPE); },
         IDCANCEL},
        {"closed", [](ModalContext& c) { ::SendMessage(c.hwnd, WM_CLOSE, 0, 0); }, IDCANCEL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CChoiceDlg dlg;
        bool ran = false;
        afx::test::OnModal({CChoiceDlg::IDD, 0, ""}, [&](ModalContext& ctx) {
            if (!ran) {
                ran = true;
                // Escape goes to the window with the focus, as a real key would, and to the dialog
                // itself if none has it.
                c.act(ctx);
            }
            return true;
        });
        EXPECT_EQ(dlg.DoModal(), c.expected);
        EXPECT_TRUE(ran);
    }
}

}  // namespace
