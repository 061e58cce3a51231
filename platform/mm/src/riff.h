// WAVE images: the bounded reader and the writer shared by the layer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ntx::mm {

// Parses a RIFF WAVE image: the format block (checked and accepted by the
// converter) and the data chunk as far as it is really there.
bool ParseWaveImage(const uint8_t* bytes, size_t n, std::vector<uint8_t>* format, std::vector<uint8_t>* data);

// Reads a regular file of at most 64 MiB.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* out);

// Writes RIFF WAVE { fmt, fact, data } to a file.
bool WriteWaveFile(const std::string& path, const std::vector<uint8_t>& format, const std::vector<uint8_t>& data);

}  // namespace ntx::mm
