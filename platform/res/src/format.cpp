// Bundle validation, lookups, record decoding and the readable listing.
#include "ntx_res_format.h"
#include "ntx_res_views.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

static_assert(std::endian::native == std::endian::little, "bundles are read in place: little-endian hosts only");

namespace res::fmt {
namespace {

// Lets a check report and leave in one return statement. error may be null, as when DecodeDib runs
// CheckDib just for its result fields.
bool fail(std::string* error, const std::string& what) {
    if (error) *error = what;
    return false;
}

// Copies the bytes out instead of casting the pointer, so alignment and aliasing do not matter. It
// checks no bounds: the caller must have compared the size first.
template <typename T>
T readAt(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Id 0 is refused because compareKey takes 0 as the mark of a lookup by text, so an entry with
// that id could not be found.
bool isIdWord(uint32_t w) { return w >= 1 && w <= 0xFFFF; }

}  // namespace

// An unopened or rejected bundle counts 0 entries, so loops over it do nothing.
uint32_t Bundle::count() const { return base_ ? readAt<BundleHeader>(base_).count : 0; }

// Unlike count, Find and Text this has no guard: the bundle must be open and i below count(). The
// entry's data points into the bundle's memory and lives no longer than those bytes.
Entry Bundle::At(uint32_t i) const {
    const BundleHeader h = readAt<BundleHeader>(base_);
    const IndexEntry ie = readAt<IndexEntry>(base_ + h.indexOffset + size_t(i) * kEntrySize);
    return Entry{ie.type, ie.name, base_ + ie.offset, ie.size, i};
}

// poolOffset_ already lies past the pool's length word, so ref 0 is the first string byte. A ref
// into the middle of a string yields its tail, which still ends inside the pool because Open
// requires the last pool byte to be NUL.
const char* Bundle::Text(uint32_t ref) const {
    if (!base_ || ref == kNoText || ref >= poolSize_) return "";
    return reinterpret_cast<const char*>(base_ + poolOffset_ + ref);
}

// The quotes keep a name made of digits apart from an id: id 123 gives 123, the name 123 gives
// "123".
std::string Bundle::NameOf(uint32_t word) const {
    if (word & kStringRef) return std::string("\"") + Text(word & ~kStringRef) + "\"";
    return std::to_string(word);
}

namespace {

// Ids sort before names, names by their bytes.
int compareWord(const Bundle& b, uint32_t a, uint32_t c) {
    // This must order words as compareKey does, or Find's bisection would miss entries that Open
    // accepted. strcmp and string_view::compare both treat bytes as unsigned, so names outside
    // ASCII sort alike in the two.
    bool as = a & kStringRef, cs = c & kStringRef;
    if (as != cs) return as ? 1 : -1;
    if (!as) return a < c ? -1 : a > c ? 1 : 0;
    return std::strcmp(b.Text(a & ~kStringRef), b.Text(c & ~kStringRef));
}

// Orders an index word against a lookup key; a negative result means that the word comes first. Id
// 0 marks a text key, otherwise text is ignored. Bytes are compared as they are, so a caller must
// pass names already upper-cased.
int compareKey(const Bundle& b, uint32_t word, uint32_t id, std::string_view text) {
    bool ws = word & kStringRef;
    bool ks = id == 0;
    if (ws != ks) return ws ? 1 : -1;
    if (!ws) return word < id ? -1 : word > id ? 1 : 0;
    std::string_view w(b.Text(word & ~kStringRef));
    int c = w.compare(text);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}  // namespace

// Works in two stages. Header, index range and pool are checked on the raw pointer; then the
// members are set, so that CheckRecord can use Text and ValidRef on this object while the entries
// are checked. The bytes are not copied and must outlive the bundle. A failure leaves valid()
// false, even if another bundle was open before.
bool Bundle::Open(const void* data, size_t size, std::string* error) {
    base_ = nullptr;
    size_ = 0;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (!p) return fail(error, "no data");
    if (reinterpret_cast<uintptr_t>(p) % 4 != 0) return fail(error, "bundle not 4-byte aligned");
    if (size < kHeaderSize) return fail(error, "shorter than its header");
    if (size > kMaxBundleSize) return fail(error, "larger than any bundle");
    const BundleHeader h = readAt<BundleHeader>(p);
    if (std::memcmp(h.magic, kMagic, sizeof kMagic) != 0) return fail(error, "bad magic");
    if (h.version != kVersion) return fail(error, "unknown format version " + std::to_string(h.version));
    if (h.totalSize != size) return fail(error, "total size " + std::to_string(h.totalSize) + " differs from " +
                                                    std::to_string(size));
    if (h.indexOffset < kHeaderSize || h.indexOffset % 4) return fail(error, "bad index offset");
    // Summed in 64 bits so that a huge count cannot wrap: 0x20000000 entries of 24 bytes are 3 *
    // 2^32 bytes, which 32 bits would reduce to 0.
    uint64_t indexEnd = uint64_t(h.indexOffset) + uint64_t(h.count) * kEntrySize;
    if (indexEnd > h.poolOffset || h.poolOffset % 4) return fail(error, "index runs past the pool");
    if (uint64_t(h.poolOffset) + 4 > size) return fail(error, "pool past the end");
    // The pool opens with a 4-byte length word that does not count itself; the check above makes
    // sure it can be read. An empty pool is accepted, a filled one must end in NUL so that no
    // string runs past it.
    uint32_t poolBytes = Rd32(p + h.poolOffset);
    uint64_t poolEnd = uint64_t(h.poolOffset) + 4 + poolBytes;
    if (poolEnd > size) return fail(error, "pool past the end");
    if (poolBytes > 0 && p[poolEnd - 1] != 0) return fail(error, "unterminated pool string");

    // Accept the layout, then check the entries through the accessors.
    base_ = p;
    size_ = size;
    poolOffset_ = h.poolOffset + 4;
    poolSize_ = poolBytes;
    // For failures after base_ is set. The caller builds the message before base_ is cleared,
    // while NameOf can still read names from the pool.
    auto reject = [&](const std::string& what) {
        base_ = nullptr;
        size_ = 0;
        return fail(error, what);
    };
    // A text word must point inside the pool, an id must lie in 1..65535. With an empty pool no
    // text word passes.
    auto wordOk = [&](uint32_t w) { return (w & kStringRef) ? (w & ~kStringRef) < poolSize_ : isIdWord(w); };
    for (uint32_t i = 0; i < h.count; ++i) {
        const IndexEntry ie = readAt<IndexEntry>(p + h.indexOffset + size_t(i) * kEntrySize);
        std::string at = "entry " + std::to_string(i);
        if (!wordOk(ie.type) || !wordOk(ie.name)) return reject(at + ": bad type or name");
        // Data may not reach back into the header, index or pool. The offset is widened before the
        // addition, so one near 2^32 cannot wrap to a small end.
        if (ie.offset % 4 || ie.offset < poolEnd || uint64_t(ie.offset) + ie.size > size)
            return reject(at + ": data outside the bundle");
        if (i > 0) {
            // The strict order by type, then name, lets Find bisect and leaves at most one entry
            // per key. The previous entry's words passed wordOk in the round before, so comparing
            // them is sound.
            const IndexEntry prev = readAt<IndexEntry>(p + h.indexOffset + size_t(i - 1) * kEntrySize);
            int c = compareWord(*this, prev.type, ie.type);
            if (c == 0) c = compareWord(*this, prev.name, ie.name);
            if (c >= 0) return reject(at + ": index unsorted or duplicate");
        }
        std::string why;
        if (!CheckRecord(*this, At(i), &why)) return reject(at + " (" + NameOf(ie.type) + " " + NameOf(ie.name) +
                                                            "): " + why);
    }
    return true;
}

// Bisects on the order that Open verified: type first, name only among equal types. A match, if
// there is one, stays within lo..hi-1; on a miss out is left as it was. A part given as text needs
// id 0, for instance typeId 0 with typeName "WAVE".
bool Bundle::Find(uint32_t typeId, std::string_view typeName, uint32_t nameId, std::string_view nameText,
                  Entry* out) const {
    if (!base_) return false;
    uint32_t lo = 0, hi = count();
    const BundleHeader h = readAt<BundleHeader>(base_);
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        const IndexEntry ie = readAt<IndexEntry>(base_ + h.indexOffset + size_t(mid) * kEntrySize);
        int c = compareKey(*this, ie.type, typeId, typeName);
        if (c == 0) c = compareKey(*this, ie.name, nameId, nameText);
        if (c == 0) {
            *out = At(mid);
            return true;
        }
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Record checks

bool CheckDib(const uint8_t* p, size_t size, DibInfo* info, std::string* error) {
    if (size < 40) return fail(error, "DIB shorter than its header");
    uint32_t hdr = Rd32(p);
    if (hdr < 40 || hdr > size) return fail(error, "bad DIB header size");
    int32_t width = int32_t(Rd32(p + 4)), height = int32_t(Rd32(p + 8));
    uint16_t planes = Rd16(p + 12), bpp = Rd16(p + 14);
    uint32_t compression = Rd32(p + 16), clrUsed = Rd32(p + 32);
    // These limits keep the later arithmetic in range: the widest row, 65535 pixels at 32 bits, is
    // 262140 bytes, and the height can be negated because INT32_MIN is refused. A negative height
    // marks a top-down image.
    if (width <= 0 || width > 65535 || height == 0 || height < -65535 || height > 65535)
        return fail(error, "bad DIB dimensions");
    if (planes != 1) return fail(error, "DIB planes not 1");
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        return fail(error, "bad DIB depth " + std::to_string(bpp));
    uint64_t masks = 0;
    if (compression == 3) {
        if (bpp != 16 && bpp != 32) return fail(error, "bit fields need 16 or 32 bits per pixel");
        // After a plain 40-byte header the three 4-byte colour masks follow separately and push
        // the table and bits back by 12. A longer header is taken to hold them itself.
        if (hdr == 40) masks = 12;
    } else if (compression != 0) {
        return fail(error, "compressed DIBs are not supported");
    }
    // A count of 0 means the full table up to 8 bits, so 16 colours at 4 bits, and no table for
    // deeper images. A deeper image may still state a count; its entries are then stepped over to
    // reach the bits.
    uint64_t colors = clrUsed ? clrUsed : (bpp <= 8 ? (1u << bpp) : 0);
    if (bpp <= 8 && colors > (1u << bpp)) return fail(error, "colour table larger than the depth allows");
    // For 5 pixels at 4 bits, (20 + 31) / 32 * 4 gives 4 bytes a row. With 4 rows, 16 colours and
    // a 40-byte header, bitsOffset is 40 + 64 = 104 and bitsSize 16, so the data needs 120 bytes.
    uint64_t stride = ((uint64_t(width) * bpp + 31) / 32) * 4;
    uint64_t rows = height < 0 ? uint64_t(-int64_t(height)) : uint64_t(height);
    uint64_t bitsOffset = hdr + masks + colors * 4;
    uint64_t bitsSize = stride * rows;
    // Bytes after the bits are allowed and not counted in bitsSize. info is filled only after this
    // last check, so a failure leaves it unchanged.
    if (bitsOffset + bitsSize > size) return fail(error, "DIB bits shorter than its header says");
    if (info) {
        info->width = width;
        info->height = height < 0 ? -height : height;
        info->topDown = height < 0;
        info->bitCount = bpp;
        info->compression = compression;
        info->colors = uint32_t(colors);
        info->bitsOffset = uint32_t(bitsOffset);
        info->bitsSize = uint32_t(bitsSize);
    }
    return true;
}

bool CheckWave(const uint8_t* p, size_t size, std::string* error) {
    if (size < 12 || std::memcmp(p, "RIFF", 4) != 0 || std::memcmp(p + 8, "WAVE", 4) != 0)
        return fail(error, "not a RIFF/WAVE file");
    // The RIFF size leaves out its own tag and size word, hence the 8. Bytes after riffEnd are
    // ignored, not refused.
    uint64_t riffEnd = uint64_t(Rd32(p + 4)) + 8;
    if (riffEnd > size) return fail(error, "RIFF size past the end of the data");
    bool fmtSeen = false, dataSeen = false;
    // Each round reads a chunk's 8-byte header and steps over its data; chunks with other tags are
    // skipped. Fewer than 8 bytes left over end the walk without an error.
    for (uint64_t at = 12; at + 8 <= riffEnd;) {
        uint64_t len = Rd32(p + at + 4);
        if (at + 8 + len > riffEnd) return fail(error, "chunk past the end of the RIFF data");
        if (std::memcmp(p + at, "fmt ", 4) == 0) {
            if (len < 16) return fail(error, "fmt chunk too short");
            fmtSeen = true;
        } else if (std::memcmp(p + at, "data", 4) == 0) {
            if (!fmtSeen) return fail(error, "data chunk before the fmt chunk");
            dataSeen = true;
        }
        // A chunk of odd length is followed by a pad byte: length 5 at offset 12 leads to 12 + 8 +
        // 5 + 1 = 26. If the last chunk lacks its pad, at merely passes riffEnd and the loop ends.
        at += 8 + len + (len & 1);
    }
    if (!fmtSeen || !dataSeen) return fail(error, "no fmt or data chunk");
    return true;
}

// Needs 33 bytes: 8 of signature, 8 of chunk length and tag, 13 of IHDR data and 4 of CRC. The CRC
// is not compared and later chunks are not looked at. PNG numbers are big-endian, so Rd32 cannot
// be used. The limit of 4096 matches the one PngToDib sets in libpng.
bool CheckPng(const uint8_t* p, size_t size, uint32_t* width, uint32_t* height, std::string* error) {
    static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (size < 33 || std::memcmp(p, sig, 8) != 0) return fail(error, "not a PNG image");
    auto be = [](const uint8_t* q) { return uint32_t(q[0]) << 24 | uint32_t(q[1]) << 16 | uint32_t(q[2]) << 8 | q[3]; };
    if (be(p + 8) != 13 || std::memcmp(p + 12, "IHDR", 4) != 0) return fail(error, "PNG without its IHDR chunk");
    uint32_t w = be(p + 16), h = be(p + 20);
    if (w == 0 || h == 0 || w > 4096 || h > 4096) return fail(error, "bad PNG dimensions");
    if (width) *width = w;
    if (height) *height = h;
    return true;
}

// Does the bounds checks that the decoders leave out. Each record case proves that the fixed part
// fits, then the tag, then the counts, and only then reads items, so no read comes before its
// bound. Types without a case, strings among them, and named types other than WAVE are accepted as
// they are.
bool CheckRecord(const Bundle& b, const Entry& e, std::string* error) {
    auto inPool = [&](uint32_t r) { return b.ValidRef(r); };
    // For references inside records, where 0 stands for none. Open's test of the same name refuses
    // 0, since an entry must have a type and a name.
    auto wordOk = [&](uint32_t w) {
        if (w == 0) return true;
        return (w & kStringRef) ? b.ValidRef(w & ~kStringRef) : w <= 0xFFFF;
    };
    const uint64_t size = e.size;
    if (e.type & kStringRef) {
        if (std::strcmp(b.Text(e.type & ~kStringRef), "WAVE") == 0) return CheckWave(e.data, e.size, error);
        return true;
    }
    switch (e.type) {
        case kDialog: {
            if (size < sizeof(DialogRecord)) return fail(error, "dialog record too short");
            DialogRecord d = readAt<DialogRecord>(e.data);
            if (d.tag != kDialogTag) return fail(error, "not a dialog record");
            // Once this 64-bit sum fits, the offsets computed below stay inside the entry. Surplus
            // bytes at the end are allowed.
            if (uint64_t(sizeof d) + uint64_t(d.itemCount) * sizeof(DialogItem) + uint64_t(d.listCount) * 4 > size)
                return fail(error, "dialog counts larger than the record");
            if (!inPool(d.caption) || !inPool(d.face) || !inPool(d.className) || !wordOk(d.menu))
                return fail(error, "dialog text outside the pool");
            // The list references of all controls stand together after the items. With 3 controls
            // they start at 64 + 3 * 52 = 220 bytes.
            const uint8_t* lists = e.data + sizeof d + size_t(d.itemCount) * sizeof(DialogItem);
            for (uint32_t i = 0; i < d.listCount; ++i)
                if (!inPool(Rd32(lists + 4 * i))) return fail(error, "list item outside the pool");
            for (uint32_t i = 0; i < d.itemCount; ++i) {
                DialogItem it = readAt<DialogItem>(e.data + sizeof d + size_t(i) * sizeof(DialogItem));
                if (it.kind < kButton || it.kind > kCustom) return fail(error, "unknown control kind");
                if (!inPool(it.className) || !inPool(it.text) || !wordOk(it.image))
                    return fail(error, "control text outside the pool");
                // A control owns a range of those references: firstListItem 4 with listItemCount 3
                // needs a listCount of at least 7.
                if (uint64_t(it.firstListItem) + it.listItemCount > d.listCount)
                    return fail(error, "control items outside the list");
                if (it.id > 0xFFFF) return fail(error, "control id out of range");
            }
            return true;
        }
        case kMenu: {
            if (size < sizeof(MenuRecord)) return fail(error, "menu record too short");
            MenuRecord m = readAt<MenuRecord>(e.data);
            if (m.tag != kMenuTag) return fail(error, "not a menu record");
            if (sizeof m + uint64_t(m.count) * sizeof(MenuItem) > size) return fail(error, "menu count too large");
            uint32_t prevDepth = 0;
            bool prevPopup = true;
            for (uint32_t i = 0; i < m.count; ++i) {
                MenuItem it = readAt<MenuItem>(e.data + sizeof m + size_t(i) * sizeof(MenuItem));
                // An entry may go one level deeper only right after a popup, but may come back up
                // by several. Depths 0, 1, 1, 0 pass if the first is a popup; 0, 2 fails.
                // DecodeMenu depends on this to have a parent ready for each entry.
                if (i == 0 ? it.depth != 0 : (it.depth > prevDepth + 1 || (it.depth == prevDepth + 1 && !prevPopup)))
                    return fail(error, "menu entries out of order");
                // dumpMenu recurses once per level, and so does destroying nested MenuEntry
                // vectors; this bounds the stack that both use.
                if (it.depth > 64) return fail(error, "menu nested too deep");
                if (!inPool(it.text)) return fail(error, "menu text outside the pool");
                prevDepth = it.depth;
                prevPopup = it.flags & kMenuPopup;
            }
            return true;
        }
        case kAccelerator: {
            if (size < sizeof(AccelRecord)) return fail(error, "accelerator record too short");
            AccelRecord a = readAt<AccelRecord>(e.data);
            if (a.tag != kAccelTag) return fail(error, "not an accelerator record");
            // The items need no check of their own: flags, key and id are plain numbers that no
            // decoder uses as an offset.
            if (sizeof a + uint64_t(a.count) * sizeof(AccelItem) > size) return fail(error, "accelerator count too large");
            return true;
        }
        case kToolbar: {
            if (size < sizeof(ToolbarRecord)) return fail(error, "tool bar record too short");
            ToolbarRecord t = readAt<ToolbarRecord>(e.data);
            if (t.tag != kToolbarTag) return fail(error, "not a tool bar record");
            if (sizeof t + uint64_t(t.count) * 4 > size) return fail(error, "tool bar count too large");
            return true;
        }
        case kGroupIcon:
        case kGroupCursor: {
            if (size < sizeof(IconRecord)) return fail(error, "icon record too short");
            IconRecord r = readAt<IconRecord>(e.data);
            if (r.tag != kIconTag) return fail(error, "not an icon record");
            if (sizeof r + uint64_t(r.count) * sizeof(IconImage) > size) return fail(error, "icon count too large");
            for (uint32_t i = 0; i < r.count; ++i) {
                IconImage im = readAt<IconImage>(e.data + sizeof r + size_t(i) * sizeof(IconImage));
                // offset counts from the start of the entry, not from the end of the image table.
                // A size of 0 gets past this line and is then refused by CheckPng.
                if (uint64_t(im.offset) + im.size > size) return fail(error, "icon image outside the entry");
                uint32_t w, h;
                if (!CheckPng(e.data + im.offset, im.size, &w, &h, error)) return false;
                // The record repeats the size found in the PNG, so a reader of the view can go by
                // it without parsing the image.
                if (w != im.width || h != im.height) return fail(error, "icon size differs from its image");
            }
            return true;
        }
        case kVersionType: {
            if (size < sizeof(VersionRecord)) return fail(error, "version record too short");
            VersionRecord v = readAt<VersionRecord>(e.data);
            // The block states its own length so that a copy can be read without the index entry;
            // the two must agree exactly.
            if (v.tag != kVersionTag || v.size != size) return fail(error, "bad version record");
            if (sizeof v + uint64_t(v.valueCount) * 8 > size) return fail(error, "version value count too large");
            // Each value is a name offset and a text offset, hence two words; the bound above
            // keeps the doubling from wrapping. memchr demands a NUL before the end of the block,
            // so that the texts can be read as C strings.
            for (uint32_t i = 0; i < 2 * v.valueCount; ++i) {
                uint32_t off = Rd32(e.data + sizeof v + 4 * size_t(i));
                if (off >= size || !std::memchr(e.data + off, 0, size - off))
                    return fail(error, "version text outside the record");
            }
            return true;
        }
        case kBitmap:
            return CheckDib(e.data, e.size, nullptr, error);
        default:
            return true;
    }
}

}  // namespace res::fmt

// ---------------------------------------------------------------------------
// Decoders

namespace res {
using namespace fmt;

namespace {
// Word 0 becomes id 0 without text, which empty() reports as none. Text never returns null, so a
// text word always gives a non-null text, even an empty one.
ResName nameOf(const Bundle& b, uint32_t w) {
    ResName n;
    if (w & kStringRef)
        n.text = b.Text(w & ~kStringRef);
    else
        n.id = w;
    return n;
}
}  // namespace

// Tests only the type and otherwise expects an entry that Open has checked. Texts and list items
// are pointers into the pool, not copies. out is reset first, so a reused Dialog keeps no controls
// from an earlier call.
bool DecodeDialog(const Bundle& b, const Entry& e, Dialog* out) {
    if (e.type != kDialog) return false;
    DialogRecord d = readAt<DialogRecord>(e.data);
    *out = Dialog{};
    out->style = d.style;
    out->exStyle = d.exStyle;
    out->x = d.x, out->y = d.y, out->cx = d.cx, out->cy = d.cy;
    out->caption = b.Text(d.caption);
    out->hasFont = d.pointSize != 0;
    out->pointSize = d.pointSize;
    out->weight = d.weight;
    out->italic = d.italic != 0;
    out->face = b.Text(d.face);
    out->className = b.Text(d.className);
    out->menu = nameOf(b, d.menu);
    const uint8_t* lists = e.data + sizeof d + size_t(d.itemCount) * sizeof(DialogItem);
    for (uint32_t i = 0; i < d.itemCount; ++i) {
        DialogItem it = readAt<DialogItem>(e.data + sizeof d + size_t(i) * sizeof(DialogItem));
        DialogControl c;
        c.kind = it.kind;
        c.className = b.Text(it.className);
        c.text = b.Text(it.text);
        c.image = nameOf(b, it.image);
        // The cast loses nothing, as CheckRecord refuses ids above 0xFFFF.
        c.id = uint16_t(it.id);
        c.x = it.x, c.y = it.y, c.cx = it.cx, c.cy = it.cy;
        c.style = it.style;
        c.exStyle = it.exStyle;
        // firstListItem counts references, not bytes: with 4 there and k at 1, the word read is at
        // lists + 20.
        for (uint32_t k = 0; k < it.listItemCount; ++k) c.items.push_back(b.Text(Rd32(lists + 4 * (it.firstListItem + k))));
        out->controls.push_back(std::move(c));
    }
    return true;
}

// Rebuilds the tree from the flat list in one pass; stack[d] is the vector that takes entries of
// depth d. For depths 0, 1, 1, 0 the popup goes into stack[0], its children become stack[1] and
// take the next two, and the last entry cuts the stack back to stack[0].
bool DecodeMenu(const Bundle& b, const Entry& e, Menu* out) {
    if (e.type != kMenu) return false;
    MenuRecord m = readAt<MenuRecord>(e.data);
    *out = Menu{};
    // The path of open popups, as indexes into their parents' children.
    std::vector<std::vector<MenuEntry>*> stack{&out->items};
    for (uint32_t i = 0; i < m.count; ++i) {
        MenuItem it = readAt<MenuItem>(e.data + sizeof m + size_t(i) * sizeof(MenuItem));
        // Must come before the push_back below, which may move the elements of the vector it
        // grows: this drops the pointers to their children. After depth p the stack holds p + 2
        // levels and CheckRecord limits the next depth to p + 1, so resize never adds a null
        // pointer.
        stack.resize(it.depth + 1);
        MenuEntry me;
        me.text = b.Text(it.text);
        me.id = it.id;
        me.popup = it.flags & kMenuPopup;
        me.separator = it.flags & kMenuSeparator;
        // The two structural bits have become popup and separator, so flags keeps the state bits
        // such as kMenuChecked.
        me.flags = it.flags & ~(kMenuPopup | kMenuSeparator);
        stack.back()->push_back(std::move(me));
        // Done for each entry, popup or not; the next round removes it again unless that entry is
        // deeper. The address is taken only now that the element has its place in the vector.
        stack.push_back(&stack.back()->back().children);
    }
    return true;
}

bool DecodeAccelerators(const Bundle& b, const Entry& e, Accelerators* out) {
    if (e.type != kAccelerator) return false;
    AccelRecord a = readAt<AccelRecord>(e.data);
    *out = Accelerators{};
    for (uint32_t i = 0; i < a.count; ++i) {
        AccelItem it = readAt<AccelItem>(e.data + sizeof a + size_t(i) * sizeof(AccelItem));
        out->entries.push_back({it.flags, it.key, it.id});
    }
    return true;
}

bool DecodeToolbar(const Bundle& b, const Entry& e, Toolbar* out) {
    if (e.type != kToolbar) return false;
    ToolbarRecord t = readAt<ToolbarRecord>(e.data);
    *out = Toolbar{};
    out->width = t.width;
    out->height = t.height;
    // Separators stay in the list as 0, so positions in ids match those in the record.
    for (uint32_t i = 0; i < t.count; ++i) out->ids.push_back(Rd32(e.data + sizeof t + 4 * size_t(i)));
    return true;
}

// Runs CheckDib again to obtain info, because the check made by Open keeps no result. data and
// size are set before it, so they change even when it returns false.
bool DecodeDib(const Bundle& b, const Entry& e, Dib* out) {
    if (e.type != kBitmap) return false;
    out->data = e.data;
    out->size = e.size;
    return CheckDib(e.data, e.size, &out->info, nullptr);
}

bool DecodeIconGroup(const Bundle& b, const Entry& e, IconGroup* out) {
    if (e.type != kGroupIcon && e.type != kGroupCursor) return false;
    IconRecord r = readAt<IconRecord>(e.data);
    *out = IconGroup{};
    for (uint32_t i = 0; i < r.count; ++i) {
        // fmt:: is needed: res has an IconImage of its own, the view, in which the offset has
        // become a pointer into the bundle.
        fmt::IconImage im = readAt<fmt::IconImage>(e.data + sizeof r + size_t(i) * sizeof(fmt::IconImage));
        out->images.push_back({im.width, im.height, e.data + im.offset, im.size, im.hotX, im.hotY});
    }
    return true;
}

// ---------------------------------------------------------------------------
// Listing

namespace fmt {
namespace {

// Keeps a text on one line of the listing. Bytes from 0x80 up pass unchanged, so UTF-8 stays
// readable; byte 0x07 becomes \x07. The unsigned pointer matters: with a signed char those high
// bytes would be negative and fall under the test for control characters.
std::string quote(const char* s) {
    std::string out = "\"";
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; ++p) {
        switch (*p) {
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            default:
                if (*p < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\x%02X", *p);
                    out += buf;
                } else {
                    out += char(*p);
                }
        }
    }
    return out + "\"";
}

std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", v);
    return buf;
}

std::string resName(const ResName& n) { return n.text ? quote(n.text) : std::to_string(n.id); }

// The table is indexed by ControlKind, so its order must follow the enum; the first name fills the
// unused kind 0. A kind added after kCustom needs both a name here and a new upper limit.
const char* kindName(uint32_t k) {
    static const char* names[] = {"?", "button", "edit", "static", "listbox", "combobox", "scrollbar", "tree",
                                  "listview", "tab", "progress", "updown", "trackbar", "richedit", "control"};
    return k <= kCustom ? names[k] : "?";
}

// The words cursor and icon go to the group types. The single types kCursor and kIcon have no case
// and are listed as data type 1 and data type 3.
std::string typeName(const Bundle& b, uint32_t t) {
    switch (t) {
        case kBitmap: return "bitmap";
        case kMenu: return "menu";
        case kDialog: return "dialog";
        case kString: return "string";
        case kAccelerator: return "accelerators";
        case kRcData: return "data";
        case kGroupCursor: return "cursor";
        case kGroupIcon: return "icon";
        case kVersionType: return "version";
        case kToolbar: return "toolbar";
        default:
            if ((t & kStringRef) && std::strcmp(b.Text(t & ~kStringRef), "WAVE") == 0) return "wave";
            return "data type " + b.NameOf(t);
    }
}

// Indents by two spaces a level; Dump starts at 1, so the items stand below their entry's line. A
// separator's text, id and flags are left out, and a popup is shown without its id.
void dumpMenu(std::string& out, const std::vector<MenuEntry>& items, int depth) {
    for (const auto& m : items) {
        out.append(2 * depth, ' ');
        if (m.separator) {
            out += "separator\n";
            continue;
        }
        out += m.popup ? "popup " + quote(m.text) : "item " + quote(m.text) + " " + std::to_string(m.id);
        if (m.flags & kMenuChecked) out += " checked";
        if (m.flags & kMenuGrayed) out += " grayed";
        if (m.flags & kMenuDisabled) out += " disabled";
        if (m.flags & kMenuDefault) out += " default";
        if (m.flags & kMenuBreak) out += " break";
        out += "\n";
        dumpMenu(out, m.children, depth + 1);
    }
}

}  // namespace

// The decoders' results can be ignored: an open bundle has passed CheckRecord, and each case calls
// the decoder for its own type. A bundle that is not open gives an empty listing.
std::string Dump(const Bundle& b) {
    std::string out;
    for (uint32_t i = 0; i < b.count(); ++i) {
        Entry e = b.At(i);
        out += typeName(b, e.type) + " " + b.NameOf(e.name);
        switch (e.type) {
            case kString:
                // String data has a length and need not end in NUL, so it is copied to gain one.
                // quote stops at the first NUL, which also cuts off whatever follows one inside
                // the data.
                out += " " + quote(std::string(reinterpret_cast<const char*>(e.data), e.size).c_str()) + "\n";
                break;
            case kDialog: {
                Dialog d;
                DecodeDialog(b, e, &d);
                out += " rect " + std::to_string(d.x) + " " + std::to_string(d.y) + " " + std::to_string(d.cx) + " " +
                       std::to_string(d.cy) + " style " + hex(d.style);
                if (d.exStyle) out += " exstyle " + hex(d.exStyle);
                if (*d.caption) out += " caption " + quote(d.caption);
                if (d.hasFont)
                    out += " font " + std::to_string(d.pointSize) + " " + quote(d.face) + " weight " +
                           std::to_string(d.weight) + (d.italic ? " italic" : "");
                if (*d.className) out += " class " + quote(d.className);
                if (!d.menu.empty()) out += " menu " + resName(d.menu);
                out += "\n";
                for (const auto& c : d.controls) {
                    out += "  " + std::string(kindName(c.kind));
                    if (c.kind == kCustom) out += " " + quote(c.className);
                    // A control id of -1 is stored in 16 bits as 0xFFFF and is turned back here.
                    out += " " + std::to_string(c.id == 0xFFFF ? -1 : int(c.id)) + " " + quote(c.text) + " at " +
                           std::to_string(c.x) + " " + std::to_string(c.y) + " " + std::to_string(c.cx) + " " +
                           std::to_string(c.cy) + " style " + hex(c.style);
                    if (c.exStyle) out += " exstyle " + hex(c.exStyle);
                    if (!c.image.empty()) out += " image " + resName(c.image);
                    if (!c.items.empty()) {
                        out += " items {";
                        for (const char* s : c.items) out += " " + quote(s);
                        out += " }";
                    }
                    out += "\n";
                }
                break;
            }
            case kMenu: {
                Menu m;
                DecodeMenu(b, e, &m);
                out += "\n";
                dumpMenu(out, m.items, 1);
                break;
            }
            case kAccelerator: {
                Accelerators a;
                DecodeAccelerators(b, e, &a);
                out += "\n";
                for (const auto& x : a.entries) {
                    out += "  key " + hex(x.key) + " id " + std::to_string(x.id);
                    if (x.flags & kAccVirtKey) out += " virtkey";
                    if (x.flags & kAccControl) out += " ctrl";
                    if (x.flags & kAccShift) out += " shift";
                    if (x.flags & kAccAlt) out += " alt";
                    if (x.flags & kAccNoInvert) out += " noinvert";
                    out += "\n";
                }
                break;
            }
            case kToolbar: {
                Toolbar t;
                DecodeToolbar(b, e, &t);
                out += " size " + std::to_string(t.width) + " " + std::to_string(t.height) + ":";
                for (uint32_t id : t.ids) out += " " + std::to_string(id);
                out += "\n";
                break;
            }
            case kBitmap: {
                Dib d;
                DecodeDib(b, e, &d);
                out += " dib " + std::to_string(d.info.width) + "x" + std::to_string(d.info.height) + " bpp " +
                       std::to_string(d.info.bitCount) + " colors " + std::to_string(d.info.colors) +
                       (d.info.topDown ? " top-down" : "") + " size " + std::to_string(e.size) + "\n";
                break;
            }
            case kGroupIcon:
            case kGroupCursor: {
                IconGroup g;
                DecodeIconGroup(b, e, &g);
                for (const auto& im : g.images) {
                    out += " " + std::to_string(im.width) + "x" + std::to_string(im.height);
                    if (e.type == kGroupCursor) out += " hotspot " + std::to_string(im.hotX) + " " + std::to_string(im.hotY);
                }
                out += "\n";
                break;
            }
            case kVersionType: {
                VersionRecord v = readAt<VersionRecord>(e.data);
                // Splits two words into four 16-bit parts, high half first: 0x00010002 and
                // 0x00030004 give 1 2 3 4.
                auto four = [](uint32_t ms, uint32_t ls) {
                    return std::to_string(ms >> 16) + " " + std::to_string(ms & 0xFFFF) + " " + std::to_string(ls >> 16) +
                           " " + std::to_string(ls & 0xFFFF);
                };
                out += " fileversion " + four(v.fixed.dwFileVersionMS, v.fixed.dwFileVersionLS) + " productversion " +
                       four(v.fixed.dwProductVersionMS, v.fixed.dwProductVersionLS) +
                       (v.fixed.dwFileType == 2 ? " filetype dll" : " filetype app") + "\n";
                for (uint32_t k = 0; k < v.valueCount; ++k) {
                    // A pair takes 8 bytes, the name's offset before the value's, both counted
                    // from the start of the block. CheckRecord has made sure that each text ends
                    // inside it.
                    uint32_t n = Rd32(e.data + sizeof v + 8 * size_t(k)), t = Rd32(e.data + sizeof v + 8 * size_t(k) + 4);
                    out += "  value " + quote(reinterpret_cast<const char*>(e.data + n)) + " " +
                           quote(reinterpret_cast<const char*>(e.data + t)) + "\n";
                }
                break;
            }
            // WAVE and other named types arrive here too, since a word with kStringRef set matches
            // none of the cases.
            default:
                out += " size " + std::to_string(e.size) + "\n";
        }
    }
    return out;
}

}  // namespace fmt
}  // namespace res
