#pragma once

#include <cstddef>
#include <cstdint>

// One fuzz input: read as a DCX (every page decoded) and as a single PCX.
// Nothing may crash, read out of bounds or give a page beyond the limits.
void DcxFuzzOne(const uint8_t* data, size_t size);
