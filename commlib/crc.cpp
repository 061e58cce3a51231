// The block checks and their tables.
#include "crc.h"

#include <array>

namespace {

// Computes block checks: two plain sums and two table-driven CRCs. The tables are built at compile
// time from eight single-bit steps per byte value, so an update needs one lookup per byte. The
// sums restart at zero on each call and keep their result in the object, while the CRCs take the
// running value from the caller and leave the object untouched.
constexpr std::array<unsigned short, 256> MakeCrc16Table() {
    std::array<unsigned short, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned c = i << 8;
        for (int k = 0; k < 8; ++k) c = (c & 0x8000) ? ((c << 1) ^ 0x1021) : (c << 1);
        t[i] = (unsigned short)(c & 0xFFFF);
    }
    return t;
}

constexpr std::array<unsigned, 256> MakeCrc32Table() {
    std::array<unsigned, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned c = i;
        // The low bit leaves first, so entry 128 shifts down to 1 in seven steps and the eighth
        // turns it into 0xEDB88320.
        for (int k = 0; k < 8; ++k) c = (c & 1) ? ((c >> 1) ^ 0xEDB88320u) : (c >> 1);
        t[i] = c;
    }
    return t;
}

constexpr auto kCrc16 = MakeCrc16Table();
constexpr auto kCrc32 = MakeCrc32Table();

}  // namespace

unsigned CChecksum::Update(const unsigned char* data, int length, unsigned) {
    unsigned char sum = 0;
    for (int i = 0; i < length; ++i) sum = (unsigned char)(sum + data[i]);
    m_nTotal = sum;
    return m_nTotal;
}

unsigned CChecksum16::Update(const unsigned char* data, int length, unsigned) {
    unsigned short sum = 0;
    for (int i = 0; i < length; ++i) sum = (unsigned short)(sum + data[i]);
    m_nTotal = sum;
    return m_nTotal;
}

unsigned Crc16Byte(unsigned char byte, unsigned crc) {
    return (kCrc16[(byte ^ (crc >> 8)) & 0xFF] ^ (crc << 8)) & 0xFFFF;
}

unsigned CCrc16::UpdateByte(unsigned char byte, unsigned crc) { return Crc16Byte(byte, crc); }

unsigned CCrc16::Update(const unsigned char* data, int length, unsigned initial) {
    // Passing a result back in as the initial value continues the CRC over the next block.
    unsigned crc = initial & 0xFFFF;
    for (int i = 0; i < length; ++i) crc = (kCrc16[(data[i] ^ (crc >> 8)) & 0xFF] ^ (crc << 8)) & 0xFFFF;
    return crc;
}

unsigned CCrc32::UpdateByte(unsigned char byte, unsigned crc) { return (crc >> 8) ^ kCrc32[(crc ^ byte) & 0xFF]; }

unsigned CCrc32::Update(const unsigned char* data, int length, unsigned initial) {
    unsigned crc = initial;
    for (int i = 0; i < length; ++i) crc = (crc >> 8) ^ kCrc32[(crc ^ data[i]) & 0xFF];
    return crc;
}
