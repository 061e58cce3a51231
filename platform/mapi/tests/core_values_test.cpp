// Memory blocks and property values: the allocator's chains and refusals,
// the property rules of the layer's property bags over every stored type,
// and the value helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mapix.h"
#include "provider.h"

using namespace ntx::mapi;

namespace {

TEST(MapiMemory, ChildrenGoWithTheirRootAndForeignPointersAreRefused) {
    void* root = nullptr;
    ASSERT_EQ(MAPIAllocateBuffer(16, &root), S_OK);
    // Index 15 is the last byte of the 16 asked for.
    EXPECT_EQ(((unsigned char*)root)[15], 0) << "blocks are zero-filled";
    void* child = nullptr;
    ASSERT_EQ(MAPIAllocateMore(32, root, &child), S_OK);
    void* grandChild = nullptr;
    ASSERT_EQ(MAPIAllocateMore(8, child, &grandChild), S_OK) << "a child may parent further blocks of its root";

    int notOurs = 0;
    // The out pointers start as non-null here and for the oversized block below, so the null
    // checks prove that a refused call clears them.
    void* out = &notOurs;
    EXPECT_EQ(MAPIAllocateMore(8, &notOurs, &out), MAPI_E_INVALID_PARAMETER);
    EXPECT_EQ(out, nullptr);
    EXPECT_NE(MAPIFreeBuffer(&notOurs), 0u) << "a foreign pointer is refused, not freed";
    EXPECT_NE(MAPIFreeBuffer(child), 0u) << "a child is freed only with its root";
    std::memset(child, 0x5A, 32);  // still ours: the sanitizer would flag a freed block
    EXPECT_EQ(MAPIFreeBuffer(root), 0u);  // frees the children too (the leak checker sees the rest)
    EXPECT_EQ(MAPIFreeBuffer(nullptr), 0u);

    void* big = &notOurs;
    // One byte above the limit is the smallest size that must be refused.
    EXPECT_EQ(MAPIAllocateBuffer(NTX_MAPI_MAX_BLOCK + 1, &big), MAPI_E_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(big, nullptr);
}

// One value of each stored type, with its own data.
struct TypedValue {
    const char* name;
    SPropValue value;
};

// The values point into static arrays, so they stay valid after the return and when the vector is
// copied. The tags, types and order are what the round trip test compares by index.
std::vector<TypedValue> EveryStoredType() {
    // The zero in front would cut the data short if it were copied as a string.
    static BYTE bytes[] = {0, 1, 2, 0xFF};
    static GUID guid = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
    static char s1[] = "first", s2[] = "", s3[] = "dritte \xC3\xA4";
    static LPSTR strings[] = {s1, s2, s3};
    // The second element has a length of zero but a valid pointer.
    static SBinary bins[] = {{4, bytes}, {0, bytes}};
    // The size is fixed before set() is used, because set() hands out pointers into the vector and
    // growing it would make them dangle.
    std::vector<TypedValue> v(10);
    // Clears slot i, gives it the tag and returns its value union. The caller then fills the
    // member that belongs to the type of the tag.
    auto set = [&](int i, const char* name, ULONG tag) {
        v[i].name = name;
        v[i].value = SPropValue{};
        v[i].value.ulPropTag = tag;
        return &v[i].value.Value;
    };
    set(0, "I2", PROP_TAG(PT_I2, 0x6800))->i = -1234;
    set(1, "LONG", PR_MESSAGE_FLAGS)->l = -7;
    set(2, "BOOLEAN", PR_RTF_IN_SYNC)->b = 1;
    set(3, "I8", PROP_TAG(PT_I8, 0x6801))->li.QuadPart = -(1LL << 40);
    set(4, "STRING8", PR_SUBJECT)->lpszA = s3;
    auto* ft = set(5, "SYSTIME", PR_CLIENT_SUBMIT_TIME);
    // Both halves are set, and the low one has its top bit on, so mixing up the halves or reading
    // them as signed numbers shows in the comparison.
    ft->ft.dwLowDateTime = 0xDEADBEEF;
    ft->ft.dwHighDateTime = 0x01D00000;
    set(6, "CLSID", PROP_TAG(PT_CLSID, 0x6802))->lpguid = &guid;
    auto* bin = set(7, "BINARY", PR_ATTACH_RENDERING);
    bin->bin.cb = 4;
    bin->bin.lpb = bytes;
    auto* mvs = set(8, "MV_STRING8", PROP_TAG(PT_MV_STRING8, 0x6803));
    mvs->MVszA.cValues = 3;
    mvs->MVszA.lppszA = strings;
    auto* mvb = set(9, "MV_BINARY", PROP_TAG(PT_MV_BINARY, 0x6804));
    mvb->MVbin.cValues = 2;
    mvb->MVbin.lpbin = bins;
    return v;
}

// The values go into the bag, come back through GetProps, and from there are copied in two ways:
// flat into a caller's buffer and into a new allocation. All three results must equal the source
// values.
TEST(MapiValues, EveryStoredTypeRoundTripsThroughABagAndTheCopyHelpers) {
    auto values = EveryStoredType();
    PropMap bag;
    std::vector<SPropValue> arr;
    for (auto& t : values) arr.push_back(t.value);
    LPSPropProblemArray problems = nullptr;
    ASSERT_EQ(bag.SetProps((ULONG)arr.size(), arr.data(), &problems), S_OK);
    EXPECT_EQ(problems, nullptr);

    ULONG n = 0;
    LPSPropValue got = nullptr;
    // A null tag array asks for everything. The loop below pairs got[i] with values[i], so it
    // relies on the bag giving values back in the order they were set.
    ASSERT_EQ(bag.GetProps(nullptr, 0, &n, &got), S_OK);
    ASSERT_EQ(n, values.size());
    // Deep copies: the sources may change afterwards.
    ULONG cb = 0;
    // The count covers the array and the data its values point to. It has to come first, since
    // ScCopyProps gets a bare buffer and is not told its size.
    ASSERT_EQ(ScCountProps((int)n, got, &cb), S_OK);
    std::vector<unsigned char> flat(cb);
    ASSERT_EQ(ScCopyProps((int)n, got, flat.data(), nullptr), S_OK);
    LPSPropValue dup = nullptr;
    // The copy is made with the allocator passed in, so one MAPIFreeBuffer on dup is enough, as it
    // is for got.
    ASSERT_EQ(ScDupPropset((int)n, got, MAPIAllocateBuffer, &dup), S_OK);
    for (size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE(values[i].name);
        EXPECT_EQ(got[i].ulPropTag, values[i].value.ulPropTag);
        // Zero means equal here, as with strcmp.
        EXPECT_EQ(ComparePropValues(got[i], values[i].value), 0);
        EXPECT_EQ(ComparePropValues(((LPSPropValue)flat.data())[i], values[i].value), 0);
        EXPECT_EQ(ComparePropValues(dup[i], values[i].value), 0);
    }
    MAPIFreeBuffer(dup);
    MAPIFreeBuffer(got);
}

TEST(MapiValues, GetPropsMarksMissingAndOversizedValuesAsErrors) {
    PropMap bag;
    ASSERT_EQ(bag.SetString(PR_SUBJECT, "hello"), S_OK);
    // 1,048,577 bytes, one more than 1 MiB. Setting it succeeds: the limit applies when the value
    // is read through GetProps, not when it is stored.
    std::string big((1u << 20) + 1, 'x');
    ASSERT_EQ(bag.SetString(PR_BODY, big), S_OK);
    // A second bag that GetProps takes as its last argument. PR_OBJECT_TYPE is set only here, so
    // finding it in v[3] shows that this bag is searched as well.
    PropMap computed;
    ASSERT_EQ(computed.SetLong(PR_OBJECT_TYPE, MAPI_MESSAGE), S_OK);

    // One tag for each outcome, in this order: found, missing, too large, found in the computed
    // bag, and present under another type.
    SizedSPropTagArray(5, tags) = {5, {PR_SUBJECT, PR_DISPLAY_TO, PR_BODY, PR_OBJECT_TYPE,
                                       CHANGE_PROP_TYPE(PR_SUBJECT, PT_LONG)}};
    ULONG n = 0;
    LPSPropValue v = nullptr;
    // The warning means that at least one slot holds an error. The result still has five slots in
    // the order asked, so callers can go by index but must look at the type before using a value.
    ASSERT_EQ(bag.GetProps((LPSPropTagArray)&tags, 0, &n, &v, &computed), MAPI_W_ERRORS_RETURNED);
    ASSERT_EQ(n, 5u);
    EXPECT_STREQ(v[0].Value.lpszA, "hello");
    // A failed slot keeps the property id and gets the type PT_ERROR, with the reason in
    // Value.err.
    EXPECT_EQ(v[1].ulPropTag, PROP_TAG(PT_ERROR, PROP_ID(PR_DISPLAY_TO)));
    EXPECT_EQ(v[1].Value.err, MAPI_E_NOT_FOUND);
    EXPECT_EQ(v[2].ulPropTag, PROP_TAG(PT_ERROR, PROP_ID(PR_BODY)));
    EXPECT_EQ(v[2].Value.err, MAPI_E_NOT_ENOUGH_MEMORY) << "values above 1 MiB are read as streams";
    EXPECT_EQ(v[3].Value.l, (LONG)MAPI_MESSAGE);
    EXPECT_EQ(v[4].ulPropTag, PROP_TAG(PT_ERROR, PROP_ID(PR_SUBJECT))) << "asked with another type";
    MAPIFreeBuffer(v);

    // Asking for wide strings fails the call as a whole instead of marking single slots.
    EXPECT_EQ(bag.GetProps((LPSPropTagArray)&tags, MAPI_UNICODE, &n, &v), MAPI_E_BAD_CHARWIDTH);
}

// All cases go through one SetProps call, so the test also shows that a refused value does not
// stop those after it. The index of a case in the array is the key to its entry in the problem
// list.
TEST(MapiValues, SetPropsReportsEachRefusedValueAndKeepsTheOthers) {
    static BYTE one = 1;
    static WCHAR wide[] = {'a', 0};
    static char text[] = "kept";
    struct Case {
        const char* what;
        SPropValue value;
        // S_OK stands for no entry in the problem list. That also covers PR_NULL, which is dropped
        // without a report.
        SCODE problem;  // S_OK: stored
    };
    auto val = [](ULONG tag) {
        SPropValue v{};
        v.ulPropTag = tag;
        return v;
    };
    std::vector<Case> cases;
    {
        SPropValue v = val(PR_SUBJECT);
        v.Value.lpszA = text;
        cases.push_back({"plain string", v, S_OK});
    }
    cases.push_back({"PR_NULL is ignored", val(PR_NULL), S_OK});
    {
        SPropValue v = val(PR_ENTRYID);
        // The data is valid, so the only ground for refusal is the callback given to SetProps.
        v.Value.bin = {1, &one};
        cases.push_back({"computed", v, MAPI_E_COMPUTED});
    }
    {
        // The id is the one stored by the first case and only the type differs. The check for
        // "kept" at the end shows that the earlier string survives.
        SPropValue v = val(CHANGE_PROP_TYPE(PR_SUBJECT, PT_LONG));
        v.Value.l = 3;
        cases.push_back({"type mismatch with the property's type", v, MAPI_E_INVALID_TYPE});
    }
    {
        SPropValue v = val(PROP_TAG(PT_UNICODE, 0x6810));
        v.Value.lpszW = wide;
        cases.push_back({"wide string", v, MAPI_E_BAD_CHARWIDTH});
    }
    {
        SPropValue v = val(PROP_TAG(PT_DOUBLE, 0x6811));
        v.Value.dbl = 1.5;
        cases.push_back({"unsupported type", v, MAPI_E_INVALID_TYPE});
    }
    {
        SPropValue v = val(PROP_TAG(PT_BINARY, 0x6812));
        // The length claims 268,435,457 bytes but just one exists, so any attempt to copy the data
        // would read far out of bounds.
        v.Value.bin = {(256u << 20) + 1, &one};  // refused before the data is read
        cases.push_back({"above 256 MiB", v, MAPI_E_TOO_BIG});
    }
    {
        SPropValue v = val(PROP_TAG(PT_STRING8, 0x6813));
        v.Value.lpszA = nullptr;
        cases.push_back({"NULL string", v, MAPI_E_INVALID_PARAMETER});
    }
    std::vector<SPropValue> arr;
    for (auto& c : cases) arr.push_back(c.value);

    PropMap bag;
    LPSPropProblemArray problems = nullptr;
    // The call returns S_OK although six values are refused, so callers must look at the problem
    // list. The callback decides which tags count as computed, here by id alone, whatever the
    // type.
    ASSERT_EQ(bag.SetProps((ULONG)arr.size(), arr.data(), &problems,
                           [](ULONG tag) { return PROP_ID(tag) == PROP_ID(PR_ENTRYID); }),
              S_OK);
    ASSERT_NE(problems, nullptr);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        // Stays S_OK if no problem names this index, which is what the accepted cases expect.
        SCODE found = S_OK;
        for (ULONG p = 0; p < problems->cProblem; ++p)
            if (problems->aProblem[p].ulIndex == i) {
                found = problems->aProblem[p].scode;
                // The problem carries the tag as the caller gave it, with the caller's type.
                EXPECT_EQ(problems->aProblem[p].ulPropTag, cases[i].value.ulPropTag);
            }
        EXPECT_EQ(found, cases[i].problem);
    }
    MAPIFreeBuffer(problems);
    // Of the eight cases six are refused and PR_NULL is ignored, which leaves the subject.
    EXPECT_EQ(bag.Size(), 1u) << "only the valid value is stored";
    ASSERT_NE(bag.Get(PR_SUBJECT), nullptr);
    EXPECT_STREQ(bag.Get(PR_SUBJECT)->Value.lpszA, "kept");
}

TEST(MapiValues, ComparisonsFollowTheTableRules) {
    // The cast is needed because the value holds a non-const pointer. The string is not copied, so
    // it must outlive the value.
    auto str = [](const char* s) {
        SPropValue v{};
        v.ulPropTag = PR_SUBJECT;
        v.Value.lpszA = const_cast<char*>(s);
        return v;
    };
    SPropValue a = str("Apple"), b = str("apple"), c = str("banana");
    // 'A' is 0x41 and 'a' is 0x61, so upper case sorts first.
    EXPECT_LT(ComparePropValues(a, b), 0) << "byte-wise, case-sensitive";
    EXPECT_EQ(ComparePropValues(a, b, true), 0) << "ASCII case folding";
    EXPECT_LT(ComparePropValues(b, c), 0);
    EXPECT_TRUE(FPropCompareProp(&a, RELOP_NE, &b));
    SPropValue neg{}, pos{};
    neg.ulPropTag = pos.ulPropTag = PR_IMPORTANCE;
    // Read as unsigned, -1 would be 4294967295 and the less-than test below would fail.
    neg.Value.l = -1;
    pos.Value.l = 1;
    EXPECT_TRUE(FPropCompareProp(&neg, RELOP_LT, &pos)) << "longs compare as signed numbers";
    EXPECT_FALSE(FPropCompareProp(&neg, RELOP_EQ, &a)) << "different types never compare equal";

    SPropValue pat = str("PP");
    // "PP" matches the "pp" in "Apple" only when case is ignored, as the next check without the
    // flag confirms.
    EXPECT_TRUE(FPropContainsProp(&a, &pat, FL_SUBSTRING | FL_IGNORECASE));
    EXPECT_FALSE(FPropContainsProp(&a, &pat, FL_SUBSTRING));
    SPropValue pre = str("app");
    EXPECT_TRUE(FPropContainsProp(&b, &pre, FL_PREFIX));
    // The same pattern that passes as a prefix fails here, since a full match needs all of
    // "apple".
    EXPECT_FALSE(FPropContainsProp(&b, &pre, FL_FULLSTRING));
}

// A minimal IMAPIProp over a bag, for the single-property helpers.
class BagProp : public ObjectBase<IMAPIProp> {
public:
    BagProp() : ObjectBase<IMAPIProp>({&IID_IMAPIProp}) {}
    PropMap bag;
    HRESULT GetLastError(HRESULT, ULONG, LPMAPIERROR*) override { return MAPI_E_NO_SUPPORT; }
    HRESULT SaveChanges(ULONG) override { return S_OK; }
    HRESULT GetProps(LPSPropTagArray t, ULONG f, ULONG* n, LPSPropValue* v) override { return bag.GetProps(t, f, n, v); }
    HRESULT GetPropList(ULONG f, LPSPropTagArray* t) override { return bag.GetPropList(f, t); }
    HRESULT OpenProperty(ULONG, LPCIID, ULONG, ULONG, LPUNKNOWN*) override { return MAPI_E_NO_SUPPORT; }
    HRESULT SetProps(ULONG n, LPSPropValue v, LPSPropProblemArray* p) override {
        // Makes PR_ENTRYID read only for callers. The whole tag is compared, so the same id with
        // another type would not count as computed.
        return bag.SetProps(n, v, p, [](ULONG tag) { return tag == PR_ENTRYID; });
    }
    HRESULT DeleteProps(LPSPropTagArray t, LPSPropProblemArray* p) override { return bag.DeleteProps(t, p); }
    HRESULT CopyTo(ULONG, LPCIID, LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG,
                   LPSPropProblemArray*) override { return MAPI_E_NO_SUPPORT; }
    HRESULT CopyProps(LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG,
                      LPSPropProblemArray*) override { return MAPI_E_NO_SUPPORT; }
    HRESULT GetNamesFromIDs(LPSPropTagArray*, LPGUID, ULONG, ULONG*, LPMAPINAMEID**) override {
        return MAPI_E_NO_SUPPORT;
    }
    HRESULT GetIDsFromNames(ULONG, LPMAPINAMEID*, ULONG, LPSPropTagArray*) override { return MAPI_E_NO_SUPPORT; }
};

TEST(MapiValues, OnePropertyHelpersTurnErrorsIntoResults) {
    Ref<BagProp> obj(new BagProp());
    SPropValue v{};
    v.ulPropTag = PR_MESSAGE_CLASS;
    v.Value.lpszA = const_cast<char*>("IPM.Note");
    ASSERT_EQ(HrSetOneProp(obj.get(), &v), S_OK);
    LPSPropValue got = nullptr;
    ASSERT_EQ(HrGetOneProp(obj.get(), PR_MESSAGE_CLASS, &got), S_OK);
    EXPECT_STREQ(got->Value.lpszA, "IPM.Note");
    MAPIFreeBuffer(got);
    // Set to a non-null address first, so that the null check after the failed call means
    // something.
    got = reinterpret_cast<LPSPropValue>(&v);
    EXPECT_EQ(HrGetOneProp(obj.get(), PR_SUBJECT, &got), MAPI_E_NOT_FOUND);
    EXPECT_EQ(got, nullptr) << "no PT_ERROR value is handed out";
    EXPECT_TRUE(FPropExists(obj.get(), PR_MESSAGE_CLASS));
    // PT_UNSPECIFIED asks for the id under whatever type it has.
    EXPECT_TRUE(FPropExists(obj.get(), CHANGE_PROP_TYPE(PR_MESSAGE_CLASS, PT_UNSPECIFIED)));
    EXPECT_FALSE(FPropExists(obj.get(), PR_SUBJECT));

    SPropValue eid{};
    static BYTE b = 1;
    eid.ulPropTag = PR_ENTRYID;
    eid.Value.bin = {1, &b};
    // SetProps itself reports this in its problem list, and the helper has to turn that entry into
    // the return code.
    EXPECT_EQ(HrSetOneProp(obj.get(), &eid), MAPI_E_COMPUTED) << "the problem becomes the result";
}

TEST(MapiValues, OneOffEntryIdsRoundTripAndMalformedOnesAreRefused) {
    ULONG cb = 0;
    LPENTRYID eid = nullptr;
    ASSERT_EQ(NtxMakeOneOffEntryID("Ann Smith", "NORVEL", "5551234@FAX", 0, &cb, &eid), S_OK);
    LPSTR d = nullptr, t = nullptr, a = nullptr;
    ASSERT_EQ(NtxParseOneOffEntryID(cb, eid, &d, &t, &a), S_OK);
    EXPECT_STREQ(d, "Ann Smith");
    EXPECT_STREQ(t, "NORVEL");
    EXPECT_STREQ(a, "5551234@FAX");
    // The three strings are allocated separately, so each is freed by itself.
    MAPIFreeBuffer(d);
    MAPIFreeBuffer(t);
    MAPIFreeBuffer(a);

    ULONG type = 0;
    LPUNKNOWN unk = nullptr;
    ASSERT_EQ(OpenOneOffEntry(cb, eid, &type, &unk), S_OK);
    EXPECT_EQ(type, (ULONG)MAPI_MAILUSER);
    // The object comes back as a plain IUnknown. The type checked just before is what allows this
    // cast.
    auto* user = static_cast<IMailUser*>(unk);
    LPSPropValue key = nullptr;
    ASSERT_EQ(HrGetOneProp(user, PR_SEARCH_KEY, &key), S_OK);
    // The search key joins type and address with a colon. Comparing it as a C string relies on the
    // binary value ending in a zero byte.
    EXPECT_STREQ((const char*)key->Value.bin.lpb, "NORVEL:5551234@FAX");
    MAPIFreeBuffer(key);
    SPropValue v{};
    v.ulPropTag = PR_DISPLAY_NAME;
    v.Value.lpszA = const_cast<char*>("x");
    EXPECT_EQ(HrSetOneProp(user, &v), MAPI_E_NO_ACCESS) << "one-off entries are read only";
    user->Release();

    // Every truncation and a lying length are malformed.
    std::vector<BYTE> bytes((BYTE*)eid, (BYTE*)eid + cb);
    // Runs from 0 to cb - 1, so an empty ID is covered and only the complete one is left out. The
    // null out pointers say that no part is wanted.
    for (ULONG cut = 0; cut < cb; ++cut)
        EXPECT_EQ(NtxParseOneOffEntryID(cut, (LPENTRYID)bytes.data(), nullptr, nullptr, nullptr),
                  MAPI_E_INVALID_ENTRYID)
            << cut;
    // The total size stays the same, so the display name now claims more bytes than the ID has.
    bytes[21] = 0xFF;  // the display length
    EXPECT_EQ(NtxParseOneOffEntryID(cb, (LPENTRYID)bytes.data(), nullptr, nullptr, nullptr), MAPI_E_INVALID_ENTRYID);
    MAPIFreeBuffer(eid);

    static const std::string longType(33, 'T');
    // Each row breaks one rule: empty type, space in the type, empty address, a bracket that would
    // close the [type:address] form, a type of 33 letters, and a line break in the name.
    struct Bad {
        const char *display, *type, *address;
    } bad[] = {{"x", "", "a"}, {"x", "has space", "a"}, {"x", "T", ""}, {"x", "T", "a]b"},
               {"x", longType.c_str(), "a"}, {"new\nline", "T", "a"}};
    for (const auto& b : bad) {
        SCOPED_TRACE(std::string(b.type) + "/" + b.address);
        EXPECT_EQ(NtxMakeOneOffEntryID(b.display, b.type, b.address, 0, &cb, &eid), MAPI_E_INVALID_PARAMETER);
    }
}

TEST(MapiValues, ABagKeepsOrderAndFindsValuesAfterDeletes) {
    PropMap bag;
    // Large enough that a slow search or a stale index after a delete would be noticed.
    std::vector<SPropValue> many(20000);
    for (size_t i = 0; i < many.size(); ++i) {
        // The ids run from 0x4000 to 0x8E1F, which fits the 16 bits of a property id, so no two
        // values share one.
        many[i].ulPropTag = PROP_TAG(PT_LONG, 0x4000 + i);
        many[i].Value.l = (LONG)i;
    }
    ASSERT_EQ(bag.SetProps((ULONG)many.size(), many.data(), nullptr), S_OK);
    // Two deletes with a survivor between them: 6 moves from position 6 to 5, and 8 from position
    // 8 to 6.
    SizedSPropTagArray(2, gone) = {2, {PROP_TAG(PT_LONG, 0x4000 + 5), PROP_TAG(PT_LONG, 0x4000 + 7)}};
    ASSERT_EQ(bag.DeleteProps((LPSPropTagArray)&gone, nullptr), S_OK);
    EXPECT_EQ(bag.Size(), many.size() - 2);
    EXPECT_EQ(bag.Get(PROP_TAG(PT_LONG, 0x4000 + 5)), nullptr);
    ASSERT_NE(bag.Get(PROP_TAG(PT_LONG, 0x4000 + 19999)), nullptr);
    // This value now sits two places further forward, at 19997, so the lookup by id must have
    // followed the shift.
    EXPECT_EQ(bag.Get(PROP_TAG(PT_LONG, 0x4000 + 19999))->Value.l, 19999);
    EXPECT_EQ(bag.Tags()[5], PROP_TAG(PT_LONG, 0x4000 + 6)) << "the others keep their order";
    SPropValue again{};
    again.ulPropTag = PROP_TAG(PT_LONG, 0x4000 + 5);
    again.Value.l = -5;
    ASSERT_EQ(bag.Set(again), S_OK);
    EXPECT_EQ(bag.Tags().back(), again.ulPropTag) << "a value set again after its delete comes last";
    // Same id as the value at position 5, but with another type. The id alone decides which value
    // is replaced, and the old type can no longer be found.
    SPropValue retyped{};
    retyped.ulPropTag = PROP_TAG(PT_I2, 0x4000 + 6);
    retyped.Value.i = 6;
    ASSERT_EQ(bag.Set(retyped), S_OK);
    EXPECT_EQ(bag.Get(PROP_TAG(PT_LONG, 0x4000 + 6)), nullptr) << "one value per id";
    EXPECT_EQ(bag.Tags()[5], retyped.ulPropTag) << "replaced in place";
}

}  // namespace
