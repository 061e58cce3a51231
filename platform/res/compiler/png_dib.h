#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace res::rc {
// A PNG as a bottom-up DIB: 8 bits with its palette (indexes kept) when the
// PNG is paletted, else 24 bits; alpha is dropped.
bool PngToDib(const uint8_t* png, size_t size, std::vector<uint8_t>* dib, std::string* error);
}  // namespace res::rc
