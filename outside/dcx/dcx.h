// DCX fax images (a table of PCX pages) and single PCX files, 1 bit per
// pixel. Every size read from a file is bounded before it is used, so
// images from jobs, attachments and the wire can be opened safely.
//
// Layout of a DCX: a 32-bit little-endian magic 987654321, then up to 1024
// absolute 32-bit page offsets ended by the first 0. The writer always
// writes the whole 4104-byte table (magic, 1024 slots, one more 0 word).
// Each page is a PCX image: a 128-byte header and run-length coded lines.
// Pixels: bit 1 = paper (white), bit 0 = ink, most significant bit first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ntxdcx {

constexpr uint32_t kDcxMagic = 987654321u;   // 0x3ADE68B1
constexpr int kMaxPages = 1023;
constexpr size_t kTableBytes = 4104;          // magic + 1024 slots + 0 word
constexpr uint64_t kMaxFileBytes = 256ull << 20;
constexpr int kMaxWidth = 4864;
constexpr int kMaxHeight = 16384;
constexpr int kMaxBytesPerLine = 1024;
constexpr size_t kPcxHeaderBytes = 128;

// Fax geometry.
constexpr int kFaxWidth = 1728;
constexpr int kFaxXDpi = 204;
constexpr int kFaxFineYDpi = 196;
constexpr int kFaxStandardYDpi = 98;
constexpr int kA4FineLines = 2292;

// A 1-bit page. Rows are `stride` bytes, (width + 7) / 8; the bits past the
// width in a row's last byte are 1 (paper).
struct Page {
    int width = 0;
    int height = 0;
    int xdpi = kFaxXDpi;
    int ydpi = kFaxFineYDpi;
    std::vector<uint8_t> bits;

    Page() = default;
    // A blank (all paper) page.
    Page(int w, int h, int xd = kFaxXDpi, int yd = kFaxFineYDpi);

    int stride() const { return (width + 7) / 8; }
    uint8_t* row(int y) { return bits.data() + static_cast<size_t>(y) * stride(); }
    const uint8_t* row(int y) const { return bits.data() + static_cast<size_t>(y) * stride(); }
    bool ink(int x, int y) const { return !(row(y)[x >> 3] & (0x80 >> (x & 7))); }
    void setInk(int x, int y, bool ink);
    // Number of ink pixels, for tests and checks.
    size_t inkCount() const;
    bool operator==(const Page& o) const = default;
};

// PCX coding of one page. DecodePcx checks the header (maker 10, RLE
// coding, 1 bit, 1 plane, width <= 4864, height <= 16384, bytes per line
// consistent with the width and <= 1024) and every run (never past the end
// of its line, never past the data); on failure it answers false with a
// reason in *error and leaves `out` alone.
std::vector<uint8_t> EncodePcx(const Page& page);
bool DecodePcx(const uint8_t* data, size_t size, Page& out, std::string* error);

// Single PCX files (at most 256 MiB).
bool ReadPcxFile(const std::string& path, Page& out, std::string* error);
bool WritePcxFile(const std::string& path, const Page& page, std::string* error);

// Reads a DCX. Open checks the table: magic, at most 1023 pages, at least
// one, every offset past the table, inside the file and greater than the one
// before. Pages are decoded one by one on request.
class DcxReader {
public:
    DcxReader() = default;
    ~DcxReader();
    DcxReader(const DcxReader&) = delete;
    DcxReader& operator=(const DcxReader&) = delete;

    bool open(const std::string& path);
    // The same over bytes in memory (copied).
    bool openMemory(const uint8_t* data, size_t size);
    void close();

    int pageCount() const { return static_cast<int>(m_offsets.size()); }
    bool readPage(int index, Page& out);
    const std::string& error() const { return m_error; }

private:
    bool readTable();
    bool readAt(uint64_t offset, void* buf, size_t n);
    bool fail(std::string why);

    int m_fd = -1;
    std::vector<uint8_t> m_memory;
    bool m_inMemory = false;
    uint64_t m_size = 0;
    std::vector<uint32_t> m_offsets;
    std::string m_error;
};

// True when the bytes begin as a DCX or as a PCX header.
bool LooksLikeDcx(const uint8_t* data, size_t size);
bool LooksLikePcx(const uint8_t* data, size_t size);

// Writes a DCX page by page into a temporary file beside the output, which
// commit() completes (table rewritten, data synced) and renames into place.
// Without commit() the temporary file is removed and the output untouched.
class DcxWriter {
public:
    DcxWriter() = default;
    ~DcxWriter();
    DcxWriter(const DcxWriter&) = delete;
    DcxWriter& operator=(const DcxWriter&) = delete;

    bool open(const std::string& path);
    bool addPage(const Page& page);
    bool commit();
    void abort();

    int pageCount() const { return static_cast<int>(m_offsets.size()); }
    const std::string& error() const { return m_error; }

private:
    bool fail(std::string why);
    bool writeAll(const void* data, size_t n);

    int m_fd = -1;
    std::string m_path;
    std::string m_tempPath;
    uint64_t m_position = 0;
    std::vector<uint32_t> m_offsets;
    std::string m_error;
};

// Whole-file helpers.
bool WriteDcxFile(const std::string& path, const std::vector<Page>& pages, std::string* error);
bool ReadDcxFile(const std::string& path, std::vector<Page>& pages, std::string* error);

}  // namespace ntxdcx
