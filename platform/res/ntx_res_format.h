// The resource bundle: the binary form that the compiler writes and the
// loader reads. Little-endian, every offset from the start of the bundle,
// everything 4-byte aligned.
//
//   header   32 bytes (BundleHeader)
//   index    entries sorted by (type, name), 24 bytes each (IndexEntry)
//   pool     NUL-terminated UTF-8 strings: names and record texts
//   blobs    entry data
//
// A type or name is either an id (1..65535) or kStringRef | offset into the
// pool of an upper-cased name. Ids sort before names; names sort by their
// bytes. Texts inside records are pool offsets, kNoText for none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace res::fmt {

inline constexpr char kMagic[8] = {'N', 'T', 'X', 'R', 'E', 'S', 0, 0};
inline constexpr uint32_t kVersion = 1;
inline constexpr uint32_t kStringRef = 0x80000000u;
inline constexpr uint32_t kNoText = 0xFFFFFFFFu;
inline constexpr uint32_t kHeaderSize = 32;
inline constexpr uint32_t kEntrySize = 24;
// Bundles stay far below this; anything larger is damaged.
inline constexpr uint32_t kMaxBundleSize = 256u << 20;

// Resource types (the platform's numbers).
inline constexpr uint32_t kCursor = 1;
inline constexpr uint32_t kBitmap = 2;
inline constexpr uint32_t kIcon = 3;
inline constexpr uint32_t kMenu = 4;
inline constexpr uint32_t kDialog = 5;
inline constexpr uint32_t kString = 6;
inline constexpr uint32_t kAccelerator = 9;
inline constexpr uint32_t kRcData = 10;
inline constexpr uint32_t kGroupCursor = 12;
inline constexpr uint32_t kGroupIcon = 14;
inline constexpr uint32_t kVersionType = 16;
inline constexpr uint32_t kToolbar = 241;

struct BundleHeader {
    char magic[8];
    uint32_t version;
    uint32_t count;
    uint32_t indexOffset;
    uint32_t poolOffset;
    uint32_t totalSize;
    uint32_t flags;
};
static_assert(sizeof(BundleHeader) == kHeaderSize);

struct IndexEntry {
    uint32_t type;
    uint32_t name;
    uint32_t offset;
    uint32_t size;
    uint32_t kind;  // kind-specific word (unused so far: 0)
    uint32_t reserved;
};
static_assert(sizeof(IndexEntry) == kEntrySize);

// Records. Each starts with its own tag and a count; the items follow.
inline constexpr uint32_t kDialogTag = 0x31474C44;  // "DLG1"
inline constexpr uint32_t kMenuTag = 0x31554E4D;    // "MNU1"
inline constexpr uint32_t kAccelTag = 0x31434341;   // "ACC1"
inline constexpr uint32_t kToolbarTag = 0x31425454; // "TTB1"
inline constexpr uint32_t kIconTag = 0x314E4349;    // "ICN1"
inline constexpr uint32_t kVersionTag = 0x31524556; // "VER1"

struct DialogRecord {
    uint32_t tag;
    uint32_t style, exStyle;
    int32_t x, y, cx, cy;
    uint32_t caption;       // pool
    uint32_t pointSize;     // 0: no font
    uint32_t weight;
    uint32_t italic;
    uint32_t face;          // pool
    uint32_t className;     // pool
    uint32_t menu;          // 0, an id, or kStringRef | pool
    uint32_t itemCount;
    uint32_t listCount;     // pool references after the items
};

// Control kinds: the predefined ones; kCustom takes its class by name.
enum ControlKind : uint32_t {
    kButton = 1, kEdit, kStatic, kListBox, kComboBox, kScrollBar, kTree, kListView, kTab, kProgress,
    kUpDown, kTrackbar, kRichEdit, kCustom,
};

struct DialogItem {
    uint32_t kind;       // ControlKind
    uint32_t className;  // pool
    uint32_t text;       // pool
    uint32_t image;      // 0, an id, or kStringRef | pool
    uint32_t id;         // 16 bits
    int32_t x, y, cx, cy;
    uint32_t style, exStyle;
    uint32_t firstListItem, listItemCount;
};

inline constexpr uint32_t kMenuPopup = 0x10;
inline constexpr uint32_t kMenuSeparator = 0x800;
struct MenuItem {
    uint32_t depth;  // 0 for the top row; a popup's entries follow it one deeper
    uint32_t flags;  // kMenuPopup, kMenuSeparator and the res::Menu flags
    uint32_t id;
    uint32_t text;   // pool
};
struct MenuRecord {
    uint32_t tag;
    uint32_t count;
};

struct AccelItem {
    uint32_t flags;
    uint32_t key;
    uint32_t id;
};
struct AccelRecord {
    uint32_t tag;
    uint32_t count;
};

struct ToolbarRecord {
    uint32_t tag;
    uint32_t width, height;
    uint32_t count;  // u32 command ids follow, 0 = separator
};

// Icons and cursors: images follow as PNG bytes, offsets from the entry start.
struct IconImage {
    uint32_t width, height;
    uint32_t offset, size;
    int32_t hotX, hotY;  // cursors only
};
struct IconRecord {
    uint32_t tag;
    uint32_t count;
};

// The version block as GetFileVersionInfo hands it out: offsets from the
// block start, so a copy reads the same.
struct FixedFileInfo {
    uint32_t dwSignature, dwStrucVersion;
    uint32_t dwFileVersionMS, dwFileVersionLS, dwProductVersionMS, dwProductVersionLS;
    uint32_t dwFileFlagsMask, dwFileFlags, dwFileOS, dwFileType, dwFileSubtype, dwFileDateMS, dwFileDateLS;
};
static_assert(sizeof(FixedFileInfo) == 52);
struct VersionRecord {
    uint32_t tag;
    uint32_t size;  // the whole block
    FixedFileInfo fixed;
    uint16_t language, codePage;
    uint32_t valueCount;  // pairs of (name, value) offsets follow
};

// ---------------------------------------------------------------------------
// Reading: a bundle that passed Validate is safe to walk with the helpers
// below; Validate bounds every offset, count and string.

struct Entry {
    uint32_t type;
    uint32_t name;
    const uint8_t* data;
    uint32_t size;
    uint32_t index;
};

class Bundle {
public:
    Bundle() = default;
    // Checks the whole bundle; on failure `error` says what is wrong and the
    // bundle answers nothing.
    bool Open(const void* data, size_t size, std::string* error);
    bool valid() const { return base_ != nullptr; }
    const uint8_t* base() const { return base_; }
    size_t size() const { return size_; }

    uint32_t count() const;
    Entry At(uint32_t i) const;
    // Type and name given as ids or upper-cased text.
    bool Find(uint32_t typeId, std::string_view typeName, uint32_t nameId, std::string_view nameText,
              Entry* out) const;
    // A pool string (never null: "" for kNoText).
    const char* Text(uint32_t poolRef) const;
    // A pool reference that names a string of the pool (or kNoText).
    bool ValidRef(uint32_t ref) const { return ref == kNoText || ref < poolSize_; }
    // A type or name word as "123" or the text.
    std::string NameOf(uint32_t word) const;

private:
    const uint8_t* base_ = nullptr;
    size_t size_ = 0;
    uint32_t poolOffset_ = 0, poolSize_ = 0;
};

// The record checks, shared by the loader's validation; each bounds its
// counts by the entry size. `error` says what is wrong.
bool CheckRecord(const Bundle& b, const Entry& e, std::string* error);
// A DIB: header, colour table and bits inside `size`.
struct DibInfo {
    int32_t width = 0, height = 0;
    bool topDown = false;
    uint16_t bitCount = 0;
    uint32_t compression = 0;
    uint32_t colors = 0;
    uint32_t bitsOffset = 0, bitsSize = 0;
};
bool CheckDib(const uint8_t* p, size_t size, DibInfo* info, std::string* error);
// A RIFF/WAVE file with a fmt chunk and sizes inside `size`.
bool CheckWave(const uint8_t* p, size_t size, std::string* error);
// A PNG signature and IHDR; its width and height.
bool CheckPng(const uint8_t* p, size_t size, uint32_t* width, uint32_t* height, std::string* error);

// Little-endian reads of possibly unaligned bytes.
inline uint32_t Rd32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint16_t Rd16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// A readable listing of a bundle: one line per entry, then the record's items.
std::string Dump(const Bundle& b);

}  // namespace res::fmt
