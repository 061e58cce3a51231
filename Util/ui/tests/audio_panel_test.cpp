// The sound panel over a placeholder of a dialog of the test: what it shows,
// playing and recording on the sound card and on the handset of a simulated
// switch, the slider, the owner's switches and dropped files.
#include <AudioControlDlg.h>
#include <Sound.h>
#include <Phone.h>
#include <TapiApp.h>
#include <Util.h>
#include <afxtest.h>
#include <ntx_kernel_ext.h>
#include <ntx_mm_tapi.h>
#include <ntx_mm_test.h>
#include <ntx_res.h>
#include <ntx_res_views.h>
#include <tapi.h>
#include <winreg.h>

#include "control/switchctl.h"

#include <gtest/gtest.h>

#include <QImage>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using ntx::mm::test::NullSound;
using ntx::switchctl::Switch;
using P = CAudioControlDlg;

enum { IDD_OWNER = 5600, IDC_PLACEHOLDER = 100 };

std::string GrabPath(const char* name) {
    const char* bin = getenv("NTX_BIN_DIR");
    std::string dir = std::string(bin ? bin : ".") + "/../grabs";
    mkdir(dir.c_str(), 0755);
    return dir + "/" + name;
}

std::string RootPath(const char* name) { return std::string(getenv("NTX_ROOT")) + "/" + name; }

// A tone in 8 kHz 16-bit mono PCM, as a WAVE file image.
Bytes ToneImage(DWORD ms) {
    const size_t n = static_cast<size_t>(ms) * 8;
    Bytes pcm(n * 2);
    for (size_t i = 0; i < n; ++i) {
        auto s = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * static_cast<double>(i) / 8000));
        std::memcpy(&pcm[i * 2], &s, 2);
    }
    const WAVEFORMATEX fmt{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
    Bytes b;
    b.reserve(44 + pcm.size());
    auto put32 = [&](DWORD v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto tag = [&](const char* t) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(t[i]));
    };
    tag("RIFF");
    put32(static_cast<DWORD>(4 + 8 + 16 + 8 + pcm.size()));
    tag("WAVE");
    tag("fmt ");
    put32(16);
    b.insert(b.end(), reinterpret_cast<const uint8_t*>(&fmt), reinterpret_cast<const uint8_t*>(&fmt) + 16);
    tag("data");
    put32(static_cast<DWORD>(pcm.size()));
    b.insert(b.end(), pcm.begin(), pcm.end());
    return b;
}

void SetTone(CSound& s, DWORD ms) {
    Bytes img = ToneImage(ms);
    ASSERT_EQ(0u, s.SetData(img.data(), static_cast<ULONG>(img.size())));
}

void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The owner: a dialog with a placeholder the panel goes over.
const res::Dialog& OwnerTemplate() {
    static res::Dialog d = [] {
        res::Dialog t;
        t.style = WS_POPUP | WS_CAPTION | DS_MODALFRAME;
        t.cx = 206;
        t.cy = 79;
        t.caption = "Greeting";
        t.hasFont = true;
        t.pointSize = 8;
        t.face = "Sans";
        res::DialogControl c;
        c.kind = res::fmt::kButton;
        c.id = IDC_PLACEHOLDER;
        c.text = "Sound";
        c.style = BS_GROUPBOX | WS_VISIBLE;
        c.x = 5, c.y = 5, c.cx = 196, c.cy = 69;
        t.controls.push_back(c);
        return t;
    }();
    return d;
}

class CTestPanel : public CAudioControlDlg {
public:
    using CAudioControlDlg::CAudioControlDlg;
    int Device() const { return m_nDevice; }
    UINT WaveOut() const { return m_uWaveOutID; }
};

class AudioPanelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("NTX_SOUND", "null", 1);
        // Telephony only where a test starts its own switch: no server is
        // started behind a test's back (it would outlive the test).
        ::SetEnvironmentVariable("NTX_TAPI_AUTOSTART", "0");
        // Playing and recording four times as fast as real time.
        NtxClockInstall(NTX_CLOCK_SCALED, 4.0);
    }
    void SetUp() override {
        afx::test::Init();
        afx::test::Reset();
        NullSound::reset();
        HMODULE lib = LoadLibrary("NTXRes.dll");
        ASSERT_NE(lib, nullptr) << "NTXRes is built beside the tests";
        AfxSetResourceHandle(lib);
        AfxRegisterDialogTemplate(IDD_OWNER, OwnerTemplate());
        // The switch's two lines, then the phone on the first, as wave devices.
        ntx::mm::SetTelephonyWaveProvider(ntx::mm::MakeTelephonyWaveProvider([] {
            return std::vector<ntx::mm::TelephonyWaveDevice>{
                {"Line 1 modem", false, 0, true}, {"Line 2 modem", false, 1, true}, {"Line 1 handset", true, 0, true}};
        }));
    }
    void TearDown() override {
        Close();
        afx::test::PumpUntilIdle();
        sw.reset();
        ntx::mm::SetTelephonyWaveProvider(nullptr);
        NullSound::reset();
        EXPECT_EQ(afx::test::PendingBoxes(), 0u);
    }

    void StartSwitch() {
        std::string e;
        sw = Switch::startInProcess(&e);
        ASSERT_TRUE(sw) << e;
    }

    // The owner and the panel over its placeholder.
    void Open() {
        ASSERT_TRUE(owner.Create(IDD_OWNER, NULL));
        owner.ShowWindow(SW_SHOW);
        panel = std::make_unique<CTestPanel>(&sound);
        ASSERT_TRUE(panel->CreateOver(owner.GetDlgItem(IDC_PLACEHOLDER)));
        afx::test::PumpUntilIdle();
    }

    // The owner goes, and the panel with it (its window first).
    void Close() {
        if (owner.m_hWnd) owner.DestroyWindow();
        panel.reset();
        afx::test::PumpUntilIdle();
    }

    HWND Item(int id) const { return ::GetDlgItem(panel->m_hWnd, id); }
    std::string Text(int id) const {
        char buf[128] = {};
        ::GetWindowText(Item(id), buf, sizeof(buf));
        return buf;
    }
    bool Enabled(int id) const { return ::IsWindowEnabled(Item(id)) != FALSE; }
    int SliderPos() const { return static_cast<int>(::SendMessage(Item(P::IDC_POSITION), TBM_GETPOS, 0, 0)); }
    int SliderMax() const { return static_cast<int>(::SendMessage(Item(P::IDC_POSITION), TBM_GETRANGEMAX, 0, 0)); }
    void Press(int id) {
        ::SendMessage(Item(id), BM_CLICK, 0, 0);
        afx::test::PumpUntilIdle();
    }
    // Pumps the panel's messages and timers until pred holds (bounded in
    // real time; the clock runs on by itself).
    static bool PumpUntil(const std::function<bool()>& pred, int realMs = 20000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
        while (std::chrono::steady_clock::now() < end) {
            afx::test::PumpUntilIdle();
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        afx::test::PumpUntilIdle();
        return pred();
    }
    bool Idle() const { return !sound.IsPlaying() && !sound.IsRecording() && Enabled(P::IDC_RECORD); }

    std::unique_ptr<Switch> sw;
    CSound sound;
    CDialog owner;
    std::unique_ptr<CTestPanel> panel;
};

TEST_F(AudioPanelTest, OpensOverThePlaceholderWithTheSoundsLength) {
    StartSwitch();
    SetTone(sound, 12340);
    Open();

    // Over the placeholder, inset 5/10/5/5 dialog units of the panel.
    RECT ph, me, inset = {5, 10, 5, 5};
    ::GetWindowRect(owner.GetDlgItem(IDC_PLACEHOLDER)->m_hWnd, &ph);
    ::GetWindowRect(panel->m_hWnd, &me);
    ::MapDialogRect(panel->m_hWnd, &inset);
    EXPECT_EQ(me.left, ph.left + inset.left);
    EXPECT_EQ(me.top, ph.top + inset.top);
    EXPECT_EQ(me.right, ph.right - inset.right);
    EXPECT_EQ(me.bottom, ph.bottom - inset.bottom);
    EXPECT_TRUE(::IsWindowVisible(panel->m_hWnd));
    EXPECT_TRUE(::IsChild(owner.m_hWnd, panel->m_hWnd));

    // 12.34 seconds are 123 tenths.
    EXPECT_EQ(Text(P::IDC_LENGTH_TEXT), "Length 12.3 s");
    EXPECT_EQ(Text(P::IDC_POSITION_TEXT), "0.0 s");
    EXPECT_EQ(SliderMax(), 123);
    EXPECT_TRUE(Enabled(P::IDC_PLAY));
    EXPECT_TRUE(Enabled(P::IDC_RECORD));
    EXPECT_FALSE(Enabled(P::IDC_STOP));
    EXPECT_TRUE(Enabled(P::IDC_POSITION));
    // The switch's phone has wave devices: the handset can be chosen; the
    // user has chosen nothing yet, so the card is.
    EXPECT_TRUE(Enabled(P::IDC_HANDSET));
    EXPECT_EQ(BST_CHECKED, ::SendMessage(Item(P::IDC_SOUNDCARD), BM_GETCHECK, 0, 0));
    EXPECT_EQ(BST_UNCHECKED, ::SendMessage(Item(P::IDC_HANDSET), BM_GETCHECK, 0, 0));

    // Icons on the five buttons, tips from the resource library.
    const struct {
        int id;
        const char* tip;
    } buttons[] = {{P::IDC_PLAY, "Play"},
                   {P::IDC_RECORD, "Record"},
                   {P::IDC_STOP, "Stop"},
                   {P::IDC_SOUNDCARD, "Play and record on the sound card"},
                   {P::IDC_HANDSET, "Play and record on the telephone handset"}};
    HWND tips = ::FindWindowEx(NULL, NULL, TOOLTIPS_CLASS, NULL);
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.id);
        EXPECT_NE(0, ::SendMessage(Item(b.id), BM_GETIMAGE, IMAGE_ICON, 0));
        TOOLINFO ti{};
        ti.cbSize = sizeof(ti);
        ti.hwnd = panel->m_hWnd;
        ti.uId = reinterpret_cast<UINT_PTR>(Item(b.id));
        char text[80] = {};
        ti.lpszText = text;
        ASSERT_NE(tips, nullptr);
        ::SendMessage(tips, TTM_GETTEXT, 0, reinterpret_cast<LPARAM>(&ti));
        EXPECT_STREQ(text, b.tip);
    }

    // What a person sees: the grab (grabs/audio_panel.png) shows the five
    // icon buttons, the slider and both texts inside the owner's frame.
    EXPECT_TRUE(afx::test::Grab(owner.m_hWnd, GrabPath("audio_panel.png")));
    QImage img = afx::test::GrabImage(panel->m_hWnd);
    ASSERT_FALSE(img.isNull());
    // The play icon: its button holds pixels of neither the face nor the
    // button's own greys (the icon's colours).
    RECT pb;
    ::GetWindowRect(Item(P::IDC_PLAY), &pb);
    POINT o{pb.left, pb.top};
    ::ScreenToClient(panel->m_hWnd, &o);
    int coloured = 0;
    for (int y = o.y; y < o.y + (pb.bottom - pb.top); ++y)
        for (int x = o.x; x < o.x + (pb.right - pb.left); ++x) {
            QColor c(img.pixel(x, y));
            if (std::abs(c.red() - c.green()) > 40 || std::abs(c.green() - c.blue()) > 40) ++coloured;
        }
    EXPECT_GT(coloured, 10);
}

TEST_F(AudioPanelTest, TheHandsetChoiceFollowsTheDevicesAndIsKept) {
    struct Case {
        const char* name;
        bool telephony;
        DWORD stored;  // "UseHandset"; 2: none stored
        int device;    // chosen at start
        bool handsetEnabled;
        BOOL setHandset;  // SetUseHandset(TRUE)
    } cases[] = {
        {"no telephony, handset stored", false, 1, 0, false, FALSE},
        {"telephony, handset stored", true, 1, 1, true, TRUE},
        {"telephony, card stored", true, 0, 0, true, TRUE},
        {"telephony, nothing stored", true, 2, 0, true, TRUE},
    };
    const char* kKey = "Software\\NorvelTelvix\\User";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The telephony layer reads the process's environment block (copied
        // at its first use), so the switch goes through it, not setenv.
        ::SetEnvironmentVariable("NTX_TAPI_AUTOSTART", c.telephony ? "1" : "0");
        if (c.telephony) StartSwitch();
        HKEY k;
        if (RegOpenKeyEx(HKEY_CURRENT_USER, kKey, 0, KEY_ALL_ACCESS, &k) == 0) {
            RegDeleteValue(k, "UseHandset");
            RegCloseKey(k);
        }
        if (c.stored != 2) {
            ASSERT_EQ(0u, dwRegSetValue(HKEY_CURRENT_USER, kKey, "UseHandset", c.stored));
        }
        Open();
        EXPECT_EQ(c.device, panel->Device());
        EXPECT_EQ(c.handsetEnabled, Enabled(P::IDC_HANDSET));
        EXPECT_EQ(c.device == 1 ? BST_CHECKED : BST_UNCHECKED, ::SendMessage(Item(P::IDC_HANDSET), BM_GETCHECK, 0, 0));
        EXPECT_EQ(c.telephony ? 3u : (UINT)-1, panel->WaveOut());

        // Asking for the handset: refused without phone wave devices, else
        // chosen, shown and stored.
        EXPECT_EQ(c.setHandset, panel->SetUseHandset(TRUE));
        EXPECT_EQ(c.setHandset ? 1 : c.device, panel->Device());
        EXPECT_EQ(c.setHandset ? TRUE : (c.stored == 1), CAudioControlDlg::GetUseHandset());
        // A person's click on the card radio stores the card.
        if (c.telephony) {
            afx::test::Click(Item(P::IDC_SOUNDCARD));
            afx::test::PumpUntilIdle();
            EXPECT_EQ(0, panel->Device());
            EXPECT_FALSE(CAudioControlDlg::GetUseHandset());
        }
        Close();
        // The panel gave back the telephony it held.
        EXPECT_EQ(nullptr, CTapiApp::GetRunning());
        sw.reset();
    }
    ::SetEnvironmentVariable("NTX_TAPI_AUTOSTART", "0");
}

TEST_F(AudioPanelTest, RecordsFromTheHandsetAndPlaysItBackToIt) {
    StartSwitch();
    // The card's microphone hears a tone: a recording from the card would
    // hold it, one from the handset holds the station's silence.
    CSound cardInput;
    SetTone(cardInput, 5000);
    NullSound::setInput(cardInput.GetFormat(), cardInput.GetBuffer(), cardInput.GetDataSize());
    Open();
    ASSERT_TRUE(panel->SetUseHandset(TRUE));
    ASSERT_TRUE(sw->handset(0, true));  // lifted: no advice while recording

    Press(P::IDC_RECORD);
    ASSERT_TRUE(sound.IsRecording());
    EXPECT_EQ(Text(P::IDC_LENGTH_TEXT), "Length 60.0 s");
    EXPECT_EQ(SliderMax(), P::RECORD_RANGE);
    EXPECT_TRUE(Enabled(P::IDC_STOP));
    EXPECT_FALSE(Enabled(P::IDC_RECORD));
    EXPECT_FALSE(Enabled(P::IDC_PLAY));
    EXPECT_FALSE(Enabled(P::IDC_POSITION));
    // The timer moves the position while the recording grows.
    ASSERT_TRUE(PumpUntil([&] { return sound.GetDataSize() >= 16000 && SliderPos() > 0; })) << sound.GetDataSize();
    Press(P::IDC_STOP);
    ASSERT_TRUE(PumpUntil([&] { return Idle(); }));

    // Length and position show what was recorded, in the handset's format.
    const WAVEFORMATEX* f = sound.GetFormat();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(WAVE_FORMAT_PCM, f->wFormatTag);
    EXPECT_EQ(8000u, f->nSamplesPerSec);
    const int tenths = static_cast<int>(static_cast<ULONGLONG>(sound.GetDataSize()) * 10 / f->nAvgBytesPerSec);
    char want[32];
    std::snprintf(want, sizeof(want), "Length %d.%d s", tenths / 10, tenths % 10);
    EXPECT_EQ(Text(P::IDC_LENGTH_TEXT), want);
    EXPECT_EQ(SliderMax(), tenths);
    EXPECT_EQ(SliderPos(), tenths);
    bool silent = true;
    for (DWORD i = 0; i < sound.GetDataSize(); ++i) silent &= sound.GetBuffer()[i] == 0;
    EXPECT_TRUE(silent) << "recorded from the card";

    // Played back to the handset, now on hook: the user is told to lift it
    // and the sound plays all the same, to its end; the card plays nothing.
    ASSERT_TRUE(sw->handset(0, false));
    CTapiApp* app = CTapiApp::GetRunning();
    ASSERT_NE(app, nullptr);
    ASSERT_TRUE(PumpUntil([&] {
        DWORD devs = 0;
        return app->GetPhone(0)->GetHookSwitch(&devs) == 0 && !(devs & PHONEHOOKSWITCHDEV_HANDSET);
    }));
    afx::test::AnswerBoxes(IDOK);
    ::SendMessage(Item(P::IDC_POSITION), TBM_SETPOS, TRUE, 0);
    Press(P::IDC_PLAY);
    EXPECT_TRUE(sound.IsPlaying());
    ASSERT_EQ(1u, afx::test::Boxes().size());
    EXPECT_EQ(afx::test::Boxes()[0].text, GetResString(2289));
    EXPECT_TRUE(Enabled(P::IDC_STOP));
    EXPECT_FALSE(Enabled(P::IDC_PLAY));
    ASSERT_TRUE(PumpUntil([&] { return Idle() && Enabled(P::IDC_PLAY); }));
    EXPECT_EQ(SliderPos(), SliderMax());  // played to the end
    EXPECT_TRUE(NullSound::captured().empty());
}

TEST_F(AudioPanelTest, TheSliderStartsAndMovesPlaying) {
    SetTone(sound, 4000);
    Open();

    // From the slider's position: 2.5 s into a 4 s sound.
    ::SendMessage(Item(P::IDC_POSITION), TBM_SETPOS, TRUE, 25);
    Press(P::IDC_PLAY);
    ASSERT_TRUE(sound.IsPlaying());
    ASSERT_TRUE(PumpUntil([&] { return Idle() && Enabled(P::IDC_PLAY); }));
    ASSERT_EQ(1u, NullSound::captured().size());
    // The card heard the last 1.5 s only (its buffers may round up a little).
    EXPECT_NEAR(static_cast<double>(NullSound::captured()[0].bytes.size()), 1.5 * 16000, 2000);
    EXPECT_EQ(SliderPos(), 40);

    // Play at the end plays from the start.
    Press(P::IDC_PLAY);
    EXPECT_EQ(Text(P::IDC_POSITION_TEXT), "0.0 s");
    ASSERT_TRUE(PumpUntil([&] { return Idle() && Enabled(P::IDC_PLAY); }));
    ASSERT_EQ(2u, NullSound::captured().size());
    EXPECT_NEAR(static_cast<double>(NullSound::captured()[1].bytes.size()), 4.0 * 16000, 2000);

    // Dragging while playing stops; letting go plays on from there.
    NullSound::stall(true);  // keeps the playback going while the test drags
    Press(P::IDC_PLAY);
    ASSERT_TRUE(sound.IsPlaying());
    HWND slider = Item(P::IDC_POSITION);
    ::SendMessage(slider, TBM_SETPOS, TRUE, 30);
    ::SendMessage(panel->m_hWnd, WM_HSCROLL, MAKEWPARAM(TB_THUMBTRACK, 30), reinterpret_cast<LPARAM>(slider));
    EXPECT_FALSE(sound.IsPlaying());
    EXPECT_EQ(Text(P::IDC_POSITION_TEXT), "3.0 s");
    afx::test::PumpUntilIdle();  // the sound's end arrives: no jump to the end while dragging
    EXPECT_EQ(SliderPos(), 30);
    NullSound::stall(false);  // before the card plays again: a stalled card sleeps until its next command
    ::SendMessage(panel->m_hWnd, WM_HSCROLL, MAKEWPARAM(TB_THUMBPOSITION, 30), reinterpret_cast<LPARAM>(slider));
    EXPECT_TRUE(sound.IsPlaying());
    ASSERT_TRUE(PumpUntil([&] { return Idle() && Enabled(P::IDC_PLAY); }));
    ASSERT_EQ(4u, NullSound::captured().size());
    EXPECT_NEAR(static_cast<double>(NullSound::captured()[3].bytes.size()), 1.0 * 16000, 2000);

    // Paging while playing stops where the slider went.
    NullSound::stall(true);
    ::SendMessage(slider, TBM_SETPOS, TRUE, 0);
    Press(P::IDC_PLAY);
    ASSERT_TRUE(sound.IsPlaying());
    ::SendMessage(slider, TBM_SETPOS, TRUE, 20);
    ::SendMessage(panel->m_hWnd, WM_HSCROLL, MAKEWPARAM(TB_PAGEDOWN, 0), reinterpret_cast<LPARAM>(slider));
    EXPECT_FALSE(sound.IsPlaying());
    ASSERT_TRUE(PumpUntil([&] { return Idle() && Enabled(P::IDC_PLAY); }));
    EXPECT_EQ(SliderPos(), 20);
    EXPECT_EQ(Text(P::IDC_POSITION_TEXT), "2.0 s");
    NullSound::stall(false);
}

TEST_F(AudioPanelTest, TheOwnerSwitchesPlayRecordAndDropping) {
    SetTone(sound, 3000);
    Open();
    NullSound::stall(true);

    // EnablePlay(FALSE) stops a playback and keeps play off.
    Press(P::IDC_PLAY);
    ASSERT_TRUE(sound.IsPlaying());
    panel->EnablePlay(FALSE);
    EXPECT_FALSE(sound.IsPlaying());
    ASSERT_TRUE(PumpUntil([&] { return Idle(); }));
    EXPECT_FALSE(Enabled(P::IDC_PLAY));
    EXPECT_TRUE(Enabled(P::IDC_RECORD));
    panel->EnablePlay(TRUE);
    EXPECT_TRUE(Enabled(P::IDC_PLAY));

    // EnableControls(FALSE) stops a recording and keeps play, record and
    // dropping off; the slider still works.
    Press(P::IDC_RECORD);
    ASSERT_TRUE(sound.IsRecording());
    panel->EnableControls(FALSE);
    EXPECT_FALSE(sound.IsRecording());
    ASSERT_TRUE(PumpUntil([&] { return !sound.IsRecording() && !Enabled(P::IDC_STOP); }));
    EXPECT_FALSE(Enabled(P::IDC_PLAY));
    EXPECT_FALSE(Enabled(P::IDC_RECORD));
    EXPECT_FALSE(GetWindowLong(panel->m_hWnd, GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
    panel->EnableControls(TRUE);
    EXPECT_TRUE(GetWindowLong(panel->m_hWnd, GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
    EXPECT_TRUE(Enabled(P::IDC_RECORD));

    // SetNoRecord keeps record off for good.
    panel->SetNoRecord(TRUE);
    EXPECT_FALSE(Enabled(P::IDC_RECORD));
    panel->EnableControls(TRUE);
    EXPECT_FALSE(Enabled(P::IDC_RECORD));
    NullSound::stall(false);
}

TEST_F(AudioPanelTest, ADroppedWaveFileReplacesTheSoundAndAnythingElseIsRefused) {
    SetTone(sound, 2000);
    Open();
    const Bytes before(sound.GetBuffer(), sound.GetBuffer() + sound.GetDataSize());

    Bytes good = ToneImage(3500);
    Bytes noData(good.begin(), good.begin() + 36);  // RIFF, WAVE and the format, no data chunk
    noData[4] = 28;
    noData[5] = noData[6] = noData[7] = 0;
    Bytes badFormat = good;
    badFormat[28] = badFormat[29] = badFormat[30] = badFormat[31] = 0;  // no bytes per second
    const std::string text = "hello, this is no sound";
    const struct Case {
        const char* name;
        Bytes bytes;
    } bad[] = {
        {"text", Bytes(text.begin(), text.end())},
        {"no data chunk", noData},
        {"no bytes per second", badFormat},
        {"cut short", Bytes(good.begin(), good.begin() + 20)},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.name);
        const std::string path = RootPath("dropped file.wav");
        WriteFile(path, c.bytes);
        afx::test::ExpectBox(0, IDOK);
        afx::test::Drop(panel->m_hWnd, {path});
        afx::test::PumpUntilIdle();
        ASSERT_EQ(1u, afx::test::Boxes().size());
        EXPECT_NE(afx::test::Boxes()[0].text.Find(path.c_str()), -1) << static_cast<LPCSTR>(afx::test::Boxes()[0].text);
        EXPECT_TRUE(afx::test::Boxes()[0].type & MB_ICONEXCLAMATION);
        // The sound and the displays stay as they were.
        EXPECT_EQ(Bytes(sound.GetBuffer(), sound.GetBuffer() + sound.GetDataSize()), before);
        EXPECT_EQ(Text(P::IDC_LENGTH_TEXT), "Length 2.0 s");
        afx::test::Reset();
    }

    // A wave file replaces the sound (the first of several, a path with
    // blanks, dropped on one of the panel's controls).
    const std::string path = RootPath("new greeting.wav");
    WriteFile(path, good);
    afx::test::Drop(Item(P::IDC_POSITION_TEXT), {path, RootPath("other.wav")});
    afx::test::PumpUntilIdle();
    EXPECT_TRUE(afx::test::Boxes().empty());
    EXPECT_EQ(sound.GetDataSize(), good.size() - 44);
    EXPECT_EQ(Text(P::IDC_LENGTH_TEXT), "Length 3.5 s");
    EXPECT_EQ(Text(P::IDC_POSITION_TEXT), "0.0 s");

    // With the controls off the panel takes no drops.
    panel->EnableControls(FALSE);
    afx::test::Drop(panel->m_hWnd, {RootPath("dropped file.wav")});
    afx::test::PumpUntilIdle();
    EXPECT_TRUE(afx::test::Boxes().empty());
    EXPECT_EQ(sound.GetDataSize(), good.size() - 44);
}

}  // namespace
