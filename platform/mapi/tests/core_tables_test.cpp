// Tables over in-memory rows: restrictions of every kind, sorting, the
// cursor, columns, and the change notifications of advised tables.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "mapix.h"
#include "ntx_mapi_testing.h"
#include "provider.h"

using namespace ntx::mapi;

namespace {

// A message-like row: key, class (may be absent), flags, subject, size.
struct Msg {
    const char* key;
    const char* cls;  // NULL: no class
    ULONG flags;
    const char* subject;
    LONG size;
};

// The values point into the strings of m and copy nothing, so those strings must outlive every use
// of the returned vector.
std::vector<SPropValue> RowOf(const Msg& m) {
    std::vector<SPropValue> v;
    SPropValue p{};
    p.ulPropTag = PR_INSTANCE_KEY;
    p.Value.bin.cb = (ULONG)std::strlen(m.key);
    p.Value.bin.lpb = (LPBYTE)m.key;
    v.push_back(p);
    // A missing class leaves the property out altogether instead of storing an empty string. The
    // tests on absent values rest on this.
    if (m.cls) {
        // Value is a union, so it is cleared before each new property to keep bytes of the
        // previous one out.
        p = {};
        p.ulPropTag = PR_MESSAGE_CLASS;
        p.Value.lpszA = const_cast<char*>(m.cls);
        v.push_back(p);
    }
    p = {};
    p.ulPropTag = PR_MESSAGE_FLAGS;
    p.Value.ul = m.flags;
    v.push_back(p);
    p = {};
    p.ulPropTag = PR_SUBJECT;
    p.Value.lpszA = const_cast<char*>(m.subject);
    v.push_back(p);
    p = {};
    p.ulPropTag = PR_MESSAGE_SIZE;
    p.Value.l = m.size;
    v.push_back(p);
    return v;
}

// The rows are chosen to tell rules apart: k2 and k3 tie on size, k1 and k6 have classes that
// differ in case alone, and k5 has no class. Their order here is the insertion order that the
// expected key lists refer to.
const Msg kInbox[] = {
    {"k1", "IPM.ORB.FAX", 0, "fax one", 300},
    {"k2", "IPM.ORB.VOICE", MSGFLAG_READ, "Voice two", 200},
    {"k3", "IPM.ORB.VOICE", 0, "voice three", 200},
    {"k4", "IPM.Note", 0, "note four", 100},
    {"k5", nullptr, 0, "classless five", 50},
    {"k6", "ipm.orb.fax", MSGFLAG_READ | MSGFLAG_HASATTACH, "Fax six", 400},
};

class TableTest : public ::testing::Test {
protected:
    void SetUp() override {
        source = std::make_shared<MemoryRowSource>();
        for (const Msg& m : kInbox) {
            auto v = RowOf(m);
            ASSERT_EQ(source->Upsert((ULONG)v.size(), v.data()), S_OK);
        }
        TableOptions opt;
        // Keys() looks for PR_INSTANCE_KEY in the rows it gets, so the key has to be among the
        // default columns.
        opt.defaultColumns = {PR_INSTANCE_KEY, PR_SUBJECT};
        ASSERT_EQ(CreateTable(source, opt, table.put()), S_OK);
    }

    // The keys of the rows from the cursor on, as "k1,k2,...".
    std::string Keys(LONG max = 100) {
        LPSRowSet rows = nullptr;
        // EXPECT is used because ASSERT needs a function returning void. After a failure rows may
        // still be null, hence the check in the loop. The read moves the cursor, so a second call
        // goes on where this one stopped.
        EXPECT_EQ(table->QueryRows(max, 0, &rows), S_OK);
        std::string out;
        for (ULONG i = 0; rows && i < rows->cRows; ++i) {
            const SPropValue* k = PpropFindProp(rows->aRow[i].lpProps, rows->aRow[i].cValues, PR_INSTANCE_KEY);
            if (!out.empty()) out += ",";
            // A row without the key column shows up as "?" instead of vanishing from the list.
            out += k ? std::string((const char*)k->Value.bin.lpb, k->Value.bin.cb) : "?";
        }
        FreeProws(rows);
        return out;
    }

    std::string Restricted(SRestriction* res) {
        // Restrict also puts the cursor back to the first row. The cases below run one after
        // another on the same table without a seek, and each expects its full list.
        EXPECT_EQ(table->Restrict(res, 0), S_OK);
        return Keys();
    }

    std::shared_ptr<MemoryRowSource> source;
    Ref<IMAPITable> table;
};

// Keeps the pointer, not a copy, so the string must live as long as the value. The cast is needed
// because lpszA is not const.
SPropValue Str(ULONG tag, const char* s) {
    SPropValue v{};
    v.ulPropTag = tag;
    v.Value.lpszA = const_cast<char*>(s);
    return v;
}

SPropValue Long(ULONG tag, LONG l) {
    SPropValue v{};
    v.ulPropTag = tag;
    v.Value.l = l;
    return v;
}

TEST_F(TableTest, RestrictionsOfEveryKind) {
    SPropValue fax = Str(PR_MESSAGE_CLASS, "IPM.ORB.FAX");
    SPropValue voice = Str(PR_MESSAGE_CLASS, "IPM.ORB.VOICE");
    SPropValue size200 = Long(PR_MESSAGE_SIZE, 200);
    SPropValue faxWord = Str(PR_SUBJECT, "FAX");
    SPropValue voicePrefix = Str(PR_SUBJECT, "voice");

    // The helpers return a restriction by value, but it still points to the caller's SPropValue.
    // The values therefore stay as locals of the test until the last case has run.
    auto prop = [](ULONG relop, SPropValue* v) {
        SRestriction r{};
        r.rt = RES_PROPERTY;
        r.res.resProperty = {relop, v->ulPropTag, v};
        return r;
    };
    auto content = [](ULONG fuzzy, SPropValue* v) {
        SRestriction r{};
        r.rt = RES_CONTENT;
        r.res.resContent = {fuzzy, v->ulPropTag, v};
        return r;
    };
    auto bitmask = [](ULONG rel, ULONG mask) {
        SRestriction r{};
        r.rt = RES_BITMASK;
        // EQZ holds when no bit of the mask is set in the flags, and NEZ when at least one is.
        // With READ and HASATTACH in the mask, k2 matches NEZ by its READ bit alone.
        r.res.resBitMask = {rel, PR_MESSAGE_FLAGS, mask};
        return r;
    };
    SRestriction unread = bitmask(BMR_EQZ, MSGFLAG_READ);
    SRestriction notFax = prop(RELOP_NE, &fax);
    SRestriction notVoice = prop(RELOP_NE, &voice);
    SRestriction isVoice = prop(RELOP_EQ, &voice);
    // The array copies the restrictions, and the count given next to it in resAnd must match its
    // length.
    SRestriction unreadNeither[3] = {unread, notFax, notVoice};
    SRestriction unreadVoice[2] = {unread, isVoice};
    SRestriction eitherClass[2] = {prop(RELOP_EQ, &fax), isVoice};
    SRestriction orOfTwo{};
    orOfTwo.rt = RES_OR;
    orOfTwo.res.resOr = {2, eitherClass};
    SRestriction notOr{};
    notOr.rt = RES_NOT;
    // For k5, which has no class, both comparisons are false, so the OR is false and the NOT is
    // true. That is why this case keeps k5 while a plain NE skips it.
    notOr.res.resNot = {0, &orOfTwo};
    SRestriction exists{};
    exists.rt = RES_EXIST;
    exists.res.resExist = {0, PR_MESSAGE_CLASS, 0};
    SRestriction sizeRes{};
    sizeRes.rt = RES_SIZE;
    // The size is that of the string without its terminator: "Voice two" and "note four" have 9
    // characters and fail GT 9. Counting the terminator would make them 10 and let k2 and k4 in as
    // well.
    sizeRes.res.resSize = {RELOP_GT, PR_SUBJECT, 9};
    SRestriction compare{};
    compare.rt = RES_COMPAREPROPS;
    // A property compared with itself is equal wherever it exists, and all six rows have a size.
    compare.res.resCompareProps = {RELOP_EQ, PR_MESSAGE_SIZE, PR_MESSAGE_SIZE};
    SRestriction emptyAnd{};
    emptyAnd.rt = RES_AND;
    SRestriction emptyOr{};
    emptyOr.rt = RES_OR;
    SRestriction comment{};
    comment.rt = RES_COMMENT;
    comment.res.resComment = {0, &isVoice, nullptr};

    struct Case {
        const char* what;
        SRestriction res;
        // The expected keys in table order. For LT against "IPM.ORB.FAX", "IPM.Note" is less
        // because 'N' comes before 'O', while "ipm.orb.fax" is not, since by bytes 'i' comes after
        // 'I'.
        const char* keys;
    } cases[] = {
        {"EQ is case-sensitive", prop(RELOP_EQ, &fax), "k1"},
        {"NE skips rows lacking the property", notFax, "k2,k3,k4,k6"},
        {"LT on strings, byte-wise", prop(RELOP_LT, &fax), "k4"},
        {"GE on longs", prop(RELOP_GE, &size200), "k1,k2,k3,k6"},
        {"LE on longs", prop(RELOP_LE, &size200), "k2,k3,k4,k5"},
        {"GT on longs", prop(RELOP_GT, &size200), "k1,k6"},
        {"bitmask EQZ", unread, "k1,k3,k4,k5"},
        {"bitmask NEZ", bitmask(BMR_NEZ, MSGFLAG_READ | MSGFLAG_HASATTACH), "k2,k6"},
        {"unread, neither fax nor voice", {RES_AND, {.resAnd = {3, unreadNeither}}}, "k4"},
        {"unread voice", {RES_AND, {.resAnd = {2, unreadVoice}}}, "k3"},
        {"OR", orOfTwo, "k1,k2,k3"},
        {"NOT of OR keeps class-less rows", notOr, "k4,k5,k6"},
        {"substring without case", content(FL_SUBSTRING | FL_IGNORECASE, &faxWord), "k1,k6"},
        {"substring with case", content(FL_SUBSTRING, &faxWord), ""},
        {"prefix", content(FL_PREFIX, &voicePrefix), "k3"},
        {"prefix without case", content(FL_PREFIX | FL_IGNORECASE, &voicePrefix), "k2,k3"},
        {"full string without case", content(FL_FULLSTRING | FL_IGNORECASE, &voice), "k2,k3"},
        {"exist", exists, "k1,k2,k3,k4,k6"},
        {"size of a string", sizeRes, "k3,k5"},
        {"compare two properties", compare, "k1,k2,k3,k4,k5,k6"},
        {"empty AND is true", emptyAnd, "k1,k2,k3,k4,k5,k6"},
        {"empty OR is false", emptyOr, ""},
        {"comment evaluates its restriction", comment, "k2,k3"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Restricted(&c.res), c.keys);
        // Starts from a value that no case expects, so a count that was not written is noticed,
        // above all where zero is expected.
        ULONG count = 99;
        ASSERT_EQ(table->GetRowCount(0, &count), S_OK);
        // The number of keys is the number of commas plus one: "k1,k6" has one comma and two keys.
        // The empty list has to be treated apart, or it would count as one.
        EXPECT_EQ(count, (ULONG)(std::string(c.keys).empty() ? 0 : std::count(c.keys, c.keys + std::strlen(c.keys), ',') + 1));
    }
    EXPECT_EQ(Restricted(nullptr), "k1,k2,k3,k4,k5,k6") << "NULL removes the restriction";
}

TEST_F(TableTest, MalformedOrTooDeepRestrictionsAreRefused) {
    SRestriction nullProp{};
    nullProp.rt = RES_PROPERTY;
    nullProp.res.resProperty = {RELOP_EQ, PR_SUBJECT, nullptr};
    EXPECT_EQ(table->Restrict(&nullProp, 0), MAPI_E_INVALID_PARAMETER);
    SRestriction badType{};
    badType.rt = 77;
    EXPECT_EQ(table->Restrict(&badType, 0), MAPI_E_INVALID_PARAMETER);
    SRestriction sub{};
    sub.rt = RES_SUBRESTRICTION;
    // The inner restriction is malformed too, yet the answer is "too complex": the kind of the
    // outer one decides.
    sub.res.resSub = {PR_MESSAGE_RECIPIENTS, &badType};
    EXPECT_EQ(table->Restrict(&sub, 0), MAPI_E_TOO_COMPLEX);

    // Builds one node more than the limit. With a limit of 3 this would be NOT, NOT, NOT, EXIST.
    // The vector has its full size from the start, so the pointers between its elements stay
    // valid.
    std::vector<SRestriction> chain(NTX_MAX_RESTRICTION_DEPTH + 1);
    for (size_t i = 0; i + 1 < chain.size(); ++i) {
        chain[i].rt = RES_NOT;
        chain[i].res.resNot.lpRes = &chain[i + 1];
    }
    chain.back().rt = RES_EXIST;
    chain.back().res.resExist.ulPropTag = PR_SUBJECT;
    EXPECT_EQ(table->Restrict(&chain[0], 0), MAPI_E_TOO_COMPLEX);
    // Starting at the second node drops one level, which leaves a chain of exactly the permitted
    // depth.
    EXPECT_EQ(table->Restrict(&chain[1], 0), S_OK) << "exactly at the depth limit";
    // FindRow applies the same limit as Restrict to the restriction it is given.
    EXPECT_EQ(table->FindRow(&chain[0], BOOKMARK_BEGINNING, 0), MAPI_E_TOO_COMPLEX);
}

TEST_F(TableTest, SortIsStableCaseBlindAndDescends) {
    // The sizes put k5, k4, k1 and k6 in place, and the subject settles the tie between k2 and k3.
    // Ignoring case, "voice th" comes before "voice tw"; by bytes the capital 'V' would put k2
    // first.
    SizedSSortOrderSet(2, bySizeThenSubject) = {2, 0, 0, {{PR_MESSAGE_SIZE, TABLE_SORT_ASCEND},
                                                          {PR_SUBJECT, TABLE_SORT_ASCEND}}};
    ASSERT_EQ(table->SortTable((LPSSortOrderSet)&bySizeThenSubject, TBL_BATCH), S_OK);
    EXPECT_EQ(Keys(), "k5,k4,k3,k2,k1,k6") << "'voice three' before 'Voice two' without regard to case";

    // The sort before had k3 ahead of k2, and this one has k2 first again. So ties follow the
    // insertion order, neither the previous sort nor a reversed ascending one.
    SizedSSortOrderSet(1, bySizeDown) = {1, 0, 0, {{PR_MESSAGE_SIZE, TABLE_SORT_DESCEND}}};
    ASSERT_EQ(table->SortTable((LPSSortOrderSet)&bySizeDown, 0), S_OK);
    EXPECT_EQ(Keys(), "k6,k1,k2,k3,k4,k5") << "ties keep insertion order";

    // Ignoring case, k1 and k6 have equal classes and stay in insertion order, between "IPM.Note"
    // and the two voice rows.
    SizedSSortOrderSet(1, byClass) = {1, 0, 0, {{PR_MESSAGE_CLASS, TABLE_SORT_ASCEND}}};
    ASSERT_EQ(table->SortTable((LPSSortOrderSet)&byClass, 0), S_OK);
    EXPECT_EQ(Keys(), "k4,k1,k6,k2,k3,k5") << "rows lacking the key come last";

    // A table of a store without sorting refuses; so does an injected fault.
    TableOptions noSort;
    noSort.sortSupported = false;
    Ref<IMAPITable> plain;
    ASSERT_EQ(CreateTable(source, noSort, plain.put()), S_OK);
    EXPECT_EQ(plain->SortTable((LPSSortOrderSet)&byClass, TBL_BATCH), MAPI_E_NO_SUPPORT);
    // The number picks the call that fails, counted from here: the first sort works, the second
    // returns the given error, and the third works again.
    ntx::mapi::testing::InjectFault("SortTable", 2, MAPI_E_CALL_FAILED);
    EXPECT_EQ(table->SortTable((LPSSortOrderSet)&byClass, 0), S_OK);
    EXPECT_EQ(table->SortTable((LPSSortOrderSet)&byClass, 0), MAPI_E_CALL_FAILED);
    EXPECT_EQ(table->SortTable((LPSSortOrderSet)&byClass, 0), S_OK);
    // The fault is not tied to a table object, so it is cleared before other tests sort.
    ntx::mapi::testing::ClearFaults();
}

TEST_F(TableTest, CursorSeekPositionFindAndEnd) {
    LONG sought = 0;
    ASSERT_EQ(table->SeekRow(BOOKMARK_BEGINNING, 4, &sought), S_OK);
    EXPECT_EQ(sought, 4);
    ULONG row = 0, num = 0, den = 0;
    ASSERT_EQ(table->QueryPosition(&row, &num, &den), S_OK);
    EXPECT_EQ(row, 4u);
    EXPECT_EQ(den, 6u);
    // The count returned is the distance really moved: from row 4 of 6, a request for 10 gives 2.
    // Backward moves count as negative, so -100 from the end gives -6.
    ASSERT_EQ(table->SeekRow(BOOKMARK_CURRENT, 10, &sought), S_OK);
    EXPECT_EQ(sought, 2) << "clamped at the end";
    LPSRowSet rows = nullptr;
    ASSERT_EQ(table->QueryRows(1, 0, &rows), S_OK);
    EXPECT_EQ(rows->cRows, 0u) << "at the end: an empty set and S_OK";
    FreeProws(rows);
    ASSERT_EQ(table->SeekRow(BOOKMARK_END, -100, &sought), S_OK);
    EXPECT_EQ(sought, -6);
    EXPECT_EQ(Keys(2), "k1,k2");
    EXPECT_EQ(Keys(2), "k3,k4") << "QueryRows moves the cursor on";
    // The row is read and dropped; what matters is that the next call still returns k5.
    ASSERT_EQ(table->QueryRows(1, TBL_NOADVANCE, &rows), S_OK);
    FreeProws(rows);
    EXPECT_EQ(Keys(1), "k5") << "TBL_NOADVANCE leaves the cursor";

    BOOKMARK mark = 0;
    ASSERT_EQ(table->SeekRow(BOOKMARK_BEGINNING, 2, nullptr), S_OK);
    // The bookmark stands at index 2, which is k3, the second of the two voice rows.
    ASSERT_EQ(table->CreateBookmark(&mark), S_OK);
    SPropValue voice = Str(PR_MESSAGE_CLASS, "IPM.ORB.VOICE");
    SRestriction isVoice{};
    isVoice.rt = RES_PROPERTY;
    isVoice.res.resProperty = {RELOP_EQ, PR_MESSAGE_CLASS, &voice};
    ASSERT_EQ(table->FindRow(&isVoice, BOOKMARK_BEGINNING, 0), S_OK);
    ASSERT_EQ(table->QueryPosition(&row, &num, &den), S_OK);
    EXPECT_EQ(row, 1u);
    // The row at the origin is itself tested, so the search stops at index 2 at once. From the
    // beginning the same restriction had found k2 at index 1.
    ASSERT_EQ(table->FindRow(&isVoice, mark, 0), S_OK) << "from the bookmark (row k3)";
    ASSERT_EQ(table->QueryPosition(&row, &num, &den), S_OK);
    EXPECT_EQ(row, 2u);
    // Index 3 is k4, and no voice row follows it. Searching backward from the same place finds k3
    // at index 2.
    ASSERT_EQ(table->SeekRow(BOOKMARK_BEGINNING, 3, nullptr), S_OK);
    EXPECT_EQ(table->FindRow(&isVoice, BOOKMARK_CURRENT, 0), MAPI_E_NOT_FOUND);
    ASSERT_EQ(table->QueryPosition(&row, &num, &den), S_OK);
    EXPECT_EQ(row, 3u) << "a failed search leaves the cursor";
    EXPECT_EQ(table->FindRow(&isVoice, BOOKMARK_CURRENT, DIR_BACKWARD), S_OK);
    ASSERT_EQ(table->QueryPosition(&row, &num, &den), S_OK);
    EXPECT_EQ(row, 2u);
    EXPECT_EQ(table->FreeBookmark(mark), S_OK);
    // A freed bookmark is refused as an origin, even for a move of zero rows.
    EXPECT_EQ(table->SeekRow(mark, 0, nullptr), MAPI_E_INVALID_BOOKMARK);
    EXPECT_EQ(table->QueryRows(0, 0, &rows), MAPI_E_INVALID_PARAMETER);
    EXPECT_EQ(table->QueryRows(1, 0x100, &rows), MAPI_E_UNKNOWN_FLAGS);
}

TEST_F(TableTest, ColumnsComeInTheAskedOrderWithErrorsForMissingValues) {
    // PR_DISPLAY_TO is in none of the rows, and PR_MESSAGE_CLASS is missing from k5, the row read
    // below.
    SizedSPropTagArray(3, cols) = {3, {PR_MESSAGE_CLASS, PR_DISPLAY_TO, PR_INSTANCE_KEY}};
    ASSERT_EQ(table->SetColumns((LPSPropTagArray)&cols, 0), S_OK);
    ASSERT_EQ(table->SeekRow(BOOKMARK_BEGINNING, 4, nullptr), S_OK);
    LPSRowSet rows = nullptr;
    ASSERT_EQ(table->QueryRows(1, 0, &rows), S_OK);
    ASSERT_EQ(rows->cRows, 1u);
    const SRow& r = rows->aRow[0];
    // Missing values keep their slot, so a caller can rely on the position of a column. The slot
    // has the property's id with the type PT_ERROR, and the error code as its value.
    ASSERT_EQ(r.cValues, 3u);
    EXPECT_EQ(r.lpProps[0].ulPropTag, PROP_TAG(PT_ERROR, PROP_ID(PR_MESSAGE_CLASS))) << "k5 has no class";
    EXPECT_EQ(r.lpProps[0].Value.err, MAPI_E_NOT_FOUND);
    EXPECT_EQ(r.lpProps[1].ulPropTag, PROP_TAG(PT_ERROR, PROP_ID(PR_DISPLAY_TO)));
    EXPECT_EQ(r.lpProps[2].ulPropTag, PR_INSTANCE_KEY);
    // r refers into this row set, so it is freed after the last check on r.
    FreeProws(rows);
    LPSPropTagArray got = nullptr;
    ASSERT_EQ(table->QueryColumns(0, &got), S_OK);
    ASSERT_EQ(got->cValues, 3u);
    // The column list keeps the tag as it was asked for, although the rows return an error in that
    // column.
    EXPECT_EQ(got->aulPropTag[1], PR_DISPLAY_TO);
    MAPIFreeBuffer(got);
    EXPECT_EQ(table->SetColumns(nullptr, 0), MAPI_E_INVALID_PARAMETER);
}

TEST_F(TableTest, QueryAllRowsAppliesEverythingAndHonoursTheLimit) {
    SPropValue voice = Str(PR_MESSAGE_CLASS, "IPM.ORB.VOICE");
    SRestriction notVoice{};
    notVoice.rt = RES_PROPERTY;
    // NE passes over k5, which has no class, so k1, k4 and k6 remain.
    notVoice.res.resProperty = {RELOP_NE, PR_MESSAGE_CLASS, &voice};
    SizedSPropTagArray(1, cols) = {1, {PR_SUBJECT}};
    SizedSSortOrderSet(1, bySubject) = {1, 0, 0, {{PR_SUBJECT, TABLE_SORT_ASCEND}}};
    // The cursor is put at the end first, to show that HrQueryAllRows starts from the beginning by
    // itself.
    ASSERT_EQ(table->SeekRow(BOOKMARK_END, 0, nullptr), S_OK);
    LPSRowSet rows = nullptr;
    ASSERT_EQ(HrQueryAllRows(table.get(), (LPSPropTagArray)&cols, &notVoice, (LPSSortOrderSet)&bySubject, 0, &rows), S_OK);
    ASSERT_EQ(rows->cRows, 3u);
    // "fax one" comes before "Fax six" because 'o' precedes 's' once case is ignored; by bytes the
    // capital 'F' would come first. The zero passed as the limit above means no limit.
    EXPECT_STREQ(rows->aRow[0].lpProps[0].Value.lpszA, "fax one");
    EXPECT_STREQ(rows->aRow[1].lpProps[0].Value.lpszA, "Fax six");
    EXPECT_STREQ(rows->aRow[2].lpProps[0].Value.lpszA, "note four");
    FreeProws(rows);
    rows = nullptr;
    // The notVoice restriction from the call before is still in force, so three rows are left and
    // a limit of 3 is just enough.
    ASSERT_EQ(HrQueryAllRows(table.get(), nullptr, nullptr, nullptr, 3, &rows), S_OK)
        << "without a restriction the table keeps its own";
    EXPECT_EQ(rows->cRows, 3u);
    FreeProws(rows);
    rows = nullptr;
    ASSERT_EQ(table->Restrict(nullptr, 0), S_OK);
    // One row over the limit is an error with no partial result, while a limit equal to the row
    // count, as below, succeeds.
    EXPECT_EQ(HrQueryAllRows(table.get(), nullptr, nullptr, nullptr, 5, &rows), MAPI_E_TABLE_TOO_BIG);
    EXPECT_EQ(rows, nullptr);
    ASSERT_EQ(HrQueryAllRows(table.get(), nullptr, nullptr, nullptr, 6, &rows), S_OK);
    EXPECT_EQ(rows->cRows, 6u);
    FreeProws(rows);
}

// Records table events as "ADDED k7 after k6" lines.
class RecordingSink : public ObjectBase<IMAPIAdviseSink> {
public:
    RecordingSink() : ObjectBase<IMAPIAdviseSink>({&IID_IMAPIAdviseSink}) {}
    ULONG OnNotify(ULONG n, LPNOTIFICATION notifs) override {
        // Calls come on the notification thread while the test reads the events from its own, so
        // both sides take mu.
        std::lock_guard<std::mutex> lock(mu);
        for (ULONG i = 0; i < n; ++i) {
            const TABLE_NOTIFICATION& t = notifs[i].info.tab;
            auto key = [](const SPropValue& v) {
                // A prior key of another tag means that the row is now the first one, and is
                // written as "-".
                if (v.ulPropTag != PR_INSTANCE_KEY) return std::string("-");
                return std::string((const char*)v.Value.bin.lpb, v.Value.bin.cb);
            };
            std::string line;
            switch (t.ulTableEvent) {
                case TABLE_ROW_ADDED: line = "ADDED " + key(t.propIndex) + " after " + key(t.propPrior); break;
                case TABLE_ROW_DELETED: line = "DELETED " + key(t.propIndex); break;
                case TABLE_ROW_MODIFIED: line = "MODIFIED " + key(t.propIndex) + " after " + key(t.propPrior); break;
                case TABLE_CHANGED: line = "CHANGED"; break;
                case TABLE_RELOAD: line = "RELOAD"; break;
                default: line = "?";
            }
            if (t.ulTableEvent == TABLE_ROW_ADDED || t.ulTableEvent == TABLE_ROW_MODIFIED) {
                const SPropValue* s = PpropFindProp(t.row.lpProps, t.row.cValues, PR_SUBJECT);
                line += s ? std::string(" '") + s->Value.lpszA + "'" : " (no subject)";
            }
            events.push_back(line);
            // Once one call has come on another thread the flag stays false, so a single check at
            // the end covers all calls.
            onNotifyThread = onNotifyThread && OnNotificationThread();
        }
        return 0;
    }
    std::vector<std::string> Take() {
        // Waits until pending notifications have been delivered. This must come before the lock:
        // with mu held, OnNotify could not go on and the flush would wait for it without end.
        FlushNotifications();
        std::lock_guard<std::mutex> lock(mu);
        auto out = std::move(events);
        // A vector that was moved from has no specified content, so it is cleared before it is
        // used again.
        events.clear();
        return out;
    }
    std::mutex mu;
    std::vector<std::string> events;
    bool onNotifyThread = true;
};

TEST_F(TableTest, AdvisedTablesReportExactRowEvents) {
    SPropValue fax = Str(PR_MESSAGE_CLASS, "IPM.ORB.FAX");
    SRestriction notFax{};
    notFax.rt = RES_PROPERTY;
    notFax.res.resProperty = {RELOP_NE, PR_MESSAGE_CLASS, &fax};
    ASSERT_EQ(table->Restrict(&notFax, 0), S_OK);  // k2,k3,k4,k6
    Ref<RecordingSink> sink(new RecordingSink());
    ULONG conn = 0;
    ASSERT_EQ(table->Advise(fnevTableModified, sink.get(), &conn), S_OK);
    EXPECT_GT(conn, 0u);

    Msg added = {"k7", "IPM.Note", 0, "new seven", 10};
    auto v = RowOf(added);
    // New rows go to the end, so the row before k7 is k6, the last one that passes the
    // restriction.
    ASSERT_EQ(source->Upsert((ULONG)v.size(), v.data()), S_OK);
    EXPECT_EQ(sink->Take(), std::vector<std::string>{"ADDED k7 after k6 'new seven'"});

    ASSERT_TRUE(source->Remove("k3"));
    EXPECT_EQ(sink->Take(), std::vector<std::string>{"DELETED k3"});

    Msg renamed = {"k4", "IPM.Note", 0, "note renamed", 100};
    v = RowOf(renamed);
    // An Upsert with a known key keeps the row's place. The prior key is k2, because k3 was
    // removed and k1 is hidden as a fax.
    ASSERT_EQ(source->Upsert((ULONG)v.size(), v.data()), S_OK);
    EXPECT_EQ(sink->Take(), std::vector<std::string>{"MODIFIED k4 after k2 'note renamed'"});

    // Leaving and entering the restriction are a deletion and an addition.
    Msg becomesFax = {"k2", "IPM.ORB.FAX", MSGFLAG_READ, "Voice two", 200};
    v = RowOf(becomesFax);
    ASSERT_EQ(source->Upsert((ULONG)v.size(), v.data()), S_OK);
    EXPECT_EQ(sink->Take(), std::vector<std::string>{"DELETED k2"});
    Msg becomesNote = {"k1", "IPM.Note", 0, "fax one", 300};
    v = RowOf(becomesNote);
    // k1 still holds the first place in the source, so on entering the view it has no row before
    // it and the prior key is "-".
    ASSERT_EQ(source->Upsert((ULONG)v.size(), v.data()), S_OK);
    EXPECT_EQ(sink->Take(), std::vector<std::string>{"ADDED k1 after - 'fax one'"});

    // A change outside the restriction says nothing; a reload says so.
    Msg stillFax = {"k2", "IPM.ORB.FAX", 0, "Voice two", 200};
    v = RowOf(stillFax);
    ASSERT_EQ(source->Upsert((ULONG)v.size(), v.data()), S_OK);
    EXPECT_TRUE(sink->Take().empty());
    source->Reload();
    EXPECT_EQ(sink->Take(), std::vector<std::string>{"RELOAD"});
    EXPECT_TRUE(sink->onNotifyThread) << "sinks run on the notification thread";

    ASSERT_EQ(table->Unadvise(conn), S_OK);
    EXPECT_EQ(table->Unadvise(conn), MAPI_E_NOT_FOUND);
    // k1 has been visible since its class changed, so with the sink still advised this would have
    // given a DELETED line.
    ASSERT_TRUE(source->Remove("k1"));
    EXPECT_TRUE(sink->Take().empty()) << "no call after Unadvise";
}

TEST_F(TableTest, ABigChangeIsReportedAsOneTableChanged) {
    Ref<RecordingSink> sink(new RecordingSink());
    ULONG conn = 0;
    ASSERT_EQ(table->Advise(fnevTableModified, sink.get(), &conn), S_OK);
    std::vector<RowPtr> rows;
    // Sized once so that the strings stay where they are: each Msg holds a bare pointer into its
    // key.
    std::vector<std::string> keys(150);
    for (size_t i = 0; i < keys.size(); ++i) {
        keys[i] = "n" + std::to_string(i);
        Msg m = {keys[i].c_str(), "IPM.Note", 0, "bulk", 1};
        auto v = RowOf(m);
        rows.push_back(Row::Make((ULONG)v.size(), v.data()));
    }
    // Assign replaces the whole content. The six first rows are gone, so the count is 150 and not
    // 156, and the sink gets one CHANGED instead of a line for each row.
    source->Assign(std::move(rows));
    EXPECT_EQ(sink->Take(), std::vector<std::string>{"CHANGED"});
    ULONG count = 0;
    ASSERT_EQ(table->GetRowCount(0, &count), S_OK);
    EXPECT_EQ(count, 150u);
}

// A sink that unadvises itself from inside its call must not wait for itself.
class SelfRemovingSink : public ObjectBase<IMAPIAdviseSink> {
public:
    SelfRemovingSink() : ObjectBase<IMAPIAdviseSink>({&IID_IMAPIAdviseSink}) {}
    ULONG OnNotify(ULONG, LPNOTIFICATION) override {
        ++calls;
        // Runs on the notification thread, inside the very call that Unadvise would otherwise wait
        // for. The result is kept for the test to check on its own thread.
        if (table) result = table->Unadvise(conn);
        return 0;
    }
    // A plain pointer that holds no reference; the fixture's table outlives the calls made here.
    IMAPITable* table = nullptr;
    ULONG conn = 0;
    // Starts as a failure, so S_OK can come from nothing but the Unadvise inside the call.
    HRESULT result = E_FAIL;
    int calls = 0;
};

TEST_F(TableTest, UnadviseFromInsideTheSinkDoesNotDeadlock) {
    Ref<SelfRemovingSink> sink(new SelfRemovingSink());
    ASSERT_EQ(table->Advise(fnevTableModified, sink.get(), &sink->conn), S_OK);
    // Both conn and table are set before the first change, so the sink finds them filled when it
    // is called.
    sink->table = table.get();
    ASSERT_TRUE(source->Remove("k1"));
    FlushNotifications();
    EXPECT_EQ(sink->result, S_OK);
    ASSERT_TRUE(source->Remove("k2"));
    FlushNotifications();
    // The second removal must not reach the sink, so the count stays at one.
    EXPECT_EQ(sink->calls, 1);
}

// A sink that holds its call until released, to show that Unadvise waits.
class BlockingSink : public ObjectBase<IMAPIAdviseSink> {
public:
    BlockingSink() : ObjectBase<IMAPIAdviseSink>({&IID_IMAPIAdviseSink}) {}
    ULONG OnNotify(ULONG, LPNOTIFICATION) override {
        std::unique_lock<std::mutex> lock(mu);
        entered = true;
        cv.notify_all();
        // Waiting gives up mu, so the test can take it to see entered and to set released. The
        // condition is checked again after each wake-up, which covers a release that came early.
        cv.wait(lock, [&] { return released; });
        order.push_back("call ended");
        return 0;
    }
    std::mutex mu;
    std::condition_variable cv;
    bool entered = false, released = false;
    std::vector<std::string> order;
};

TEST_F(TableTest, UnadviseWaitsForTheCallInProgress) {
    Ref<BlockingSink> sink(new BlockingSink());
    ULONG conn = 0;
    ASSERT_EQ(table->Advise(fnevTableModified, sink.get(), &conn), S_OK);
    // Returns although the sink will block, because the sink is called on another thread.
    ASSERT_TRUE(source->Remove("k1"));
    {
        std::unique_lock<std::mutex> lock(sink->mu);
        // Goes on once the sink is inside its call, so that Unadvise meets a call that has not
        // ended.
        sink->cv.wait(lock, [&] { return sink->entered; });
    }
    std::atomic<bool> started{false};
    std::thread other([&] {
        started = true;
        EXPECT_EQ(table->Unadvise(conn), S_OK);
        // Taken after Unadvise has returned. As the sink adds its entry before it leaves the call,
        // "unadvised" can come first only if Unadvise did not wait.
        std::lock_guard<std::mutex> lock(sink->mu);
        sink->order.push_back("unadvised");
    });
    while (!started) std::this_thread::yield();
    {
        std::lock_guard<std::mutex> lock(sink->mu);
        sink->released = true;
        sink->cv.notify_all();
    }
    // After the join no other thread adds entries, so order can be read without the lock.
    other.join();
    EXPECT_EQ(sink->order, (std::vector<std::string>{"call ended", "unadvised"}));
    ASSERT_TRUE(source->Remove("k2"));
    FlushNotifications();
    EXPECT_EQ(sink->order.size(), 2u) << "no call after Unadvise";
}

TEST_F(TableTest, ChangesAndReadsFromSeveralThreads) {
    Ref<RecordingSink> sink(new RecordingSink());
    ULONG conn = 0;
    ASSERT_EQ(table->Advise(fnevTableModified, sink.get(), &conn), S_OK);
    // Sized before the writer starts, so no string moves while a Msg points to it.
    std::vector<std::string> keys(60);
    std::thread writer([&] {
        for (size_t i = 0; i < keys.size(); ++i) {
            keys[i] = "w" + std::to_string(i);
            Msg m = {keys[i].c_str(), "IPM.Note", (ULONG)(i % 2), "written", (LONG)i};
            auto v = RowOf(m);
            EXPECT_EQ(source->Upsert((ULONG)v.size(), v.data()), S_OK);
            // Removes i = 0, 3, ... 57, which is 20 of the 60 rows, and leaves the 40 that the
            // final count expects.
            if (i % 3 == 0) source->Remove(keys[i]);
        }
    });
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&] {
            SRestriction unread{};
            unread.rt = RES_BITMASK;
            unread.res.resBitMask = {BMR_EQZ, PR_MESSAGE_FLAGS, MSGFLAG_READ};
            for (int i = 0; i < 60; ++i) {
                // Each reader has its own table over the shared source, so its restriction and
                // cursor do not disturb the others. The shared table is asked for its row count
                // alone.
                Ref<IMAPITable> own;
                EXPECT_EQ(CreateTable(source, TableOptions(), own.put()), S_OK);
                EXPECT_EQ(own->Restrict(&unread, 0), S_OK);
                LPSRowSet rows = nullptr;
                // The number of rows depends on how far the writer has come, so the success of the
                // call is all that is checked.
                EXPECT_EQ(HrQueryAllRows(own.get(), nullptr, nullptr, nullptr, 0, &rows), S_OK);
                FreeProws(rows);
                ULONG n = 0;
                EXPECT_EQ(table->GetRowCount(0, &n), S_OK);
            }
        });
    writer.join();
    for (auto& r : readers) r.join();
    // Called for its flush, which lets pending events reach the sink before the last checks; the
    // lines themselves are dropped.
    sink->Take();
    ULONG count = 0;
    ASSERT_EQ(table->GetRowCount(0, &count), S_OK);
    EXPECT_EQ(count, 6u + 40u) << "the six first rows and the written ones not removed";
    ASSERT_EQ(table->Unadvise(conn), S_OK);
}

}  // namespace
