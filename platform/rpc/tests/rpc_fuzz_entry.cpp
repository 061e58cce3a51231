// One fuzz input: the first byte picks a procedure of the test interface (or
// a wire type), the rest is the frame's payload. The server's decoders and the
// client's type decoders must refuse what does not parse, and nothing may
// crash, leak or hang.
#include "rpc_fuzz_entry.h"
#include "test_iface.h"

namespace {

class FuzzCall final : public InCall {
public:
    RPC_BINDING_HANDLE handle() override { return nullptr; }
    void* contextValue() override { return &value; }
    void setNewContext(void*) override {}
    long value = 0;
};

}  // namespace

void RpcFuzzOne(const uint8_t* data, size_t size) {
    if (size == 0) return;
    static const auto* def = static_cast<const InterfaceDef*>(ITestServerIf());
    uint8_t pick = data[0];
    Decoder in(data + 1, size - 1);
    ntx::rpc::RpcSmScope pool;
    try {
        if (pick < 0x80) {
            const Entry& e = def->entries[pick % def->count];
            if (e.num == 0 || e.num == 8) return;  // the context maker and the callback caller need a real call
            FuzzCall call;
            Encoder out;
            in.atServer = true;
            e.thunk(e.fn, call, in, out);
        } else {
            switch (pick % 3) {
            case 0: DecodeNew<TDataArray>(in); break;
            case 1: DecodeNew<TStringArray>(in); break;
            default: DecodeNew<TBin>(in); break;
            }
            in.expectEnd();
        }
    } catch (const RpcException&) {
    }
}
