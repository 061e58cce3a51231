// Entry-ID encoding and bounded parsing.
#include "entryid.h"

#include "ntx_address.h"

#include <cstring>
#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace ntx::mapi::store {

// These bytes go into the IDs built below and ParseEntryId compares against them, so changing one
// makes it reject store, one-off, template or root IDs handed out earlier.
const Guid kStoreProviderUid = {0x4e, 0x54, 0x58, 0x4d, 0x53, 0x50, 0x53, 0x54,
                                0x9a, 0x31, 0x5c, 0x0e, 0x21, 0x7d, 0x40, 0x01};
const Guid kOneOffUid = {0x4e, 0x54, 0x58, 0x4f, 0x4e, 0x45, 0x4f, 0x46,
                         0x9a, 0x31, 0x5c, 0x0e, 0x21, 0x7d, 0x40, 0x02};
const Guid kTemplateUid = {0x4e, 0x54, 0x58, 0x54, 0x4d, 0x50, 0x4c, 0x54,
                           0x9a, 0x31, 0x5c, 0x0e, 0x21, 0x7d, 0x40, 0x03};
const Guid kAbRootUid = {0x4e, 0x54, 0x58, 0x41, 0x42, 0x52, 0x4f, 0x4f,
                         0x9a, 0x31, 0x5c, 0x0e, 0x21, 0x7d, 0x40, 0x04};

namespace {

// Builds the common 21-byte start: four zero flag bytes, the 16 UID bytes and the kind byte.
// ParseEntryId reads the same offsets, 4 for the UID and 20 for the kind.
std::string header(const Guid& uid, EidKind kind) {
    std::string s(4, '\0');
    s.append(reinterpret_cast<const char*>(uid.data()), uid.size());
    s.push_back(static_cast<char>(kind));
    return s;
}

// Writes the low byte first whatever the host's byte order, so 258 becomes 02 01 followed by six
// zero bytes. getI64 must stay its exact inverse.
void putI64(std::string& s, int64_t v) {
    uint64_t u = static_cast<uint64_t>(v);
    for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
}

int64_t getI64(const uint8_t* p) {
    uint64_t u = 0;
    for (int i = 0; i < 8; ++i) u |= static_cast<uint64_t>(p[i]) << (8 * i);
    return static_cast<int64_t>(u);
}

// Reads a NUL-terminated text of at most `max` bytes starting at `pos`.
bool getText(const uint8_t* p, size_t cb, size_t* pos, size_t max, std::string* out) {
    size_t start = *pos;
    // The extra byte leaves room for the NUL: with `max` 4 and nine bytes left, five are searched,
    // so a four-byte text passes and a five-byte one fails. With no bytes left the search covers
    // nothing and the call fails.
    size_t limit = cb - start < max + 1 ? cb - start : max + 1;
    const void* nul = std::memchr(p + start, 0, limit);
    if (!nul) return false;
    size_t len = static_cast<const uint8_t*>(nul) - (p + start);
    out->assign(reinterpret_cast<const char*>(p + start), len);
    *pos = start + len + 1;
    return true;
}

// Folds only the letters a to z, without the locale; bytes from 0x80 up must match exactly.
bool asciiEqualNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x -= 32;
        if (y >= 'a' && y <= 'z') y -= 32;
        if (x != y) return false;
    }
    return true;
}

}  // namespace

bool ParseEntryId(const void* data, size_t cb, EntryId* out) {
    // The lower bound lets the UID and kind be read without further checks; each case then checks
    // its own length.
    if (!data || cb < kEntryIdHeader || cb > kEntryIdMax) return false;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    EntryId e;
    std::memcpy(e.uid.data(), p + 4, 16);
    uint8_t kind = p[20];
    size_t pos = kEntryIdHeader;
    switch (static_cast<EidKind>(kind)) {
        case EidKind::kObject:
        case EidKind::kPabEntry:
            if (cb != pos + 8) return false;
            e.objectId = getI64(p + pos);
            // Ids start at 1, which leaves 0 free to mean "no object" in the callers.
            if (e.objectId <= 0) return false;
            break;
        case EidKind::kStore:
            if (e.uid != kStoreProviderUid || cb != pos + 32) return false;
            std::memcpy(e.guid.data(), p + pos, 16);
            std::memcpy(e.serviceUid.data(), p + pos + 16, 16);
            break;
        case EidKind::kOneOff:
            if (e.uid != kOneOffUid) return false;
            if (!getText(p, cb, &pos, kOneOffMaxDisplay, &e.display)) return false;
            if (!getText(p, cb, &pos, kOneOffMaxType, &e.type)) return false;
            if (!getText(p, cb, &pos, kOneOffMaxAddress, &e.address)) return false;
            // The three texts must use up the ID exactly; trailing bytes make it malformed.
            if (pos != cb) return false;
            if (!NtxIsValidOneOff(e.display, e.type, e.address)) return false;
            break;
        case EidKind::kTemplate:
            if (e.uid != kTemplateUid) return false;
            if (!getText(p, cb, &pos, 64, &e.name) || pos != cb || e.name.empty()) return false;
            break;
        case EidKind::kAbRoot:
            if (e.uid != kAbRootUid || cb != pos) return false;
            break;
        default:
            return false;
    }
    // The result is built in a local and handed over only here, so a failed parse leaves `out`
    // untouched. A null `out` just validates.
    e.kind = static_cast<EidKind>(kind);
    if (out) *out = std::move(e);
    return true;
}

std::string MakeObjectEid(const Guid& storeGuid, int64_t objectId) {
    std::string s = header(storeGuid, EidKind::kObject);
    putI64(s, objectId);
    return s;
}

std::string MakeStoreEid(const Guid& storeGuid, const Guid& serviceUid) {
    std::string s = header(kStoreProviderUid, EidKind::kStore);
    s.append(reinterpret_cast<const char*>(storeGuid.data()), 16);
    s.append(reinterpret_cast<const char*>(serviceUid.data()), 16);
    return s;
}

std::string MakePabEid(const Guid& pabGuid, int64_t rowId) {
    std::string s = header(pabGuid, EidKind::kPabEntry);
    putI64(s, rowId);
    return s;
}

std::string MakeOneOffEid(std::string_view display, std::string_view type, std::string_view address) {
    if (display.size() > kOneOffMaxDisplay) display = display.substr(0, kOneOffMaxDisplay);
    // Type and address are never cut, only the display gives way. With a 4-byte type and a 20-byte
    // address this is 21 + 4 + 20 + 3 = 48, which leaves 464 bytes for the display.
    size_t fixed = kEntryIdHeader + type.size() + address.size() + 3;
    if (fixed > kEntryIdMax) return {};
    size_t room = kEntryIdMax - fixed;
    if (display.size() > room) {
        // `display[n]` is the first byte dropped. While it is a continuation byte (10xxxxxx) the
        // cut moves back, so a character that does not fit is left out whole.
        size_t n = room;
        // Do not cut a UTF-8 sequence.
        while (n > 0 && (static_cast<unsigned char>(display[n]) & 0xC0) == 0x80) --n;
        display = display.substr(0, n);
    }
    if (!NtxIsValidOneOff(display, type, address)) return {};
    std::string s = header(kOneOffUid, EidKind::kOneOff);
    s.append(display);
    s.push_back('\0');
    s.append(type);
    s.push_back('\0');
    s.append(address);
    s.push_back('\0');
    return s;
}

std::string MakeTemplateEid(std::string_view name) {
    std::string s = header(kTemplateUid, EidKind::kTemplate);
    // 64 is also the limit ParseEntryId uses for the name, so a longer name is cut to what can be
    // read back.
    s.append(name.substr(0, 64));
    s.push_back('\0');
    return s;
}

std::string MakeAbRootEid() { return header(kAbRootUid, EidKind::kAbRoot); }

bool SameEntry(const EntryId& a, const EntryId& b) {
    if (a.kind != b.kind || a.uid != b.uid) return false;
    // Only the fields that identify an object count: a store matches by its GUID whatever its
    // service UID, and a one-off matches whatever its display name.
    switch (a.kind) {
        case EidKind::kObject:
        case EidKind::kPabEntry:
            return a.objectId == b.objectId;
        case EidKind::kStore:
            return a.guid == b.guid;
        case EidKind::kOneOff:
            return asciiEqualNoCase(a.type, b.type) && asciiEqualNoCase(a.address, b.address);
        case EidKind::kTemplate:
            return asciiEqualNoCase(a.name, b.name);
        case EidKind::kAbRoot:
            return true;
    }
    return false;
}

Guid NewGuid() {
    Guid g{};
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    bool ok = false;
    if (fd >= 0) {
        ok = ::read(fd, g.data(), g.size()) == static_cast<ssize_t>(g.size());
        ::close(fd);
    }
    // A failed open or a short read discards what was read and fills all 16 bytes from the
    // standard library's source instead.
    if (!ok) {
        std::random_device rd;
        for (auto& b : g) b = static_cast<uint8_t>(rd());
    }
    // Marks the GUID as random (version 4) in the standard layout, keeping the other bits: 0xB7 in
    // byte 6 becomes 0x47, and 0xFF in byte 8 becomes 0xBF.
    g[6] = static_cast<uint8_t>((g[6] & 0x0F) | 0x40);
    g[8] = static_cast<uint8_t>((g[8] & 0x3F) | 0x80);
    return g;
}

std::string GuidHex(const Guid& g) {
    static const char kHex[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : g) {
        s.push_back(kHex[b >> 4]);
        s.push_back(kHex[b & 15]);
    }
    return s;
}

// Accepts exactly what GuidHex writes, 32 lowercase digits, and rejects uppercase. The pair "4e"
// gives 4 * 16 + 14 = 78. `out` is written only on success.
bool GuidFromHex(std::string_view hex, Guid* out) {
    if (hex.size() != 32) return false;
    Guid g{};
    for (size_t i = 0; i < 16; ++i) {
        int v = 0;
        for (int k = 0; k < 2; ++k) {
            char c = hex[2 * i + k];
            int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
            if (d < 0) return false;
            v = v * 16 + d;
        }
        g[i] = static_cast<uint8_t>(v);
    }
    *out = g;
    return true;
}

}  // namespace ntx::mapi::store
