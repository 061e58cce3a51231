// The comm reader thread and input pump over a COM port on a pty, and the
// transfers the controller starts while the reader rests.
#include "spine_fixture.h"

#include "xymodem.h"

using namespace spine;

namespace {

CModaraApp theApp;

struct ReaderTest : ::testing::Test {
    PtyPort pty;
    RecordingDriver driver;
    CConnectionController c;
    void SetUp() override {
        ASSERT_TRUE(pty.Open(3));  // COM4
        c.m_nComPort = 3;
        ASSERT_EQ(c.Open(&driver), 0);
    }
    void TearDown() override {
        c.StopReader();
        c.Close();
    }
    // Sends `bytes`, then a marker, and waits until the screen shows the
    // marker: the pass that read `bytes` is over.
    void SendAndSettle(const std::string& bytes, const std::string& marker) {
        pty.Send(bytes + marker);
        ASSERT_TRUE(WaitFor([&] { return driver.Text().find(marker) != std::string::npos; })) << driver.Text();
    }
};

TEST_F(ReaderTest, ReceivedTextReachesTheScreenAndTheLampsAreRefreshed) {
    c.StartReader();
    EXPECT_TRUE(c.m_bReaderRunning);
    pty.Send("hello, terminal");
    ASSERT_TRUE(WaitFor([&] { return driver.Text().find("hello, terminal") != std::string::npos; }));
    EXPECT_TRUE(WaitFor([&] { return c.m_nLamp[LAMP_DCD] == LAMP_LIT; }));
    EXPECT_TRUE(c.m_bOnline);

    // Stopping while the thread waits for the next comm event.
    c.StopReader();
    EXPECT_FALSE(c.m_bReaderRunning);
    EXPECT_TRUE(c.m_bReaderStopped);

    // Started again, it goes on reading.
    c.StartReader();
    pty.Send("second");
    EXPECT_TRUE(WaitFor([&] { return driver.Text().find("second") != std::string::npos; }));
}

TEST_F(ReaderTest, AZmodemRequestEndsTheReaderForTheDownload) {
    struct Case {
        const char* bytes;
        int option;
        bool request;
    } cases[] = {
        {"\x18" "B01", 1, false},  // another frame type
        {"\x18" "A00", 1, false},  // not a hex header
        {"\x18" "B00", 0, false},  // automatic download off
        {"\x18" "B00", 1, true},
    };
    int n = 0;
    for (const Case& k : cases) {
        c.m_Options.nZmodemAutoDownload = k.option;
        c.m_bAutoDownloadSeen = 0;
        c.StartReader();
        std::string marker = "<" + std::to_string(++n) + ">";
        if (k.request) {
            pty.Send(k.bytes);
            ASSERT_TRUE(WaitFor([&] { return c.m_bAutoDownloadSeen == 1; })) << k.bytes;
            EXPECT_TRUE(WaitFor([&] { return c.m_bReaderRunning == 0; })) << "the reader ends after that pass";
        } else {
            SendAndSettle(k.bytes, marker);
            EXPECT_EQ(c.m_bAutoDownloadSeen, 0) << k.bytes << " option " << k.option;
            EXPECT_EQ(c.m_bReaderRunning, 1);
        }
        c.StopReader();
    }
}

TEST_F(ReaderTest, ReadPendingCollectsWhatArrivedWithinTheRoomGiven) {
    pty.Send("OK\r\n");
    char buffer[3];
    ASSERT_TRUE(WaitFor([&] { return c.m_pTerminal->GetRxCount() >= 4; }));
    c.ReadPending(buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "OK");
    char rest[16];
    c.ReadPending(rest, sizeof rest);
    EXPECT_STREQ(rest, "\r\n");
    c.ReadPending(rest, sizeof rest);
    EXPECT_STREQ(rest, "");
}

// --- Transfers -------------------------------------------------------------

// The far end of the pty: a link and channel on the master.
struct FarEnd {
    HANDLE handle = nullptr;
    CWin32HandlePort* link = nullptr;
    CLinkChannel* channel = nullptr;
    explicit FarEnd(int fd) {
        handle = NtxCreateCommHandle(dup(fd), nullptr);
        link = new CWin32HandlePort(handle, 4096, 4096, 0);
        channel = new CLinkChannel(link);
    }
    ~FarEnd() {
        delete channel;
        delete link;
        CloseHandle(handle);
    }
};

struct AbortingStatus : CTransferStatus {
    int CheckAbort() override { return XFER_E_CANCELLED; }
};

TEST_F(ReaderTest, AnXmodemReceiveLandsInTheDownloadFolderAndTheReaderGoesOnAfterIt) {
    std::string download = MakeFolder("download");
    std::snprintf(theApp.m_szDownloadFolder, sizeof theApp.m_szDownloadFolder, "%s", download.c_str());
    std::string upload = MakeFolder("upload");
    std::string content;
    for (int i = 0; i < 512; ++i) content.push_back(static_cast<char>(i * 7));
    WriteFile(upload + "/sent.bin", content);

    char before[MAX_PATH] = {};
    GetCurrentDirectory(sizeof before, before);

    c.StartReader();
    c.StopReader();  // the transfer reads the line itself
    FarEnd far(pty.master);
    int sendResult = -1;
    std::thread sender([&] {
        CTransferStatus status;
        CXmodem x(far.channel, &status);
        sendResult = x.Send((upload + "/sent.bin").c_str());
    });
    CTransferStatus status;
    c.m_pTransferStatus = &status;
    c.m_nProtocol = PROTO_XMODEM;
    c.m_bSend = 0;
    c.m_strReceiveName = "got.bin";
    EXPECT_EQ(c.RunTransfer(), TRANSFER_DONE);
    sender.join();
    EXPECT_EQ(sendResult, 0);
    EXPECT_EQ(ReadWholeFile(download + "/got.bin"), content);
    char after[MAX_PATH] = {};
    GetCurrentDirectory(sizeof after, after);
    EXPECT_STREQ(after, before);

    // The reader comes back and the lamps work.
    c.StartReader();
    pty.Send("after the transfer");
    EXPECT_TRUE(WaitFor([&] { return driver.Text().find("after the transfer") != std::string::npos; }));
    EXPECT_TRUE(WaitFor([&] { return c.m_nLamp[LAMP_CTS] == LAMP_LIT; }));
}

TEST_F(ReaderTest, TransferResultsAreDoneCancelledOrFailed) {
    std::string upload = MakeFolder("upload");
    WriteFile(upload + "/a.txt", std::string(300, 'a'));

    // The user's cancel: the status object's abort test says so.
    AbortingStatus aborting;
    c.m_pTransferStatus = &aborting;
    c.m_nProtocol = PROTO_XMODEM;
    c.m_bSend = 1;
    c.m_strSendList = (upload + "/a.txt").c_str();
    EXPECT_EQ(c.RunTransfer(), TRANSFER_CANCELLED);

    // The far end gives up: any other result is a failure.
    FarEnd far(pty.master);
    std::thread receiver([&] {
        AbortingStatus status;
        CXmodem x(far.channel, &status);
        x.Receive((upload + "/never.bin").c_str());
    });
    CTransferStatus status;
    c.m_pTransferStatus = &status;
    EXPECT_EQ(c.RunTransfer(), TRANSFER_FAILED);
    receiver.join();
}

// A message dispatched inside the abort test closes the port (a call that
// was dropped): the transfer ends first, then the port closes.
TEST_F(ReaderTest, ClosingThePortDuringATransferCancelsItFirst) {
    std::string upload = MakeFolder("upload");
    WriteFile(upload + "/a.txt", std::string(300, 'a'));
    struct ClosingStatus : CTransferStatus {
        CConnectionController* c = nullptr;
        int calls = 0;
        int CheckAbort() override {
            if (++calls == 1) c->Close();
            return c->CheckTransferAbort();
        }
    } status;
    status.c = &c;
    c.m_bTransferGoOn = 1;
    c.m_pTransferStatus = &status;
    c.m_nProtocol = PROTO_XMODEM;
    c.m_bSend = 1;
    c.m_strSendList = (upload + "/a.txt").c_str();
    EXPECT_EQ(c.RunTransfer(), TRANSFER_CANCELLED);
    EXPECT_FALSE(c.m_bPortOpen);
    EXPECT_EQ(c.m_pTerminal, nullptr);
}

}  // namespace
