// Real transfers through the frame's Send File and Receive File commands and
// the File Transfer dialog, against lrzsz's rz and sz on the far end of a
// pty bridge: the dialog's timer runs the engine, its progress fields fill
// while the peer is held, Abort cancels, received names stay inside the
// download folder.
#include "peer.h"
#include "spine_fixture.h"

#include "DataDoc.h"
#include "FileXferDlg.h"
#include "MainFrm.h"

#include <afxtest.h>

#include <csignal>

namespace {

CModaraApp theApp;

bool PumpUntil(const std::function<bool()>& pred, int seconds = 30) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        afx::test::PumpUntilIdle();
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

// A window whose short timer runs `tick`; the transfer's abort test
// dispatches it while the engine runs.
class CWatcher : public CWnd {
public:
    std::function<void()> tick;

protected:
    afx_msg void OnTimer(UINT_PTR) {
        if (tick) tick();
    }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CWatcher, CWnd)
    ON_WM_TIMER()
END_MESSAGE_MAP()

afx::test::ModalMatch Template(UINT id) {
    afx::test::ModalMatch m;
    m.templateId = id;
    return m;
}

std::string ItemText(HWND dlg, int id) {
    char buf[512] = {};
    ::GetDlgItemText(dlg, id, buf, sizeof buf);
    return buf;
}

// The program starts once for all the cases (on one bridge); each case has
// its own peer.
struct XferTransfer : ::testing::Test {
    static peer::Bridge* bridge;
    static CMainFrame* frame;
    peer::Process proc;
    peer::TempDir far;
    CWatcher watcher;

    static void SetUpTestSuite() {
        if (!peer::Installed("/usr/bin/sz") || !peer::Installed("/usr/bin/rz")) return;
        SetEnvironmentVariable("NTX_TAPI_AUTOSTART", "0");
        afx::test::Init();
        afx::test::SetStrict(false);
        afx::test::AnswerBoxes(IDOK);
        SetXferBeepHook([] {});
        std::string install = spine::UseInstallFolder();
        std::snprintf(theApp.m_szInstallPath, sizeof theApp.m_szInstallPath, "%s", install.c_str());
        bridge = new peer::Bridge;
        if (!bridge->Open() || !NtxCommSetDevicePath(2, ptsname(bridge->ourMaster))) return;  // COM2
        static std::string line;
        theApp.m_lpCmdLine = line.data();
        if (!theApp.InitInstance()) return;
        frame = dynamic_cast<CMainFrame*>(theApp.m_pMainWnd);
        if (frame) PumpUntil([] { return frame->m_pView != nullptr && g_Controller.m_bPortOpen; });
    }
    static void TearDownTestSuite() {
        if (frame && IsWindow(frame->m_hWnd)) {
            if (CDocument* doc = frame->GetActiveDocument())
                doc->OnCloseDocument();
            else
                frame->DestroyWindow();
        }
        frame = nullptr;
        g_Controller.StopReader();
        g_Controller.Close();
        NtxCommSetDevicePath(2, nullptr);
        delete bridge;
        bridge = nullptr;
    }
    void SetUp() override {
        if (!peer::Installed("/usr/bin/sz") || !peer::Installed("/usr/bin/rz"))
            GTEST_SKIP() << "lrzsz (sz, rz) is not installed";
        ASSERT_NE(frame, nullptr);
        ASSERT_TRUE(g_Controller.m_bPortOpen);
        ASSERT_TRUE(watcher.CreateEx(0, NULL, "watcher", WS_POPUP, 0, 0, 10, 10, NULL, NULL));
        watcher.SetTimer(1, 10, NULL);
    }
    void TearDown() override {
        if (watcher.m_hWnd) watcher.DestroyWindow();
        // Whatever the peer left on the line is not the next case's.
        PumpUntil([&] { return !Dlg().IsOpen(); }, 20);
        if (proc.pid > 0) kill(proc.pid, SIGCONT);
        proc.Wait(5);
    }
    std::vector<std::string> BoxTexts() {
        std::vector<std::string> out;
        for (auto& b : afx::test::Boxes()) out.push_back(std::string(b.caption) + ": " + std::string(b.text));
        return out;
    }
    CFileTransferDlg& Dlg() { return frame->m_dlgTransfer; }
    // The peer starts once the File Transfer dialog is up (the reader has
    // stopped by then and cannot take the peer's first frame for a request).
    void StartPeerWithTheDialog(std::vector<std::string> args, bool* started) {
        if (*started || !Dlg().IsOpen()) return;
        *started = true;
        EXPECT_TRUE(proc.Start(bridge->peerSlave, far.path, args, far / "peer.log"));
    }
    // The Send File command with one file typed in.
    void ChooseToSend(const std::string& path) {
        afx::test::OnModal(Template(IDD_SEND_FILE), [path](afx::test::ModalContext& m) {
            ::SendMessage(m.Item(1031), CB_SETCURSEL, PROTO_ZMODEM, 0);
            ::SendMessage(m.hwnd, WM_COMMAND, MAKEWPARAM(1031, CBN_SELCHANGE), reinterpret_cast<LPARAM>(m.Item(1031)));
            m.SetText(1036, path.c_str());
            m.Press(1038);
            m.Press(IDOK);
            return true;
        });
        frame->SendMessage(WM_COMMAND, ID_TRANSFER_SEND, 0);
    }
};

peer::Bridge* XferTransfer::bridge = nullptr;
CMainFrame* XferTransfer::frame = nullptr;

// Held in the middle (the peer stopped), the dialog shows what runs; then
// the file arrives whole and the frame is told it went well.
TEST_F(XferTransfer, SendsToRzWithTheProgressShown) {
    std::string data = peer::RandomBytes(3000000, 11);
    std::string path = std::string(theApp.m_szUploadFolder) + "/Payload.BIN";
    peer::WriteAll(path, data);
    bool started = false, held = false, seen = false;
    std::string protocol, file, operation, percent;
    watcher.tick = [&] {
        StartPeerWithTheDialog({"/usr/bin/rz", "-q"}, &started);
        if (!started || seen) return;
        if (!held && Dlg().m_nBytes > 0) {
            kill(proc.pid, SIGSTOP);
            held = true;
        }
        // Timer 3 has refreshed the fields since the hold began.
        if (held && !ItemText(Dlg().m_hWnd, 1025).empty()) {
            protocol = ItemText(Dlg().m_hWnd, 1021);
            file = ItemText(Dlg().m_hWnd, 1022);
            operation = ItemText(Dlg().m_hWnd, 1023);
            percent = ItemText(Dlg().m_hWnd, 1025);
            seen = true;
            kill(proc.pid, SIGCONT);
        }
    };
    size_t boxes = afx::test::Boxes().size();
    ChooseToSend(path);
    EXPECT_EQ(g_Controller.m_nSendListSize, 3000000);
    ASSERT_TRUE(PumpUntil([&] { return started && !Dlg().IsOpen() && g_Controller.m_bReaderRunning; }));
    EXPECT_EQ(proc.Wait(20), 0) << peer::ReadAll(far / "peer.log");
    EXPECT_TRUE(seen);
    EXPECT_EQ(protocol, "Zmodem");
    EXPECT_EQ(CString(file.c_str()), [] { CString s = theApp.m_szUploadFolder; s += "/Payload.BIN"; s.MakeLower(); return s; }());
    EXPECT_EQ(operation, "Sending File...");
    EXPECT_NE(percent.find('%'), std::string::npos);
    EXPECT_EQ(Dlg().m_nTransferResult, TRANSFER_DONE);
    EXPECT_EQ(peer::ReadAll(far / "Payload.BIN"), data);
    EXPECT_EQ(afx::test::Boxes().size(), boxes) << BoxTexts().back();
    EXPECT_EQ(g_Controller.m_bTransferGoOn, 0);
}

TEST_F(XferTransfer, AbortCancelsTheSendAndTheFrameSaysSo) {
    std::string path = std::string(theApp.m_szUploadFolder) + "/big.bin";
    peer::WriteAll(path, peer::RandomBytes(3000000, 5));
    bool started = false, aborted = false;
    watcher.tick = [&] {
        StartPeerWithTheDialog({"/usr/bin/rz", "-q"}, &started);
        if (!started || aborted || Dlg().m_nBytes == 0) return;
        kill(proc.pid, SIGSTOP);
        aborted = true;
        ::SendMessage(::GetDlgItem(Dlg().m_hWnd, IDCANCEL), BM_CLICK, 0, 0);
        kill(proc.pid, SIGCONT);
    };
    ChooseToSend(path);
    ASSERT_TRUE(PumpUntil([&] { return aborted && !Dlg().IsOpen() && g_Controller.m_bReaderRunning; }));
    proc.Wait(20);
    EXPECT_EQ(Dlg().m_nTransferResult, TRANSFER_CANCELLED);
    EXPECT_EQ(BoxTexts().back(), "File Transfer: Transfer cancelled by user.");
}

// Closing the program while a transfer runs aborts the transfer; the
// program stays.
TEST_F(XferTransfer, ClosingDuringATransferAbortsIt) {
    std::string path = std::string(theApp.m_szUploadFolder) + "/close.bin";
    peer::WriteAll(path, peer::RandomBytes(3000000, 9));
    bool started = false, closed = false;
    watcher.tick = [&] {
        StartPeerWithTheDialog({"/usr/bin/rz", "-q"}, &started);
        if (!started || closed || Dlg().m_nBytes == 0) return;
        kill(proc.pid, SIGSTOP);
        closed = true;
        frame->SendMessage(WM_CLOSE);
        kill(proc.pid, SIGCONT);
    };
    ChooseToSend(path);
    ASSERT_TRUE(PumpUntil([&] { return closed && !Dlg().IsOpen() && g_Controller.m_bReaderRunning; }));
    EXPECT_TRUE(IsWindow(frame->m_hWnd));
    EXPECT_EQ(Dlg().m_nTransferResult, TRANSFER_CANCELLED);
    EXPECT_EQ(BoxTexts().back(), "File Transfer: Transfer cancelled by user.");
}

// sz names the file with its whole path: it lands in the download
// folder all the same, and the received-files list names it.
TEST_F(XferTransfer, ReceivesFromSzIntoTheDownloadFolder) {
    std::string data = peer::TextLines(3000);
    peer::WriteAll(far / "notes.txt", data);
    bool started = false;
    watcher.tick = [&] {
        StartPeerWithTheDialog({"/usr/bin/sz", "-q", "-f", far / "notes.txt"}, &started);
    };
    afx::test::OnModal(Template(IDD_RECEIVE_FILE), [](afx::test::ModalContext& m) {
        ::SendMessage(m.Item(1046), CB_SETCURSEL, PROTO_ZMODEM, 0);
        ::SendMessage(m.hwnd, WM_COMMAND, MAKEWPARAM(1046, CBN_SELCHANGE), reinterpret_cast<LPARAM>(m.Item(1046)));
        m.Check(1159, BST_UNCHECKED);
        m.Press(IDOK);
        return true;
    });
    g_Controller.m_strReceiveName = "stale";
    frame->SendMessage(WM_COMMAND, ID_TRANSFER_RECEIVE, 0);
    ASSERT_TRUE(PumpUntil([&] { return started && !Dlg().IsOpen() && g_Controller.m_bReaderRunning; }));
    EXPECT_EQ(proc.Wait(20), 0) << peer::ReadAll(far / "peer.log");
    EXPECT_EQ(Dlg().m_nTransferResult, TRANSFER_DONE);
    std::string target = std::string(theApp.m_szDownloadFolder) + "/notes.txt";
    EXPECT_EQ(peer::ReadAll(target), data);
    EXPECT_EQ(g_Controller.m_bScanDownloads, 0);
    EXPECT_EQ(std::string(g_Controller.m_strReceiveName), target) << "listed, trimmed, the stale name gone";
}

}  // namespace
