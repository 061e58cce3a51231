// The structure objects with their two-try fetch and bounded readers, the
// error names and their log line, and the call parameter block.
#include "TapiApp.h"
#include "TapiStruct.h"

#include "TapiTestSupport.h"

#include <cstring>
#include <vector>

using namespace tapiclass;

namespace {

// A stand-in for a TAPI getter that answers `need` bytes of LINEDEVCAPS with
// a line name filling the variable part, following the size protocol.
struct FakeDevCaps {
    // The size to report as needed. At 252, the fixed part, no line name is written.
    DWORD need;
    int calls = 0;
    // A value other than zero is returned before the structure is touched, though the call is
    // still counted.
    LONG fail = 0;
    LONG operator()(LINEDEVCAPS* p) {
        ++calls;
        if (fail) return fail;
        if (p->dwTotalSize < sizeof(LINEDEVCAPS)) return LINEERR_STRUCTURETOOSMALL;
        DWORD total = p->dwTotalSize;
        // Clearing starts behind the first four bytes: they hold dwTotalSize, which the caller
        // sets and a getter must leave alone.
        memset(reinterpret_cast<BYTE*>(p) + 4, 0, sizeof(LINEDEVCAPS) - 4);
        p->dwNeededSize = need;
        p->dwUsedSize = sizeof(LINEDEVCAPS);
        p->dwPermanentLineID = 0x00010001;
        // The name is written only if all of it fits. For a need of 600 it takes 600 - 252 = 348
        // bytes: 347 letters and a zero in byte 599. Otherwise the used size stays at 252, which
        // is how a truncated answer looks.
        if (total >= need && need > sizeof(LINEDEVCAPS)) {
            DWORD n = need - sizeof(LINEDEVCAPS);
            memset(reinterpret_cast<BYTE*>(p) + sizeof(LINEDEVCAPS), 'L', n - 1);
            reinterpret_cast<BYTE*>(p)[need - 1] = 0;
            p->dwLineNameSize = n;
            p->dwLineNameOffset = sizeof(LINEDEVCAPS);
            p->dwUsedSize = need;
        }
        return 0;
    }
};

TEST(TapiStruct, FetchGrowsOnceToTheNeededSize) {
    FakeDevCaps fake{600};
    CLineCaps* p = TapiFetch<CLineCaps>(__FILE__, __LINE__, "fake", [&](LINEDEVCAPS* s) { return fake(s); });
    ASSERT_NE(nullptr, p);
    // The first call offers 252 bytes and learns that 600 are needed; the second offers exactly
    // 600 and gets the name.
    EXPECT_EQ(2, fake.calls);
    EXPECT_EQ(600u, p->Get()->dwTotalSize);
    EXPECT_EQ(600u, p->Get()->dwUsedSize);
    EXPECT_EQ(std::string(600 - 252 - 1, 'L'), std::string(p->GetLineName()));
    // The allocation may be larger than the size told to TAPI, so only a lower bound is checked.
    EXPECT_GE(p->GetAllocSize(), 600u);
    delete p;

    // A fixed part that is enough: one call, the starting size.
    FakeDevCaps small{252};
    p = TapiFetch<CLineCaps>(__FILE__, __LINE__, "fake", [&](LINEDEVCAPS* s) { return small(s); });
    ASSERT_NE(nullptr, p);
    // Needed and offered size are both 252, so there is no reason to ask again.
    EXPECT_EQ(1, small.calls);
    EXPECT_EQ(252u, p->Get()->dwTotalSize);
    delete p;
}

TEST(TapiStruct, FetchFailuresGiveNullAndAGrowingAnswerComesBackTruncated) {
    FakeDevCaps failing{600};
    failing.fail = LINEERR_BADDEVICEID;
    EXPECT_EQ(nullptr, TapiFetch<CLineCaps>(__FILE__, __LINE__, "fake", [&](LINEDEVCAPS* s) { return failing(s); }));
    // An error other than a short buffer ends the fetch at once, with no second try.
    EXPECT_EQ(1, failing.calls);

    // The second call fails.
    int calls = 0;
    // The first call succeeds and asks for 700 bytes, the second fails. The fetch then gives null
    // and does not fall back on the incomplete first answer.
    auto secondFails = [&](LINEDEVCAPS* s) -> LONG {
        if (++calls == 2) return LINEERR_NOMEM;
        s->dwNeededSize = 700;
        return 0;
    };
    EXPECT_EQ(nullptr, TapiFetch<CLineCaps>(__FILE__, __LINE__, "fake", secondFails));

    // It grows between the two calls: no third try.
    FakeDevCaps growing{600};
    // The need rises after each call. The first answer says 600, so the second call offers 600,
    // but by then 700 are needed and the name is left out.
    auto grow = [&](LINEDEVCAPS* s) {
        LONG l = growing(s);
        growing.need += 100;
        return l;
    };
    CLineCaps* p = TapiFetch<CLineCaps>(__FILE__, __LINE__, "fake", grow);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(2, growing.calls);
    EXPECT_EQ(600u, p->Get()->dwTotalSize);
    // A needed size above the total size is how a caller can tell that the answer is incomplete.
    EXPECT_GT(p->Get()->dwNeededSize, p->Get()->dwTotalSize);
    EXPECT_EQ(252u, p->Get()->dwUsedSize);
    delete p;

    // An absurd need is not followed; the first answer stays.
    calls = 0;
    auto huge = [&](LINEDEVCAPS* s) -> LONG {
        ++calls;
        s->dwNeededSize = 0xFFFFFFF0;
        return 0;
    };
    p = TapiFetch<CLineCaps>(__FILE__, __LINE__, "fake", huge);
    ASSERT_NE(nullptr, p);
    // The claimed need is close to 4 GB. There is no second call, and the object keeps its
    // starting size of 252 bytes.
    EXPECT_EQ(1, calls);
    EXPECT_EQ(252u, p->Get()->dwTotalSize);
    delete p;
}

TEST(TapiStruct, StartingSizesAreTheFixedParts) {
    // The sizes are plain numbers and not sizeof expressions, so a change in the layout or packing
    // of a structure fails here.
    struct {
        CTapiStruct* p;
        DWORD size;
    } cases[] = {
        {new CVarString, 24},      {new CTranslateCaps, 44}, {new CTranslateOutput, 40}, {new CLineCaps, 252},
        {new CLineStatus, 88},     {new CAddressCaps, 228},  {new CAddressStatus, 64},   {new CCallParams, 176},
        {new CCallInfo, 324},      {new CCallList, 24},      {new CCallStatus, 56},      {new CPhoneCaps, 180},
        {new CPhoneStatus, 104},
    };
    for (auto& c : cases) {
        EXPECT_EQ(c.size, c.p->GetTotalSize()) << c.p->GetRuntimeClass()->m_lpszClassName;
        EXPECT_TRUE(c.p->IsKindOf(RUNTIME_CLASS(CTapiStruct)));
        // The direct base is compared, which is stricter than IsKindOf(): a class placed in
        // between would pass the line above but not this one.
        EXPECT_EQ(RUNTIME_CLASS(CTapiStruct), c.p->GetRuntimeClass()->m_pBaseClass);
        delete c.p;
    }
}

TEST(TapiStruct, ReadersStayInsideTheObject) {
    // Asks for 16 bytes behind the fixed part of 24, enough for the 10 bytes of test data.
    CVarString vs(16);
    VARSTRING* p = vs.Get();
    BYTE* base = reinterpret_cast<BYTE*>(p);
    const BYTE binary[] = {0x07, 0x00, 0x00, 0x00, 'N', 'T', 'X', 0, 'x', 'y'};
    memcpy(base + 24, binary, sizeof(binary));
    p->dwStringFormat = STRINGFORMAT_BINARY;
    p->dwStringOffset = 24;
    p->dwStringSize = sizeof(binary);
    // The first four bytes are 07 00 00 00, which is 7 with the low byte first.
    EXPECT_EQ(7u, vs.GetDWORD());
    EXPECT_EQ("\x07", std::string(vs.GetString()));  // up to the first zero
    ASSERT_NE(nullptr, vs.GetStringPtr());
    EXPECT_EQ(0, memcmp(binary, vs.GetStringPtr(), sizeof(binary)));
    p->dwStringOffset = 28;
    p->dwStringSize = 6;
    // The range covers six bytes, N, T, X, a zero, x and y; the string ends at the zero although
    // the size goes further.
    EXPECT_EQ("NTX", std::string(vs.GetString()));

    // Sizes and offsets that leave the allocation read nothing.
    struct {
        // The first range starts inside but ends 4 bytes past the allocation. In the second and
        // third the sum of size and offset wraps around in 32 bits, 0xFFFFFFFE + 4 giving 2, so a
        // test of the sum alone would let them through. The last is one byte longer than the whole
        // allocation.
        DWORD size, offset;
    } outside[] = {{8, vs.GetAllocSize() - 4}, {0xFFFFFFFF, 24}, {4, 0xFFFFFFFE}, {vs.GetAllocSize() + 1, 0}};
    for (auto& o : outside) {
        p->dwStringSize = o.size;
        p->dwStringOffset = o.offset;
        EXPECT_EQ("", std::string(vs.GetString())) << o.size << "@" << o.offset;
        EXPECT_EQ(nullptr, vs.GetStringPtr());
    }
    p->dwStringSize = 2;
    p->dwStringOffset = 24;
    EXPECT_EQ(0xFFFFFFFFu, vs.GetDWORD());  // less than a DWORD
    p->dwStringSize = 0;
    EXPECT_EQ("", std::string(vs.GetString()));

    // Room for two handles of 4 bytes behind the fixed 24, while the entry count claims 1000. The
    // reader has to cut the count to what the allocation can hold.
    CCallList list(8);
    list->dwCallsNumEntries = 1000;
    list->dwCallsOffset = 24;
    reinterpret_cast<HCALL*>(reinterpret_cast<BYTE*>(list.Get()) + 24)[1] = 0x55;
    EXPECT_EQ((list.GetAllocSize() - 24) / 4, list.GetCount());
    EXPECT_EQ(0x55u, list.GetCall(1));
    // An index outside the list gives a zero handle.
    EXPECT_EQ(0u, list.GetCall(1000));
}

TEST(TapiStruct, LocationLookupsByPermanentId) {
    const DWORD nLoc = 2;
    // Two entries and 64 bytes for their texts; the six strings written below take 25 with their
    // zeros.
    CTranslateCaps caps(nLoc * sizeof(LINELOCATIONENTRY) + 64);
    LINETRANSLATECAPS* p = caps.Get();
    BYTE* base = reinterpret_cast<BYTE*>(p);
    p->dwNumLocations = nLoc;
    p->dwLocationListOffset = 44;
    p->dwLocationListSize = nLoc * sizeof(LINELOCATIONENTRY);
    DWORD text = 44 + nLoc * sizeof(LINELOCATIONENTRY);
    // Appends a string with its zero and enters its size and its offset from the start of the
    // structure. "Office" takes 7 bytes, so the next string begins 7 further on.
    auto put = [&](const char* s, DWORD* size, DWORD* offset) {
        DWORD n = DWORD(strlen(s) + 1);
        memcpy(base + text, s, n);
        *size = n;
        *offset = text;
        text += n;
    };
    auto* loc = reinterpret_cast<LINELOCATIONENTRY*>(base + 44);
    // The ids 3 and 8 differ from the list positions 0 and 1, so a lookup by position would fail
    // the checks.
    loc[0].dwPermanentLocationID = 3;
    loc[0].dwCountryCode = 1;
    put("Office", &loc[0].dwLocationNameSize, &loc[0].dwLocationNameOffset);
    put("555", &loc[0].dwCityCodeSize, &loc[0].dwCityCodeOffset);
    put("9", &loc[0].dwLocalAccessCodeSize, &loc[0].dwLocalAccessCodeOffset);
    put("1", &loc[0].dwLongDistanceAccessCodeSize, &loc[0].dwLongDistanceAccessCodeOffset);
    put("*70,", &loc[0].dwCancelCallWaitingSize, &loc[0].dwCancelCallWaitingOffset);
    loc[1].dwPermanentLocationID = 8;
    loc[1].dwCountryCode = 49;
    // The second location gets a name and a country code only. Its city code keeps size zero and
    // has to read as an empty string.
    put("Home", &loc[1].dwLocationNameSize, &loc[1].dwLocationNameOffset);

    EXPECT_EQ("Office", std::string(caps.GetLocationName(3)));
    EXPECT_EQ("1", std::string(caps.GetCountryCode(3)));
    EXPECT_EQ("555", std::string(caps.GetCityCode(3)));
    EXPECT_EQ("9", std::string(caps.GetLocalAccessCode(3)));
    EXPECT_EQ("1", std::string(caps.GetLongDistanceAccessCode(3)));
    EXPECT_EQ("*70,", std::string(caps.GetCancelCallWaiting(3)));
    EXPECT_EQ("Home", std::string(caps.GetLocationName(8)));
    // The country code is a number in the entry and comes back as decimal text.
    EXPECT_EQ("49", std::string(caps.GetCountryCode(8)));
    EXPECT_EQ("", std::string(caps.GetCityCode(8)));
    // An id that is not in the list gives an empty string, the same result as a field that is not
    // filled in.
    EXPECT_EQ("", std::string(caps.GetLocationName(4)));
    EXPECT_EQ("", std::string(caps.GetCountryCode(4)));

    // A list that claims more entries than the object holds stops at its end.
    p->dwNumLocations = 100000;
    // No entry has this id, so the search cannot stop early and has to be held back by the end of
    // the object.
    EXPECT_EQ("", std::string(caps.GetLocationName(12345)));
}

// ---------------------------------------------------------------------------
class TapiErrors : public ::testing::Test {
protected:
    void SetUp() override {
        EnableTrace();
        ClearLog();
    }
};

TEST_F(TapiErrors, TheNameTableHasOneRowPerAssignedCode) {
    // Adding or removing a name in the table means changing this number too.
    EXPECT_EQ(119, TapiErrorNameCount());
    EXPECT_STREQ("Cannot make this call on the TAPI thread", TapiErrorName(-1));
    EXPECT_STREQ("LINEERR_ALLOCATED", TapiErrorName(LONG(0x80000001)));
    EXPECT_STREQ("LINEERR_OPERATIONUNAVAIL", TapiErrorName(LONG(0x80000049)));
    EXPECT_STREQ("LINEERR_NOMULTIPLEINSTANCE", TapiErrorName(LONG(0x80000056)));
    EXPECT_STREQ("PHONEERR_ALLOCATED", TapiErrorName(LONG(0x90000001)));
    EXPECT_STREQ("PHONEERR_REINIT", TapiErrorName(LONG(0x90000023)));
    // Unassigned codes between the named ones give null, not the name of a neighbour.
    EXPECT_EQ(nullptr, TapiErrorName(LONG(0x80000004)));
    EXPECT_EQ(nullptr, TapiErrorName(LONG(0x9000001E)));
}

// Results from zero up are no errors: an asynchronous TAPI request returns a positive request id,
// such as 17 here. Negative codes without a name are logged as eight hex digits, so -7 appears as
// 0xFFFFFFF9.
TEST_F(TapiErrors, OnlyNegativeResultsAreLoggedByName) {
    struct {
        LONG code;
        const char* logged;  // NULL: nothing
    } cases[] = {
        {0, nullptr},
        {17, nullptr},
        {LINEERR_INVALCALLHANDLE, "LINEERR_INVALCALLHANDLE"},
        {PHONEERR_NOTOWNER, "PHONEERR_NOTOWNER"},
        {-1, "Cannot make this call on the TAPI thread"},
        {LONG(0x80000004), "Error:0x80000004"},
        {-7, "Error:0xFFFFFFF9"},
    };
    for (auto& c : cases) {
        ClearLog();
        // The code comes back unchanged, so the report can be wrapped around a call without
        // altering its result.
        EXPECT_EQ(c.code, ReportTapiError("/src/Util/tapi/Call.cpp", 42, "lineDrop( m_hCall, NULL, 0 )", c.code));
        std::string log = ReadLog();
        if (!c.logged) {
            EXPECT_EQ("", log) << c.code;
            continue;
        }
        EXPECT_NE(std::string::npos,
                  log.find("ERROR File /src/Util/tapi/Call.cpp, Line 42\r\n\t\t\tlineDrop( m_hCall, NULL, 0 )\r\n\t\t\t" +
                           std::string(c.logged)))
            << log;
    }
}

TEST(TapiCallParams, StringsFollowTheFixedPartInOrder) {
    LPLINECALLPARAMS p = CTapiApp::CreateCallParams("5550101", NULL, "Ann Lee", "", "uui");
    ASSERT_NE(nullptr, p);
    const char* base = reinterpret_cast<const char*>(p);
    // The fixed part of 176, then "5550101" with 8 bytes, "Ann Lee" with 8, the empty comment with
    // 1 and "uui" with 4, zeros included: 197 in all.
    EXPECT_EQ(176u + 8 + 8 + 1 + 4, p->dwTotalSize);
    EXPECT_EQ(8u, p->dwOrigAddressSize);
    EXPECT_EQ(176u, p->dwOrigAddressOffset);
    EXPECT_STREQ("5550101", base + p->dwOrigAddressOffset);
    // NULL leaves both size and offset at zero and takes no room. An empty string is different: it
    // is stored as its single zero byte.
    EXPECT_EQ(0u, p->dwDisplayableAddressSize);
    EXPECT_EQ(0u, p->dwDisplayableAddressOffset);
    // Each offset is the one before plus the size before: 176 + 8 = 184, 184 + 8 = 192 and 192 + 1
    // = 193.
    EXPECT_EQ(184u, p->dwCalledPartyOffset);
    EXPECT_STREQ("Ann Lee", base + p->dwCalledPartyOffset);
    EXPECT_EQ(1u, p->dwCommentSize);
    EXPECT_EQ(192u, p->dwCommentOffset);
    EXPECT_EQ(193u, p->dwUserUserInfoOffset);
    EXPECT_STREQ("uui", base + p->dwUserUserInfoOffset);
    // Joined with OR, the fields give zero only if all of them are zero. The modes are left for
    // the caller to set.
    EXPECT_EQ(0u, p->dwBearerMode | p->dwMediaMode | p->dwHighLevelCompSize | p->dwLowLevelCompSize |
                      p->dwDevSpecificSize);
    CTapiApp::FreeCallParams(p);

    p = CTapiApp::CreateCallParams(NULL, NULL, NULL, NULL, NULL);
    // Without any string the block is just the fixed part.
    EXPECT_EQ(176u, p->dwTotalSize);
    CTapiApp::FreeCallParams(p);
}

}  // namespace
