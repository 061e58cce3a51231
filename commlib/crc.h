// Block checks of the transfer protocols: the 8- and 16-bit arithmetic sums
// and the CRC-16 (polynomial 0x1021, MSB first) and CRC-32 (reflected
// 0xEDB88320) steps. The CRCs apply no initial value or final complement of
// their own: the caller passes the start value and finishes the result.
#pragma once

class CChecksum {
public:
    CChecksum() : m_nWidth(8) {}
    virtual ~CChecksum() = default;
    virtual unsigned Update(const unsigned char* data, int length, unsigned initial);
    int GetWidth() const { return m_nWidth; }

protected:
    explicit CChecksum(int width) : m_nWidth(width) {}
    int m_nWidth;
    unsigned m_nTotal = 0;
};

class CChecksum16 : public CChecksum {
public:
    CChecksum16() : CChecksum(16) {}
    unsigned Update(const unsigned char* data, int length, unsigned initial) override;
};

class CCrc16 : public CChecksum {
public:
    CCrc16() : CChecksum(16) {}
    unsigned Update(const unsigned char* data, int length, unsigned initial) override;
    static unsigned UpdateByte(unsigned char byte, unsigned crc);
};

class CCrc32 : public CChecksum {
public:
    CCrc32() : CChecksum(32) {}
    unsigned Update(const unsigned char* data, int length, unsigned initial) override;
    static unsigned UpdateByte(unsigned char byte, unsigned crc);
};

unsigned Crc16Byte(unsigned char byte, unsigned crc);

// The residue a CRC-32 gives over a block followed by its own (complemented,
// low byte first) check.
constexpr unsigned CRC32_RESIDUE = 0xDEBB20E3u;
