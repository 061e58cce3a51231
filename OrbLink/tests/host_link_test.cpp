// CHost against a fake host in this process: the property-list rules, name
// lists, blobs, name checks, union arms and calls from many threads.
#include "Bin.h"
#include "LinkFakes.h"
#include "Password.h"
#include "Util.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace callbacks {
// Stubs for the opposite direction, host to caller. Their own namespace keeps them apart from the
// fakes; the last test brings them in where its handler calls back.
NTX_RPC_STUBS(IHOSTLINK_CALLBACKS)
}  // namespace callbacks

namespace {

using namespace fakes;

// Only the address is used: procedure 0 hands out &g_token and the Ping handler compares against
// it.
int g_token;  // the host's context value

// A property value as the fake host saw or answers it.
struct Elem {
    // Has no initializer, so an Elem made by hand must set it; L, S, F and B do.
    ULONG tag;
    LONG l = 0;
    std::string s;
    // A std::string cannot hold NULL, so this flag keeps NULL and "" apart in both directions.
    bool nullString = false;
    FILETIME ft = {0, 0};
    std::vector<BYTE> bin;
    // Set by Copy for what the client sent. Reply does not read it: there an empty `bin` is what
    // produces a NULL pointer.
    bool nullBin = false;
};

// Does not look at the tag's type, so it also builds elements that are wrong on purpose, such as
// one of type 8.
Elem L(ULONG tag, LONG l) {
    Elem e;
    e.tag = tag;
    e.l = l;
    return e;
}
Elem S(ULONG tag, const char* sz) {
    Elem e;
    e.tag = tag;
    e.nullString = !sz;
    e.s = sz ? sz : "";
    return e;
}
Elem F(ULONG tag, FILETIME ft) {
    Elem e;
    e.tag = tag;
    e.ft = ft;
    return e;
}
Elem B(ULONG tag, std::vector<BYTE> bytes) {
    Elem e;
    e.tag = tag;
    e.bin = std::move(bytes);
    return e;
}

// Makes a deep copy of a wire list so a test can inspect it after the call's memory is gone. A
// NULL list and a list of no elements both give an empty vector, so callers cannot tell the two
// apart.
std::vector<Elem> Copy(const tagSDataArray* p) {
    std::vector<Elem> v;
    if (!p) return v;
    for (ULONG i = 0; i < p->cElements; ++i) {
        const tagSData& d = p->adata[i];
        Elem e;
        e.tag = d.ulTag;
        switch (RD_PROP_TYPE(d.ulTag)) {
        case 4:
        case 7: {
            // Types 4 and 7 are both strings but sit in different arms of the union, so the tag
            // decides which member is read.
            const char* sz = RD_PROP_TYPE(d.ulTag) == 4 ? d.value.sz : d.value.szFileName;
            e.nullString = !sz;
            e.s = sz ? sz : "";
            break;
        }
        case 5: e.ft = d.value.ft; break;
        case 6:
            e.nullBin = !d.value.bin.lpb;
            // Works for an empty blob too: NULL with a count of 0 is an empty range.
            e.bin.assign(d.value.bin.lpb, d.value.bin.lpb + d.value.bin.cb);
            break;
        default: e.l = d.value.l;
        }
        v.push_back(e);
    }
    return v;
}

// A reply list in the server's call memory; strings and bytes point at the
// Elems, which outlive the call.
tagSDataArray* Reply(std::vector<Elem>& els) {
    ULONG n = static_cast<ULONG>(els.size());
    auto* p = static_cast<tagSDataArray*>(MIDL_user_allocate(SizeOfDataArray(n)));
    // Clears the unions as well as the header, so bytes that an element's arm does not cover are
    // zero and not leftovers of the allocator.
    std::memset(static_cast<void*>(p), 0, SizeOfDataArray(n));
    p->cElements = n;
    for (ULONG i = 0; i < n; ++i) {
        tagSData& d = p->adata[i];
        // A reference, not a copy: the pointers stored below must lead into the caller's vector,
        // since a local Elem would be gone before the reply is sent.
        Elem& e = els[i];
        d.ulTag = e.tag;
        switch (RD_PROP_TYPE(e.tag)) {
        case 4: d.value.sz = e.nullString ? nullptr : e.s.data(); break;
        case 5: d.value.ft = e.ft; break;
        case 6:
            d.value.bin.cb = static_cast<ULONG>(e.bin.size());
            // An empty vector is answered as NULL with a count of 0, the same shape the client
            // uses for an empty blob.
            d.value.bin.lpb = e.bin.empty() ? nullptr : e.bin.data();
            break;
        default: d.value.l = e.l;
        }
    }
    return p;
}

// Builds a name list whose entries point into `names`, so that vector must stay unchanged until
// the reply has been sent. No names gives a list with a count of 0, which is not the same reply as
// no list at all.
tagSStringArray* Names(std::vector<std::string>& names) {
    ULONG n = static_cast<ULONG>(names.size());
    auto* p = static_cast<tagSStringArray*>(MIDL_user_allocate(SizeOfStringArray(n)));
    p->cElements = n;
    for (ULONG i = 0; i < n; ++i) p->asz[i] = names[i].data();
    return p;
}

class HostLinkTest : public ::testing::Test {
protected:
    // The order matters: Connect runs procedure 0, so its handler and the listening server have to
    // be there first. A failed ASSERT here skips the test body, but TearDown still runs.
    void SetUp() override {
        On<IHostLink_IHostLink_proc>() = [](RPC_BINDING_HANDLE, HHostLink* ctx) { *ctx = &g_token; };
        ASSERT_EQ(0, Serve(FakeHostIf()));
        host = CHost::Connect();
        ASSERT_NE(nullptr, host);
        // Started after Connect so that procedure 0 is not in the log; tests can then expect an
        // empty log when nothing was sent.
        NtxRpcRecordCalls(TRUE);
    }
    void TearDown() override {
        NtxRpcRecordCalls(FALSE);
        // `host` is still NULL when SetUp failed before or in Connect. The link is released while
        // the server still listens, and the handlers are cleared last because many of them capture
        // the fixture or a test's locals.
        if (host) host->Release();
        StopServing(FakeHostIf());
        FAKES_CLEAR(IHOSTLINK_PROCS)
    }

    // The host answers GetUserProps with `reply` and keeps the tags it was asked.
    void AnswerUserProps(std::vector<Elem> reply) {
        // Kept in the fixture because Reply points at these elements, and they must outlive the
        // handler that returns the list.
        answer = std::move(reply);
        On<IHostLink_GetUserProps_proc>() = [this](HHostLink, const char*, tagSTagArray* t, tagSDataArray** out) {
            // Copies the tags, since the array belongs to the call and the test compares them
            // after it has returned.
            asked.assign(t->aulTags, t->aulTags + t->cElements);
            *out = Reply(answer);
            return 0u;
        };
    }
    // The host keeps what SetUserProps sent.
    void KeepUserProps() {
        On<IHostLink_SetUserProps_proc>() = [this](HHostLink, const char* user, tagSDataArray* d) {
            lastName = user;
            // Copied inside the handler for the same reason: `d` is wire memory of this call.
            sent = Copy(d);
            return 0u;
        };
    }

    CHost* host = nullptr;
    // Backing store of the reply that AnswerUserProps sends; changing it changes the next answer.
    std::vector<Elem> answer;
    std::vector<ULONG> asked;
    std::vector<Elem> sent;
    std::string lastName;
};

// The reply has one element for each requested pair, in the same order, and an element is copied
// only when its whole tag equals the one asked for at that place. Two of the seven do not match,
// and the call still returns 0.
TEST_F(HostLinkTest, GetCopiesOnlyElementsThatCarryTheRequestedTag) {
    CBin recorded;
    std::vector<BYTE> wave = {'R', 'I', 'F', 'F'};
    FILETIME when = {0x11223344, 0x55667788};
    AnswerUserProps({
        L(RD_UN_FLAGS, 7),                     // copied
        L((RD_DND & 0xFFFF0000) | 2, 1),       // same number, another type: not copied
        L(RD_ERROR, 2),                        // the host could not read RD_PROFILE
        S(RD_GREETING, "Hello"),               // copied
        F(RD_UN_LAST_TIME, when),              // copied
        B(RD_RECORDED_NAME, wave),             // copied
        S(RD_DIRECTORY_NAME, nullptr),         // a NULL string reads as ""
    });
    // Each variable starts with a value the host does not send, so a copied result and an
    // untouched one look different.
    LONG flags = -1;
    // The answer keeps the upper 16 bits of RD_DND but has type 2 in the lower 16. The 1 it
    // carries must therefore not arrive, and the 5 must stay.
    BOOL dnd = 5;
    CString profile("default"), greeting, name("x");
    FILETIME last = {0, 0};
    ASSERT_EQ(0u, host->GetUserProps("bob", {{RD_UN_FLAGS, &flags},
                                            {RD_DND, &dnd},
                                            {RD_PROFILE, &profile},
                                            {RD_GREETING, &greeting},
                                            {RD_UN_LAST_TIME, &last},
                                            {RD_RECORDED_NAME, &recorded},
                                            {RD_DIRECTORY_NAME, &name}}));
    EXPECT_EQ((std::vector<ULONG>{RD_UN_FLAGS, RD_DND, RD_PROFILE, RD_GREETING, RD_UN_LAST_TIME, RD_RECORDED_NAME,
                                  RD_DIRECTORY_NAME}),
              asked);
    EXPECT_EQ(7, flags);
    EXPECT_EQ(5, dnd);
    EXPECT_STREQ("default", profile);
    EXPECT_STREQ("Hello", greeting);
    EXPECT_EQ(when.dwLowDateTime, last.dwLowDateTime);
    EXPECT_EQ(when.dwHighDateTime, last.dwHighDateTime);
    ASSERT_EQ(4u, recorded.GetSize());
    EXPECT_EQ(0, std::memcmp(recorded.GetBuffer(), "RIFF", 4));
    // The "x" is gone: a NULL string under the right tag counts as an answer and overwrites,
    // unlike a tag that does not match.
    EXPECT_STREQ("", name);
}

// One pair is asked and two elements come back. The first would match, yet `flags` stays -1, so
// the count has to be checked before any element is copied.
TEST_F(HostLinkTest, ReplyOfAnotherLengthIsRefusedAndCopiesNothing) {
    AnswerUserProps({L(RD_UN_FLAGS, 7), L(RD_UN_OPTIONS, 2)});
    LONG flags = -1;
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), host->GetUserProps("bob", {{RD_UN_FLAGS, &flags}}));
    EXPECT_EQ(-1, flags);
}

TEST_F(HostLinkTest, RequestsTheBuildersRefuseSendNothing) {
    AnswerUserProps({});
    KeepUserProps();
    // Two targets of fixed kind, paired below with tags of another type. The type is the low 16
    // bits of the tag: 0x01500008 has type 8, for which no kind exists.
    LONG l = 0;
    CString s;
    struct {
        const char* what;
        // Held as a function so that the request runs in the loop, where its result can be
        // reported with the case's name.
        std::function<DWORD()> call;
    } cases[] = {
        {"a Get of no pairs", [&] { return host->GetUserProps("bob", CPropGets(0, nullptr)); }},
        {"type 0", [&] { return host->GetUserProps("bob", {{0x01500000, &l}}); }},
        {"type 1", [&] { return host->GetUserProps("bob", {{RD_ERROR, &l}}); }},
        {"type 8", [&] { return host->GetUserProps("bob", {{0x01500008, &l}}); }},
        {"type 0xFFFF", [&] { return host->GetUserProps("bob", {{0x0150FFFF, &l}}); }},
        {"a string tag into a long", [&] { return host->GetUserProps("bob", {{RD_GREETING, &l}}); }},
        {"a long tag into a string", [&] { return host->GetUserProps("bob", {{RD_UN_FLAGS, &s}}); }},
        {"a Set of type 8", [&] { return host->SetUserProps("bob", {{0x01500008, LONG(1)}}); }},
        {"a Set of a long as a string", [&] { return host->SetUserProps("bob", {{RD_UN_FLAGS, "1"}}); }},
        {"a Set of no FILETIME", [&] { return host->SetUserProps("bob", {{RD_UN_LAST_TIME, (const FILETIME*)nullptr}}); }},
    };
    for (const auto& c : cases) EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), c.call()) << c.what;
    // The result code alone is not enough: the fake answers with an empty list, which a Get of one
    // pair would also reject with 87 for its length. The empty log shows that the refusal came
    // before the call.
    EXPECT_TRUE(SentCalls("IHostLink").empty());
}

TEST_F(HostLinkTest, SetSendsEveryKindOfValue) {
    KeepUserProps();
    // Unlike a Get, a Set of no pairs is allowed and does reach the host, as the log entry for
    // procedure 19 shows.
    ASSERT_EQ(0u, host->SetUserProps("bob", CPropSets(0, nullptr)));
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ((std::vector<unsigned>{19}), SentCalls("IHostLink"));

    FILETIME ft = {1, 2};
    CBin empty, wave;
    const BYTE bytes[] = {1, 2, 3};
    ASSERT_EQ(0u, wave.SetData(bytes, 3));
    // The casts choose the constructor. A bare nullptr would fit the string, FILETIME and blob
    // forms of CPropSet equally well and would not compile.
    ASSERT_EQ(0u, host->SetUserProps("bob", {{RD_UN_FLAGS, LONG(-3)},
                                            {RD_DND, TRUE},
                                            {RD_GREETING, (const char*)nullptr},
                                            {RD_PASSWORD, "1234"},
                                            {RD_UN_LAST_TIME, &ft},
                                            {RD_RECORDED_NAME, &empty},
                                            {RD_MSG_BINARY_0D, &wave}}));
    ASSERT_EQ(7u, sent.size());
    EXPECT_EQ(RD_UN_FLAGS, sent[0].tag);
    EXPECT_EQ(-3, sent[0].l);
    EXPECT_EQ(TRUE, sent[1].l);
    EXPECT_FALSE(sent[2].nullString);  // NULL travels as ""
    EXPECT_EQ("", sent[2].s);
    EXPECT_EQ("1234", sent[3].s);
    EXPECT_EQ(1u, sent[4].ft.dwLowDateTime);
    EXPECT_EQ(2u, sent[4].ft.dwHighDateTime);
    EXPECT_TRUE(sent[5].bin.empty());
    // A CBin that was never filled travels as 0 bytes with a NULL pointer, not as a pointer to
    // nothing.
    EXPECT_TRUE(sent[5].nullBin);
    EXPECT_EQ((std::vector<BYTE>{1, 2, 3}), sent[6].bin);
}

TEST_F(HostLinkTest, UnionWithoutAnArmFails1733OnEitherSide) {
    // With this handler in place a list that did get through would be answered with 0, so the
    // error can only come from the sending side.
    KeepUserProps();
    // A client list with an element of type 0 or 8: nothing is sent.
    for (ULONG tag : {0x01500000UL, 0x01500008UL, 0x0150FFFFUL}) {
        ntx::rpc::RpcSmScope pool;
        tagSDataArray list = {};
        list.cElements = 1;
        list.adata[0].ulTag = tag;
        // This overload takes a ready wire list and so bypasses the pair builders and their 87.
        // The marshalling itself finds no union arm for the type and fails with 1733.
        EXPECT_EQ(static_cast<DWORD>(RPC_S_INVALID_TAG), host->SetUserProps("bob", &list)) << std::hex << tag;
    }
    EXPECT_TRUE(SentCalls("IHostLink").empty());
    // The host answers an element of type 8: the reply cannot be sent.
    AnswerUserProps({L(0x01500008, 1)});
    LONG l = 0;
    // The reply has one element for one pair, so the length rule is not what stops it. The host's
    // failure to send the list reaches the client as the same 1733.
    EXPECT_EQ(static_cast<DWORD>(RPC_S_INVALID_TAG), host->GetUserProps("bob", {{RD_UN_FLAGS, &l}}));
    // The link stays usable.
    On<IHostLink_Ping_proc>() = [](HHostLink ctx) { return ctx == &g_token ? 0u : 99u; };
    // The handler answers 99 unless the context arrives as &g_token, so 0 shows that both the link
    // and its context survived the failures.
    EXPECT_EQ(0u, host->Ping());
}

TEST_F(HostLinkTest, ANullContextFails1775WithoutACall) {
    // Created without Connect, so its context is still NULL and the call fails before anything is
    // sent.
    CHost* unbound = new CHost;
    EXPECT_EQ(static_cast<DWORD>(RPC_X_SS_IN_NULL_CONTEXT), unbound->Ping());
    // A new object starts with one reference; this Release drops it and returns 0.
    EXPECT_EQ(0, unbound->Release());
    EXPECT_TRUE(SentCalls("IHostLink").empty());
}

TEST_F(HostLinkTest, NamesOf259AreSentWholeLongerOnesNotAtAll) {
    std::vector<std::string> seen;
    On<IHostLink_AddUser_proc>() = [&](HHostLink, const char* name) {
        seen.push_back(name);
        return 0u;
    };
    // 259 characters and the terminator exactly fill the 260-byte buffer of CLinkName; one more
    // makes the name invalid.
    std::string longest(259, 'n'), tooLong(260, 'n');
    EXPECT_EQ(0u, host->AddUser(longest.c_str()));
    EXPECT_EQ(0u, host->AddUser(nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), host->AddUser(tooLong.c_str()));
    CString id("kept");
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), host->CreateUserDoc(tooLong.c_str(), &id));
    // The name check comes before the output is touched, so a refused call leaves the caller's
    // string alone.
    EXPECT_STREQ("kept", id);
    EXPECT_EQ((std::vector<std::string>{longest, ""}), seen);
    // Two entries for procedure 16, for the longest name and for NULL sent as "". The refused
    // AddUser and CreateUserDoc left none.
    EXPECT_EQ((std::vector<unsigned>{16, 16}), SentCalls("IHostLink"));
}

TEST_F(HostLinkTest, NameListsReplaceTheCallersArray) {
    std::vector<std::string> users = {"ann", "bob"};
    std::vector<Elem> filter;
    bool answerNone = false;
    On<IHostLink_GetUsers_proc>() = [&](HHostLink, tagSDataArray* f, tagSStringArray** out) {
        filter = Copy(f);
        // When skipped, the host returns 0 without setting the list, which the client sees as a
        // NULL pointer.
        if (!answerNone) *out = Names(users);
        return 0u;
    };
    CStringArray names;
    // A leftover entry: it has to disappear, because the result replaces the array and is not
    // appended to it.
    names.Add("old");
    ASSERT_EQ(0u, host->GetAllUsers(&names));
    EXPECT_TRUE(filter.empty());
    ASSERT_EQ(2, names.GetSize());
    EXPECT_STREQ("ann", names.GetAt(0));
    EXPECT_STREQ("bob", names.GetAt(1));

    // Names now builds a list with a count of 0, so the two entries of the last call must be
    // removed although nothing takes their place.
    users.clear();
    ASSERT_EQ(0u, host->GetUsersAtExtension("42", &names));
    // The extension is not an argument of its own on the wire; it becomes a filter of one string
    // element.
    ASSERT_EQ(1u, filter.size());
    EXPECT_EQ(RD_EXTENSION, filter[0].tag);
    EXPECT_EQ("42", filter[0].s);
    EXPECT_EQ(0, names.GetSize());

    names.Add("old");
    answerNone = true;  // a reply without a list reads as an empty one
    ASSERT_EQ(0u, host->GetAllUsers(&names));
    EXPECT_EQ(0, names.GetSize());

    // The other way: a list of the caller's strings, and an empty one.
    ntx::rpc::RpcSmScope pool;
    CStringArray src;
    tagSStringArray* wire = nullptr;
    ASSERT_EQ(0u, StringArrayC2S(src, &wire));
    // An empty array still gives a wire list, with a count of 0, and not a NULL pointer.
    EXPECT_EQ(0u, wire->cElements);
    src.Add("x");
    src.Add("yz");
    // Converted again after the two Adds, because a wire list is valid only while the source array
    // is unchanged.
    ASSERT_EQ(0u, StringArrayC2S(src, &wire));
    ASSERT_EQ(2u, wire->cElements);
    EXPECT_STREQ("yz", wire->asz[1]);
}

TEST_F(HostLinkTest, BlobsCrossWholeAndEmpty) {
    std::vector<BYTE> stored;
    On<IHostLink_SetSystemPrompt_proc>() = [&](HHostLink, const char*, tagSBin* b) {
        stored.assign(b->lpb, b->lpb + b->cb);
        // Answers 99 if an empty blob arrives with a pointer, so the second half of the test also
        // checks that the client sends NULL for it.
        return b->cb == 0 && b->lpb ? 99u : 0u;
    };
    On<IHostLink_GetSystemPrompt_proc>() = [&](HHostLink, const char*, tagSBin** out) {
        auto* b = static_cast<tagSBin*>(MIDL_user_allocate(sizeof(tagSBin)));
        b->cb = static_cast<ULONG>(stored.size());
        // The small struct is allocated for the call, but the bytes stay in `stored`, which lives
        // to the end of the test.
        b->lpb = stored.empty() ? nullptr : stored.data();
        *out = b;
        return 0u;
    };
    // 1,048,576 bytes. The pattern steps by 7 modulo 256, e.g. byte 37 is 259 - 256 = 3, so
    // neighbouring bytes differ and lost or shifted data shows in the comparison.
    std::vector<BYTE> big(1 << 20);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<BYTE>(i * 7);
    CBin in, out;
    ASSERT_EQ(0u, in.SetData(big.data(), static_cast<ULONG>(big.size())));
    ASSERT_EQ(0u, host->SetSystemPrompt("Greeting", &in));
    ASSERT_EQ(0u, host->GetSystemPrompt("Greeting", &out));
    ASSERT_EQ(big.size(), out.GetSize());
    EXPECT_EQ(0, std::memcmp(big.data(), out.GetBuffer(), big.size()));

    CBin none;
    ASSERT_EQ(0u, host->SetSystemPrompt("Greeting", &none));
    EXPECT_TRUE(stored.empty());
    // `out` still holds the megabyte from before, so a size of 0 shows that an empty answer
    // replaces old data.
    ASSERT_EQ(0u, host->GetSystemPrompt("Greeting", &out));  // SetData with 0 bytes
    EXPECT_EQ(0u, out.GetSize());
}

TEST_F(HostLinkTest, FilteredQueriesAndTheirEmptyAnswers) {
    std::vector<Elem> filter;
    std::vector<std::string> ids;
    On<IHostLink_GetUserDocs_proc>() = [&](HHostLink, const char*, tagSDataArray* f, tagSStringArray** out) {
        filter = Copy(f);
        *out = Names(ids);
        return 0u;
    };
    On<IHostLink_GetMessages_proc>() = [&](HHostLink, const char*, LONG, tagSDataArray* f, tagSStringArray** out) {
        // Shares `filter` and `ids` with the handler above, so each check reads what the latest
        // call left there.
        filter = Copy(f);
        *out = Names(ids);
        return 0u;
    };
    CString doc("unchanged");
    // `ids` is empty here: the host answers 0 with no names, and the client turns "no match" into
    // E_FAIL without touching `doc`.
    EXPECT_EQ(static_cast<DWORD>(E_FAIL), host->GetUserDocByCode("bob", 12, &doc));
    EXPECT_STREQ("unchanged", doc);
    ASSERT_EQ(1u, filter.size());
    EXPECT_EQ(RD_DOC_CODE, filter[0].tag);
    EXPECT_EQ(12, filter[0].l);
    ids = {"0000000100000002", "0000000100000003"};
    ASSERT_EQ(0u, host->GetUserDocByCode("bob", 12, &doc));
    // With several matches the first one in the host's order is returned.
    EXPECT_STREQ("0000000100000002", doc);

    LONG count = -1;
    // A last argument of 0 adds no filter, and the count is simply the length of the returned
    // list. The call below passes 2 instead and sends one RD_MEDIA_TYPE element.
    ASSERT_EQ(0u, host->GetUserMsgsNb("bob", 8, 0, count));
    EXPECT_TRUE(filter.empty());
    EXPECT_EQ(2, count);
    CStringArray msgs;
    ASSERT_EQ(0u, host->GetUserMsgs("bob", 8, 2, &msgs));
    ASSERT_EQ(1u, filter.size());
    EXPECT_EQ(RD_MEDIA_TYPE, filter[0].tag);
    EXPECT_EQ(2, filter[0].l);
    EXPECT_EQ(2, msgs.GetSize());
}

TEST_F(HostLinkTest, ReturnedStringsAndBytes) {
    std::string due;
    On<IHostLink_QueryJob_proc>() = [&](HHostLink, const char*, LONG mask, char** job) {
        // Points into `due`, which is changed only between calls. For another mask the output
        // stays NULL.
        if (mask == 2) *job = due.data();  // else: no id at all
        return 0u;
    };
    std::vector<BYTE> delivered;
    std::vector<std::string> asked;
    On<IHostLink_GetJobsDelivery_proc>() = [&](HHostLink, tagSStringArray* jobs, tagSBin** out) {
        asked.assign(jobs->asz, jobs->asz + jobs->cElements);
        auto* b = static_cast<tagSBin*>(MIDL_user_allocate(sizeof(tagSBin)));
        b->cb = static_cast<ULONG>(delivered.size());
        b->lpb = delivered.empty() ? nullptr : delivered.data();
        *out = b;
        return 0u;
    };
    CString job("old");
    // `due` is empty at this point, so the host sends "" and the old text is replaced.
    ASSERT_EQ(0u, host->QueryJob("Default", 2, &job));  // nothing due: an empty id
    EXPECT_STREQ("", job);
    due = "00000001000000AA";
    ASSERT_EQ(0u, host->QueryJob("Default", 2, &job));
    EXPECT_STREQ("00000001000000AA", job);
    job = "old";
    // Here the host sends no string at all, and the client still reports success with an empty id.
    ASSERT_EQ(0u, host->QueryJob("Default", 8, &job));
    EXPECT_STREQ("", job);

    CStringArray jobs;
    CByteArray bytes;
    bytes.Add(9);
    // Differs from the name lists above: an empty blob does not clear the caller's array, so the 9
    // stays.
    ASSERT_EQ(0u, host->GetJobsDelivery(&jobs, &bytes));  // no bytes back: unchanged
    ASSERT_EQ(1, bytes.GetSize());
    jobs.Add("A");
    jobs.Add("B");
    delivered = {1, 0};
    ASSERT_EQ(0u, host->GetJobsDelivery(&jobs, &bytes));
    EXPECT_EQ((std::vector<std::string>{"A", "B"}), asked);
    // Bytes that do arrive replace the array: the 9 is gone and the two delivered values remain.
    ASSERT_EQ(2, bytes.GetSize());
    EXPECT_EQ(1, bytes.GetAt(0));
    EXPECT_EQ(0, bytes.GetAt(1));
}

TEST_F(HostLinkTest, AfterTheHostStoppedOutputsStayAsTheyWere) {
    // Only listening ends; the client keeps its context and still tries each call. The failure is
    // then 1722, and the outputs must keep their values.
    RpcMgmtStopServerListening(nullptr);
    CStringArray names;
    names.Add("kept");
    EXPECT_EQ(static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE), host->GetAllUsers(&names));
    ASSERT_EQ(1, names.GetSize());
    EXPECT_STREQ("kept", names.GetAt(0));
    CString msg("kept");
    EXPECT_EQ(static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE), host->CreateMessage(&msg));
    EXPECT_STREQ("kept", msg);
    LONG flags = 5;
    EXPECT_EQ(static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE), host->GetUserProps("bob", {{RD_UN_FLAGS, &flags}}));
    EXPECT_EQ(5, flags);
}

// Every direct form reaches its own procedure (no handlers: each answers 1745).
TEST_F(HostLinkTest, EveryDirectFormCallsItsOwnProcedure) {
    ntx::rpc::RpcSmScope pool;
    tagSTagArray tags = {1, {RD_UN_FLAGS}};
    tagSDataArray props = {};
    tagSStringArray names = {};
    tagSBin bin = {0, nullptr};
    tagSDataArray* outD = nullptr;
    tagSStringArray* outS = nullptr;
    tagSBin* outB = nullptr;
    char *a = nullptr, *b = nullptr, *c = nullptr;
    LONG status = 0;
    // A braced list is evaluated from left to right, so the calls run in the order written and can
    // be compared with the served log below. Moving an entry breaks that comparison.
    std::vector<DWORD> results = {
        host->Ping(), host->GetSystemProps(&tags, &outD), host->SetSystemProps(&props),
        host->GetSystemPrompts(&outS), host->GetSystemPrompt("p", &outB), host->SetSystemPrompt("p", &bin),
        host->DeleteSystemPrompt("p"), host->GetAttns(&outS), host->GetAttnLines("a", &outS),
        host->GetAttnLineProps("a", "l", &tags, &outD), host->SetAttnLineProps("a", "l", &props),
        host->AttnUninstall("a"), host->GetUsers(&props, &outS), host->AddUser("u"), host->DeleteUser("u"),
        host->GetUserProps("u", &tags, &outD), host->SetUserProps("u", &props), host->GetUserPrompts("u", &outS),
        host->GetUserPrompt("u", "p", &outB), host->SetUserPrompt("u", "p", &bin), host->DeleteUserPrompt("u", "p"),
        host->CreateUserDoc("u", &a), host->GetUserDocs("u", &props, &outS),
        host->GetUserDocProps("u", "d", &tags, &outD), host->SetUserDocProps("u", "d", &props),
        host->DeleteUserDoc("u", "d"), host->CreateMessage(&a), host->SubmitMessage("m", "u"),
        host->DeleteMessage("m", "u"), host->GetMessages("u", 8, &props, &outS),
        host->GetMessageProps("m", &tags, &outD), host->SetMessageProps("m", &props),
        host->GetMessageStatus("m", "u", &status), host->SetMessageStatus("m", "u", 9), host->CreateJob("m", &a),
        host->SpoolJob("j"), host->DeleteJob("j"), host->QueryJob("a", 2, &a), host->GetJobProps("j", &tags, &outD),
        host->SetJobProps("j", &props), host->GetJobMessage("j", &a), host->ReleaseJob("j", 0),
        host->FindJob("m", "r", &a), host->GetJobsDelivery(&names, &outB), host->AttnQuery("a", &a, &b),
        host->UserQuery("u", &a, &b, &c)};
    EXPECT_EQ(std::vector<DWORD>(results.size(), static_cast<DWORD>(RPC_S_PROCNUM_OUT_OF_RANGE)), results);
    // 1 to 7 and 10 to 48 make 46 numbers, one for each call above; 8 and 9 do not occur. A form
    // wired to the wrong procedure shows as a wrong number at its place.
    std::vector<unsigned> expected = {1, 2, 3, 4, 5, 6, 7};
    for (unsigned n = 10; n <= 48; ++n) expected.push_back(n);
    EXPECT_EQ(expected, ServedCalls("IHostLink"));
}

TEST_F(HostLinkTest, IsUserVerifiesTheTypedPasswordAgainstTheStoredHash) {
    // Static so that the handler can use them without a capture.
    static CString s_strHash, s_strLetters;
    ASSERT_TRUE(MailboxHashPassword("1234", s_strHash));
    ASSERT_TRUE(MailboxIsPasswordHash(s_strHash));
    ASSERT_TRUE(MailboxHashPassword("jane", s_strLetters));
    On<IHostLink_GetUserProps_proc>() = [](HHostLink, const char* user, tagSTagArray* t, tagSDataArray** out) {
        const char* stored = std::strcmp(user, "bob") == 0       ? (const char*)s_strHash
                             : std::strcmp(user, "letters") == 0 ? (const char*)s_strLetters
                             : std::strcmp(user, "open") == 0    ? ""
                             : std::strcmp(user, "plain") == 0 ? "1234"
                                                               : nullptr;
        // A user the host does not know, here "eve", fails with 2, and IsUser must then say no
        // even for an empty password.
        if (!stored) return 2u;
        // Static because Reply points at its element, which must still exist after the handler has
        // returned.
        static std::vector<Elem> reply;
        // Echoes whatever tag the client asked for, so the element passes the client's tag check.
        reply = {S(t->aulTags[0], stored)};
        *out = Reply(reply);
        return 0u;
    };
    struct {
        const char* user;
        const char* typed;
        bool ok;
    } cases[] = {
        {"bob", "1234", true}, {"bob", "12345", false}, {"bob", "", false}, {"bob", nullptr, false},
        {"open", "", true},    {"open", nullptr, true}, {"open", "1", false},
        // Letters are kept as their telephone keys: a caller keys the digits.
        {"letters", "5263", true}, {"letters", "jane", true}, {"letters", "5264", false},
        // A password kept in clear is never compared as text.
        {"plain", "1234", false},
        {"eve", "", false},
    };
    // Compared with FALSE first, because a BOOL may be true with a value other than 1.
    for (const auto& c : cases)
        EXPECT_EQ(c.ok, host->IsUser(c.user, c.typed) != FALSE) << c.user << " " << (c.typed ? c.typed : "(null)");
}

TEST_F(HostLinkTest, ManyThreadsCallThroughOneObject) {
    On<IHostLink_GetUserProps_proc>() = [](HHostLink, const char* user, tagSTagArray* t, tagSDataArray** out) {
        auto* p = static_cast<tagSDataArray*>(MIDL_user_allocate(SizeOfDataArray(1)));
        p->cElements = 1;
        p->adata[0].ulTag = t->aulTags[0];
        // The answer depends only on the caller's own argument, and the handler writes no shared
        // data, so it can run on several threads at once. A reply given to the wrong caller shows
        // as a wrong number.
        p->adata[0].value.l = std::atoi(user);
        *out = p;
        return 0u;
    };
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // `t` is captured by value: the loop changes it while the threads are already running.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                LONG v = -1;
                // Gives each of the 400 calls its own number: thread 3 in round 7 sends "3007" and
                // must get 3007 back.
                std::string user = std::to_string(t * 1000 + i);
                if (host->GetUserProps(user.c_str(), {{RD_UN_FLAGS, &v}}) != 0 || v != t * 1000 + i) ++wrong;
            }
        });
    }
    for (auto& th : threads) th.join();
    // Read after all joins, so the count is final.
    EXPECT_EQ(0, wrong.load());
}

TEST_F(HostLinkTest, TheHostMovesFilesThroughTheCallbacksOfItsCaller) {
    using namespace callbacks;
    // Filled by the handler while Ping runs and checked after it has returned.
    struct {
        std::string created;
        std::vector<ULONG> results;
        std::string readBack;
        // Starts at 99 so that the 0 of a read at the end of the file is seen to be written.
        ULONG lastRead = 99;
    } seen;
    std::string missing = std::string(std::getenv("NTX_ROOT")) + "/no-such-file";
    On<IHostLink_Ping_proc>() = [&](HHostLink) -> ULONG {
        // The binding of the call being served: through it the stubs below run in the client that
        // is waiting for this Ping.
        RPC_BINDING_HANDLE call = NtxRpcCurrentCall();
        char* name = nullptr;
        ULONG h = 0, n = 0;
        seen.results.push_back(IHostLink_FileCreate(call, &name, &h));
        seen.created = name ? name : "";
        BYTE text[] = {'h', 'e', 'l', 'l', 'o'};
        seen.results.push_back(IHostLink_FileWrite(call, h, text, 5, &n));
        seen.results.push_back(n);
        seen.results.push_back(IHostLink_FileClose(call, h));
        // Opens the file again by the name that FileCreate returned, which shows that the name
        // works as well as the handle.
        seen.results.push_back(IHostLink_FileOpen(call, name, &h));
        BYTE buf[16384];
        seen.results.push_back(IHostLink_FileRead(call, h, buf, sizeof buf, &n));
        seen.readBack.assign(reinterpret_cast<char*>(buf), n);
        // The first read took all 5 bytes, so this one succeeds with a count of 0: the end of the
        // file is not an error.
        seen.results.push_back(IHostLink_FileRead(call, h, buf, sizeof buf, &seen.lastRead));
        seen.results.push_back(IHostLink_FileClose(call, h));
        // The handle was closed on the line before, so this second close has to fail with
        // ERROR_INVALID_HANDLE.
        seen.results.push_back(IHostLink_FileClose(call, h));
        seen.results.push_back(IHostLink_FileOpen(call, missing.c_str(), &h));
        return 0;
    };
    ASSERT_EQ(0u, host->Ping());
    // In the order of the handler: create, write, the 5 bytes written, close, open, two reads,
    // close, then the two expected errors.
    EXPECT_EQ((std::vector<ULONG>{0, 0, 5, 0, 0, 0, 0, 0, ERROR_INVALID_HANDLE, ERROR_FILE_NOT_FOUND}), seen.results);
    EXPECT_EQ("hello", seen.readBack);
    EXPECT_EQ(0u, seen.lastRead);
    // The new file is the caller's, a "~" file in its temporary folder.
    CString temp = GetTempPath();
    // A match at position 0 means that the path begins with the temporary folder.
    ASSERT_EQ(0u, seen.created.rfind(std::string(temp), 0)) << seen.created;
    EXPECT_EQ('~', seen.created[seen.created.find_last_of('/') + 1]) << seen.created;
    // The failed open must not have left a file behind at that path.
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, ::GetFileAttributes(missing.c_str()));  // nothing was created
    ::DeleteFile(seen.created.c_str());
}

}  // namespace
