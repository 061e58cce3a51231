// The phone book's address-book access against a real personal address
// book: which entries are listed and how, sorting, filling the connection
// settings, and the entry operations through the layer's scripted dialogs.
#include "phbk_fixture.h"

// Entries are written with designated initialisers naming only what they have.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace phbk_test;

namespace {

// Checks the data object behind the phone book without its dialog. A test adds entries through the
// fixture, logs on, loads the containers and then the rows; m_nSelectedRow picks the cached row
// that the entry operations work on. The cache is a snapshot, so changes to the address book show
// up after another LoadRows. Entry dialogs are answered from a script queued before the call.
// Results differ by method: the loading steps give counts or 1, while the entry operations give 0
// for done and 1 for cancelled, and -1 reports failure.
class CDataTestApp : public CWinApp {
public:
    CDataTestApp() : CWinApp("PhoneBookDataTest") {}
};
CDataTestApp theApp;

class PhoneBookDataTest : public PhoneBookFixture {
protected:
    // A data object on the test's session with the containers loaded.
    void Open(CPhoneBookData& d) {
        // The order matters: containers need a session, and rows need the containers. A failed
        // ASSERT leaves this helper but not the calling test, which goes on with its next line.
        ASSERT_EQ(d.LogOn(NULL), 1);
        ASSERT_EQ(d.LoadContainers(NULL, NULL), 1);
        ASSERT_EQ(d.m_containers.size(), 1u);
        EXPECT_EQ(d.m_containers[0].strName, "Personal Address Book");
    }
};

TEST_F(PhoneBookDataTest, ListsTheSuiteEntriesWithTheModesPhoneNumber) {
    AddEntry({.name = "Zeta Line", .company = "Zeta Ltd", .data = "5550100", .voice = "5550199"});
    AddEntry({.name = "Alpha Host", .data = "5550200"});
    AddEntry({.name = "Mail Friend", .tmpl = "oneoff", .addrType = "SMTP"});
    // Named like its container: left out.
    AddEntry({.name = "Personal Address Book", .data = "5550300"});

    struct Case {
        int mode;
        const char* zetaPhone;
        const char* alphaPhone;
    } cases[] = {{1, "5550100", "5550200"}, {0, "5550199", ""}};
    // Mode 1 lists the data number and mode 0 the voice number. Alpha Host has no voice number, so
    // it stays listed with an empty one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        CPhoneBookData d(c.mode, session_);
        Open(d);
        EXPECT_EQ(d.LoadRows(PR_DISPLAY_NAME, PHBK_SORT_ASCENDING), 2);
        // The total is one more than the rows returned: it still counts the entry named like its
        // container, while the SMTP entry is not counted at all.
        EXPECT_EQ(d.m_nRowTotal, 3);
        EXPECT_GE(d.m_nExcludedRow, 0);
        ASSERT_EQ(Names(d), (std::vector<std::string>{"Alpha Host", "Zeta Line"}));
        EXPECT_EQ(d.m_rows[0].strCompany, "");
        EXPECT_EQ(d.m_rows[0].strPhone, c.alphaPhone);
        EXPECT_EQ(d.m_rows[1].strCompany, "Zeta Ltd");
        EXPECT_EQ(d.m_rows[1].strPhone, c.zetaPhone);
        EXPECT_EQ(d.m_rows[1].strAddrType, "NORVEL");
        EXPECT_FALSE(d.m_rows[1].entryID.empty());
    }
}

TEST_F(PhoneBookDataTest, EmptyContainerLoadsNoRows) {
    AddEntry({.name = "Mail Friend", .tmpl = "oneoff", .addrType = "SMTP"});
    CPhoneBookData d(1, session_);
    Open(d);
    EXPECT_EQ(d.LoadRows(PR_DISPLAY_NAME, PHBK_SORT_ASCENDING), 0);
    // The mail entry is filtered out before counting, unlike an entry left out for its name.
    EXPECT_EQ(d.m_nRowTotal, 0);
    EXPECT_EQ(d.ShownRows(), 0);
}

TEST_F(PhoneBookDataTest, SortsByEachKeyAndKeepsEqualKeysInPlace) {
    // Sorting works on the cached rows alone, so no session is needed and the rows are set by
    // hand.
    CPhoneBookData d(1, NULL);
    auto row = [](const char* n, const char* c, const char* p) {
        PhoneBookRow r;
        r.strName = n;
        r.strCompany = c;
        r.strPhone = p;
        r.entryID = {1, 2, 3};
        return r;
    };
    struct Case {
        ULONG key;
        int order;
        std::vector<std::string> names;
    } cases[] = {
        {PR_DISPLAY_NAME, PHBK_SORT_ASCENDING, {"bob", "Bob", "carl", "Dora"}},
        {PR_DISPLAY_NAME, PHBK_SORT_DESCENDING, {"Dora", "carl", "bob", "Bob"}},
        {PR_COMPANY_NAME, PHBK_SORT_ASCENDING, {"Dora", "carl", "bob", "Bob"}},
        {PR_BUSINESS_TELEPHONE_NUMBER, PHBK_SORT_ASCENDING, {"Bob", "carl", "bob", "Dora"}},
        {PR_ADDRTYPE, PHBK_SORT_ASCENDING, {"carl", "bob", "Dora", "Bob"}},  // not a key: unchanged
    };
    for (const Case& c : cases) {
        // SortRows reorders in place, so the starting order is restored for each case. The total
        // is set too, because LoadRows did not run.
        d.m_rows = {row("carl", "C", "2"), row("bob", "D", "3"), row("Dora", "A", "9"), row("Bob", "E", "1")};
        d.m_nRowTotal = 4;
        EXPECT_EQ(d.SortRows(c.key, c.order), 4);
        EXPECT_EQ(Names(d), c.names) << c.key << " " << c.order;
    }
    // "bob" and "Bob" are equal without case and keep their order both ways.
    d.m_rows = {row("Bob", "", ""), row("bob", "", "")};
    d.m_nRowTotal = 2;
    d.SortRows(PR_DISPLAY_NAME, PHBK_SORT_DESCENDING);
    // Reversing an ascending result would give "bob" before "Bob" here; descending needs its own
    // stable comparison.
    EXPECT_EQ(Names(d), (std::vector<std::string>{"Bob", "bob"}));
}

TEST_F(PhoneBookDataTest, FillSettingsTakesThePropertiesTheEntryHas) {
    AddEntry({.name = "Full",
              .company = "Full Co",
              .data = "5550001",
              .longs = {{PR_PHBK_EMULATION, 1},
                        {PR_PHBK_ROWS, 48},
                        {PR_PHBK_COLUMNS, 132},
                        {PR_PHBK_BAUD, 57600},
                        {PR_PHBK_DATABITS, 7},
                        {PR_PHBK_STOPBITS, 2},
                        {PR_PHBK_PARITY, 0x102},
                        {PR_PHBK_FLOWCONTROL, 1},
                        {PR_PHBK_PROTOCOL, 6}}});
    AddEntry({.name = "Plain", .data = "5550002"});
    CPhoneBookData d(1, session_);
    Open(d);
    ASSERT_EQ(d.LoadRows(PR_DISPLAY_NAME, PHBK_SORT_ASCENDING), 2);

    PhoneBookSettings rec;
    // Starting values that differ from the entry's 57600 and 48, so the checks below prove that
    // both were overwritten.
    rec.nBaud = 2400;
    rec.nRows = 24;
    d.m_nSelectedRow = 0;  // "Full"
    EXPECT_EQ(d.FillSettings(&rec), 1);
    EXPECT_EQ(rec.nEmulation, 1);
    EXPECT_EQ(rec.nRows, 48);
    EXPECT_EQ(rec.nColumns, 132);
    EXPECT_EQ(rec.nBaud, 57600);
    EXPECT_EQ(rec.nDataBits, 7);
    EXPECT_EQ(rec.nStopBits, 2);
    EXPECT_EQ(rec.nParity, 2);  // the low byte
    EXPECT_EQ(rec.nFlowControl, 1);
    EXPECT_EQ(rec.nProtocol, 6);
    EXPECT_EQ(rec.strName, "Full");
    EXPECT_EQ(rec.strCompany, "Full Co");
    EXPECT_EQ(rec.strNumber, "5550001");

    // None of the nine: the fields stay as the caller's record held them.
    PhoneBookSettings plain;
    plain.nBaud = 2400;
    plain.nRows = 24;
    // The strings behave differently from the nine numbers: a company the entry lacks clears the
    // old text.
    plain.strCompany = "old";
    d.m_nSelectedRow = 1;
    EXPECT_EQ(d.FillSettings(&plain), 1);
    EXPECT_EQ(plain.nBaud, 2400);
    EXPECT_EQ(plain.nRows, 24);
    // The test never sets this field, so 2 is the value a new record starts with.
    EXPECT_EQ(plain.nFlowControl, 2);
    EXPECT_EQ(plain.strName, "Plain");
    EXPECT_EQ(plain.strCompany, "");
    EXPECT_EQ(plain.strNumber, "5550002");

    // Another mode writes nothing.
    CPhoneBookData other(0, session_);
    Open(other);
    ASSERT_EQ(other.LoadRows(PR_DISPLAY_NAME, PHBK_SORT_ASCENDING), 2);
    PhoneBookSettings untouched;
    untouched.nBaud = 300;
    // 1 is the answer for success here too, so a caller cannot tell from it whether the record was
    // filled.
    EXPECT_EQ(other.FillSettings(&untouched), 1);
    EXPECT_EQ(untouched.nBaud, 300);
    EXPECT_EQ(untouched.strName, "");
}

TEST_F(PhoneBookDataTest, FillSettingsOfAnEntryGoneMeanwhileFails) {
    AddEntry({.name = "Gone", .data = "1"});
    CPhoneBookData d(1, session_);
    Open(d);
    ASSERT_EQ(d.LoadRows(PR_DISPLAY_NAME, PHBK_SORT_ASCENDING), 1);
    // The deleted entry stays in the cache, which leaves row 0 with an entry id that no longer
    // opens. FillSettings must then fail before it changes the record.
    ASSERT_EQ(d.DeleteEntry(), 0);
    PhoneBookSettings rec;
    rec.nBaud = 1200;
    EXPECT_EQ(d.FillSettings(&rec), -1);
    EXPECT_EQ(rec.nBaud, 1200);
    EXPECT_EQ(rec.strName, "");
    // An index outside the rows is refused, not read.
    d.m_nSelectedRow = 5;
    EXPECT_EQ(d.FillSettings(&rec), -1);
}

TEST_F(PhoneBookDataTest, NewEntryUsesTheSuiteTemplateAndReportsCancel) {
    CPhoneBookData d(1, session_);
    Open(d);
    // The answers are used up in order: the first call is cancelled, the second gets the new
    // entry's properties.
    ui_.PushCancel("entry");
    EXPECT_EQ(d.NewEntry(NULL), 1);
    ntx::mapi::testing::ScriptedUi::Answer a;
    a.strings = {{PR_DISPLAY_NAME, "Fresh"}, {PR_BUSINESS2_TELEPHONE_NUMBER, "5551234"}};
    ui_.Push("entry", a);
    EXPECT_EQ(d.NewEntry(NULL), 0);
    auto req = ui_.Requests();
    ASSERT_EQ(req.size(), 2u);
    EXPECT_EQ(req[1].kind, "entry");
    // The request must name the suite's own template, or the user would be asked for the kind of
    // entry.
    EXPECT_NE(req[1].detail.find("norvel"), std::string::npos) << req[1].detail;
    ASSERT_EQ(d.LoadRows(PR_DISPLAY_NAME, PHBK_SORT_ASCENDING), 1);
    EXPECT_EQ(d.m_rows[0].strName, "Fresh");
    EXPECT_EQ(d.m_rows[0].strPhone, "5551234");
}

class PhoneBookWithoutSuiteService : public PhoneBookDataTest {
protected:
    void SetUp() override {
        // Cleared before the base SetUp, so that the flag is already down while the fixture is
        // being built.
        withSuiteService_ = false;
        PhoneBookDataTest::SetUp();
    }
};

TEST_F(PhoneBookWithoutSuiteService, NewEntryLetsMapiChooseTheKind) {
    CPhoneBookData d(1, session_);
    Open(d);
    ui_.PushCancel("entry");
    EXPECT_EQ(d.NewEntry(NULL), 1);
    auto req = ui_.Requests();
    ASSERT_EQ(req.size(), 1u);
    EXPECT_EQ(req[0].detail.find("norvel"), std::string::npos) << req[0].detail;
}

TEST_F(PhoneBookDataTest, DetailsAndDelete) {
    AddEntry({.name = "Edit Me", .data = "1"});
    AddEntry({.name = "Keep", .data = "2"});
    CPhoneBookData d(1, session_);
    Open(d);
    EXPECT_EQ(d.LoadRows(PR_DISPLAY_NAME, PHBK_SORT_ASCENDING), 2);
    d.m_nSelectedRow = 0;
    ui_.PushCancel("entry");
    EXPECT_EQ(d.ShowDetails(NULL), 1);
    ntx::mapi::testing::ScriptedUi::Answer a;
    a.strings = {{PR_BUSINESS2_TELEPHONE_NUMBER, "777"}};
    ui_.Push("entry", a);
    EXPECT_EQ(d.ShowDetails(NULL), 0);
    // The edit went to the address book, not to the cache; reloading brings the new number into
    // the row.
    EXPECT_EQ(d.LoadRows(PR_DISPLAY_NAME, PHBK_SORT_ASCENDING), 2);
    EXPECT_EQ(d.m_rows[0].strPhone, "777");

    EXPECT_EQ(d.DeleteEntry(), 0);
    EXPECT_EQ(d.LoadRows(PR_DISPLAY_NAME, PHBK_SORT_ASCENDING), 1);
    EXPECT_EQ(Names(d), (std::vector<std::string>{"Keep"}));
    // One row is left, so index 3 is out of range and nothing may be deleted.
    d.m_nSelectedRow = 3;
    EXPECT_EQ(d.DeleteEntry(), -1);

    CPhoneBookData empty(1, session_);
    // With no rows loaded there is nothing to show, and the answer is 0 as after a saved edit.
    EXPECT_EQ(empty.ShowDetails(NULL), 0);
}

TEST_F(PhoneBookDataTest, AddressBookOpenFailureShowsMapisText) {
    ntx::mapi::testing::InjectFault("OpenAddressBook", 1, MAPI_E_NO_ACCESS);
    afx::test::AnswerBoxes(IDOK);
    CPhoneBookData d(1, session_);
    // LogOn is not needed first, since the constructor received a session. The box must have its
    // answer queued before this call.
    EXPECT_EQ(d.LoadContainers(NULL, NULL), -1);
    EXPECT_EQ(afx::test::Boxes().size(), 1u);
    // Removed again so that the fault does not reach tests that run later.
    ntx::mapi::testing::ClearFaults();
}

TEST_F(PhoneBookDataTest, ProcessSessionIsMadeOnceFromTheDefaultProfile) {
    // This holds while no earlier LogOn without a session has left a process session behind.
    EXPECT_EQ(CPhoneBookData::ProcessSession(), nullptr);
    CPhoneBookData d(1, NULL);
    EXPECT_EQ(d.LogOn(NULL), 1);
    IMAPISession* s = CPhoneBookData::ProcessSession();
    ASSERT_NE(s, nullptr);
    CPhoneBookData again(1, NULL);
    EXPECT_EQ(again.LogOn(NULL), 1);
    // The second object must share the first one's session instead of logging on again.
    EXPECT_EQ(CPhoneBookData::ProcessSession(), s);
    EXPECT_EQ(again.LoadContainers(NULL, NULL), 1);
}

}  // namespace
