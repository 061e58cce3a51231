// Fax in the attendant: the cover data and its cover page (through the
// stand-in converter), DCX page counts, the fax library's blocks and
// progress, the received file's name, and fax back against the host as a
// program.
#include <gtest/gtest.h>

#include "DynamicLine.h"
#include "FaxHeader.h"
#include "OrbAttnMain.h"
#include "Render.h"
#include "Script.h"
#include "ScriptOut.h"
#include "e2e_util.h"
#include "orbfax.h"
#include "../../OrbLink/Host.h"
#include "../../Util/Bin.h"
#include "../../Util/Util.h"

#include <NTXLink.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Under HKEY_LOCAL_MACHINE. Its "Path" value names the install folder: Install writes it, and the
// template name test deletes it again.
const char kOrbKey[] = "SOFTWARE\\NorvelTelvix";

// A file that cannot be opened reads as an empty string, so a field file that was not written
// shows up as a failed comparison later, not as an error here.
std::string Slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}
// The temporary stream is closed at the end of the statement, so the bytes are on file before the
// code under test opens it. An existing file is truncated first; a missing folder is not reported.
void Spit(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
std::string Dword(uint32_t v) {
    std::string s(4, '\0');
    // Lowest byte first, whatever the machine's own order: 200 becomes C8 00 00 00.
    for (int i = 0; i < 4; ++i) s[size_t(i)] = char((v >> (8 * i)) & 0xFF);
    return s;
}
// A DCX image of the given page offsets (the table ended by 0), padded to
// `size` bytes.
std::string Dcx(const std::vector<uint32_t>& offsets, size_t size, bool terminated = true) {
    // Offsets {100, 200, 300} give 4 + 12 + 4 = 20 bytes of header, then filler up to `size`. A
    // `size` below the header's length cuts nothing off.
    std::string s = Dword(987654321u);
    for (uint32_t o : offsets) s += Dword(o);
    if (terminated) s += Dword(0);
    // The filler is not zero, so it cannot be taken for the end of a table written without one.
    if (s.size() < size) s.append(size - s.size(), '\x55');
    return s;
}

// The records of a field file: (name, value) in file order.
std::vector<std::pair<std::string, std::string>> FieldRecords(const std::string& bytes) {
    // Each record is a name and a value, both ended by a zero byte. "<<rn>>\0Bob\0" at 0 has its
    // ends at 6 and 10, so the next record starts at 11. A tail lacking either end is dropped.
    std::vector<std::pair<std::string, std::string>> v;
    size_t at = 0;
    while (at < bytes.size()) {
        size_t z1 = bytes.find('\0', at);
        if (z1 == std::string::npos) break;
        size_t z2 = bytes.find('\0', z1 + 1);
        if (z2 == std::string::npos) break;
        v.push_back({bytes.substr(at, z1 - at), bytes.substr(z1 + 1, z2 - z1 - 1)});
        at = z2 + 1;
    }
    return v;
}

// An install folder whose converters are the stand-in.
struct Install {
    fs::path dir;
    // The folder outlives the object, so each construction first clears what an earlier test left
    // in it. A test that renders or looks up a template makes an Install first, because the folder
    // is found through the registry.
    Install() {
        dir = fs::path(hosttest::Env("NTX_ROOT")) / "install";
        fs::create_directories(dir / "COVER");
        const fs::path fake = fs::path(hosttest::Env("NTX_BIN_DIR")) / "util_fake_converter";
        std::error_code ec;
        // The old link has to go first: create_symlink is called without an error code and throws
        // when the name exists. The removals do take one, so a file that is not there is no error.
        fs::remove(dir / "faxrender", ec);
        fs::create_symlink(fake, dir / "faxrender");
        fs::remove(dir / "calls.txt", ec);
        fs::remove(dir / "input.bin", ec);
        fs::remove(dir / "fake.exit", ec);
        HKEY k = NULL;
        // Opens the key when it is there already and creates it otherwise. Only its existence
        // matters for the value written below, so the handle is closed at once.
        if (::RegCreateKeyEx(HKEY_LOCAL_MACHINE, kOrbKey, 0, NULL, 0, KEY_ALL_ACCESS, NULL, &k, NULL) == 0)
            ::RegCloseKey(k);
        WriteRegString(HKEY_LOCAL_MACHINE, kOrbKey, "Path", dir.c_str());
    }
    std::string Fields() const { return Slurp((dir / "input.bin").string()); }
};

// ---------------------------------------------------------------------------
// Pure parts

TEST(FaxCoverData, RecipientNamesLoseOnePairOfQuotesAndStationIdsOnlyKeepPrintableText) {
    // Blanks are trimmed before the quotes are looked at, and only a quote at both ends counts as
    // a pair. A lone ' is not a pair and stays; ''x'' loses the outer pair only.
    const std::pair<const char*, const char*> names[] = {
        {"  'Erin Smith'  ", "Erin Smith"}, {"''", ""}, {"'", "'"}, {"'a", "'a"}, {"''x''", "'x'"}, {"Bob", "Bob"},
    };
    for (const auto& n : names) EXPECT_EQ(std::string(n.second), (const char*)CFaxHeader::CleanRecipientName(n.first)) << n.first;
    // Control characters and bytes outside ASCII are dropped from anywhere in the text, and 24
    // digits are cut to 20, the length of a T.30 station id. The literal before "FAX" is split
    // because F and A would otherwise be read as part of the hex escape.
    const std::pair<const char*, const char*> ids[] = {
        {" +1 555 2000 ", "+1 555 2000"},
        {"AB\r\nATH0\x1b", "ABATH0"},
        {"\xff\xfe" "FAX", "FAX"},
        {"123456789012345678901234", "12345678901234567890"},
        {"", ""},
    };
    for (const auto& i : ids) EXPECT_EQ(std::string(i.second), (const char*)CFaxHeader::CleanStationId(i.first)) << i.first;
}

TEST(FaxCoverData, TheFieldMapHoldsElevenFieldsAndGoesWithTheHeaderRecord) {
    CFaxHeader h;
    EXPECT_EQ(nullptr, h.HeaderRecord()->fields);
    h.m_strSenderName = "Ann Lee";
    h.m_strFaxId = "+1 555 1000";
    h.m_strRecipientName = "Erin";
    h.m_strRecipientNumber = "5552000";
    h.m_strSubject = "Offer";
    h.m_strCoverText[2] = "third";
    // The map holds copies of the members as they are now. A member that is empty still gets its
    // entry, as <<fr>>, <<pr>> and <<sf>> show below, so a lookup succeeds and gives an empty
    // string.
    ASSERT_TRUE(h.BuildFieldMap());
    const CMapStringToString* pMap = h.HeaderRecord()->fields;
    ASSERT_NE(nullptr, pMap);
    EXPECT_EQ(11, pMap->GetCount());
    const std::pair<const char*, const char*> want[] = {
        {"<<sn>>", "Ann Lee"}, {"<<si>>", "+1 555 1000"}, {"<<rn>>", "Erin"}, {"<<rf>>", "5552000"},
        {"<<sj>>", "Offer"},   {"<<fr>>", ""},            {"<<pr>>", ""},     {"<<sf>>", ""},
    };
    for (const auto& w : want) {
        CString v;
        ASSERT_TRUE(pMap->Lookup(w.first, v)) << w.first;
        EXPECT_EQ(std::string(w.second), (const char*)v) << w.first;
    }
    // A later change of a member does not reach the map until it is built again.
    h.m_strSubject = "New";
    CString v;
    pMap->Lookup("<<sj>>", v);
    EXPECT_EQ("Offer", std::string(v));
    ASSERT_TRUE(h.BuildFieldMap());
    // The map is fetched from the header record again, since building may replace the object that
    // pMap points to.
    h.HeaderRecord()->fields->Lookup("<<sj>>", v);
    EXPECT_EQ("New", std::string(v));
    h.FreeFieldMap();
    EXPECT_EQ(nullptr, h.HeaderRecord()->fields);
}

TEST(FaxCoverPage, TheFieldFileGoesToFaxrenderInItsOrderAndARenderFailureGivesNoPage) {
    Install inst;
    const std::string tpl = (inst.dir / "work.rtf").string();
    Spit(tpl, "{\\rtf1 <<sn>>}");
    CFaxHeader h;
    h.m_strSenderName = "Ann Lee";
    h.m_strFaxId = "ID1";
    h.m_strRecipientName = "Erin";
    h.m_strRecipientNumber = "5552000";
    h.m_strFrText = "From";
    h.m_strSubject = "Offer";
    // A fixed date instead of the clock, so that the year in <<cd>> can be checked.
    SYSTEMTIME st = {};
    st.wYear = 2026;
    st.wMonth = 12;
    st.wDay = 26;
    st.wHour = 14;
    st.wMinute = 5;
    const std::string body = "Hello there";
    // The last argument counts the pages after the cover. <<pc>> includes the cover itself, so 2
    // here must come out as 3.
    const CString strOut = h.RenderCoverPage(tpl.c_str(), st, reinterpret_cast<const BYTE*>(body.data()),
                                             DWORD(body.size()), 2);
    ASSERT_FALSE(strOut.IsEmpty());
    EXPECT_EQ(1, CScriptIn::GetDcxPageCount(strOut));
    EXPECT_NE(std::string::npos, Slurp((inst.dir / "calls.txt").string()).find("[/pt]"));

    const auto recs = FieldRecords(inst.Fields());
    std::vector<std::string> order;
    for (const auto& r : recs) order.push_back(r.first);
    // The order is compared as a list before the records go into a map, which would sort them and
    // hide a repeated name.
    EXPECT_EQ((std::vector<std::string>{"<<sn>>", "<<sf>>", "<<sp>>", "<<sc>>", "<<sa>>", "<<si>>", "<<st>>", "<<rn>>",
                                        "<<rf>>", "<<ct>>", "<<cd>>", "<<pc>>", "<<fr>>", "<<pr>>", "<<sj>>", "<<mg>>",
                                        "<<pt>>"}),
              order);
    std::map<std::string, std::string> value(recs.begin(), recs.end());
    EXPECT_EQ("Ann Lee", value["<<sn>>"]);
    EXPECT_EQ("ID1", value["<<si>>"]);
    EXPECT_EQ("5552000", value["<<rf>>"]);
    EXPECT_EQ("3", value["<<pc>>"]);  // the cover page and two pages
    EXPECT_EQ("From", value["<<fr>>"]);
    EXPECT_EQ("Hello there", value["<<mg>>"]);
    // Only the year is looked for, and the time need only be present, which leaves the date and
    // time formats open.
    EXPECT_NE(std::string::npos, value["<<cd>>"].find("2026")) << value["<<cd>>"];
    EXPECT_FALSE(value["<<ct>>"].empty());
    EXPECT_EQ("", value["<<pt>>"]);
    ::DeleteFile(strOut);

    // The converter fails: no page, and no output left behind.
    Spit((inst.dir / "fake.exit").string(), "1");
    // Header, template and date are the ones that gave a page above; an empty name is how the
    // caller learns of the converter's failure.
    const CString strNone = h.RenderCoverPage(tpl.c_str(), st, NULL, 0, 0);
    EXPECT_TRUE(strNone.IsEmpty());
}

TEST(FaxCoverPage, ATemplateNameMustBeAPlainNameInTheCoverFolder) {
    Install inst;
    // The name gets the COVER folder in front and .rtf behind. This test does not create the file,
    // it checks only the path.
    EXPECT_EQ((inst.dir / "COVER" / "Standard.rtf").string(), std::string(CFaxHeader::CoverTemplatePath("Standard")));
    for (const char* bad : {"", "../secret", "a/b", "..", "a\\b", "c:x"})
        EXPECT_TRUE(CFaxHeader::CoverTemplatePath(bad).IsEmpty()) << bad;
    // Without "Path" there is no install folder, and a good template name gives no path either.
    // The value stays deleted, so a later test that needs it must construct its own Install.
    dwRegDelValue(HKEY_LOCAL_MACHINE, kOrbKey, "Path");
    EXPECT_TRUE(CFaxHeader::CoverTemplatePath("Standard").IsEmpty());
    EXPECT_TRUE(CScriptIn::GetInstallPath().IsEmpty());
}

TEST(FaxDcx, PageCountsOfGoodShortAndForeignFiles) {
    const std::string dir = hosttest::Env("NTX_ROOT") + "/dcx";
    ::mkdir(dir.c_str(), 0700);
    std::vector<uint32_t> many;
    // The table takes 4 + 4 * 1025 + 4 = 4108 bytes, and the offsets run from 5000 to 6024 in a
    // file of 8000. They are in order, past the table and inside the file, so the count alone
    // makes this one bad.
    for (uint32_t i = 0; i < 1025; ++i) many.push_back(5000 + i);
    // A valid table without pages counts 0, while -1 means the file is not usable. With the single
    // offset 8 the table is 12 bytes long, so that page would start inside it. The "two bytes"
    // file is cut off within its first four-byte word.
    const struct {
        const char* name;
        std::string bytes;
        int pages;
    } cases[] = {
        {"three pages", Dcx({100, 200, 300}, 400), 3},
        {"no pages", Dcx({}, 64), 0},
        {"a page past the end", Dcx({100, 200, 900}, 400), -1},
        {"pages out of order", Dcx({200, 100}, 400), -1},
        {"a page inside the table", Dcx({8}, 400), -1},
        {"a table without its end", Dcx({100, 200}, 12, false), -1},
        {"more than 1024 pages", Dcx(many, 8000), -1},
        {"a TIFF", std::string("II*\0\x08\0\0\0", 8) + std::string(100, '\0'), -1},
        {"two bytes", "\xb1\x68", -1},
        {"empty", "", -1},
    };
    for (const auto& c : cases) {
        const std::string path = dir + "/f.dcx";
        Spit(path, c.bytes);
        EXPECT_EQ(c.pages, CScriptIn::GetDcxPageCount(path.c_str())) << c.name;
    }
    // A file that cannot be opened and a folder in place of a file give the same -1 as bad
    // contents.
    EXPECT_EQ(-1, CScriptIn::GetDcxPageCount((dir + "/missing.dcx").c_str()));
    EXPECT_EQ(-1, CScriptIn::GetDcxPageCount(dir.c_str()));
}

TEST(FaxBlocks, TheConfigurationIsCopiedAtMostWholeAndTheBlocksCarryTheirFields) {
    // A configuration shorter than the block's: the rest stays zero; a longer
    // one: only its first 584 bytes.
    ORBFAX_CONFIG cfg;
    // The configuration is not cleared by the test, so the zeros after byte 19 must come from
    // CopyFaxConfig itself.
    std::vector<BYTE> shortBlob(20, 0xAB);
    CScriptIn::CopyFaxConfig(shortBlob.data(), DWORD(shortBlob.size()), cfg);
    const BYTE* p = reinterpret_cast<const BYTE*>(&cfg);
    EXPECT_EQ(0xAB, p[19]);
    for (size_t i = 20; i < sizeof cfg; ++i) ASSERT_EQ(0, p[i]) << i;
    std::vector<BYTE> longBlob(1000, 0xCD);
    CScriptIn::CopyFaxConfig(longBlob.data(), DWORD(longBlob.size()), cfg);
    EXPECT_EQ(0xCD, p[sizeof cfg - 1]);
    // No data at all still clears the block: nothing of the 0xCD bytes from the copy before may
    // remain.
    CScriptIn::CopyFaxConfig(NULL, 0, cfg);
    EXPECT_EQ(0u, cfg.magic);

    cfg.magic = ORBFAX_CONFIG_MAGIC;
    cfg.coverFlag = ORBFAX_COVER_FIRST;
    std::strcpy(cfg.stationId, "OLD");
    int ctx = 0;
    ORBFAX_RX_BLOCK rx;
    // The block starts full of 0x77, so a field that FillRxBlock does not set is seen to be stale.
    std::memset(&rx, 0x77, sizeof rx);
    // The path field starts out as the folder alone, and ReceivedFilePath later reads the received
    // file's name from that same field. The station id passed in replaces "OLD" and is cleaned, so
    // FAX\r\nROOM becomes FAXROOM.
    ASSERT_TRUE(CScriptIn::FillRxBlock(rx, "/tmp/in/", cfg, "FAX\r\nROOM", &ctx));
    EXPECT_STREQ("/tmp/in/", rx.path);
    EXPECT_STREQ("/tmp/in/", rx.folder);
    EXPECT_EQ(ORBFAX_CONFIG_MAGIC, rx.config.magic);
    EXPECT_STREQ("FAXROOM", rx.config.stationId);
    EXPECT_EQ(&FaxCallback, rx.callback);
    EXPECT_EQ(&ctx, rx.context);
    EXPECT_EQ(0, rx.reserved2[0]);  // zeroed before use
    // A folder too long for its field is refused, not shortened; the caller must not use the block
    // after FALSE.
    EXPECT_FALSE(CScriptIn::FillRxBlock(rx, std::string(300, 'd').c_str(), cfg, "", &ctx));

    CFaxHeader h;
    ORBFAX_TX_BLOCK tx;
    std::memset(&tx, 0x77, sizeof tx);
    // A cover flag other than 0 overrides the one in the configuration, here ORBFAX_COVER_FIRST,
    // and the station id is replaced as well. The header record goes in as a pointer, so the
    // header must outlive the block's use.
    ASSERT_TRUE(CScriptIn::FillTxBlock(tx, "5552000", TRUE, cfg, ORBFAX_COVER_NONE, "ID 1", h.HeaderRecord(), &ctx));
    EXPECT_STREQ("5552000", tx.number);
    EXPECT_STREQ("5552000", tx.jobNumber);
    EXPECT_EQ(DWORD(ORBFAX_COVER_NONE), tx.config.coverFlag);
    EXPECT_STREQ("ID 1", tx.config.stationId);
    EXPECT_EQ(h.HeaderRecord(), tx.header);
    EXPECT_EQ(&FaxCallback, tx.callback);
    EXPECT_EQ(&ctx, tx.context);
    // On the call: no number; the configuration's cover flag kept when 0.
    ASSERT_TRUE(CScriptIn::FillTxBlock(tx, "", FALSE, cfg, 0, "", NULL, &ctx));
    EXPECT_STREQ("", tx.number);
    EXPECT_STREQ("", tx.jobNumber);
    EXPECT_EQ(DWORD(ORBFAX_COVER_FIRST), tx.config.coverFlag);
    // Unlike the cover flag, an empty station id does not fall back on the configuration's "OLD".
    EXPECT_STREQ("", tx.config.stationId);
    EXPECT_FALSE(CScriptIn::FillTxBlock(tx, std::string(128, '5').c_str(), TRUE, cfg, 0, "", NULL, &ctx));
}

TEST(FaxBlocks, OnlyAFileTheLibraryMadeInsideTheFolderIsTakenAsReceived) {
    const std::string dir = hosttest::Env("NTX_ROOT") + "/rx/";
    ::mkdir(dir.c_str(), 0700);
    ::mkdir((dir + "sub").c_str(), 0700);
    Spit(dir + "FAX00000001.DCX", "x");
    Spit(dir + "sub/f.dcx", "x");
    // A path is taken only if it names an existing file directly in the folder. The last case
    // leads to the very file that is accepted first, yet it is refused because of the way it is
    // written.
    const struct {
        std::string path;
        bool taken;
    } cases[] = {
        {dir + "FAX00000001.DCX", true},  {dir + "FAX00000002.DCX", false}, {dir + "sub/f.dcx", false},
        {dir + "sub", false},             {dir, false},                     {"/etc/passwd", false},
        {dir + "../rx/FAX00000001.DCX", false},
    };
    for (const auto& c : cases) {
        ORBFAX_RX_BLOCK rx;
        std::memset(&rx, 0, sizeof rx);
        // One byte less than the field is copied; the memset before supplies the closing zero.
        std::strncpy(rx.path, c.path.c_str(), sizeof rx.path - 1);
        EXPECT_EQ(c.taken ? c.path : std::string(), std::string(CScriptIn::ReceivedFilePath(rx, dir.c_str()))) << c.path;
    }
    ORBFAX_RX_BLOCK rx;
    // Only the path field is filled, and without a zero byte. The length has to be bounded by the
    // field, or the read would run on into the rest of the block.
    std::memset(&rx, 'A', sizeof rx.path);  // no end inside the field
    EXPECT_TRUE(CScriptIn::ReceivedFilePath(rx, dir.c_str()).IsEmpty());
}

TEST(FaxProgress, LineStatesGiveScreeningStatesAndTheirValues) {
    // Sending gives a percentage: 50 of 200 is 25, and a total of 0 gives 0 instead of a division.
    // The largest 32-bit values must still give 100, although progress * 100 does not fit in 32
    // bits. Receiving knows no total, so the value starts over: 20000 gives 50, 40000 gives 0
    // again.
    const struct {
        DWORD state, progress, total;
        bool has;
        int screen;
        LONG value;
    } cases[] = {
        {LS_TX_PHASE_C, 50, 200, true, CCallScreen::Fax_T_PHASE_C, 25},
        {LS_TX_PHASE_C, 200, 200, true, CCallScreen::Fax_T_PHASE_C, 100},
        {LS_TX_PHASE_C, 50, 0, true, CCallScreen::Fax_T_PHASE_C, 0},
        {LS_TX_PHASE_C, 0xFFFFFFFF, 0xFFFFFFFF, true, CCallScreen::Fax_T_PHASE_C, 100},
        {LS_RX_PHASE_C, 20000, 0, true, CCallScreen::FaxR__PHASE_C, 50},
        {LS_RX_PHASE_C, 40000, 0, true, CCallScreen::FaxR__PHASE_C, 0},
        {LS_INIT, 5, 5, true, CCallScreen::FaxINIT, 0},
        {LS_CALLING_DIALING, 0, 0, true, CCallScreen::FaxDIALING, 0},
        {LS_RX_PHASE_B, 0, 0, true, CCallScreen::FaxRT_PHASE_B, 0},
        {LS_TX_DISCONNECT, 0, 0, true, CCallScreen::FaxRT_DISCONNECT, 0},
        {LS_ABORT_OPERATION, 0, 0, true, CCallScreen::FaxABORT, 0},
        {LS_IDLE, 0, 0, false, 0, 0},
        {LS_ERROR_OCCURED, 0, 0, false, 0, 0},
        {LS_COUNT, 0, 0, false, 0, 0},
        {0xFFFFFFFF, 0, 0, false, 0, 0},
    };
    for (const auto& c : cases) {
        CCallScreen::CALL_SCREEN_STATE s = CCallScreen::Ring;
        // No case expects -7, so a value that was not written is noticed. For states without a
        // screen the outputs are not looked at.
        LONG l = -7;
        ASSERT_EQ(c.has, bool(CScriptIn::FaxScreenState(c.state, c.progress, c.total, &s, &l))) << c.state;
        if (!c.has) continue;
        EXPECT_EQ(c.screen, int(s)) << c.state;
        EXPECT_EQ(c.value, l) << c.state << " " << c.progress << "/" << c.total;
    }
}

TEST(FaxProgress, TheCallbackNamesTheCallerFromTheRemoteIdAndPassesTheAbortOn) {
    CScriptIn script;
    ORBFAX_STATUS st;
    std::memset(&st, 0, sizeof st);
    // Twelve bytes without a terminator; the memset above provides it. The escape, the newline and
    // the leading blank are dropped, the printable "[2J" stays.
    std::memcpy(st.remoteId, " \x1b[2J+1 555\n", 12);
    st.lineState = LS_RX_PHASE_B;
    st.page = 1;
    // State and page go in twice, as arguments and in the status record, and the test keeps both
    // the same. The context pointer is the script whose members the callback updates.
    FaxCallback(LS_RX_PHASE_B, 1, 0, 0, 0, 0, &script, reinterpret_cast<BYTE*>(&st));
    EXPECT_EQ("[2J+1 555", std::string(script.m_sCallerName));
    EXPECT_EQ(1, script.m_nLastFaxPage);
    EXPECT_EQ(0u, st.abortRequest);
    // A name once set stays; the screen's abort is asked of the library.
    std::strcpy(st.remoteId, "OTHER");
    st.page = 2;
    // The abort travels from the script's flag into the record's abortRequest at the next
    // callback, so it takes effect only when the library reports again.
    script.m_fAbort = TRUE;
    FaxCallback(LS_RX_PHASE_C, 2, 0, 0, 0, 0, &script, reinterpret_cast<BYTE*>(&st));
    EXPECT_EQ("[2J+1 555", std::string(script.m_sCallerName));
    EXPECT_EQ(2, script.m_nLastFaxPage);
    EXPECT_EQ(1u, st.abortRequest);
    // The page of a phase D report is not taken as a new page.
    st.page = 3;
    st.lineState = LS_RX_PHASE_D;
    FaxCallback(LS_RX_PHASE_D, 3, 0, 0, 0, 0, &script, reinterpret_cast<BYTE*>(&st));
    EXPECT_EQ(2, script.m_nLastFaxPage);
    // No context or record: nothing happens.
    FaxCallback(LS_INIT, 0, 0, 0, 0, 0, NULL, reinterpret_cast<BYTE*>(&st));
    FaxCallback(LS_INIT, 0, 0, 0, 0, 0, &script, NULL);
}

// ---------------------------------------------------------------------------
// Against the host as a program

// The application's host link, handed to the scripts the way the service's
// tick does once it is connected.
class FaxApp : public COrbAttnMain {
public:
    // Host pointer and connected flag change together under m_csHost. No reference is taken here,
    // so the fixture has to pass NULL before it releases the link.
    void UseHost(CHost* pHost) {
        CSingleLock lock(&m_csHost, TRUE);
        m_pHost = pHost;
        m_fConnected = pHost != NULL;
    }
};
// Made by the first suite set-up and kept until the process ends.
FaxApp* g_pApp = NULL;

// The files directly in a folder.
size_t FilesIn(const std::string& dir) {
    // Subfolders are not counted or entered, and a folder that cannot be read counts as 0.
    size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.is_regular_file()) ++n;
    return n;
}

// One host program and one link serve the whole suite, while each test gets the users afresh:
// SetUp deletes all of them and creates "ann". Messages and jobs of earlier tests are not removed,
// so a test should use the ids it was given and not count what the host holds.
class FaxHostTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (g_pApp == NULL) g_pApp = new FaxApp;
        s_pHostProgram = new hosttest::HostProgram;
        // The result is kept because a failed start cannot stop the suite from here; SetUp then
        // fails each test on it.
        s_fHostUp = s_pHostProgram->SetUp() && s_pHostProgram->Start();
        if (s_fHostUp) s_pLink = CHost::Connect();
    }
    static void TearDownTestSuite() {
        // The link is released while the host program still runs, and only then is the program
        // deleted.
        if (s_pLink) s_pLink->Release();
        s_pLink = NULL;
        delete s_pHostProgram;
        s_pHostProgram = NULL;
    }
    void SetUp() override {
        ASSERT_TRUE(s_fHostUp);
        ASSERT_NE(nullptr, s_pLink);
        m_pHost = s_pLink;
        g_pApp->UseHost(m_pHost);
        CStringArray users;
        m_pHost->GetAllUsers(&users);
        // The names were copied into the array beforehand, so deleting users does not shift the
        // loop.
        for (INT_PTR i = 0; i < users.GetSize(); ++i) m_pHost->DeleteUser(users[i]);
        ASSERT_EQ(0u, m_pHost->AddUser("ann"));
        ASSERT_EQ(0u, m_pHost->SetUserProps("ann", {{RD_INFO_STRING_0A, "Ann"},
                                                    {RD_DIRECTORY_NAME, "Lee"},
                                                    {RD_FAX_ID, "+1 555 1000"},
                                                    {RD_CALLBACK_NUMBER, "5551000"},
                                                    {RD_COVER_TEXT_1, "first text"},
                                                    {RD_COVER_INDEX, LONG(0)},
                                                    {RD_COVER_PAGE, "Standard"}}));
    }
    void TearDown() override { g_pApp->UseHost(NULL); }

    // An empty szMsg makes a job without a message, as fax back does. The helpers use EXPECT
    // because ASSERT returns without a value and cannot be used in a function that returns one.
    CString Job(const char* szMsg, const char* szTo, const char* szToName) {
        CString strJob;
        EXPECT_EQ(0u, m_pHost->CreateJob(szMsg, &strJob));
        EXPECT_EQ(0u, m_pHost->SetJobProps(strJob, {{RD_JOB_MEDIA_TYPE, LONG(2)},
                                                    {RD_JOB_RECIPIENT, szTo},
                                                    {RD_JOB_RECIPIENT_NAME, szToName},
                                                    {RD_SENDER_NAME, "ann"}}));
        return strJob;
    }
    // A NULL template or body leaves that property unset, which is not the same as setting it
    // empty.
    CString FaxMessage(const char* szTemplate, const char* szBody) {
        CString strMsg;
        EXPECT_EQ(0u, m_pHost->CreateMessage(&strMsg));
        EXPECT_EQ(0u, m_pHost->SetMessageProps(strMsg, {{RD_SENDER_NAME, "ann"},
                                                        {RD_MSG_STRING_03, "Offer"},
                                                        {RD_MSG_SWITCH_08, LONG(TRUE)},
                                                        {RD_MEDIA_TYPE, LONG(2)}}));
        if (szTemplate) {
            EXPECT_EQ(0u, m_pHost->SetMessageProps(strMsg, {{RD_MSG_FILE_11, szTemplate}}));
        }
        if (szBody) {
            CBin body;
            // The length leaves out the closing zero, so the body comes back as exactly the text.
            body.SetData(reinterpret_cast<const BYTE*>(szBody), ULONG(std::strlen(szBody)));
            EXPECT_EQ(0u, m_pHost->SetMessageProps(strMsg, {{RD_BODY, static_cast<IBin*>(&body)}}));
        }
        return strMsg;
    }

    static hosttest::HostProgram* s_pHostProgram;
    static bool s_fHostUp;
    static CHost* s_pLink;
    CHost* m_pHost = NULL;
};
hosttest::HostProgram* FaxHostTest::s_pHostProgram = NULL;
bool FaxHostTest::s_fHostUp = false;
CHost* FaxHostTest::s_pLink = NULL;

TEST_F(FaxHostTest, TheCoverDataComesFromTheJobItsMessageAndTheSender) {
    const CString strJob = Job(FaxMessage(NULL, NULL), "5552000", "  'Erin Smith' ");
    CFaxHeader h(m_pHost, strJob, NULL);
    EXPECT_EQ("Ann Lee", std::string(h.m_strSenderName));
    EXPECT_EQ("Erin Smith", std::string(h.m_strRecipientName));
    EXPECT_EQ("5552000", std::string(h.m_strRecipientNumber));
    EXPECT_EQ("Offer", std::string(h.m_strSubject));
    EXPECT_EQ("+1 555 1000", std::string(h.m_strFaxId));
    // "ann" was given 0 in SetUp, whereas an unknown mailbox gives 1 at the end of this test; the
    // 0 therefore shows that the property was read.
    EXPECT_EQ(0, h.m_lCoverIndex);
    EXPECT_STREQ("first text", h.HeaderRecord()->coverText[0]);
    EXPECT_STREQ("", h.HeaderRecord()->coverText[1]);
    ASSERT_NE(nullptr, h.HeaderRecord()->fields);
    CString v;
    ASSERT_TRUE(h.HeaderRecord()->fields->Lookup("<<rn>>", v));
    EXPECT_EQ("Erin Smith", std::string(v));
    // The callback number of the sender's mailbox, which this test otherwise sees nowhere in the
    // header.
    ASSERT_TRUE(h.HeaderRecord()->fields->Lookup("<<sp>>", v));
    EXPECT_EQ("5551000", std::string(v));
    // The map is made before the two texts of the installation are loaded.
    ASSERT_TRUE(h.HeaderRecord()->fields->Lookup("<<pr>>", v));
    EXPECT_EQ("", std::string(v));

    // A mailbox's own fax back: the sender only; a job without a message
    // names its sender itself.
    CFaxHeader mine(m_pHost, NULL, "ann");
    EXPECT_EQ("Ann Lee", std::string(mine.m_strSenderName));
    EXPECT_EQ("", std::string(mine.m_strRecipientNumber));
    CFaxHeader back(m_pHost, Job("", "5551234", "'"), NULL);
    EXPECT_EQ("Ann Lee", std::string(back.m_strSenderName));
    EXPECT_EQ("'", std::string(back.m_strRecipientName));
    // A mailbox that does not exist is no error for the constructor; the index keeps its default
    // of 1.
    EXPECT_EQ(1, CFaxHeader(m_pHost, NULL, "nobody").m_lCoverIndex);
}

TEST_F(FaxHostTest, CoverPagesOfAFaxBackJobAndOfAMessageWithAndWithoutATemplate) {
    Install inst;
    Spit((inst.dir / "COVER" / "Standard.rtf").string(), "{\\rtf1 standard <<rn>>}");
    SYSTEMTIME now;
    ::GetLocalTime(&now);

    // A fax-back job: the sender's template of the install folder, today's date.
    {
        // The job has no message, so there is no body and <<mg>> must be empty. The template is
        // then the plain name "Standard" from the sender's properties, looked up in the COVER
        // folder.
        CFaxHeader h(m_pHost, Job("", "5551234", "Bob"), NULL);
        const CString strPage = h.BuildCoverPage(2);
        ASSERT_FALSE(strPage.IsEmpty());
        EXPECT_EQ(1, CScriptIn::GetDcxPageCount(strPage));
        ::DeleteFile(strPage);
        const auto recs = FieldRecords(inst.Fields());
        std::map<std::string, std::string> value(recs.begin(), recs.end());
        EXPECT_EQ("5551234", value["<<rf>>"]);
        EXPECT_EQ("Bob", value["<<rn>>"]);
        EXPECT_EQ("", value["<<mg>>"]);
        EXPECT_NE(std::string::npos, value["<<cd>>"].find(std::to_string(now.wYear))) << value["<<cd>>"];
    }
    // A fax message with its template and body.
    {
        const std::string tpl = (inst.dir / "msg.rtf").string();
        Spit(tpl, "{\\rtf1 message <<mg>>}");
        // The message carries the full path of its template, where the mailbox holds only a plain
        // name. One page to follow makes <<pc>> 2.
        CFaxHeader h(m_pHost, Job(FaxMessage(tpl.c_str(), "Body text"), "5552000", "Erin"), NULL);
        const CString strPage = h.BuildCoverPage(1);
        ASSERT_FALSE(strPage.IsEmpty());
        ::DeleteFile(strPage);
        const auto recs = FieldRecords(inst.Fields());
        std::map<std::string, std::string> value(recs.begin(), recs.end());
        EXPECT_EQ("Body text", value["<<mg>>"]);
        EXPECT_EQ("Offer", value["<<sj>>"]);
        EXPECT_EQ("2", value["<<pc>>"]);
    }
    // A fax message without a template goes without a cover page: the
    // converter is not even started.
    {
        std::error_code ec;
        // The record of the earlier runs is deleted first, so if the file exists afterwards, this
        // call started the converter.
        fs::remove(inst.dir / "calls.txt", ec);
        CFaxHeader h(m_pHost, Job(FaxMessage(NULL, "Body"), "5552000", "Erin"), NULL);
        EXPECT_TRUE(h.BuildCoverPage(1).IsEmpty());
        EXPECT_FALSE(fs::exists(inst.dir / "calls.txt"));
    }
    // No job: no cover page.
    EXPECT_TRUE(CFaxHeader(m_pHost, NULL, "ann").BuildCoverPage(1).IsEmpty());
}

// One script on a call whose keys are already buffered, on a line that
// sends faxes (or not).
class FaxScriptRun {
public:
    FaxScriptRun(const char* szKeys, DWORD dwCaps) {
        m_pCall = new CDynamicCall;
        // The keys are buffered before the script runs, so no second thread has to press them. The
        // cast through unsigned char keeps a character above 127 from turning into a huge digit
        // value.
        for (const char* p = szKeys; *p; ++p) m_pCall->OnMonitorDigits((DWORD)(unsigned char)*p, 0x2 /*DTMF*/);
        m_pLine = new CDynamicLine;
        m_pLine->m_dwCaps = dwCaps;
        script.m_pCall = m_pCall;
        script.m_pLine = m_pLine;
        script.m_dwWaveOut = 0xFFF0;  // no such device: every play ends at once
        script.m_strUserName = "ann";
        script.m_pQueuedPrompts = &log;
    }
    ~FaxScriptRun() {
        // The script is a member and is destroyed only after this body, and after the log, which
        // is declared behind it. Its pointers are cleared first so that its destructor does not
        // find a deleted call, line or log.
        script.m_pQueuedPrompts = NULL;
        script.m_pCall = NULL;
        script.m_pLine = NULL;
        m_pCall->Release(TRUE);
        delete m_pLine;
    }
    CScriptIn script;
    std::vector<int> log;

private:
    CDynamicCall* m_pCall;
    CDynamicLine* m_pLine;
};

// Each id is followed by a blank, the last one too; expected lists must go through here as well to
// compare equal.
std::string Text(const std::vector<int>& v) {
    std::string s;
    for (int id : v) s += std::to_string(id) + " ";
    return s;
}

TEST_F(FaxHostTest, FaxBackAsksNowOrLaterOnALineThatSendsFaxes) {
    CString strDoc;
    ASSERT_EQ(0u, m_pHost->CreateUserDoc("ann", &strDoc));
    const std::string doc = hosttest::Env("NTX_ROOT") + "/doc.dcx";
    Spit(doc, Dcx({100}, 200));
    ASSERT_EQ(0u, m_pHost->SetUserDocProps("ann", strDoc, {{RD_DOC_CODE, LONG(5)}, {RD_DOC_FILE, doc.c_str()}}));
    CStringArray ids;
    ids.Add(strDoc);

    // Later: the number is asked for and a fax-back job is queued.
    {
        // The leading 2 chooses later, and then comes the number 5551234, ended by #. The checks
        // look at the first and last prompt only.
        FaxScriptRun run("25551234#1", LINECAP_SEND_FAX);
        run.script.m_pSendList = &ids;
        EXPECT_EQ(1, run.script.SendFaxMenu(1));
        ASSERT_FALSE(run.log.empty());
        EXPECT_EQ(245, run.log.front()) << Text(run.log);
        EXPECT_EQ(256, run.log.back()) << Text(run.log);
    }
    // Now: sent on the call. This line's call gives no modem, so nothing is
    // sent, but the script still ends and the host's copies of the
    // documents are gone.
    {
        const std::string temp = std::string(GetTempPath());
        // The check on leftover copies is a count of files in the temp folder, so it holds only
        // while nothing else creates or deletes files there.
        const size_t before = FilesIn(temp);
        FaxScriptRun run("1", LINECAP_SEND_FAX);
        {
            // The host hands out copies there.
            CStringArray files;
            run.script.GetDocFiles("ann", 1, ids, files);
            ASSERT_EQ(1, files.GetSize());
            // parent_path drops the closing slash that GetTempPath has, so it is put back for the
            // comparison.
            EXPECT_EQ(temp, fs::path(std::string(files[0])).parent_path().string() + "/");
            EXPECT_EQ(before + 1, FilesIn(temp));
            ::DeleteFile(files[0]);
        }
        run.script.m_pSendList = &ids;
        // With key 1 the sending is tried within the menu. The copies must be deleted although it
        // fails, hence the same file count afterwards.
        EXPECT_EQ(0, run.script.SendFaxMenu(1));
        EXPECT_EQ(Text({245, 321}), Text(run.log));
        EXPECT_EQ(before, FilesIn(temp));
        // Called directly, the failed sending is seen in the result: 1 here, against 0 for the
        // empty list below.
        EXPECT_EQ(1, run.script.FaxBackNow(1, ids));
        EXPECT_EQ(before, FilesIn(temp));
        // Nothing to send is no failure.
        CStringArray none;
        EXPECT_EQ(0, run.script.FaxBackNow(1, none));
    }
}

TEST_F(FaxHostTest, OnlyFaxMessagesLoseTheirNewFlag) {
    CString strMsg;
    ASSERT_EQ(0u, m_pHost->CreateMessage(&strMsg));
    ASSERT_EQ(0u, m_pHost->SetMessageProps(strMsg, {{RD_MEDIA_TYPE, LONG(2)}}));
    ASSERT_EQ(0u, m_pHost->SubmitMessage(strMsg, "ann"));
    LONG lStatus = 0;
    ASSERT_EQ(0u, m_pHost->GetMessageStatus(strMsg, "ann", &lStatus));
    // Bit 8 is the new flag. It must be set after submitting, or the clearing below would prove
    // nothing.
    ASSERT_NE(0, lStatus & 8);
    CStringArray ids;
    ids.Add(strMsg);
    // An id the host does not know must neither stop the run nor disturb the real message in the
    // same list.
    ids.Add("no-such-message");
    CScriptIn script;
    // With media type 1 the status must stay as it was, even though the listed message is a fax;
    // only the call with type 2 clears the flag.
    script.ClearNewFlags("ann", 1, ids);
    LONG l = 0;
    ASSERT_EQ(0u, m_pHost->GetMessageStatus(strMsg, "ann", &l));
    EXPECT_EQ(lStatus, l);
    script.ClearNewFlags("ann", 2, ids);
    ASSERT_EQ(0u, m_pHost->GetMessageStatus(strMsg, "ann", &l));
    // The whole status is compared, so clearing the new flag must leave the other bits alone.
    EXPECT_EQ(lStatus & ~8L, l);
}

}  // namespace
