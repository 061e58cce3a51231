/*
 * Stores one-bit pages as run-length coded PCX images and bundles them into DCX files, where a
 * table of offsets leads to each image. EncodePcx and DecodePcx do the coding in memory, and both
 * the single-image files and the DCX classes go through them. DcxReader checks the whole table
 * when it opens and then decodes pages on request in any order. DcxWriter must be opened, given
 * its pages and committed: the pages follow a blank table in a temporary file, and commit fills in
 * the table and renames the file. Failures come back as false with a text, either in the caller's
 * string or in the object's error.
 */
#include "dcx.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ntxdcx {

namespace {

// Built byte by byte, low byte first, so neither the host's byte order nor the alignment of p
// matters.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
void Put16(uint8_t* p, unsigned v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The caller may pass a null error when it doesn't want the text. The fixed false lets a failing
// function report and return in one statement.
bool SetError(std::string* error, std::string why) {
    if (error) *error = std::move(why);
    return false;
}

// Reads errno, so it has to run before a close or unlink that could overwrite it.
std::string Errno(const char* what, const std::string& path) {
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}

// Brightness of palette entry i of the 16-colour header palette.
int PaletteGray(const uint8_t* header, int i) {
    // Entries are three bytes each from offset 16. The weights add up to 100, so black gives 0 and
    // full white gives 255.
    const uint8_t* c = header + 16 + 3 * i;
    return (c[0] * 30 + c[1] * 59 + c[2] * 11) / 100;
}

// Reads a whole file of at most kMaxFileBytes (a pipe or a device is
// refused without waiting on it).
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out, std::string* error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return SetError(error, Errno("cannot open", path));
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return SetError(error, path + " is not a regular file");
    }
    if (static_cast<uint64_t>(st.st_size) > kMaxFileBytes) {
        ::close(fd);
        return SetError(error, path + " is larger than 256 MiB");
    }
    std::vector<uint8_t> data(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < data.size()) {
        ssize_t n = ::read(fd, data.data() + got, data.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // The text is taken before the close, which may change errno.
            std::string why = Errno("cannot read", path);
            ::close(fd);
            return SetError(error, why);
        }
        // The file became shorter after fstat; what was read is kept and the buffer is cut to it
        // below.
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    data.resize(got);
    // The caller's vector changes only once the whole read has succeeded.
    out.swap(data);
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Page

Page::Page(int w, int h, int xd, int yd) : width(w), height(h), xdpi(xd), ydpi(yd) {
    // A set bit is paper and a clear bit is ink, so a new page starts out blank.
    bits.assign(static_cast<size_t>(stride()) * static_cast<size_t>(h), 0xFF);
}

void Page::setInk(int x, int y, bool on) {
    // The leftmost pixel is the high bit: x = 10 lies in byte 1 with mask 0x20. Nothing is checked
    // here, so x and y must lie on the page.
    uint8_t mask = static_cast<uint8_t>(0x80 >> (x & 7));
    if (on)
        row(y)[x >> 3] &= static_cast<uint8_t>(~mask);
    else
        row(y)[x >> 3] |= mask;
}

size_t Page::inkCount() const {
    size_t n = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) n += ink(x, y);
    return n;
}

// ---------------------------------------------------------------------------
// PCX

std::vector<uint8_t> EncodePcx(const Page& page) {
    // PCX lines have an even number of bytes: a stride of 125 becomes 126, while 216 stays as it
    // is.
    const int bpl = (page.stride() + 1) & ~1;
    std::vector<uint8_t> out(kPcxHeaderBytes, 0);
    uint8_t* h = out.data();
    h[0] = 10;  // maker
    h[1] = 5;   // version
    h[2] = 1;   // run-length coding
    h[3] = 1;   // bits per pixel
    Put16(h + 4, 0);
    Put16(h + 6, 0);
    // The window's corners are inclusive, so a width of 1728 is stored as 1727. An empty page
    // stores 0 instead of wrapping round to 65535.
    Put16(h + 8, static_cast<unsigned>(page.width > 0 ? page.width - 1 : 0));
    Put16(h + 10, static_cast<unsigned>(page.height > 0 ? page.height - 1 : 0));
    Put16(h + 12, static_cast<unsigned>(page.xdpi));
    Put16(h + 14, static_cast<unsigned>(page.ydpi));
    // Palette: entry 0 black, entry 1 white.
    h[16 + 3] = h[16 + 4] = h[16 + 5] = 0xFF;
    h[65] = 1;  // planes
    Put16(h + 66, static_cast<unsigned>(bpl));
    Put16(h + 68, 1);  // palette info: colour/monochrome

    // Each line is padded in this copy, which leaves the page itself unchanged.
    std::vector<uint8_t> line(static_cast<size_t>(bpl));
    // A quarter of the raw size is only a first guess; the vector grows when a page codes worse.
    out.reserve(out.size() + static_cast<size_t>(page.height) * static_cast<size_t>(bpl) / 4);
    for (int y = 0; y < page.height; ++y) {
        std::memcpy(line.data(), page.row(y), static_cast<size_t>(page.stride()));
        // Bits past the width are paper.
        if (page.width & 7) line[static_cast<size_t>(page.stride() - 1)] |= static_cast<uint8_t>(0xFF >> (page.width & 7));
        // The padding byte is paper as well, so it can join a white run at the end of the line.
        for (int i = page.stride(); i < bpl; ++i) line[static_cast<size_t>(i)] = 0xFF;
        // Runs stop at the end of each line, because DecodePcx refuses one that crosses it.
        for (int i = 0; i < bpl;) {
            uint8_t v = line[static_cast<size_t>(i)];
            // The count has six bits, hence at most 63. A white line of 216 bytes becomes three
            // runs of 63 and one of 27, eight bytes in all.
            int run = 1;
            while (i + run < bpl && run < 63 && line[static_cast<size_t>(i + run)] == v) ++run;
            // A single byte of 0xC0 or more would be read as a count, so it gets a count of 1: a
            // lone 0xFF is written as C1 FF.
            if (run > 1 || v >= 0xC0) out.push_back(static_cast<uint8_t>(0xC0 | run));
            out.push_back(v);
            i += run;
        }
    }
    return out;
}

// Decodes into a local page and moves it to out at the end, so a refused image leaves out as it
// was. Bytes after the last line are ignored.
bool DecodePcx(const uint8_t* data, size_t size, Page& out, std::string* error) {
    if (size < kPcxHeaderBytes) return SetError(error, "PCX header is truncated");
    const uint8_t* h = data;
    if (h[0] != 10) return SetError(error, "not a PCX image (bad maker byte)");
    if (h[1] != 0 && h[1] != 2 && h[1] != 3 && h[1] != 4 && h[1] != 5) return SetError(error, "unknown PCX version");
    if (h[2] != 1) return SetError(error, "PCX image is not run-length coded");
    if (h[3] != 1 || h[65] != 1) return SetError(error, "PCX image is not 1 bit per pixel in 1 plane");
    int xmin = Le16(h + 4), ymin = Le16(h + 6), xmax = Le16(h + 8), ymax = Le16(h + 10);
    if (xmax < xmin || ymax < ymin) return SetError(error, "PCX window is empty");
    // Both corners belong to the image, hence the + 1. The limits below are checked before the
    // page is allocated.
    int width = xmax - xmin + 1, height = ymax - ymin + 1;
    if (width > kMaxWidth) return SetError(error, "PCX image is wider than 4864 pixels");
    if (height > kMaxHeight) return SetError(error, "PCX image is taller than 16384 lines");
    int bpl = Le16(h + 66);
    // For a width of 1000 this is 125, and 125 to 128 bytes per line are then accepted.
    int need = (width + 7) / 8;
    // Lines are padded to an even length; allow writers that pad to four.
    if (bpl < need || bpl > need + 3 || bpl > kMaxBytesPerLine)
        return SetError(error, "PCX bytes per line do not match the width");

    Page page(width, height, Le16(h + 12), Le16(h + 14));
    // An odd resolution doesn't make the image unreadable, so it is replaced by the fax value
    // instead of being refused.
    if (page.xdpi <= 0 || page.xdpi > 2400) page.xdpi = kFaxXDpi;
    if (page.ydpi <= 0 || page.ydpi > 2400) page.ydpi = kFaxFineYDpi;
    // Palette entry 0 brighter than entry 1: the bits mean the reverse.
    const bool invert = PaletteGray(h, 0) > PaletteGray(h, 1) + 64;

    std::vector<uint8_t> line(static_cast<size_t>(bpl));
    size_t pos = kPcxHeaderBytes;
    for (int y = 0; y < height; ++y) {
        int x = 0;
        while (x < bpl) {
            // Each byte is checked before it is read, so data that ends early fails here or at the
            // check after a count.
            if (pos >= size) return SetError(error, "PCX data is truncated");
            uint8_t b = data[pos++];
            int run = 1;
            // Both top bits set mark a count, and the value follows in the next byte. A count of 0
            // writes nothing and leaves x in place.
            if ((b & 0xC0) == 0xC0) {
                run = b & 0x3F;
                if (pos >= size) return SetError(error, "PCX data is truncated");
                b = data[pos++];
                // Has to come before the memset, which would otherwise write past the line buffer.
                // A plain byte needs no such check, since x < bpl holds.
                if (x + run > bpl) return SetError(error, "PCX run goes past the end of a line");
            }
            std::memset(line.data() + x, b, static_cast<size_t>(run));
            x += run;
        }
        uint8_t* dst = page.row(y);
        // Only the bytes that hold pixels are copied; the line's padding is dropped.
        std::memcpy(dst, line.data(), static_cast<size_t>(need));
        if (invert)
            for (int i = 0; i < need; ++i) dst[i] = static_cast<uint8_t>(~dst[i]);
        // Comes after the inversion, which could have turned the unused bits into ink. With a
        // width of 1001 one pixel is left in the last byte and the mask is 0x7F.
        if (width & 7) dst[need - 1] |= static_cast<uint8_t>(0xFF >> (width & 7));
    }
    out = std::move(page);
    return true;
}

bool LooksLikeDcx(const uint8_t* data, size_t size) { return size >= 4 && Le32(data) == kDcxMagic; }

// A quick look at the header only; DecodePcx may still refuse the image, for instance for its
// planes or its size.
bool LooksLikePcx(const uint8_t* data, size_t size) {
    return size >= kPcxHeaderBytes && data[0] == 10 && data[2] == 1 && data[1] <= 5;
}

bool ReadPcxFile(const std::string& path, Page& out, std::string* error) {
    std::vector<uint8_t> data;
    if (!ReadWholeFile(path, data, error)) return false;
    return DecodePcx(data.data(), data.size(), out, error);
}

// Writes through a temporary file beside `path`, renamed into place.
static bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
    // mkostemp replaces the X's in place. Staying in the same folder keeps the later rename within
    // one file system, where it replaces the target in one step.
    std::string tmp = path + ".XXXXXX";
    int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return SetError(error, Errno("cannot create a file beside", path));
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // mkostemp creates the file for its owner alone, so the mode is widened here. The fsync comes
    // before the rename, so that the final name doesn't appear ahead of the data.
    bool ok = done == bytes.size() && fchmod(fd, 0644) == 0 && fsync(fd) == 0;
    std::string why = ok ? std::string() : Errno("cannot write", path);
    // close can still report a failed write. An earlier error keeps its own text.
    if (::close(fd) != 0 && ok) {
        ok = false;
        why = Errno("cannot write", path);
    }
    if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
        ok = false;
        why = Errno("cannot rename into", path);
    }
    // Only the temporary file is removed; whatever stood at path before is untouched.
    if (!ok) {
        ::unlink(tmp.c_str());
        return SetError(error, why);
    }
    return true;
}

bool WritePcxFile(const std::string& path, const Page& page, std::string* error) {
    // The same size limits that DecodePcx applies when reading.
    if (page.width <= 0 || page.height <= 0 || page.width > kMaxWidth || page.height > kMaxHeight)
        return SetError(error, "page size out of range");
    return WriteFileAtomically(path, EncodePcx(page), error);
}

// ---------------------------------------------------------------------------
// DcxReader

DcxReader::~DcxReader() { close(); }

// Can be called repeatedly and on a reader that was never opened. m_error is kept, so the text set
// by readTable outlives the close that follows it in open and openMemory.
void DcxReader::close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_memory.clear();
    m_inMemory = false;
    m_size = 0;
    m_offsets.clear();
}

bool DcxReader::fail(std::string why) {
    m_error = std::move(why);
    return false;
}

bool DcxReader::open(const std::string& path) {
    close();
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);  // a pipe is refused, not waited on
    if (m_fd < 0) return fail(Errno("cannot open", path));
    struct stat st {};
    if (fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close();
        return fail(path + " is not a regular file");
    }
    // Must be set before readTable, since readAt checks its bounds against it.
    m_size = static_cast<uint64_t>(st.st_size);
    if (!readTable()) {
        close();
        return false;
    }
    return true;
}

bool DcxReader::openMemory(const uint8_t* data, size_t size) {
    close();
    // The reader keeps its own copy, so the caller may free data after the call.
    m_memory.assign(data, data + size);
    m_inMemory = true;
    m_size = size;
    if (!readTable()) {
        close();
        return false;
    }
    return true;
}

bool DcxReader::readAt(uint64_t offset, void* buf, size_t n) {
    // Written as a subtraction because offset + n could wrap round and pass.
    if (offset > m_size || n > m_size - offset) return false;
    if (m_inMemory) {
        std::memcpy(buf, m_memory.data() + offset, n);
        return true;
    }
    size_t done = 0;
    while (done < n) {
        // pread takes its own offset and leaves the file position alone, so pages can be read in
        // any order.
        ssize_t r = ::pread(m_fd, static_cast<uint8_t*>(buf) + done, n - done, static_cast<off_t>(offset + done));
        if (r < 0 && errno == EINTR) continue;
        // 0 bytes here mean that the file has shrunk since it was opened.
        if (r <= 0) return false;
        done += static_cast<size_t>(r);
    }
    return true;
}

bool DcxReader::readTable() {
    if (m_size > kMaxFileBytes) return fail("DCX file is larger than 256 MiB");
    // Room for the magic and 1024 slots, that is 1023 pages and the closing 0: 4100 bytes. A
    // shorter file is read only as far as it goes.
    uint8_t head[4 + 4 * 1024];
    const size_t have = static_cast<size_t>(std::min<uint64_t>(m_size, sizeof head));
    if (have < 8 || !readAt(0, head, have)) return fail("DCX file is truncated");
    if (Le32(head) != kDcxMagic) return fail("not a DCX file (bad magic)");
    uint32_t previous = 0;
    // Ends at a 0 slot or where the bytes read run out, so a small file needs no full-length
    // table.
    for (size_t slot = 0; 4 + 4 * slot + 4 <= have; ++slot) {
        uint32_t off = Le32(head + 4 + 4 * slot);
        if (off == 0) break;
        if (slot >= static_cast<size_t>(kMaxPages)) {
            m_offsets.clear();
            return fail("DCX file has more than 1023 pages");
        }
        // Strictly rising offsets rule out duplicates and let readPage take the next offset as the
        // end of a page.
        if (off <= previous) {
            m_offsets.clear();
            return fail("DCX page offsets do not increase");
        }
        // A whole PCX header must fit behind the offset. The sum is made in 64 bits so that an
        // offset near 4 GiB can't wrap.
        if (static_cast<uint64_t>(off) + kPcxHeaderBytes > m_size) {
            m_offsets.clear();
            return fail("DCX page offset lies outside the file");
        }
        m_offsets.push_back(off);
        previous = off;
    }
    if (m_offsets.empty()) return fail("DCX file has no pages");
    // The first page lies past the table and its terminating 0.
    if (m_offsets.front() < 8 + 4 * m_offsets.size()) {
        m_offsets.clear();
        return fail("DCX page offset points into the page table");
    }
    return true;
}

bool DcxReader::readPage(int index, Page& out) {
    if (index < 0 || index >= pageCount()) return fail("no such DCX page");
    uint64_t start = m_offsets[static_cast<size_t>(index)];
    // The last page has no successor and runs to the end of the file.
    uint64_t end = index + 1 < pageCount() ? m_offsets[static_cast<size_t>(index) + 1] : m_size;
    // A page's data is bounded by its lines: bytes per line (<= 1024) twice
    // over for each of at most 16384 lines, and its header.
    const uint64_t longest = kPcxHeaderBytes + 2ull * kMaxBytesPerLine * kMaxHeight;
    // Keeps a large gap between two offsets from costing an equally large buffer; DecodePcx
    // doesn't need the bytes beyond.
    if (end - start > longest) end = start + longest;
    std::vector<uint8_t> buf(static_cast<size_t>(end - start));
    if (!readAt(start, buf.data(), buf.size())) return fail("cannot read DCX page");
    std::string why;
    // index counts from 0, the page number in the message from 1.
    if (!DecodePcx(buf.data(), buf.size(), out, &why)) return fail("page " + std::to_string(index + 1) + ": " + why);
    return true;
}

// ---------------------------------------------------------------------------
// DcxWriter

DcxWriter::~DcxWriter() { abort(); }

bool DcxWriter::fail(std::string why) {
    m_error = std::move(why);
    return false;
}

bool DcxWriter::writeAll(const void* data, size_t n) {
    size_t done = 0;
    while (done < n) {
        ssize_t w = ::write(m_fd, static_cast<const uint8_t*>(data) + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += static_cast<size_t>(w);
    }
    // Moves on only after the whole block is written; addPage uses it as the offset of the next
    // page.
    m_position += n;
    return true;
}

bool DcxWriter::open(const std::string& path) {
    // Drops a file that was begun but not committed, so a writer can be used again.
    abort();
    m_path = path;
    m_tempPath = path + ".XXXXXX";
    m_fd = mkostemp(m_tempPath.data(), O_CLOEXEC);
    if (m_fd < 0) {
        // No file was created, so abort must not find a name to unlink.
        m_tempPath.clear();
        return fail(Errno("cannot create a file beside", path));
    }
    m_position = 0;
    m_offsets.clear();
    // The blank table reserves the space that commit fills in later, when the offsets are known.
    std::vector<uint8_t> table(kTableBytes, 0);
    Put32(table.data(), kDcxMagic);
    if (!writeAll(table.data(), table.size())) {
        // Taken before abort, which clears m_tempPath and may change errno.
        std::string why = Errno("cannot write", m_tempPath);
        abort();
        return fail(why);
    }
    return true;
}

bool DcxWriter::addPage(const Page& page) {
    if (m_fd < 0) return fail("DCX writer is not open");
    if (pageCount() >= kMaxPages) return fail("a DCX holds at most 1023 pages");
    // The size of bits is checked too, because EncodePcx copies a full stride from each row and
    // would read past a shorter buffer.
    if (page.width <= 0 || page.height <= 0 || page.width > kMaxWidth || page.height > kMaxHeight ||
        page.bits.size() != static_cast<size_t>(page.stride()) * static_cast<size_t>(page.height))
        return fail("page size out of range");
    std::vector<uint8_t> pcx = EncodePcx(page);
    // Checked before anything is written, so a page that doesn't fit leaves the file as it was.
    // The limit also keeps the offset within 32 bits.
    if (m_position + pcx.size() > kMaxFileBytes) return fail("DCX file would exceed 256 MiB");
    const uint32_t offset = static_cast<uint32_t>(m_position);
    if (!writeAll(pcx.data(), pcx.size())) return fail(Errno("cannot write", m_tempPath));
    // Recorded only after the write, so commit never lists a page that was cut short.
    m_offsets.push_back(offset);
    return true;
}

bool DcxWriter::commit() {
    if (m_fd < 0) return fail("DCX writer is not open");
    std::vector<uint8_t> table(kTableBytes, 0);
    Put32(table.data(), kDcxMagic);
    // The offset of the third page goes to byte 12. Slots without a page stay 0, which is what
    // ends the table for a reader.
    for (size_t i = 0; i < m_offsets.size(); ++i) Put32(table.data() + 4 + 4 * i, m_offsets[i]);
    // Written over the blank table at offset 0, after the pages, and synced along with them before
    // the rename.
    bool ok = ::pwrite(m_fd, table.data(), table.size(), 0) == static_cast<ssize_t>(table.size()) &&
              fchmod(m_fd, 0644) == 0 && fsync(m_fd) == 0;
    std::string why = ok ? std::string() : Errno("cannot write", m_tempPath);
    if (::close(m_fd) != 0 && ok) {
        ok = false;
        why = Errno("cannot write", m_tempPath);
    }
    // The descriptor is given up even when close failed, so abort doesn't close it a second time.
    m_fd = -1;
    if (ok && ::rename(m_tempPath.c_str(), m_path.c_str()) != 0) {
        ok = false;
        why = Errno("cannot rename into", m_path);
    }
    if (!ok) {
        ::unlink(m_tempPath.c_str());
        m_tempPath.clear();
        return fail(why);
    }
    // The file now has its final name; with this cleared, the abort in the destructor has nothing
    // to remove.
    m_tempPath.clear();
    return true;
}

// Closes and deletes the unfinished file. After a commit, or when nothing is open, it only resets
// the fields.
void DcxWriter::abort() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    if (!m_tempPath.empty()) ::unlink(m_tempPath.c_str());
    m_tempPath.clear();
    m_offsets.clear();
    m_position = 0;
}

// ---------------------------------------------------------------------------

bool WriteDcxFile(const std::string& path, const std::vector<Page>& pages, std::string* error) {
    // On each early return below the writer's destructor removes the temporary file, so path gets
    // either the complete document or no change.
    DcxWriter w;
    if (!w.open(path)) return SetError(error, w.error());
    for (const Page& p : pages)
        if (!w.addPage(p)) return SetError(error, w.error());
    if (!w.commit()) return SetError(error, w.error());
    return true;
}

bool ReadDcxFile(const std::string& path, std::vector<Page>& pages, std::string* error) {
    DcxReader r;
    if (!r.open(path)) return SetError(error, r.error());
    std::vector<Page> out;
    // Decoded pages are bounded in all: run-length data can expand 30 times.
    const size_t limit = 1024ull << 20;
    size_t total = 0;
    for (int i = 0; i < r.pageCount(); ++i) {
        Page p;
        if (!r.readPage(i, p)) return SetError(error, r.error());
        // The sum is checked after each page. Pages of the largest size, 4864 x 16384, take
        // 9961472 bytes each, so the 108th goes over the limit.
        total += p.bits.size();
        if (total > limit) return SetError(error, "DCX pages exceed 1 GiB when decoded");
        out.push_back(std::move(p));
    }
    // Swapped in only after the last page, so a failure leaves the caller's vector unchanged.
    pages.swap(out);
    return true;
}

}  // namespace ntxdcx
