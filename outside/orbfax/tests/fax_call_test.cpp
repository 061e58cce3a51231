// Fax calls engine to engine: a sender and a receiver, each on its own
// virtual null-modem pair, joined by a relay that plays both line modems.
#include "fake_modems.h"
#include "orbfax.h"

#include <afx.h>
#include <dcx.h>
#include <gtest/gtest.h>
#include <ntx_comm.h>
#include <ntx_kernel_ext.h>
#include <windows.h>

#include <dirent.h>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using orbfax_test::ModemRelay;
using orbfax_test::PatternPage;

struct Event {
    DWORD state, page, progress, total, pages;
    std::string remoteId;
    DWORD rate;
};

// What one engine's callbacks saw, and when to ask for an abort.
struct Recorder {
    std::vector<Event> events;
    DWORD abortOnState = 0;
    DWORD abortOnPage = 0;

    static void Callback(DWORD state, DWORD page, DWORD progress, DWORD total, DWORD pages, DWORD, void* context,
                         BYTE* status) {
        auto* self = static_cast<Recorder*>(context);
        auto* st = reinterpret_cast<ORBFAX_STATUS*>(status);
        EXPECT_EQ(state, st->lineState);
        EXPECT_EQ(page, st->page);
        self->events.push_back({state, page, progress, total, pages, std::string(st->remoteId), st->bitRate});
        if (self->abortOnState && state == self->abortOnState && page == self->abortOnPage) st->abortRequest = 1;
    }
    std::vector<DWORD> states() const {
        std::vector<DWORD> s;
        for (auto& e : events)
            if (s.empty() || s.back() != e.state) s.push_back(e.state);
        return s;
    }
    bool saw(DWORD state) const {
        for (auto& e : events)
            if (e.state == state) return true;
        return false;
    }
};

void SetStationId(ORBFAX_CONFIG& cfg, const char* id) { std::strncpy(cfg.stationId, id, sizeof cfg.stationId - 1); }

// A good configuration block with these options.
ORBFAX_CONFIG Config(DWORD options) {
    ORBFAX_CONFIG cfg{};
    cfg.magic = ORBFAX_CONFIG_MAGIC;
    cfg.version = ORBFAX_CONFIG_VERSION;
    cfg.size = ORBFAX_CONFIG_SIZE;
    cfg.capabilities = ORBFAX_CAP_AUDIO | ORBFAX_CAP_ECM | ORBFAX_CAP_V17;
    cfg.maxBitRate = 14400;
    cfg.minBitRate = 2400;
    cfg.t1Ms = 35000;
    cfg.options = options;
    return cfg;
}

class FaxCallTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmp[MAX_PATH];
        ASSERT_GT(::GetTempPath(sizeof tmp, tmp), 0u);
        m_temp = tmp;
        m_folder = m_temp + "faxes-" + std::to_string(::getpid()) + "/";
        ::mkdir(m_folder.c_str(), 0700);
        ASSERT_TRUE(NtxCommCreateVirtualPair(&m_sender, &m_relaySender));
        ASSERT_TRUE(NtxCommCreateVirtualPair(&m_receiver, &m_relayReceiver));

        m_cover = {PatternPage(0)};
        m_doc = {PatternPage(1), PatternPage(2, 80, ntxdcx::kFaxStandardYDpi)};
        std::string why;
        ASSERT_TRUE(ntxdcx::WriteDcxFile(m_folder + "cover.dcx", m_cover, &why)) << why;
        ASSERT_TRUE(ntxdcx::WriteDcxFile(m_folder + "doc.dcx", m_doc, &why)) << why;
        m_files.RemoveAll();
        m_files.Add((m_folder + "cover.dcx").c_str());
        m_files.Add((m_folder + "doc.dcx").c_str());
        m_txEvents = Recorder{};
        m_rxEvents = Recorder{};

        std::memset(&m_tx, 0, sizeof m_tx);
        std::strcpy(m_tx.number, "5551234");
        m_tx.config.coverFlag = ORBFAX_COVER_FIRST;  // a zero block otherwise: the defaults
        SetStationId(m_tx.config, "SENDER 1");
        m_tx.callback = &Recorder::Callback;
        m_tx.context = &m_txEvents;

        std::memset(&m_rx, 0, sizeof m_rx);
        std::strcpy(m_rx.path, m_folder.c_str());
        std::strcpy(m_rx.folder, m_folder.c_str());
        SetStationId(m_rx.config, " RECEIVER 2 ");
        m_rx.callback = &Recorder::Callback;
        m_rx.context = &m_rxEvents;
    }
    void TearDown() override {
        for (HANDLE h : {m_sender, m_relaySender, m_receiver, m_relayReceiver})
            if (h) ::CloseHandle(h);
        std::string cmd = "rm -rf '" + m_folder + "'";
        (void)!::system(cmd.c_str());
    }

    // Runs both engines to their ends (the relay hangs up after the given
    // bytes of the sender's audio when not 0).
    void RunCall(int* txResult, int* rxResult, long long hangUpAfter = 0) {
        ModemRelay relay({m_relaySender, m_relayReceiver});
        relay.hangUpAfter(hangUpAfter);
        std::thread receiver([&] { *rxResult = TapiReceiveFax(m_receiver, reinterpret_cast<BYTE*>(&m_rx)); });
        *txResult = TapiSendFaxMultiFiles(m_sender, reinterpret_cast<BYTE*>(&m_tx), &m_files);
        receiver.join();
        m_relayCommands = relay.commands(0);
        m_receiverCommands = relay.commands(1);
    }

    ntxdcx::Page ReceivedCoverWithHeader(DWORD options);

    int PrivateFoldersLeft() {
        int n = 0;
        if (DIR* d = ::opendir(m_temp.c_str())) {
            while (dirent* e = ::readdir(d))
                if (std::string(e->d_name).rfind("orbfax-", 0) == 0) ++n;
            ::closedir(d);
        }
        return n;
    }

    std::string m_temp, m_folder;
    HANDLE m_sender = NULL, m_relaySender = NULL, m_receiver = NULL, m_relayReceiver = NULL;
    std::vector<ntxdcx::Page> m_cover, m_doc;
    CStringArray m_files;
    ORBFAX_TX_BLOCK m_tx;
    ORBFAX_RX_BLOCK m_rx;
    Recorder m_txEvents, m_rxEvents;
    std::vector<std::string> m_relayCommands, m_receiverCommands;
};

// The phases of a call in the order they may come; page data and the end
// of a page alternate.
int Rank(DWORD state) {
    switch (state) {
    case LS_INIT: return 0;
    case LS_CALLING_DIALING:
    case LS_RX_ANSWERCALL: return 1;
    case LS_CONNECTED_FAX: return 2;
    case LS_TX_PHASE_B:
    case LS_RX_PHASE_B: return 3;
    case LS_TX_PHASE_C:
    case LS_RX_PHASE_C:
    case LS_TX_PHASE_D:
    case LS_RX_PHASE_D: return 4;
    case LS_TX_DISCONNECT:
    case LS_RX_DISCONNECT: return 5;
    default: return 100;
    }
}

void ExpectCallbackOrder(const Recorder& r, DWORD phaseC, DWORD phaseD, DWORD last, int pages) {
    ASSERT_FALSE(r.events.empty());
    EXPECT_EQ(static_cast<DWORD>(LS_INIT), r.events.front().state);
    EXPECT_EQ(last, r.events.back().state);
    int rank = 0;
    DWORD page = 0, progress = 0, previous = LS_IDLE;
    std::vector<DWORD> pagesInC;
    for (const Event& e : r.events) {
        // A page of another resolution is negotiated again after the one
        // before it ended.
        const bool renegotiation = Rank(e.state) == 3 && previous == phaseD;
        if (!renegotiation) {
            EXPECT_GE(Rank(e.state), rank) << kOrbFaxLineStateNames[e.state];
        }
        rank = Rank(e.state);
        previous = e.state;
        EXPECT_GE(e.page, page) << "pages count up";
        if (e.page != page) progress = 0;
        page = e.page;
        if (e.state == phaseC) {
            EXPECT_GE(e.progress, progress) << "progress never goes back within a page";
            progress = e.progress;
            if (e.total) {
                EXPECT_LE(e.progress, e.total);
            }
            if (pagesInC.empty() || pagesInC.back() != e.page) pagesInC.push_back(e.page);
        }
    }
    std::vector<DWORD> expected;
    for (int i = 1; i <= pages; ++i) expected.push_back(static_cast<DWORD>(i));
    EXPECT_EQ(expected, pagesInC);
    // Every page ends in phase D.
    int ends = 0;
    for (DWORD s : r.states())
        if (s == phaseD) ++ends;
    EXPECT_EQ(pages, ends);
}

TEST_F(FaxCallTest, ACoverPageAndTwoPagesArriveAsSent) {
    // The receiver's call is still ringing: it answers first.
    ASSERT_TRUE(NtxCommVirtualSetLines(m_receiver, MS_RING_ON, MS_RING_ON));
    // Names the engine would pick in the next seconds are taken: it counts
    // past them and overwrites none.
    std::vector<std::string> taken;
    const time_t now = NtxTime(nullptr);
    for (int i = 0; i < 30; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "FAX%08X.DCX", static_cast<unsigned>(now + i));
        taken.push_back(m_folder + name);
        std::ofstream(taken.back()) << "keep";
    }
    int tx = -1, rx = -1;
    RunCall(&tx, &rx);
    ASSERT_EQ(FAXE_OK, tx);
    ASSERT_EQ(FAXE_OK, rx);
    for (const std::string& t : taken) {
        std::ifstream in(t);
        std::string text;
        in >> text;
        EXPECT_EQ("keep", text) << t;
        EXPECT_NE(t, std::string(m_rx.path));
    }

    // The received file: FAX%08X.DCX in the folder, with the sent bitmaps.
    std::string path = m_rx.path;
    ASSERT_EQ(0u, path.rfind(m_folder + "FAX", 0)) << path;
    ASSERT_EQ(m_folder.size() + 15, path.size()) << path;
    EXPECT_EQ(".DCX", path.substr(path.size() - 4));
    std::vector<ntxdcx::Page> got;
    std::string why;
    ASSERT_TRUE(ntxdcx::ReadDcxFile(path, got, &why)) << why;
    ASSERT_EQ(3u, got.size());
    EXPECT_TRUE(got[0] == m_cover[0]);
    EXPECT_TRUE(got[1] == m_doc[0]);
    EXPECT_TRUE(got[2] == m_doc[1]) << "a standard-resolution page stays standard";

    // Each side knows the other's station id (the receiver's was trimmed).
    EXPECT_EQ("RECEIVER 2", m_txEvents.events.back().remoteId);
    EXPECT_EQ("SENDER 1", m_rxEvents.events.back().remoteId);

    ExpectCallbackOrder(m_txEvents, LS_TX_PHASE_C, LS_TX_PHASE_D, LS_TX_DISCONNECT, 3);
    ExpectCallbackOrder(m_rxEvents, LS_RX_PHASE_C, LS_RX_PHASE_D, LS_RX_DISCONNECT, 3);
    EXPECT_TRUE(m_txEvents.saw(LS_CALLING_DIALING));
    EXPECT_TRUE(m_txEvents.saw(LS_CONNECTED_FAX));
    EXPECT_EQ(3u, m_txEvents.events.back().pages);
    EXPECT_EQ(3u, m_rxEvents.events.back().pages);
    // On send the progress runs up to each page's coded size.
    bool sawTotal = false;
    for (const Event& e : m_txEvents.events)
        if (e.state == LS_TX_PHASE_C && e.total > 0) sawTotal = true;
    EXPECT_TRUE(sawTotal);

    EXPECT_EQ((std::vector<std::string>{"ATE0", "AT", "ATD5551234;", "AT#PCM"}), m_relayCommands);
    EXPECT_EQ((std::vector<std::string>{"ATE0", "AT", "ATA", "AT#PCM"}), m_receiverCommands);
    EXPECT_TRUE(m_rxEvents.saw(LS_RX_ANSWERCALL));
    EXPECT_EQ(0, PrivateFoldersLeft());
}

// The cover page alone, sent with a header record under the given options;
// the page as received.
ntxdcx::Page FaxCallTest::ReceivedCoverWithHeader(DWORD options) {
    CMapStringToString fields;
    fields.SetAt("<<sn>>", "ACME Fax Desk");
    fields.SetAt("<<si>>", "+1 555 0100");
    fields.SetAt("<<rn>>", "not in the header");
    ORBFAX_HEADER header{};
    header.fields = &fields;
    m_tx.header = &header;
    m_tx.config = Config(options);
    m_files.RemoveAll();
    m_files.Add((m_folder + "cover.dcx").c_str());
    int tx = -1, rx = -1;
    RunCall(&tx, &rx);
    EXPECT_EQ(FAXE_OK, tx);
    EXPECT_EQ(FAXE_OK, rx);
    std::vector<ntxdcx::Page> got;
    std::string why;
    EXPECT_TRUE(ntxdcx::ReadDcxFile(m_rx.path, got, &why)) << why;
    EXPECT_EQ(1u, got.size());
    return got.empty() ? ntxdcx::Page() : got[0];
}

TEST_F(FaxCallTest, TheHeaderLineIsStampedAboveThePage) {
    const ntxdcx::Page& sent = m_cover[0];
    ntxdcx::Page got = ReceivedCoverWithHeader(ORBFAX_OPT_ECM | ORBFAX_OPT_HEADER_LINE);
    // Rows of text on top, then the page as it was.
    const int extra = got.height - sent.height;
    ASSERT_GT(extra, 0);
    ntxdcx::Page body(sent.width, sent.height, sent.xdpi, sent.ydpi);
    std::memcpy(body.bits.data(), got.row(extra), body.bits.size());
    EXPECT_TRUE(body == sent);
    ntxdcx::Page top(sent.width, extra, sent.xdpi, sent.ydpi);
    std::memcpy(top.bits.data(), got.bits.data(), top.bits.size());
    EXPECT_GT(top.inkCount(), 0u);
}

// Without error correction too: the page goes as T.4 data with its
// post-page messages outside partial pages.
TEST_F(FaxCallTest, WithoutTheHeaderOptionThePageGoesAsItIs) {
    EXPECT_TRUE(ReceivedCoverWithHeader(0) == m_cover[0]);
    ExpectCallbackOrder(m_txEvents, LS_TX_PHASE_C, LS_TX_PHASE_D, LS_TX_DISCONNECT, 1);
    ExpectCallbackOrder(m_rxEvents, LS_RX_PHASE_C, LS_RX_PHASE_D, LS_RX_DISCONNECT, 1);
}

TEST_F(FaxCallTest, TheFarEndHangingUpInAPageEndsBothSides) {
    int tx = -1, rx = -1;
    // About 12 s of audio: the first page is under way.
    RunCall(&tx, &rx, 12 * 16000);
    EXPECT_EQ(FAXE_DISCONNECT, tx);
    EXPECT_EQ(static_cast<DWORD>(LS_ERROR_OCCURED), m_txEvents.events.back().state);
    EXPECT_TRUE(m_txEvents.saw(LS_TX_PHASE_C));
    // Nothing came: no file, a failure.
    EXPECT_NE(FAXE_OK, rx);
    EXPECT_STREQ(m_folder.c_str(), m_rx.path);
    EXPECT_EQ(static_cast<DWORD>(LS_ERROR_OCCURED), m_rxEvents.events.back().state);
    int files = 0;
    if (DIR* d = ::opendir(m_folder.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name).rfind("FAX", 0) == 0) ++files;
        ::closedir(d);
    }
    EXPECT_EQ(0, files);
    EXPECT_EQ(0, PrivateFoldersLeft());
}

// The bit rates of both ends' configurations bound what they agree on.
TEST_F(FaxCallTest, TheConfiguredBitRatesBoundTheCall) {
    struct Case {
        DWORD receiverMax, senderMin;
        int result;
        DWORD rate;
    } cases[] = {
        {4800, 2400, FAXE_OK, 4800},      // V.27ter only
        {9600, 2400, FAXE_OK, 9600},      // V.29 at most
        {4800, 9600, FAXE_NEGOTIATION, 0},  // nothing fast enough in common
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.receiverMax << " / " << c.senderMin);
        TearDown();
        SetUp();
        m_files.RemoveAll();
        m_files.Add((m_folder + "cover.dcx").c_str());
        m_rx.config = Config(ORBFAX_OPT_ECM);
        m_rx.config.maxBitRate = c.receiverMax;
        m_tx.config = Config(ORBFAX_OPT_ECM);
        m_tx.config.minBitRate = c.senderMin;
        int tx = -1, rx = -1;
        RunCall(&tx, &rx);
        EXPECT_EQ(c.result, tx);
        DWORD rate = 0;
        for (const Event& e : m_txEvents.events)
            if (e.state == LS_TX_PHASE_C) rate = e.rate;
        EXPECT_EQ(c.rate, rate);
        if (c.result != FAXE_OK) {
            EXPECT_NE(FAXE_OK, rx);
        }
    }
}

TEST_F(FaxCallTest, NoFaxOnTheLineEndsAtTheConfiguredT1) {
    ORBFAX_CONFIG cfg = Config(ORBFAX_OPT_ECM);
    cfg.t1Ms = 10000;
    m_tx.config = cfg;
    long long audio = 0;
    {
        ModemRelay relay({m_relaySender});
        EXPECT_EQ(FAXE_NOPEER, TapiSendFaxMultiFiles(m_sender, reinterpret_cast<BYTE*>(&m_tx), &m_files));
        audio = relay.audioBytes(0);
    }
    EXPECT_EQ(static_cast<DWORD>(LS_ERROR_OCCURED), m_txEvents.events.back().state);
    EXPECT_FALSE(m_txEvents.saw(LS_CONNECTED_FAX));
    // 10 s of line audio (16000 bytes a second), not the 35 s of the default.
    EXPECT_GE(audio, 10 * 16000);
    EXPECT_LT(audio, 12 * 16000);
}

// Sent on the call already connected (no number), as a fax-back is.
TEST_F(FaxCallTest, AnAbortAfterTheFirstPageEndsTheSend) {
    m_txEvents.abortOnState = LS_TX_PHASE_D;
    m_txEvents.abortOnPage = 1;
    m_tx.number[0] = 0;
    m_rx.path[0] = 0;  // the folder comes from its second place
    int tx = -1, rx = -1;
    RunCall(&tx, &rx);
    EXPECT_EQ((std::vector<std::string>{"ATE0", "AT", "AT#PCM"}), m_relayCommands);
    EXPECT_FALSE(m_txEvents.saw(LS_CALLING_DIALING));
    EXPECT_EQ(FAXE_ABORTED, tx);
    EXPECT_EQ(static_cast<DWORD>(LS_ABORT_OPERATION), m_txEvents.events.back().state);
    EXPECT_FALSE(m_txEvents.saw(LS_TX_DISCONNECT));
    // The page that came is still delivered.
    EXPECT_EQ(FAXE_OK, rx);
    std::vector<ntxdcx::Page> got;
    std::string why;
    ASSERT_EQ(0u, std::string(m_rx.path).rfind(m_folder + "FAX", 0)) << m_rx.path;
    ASSERT_TRUE(ntxdcx::ReadDcxFile(m_rx.path, got, &why)) << why;
    ASSERT_GE(got.size(), 1u);
    EXPECT_TRUE(got[0] == m_cover[0]);
    EXPECT_EQ(0, PrivateFoldersLeft());
}

TEST_F(FaxCallTest, DialOutcomesGiveTheirCodes) {
    struct Case {
        const char* result;
        int code;
    } cases[] = {{"BUSY", FAXE_BUSY}, {"NO CARRIER", FAXE_NOANSWER}, {"NO DIALTONE", FAXE_NOANSWER},
                 {"NO ANSWER", FAXE_NOANSWER}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        Recorder events;
        m_tx.context = &events;
        {
            ModemRelay relay({m_relaySender});
            relay.setOutcome("5551234", c.result);
            EXPECT_EQ(c.code, TapiSendFaxMultiFiles(m_sender, reinterpret_cast<BYTE*>(&m_tx), &m_files));
            EXPECT_EQ((std::vector<std::string>{"ATE0", "AT", "ATD5551234;"}), relay.commands(0));
        }
        EXPECT_EQ((std::vector<DWORD>{LS_INIT, LS_CALLING_DIALING, LS_ERROR_OCCURED}), events.states());
    }
    EXPECT_EQ(0, PrivateFoldersLeft());
}

TEST_F(FaxCallTest, AnAbortBeforeTheDialDialsNothing) {
    for (DWORD state : {LS_INIT, LS_CALLING_DIALING}) {
        SCOPED_TRACE(kOrbFaxLineStateNames[state]);
        Recorder events;
        events.abortOnState = state;
        m_tx.context = &events;
        ModemRelay relay({m_relaySender});
        EXPECT_EQ(FAXE_ABORTED, TapiSendFaxMultiFiles(m_sender, reinterpret_cast<BYTE*>(&m_tx), &m_files));
        EXPECT_EQ(static_cast<DWORD>(LS_ABORT_OPERATION), events.events.back().state);
        for (const std::string& c : relay.commands(0)) EXPECT_NE(0u, c.rfind("ATD", 0)) << c;
    }
    EXPECT_EQ(0, PrivateFoldersLeft());
}

TEST_F(FaxCallTest, BadInputIsRefusedBeforeAnythingIsDialled) {
    auto write = [&](const char* name, const std::string& bytes) {
        std::ofstream(m_folder + name, std::ios::binary) << bytes;
        return m_folder + name;
    };
    std::string dcxHead("\xB1\x68\xDE\x3A", 4);
    struct Case {
        const char* what;
        std::string file;
        int code;
    } cases[] = {
        {"missing file", m_folder + "none.dcx", FAXE_FILE},
        {"neither DCX nor TIFF", write("text.dcx", "hello, this is no image"), FAXE_FILE},
        {"page offset past the end", write("short.dcx", dcxHead + std::string("\x00\x20\x00\x00\x00\x00\x00\x00", 8)),
         FAXE_FILE},
        {"no pages", write("empty.dcx", dcxHead + std::string(4, '\0')), FAXE_FILE},
        {"TIFF header only", write("bad.tif", std::string("II\x2A\x00\x08\x00\x00\x00", 8)), FAXE_FILE},
    };
    ModemRelay relay({m_relaySender});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CStringArray files;
        files.Add((m_folder + "cover.dcx").c_str());
        files.Add(c.file.c_str());
        EXPECT_EQ(c.code, TapiSendFaxMultiFiles(m_sender, reinterpret_cast<BYTE*>(&m_tx), &files));
    }
    // Numbers with anything but dial characters, and missing pieces.
    for (const char* number : {"555;ATH", "555\r", "1234567890123456789012345678901234567890123456789012345678901"}) {
        SCOPED_TRACE(number);
        std::strcpy(m_tx.number, number);
        EXPECT_EQ(FAXE_PARAM, TapiSendFaxMultiFiles(m_sender, reinterpret_cast<BYTE*>(&m_tx), &m_files));
    }
    EXPECT_EQ(FAXE_PARAM, TapiSendFaxMultiFiles(m_sender, NULL, &m_files));
    EXPECT_EQ(FAXE_PARAM, TapiSendFaxMultiFiles(m_sender, reinterpret_cast<BYTE*>(&m_tx), NULL));
    EXPECT_TRUE(relay.commands(0).empty());

    // A receive needs an existing folder and a comm handle.
    std::strcpy(m_rx.path, (m_folder + "nowhere/").c_str());
    EXPECT_EQ(FAXE_PARAM, TapiReceiveFax(m_receiver, reinterpret_cast<BYTE*>(&m_rx)));
    std::strcpy(m_rx.path, (m_folder + "cover.dcx").c_str());
    EXPECT_EQ(FAXE_PARAM, TapiReceiveFax(m_receiver, reinterpret_cast<BYTE*>(&m_rx)));
    std::strcpy(m_rx.path, m_folder.c_str());
    EXPECT_EQ(FAXE_COMM, TapiReceiveFax(INVALID_HANDLE_VALUE, reinterpret_cast<BYTE*>(&m_rx)));
    EXPECT_EQ(FAXE_PARAM, TapiReceiveFax(m_receiver, NULL));
    EXPECT_EQ(0, PrivateFoldersLeft());
}

}  // namespace
