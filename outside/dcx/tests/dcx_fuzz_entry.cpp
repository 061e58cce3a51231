/*
 * Feeds one input to both decoders and aborts when an accepted page breaks the limits, so a
 * harness sees a crash. Refused input is a normal result. The bit buffer must match stride times
 * height exactly, because row() does no checking.
 */
#include "dcx_fuzz_entry.h"

#include <cstdlib>

#include "dcx.h"

namespace {
void CheckPage(const ntxdcx::Page& p) {
    if (p.width < 1 || p.width > ntxdcx::kMaxWidth || p.height < 1 || p.height > ntxdcx::kMaxHeight ||
        p.bits.size() != static_cast<size_t>(p.stride()) * static_cast<size_t>(p.height))
        std::abort();
}
}  // namespace

void DcxFuzzOne(const uint8_t* data, size_t size) {
    ntxdcx::DcxReader r;
    if (r.openMemory(data, size)) {
        if (r.pageCount() < 1 || r.pageCount() > ntxdcx::kMaxPages) std::abort();
        for (int i = 0; i < r.pageCount(); ++i) {
            ntxdcx::Page p;
            if (r.readPage(i, p)) CheckPage(p);
        }
    }
    ntxdcx::Page p;
    std::string why;
    if (ntxdcx::DecodePcx(data, size, p, &why)) CheckPage(p);
}
