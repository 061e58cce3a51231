// libFuzzer driver of the decoders (built with clang: -DNTX_RPC_FUZZER=ON).
#include "rpc_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RpcFuzzOne(data, size);
    return 0;
}
