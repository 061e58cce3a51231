// Conversions between stored rows (DbValue) and property values, and the
// working copy of a transacted object (message, attachment, PAB entry).
#pragma once

#include "mapix.h"
#include "object_db.h"
#include "prop_stream.h"
#include "provider.h"

#include <deque>
#include <map>
#include <set>
#include <vector>

namespace ntx::mapi::store {

// Values that tables and GetProps take from the file (larger ones are left
// to OpenProperty, and to the table rows not at all).
constexpr size_t kTableValueMax = 4096;

// SPropValue → stored form; false for a type the file does not keep.
bool ToDb(const SPropValue& v, DbValue* out);

// Stored form → SPropValues pointing into the holder (valid while it lives).
class ValueHolder {
public:
    // False when the stored value is damaged (a multi-value that does not parse).
    bool Add(const DbValue& v);
    void AddLong(ULONG tag, LONG l);
    void AddBool(ULONG tag, bool b);
    void AddBinary(ULONG tag, std::string bytes);
    void AddString(ULONG tag, std::string s);
    void AddTime(ULONG tag, int64_t ft);
    std::vector<SPropValue>& Values() { return values_; }

private:
    std::deque<std::string> strings_;
    std::deque<std::vector<LPSTR>> strArrays_;
    std::deque<std::vector<SBinary>> binArrays_;
    std::deque<GUID> guids_;
    std::vector<SPropValue> values_;
};

// The working copy of a transacted object's own properties.
struct WorkingProps {
    PropMap values;                                  // loaded and set values (small)
    std::set<ULONG> changedIds;                      // ids set since the load
    std::set<ULONG> removedIds;                      // ids deleted since the load
    std::map<ULONG, std::shared_ptr<Spill>> spills;  // id → large value set since the load
    std::map<ULONG, ULONG> spillTags;                // id → tag of a spill
    std::map<ULONG, ULONG> storedBig;                // id → tag: large values only in the file
    std::map<ULONG, uint64_t> storedBigSize;         // id → size of such a value

    // Loads every stored property; tags for which isComputed answers true go
    // to `computed` instead (may be NULL: then they are skipped).
    HRESULT Load(Tx& tx, int64_t id, const std::function<bool(ULONG)>& isComputed, PropMap* computed);
    // Writes the changes since the load (or everything for a new object).
    HRESULT Save(Tx& tx, int64_t id) const;
    void ResetChanges();
    // After a successful SetProps of these tags.
    void NoteSet(ULONG tag);
    void NoteRemoved(ULONG tag);
    // A stream committed a value.
    HRESULT SetFromSpill(ULONG tag, const std::shared_ptr<Spill>& data);
    bool HasValue(ULONG tag) const;
    // Size of every value in bytes (for PR_MESSAGE_SIZE, PR_ATTACH_SIZE).
    uint64_t TotalSize() const;
    // GetProps with large values answered as PT_ERROR MAPI_E_NOT_ENOUGH_MEMORY.
    HRESULT GetProps(const SPropTagArray* tags, ULONG flags, ULONG* count, LPSPropValue* out,
                     const PropMap* computed) const;
    // The bytes of a value for a stream (NULL store: none in the file).
    HRESULT OpenBytes(ULONG tag, const std::shared_ptr<Db>& db, int64_t id, std::shared_ptr<Spill>* out) const;
};

// Copies PropMap values into a vector of SPropValue through a snapshot
// (kept alive in `keep`).
std::vector<SPropValue> SnapshotValues(const PropMap& m, PropSet* keep);

}  // namespace ntx::mapi::store
