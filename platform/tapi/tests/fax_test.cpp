// The switch's fax party against the real fax engine on a line modem: a line
// faxes the party at 5552000, the party calls a line and sends, and a fax on
// demand caller keys its choice and receives. The switch runs on a thread of
// the test, its modems' audio paced by the engine; the fax audio is real T.30
// all the way.
#include "tapi_test_util.h"

#include "fax_image.h"
#include "ntx_comm.h"
#include "orbfax.h"

#include <afx.h>
#include <dcx.h>

#include <atomic>
#include <cstring>
#include <sys/stat.h>
#include <thread>

using namespace tapitest;
using ntx::switchctl::CallerOptions;
using ntx::switchctl::FaxCall;
using ntx::switchctl::FaxScript;
using ntx::switchctl::PartyRecord;
using ntx::switchctl::Switch;

namespace {

constexpr int kFaxRealMs = 120000;  // a whole fax call, in real time, however slow the machine

// A page narrower than the fax width (1728) with a pattern of its own, so a
// swapped, cut or damaged page shows.
ntxdcx::Page Pattern(int seed, int width, int height, int ydpi) {
    ntxdcx::Page p(width, height, ntxdcx::kFaxXDpi, ydpi);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (y < 2 + seed || ((x / (6 + seed)) + (y / (3 + seed))) % 4 == 0 || x == width - 1) p.setInk(x, y, true);
    return p;
}

class TapiFax : public ::testing::Test {
protected:
    void SetUp() override {
        Events().clear();
        FastSwitch();
        // The modems' audio goes as fast as the fax engine answers it: a fax call takes seconds.
        HKEY k = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\NorvelTelvix\\Telephony", 0, nullptr, 0,
                                                 KEY_ALL_ACCESS, nullptr, &k, nullptr));
        DWORD paced = 1;
        RegSetValueExA(k, "ModemAudioPace", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&paced), sizeof(paced));
        RegCloseKey(k);
        std::string e;
        sw = Switch::startInProcess(&e);
        ASSERT_TRUE(sw) << e;
        DWORD n = 0;
        ASSERT_EQ(0, lineInitialize(&app, nullptr, Record, "FaxTest", &n));
        ASSERT_EQ(0, lineOpen(app, 0, &line, 0x20000, 0, 1, LINECALLPRIVILEGE_OWNER,
                              LINEMEDIAMODE_UNKNOWN | LINEMEDIAMODE_G3FAX | LINEMEDIAMODE_DATAMODEM, nullptr));
        char tmp[MAX_PATH];
        ASSERT_GT(GetTempPath(sizeof tmp, tmp), 0u);
        folder = std::string(tmp) + "tapi-fax/";
        mkdir(folder.c_str(), 0700);
        pages = {Pattern(1, 1600, 90, ntxdcx::kFaxFineYDpi), Pattern(2, 1728, 50, ntxdcx::kFaxStandardYDpi)};
        std::string why;
        ASSERT_TRUE(ntxdcx::WriteDcxFile(folder + "doc.dcx", pages, &why)) << why;
    }
    void TearDown() override {
        if (port) CloseHandle(port);
        if (app) lineShutdown(app);
        sw.reset();
        (void)!system(("rm -rf '" + folder + "'").c_str());
    }

    HANDLE commOf(HCALL c) { return CallCommHandle(c); }
    // Runs a blocking engine call on a thread while this one pumps the line's messages.
    int runEngine(const std::function<int()>& fn) {
        std::atomic<bool> done{false};
        int r = -1;
        std::thread t([&] {
            r = fn();
            done = true;
        });
        PumpUntil([&] { return done.load(); }, kFaxRealMs);
        t.join();
        return r;
    }
    // The fax party's record of its `n`-th call, once that call has ended.
    bool faxRecord(size_t n, FaxCall* out) {
        PartyRecord rec;
        bool ok = PumpUntil([&] { return sw->party("5552000", &rec) && rec.faxes.size() > n; }, kFaxRealMs);
        if (ok) *out = rec.faxes[n];
        return ok;
    }
    // The pages of a TIFF the party received.
    std::vector<ntxdcx::Page> tiffPages(const std::string& path) {
        std::vector<ntxdcx::Page> got;
        std::string why;
        EXPECT_TRUE(orbfax::ReadFaxTiff(path, [&](const ntxdcx::Page& p) { got.push_back(p); return true; }, &why)) << why;
        return got;
    }
    void expectSamePages(const std::vector<ntxdcx::Page>& got, size_t count) {
        ASSERT_EQ(count, got.size());
        for (size_t i = 0; i < count; ++i) {
            SCOPED_TRACE("page " + std::to_string(i + 1));
            const ntxdcx::Page want = orbfax::ToFaxWidth(pages[i]);
            EXPECT_EQ(want.width, got[i].width);
            EXPECT_EQ(want.height, got[i].height);
            EXPECT_EQ(want.ydpi, got[i].ydpi);
            EXPECT_TRUE(want.bits == got[i].bits);
        }
    }
    // A fax caller's call on line 0, answered and given to the line's modem.
    HCALL answerFaxCaller(const CallerOptions& who) {
        EXPECT_NE(0u, sw->placeInbound(0, who).id());
        EXPECT_TRUE(WaitEvent([](const Ev& e) { return e.msg == LINE_CALLSTATE && e.p1 == LINECALLSTATE_OFFERING; }));
        HCALL call = OfferedCall(1);
        EXPECT_EQ(0, lineMonitorMedia(call, LINEMEDIAMODE_G3FAX | LINEMEDIAMODE_DATAMODEM));
        EXPECT_EQ(0, lineMonitorDigits(call, LINEDIGITMODE_DTMF));
        EXPECT_GT(lineAnswer(call, nullptr, 0), 0);
        EXPECT_TRUE(WaitState(call, LINECALLSTATE_CONNECTED));
        return call;
    }

    std::unique_ptr<Switch> sw;
    HLINEAPP app = 0;
    HLINE line = 0;
    HANDLE port = nullptr;
    std::string folder;
    std::vector<ntxdcx::Page> pages;
};

// A line faxes the party: the party keeps the pages as sent, after widening
// to the fax width, and the sender's station id. Dialled by the modem
// (ATD5552000; then the audio mode) with ECM, and dialled with lineMakeCall,
// then given to the modem, without.
TEST_F(TapiFax, TheFaxPartyReceivesWhatALineSends) {
    struct Case {
        bool ecm, modemDials;
    };
    for (const Case& k : {Case{true, true}, Case{false, false}}) {
        SCOPED_TRACE(k.modemDials ? "the modem dials, ECM" : "lineMakeCall, no ECM");
        FaxScript script;
        script.ecm = k.ecm;
        ASSERT_TRUE(sw->scriptFax(script));
        LINECALLPARAMS params{};
        params.dwTotalSize = sizeof(params);
        params.dwBearerMode = k.modemDials ? LINEBEARERMODE_PASSTHROUGH : LINEBEARERMODE_VOICE;
        params.dwMediaMode = k.modemDials ? LINEMEDIAMODE_DATAMODEM : LINEMEDIAMODE_G3FAX;
        HCALL call = 0;
        ASSERT_GT(lineMakeCall(line, &call, k.modemDials ? "" : "5552000", 0, &params), 0);
        ASSERT_TRUE(WaitState(call, LINECALLSTATE_CONNECTED, 10000));
        if (!k.modemDials) {
            ASSERT_GT(lineSetCallParams(call, LINEBEARERMODE_PASSTHROUGH, 0, 0, nullptr), 0);
            ASSERT_TRUE(WaitEvent([&](const Ev& e) { return e.msg == LINE_CALLINFO && e.device == call; }));
        }
        port = commOf(call);
        ASSERT_NE(nullptr, port);

        ORBFAX_TX_BLOCK tx;
        memset(&tx, 0, sizeof tx);
        if (k.modemDials) strcpy(tx.number, "5552000");
        strcpy(tx.config.stationId, "LINE ZERO");
        CStringArray files;
        files.Add((folder + "doc.dcx").c_str());
        EXPECT_EQ(FAXE_OK, runEngine([&] { return TapiSendFaxMultiFiles(port, reinterpret_cast<BYTE*>(&tx), &files); }));

        FaxCall rec;
        ASSERT_TRUE(faxRecord(k.modemDials ? 0 : 1, &rec));
        EXPECT_EQ("receive", rec.role);
        EXPECT_EQ(2u, rec.pages);
        EXPECT_EQ("LINE ZERO", rec.remoteId);
        EXPECT_EQ(0, rec.completion) << rec.result;
        EXPECT_FALSE(rec.aborted);
        expectSamePages(tiffPages(rec.tiff), 2);

        CloseHandle(port);
        port = nullptr;
        EXPECT_GT(lineDrop(call, nullptr, 0), 0);
        ASSERT_TRUE(WaitState(call, LINECALLSTATE_IDLE));
        EXPECT_EQ(0, lineDeallocateCall(call));
        Events().clear();
    }
}

// The party calls line 0 and sends: its calling tone makes the line report
// G3FAX, the fax engine on the handed-over call receives the pages as the
// party sent them, and each side has the other's station id.
TEST_F(TapiFax, TheFaxPartyCallsALineAndSends) {
    FaxScript script;
    script.tsi = "PARTY SENDS";
    ASSERT_TRUE(sw->scriptFax(script));
    std::vector<uint32_t> bytes;
    std::string why;
    ASSERT_TRUE(orbfax::BuildSendTiff({folder + "doc.dcx"}, folder + "doc.tif", &bytes, &why)) << why;

    CallerOptions who("5550123", "Fax Caller");
    who.kind = "fax";
    who.faxSend = folder + "doc.tif";
    HCALL call = answerFaxCaller(who);
    ASSERT_TRUE(WaitEvent([](const Ev& e) { return e.msg == LINE_MONITORMEDIA; }));
    EXPECT_EQ(DWORD_PTR(LINEMEDIAMODE_G3FAX), Find([](const Ev& e) { return e.msg == LINE_MONITORMEDIA; })->p1);
    ASSERT_GT(lineSetCallParams(call, LINEBEARERMODE_PASSTHROUGH, 0, 0, nullptr), 0);
    ASSERT_TRUE(WaitEvent([&](const Ev& e) { return e.msg == LINE_CALLINFO && e.device == call; }));
    port = commOf(call);
    ASSERT_NE(nullptr, port);

    ORBFAX_RX_BLOCK rx;
    memset(&rx, 0, sizeof rx);
    strcpy(rx.path, folder.c_str());
    strcpy(rx.config.stationId, "LINE RECEIVES");
    struct Seen {
        std::string remote;
    } seen;
    rx.context = &seen;
    rx.callback = [](DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, void* ctx, BYTE* status) {
        auto* st = reinterpret_cast<const ORBFAX_STATUS*>(status);
        if (st->remoteId[0]) static_cast<Seen*>(ctx)->remote = st->remoteId;
    };
    ASSERT_EQ(FAXE_OK, runEngine([&] { return TapiReceiveFax(port, reinterpret_cast<BYTE*>(&rx)); }));
    EXPECT_EQ("PARTY SENDS", seen.remote);
    std::vector<ntxdcx::Page> got;
    ASSERT_TRUE(ntxdcx::ReadDcxFile(rx.path, got, &why)) << why;
    expectSamePages(got, 2);

    FaxCall rec;
    ASSERT_TRUE(faxRecord(0, &rec));
    EXPECT_EQ("send", rec.role);
    EXPECT_EQ(2u, rec.pages);
    EXPECT_EQ("LINE RECEIVES", rec.remoteId);
    EXPECT_EQ(0, rec.completion) << rec.result;
}

// Told to hang up after its first page, the party keeps that page and
// says so; the line's engine sees the far end leave in the middle.
TEST_F(TapiFax, TheFaxPartyHangsUpAfterThePagesItWasToldToTake) {
    FaxScript script;
    script.abortAfter = 1;
    ASSERT_TRUE(sw->scriptFax(script));
    LINECALLPARAMS params{};
    params.dwTotalSize = sizeof(params);
    params.dwBearerMode = LINEBEARERMODE_PASSTHROUGH;
    params.dwMediaMode = LINEMEDIAMODE_DATAMODEM;
    HCALL call = 0;
    ASSERT_GT(lineMakeCall(line, &call, "", 0, &params), 0);
    ASSERT_TRUE(WaitState(call, LINECALLSTATE_CONNECTED));
    port = commOf(call);
    ASSERT_NE(nullptr, port);
    ORBFAX_TX_BLOCK tx;
    memset(&tx, 0, sizeof tx);
    strcpy(tx.number, "5552000");
    CStringArray files;
    files.Add((folder + "doc.dcx").c_str());
    EXPECT_NE(FAXE_OK, runEngine([&] { return TapiSendFaxMultiFiles(port, reinterpret_cast<BYTE*>(&tx), &files); }));
    FaxCall rec;
    ASSERT_TRUE(faxRecord(0, &rec));
    EXPECT_TRUE(rec.aborted);
    EXPECT_EQ(1u, rec.pages);
    expectSamePages(tiffPages(rec.tiff), 1);
}

// Fax on demand: the caller keys its choice once answered (digit events on
// the line), then receives what the line sends on the same call.
TEST_F(TapiFax, AFaxOnDemandCallerKeysItsChoiceAndReceives) {
    CallerOptions who("5550124");
    who.kind = "fax";
    who.faxKeys = "12#";
    HCALL call = answerFaxCaller(who);
    ASSERT_TRUE(WaitEvent([](const Ev& e) { return e.msg == LINE_MONITORDIGITS && e.p1 == '#'; }));
    std::string keys;
    for (auto& e : Events())
        if (e.msg == LINE_MONITORDIGITS) keys += char(e.p1);
    EXPECT_EQ("12#", keys);
    ASSERT_GT(lineSetCallParams(call, LINEBEARERMODE_PASSTHROUGH, 0, 0, nullptr), 0);
    ASSERT_TRUE(WaitEvent([&](const Ev& e) { return e.msg == LINE_CALLINFO && e.device == call; }));
    port = commOf(call);
    ASSERT_NE(nullptr, port);
    ORBFAX_TX_BLOCK tx;
    memset(&tx, 0, sizeof tx);  // no number: the connected call
    strcpy(tx.config.stationId, "FAX BACK");
    CStringArray files;
    files.Add((folder + "doc.dcx").c_str());
    EXPECT_EQ(FAXE_OK, runEngine([&] { return TapiSendFaxMultiFiles(port, reinterpret_cast<BYTE*>(&tx), &files); }));
    FaxCall rec;
    ASSERT_TRUE(faxRecord(0, &rec));
    EXPECT_EQ("poll", rec.role);
    EXPECT_EQ(2u, rec.pages);
    EXPECT_EQ("FAX BACK", rec.remoteId);
    expectSamePages(tiffPages(rec.tiff), 2);
}

// What a fax caller or the party's script is told is checked where it comes in.
TEST_F(TapiFax, BadFaxOptionsAreRefusedWithAReason) {
    {
        FILE* f = fopen((folder + "note.txt").c_str(), "w");
        ASSERT_NE(nullptr, f);
        fputs("not an image\n", f);
        fclose(f);
    }
    const std::string dcx = folder + "doc.dcx";  // the party takes TIFF only
    struct Case {
        std::string command, mention;
    } cases[] = {
        {"call 0 --kind fax --send " + folder + "note.txt", "not a readable TIFF"},
        {"call 0 --kind fax --send " + dcx, "not a readable TIFF"},
        {"call 0 --kind fax --send " + folder + "missing.tif", "not a readable TIFF"},
        {"call 0 --kind voice --keys 12", "--kind fax"},
        {"call 0 --kind fax --keys 12 --send " + dcx, "sends (--send) or keys"},
        {"call 0 --kind fax --keys 1x", "keys are"},
        {"call 0 --kind fax --keys 1 --key-gap 1", "--key-gap"},
        {"party 5552000 script --tsi \"012345678901234567890\"", "--tsi"},
        {"party 5552000 script --tsi \"caf\xC3\xA9\"", "--tsi"},
        {"party 5552000 script --ecm maybe", "script [--tsi"},
        {"party 5552000 script --abort-after 0", "script [--tsi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        std::string answer;
        EXPECT_FALSE(sw->command(c.command, &answer));
        EXPECT_NE(std::string::npos, answer.find(c.mention)) << answer;
    }
    EXPECT_EQ(std::string::npos, sw->calls().find("call ")) << sw->calls();  // nothing was placed
}

}  // namespace
