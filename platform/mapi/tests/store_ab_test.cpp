// The address book with the personal address book: containers, entries made
// from templates and one-offs, NORVEL mapping, restricted contents, deletes
// and ResolveName without a dialog.
#include "mapitags.h"
#include "mapiutil.h"
#include "mapix.h"
#include "pab_testing.h"
#include "provider.h"
#include "store_child.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <thread>
#include <string>
#include <unistd.h>
#include <vector>

using namespace ntx::mapi;

namespace {

// Falls back to /tmp when the variable is not set, so the tests can also be run by hand.
std::string root() {
    const char* r = std::getenv("NTX_USER_ROOT");
    return r ? r : "/tmp";
}

// Copies by length, since entry IDs may contain zero bytes.
std::string bin(const SPropValue& v) { return std::string(reinterpret_cast<const char*>(v.Value.bin.lpb), v.Value.bin.cb); }

// Gives each test its own PAB path and wraps the calls that open the book, read tables and add
// entries. Row sets read through rows() are kept until TearDown, because the values handed to the
// tests still point into them.
class AddressBookTest : public ::testing::Test {
protected:
    // The counter is static and goes on from test to test, so each test in a process gets a path
    // that no earlier one used.
    void SetUp() override { path_ = root() + "/book" + std::to_string(counter_++) + ".pab"; }
    void TearDown() override {
        for (auto* r : keep_) FreeProws(r);
    }

    // Builds the context that a logon would supply and calls the registered factory. The factory's
    // result is returned unchanged, so a test can check for a failed open. On success the caller
    // owns *out.
    HRESULT openBook(LPADRBOOK* out, bool withPab = true) {
        AddressBookContext ctx;
        ctx.profileName = "Test";
        ctx.norvelService = true;
        // Without this service the book has no PAB, which the first test uses for its bare address
        // book.
        if (withPab) {
            ServiceContext svc;
            svc.serviceName = "MSPST AB";
            SPropValue v{};
            v.ulPropTag = PR_PAB_PATH;
            v.Value.lpszA = path_.data();
            EXPECT_EQ(PropSet::Copy(1, &v, svc.config), S_OK);
            ctx.services.push_back(svc);
        }
        AddressBookFactory f = FindAddressBook();
        if (!f) return MAPI_E_NOT_FOUND;
        return f(ctx, out);
    }

    // Selects the columns, goes back to the first row and reads up to 1000 rows. Each result row
    // has its values in the order of cols, so tests address them by position. The values are
    // shallow copies: their strings and binaries belong to the row set and stay valid until
    // TearDown.
    std::vector<std::vector<SPropValue>> rows(IMAPITable* t, std::vector<ULONG> cols) {
        // A tag array has a variable length, so it is built in a byte buffer of the size the macro
        // gives for this many tags.
        std::vector<BYTE> buf(CbNewSPropTagArray(cols.size()));
        auto* arr = reinterpret_cast<SPropTagArray*>(buf.data());
        arr->cValues = static_cast<ULONG>(cols.size());
        for (size_t i = 0; i < cols.size(); ++i) arr->aulPropTag[i] = cols[i];
        EXPECT_EQ(t->SetColumns(arr, 0), S_OK);
        // Reading moves the table's position. Without the seek a second call on the same table
        // would start where the first one stopped.
        EXPECT_EQ(t->SeekRow(BOOKMARK_BEGINNING, 0, nullptr), S_OK);
        LPSRowSet rs = nullptr;
        EXPECT_EQ(t->QueryRows(1000, 0, &rs), S_OK);
        std::vector<std::vector<SPropValue>> out;
        if (!rs) return out;
        // Keeps the row set alive for the pointers in the returned values.
        keep_.push_back(rs);
        for (ULONG i = 0; i < rs->cRows; ++i)
            out.emplace_back(rs->aRow[i].lpProps, rs->aRow[i].lpProps + rs->aRow[i].cValues);
        return out;
    }
    std::vector<std::string> names(IMAPITable* t) {
        std::vector<std::string> out;
        for (auto& r : rows(t, {PR_DISPLAY_NAME})) out.push_back(r[0].Value.lpszA);
        return out;
    }

    // Gets the entry ID of the PAB and opens it for writing. The Ref takes over the reference that
    // OpenEntry gave out, so callers release nothing.
    Ref<IABContainer> pab(IAddrBook* ab) {
        ULONG cb = 0, type = 0;
        LPENTRYID eid = nullptr;
        EXPECT_EQ(ab->GetPAB(&cb, &eid), S_OK);
        LPUNKNOWN unk = nullptr;
        EXPECT_EQ(ab->OpenEntry(cb, eid, nullptr, MAPI_MODIFY | MAPI_BEST_ACCESS, &type, &unk), S_OK);
        MAPIFreeBuffer(eid);
        EXPECT_EQ(type, MAPI_ABCONT);
        return Ref<IABContainer>(static_cast<IABContainer*>(unk));
    }

    static void setString(IMAPIProp* p, ULONG tag, const char* s) {
        SPropValue v{};
        v.ulPropTag = tag;
        v.Value.lpszA = const_cast<char*>(s);
        // A failed ASSERT only leaves this helper. The calling test goes on and is still marked as
        // failed.
        ASSERT_EQ(p->SetProps(1, &v, nullptr), S_OK);
    }
    static void setLong(IMAPIProp* p, ULONG tag, LONG l) {
        SPropValue v{};
        v.ulPropTag = tag;
        v.Value.l = l;
        ASSERT_EQ(p->SetProps(1, &v, nullptr), S_OK);
    }
    // Returns a marker for a value that cannot be read, so a test can check for absence with a
    // plain comparison. Binary values come back as their raw bytes.
    static std::string getString(IMAPIProp* p, ULONG tag) {
        LPSPropValue v = nullptr;
        if (FAILED(HrGetOneProp(p, tag, &v))) return "<missing>";
        std::string s = PROP_TYPE(tag) == PT_BINARY ? bin(*v) : v->Value.lpszA;
        // The string was copied just before, so the property can go now.
        MAPIFreeBuffer(v);
        return s;
    }
    static LONG getLong(IMAPIProp* p, ULONG tag) {
        LPSPropValue v = nullptr;
        // An unlikely number that marks a missing value, as a long has no spare state for it.
        if (FAILED(HrGetOneProp(p, tag, &v))) return -12345;
        LONG l = v->Value.l;
        MAPIFreeBuffer(v);
        return l;
    }

    // A mail user made in the PAB from a one-off text, as 7.122's "add".
    static HRESULT addOneOff(IAddrBook* ab, IABContainer* c, const char* name, const char* type, const char* addr,
                             ULONG flags = CREATE_CHECK_DUP_STRICT) {
        // The one-off's entry ID serves as the template for CreateEntry, and the entry is written
        // only by SaveChanges. The first error ends the chain and is returned. With the default
        // flags a strict duplicate comes back as MAPI_E_COLLISION.
        ULONG cb = 0;
        LPENTRYID eid = nullptr;
        HRESULT hr = ab->CreateOneOff(const_cast<LPSTR>(name), const_cast<LPSTR>(type), const_cast<LPSTR>(addr), 0, &cb, &eid);
        if (FAILED(hr)) return hr;
        LPMAPIPROP entry = nullptr;
        hr = c->CreateEntry(cb, eid, flags, &entry);
        // Freed before the result is looked at, so the ID does not leak when CreateEntry fails.
        MAPIFreeBuffer(eid);
        if (FAILED(hr)) return hr;
        hr = entry->SaveChanges(0);
        // Released whether or not the save worked. The save's result is what the caller gets.
        entry->Release();
        return hr;
    }

    std::string path_;
    std::vector<LPSRowSet> keep_;
    static int counter_;
};
int AddressBookTest::counter_ = 0;

TEST_F(AddressBookTest, RootHierarchyTemplatesAndPab) {
    LPADRBOOK a = nullptr;
    ASSERT_EQ(openBook(&a), S_OK);
    Ref<IAddrBook> ab(a);
    ULONG type = 0;
    LPUNKNOWN unk = nullptr;
    // An entry ID of length zero stands for the root container.
    ASSERT_EQ(ab->OpenEntry(0, nullptr, nullptr, MAPI_MODIFY | MAPI_BEST_ACCESS, &type, &unk), S_OK);
    EXPECT_EQ(type, MAPI_ABCONT);
    Ref<IABContainer> rootC(static_cast<IABContainer*>(unk));
    // With or without CONVENIENT_DEPTH the result is the same single row, because the PAB has no
    // containers below it.
    for (ULONG flags : {0u, CONVENIENT_DEPTH}) {
        LPMAPITABLE t = nullptr;
        ASSERT_EQ(rootC->GetHierarchyTable(flags, &t), S_OK);
        Ref<IMAPITable> table(t);
        auto r = rows(t, {PR_DISPLAY_NAME, PR_ENTRYID, PR_OBJECT_TYPE, PR_DEPTH, PR_CONTAINER_FLAGS});
        ASSERT_EQ(r.size(), 1u);
        EXPECT_STREQ(r[0][0].Value.lpszA, "Personal Address Book");
        EXPECT_EQ(r[0][2].Value.l, static_cast<LONG>(MAPI_ABCONT));
        // Depth 0 is the level directly below the root.
        EXPECT_EQ(r[0][3].Value.l, 0);
        EXPECT_EQ(r[0][4].Value.l, static_cast<LONG>(AB_RECIPIENTS | AB_MODIFIABLE));
        // The row's entry ID is the PAB's.
        ULONG cb = 0, equal = 0;
        LPENTRYID eid = nullptr;
        ASSERT_EQ(ab->GetPAB(&cb, &eid), S_OK);
        // Entry IDs are compared through the address book and not byte by byte, since two IDs for
        // one object need not be identical.
        ASSERT_EQ(ab->CompareEntryIDs(cb, eid, r[0][1].Value.bin.cb, (LPENTRYID)r[0][1].Value.bin.lpb, 0, &equal), S_OK);
        EXPECT_TRUE(equal);
        MAPIFreeBuffer(eid);
    }
    auto book = pab(ab.get());
    ASSERT_TRUE(book);
    ASSERT_EQ(book->OpenProperty(PR_CREATE_TEMPLATES, &IID_IMAPITable, 0, 0, &unk), S_OK);
    Ref<IMAPITable> templates(static_cast<IMAPITable*>(unk));
    // The order counts: the next test takes the Norvel template by its index, 1.
    EXPECT_EQ(names(templates.get()), (std::vector<std::string>{"Other Address", "Norvel"}));

    // Without an address-book service: an address book with an empty root.
    LPADRBOOK bare = nullptr;
    ASSERT_EQ(openBook(&bare, false), S_OK);
    Ref<IAddrBook> bareRef(bare);
    // Starts at 99 so that the zero below must have come from GetPAB. Having no PAB is reported as
    // S_OK with an empty ID, not as an error.
    ULONG cb = 99;
    LPENTRYID eid = nullptr;
    ASSERT_EQ(bare->GetPAB(&cb, &eid), S_OK);
    EXPECT_EQ(cb, 0u);
    ASSERT_EQ(bare->OpenEntry(0, nullptr, nullptr, 0, &type, &unk), S_OK);
    Ref<IABContainer> bareRoot(static_cast<IABContainer*>(unk));
    LPMAPITABLE t = nullptr;
    ASSERT_EQ(bareRoot->GetHierarchyTable(0, &t), S_OK);
    Ref<IMAPITable> tr(t);
    EXPECT_TRUE(rows(t, {PR_DISPLAY_NAME}).empty());
}

// One book is taken through the life of its entries: created, changed, checked for duplicates,
// filtered, reopened and deleted. Later steps count on the exact entries made by earlier ones, so
// adding an entry changes the expected names and counts further down.
TEST_F(AddressBookTest, EntriesNorvelMappingDuplicatesAndDeletes) {
    LPADRBOOK a = nullptr;
    ASSERT_EQ(openBook(&a), S_OK);
    Ref<IAddrBook> ab(a);
    auto book = pab(ab.get());

    // A NORVEL entry from the template: the address follows medium and numbers.
    LPUNKNOWN unk = nullptr;
    ASSERT_EQ(book->OpenProperty(PR_CREATE_TEMPLATES, &IID_IMAPITable, 0, 0, &unk), S_OK);
    Ref<IMAPITable> templates(static_cast<IMAPITable*>(unk));
    auto trows = rows(templates.get(), {PR_DISPLAY_NAME, PR_ENTRYID});
    ASSERT_EQ(trows.size(), 2u);
    LPMAPIPROP entry = nullptr;
    // Row 1 is the Norvel template. Its ID is still valid here because the fixture keeps the row
    // set.
    ASSERT_EQ(book->CreateEntry(trows[1][1].Value.bin.cb, (LPENTRYID)trows[1][1].Value.bin.lpb, 0, &entry), S_OK);
    Ref<IMAPIProp> pager(entry);
    // A new entry has no ID until its first save.
    EXPECT_EQ(getString(entry, PR_ENTRYID), "<missing>");
    setString(entry, PR_DISPLAY_NAME, "Paging Pat");
    // For a pager the address is made of number, service and medium: 12345 and Metro become
    // 12345@Metro@PAGER.
    setLong(entry, PR_NORVEL_MEDIUM, NORVEL_MEDIUM_PAGER);
    setString(entry, PR_PAGER_TELEPHONE_NUMBER, "12345");
    setString(entry, PR_NORVEL_PAGER_SERVICE, "Metro");
    // Not part of the address. It is read back from the reopened entry near the end.
    setLong(entry, PR_NORVEL_DATA_BAUD, 9600);
    // The flag keeps the entry open for writing, which the second round of changes needs.
    ASSERT_EQ(entry->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    EXPECT_EQ(getString(entry, PR_ADDRTYPE), "NORVEL");
    EXPECT_EQ(getString(entry, PR_EMAIL_ADDRESS), "12345@Metro@PAGER");
    // Taken as a copy of the bytes, since the ID is used again after the entry has been saved
    // anew, to reopen and delete it.
    std::string pagerEid = getString(entry, PR_ENTRYID);
    // Changing the medium changes the address at the next save.
    setLong(entry, PR_NORVEL_MEDIUM, NORVEL_MEDIUM_VOICE);
    // The voice medium takes its number from this property, so the pager number and service drop
    // out of the address.
    setString(entry, PR_PRIMARY_TELEPHONE_NUMBER, "555 0100");
    ASSERT_EQ(entry->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    EXPECT_EQ(getString(entry, PR_EMAIL_ADDRESS), "555 0100@VOICE");

    // From one-offs: a NORVEL one-off gets its medium and number; a strict
    // duplicate is refused and nothing is written.
    ASSERT_EQ(addOneOff(ab.get(), book.get(), "Sales", "NORVEL", "5551234@FAX"), S_OK);
    // Type and address differ from the first entry only in case, and the strict check still calls
    // it a duplicate.
    EXPECT_EQ(addOneOff(ab.get(), book.get(), "Sales", "norvel", "5551234@fax"), MAPI_E_COLLISION);
    ASSERT_EQ(addOneOff(ab.get(), book.get(), "Sales", "NORVEL", "5551234@FAX", 0), S_OK);  // not checked
    ASSERT_EQ(addOneOff(ab.get(), book.get(), "alice", "SMTP", "alice@example.com"), S_OK);

    // A private list made by the test kit: shown, but read only.
    ASSERT_EQ(ntx::mapi::store::testing::AddPabDistList(path_, "Team"), S_OK);

    LPMAPITABLE t = nullptr;
    ASSERT_EQ(book->GetContentsTable(0, &t), S_OK);
    Ref<IMAPITable> contents(t);
    // Sorted by display name without regard to case.
    EXPECT_EQ(names(t), (std::vector<std::string>{"alice", "Paging Pat", "Sales", "Sales", "Team"}));
    {
        // The list "Team" sorts last, so it is row 4.
        auto r = rows(t, {PR_ENTRYID, PR_OBJECT_TYPE, PR_DISPLAY_TYPE});
        ASSERT_EQ(r.size(), 5u);
        EXPECT_EQ(r[4][1].Value.l, static_cast<LONG>(MAPI_DISTLIST));
        EXPECT_EQ(r[4][2].Value.l, static_cast<LONG>(DT_PRIVATE_DISTLIST));
        ULONG type = 0;
        LPUNKNOWN unk = nullptr;
        // Asking outright for write access to the list fails, while MAPI_BEST_ACCESS settles for
        // what can be had and opens it.
        EXPECT_EQ(ab->OpenEntry(r[4][0].Value.bin.cb, (LPENTRYID)r[4][0].Value.bin.lpb, nullptr, MAPI_MODIFY, &type, &unk),
                  MAPI_E_NO_ACCESS);
        ASSERT_EQ(ab->OpenEntry(r[4][0].Value.bin.cb, (LPENTRYID)r[4][0].Value.bin.lpb, nullptr, MAPI_BEST_ACCESS, &type,
                                &unk),
                  S_OK);
        EXPECT_EQ(type, MAPI_DISTLIST);
        Ref<IDistList> list(static_cast<IDistList*>(unk));
        EXPECT_EQ(getString(list.get(), PR_ADDRTYPE), "MAPIPDL");
        LPMAPITABLE members = nullptr;
        EXPECT_EQ(list->GetContentsTable(0, &members), MAPI_E_NO_SUPPORT);
    }
    // In the sorted order alice is row 0 and the first Sales entry is row 2.
    auto all = rows(t, {PR_DISPLAY_NAME, PR_ADDRTYPE, PR_EMAIL_ADDRESS, PR_NORVEL_MEDIUM, PR_PRIMARY_FAX_NUMBER,
                        PR_OBJECT_TYPE, PR_ENTRYID});
    // Saving the one-off split 5551234@FAX into the fax number and the medium.
    EXPECT_STREQ(all[2][4].Value.lpszA, "5551234");
    EXPECT_EQ(all[2][3].Value.l, NORVEL_MEDIUM_FAX);
    EXPECT_EQ(all[0][5].Value.l, static_cast<LONG>(MAPI_MAILUSER));

    // One filter and the number of rows it must leave. If s is null, the value compared is the
    // long in l. NORVEL matches Paging Pat and the two Sales entries, SMTP matches alice, and
    // these four are the mail users beside the one list.
    struct Case {
        ULONG tag;
        const char* s;
        LONG l;
        size_t rows;
    } cases[] = {
        {PR_ADDRTYPE, "NORVEL", 0, 3},
        {PR_ADDRTYPE, "SMTP", 0, 1},
        {PR_ADDRTYPE, "norvel", 0, 0},  // RELOP_EQ compares strings case-sensitively
        {PR_OBJECT_TYPE, nullptr, MAPI_MAILUSER, 4},
        {PR_OBJECT_TYPE, nullptr, MAPI_DISTLIST, 1},
    };
    for (const auto& c : cases) {
        SPropValue v{};
        v.ulPropTag = c.tag;
        if (c.s)
            v.Value.lpszA = const_cast<char*>(c.s);
        else
            v.Value.l = c.l;
        SRestriction r{};
        r.rt = RES_PROPERTY;
        r.res.resProperty.relop = RELOP_EQ;
        r.res.resProperty.ulPropTag = c.tag;
        r.res.resProperty.lpProp = &v;
        ASSERT_EQ(t->Restrict(&r, 0), S_OK);
        // Not zero, so that the case expecting no rows cannot pass by accident.
        ULONG n = 99;
        ASSERT_EQ(t->GetRowCount(0, &n), S_OK);
        EXPECT_EQ(n, c.rows) << (c.s ? c.s : "object type");
    }
    // Takes the filter off again, as the check after the delete needs the full list.
    ASSERT_EQ(t->Restrict(nullptr, 0), S_OK);

    // Opened again, an entry keeps every field; deletes skip unknown entries.
    ULONG type = 0;
    ASSERT_EQ(ab->OpenEntry(static_cast<ULONG>(pagerEid.size()), (LPENTRYID)pagerEid.data(), nullptr,
                            MAPI_BEST_ACCESS, &type, &unk),
              S_OK);
    EXPECT_EQ(type, MAPI_MAILUSER);
    // This object is held open across the delete below, on purpose.
    Ref<IMailUser> again(static_cast<IMailUser*>(unk));
    EXPECT_EQ(getLong(again.get(), PR_NORVEL_DATA_BAUD), 9600);
    EXPECT_EQ(getString(again.get(), PR_NORVEL_PAGER_SERVICE), "Metro");
    std::string bogus = pagerEid;
    // Changes one bit near the end, which gives an ID of the right length that names no entry in
    // the book.
    bogus[bogus.size() - 2] ^= 0x40;
    SBinary ids[2] = {{static_cast<ULONG>(pagerEid.size()), (LPBYTE)pagerEid.data()},
                      {static_cast<ULONG>(bogus.size()), (LPBYTE)bogus.data()}};
    ENTRYLIST list{2, ids};
    // The known entry goes and the unknown one is skipped, hence the partial result and not an
    // error.
    EXPECT_EQ(book->DeleteEntries(&list, 0), MAPI_W_PARTIAL_COMPLETION);
    // The same table object shows the delete without being opened again.
    EXPECT_EQ(names(t), (std::vector<std::string>{"alice", "Sales", "Sales", "Team"}));
    // An entry deleted under an opener cannot be saved.
    setString(again.get(), PR_COMPANY_NAME, "Gone Inc");
    EXPECT_EQ(again->SaveChanges(0), MAPI_E_OBJECT_DELETED);
}

TEST_F(AddressBookTest, ResolveNameWithoutDialog) {
    LPADRBOOK a = nullptr;
    ASSERT_EQ(openBook(&a), S_OK);
    Ref<IAddrBook> ab(a);
    auto book = pab(ab.get());
    // Flags of 0 leave out the duplicate check. The names are chosen to overlap: "Alice" is a
    // prefix of "Alice Cooper", and "car" fits both Carol and Caroline.
    for (const char* n : {"Alice", "Alice Cooper", "Bob Brown", "Carol", "Caroline"})
        ASSERT_EQ(addOneOff(ab.get(), book.get(), n, "NORVEL", "5550000@VOICE", 0), S_OK);

    // The last three members are null where no match is expected. Text in brackets is turned into
    // a one-off without a search: "[Voice:5551234]" has no name in front, so the address serves as
    // the display name too.
    struct Case {
        const char* text;
        bool ok;
        const char* display;
        const char* type;
        const char* address;
    } cases[] = {
        {"[Voice:5551234]", true, "5551234", "Voice", "5551234"},
        {"Sales Desk [Fax:555 1234]", true, "Sales Desk", "Fax", "555 1234"},
        {"alice", true, "Alice", "NORVEL", "5550000@VOICE"},  // exact wins over the prefix match
        {"bo", true, "Bob Brown", "NORVEL", "5550000@VOICE"},  // unique prefix
        {"car", false, nullptr, nullptr, nullptr},             // ambiguous
        {"zed", false, nullptr, nullptr, nullptr},             // nothing
        {"", false, nullptr, nullptr, nullptr},                // an empty name matches nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        LPADRLIST list = nullptr;
        // The list and each property array are separate allocations, because ResolveName may swap
        // an entry's array for another and FreePadrlist frees them one by one.
        ASSERT_EQ(MAPIAllocateBuffer(CbNewADRLIST(1), reinterpret_cast<void**>(&list)), S_OK);
        list->cEntries = 1;
        LPSPropValue v = nullptr;
        ASSERT_EQ(MAPIAllocateBuffer(2 * sizeof(SPropValue), reinterpret_cast<void**>(&v)), S_OK);
        v[0].ulPropTag = PR_DISPLAY_NAME;
        // The string is allocated as a child of v and goes away with it.
        DupString(c.text, v, &v[0].Value.lpszA);
        // Put in to show that resolving keeps values it has no use for.
        v[1].ulPropTag = PR_RECIPIENT_TYPE;
        v[1].Value.l = MAPI_CC;
        list->aEntries[0].cValues = 2;
        list->aEntries[0].rgPropVals = v;
        HRESULT hr = ab->ResolveName(0, 0, nullptr, list);
        if (!c.ok) {
            // Only "car" has several matches. The other failing texts have none.
            EXPECT_EQ(hr, std::string(c.text) == "car" ? MAPI_E_AMBIGUOUS_RECIP : MAPI_E_NOT_FOUND);
            EXPECT_EQ(list->aEntries[0].rgPropVals, v);  // untouched
            // The dialog check is left out for the empty name.
            if (*c.text) {
                // With the dialog, the headless policy cancels and leaves the entry as it was.
                EXPECT_EQ(ab->ResolveName(0, MAPI_DIALOG, const_cast<LPSTR>("Address Choices"), list),
                          MAPI_E_USER_CANCEL);
                EXPECT_EQ(list->aEntries[0].rgPropVals, v);
            }
            FreePadrlist(list);
            continue;
        }
        ASSERT_EQ(hr, S_OK);
        const ADRENTRY& e = list->aEntries[0];
        EXPECT_NE(e.rgPropVals, v);  // a new root buffer
        // The pointers lead into the list, so the map must not be used after FreePadrlist.
        std::map<ULONG, const SPropValue*> got;
        for (ULONG i = 0; i < e.cValues; ++i) got[e.rgPropVals[i].ulPropTag] = &e.rgPropVals[i];
        // This has to stop the test, since the ID is dereferenced further down.
        ASSERT_TRUE(got.count(PR_ENTRYID));
        EXPECT_STREQ(got[PR_DISPLAY_NAME]->Value.lpszA, c.display);
        EXPECT_STREQ(got[PR_ADDRTYPE]->Value.lpszA, c.type);
        EXPECT_STREQ(got[PR_EMAIL_ADDRESS]->Value.lpszA, c.address);
        EXPECT_EQ(got[PR_RECIPIENT_TYPE]->Value.l, MAPI_CC);  // other values stay
        // The entry ID opens as a mail user with the same address.
        ULONG type = 0;
        LPUNKNOWN unk = nullptr;
        ASSERT_EQ(ab->OpenEntry(got[PR_ENTRYID]->Value.bin.cb, (LPENTRYID)got[PR_ENTRYID]->Value.bin.lpb, nullptr, 0,
                                &type, &unk),
                  S_OK);
        EXPECT_EQ(type, MAPI_MAILUSER);
        EXPECT_EQ(getString(static_cast<IMailUser*>(unk), PR_EMAIL_ADDRESS), c.address);
        unk->Release();
        FreePadrlist(list);
    }
}

// A UI that picks one candidate by name and records what it was shown.
class PickUi : public IMapiUi {
public:
    // An empty pick means that the user cancels.
    explicit PickUi(std::string pick) : pick_(std::move(pick)) {}
    HRESULT ChooseProfile(ULONG_PTR, const std::vector<std::string>&, size_t, size_t*) override {
        return MAPI_E_USER_CANCEL;
    }
    HRESULT ChooseName(ULONG_PTR, const std::string& caption, const std::string& name,
                       const std::vector<RowPtr>& candidates, size_t* chosen) override {
        captions.push_back(caption + ":" + name);
        // Goes on after a match, so that shown lists every candidate in the order given. A
        // candidate without a display name is recorded as "?". If none has the wanted name,
        // *chosen is left as it was.
        for (size_t i = 0; i < candidates.size(); ++i) {
            const SPropValue* d = candidates[i]->Find(PR_DISPLAY_NAME);
            shown.push_back(d ? d->Value.lpszA : "?");
            if (d && pick_ == d->Value.lpszA) *chosen = i;
        }
        return pick_.empty() ? MAPI_E_USER_CANCEL : S_OK;
    }
    HRESULT AddressDialog(ULONG_PTR, LPADRPARM, IAddrBook*, LPADRLIST*) override { return MAPI_E_USER_CANCEL; }
    HRESULT EditEntry(ULONG_PTR, const std::string&, IMAPIProp*, bool) override { return MAPI_E_USER_CANCEL; }
    // Unlike the other dialogs, this one reports success.
    HRESULT RecipientOptions(ULONG_PTR, const ADRENTRY*) override { return S_OK; }
    HRESULT ServiceProperties(ULONG_PTR, const std::string&, PropMap&) override { return MAPI_E_USER_CANCEL; }
    // Public, so the test can read them after ResolveName returns.
    std::vector<std::string> captions, shown;

private:
    std::string pick_;
};

TEST_F(AddressBookTest, ResolveNameWithTheChoiceDialog) {
    LPADRBOOK a = nullptr;
    ASSERT_EQ(openBook(&a), S_OK);
    Ref<IAddrBook> ab(a);
    auto book = pab(ab.get());
    for (const char* n : {"Carol", "Caroline", "Dave"})
        ASSERT_EQ(addOneOff(ab.get(), book.get(), n, "NORVEL", "5550000@VOICE", 0), S_OK);
    // The candidates are compared in order as well. Text that matches nothing still opens the
    // dialog, with the whole book on offer.
    struct Case {
        const char* text;
        const char* pick;  // "" cancels
        HRESULT hr;
        std::vector<std::string> shown;
    } cases[] = {
        {"car", "Caroline", S_OK, {"Carol", "Caroline"}},
        {"nobody", "Dave", S_OK, {"Carol", "Caroline", "Dave"}},  // no match: the whole book
        {"car", "", MAPI_E_USER_CANCEL, {"Carol", "Caroline"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Every case gets a new driver, so captions and shown hold that case's dialog only.
        PickUi ui(c.pick);
        SetMapiUi(&ui);
        LPADRLIST list = nullptr;
        ASSERT_EQ(MAPIAllocateBuffer(CbNewADRLIST(2), reinterpret_cast<void**>(&list)), S_OK);
        list->cEntries = 2;
        // The first entry is a one-off that needs no dialog, so just one caption is expected for
        // the two entries. It also shows what a cancel does to an entry that could have been
        // resolved.
        const char* texts[2] = {"[Fax:5551234]", c.text};
        // Remembers the original arrays, so that a cancelled call can be checked by comparing
        // addresses.
        LPSPropValue before[2];
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(MAPIAllocateBuffer(sizeof(SPropValue), reinterpret_cast<void**>(&before[i])), S_OK);
            before[i][0].ulPropTag = PR_DISPLAY_NAME;
            DupString(texts[i], before[i], &before[i][0].Value.lpszA);
            list->aEntries[i].cValues = 1;
            list->aEntries[i].rgPropVals = before[i];
        }
        HRESULT hr = ab->ResolveName(0, MAPI_DIALOG, const_cast<LPSTR>("Address Choices"), list);
        // Detached right after the call and before the checks, since ui ends with this turn of the
        // loop and a failed ASSERT leaves the test early.
        SetMapiUi(nullptr);
        EXPECT_EQ(hr, c.hr);
        EXPECT_EQ(ui.shown, c.shown);
        ASSERT_EQ(ui.captions.size(), 1u);
        EXPECT_EQ(ui.captions[0], std::string("Address Choices:") + c.text);
        if (FAILED(c.hr)) {
            // A cancel leaves every entry as it was, the one-off too.
            EXPECT_EQ(list->aEntries[0].rgPropVals, before[0]);
            EXPECT_EQ(list->aEntries[1].rgPropVals, before[1]);
        } else {
            std::string name;
            // Looks the name up by tag, because the order of values in a resolved entry is not
            // fixed.
            for (ULONG k = 0; k < list->aEntries[1].cValues; ++k)
                if (list->aEntries[1].rgPropVals[k].ulPropTag == PR_DISPLAY_NAME)
                    name = list->aEntries[1].rgPropVals[k].Value.lpszA;
            EXPECT_EQ(name, c.pick);
        }
        FreePadrlist(list);
    }
}

// Records table events.
class Sink final : public IMAPIAdviseSink {
public:
    // Hands out no interface at all. Users of the sink must work with the pointer they were given.
    HRESULT QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        // Kept in a local, because refs_ no longer exists once the object is deleted.
        ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }
    ULONG OnNotify(ULONG n, LPNOTIFICATION notifs) override {
        // Events may be delivered on another thread while the test is reading the list.
        std::lock_guard<std::mutex> g(mu_);
        for (ULONG i = 0; i < n; ++i) {
            if (notifs[i].ulEventType != fnevTableModified) continue;
            // The name is copied because the row belongs to the notification. It stays empty if
            // the row has no display name.
            std::string name;
            const SRow& row = notifs[i].info.tab.row;
            for (ULONG k = 0; k < row.cValues; ++k)
                if (row.lpProps[k].ulPropTag == PR_DISPLAY_NAME) name = row.lpProps[k].Value.lpszA;
            events_.emplace_back(notifs[i].info.tab.ulTableEvent, name);
        }
        return 0;
    }
    // Returns a copy, so the caller can loop over it without holding the lock.
    std::vector<std::pair<ULONG, std::string>> Events() {
        std::lock_guard<std::mutex> g(mu_);
        return events_;
    }

private:
    std::atomic<ULONG> refs_{1};
    std::mutex mu_;
    std::vector<std::pair<ULONG, std::string>> events_;
};

// Another process's changes reach this process's advised tables.
TEST_F(AddressBookTest, ChangesOfAnotherProcessReachAdvisedTables) {
    LPADRBOOK a = nullptr;
    ASSERT_EQ(openBook(&a), S_OK);
    Ref<IAddrBook> ab(a);
    auto book = pab(ab.get());
    // This entry is never touched by the child and must be left at the end.
    ASSERT_EQ(addOneOff(ab.get(), book.get(), "Stays", "SMTP", "stays@example.com"), S_OK);
    LPMAPITABLE t = nullptr;
    ASSERT_EQ(book->GetContentsTable(0, &t), S_OK);
    Ref<IMAPITable> contents(t);
    EXPECT_EQ(names(t), (std::vector<std::string>{"Stays"}));
    auto* sink = new Sink();
    ULONG conn = 0;
    ASSERT_EQ(t->Advise(fnevTableModified, sink, &conn), S_OK);

    // One variable carries both the action and the PAB path, with a bar between them. The child
    // must exit with 0, so a failed check over there fails this test too.
    auto inChild = [&](const std::string& action) {
        ASSERT_EQ(store_test::RunChild("AddressBookChild.Act", "NTX_AB_CHILD", action + "|" + path_), 0);
    };
    // Polls until the event has been recorded. The sink keeps all events, so one that arrived
    // before the first look is still found.
    auto waitFor = [&](ULONG event, const std::string& name) {
        for (int i = 0; i < 400; ++i) {  // up to 20 s
            FlushNotifications();
            for (auto& [e, n] : sink->Events())
                if (e == event && n == name) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    };
    inChild("add");
    EXPECT_TRUE(waitFor(TABLE_ROW_ADDED, "Newcomer"));
    EXPECT_EQ(names(t), (std::vector<std::string>{"Newcomer", "Stays"}));

    inChild("rename");
    EXPECT_TRUE(waitFor(TABLE_ROW_MODIFIED, "Newcomer Renamed"));
    EXPECT_EQ(names(t), (std::vector<std::string>{"Newcomer Renamed", "Stays"}));

    inChild("delete");
    bool deleted = false;
    // Not done with waitFor, since that needs a name and a deleted row may come without one.
    for (int i = 0; i < 400 && !deleted; ++i) {
        FlushNotifications();
        for (auto& [e, n] : sink->Events()) deleted |= e == TABLE_ROW_DELETED;
        if (!deleted) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(deleted);
    EXPECT_EQ(names(t), (std::vector<std::string>{"Stays"}));
    // The advise ends first and then the test drops its own reference, the one the sink was
    // created with.
    ASSERT_EQ(t->Unadvise(conn), S_OK);
    sink->Release();
}

// The other process of the case above: adds, renames or deletes "Newcomer".
class AddressBookChild : public AddressBookTest {};
TEST_F(AddressBookChild, Act) {
    const char* what = std::getenv("NTX_AB_CHILD");
    // In a normal run of the suite the variable is not set and there is nothing to do.
    if (!what) GTEST_SKIP() << "run by ChangesOfAnotherProcessReachAdvisedTables";
    std::string w = what;
    // Replaces the path that SetUp made up, and must do so before openBook. For example,
    // "rename|/tmp/book3.pab" gives the action "rename" and the parent's file.
    path_ = w.substr(w.find('|') + 1);
    std::string action = w.substr(0, w.find('|'));
    LPADRBOOK cab = nullptr;
    ASSERT_EQ(openBook(&cab), S_OK);
    Ref<IAddrBook> ab(cab);
    auto c = pab(cab);
    if (action == "add") {
        ASSERT_EQ(addOneOff(cab, c.get(), "Newcomer", "SMTP", "new@example.com"), S_OK);
        return;
    }
    LPMAPITABLE ct = nullptr;
    ASSERT_EQ(c->GetContentsTable(0, &ct), S_OK);
    Ref<IMAPITable> ref(ct);
    for (auto& row : rows(ct, {PR_ENTRYID, PR_DISPLAY_NAME})) {
        // True for names that do not start with "Newcomer". Comparing only the start lets the
        // delete step find the entry after it has been renamed.
        if (std::string(row[1].Value.lpszA).rfind("Newcomer", 0) != 0) continue;
        if (action == "rename") {
            ULONG type = 0;
            LPUNKNOWN unk = nullptr;
            ASSERT_EQ(ab->OpenEntry(row[0].Value.bin.cb, (LPENTRYID)row[0].Value.bin.lpb, nullptr, MAPI_MODIFY, &type, &unk),
                      S_OK);
            Ref<IMailUser> entry(static_cast<IMailUser*>(unk));
            setString(entry.get(), PR_DISPLAY_NAME, "Newcomer Renamed");
            ASSERT_EQ(entry->SaveChanges(0), S_OK);
            return;
        }
        // The list borrows the ID from the row, which the fixture keeps until TearDown.
        ENTRYLIST list{1, &row[0].Value.bin};
        ASSERT_EQ(c->DeleteEntries(&list, 0), S_OK);
        return;
    }
    // Reached only if no row matched. The failure gives the child a non-zero exit code, which the
    // parent checks.
    FAIL() << "no Newcomer";
}

TEST_F(AddressBookTest, DamagedPabFileIsRefused) {
    // O_EXCL makes the test stop if the path already exists, so it never overwrites a file.
    int fd = ::open(path_.c_str(), O_CREAT | O_WRONLY | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    std::string junk(8192, 'Z');
    ASSERT_EQ(::write(fd, junk.data(), junk.size()), static_cast<ssize_t>(junk.size()));
    ::close(fd);
    LPADRBOOK a = nullptr;
    // The damage is reported when the book is opened, not later when the PAB is first used.
    EXPECT_EQ(openBook(&a), MAPI_E_CORRUPT_DATA);
}

}  // namespace
