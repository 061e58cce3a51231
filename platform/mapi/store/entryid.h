// Entry IDs of the store and address-book providers.
//
// Every entry ID is 4 flag bytes, a 16-byte provider UID, a kind byte, then
// the kind's data; at most 512 bytes in all. Store objects and PAB entries
// carry the file's own GUID as their provider UID, so they stay valid across
// restarts and are the same in every process; stores, one-offs, templates and
// the address-book root carry fixed UIDs of the layer. Every incoming ID goes
// through ParseEntryId, which checks each length before reading it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace ntx::mapi::store {

using Guid = std::array<uint8_t, 16>;

constexpr size_t kEntryIdMax = 512;
constexpr size_t kEntryIdHeader = 4 + 16 + 1;

enum class EidKind : uint8_t {
    kObject = 1,    // store object: store GUID, object id (folder, message)
    kStore = 2,     // a message store: store GUID, service UID
    kPabEntry = 3,  // PAB GUID, row id (container or entry)
    kOneOff = 4,    // display, type, address
    kTemplate = 5,  // creation template: its name
    kAbRoot = 6,    // the address book's root container
};

// Fixed provider UIDs.
extern const Guid kStoreProviderUid;
extern const Guid kOneOffUid;
extern const Guid kTemplateUid;
extern const Guid kAbRootUid;

struct EntryId {
    EidKind kind{};
    Guid uid{};          // provider UID as found in the ID
    Guid guid{};         // kStore: the store GUID
    Guid serviceUid{};   // kStore
    int64_t objectId = 0;  // kObject, kPabEntry
    std::string display, type, address;  // kOneOff
    std::string name;                     // kTemplate
};

// Parses `cb` bytes; false for anything malformed (the caller answers
// MAPI_E_INVALID_ENTRYID).
bool ParseEntryId(const void* data, size_t cb, EntryId* out);

std::string MakeObjectEid(const Guid& storeGuid, int64_t objectId);
std::string MakeStoreEid(const Guid& storeGuid, const Guid& serviceUid);
std::string MakePabEid(const Guid& pabGuid, int64_t rowId);
// The display is shortened (on a UTF-8 boundary) when the whole ID would
// exceed 512 bytes; type and address must be valid one-off parts (else "").
std::string MakeOneOffEid(std::string_view display, std::string_view type, std::string_view address);
std::string MakeTemplateEid(std::string_view name);
std::string MakeAbRootEid();

// Same provider and same object; one-offs are equal when type and address
// match without regard to case. Flag bytes are not compared.
bool SameEntry(const EntryId& a, const EntryId& b);

// A fresh random GUID.
Guid NewGuid();
std::string GuidHex(const Guid& g);
bool GuidFromHex(std::string_view hex, Guid* out);

}  // namespace ntx::mapi::store
