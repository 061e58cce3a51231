// libFuzzer driver of the DCX and PCX readers (clang builds).
#include "dcx_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DcxFuzzOne(data, size);
    return 0;
}
