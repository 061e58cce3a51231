// The LZFu coder of compressed RTF, for the layer and its tests.
#pragma once

#include <cstdint>
#include <string>

#include "provider.h"

namespace ntx::mapi {

// The format's CRC-32 (reflected 0xEDB88320, initial 0, no final inversion).
uint32_t LzfuCrc(const BYTE* data, size_t n);
// The compressed form ("LZFu", greedy longest matches) of n bytes.
std::string LzfuCompress(const BYTE* in, size_t n);
// The uncompressed form ("MELA").
std::string LzfuStore(const BYTE* in, size_t n);
// Either form back to the raw bytes. MAPI_E_CORRUPT_DATA (with the reason)
// for a bad signature or CRC, a truncation, or sizes out of bounds
// (compressed at most 64 MiB and within the data, raw at most 256 MiB and
// 9 x compressed + 16); decoding stops at the declared raw size.
HRESULT LzfuDecompress(const BYTE* in, size_t n, std::string& out, std::string* why = nullptr);

}  // namespace ntx::mapi
