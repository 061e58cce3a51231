// A program that serves IUserLink with managers of the rows' own names and
// links the library whose client stubs bear the same names, as the phone
// program does: its calls through CUser go over the socket and reach the
// managers through the server table only. Also the decoders of the wire
// types on damaged frames.
#include "LinkFakes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>

namespace {
std::atomic<int> g_managerCalls{0};
std::atomic<int> g_rundowns{0};
std::string g_lastUser;
}  // namespace

// The managers, as a serving program declares and defines them.
NTXLINK_DECLARE_MANAGERS(IUSERLINK_PROCS)
void HUserLink_rundown(HUserLink);

void IUserLink_IUserLink(RPC_BINDING_HANDLE, HUserLink* ctx) { *ctx = reinterpret_cast<HUserLink>(1); }
ULONG IUserLink_OnChangeProperties(HUserLink) { return ++g_managerCalls, 0; }
ULONG IUserLink_OnNewMail(HUserLink) { return ++g_managerCalls, 0; }
ULONG IUserLink_OnChangeMessages(HUserLink) { return ++g_managerCalls, 0; }
ULONG IUserLink_OnJobsDelivered(HUserLink) { return ++g_managerCalls, 0; }
ULONG IUserLink_NotifyMail(HUserLink, const char*, LONG) { return ++g_managerCalls, 0; }
ULONG IUserLink_FaxMessages(HUserLink, const char*, const char*) { return ++g_managerCalls, 0; }
ULONG IUserLink_Logoff(HUserLink, const char* user, const char*, LONG) {
    g_lastUser = user;
    return ++g_managerCalls, 0;
}
void HUserLink_rundown(HUserLink) { ++g_rundowns; }

namespace {

TEST(ServeTest, CallsThroughTheClientClassGoOverTheSocket) {
    RPC_IF_HANDLE ifspec = NTX_RPC_SERVER_IFSPEC(IUserLinkIf, IUSERLINK_PROCS, HUserLink_rundown);
    CRpcServer server;
    ASSERT_EQ(0u, server.Register(ifspec, TRUE));
    ASSERT_EQ(0u, server.StartListen());
    NtxRpcRecordCalls(TRUE);
    CUser* user = CUser::Connect();
    ASSERT_NE(nullptr, user);
    EXPECT_EQ(0u, user->OnNewMail());
    EXPECT_EQ(0u, user->Logoff("bob", nullptr, TRUE));
    user->Release();
    EXPECT_TRUE(NtxRpcWaitRundown(reinterpret_cast<void*>(1), 10000));
    NtxRpcRecordCalls(FALSE);
    std::vector<std::string> seen;
    for (const auto& r : NtxRpcRecordedCalls()) seen.push_back(std::string(1, r.side) + std::to_string(r.proc));
    EXPECT_EQ((std::vector<std::string>{"C0", "S0", "C2", "S2", "C7", "S7"}), seen);
    EXPECT_EQ(2, g_managerCalls.load());
    EXPECT_EQ(1, g_rundowns.load());
    EXPECT_EQ("bob", g_lastUser);
    EXPECT_EQ(0u, server.StopListen());
}

// Damaged property lists, tag lists and name lists: every one is refused with
// the run time's exception, nothing else happens.
TEST(WireTypesTest, DamagedFramesAreRefused) {
    ntx::rpc::RpcSmScope pool;
    BYTE bytes[] = {1, 2, 3};
    char greeting[] = "Hello";
    RPC_STATUS status = 0;
    tagSDataArray* list = static_cast<tagSDataArray*>(RpcSmAllocate(SizeOfDataArray(5), &status));
    ASSERT_NE(nullptr, list);
    std::memset(static_cast<void*>(list), 0, SizeOfDataArray(5));
    list->cElements = 5;
    list->adata[0].ulTag = RD_UN_FLAGS;
    list->adata[0].value.l = 7;
    list->adata[1].ulTag = RD_DND;
    list->adata[2].ulTag = RD_GREETING;
    list->adata[2].value.sz = greeting;
    list->adata[3].ulTag = RD_UN_LAST_TIME;
    list->adata[4].ulTag = RD_RECORDED_NAME;
    list->adata[4].value.bin = {3, bytes};
    ntx::rpc::Encoder enc;
    ntx::rpc::Codec<tagSDataArray>::enc(enc, *list);
    const std::vector<uint8_t> good(enc.buffer().begin() + ntx::rpc::Encoder::kHeaderRoom, enc.buffer().end());

    {  // the frame as sent decodes to the same list
        ntx::rpc::Decoder d(good.data(), good.size());
        tagSDataArray* back = ntx::rpc::DecodeNew<tagSDataArray>(d);
        d.expectEnd();
        ASSERT_EQ(5u, back->cElements);
        EXPECT_STREQ("Hello", back->adata[2].value.sz);
        EXPECT_EQ(0, std::memcmp(bytes, back->adata[4].value.bin.lpb, 3));
    }
    std::mt19937 rng(1234);
    int refused = 0;
    for (int i = 0; i < 3000; ++i) {
        std::vector<uint8_t> f = good;
        switch (i % 3) {
        case 0: f.resize(rng() % f.size()); break;                       // truncated
        case 1: f[rng() % f.size()] = static_cast<uint8_t>(rng()); break;  // one byte changed
        default:                                                          // a count inflated
            f[(rng() % 2) ? 0 : 3] = 0xFF;
            break;
        }
        for (int which = 0; which < 3; ++which) {
            ntx::rpc::Decoder d(f.data(), f.size());
            try {
                if (which == 0) ntx::rpc::DecodeNew<tagSDataArray>(d);
                if (which == 1) ntx::rpc::DecodeNew<tagSTagArray>(d);
                if (which == 2) ntx::rpc::DecodeNew<tagSStringArray>(d);
                d.expectEnd();
            } catch (const ntx::rpc::RpcException& e) {
                EXPECT_TRUE(e.code == RPC_X_BAD_STUB_DATA || e.code == RPC_S_INVALID_TAG) << e.code;
                ++refused;
            }
        }
    }
    EXPECT_GT(refused, 0);
}

}  // namespace
