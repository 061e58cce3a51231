// The attendant application: its start checks (as a program), and its tick
// driven by hand against the host as a program and the simulated switch on
// a thread of this process: lines opened and closed after their records,
// notices from the host, spooler polls and jobs, the host link lost and
// found again, registration retried, scripts started and waited for.
#include "DynamicLine.h"
#include "OrbAttnMain.h"
#include "Script.h"

#include "attn_traced_main.h"
#include "../../OrbHost/tests/host_process.h"
#include "../../OrbLink/Host.h"
#include "../../OrbLink/tests/LinkFakes.h"
#include "../../Util/Util.h"
#include "../../Util/tapi/TapiApp.h"

#include <gtest/gtest.h>

#include <control/switchctl.h>
#include <mmsystem.h>
#include <ntx_mm_ext.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace fakes;
using ntx::switchctl::CallerOptions;
using ntx::switchctl::CallRef;
using ntx::switchctl::Switch;

namespace {

using attntest::TracePath;
std::string Trace() { return hosttest::ReadText(TracePath()); }
size_t Traced(const std::string& what) { return hosttest::CountOf(Trace(), what); }

bool WaitUntil(const std::function<bool()>& done, int boundMs = 20000) {
    for (int waited = 0; waited < boundMs; waited += 10) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

void SetRoot(const char* szValue, DWORD dw) { dwRegSetValue(HKEY_LOCAL_MACHINE, g_szOrbRegRoot, szValue, dw); }
void SetRoot(const char* szValue, const char* sz) { dwRegSetValue(HKEY_LOCAL_MACHINE, g_szOrbRegRoot, szValue, sz); }

// A script that holds its line until the test lets it go, then ends as the
// real one does: pointer cleared, call and host link released.
class CHeldScript : public CScriptIn {
    DECLARE_DYNCREATE(CHeldScript)
public:
    static HANDLE s_hGo;
    static std::atomic<int> s_nRunning;
    static std::atomic<int> s_nStartValue;
    static std::atomic<DWORD> s_dwWaveIn;
    static std::atomic<DWORD> s_dwWaveOut;
    static std::atomic<bool> s_fAnswer;

    BOOL InitInstance() override {
        COrbAttnMain* pApp = COrbAttnMain::Get();
        pApp->ScriptStarted();
        if (s_fAnswer) m_pCall->Answer();
        s_nStartValue = m_nStartValue;
        s_dwWaveIn = m_dwWaveIn;
        s_dwWaveOut = m_dwWaveOut;
        ++s_nRunning;
        DebugTrace("CHeldScript::InitInstance()\trunning");
        ::WaitForSingleObject(s_hGo, INFINITE);
        {
            CSingleLock lock(&pApp->LineScriptsLock(), TRUE);
            m_pLine->m_pScriptIn = NULL;
        }
        m_pCall->Release();
        m_pCall = NULL;
        m_pLine->m_fRefresh = TRUE;
        pApp->ReleaseHost();
        DebugTrace("CHeldScript::InitInstance()\tended");
        --s_nRunning;
        pApp->ScriptEnded();
        return FALSE;
    }
};
IMPLEMENT_DYNCREATE(CHeldScript, CScriptIn)
HANDLE CHeldScript::s_hGo = ::CreateEvent(NULL, TRUE, FALSE, NULL);
std::atomic<int> CHeldScript::s_nRunning{0};
std::atomic<int> CHeldScript::s_nStartValue{-1};
std::atomic<DWORD> CHeldScript::s_dwWaveIn{0};
std::atomic<DWORD> CHeldScript::s_dwWaveOut{0};
std::atomic<bool> CHeldScript::s_fAnswer{false};

class CTestAttn : public COrbAttnMain {
public:
    CDynamicLine* Line(int i) { return static_cast<CDynamicLine*>(m_pTapiApp->GetLine(i)); }
    int LineCount() { return m_pTapiApp ? m_pTapiApp->GetLineCount() : 0; }
    int HostRefs() {
        CSingleLock lock(&m_csHost, TRUE);
        return m_nHostRefs;
    }
    bool HasHostLink() {
        CSingleLock lock(&m_csHost, TRUE);
        return m_pHost != NULL;
    }
    std::atomic<int> nStartCalls{0};
    void StartScriptIn(CDynamicLine* pLine, CDynamicCall* pCall, int nStartValue) override {
        COrbAttnMain::StartScriptIn(pLine, pCall, nStartValue);
        ++nStartCalls;
    }
    // Outbound scripts are not run here: a job handed to a line comes back
    // through the path of a script that could not be made.
    CScriptIn* CreateScriptOut(CDynamicLine*, const char*, DWORD, DWORD) override { return NULL; }
    CScriptIn* CreateScriptIn() override {
        CWinThread* p = AfxBeginThread(RUNTIME_CLASS(CHeldScript), THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
        return p ? static_cast<CScriptIn*>(p) : NULL;
    }
};

// The application object of the tests that drive it; the program tests run
// NTXAttn itself, which refuses to start beside another application object.
CTestAttn* g_pApp = nullptr;
struct AppHolder {
    AppHolder() { g_pApp = new CTestAttn; }
    ~AppHolder() {
        delete g_pApp;
        g_pApp = nullptr;
    }
};

// ---------------------------------------------------------------------------
// The start checks, with NTXAttn as a program.

class AttnProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(host.SetUp());
        std::string e;
        sw = Switch::startInProcess(&e);
        ASSERT_TRUE(sw) << e;
    }
    // Runs NTXAttn -run from `exe`; for a start that succeeds, stops it
    // once it reported itself started.
    int RunAttn(const std::string& exe, bool fExpectStart) {
        size_t nStarted = hosttest::CountOf(host.Events(), "NTXAttn; Started");
        pid_t pid = hosttest::Spawn({exe, "-run"});
        if (pid <= 0) return -1;
        if (fExpectStart) {
            if (!WaitUntil([&] { return hosttest::CountOf(host.Events(), "NTXAttn; Started") > nStarted; })) {
                ::kill(pid, SIGKILL);
                hosttest::Wait(pid);
                return -2;
            }
            EXPECT_EQ(0, hosttest::Run({host.bin + "/NTXAttn", "-stop"}));
        }
        return hosttest::Wait(pid);
    }
    hosttest::HostProgram host;
    std::unique_ptr<Switch> sw;
};

TEST_F(AttnProgramTest, StartRefusesBadSettings) {
    const std::string attn = host.bin + "/NTXAttn";
    // A copy of the program in a folder of its own, with an empty library
    // folder: the resource library can't be found.
    const std::string alone = host.root + "/alone";
    std::filesystem::create_directories(alone + "/bin");
    std::filesystem::create_directories(alone + "/lib");
    std::filesystem::copy_file(attn, alone + "/bin/NTXAttn");
    const std::string libDir = hosttest::Env("NTX_LIB_DIR");

    struct Row {
        const char* szName;
        std::function<void()> set;
        std::function<void()> undo;
        std::string exe;
        int nExit;  // the low byte of the failing code
    } rows[] = {
        {"no resource library", [&] { setenv("NTX_LIB_DIR", (alone + "/lib").c_str(), 1); },
         [&] { setenv("NTX_LIB_DIR", libDir.c_str(), 1); }, alone + "/bin/NTXAttn", ERROR_MOD_NOT_FOUND},
        {"system type 2", [] { SetRoot("SystemType", 2); }, [] { SetRoot("SystemType", DWORD(0)); }, attn, 5},
        {"no system type", [] { dwRegDelValue(HKEY_LOCAL_MACHINE, g_szOrbRegRoot, "SystemType"); },
         [] { SetRoot("SystemType", DWORD(0)); }, attn, 5},
        {"networked without host computer", [] { SetRoot("SystemType", 1); }, [] { SetRoot("SystemType", DWORD(0)); },
         attn, 5},
        {"recording format without a codec", [] { SetRoot("WaveFormat", 34); }, [] { SetRoot("WaveFormat", 0x31); },
         attn, 5},
        {"unknown recording format", [] { SetRoot("WaveFormat", 0x7777); }, [] { SetRoot("WaveFormat", 0x31); }, attn,
         5},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.szName);
        r.set();
        EXPECT_EQ(r.nExit, RunAttn(r.exe, false));
        r.undo();
    }
    EXPECT_EQ(0u, hosttest::CountOf(host.Events(), "NTXAttn; Started"));
    EXPECT_EQ(std::size(rows), hosttest::CountOf(host.Events(), "NTXAttn; Failed"));

    // Configured right, it starts and stops cleanly (no host is needed for
    // that: the tick only keeps trying to reach it).
    EXPECT_EQ(0, RunAttn(attn, true));
    EXPECT_EQ(1u, hosttest::CountOf(host.Events(), "NTXAttn; Stopped") -
                      hosttest::CountOf(host.Events(), "NTXAttn; Failed"));
}

TEST_F(AttnProgramTest, NetworkedAttendantTakesTheComputersName) {
    AppHolder app;
    SetRoot("SystemType", 1);
    SetRoot("HostComputer", "hostbox");
    ASSERT_EQ(0u, g_pApp->OnStart());
    EXPECT_EQ(std::string(GetComputerName()), std::string(g_pApp->GetAttnName()));
    EXPECT_EQ(DWORD(ORB_FOR_PLEXA), g_pApp->GetSystemTypeValue());
    EXPECT_EQ(WORD(0x31), g_pApp->GetWaveFormat());
    EXPECT_EQ(0u, g_pApp->OnStop());
}

// ---------------------------------------------------------------------------
// The tick against the host program and the switch.

class AttnTickTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::ResetEvent(CHeldScript::s_hGo);
        // Rings come quickly, and the switch answers no call for us.
        const std::string tel = std::string(g_szOrbRegRoot) + "\\Telephony";
        dwRegSetValue(HKEY_LOCAL_MACHINE, tel.c_str(), "RingPeriodMs", DWORD(200));
        ASSERT_TRUE(host.SetUp());
        std::string e;
        sw = Switch::startInProcess(&e);
        ASSERT_TRUE(sw) << e;
        ASSERT_TRUE(host.Start());
        ConnectAdmin();
        ASSERT_EQ(0u, g_pApp->OnStart());
    }
    void TearDown() override {
        ::SetEvent(CHeldScript::s_hGo);
        for (auto& c : calls) c.hangUp();
        g_pApp->OnStop();
        if (admin) admin->Release();
        if (host.pid > 0) host.Stop();
        sw.reset();
    }
    void ConnectAdmin() {
        if (admin) admin->Release();
        admin = CHost::Connect();
        ASSERT_NE(nullptr, admin);
    }
    void Tick() { ASSERT_EQ(0u, g_pApp->OnTimer()); }
    void SetLine(int i, LONG lCaps, BOOL fActive) {
        ASSERT_EQ(0u, admin->SetAttnLineProps("Default", Id(i), {{RD_LINE_CAPS, lCaps}, {RD_LINE_ACTIVE, LONG(fActive)}}));
    }
    static const char* Id(int i) { return i == 0 ? "00010001" : i == 1 ? "00010002" : "00010003"; }
    CDynamicLine* Line(int i) { return g_pApp->Line(i); }
    bool IsOpen(int i) { return Line(i)->m_hLine != 0; }
    CString SpoolVoiceJob() {
        CString strJob;
        EXPECT_EQ(0u, admin->CreateJob("", &strJob));
        EXPECT_EQ(0u, admin->SetJobProps(strJob, {{RD_JOB_MEDIA_TYPE, LONG(1)}, {RD_JOB_RECIPIENT, "5551000"}}));
        EXPECT_EQ(0u, admin->SpoolJob(strJob));
        return strJob;
    }
    // An inbound call on line i; waits until the attendant decided on it.
    void Ring(int i) {
        const int n = g_pApp->nStartCalls;
        calls.push_back(sw->placeInbound(unsigned(i), CallerOptions("5551234", "Ann Lee")));
        ASSERT_NE(0u, calls.back().id());
        ASSERT_TRUE(WaitUntil([&] { return g_pApp->nStartCalls > n; }));
    }

    hosttest::HostProgram host;
    std::unique_ptr<Switch> sw;
    AppHolder app;
    CHost* admin = nullptr;
    std::vector<CallRef> calls;
};

TEST_F(AttnTickTest, LinesFollowTheirHostRecords) {
    // The installation wrote records for both lines, active, with what the
    // lines can do: the first tick opens both, the first with its phone.
    Tick();
    ASSERT_TRUE(g_pApp->IsConnected());
    ASSERT_EQ(2, g_pApp->LineCount());
    for (int i : {0, 1}) {
        EXPECT_EQ(Id(i), std::string(Line(i)->GetLineId()));
        EXPECT_TRUE(IsOpen(i)) << i;
        EXPECT_FALSE(Line(i)->m_fRefresh) << i;
    }
    ASSERT_NE(nullptr, Line(0)->m_pPhone);
    EXPECT_EQ(1u, Traced("Line 00010001 is OPENED with PHONE connected"));

    struct Row {
        const char* szName;
        LONG lCaps;
        BOOL fActive;
        bool fOpen;
        bool fRefresh;
    } rows[] = {
        {"inactive record", 1, FALSE, false, false},
        {"inactive again", 1, FALSE, false, false},
        {"active again", 1, TRUE, true, false},
        {"active without capabilities", 0, TRUE, false, false},
        {"active with capabilities", 3, TRUE, true, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.szName);
        SetLine(0, r.lCaps, r.fActive);
        g_pApp->OnChangeLineProperties(Id(0));
        Tick();
        EXPECT_EQ(r.fOpen, IsOpen(0));
        EXPECT_EQ(r.fRefresh, bool(Line(0)->m_fRefresh));
        EXPECT_EQ(DWORD(r.lCaps), Line(0)->GetCaps());
        // A closed line lets its phone go; an open one has it again.
        EXPECT_EQ(r.fOpen, Line(0)->m_pPhone != nullptr);
        // The other line is left alone.
        EXPECT_TRUE(IsOpen(1));
    }
    EXPECT_EQ(2u, Traced("Line 00010001 is CLOSED"));
    EXPECT_EQ(1u, Traced("Line 00010001 has been already CLOSED"));

    // The switch closes the line: the next tick opens it again.
    ASSERT_TRUE(sw->closeLine(0));
    ASSERT_TRUE(WaitUntil([&] { return !IsOpen(0); }));
    EXPECT_TRUE(Line(0)->m_fRefresh);
    Tick();
    EXPECT_TRUE(IsOpen(0));
    EXPECT_FALSE(Line(0)->m_fRefresh);
}

TEST_F(AttnTickTest, LineWithoutRecordStaysClosed) {
    ASSERT_TRUE(sw->command("add-line \"NTX Line 3\" 5550103"));
    Tick();
    ASSERT_EQ(3, g_pApp->LineCount());
    const std::string id = std::string(Line(2)->GetLineId());
    EXPECT_EQ(1u, Traced("Line " + id + " is new to us."));
    EXPECT_FALSE(IsOpen(2));
    EXPECT_FALSE(Line(2)->m_fRefresh);
    EXPECT_EQ(0u, Line(2)->GetCaps());
    // Its record written later, the host's notice lets the next tick open it.
    ASSERT_EQ(0u, admin->SetAttnLineProps("Default", id.c_str(), {{RD_LINE_CAPS, LONG(1)}, {RD_LINE_ACTIVE, LONG(1)}}));
    ASSERT_TRUE(WaitUntil([&] { return bool(Line(2)->m_fRefresh); }));
    Tick();
    EXPECT_TRUE(IsOpen(2));
}

TEST_F(AttnTickTest, HostNoticesReachTheirLines) {
    Tick();
    ASSERT_TRUE(IsOpen(1));
    // A line's record changed: that line only is refreshed.
    SetLine(1, 1, FALSE);
    ASSERT_TRUE(WaitUntil([&] { return bool(Line(1)->m_fRefresh); }));
    EXPECT_FALSE(Line(0)->m_fRefresh);
    EXPECT_EQ(1u, Traced("IAttnLink_OnChangeLineProperties( szLineId = 00010002 )"));
    Tick();
    EXPECT_FALSE(IsOpen(1));
    EXPECT_TRUE(IsOpen(0));

    // The system's properties changed: every line is refreshed.
    ASSERT_EQ(0u, admin->SetSystemProps({{RD_SYS_MIN_MESSAGE_SECONDS, LONG(2)}}));
    ASSERT_TRUE(WaitUntil([&] { return Line(0)->m_fRefresh && Line(1)->m_fRefresh; }));
    Tick();
    EXPECT_FALSE(Line(0)->m_fRefresh);
    EXPECT_FALSE(Line(1)->m_fRefresh);
}

TEST_F(AttnTickTest, LinesPollTheSpoolerUntilItHasNothing) {
    // The first line only answers calls: it never asks for jobs. The second
    // delivers voice messages.
    SetLine(0, 1, TRUE);
    SetLine(1, 2, TRUE);
    Tick();
    EXPECT_TRUE(Line(0)->m_fPoll);
    EXPECT_FALSE(Line(1)->m_fPoll);
    EXPECT_EQ(1u, Traced("Line = '00010002' : Stop polling spooler"));
    EXPECT_EQ(0u, Traced("Line = '00010001' : Stop polling spooler"));
    Tick();
    EXPECT_EQ(1u, Traced("Line = '00010002' : Stop polling spooler"));

    // A due job: the host's notice lets the line poll again. This program
    // makes no outbound script, so the job goes back to the spooler, free for
    // the next query: the line keeps asking while the job waits, and stops
    // once the spooler has nothing for it.
    const CString strJob = SpoolVoiceJob();
    const std::string strStart = "StartScriptOut( line = '00010002', job = '" + std::string(strJob) + "' )";
    ASSERT_TRUE(WaitUntil([&] { return bool(Line(1)->m_fPoll); }));
    Tick();
    EXPECT_EQ(1u, Traced(strStart));
    EXPECT_EQ(1u, Traced("CDynamicLine::StartScriptOut()\tERROR - cannot create script"));
    EXPECT_TRUE(Line(1)->m_fPoll);
    Tick();
    EXPECT_EQ(2u, Traced(strStart));
    EXPECT_TRUE(Line(1)->m_fPoll);
    LONG lAttempts = -1;
    BOOL fDelivered = TRUE;
    ASSERT_EQ(0u, admin->GetJobProps(strJob, {{RD_JOB_RETRY_WAS, &lAttempts}, {RD_JOB_DELIVERED, &fDelivered}}));
    EXPECT_EQ(0, lAttempts);
    EXPECT_FALSE(fDelivered);
    ASSERT_EQ(0u, admin->DeleteJob(strJob));
    Tick();
    EXPECT_FALSE(Line(1)->m_fPoll);
    EXPECT_EQ(2u, Traced("Line = '00010002' : Stop polling spooler"));
}

TEST_F(AttnTickTest, JobForALineWithoutWaveDeviceIsReleasedForALaterTry) {
    // Neither line of the switch looks for jobs; the job is offered to a
    // line that can name no wave device (it is on no switch).
    SetLine(0, 1, TRUE);
    SetLine(1, 1, TRUE);
    Tick();
    const CString strJob = SpoolVoiceJob();
    CDynamicLine alone;
    alone.m_strLineId = "00020001";
    alone.m_dwCaps = LINECAP_DELIVER_VOICE;
    g_pApp->StartScriptOut(&alone, strJob);
    EXPECT_EQ(1u, Traced("COrbAttnMain::StartScriptOut()\tERROR - no wave device id"));
    EXPECT_EQ(0u, Traced("ERROR - cannot create script"));
    LONG lAttempts = -1, lError = 0;
    BOOL fDelivered = TRUE;
    ASSERT_EQ(0u, admin->GetJobProps(strJob, {{RD_JOB_RETRY_WAS, &lAttempts},
                                              {RD_JOB_ERROR, &lError},
                                              {RD_JOB_DELIVERED, &fDelivered}}));
    // A failed attempt: the host tries it again after its delay.
    EXPECT_EQ(1, lAttempts);
    EXPECT_NE(0, lError);
    EXPECT_NE(-4, lError);
    EXPECT_FALSE(fDelivered);
}

TEST_F(AttnTickTest, HostLinkIsKeptForScriptsAndFoundAgain) {
    Tick();
    ASSERT_TRUE(g_pApp->IsConnected());
    EXPECT_TRUE(g_pApp->IsRegistered());
    EXPECT_EQ(1, g_pApp->HostRefs());
    EXPECT_EQ(1u, Traced("Connection to host has been established"));

    g_pApp->AddRefHost();  // a script at work
    host.Kill();
    Tick();
    EXPECT_EQ(1u, Traced("Connection to host has been lost"));
    EXPECT_FALSE(g_pApp->IsConnected());
    EXPECT_TRUE(g_pApp->HasHostLink());
    EXPECT_EQ(1, g_pApp->HostRefs());
    EXPECT_THROW(g_pApp->Host(), int);

    // The host is back, but the script still holds the lost link: nothing
    // is connected until it lets go.
    ASSERT_TRUE(host.Start());
    Tick();
    EXPECT_FALSE(g_pApp->IsConnected());
    EXPECT_EQ(1u, Traced("Connection to host has been established"));
    g_pApp->ReleaseHost();
    EXPECT_FALSE(g_pApp->HasHostLink());
    EXPECT_EQ(0, g_pApp->HostRefs());

    Tick();
    EXPECT_TRUE(g_pApp->IsConnected());
    EXPECT_TRUE(g_pApp->IsRegistered());
    EXPECT_EQ(1, g_pApp->HostRefs());
    EXPECT_EQ(2u, Traced("Connection to host has been established"));
    EXPECT_EQ(2u, Traced("CHostReg::RegisterAttn( szAttnComputer = Default )"));
    // The new host knows the attendant, and every line polls again.
    ConnectAdmin();
    CString strProtocol, strAddress;
    EXPECT_EQ(0u, admin->AttnQuery("Default", &strProtocol, &strAddress));
    EXPECT_EQ(2u, Traced("COrbAttnMain::OnSpoolerQueueReady()"));
}

TEST_F(AttnTickTest, ScriptsStartOnlyWhereTheLineCanTakeTheCall) {
    struct Row {
        const char* szName;
        LONG lCaps;
        bool fStarts;
        DWORD dwWaveId;  // of both directions
    } rows[] = {
        {"answers voice", 1, true, 1},
        {"delivers voice only", 2, false, 0},
        {"receives fax only", 4, true, DWORD(-1)},
        {"answers voice and fax", 5, true, 1},
    };
    Tick();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.szName);
        SetLine(0, r.lCaps, TRUE);
        g_pApp->OnChangeLineProperties(Id(0));
        Tick();
        ASSERT_TRUE(IsOpen(0));
        ::ResetEvent(CHeldScript::s_hGo);
        CHeldScript::s_nStartValue = -1;
        Ring(0);
        EXPECT_EQ(r.fStarts, Line(0)->m_pScriptIn != nullptr);
        if (r.fStarts) {
            ASSERT_TRUE(WaitUntil([] { return CHeldScript::s_nRunning == 1; }));
            EXPECT_EQ(0, CHeldScript::s_nStartValue);
            EXPECT_EQ(2, g_pApp->HostRefs());
            EXPECT_EQ(r.dwWaveId, CHeldScript::s_dwWaveIn.load());
            EXPECT_EQ(r.dwWaveId, CHeldScript::s_dwWaveOut.load());
            ::SetEvent(CHeldScript::s_hGo);
            ASSERT_TRUE(WaitUntil([] { return CHeldScript::s_nRunning == 0; }));
        }
        EXPECT_EQ(1, g_pApp->HostRefs());
        calls.back().hangUp();
        ASSERT_TRUE(calls.back().waitState("idle", 20000));
    }
}

// 16-bit samples of a PCM wave file as the switch writes it.
std::vector<int16_t> WavSamples(const std::string& path) {
    const std::string b = hosttest::ReadText(path);
    std::vector<int16_t> s(b.size() > 44 ? (b.size() - 44) / 2 : 0);
    if (!s.empty()) std::memcpy(s.data(), b.data() + 44, s.size() * 2);
    return s;
}

TEST_F(AttnTickTest, WaveIdsOfTheLineCarryTheCallsSound) {
    SetLine(0, 1, TRUE);
    Tick();
    // Every line, then every phone of the switch: one device each.
    ASSERT_EQ(UINT(ntx::mm::kFirstTelephonyWaveId + 3), waveOutGetNumDevs());
    WAVEOUTCAPS caps{};
    ASSERT_EQ(0u, waveOutGetDevCaps(ntx::mm::kFirstTelephonyWaveId, &caps, sizeof caps));
    EXPECT_EQ("NTX Line 1 modem", std::string(caps.szPname));

    CHeldScript::s_fAnswer = true;
    Ring(0);
    ASSERT_TRUE(WaitUntil([] { return CHeldScript::s_nRunning == 1; }));
    ASSERT_TRUE(calls.back().waitState("connected", 20000));
    const std::string heard = host.root + "/heard.wav";
    ASSERT_TRUE(calls.back().record(heard));

    // What the script plays on the line's wave-out reaches the caller.
    std::vector<int16_t> tone(1600);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = int16_t((i / 10) % 2 ? 20000 : -20000);
    WAVEFORMATEX pcm{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
    HWAVEOUT hOut = NULL;
    ASSERT_EQ(0u, waveOutOpen(&hOut, CHeldScript::s_dwWaveOut, &pcm, 0, 0, CALLBACK_NULL));
    WAVEHDR hdr{};
    hdr.lpData = reinterpret_cast<LPSTR>(tone.data());
    hdr.dwBufferLength = DWORD(tone.size() * 2);
    ASSERT_EQ(0u, waveOutPrepareHeader(hOut, &hdr, sizeof hdr));
    ASSERT_EQ(0u, waveOutWrite(hOut, &hdr, sizeof hdr));
    ASSERT_TRUE(WaitUntil([&] { return (hdr.dwFlags & WHDR_DONE) != 0; }));
    const std::string command = "save " + std::to_string(calls.back().id()) + " " + heard;
    EXPECT_TRUE(WaitUntil([&] {
        if (!sw->command(command)) return false;
        std::vector<int16_t> s = WavSamples(heard);
        return std::search(s.begin(), s.end(), tone.begin(), tone.end()) != s.end();
    }));
    waveOutUnprepareHeader(hOut, &hdr, sizeof hdr);
    EXPECT_EQ(0u, waveOutClose(hOut));
    CHeldScript::s_fAnswer = false;
}

TEST_F(AttnTickTest, VoiceScriptNeedsTheLinesWaveDevices) {
    // A line on no switch names no wave device: a voice line can't take the
    // call, a line that also receives faxes takes it without sound.
    Tick();
    struct Row {
        DWORD dwCaps;
        bool fStarts;
    } rows[] = {{LINECAP_ANSWER_VOICE, false}, {LINECAP_ANSWER_VOICE | LINECAP_RECEIVE_FAX, true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.dwCaps);
        CDynamicLine alone;
        alone.m_strLineId = "00020001";
        alone.m_dwCaps = r.dwCaps;
        CDynamicCall* pCall = new CDynamicCall;
        pCall->m_pLine = &alone;
        ::ResetEvent(CHeldScript::s_hGo);
        pCall->OnCallState(LINECALLSTATE_OFFERING, 0, LINECALLPRIVILEGE_OWNER);
        EXPECT_EQ(r.fStarts, alone.m_pScriptIn != nullptr);
        if (r.fStarts) {
            ASSERT_TRUE(WaitUntil([] { return CHeldScript::s_nRunning == 1; }));
            EXPECT_EQ(DWORD(-1), CHeldScript::s_dwWaveIn.load());
            ::SetEvent(CHeldScript::s_hGo);
            ASSERT_TRUE(WaitUntil([&] { return CHeldScript::s_nRunning == 0 && alone.m_pScriptIn == nullptr; }));
        }
        EXPECT_EQ(1, pCall->GetRefCount());
        pCall->Release();
    }
    EXPECT_EQ(1u, Traced("COrbAttnMain::StartScriptIn()\tERROR - no wave device id"));
}

TEST_F(AttnTickTest, NoScriptStartsWithoutTheHost) {
    SetLine(0, 1, TRUE);
    Tick();
    host.Kill();
    Tick();
    ASSERT_FALSE(g_pApp->IsConnected());
    Ring(0);
    EXPECT_EQ(nullptr, Line(0)->m_pScriptIn);
}

TEST_F(AttnTickTest, BusyLineIsLeftAloneUntilItsScriptEnds) {
    SetLine(0, 3, TRUE);
    Tick();
    Ring(0);
    ASSERT_NE(nullptr, Line(0)->m_pScriptIn);
    ASSERT_TRUE(WaitUntil([] { return CHeldScript::s_nRunning == 1; }));
    // Closed on the host and asked to poll: nothing happens while the
    // script runs.
    SetLine(0, 3, FALSE);
    ASSERT_TRUE(WaitUntil([&] { return bool(Line(0)->m_fRefresh); }));
    g_pApp->OnSpoolerQueueReady();
    const size_t nStops = Traced("Line = '00010001' : Stop polling spooler");
    Tick();
    EXPECT_TRUE(IsOpen(0));
    EXPECT_TRUE(Line(0)->m_fPoll);
    EXPECT_EQ(nStops, Traced("Line = '00010001' : Stop polling spooler"));

    ::SetEvent(CHeldScript::s_hGo);
    ASSERT_TRUE(WaitUntil([] { return CHeldScript::s_nRunning == 0; }));
    Tick();
    EXPECT_FALSE(IsOpen(0));
}

TEST_F(AttnTickTest, StopWaitsForRunningScripts) {
    SetLine(0, 1, TRUE);
    Tick();
    Ring(0);
    ASSERT_TRUE(WaitUntil([] { return CHeldScript::s_nRunning == 1; }));
    std::atomic<bool> fStopped{false};
    std::thread stopper([&] {
        g_pApp->OnStop();
        fStopped = true;
    });
    ASSERT_TRUE(WaitUntil([] { return Traced("waiting for 1 running scripts") == 1; }));
    EXPECT_FALSE(fStopped);
    EXPECT_NE(nullptr, g_pApp->GetTapiApp());
    // A call arriving now starts nothing.
    Ring(1);
    EXPECT_EQ(nullptr, Line(1)->m_pScriptIn);
    ::SetEvent(CHeldScript::s_hGo);
    stopper.join();
    EXPECT_EQ(nullptr, g_pApp->GetTapiApp());
    EXPECT_FALSE(g_pApp->HasHostLink());
    const std::string trace = Trace();
    const size_t atEnd = trace.find("CHeldScript::InitInstance()\tended");
    const size_t atTapi = trace.find("CTapiApp::ExitInstance()");
    ASSERT_NE(std::string::npos, atEnd);
    ASSERT_NE(std::string::npos, atTapi);
    EXPECT_LT(atEnd, atTapi);
    EXPECT_EQ(1u, Traced("all scripts have ended"));
}

// ---------------------------------------------------------------------------
// Registration against a host of this process that refuses it at first.

class AttnRegistrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(host.SetUp());
        std::string e;
        sw = Switch::startInProcess(&e);
        ASSERT_TRUE(sw) << e;
        static int token;
        On<IHostLink_IHostLink_proc>() = [](RPC_BINDING_HANDLE, HHostLink* ctx) { *ctx = &token; };
        On<IHostLink_Ping_proc>() = [](HHostLink) { return 0u; };
        On<IHostLink_GetAttnLineProps_proc>() = [](HHostLink, const char*, const char*, tagSTagArray*,
                                                   tagSDataArray**) { return ULONG(ERROR_FILE_NOT_FOUND); };
        On<IHostRegLink_IHostRegLink_proc>() = [](RPC_BINDING_HANDLE, HHostRegLink* ctx) { *ctx = &token; };
        On<IHostRegLink_RegisterAttn_proc>() = [this](HHostRegLink, const char* szName, const char*, const char*) {
            names.push_back(szName ? szName : "");
            return refusals-- > 0 ? ULONG(RPC_S_SERVER_UNAVAILABLE) : 0u;
        };
        ASSERT_EQ(0, Serve(FakeHostIf(), false));
    }
    void TearDown() override {
        g_pApp->OnStop();
        RpcServerUnregisterIf(FakeHostIf(), nullptr, TRUE);
        RpcServerUnregisterIf(FakeHostRegIf(), nullptr, TRUE);
        FAKES_CLEAR(IHOSTLINK_PROCS)
        FAKES_CLEAR(IHOSTREGLINK_PROCS)
        sw.reset();
    }
    hosttest::HostProgram host;
    std::unique_ptr<Switch> sw;
    AppHolder app;
    std::vector<std::string> names;
    int refusals = 0;
};

TEST_F(AttnRegistrationTest, RefusedRegistrationIsTriedAgainOnTheNextTick) {
    refusals = 1;
    ASSERT_EQ(0, Serve(FakeHostRegIf(), false));
    ASSERT_EQ(0u, g_pApp->OnStart());
    ASSERT_EQ(0u, g_pApp->OnTimer());
    EXPECT_TRUE(g_pApp->IsConnected());
    EXPECT_FALSE(g_pApp->IsRegistered());
    ASSERT_EQ(0u, g_pApp->OnTimer());
    EXPECT_TRUE(g_pApp->IsRegistered());
    ASSERT_EQ(0u, g_pApp->OnTimer());
    EXPECT_EQ((std::vector<std::string>{"Default", "Default"}), names);
}

TEST_F(AttnRegistrationTest, MissingRegistrationLinkIsTriedAgainOnTheNextTick) {
    ASSERT_EQ(0u, g_pApp->OnStart());
    ASSERT_EQ(0u, g_pApp->OnTimer());
    EXPECT_TRUE(g_pApp->IsConnected());
    EXPECT_FALSE(g_pApp->IsRegistered());
    ASSERT_EQ(0, Serve(FakeHostRegIf(), false));
    ASSERT_EQ(0u, g_pApp->OnTimer());
    EXPECT_TRUE(g_pApp->IsRegistered());
    EXPECT_EQ((std::vector<std::string>{"Default"}), names);
}

}  // namespace

int main(int argc, char** argv) { return attntest::RunTracedTests(argc, argv); }
