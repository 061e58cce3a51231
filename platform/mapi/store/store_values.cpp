// Stored values and working copies.
#include "store_values.h"

#include "mapitags.h"

#include <cstring>

namespace ntx::mapi::store {

// Converts property values to database rows and back, and tracks the unsaved changes of one
// object. Load sorts rows into small values, computed ones and large ones known only by tag and
// size. Setting or removing a value must be noted, so that Save writes just the differences;
// ResetChanges then makes the saved state the new baseline. Large values stay out of the property
// map: GetProps answers them with an error, and OpenBytes supplies their content.
bool ToDb(const SPropValue& v, DbValue* out) {
    DbValue d;
    d.tag = v.ulPropTag;
    switch (PROP_TYPE(v.ulPropTag)) {
        case PT_I2: d.i = v.Value.i; break;
        case PT_LONG: d.i = v.Value.l; break;
        case PT_BOOLEAN: d.i = v.Value.b ? 1 : 0; break;
        case PT_I8: d.i = v.Value.li.QuadPart; break;
        case PT_SYSTIME:
            // The high half is widened before the shift, since shifting a 32-bit value by 32 is
            // undefined. High 1 and low 2 give 4294967298.
            d.i = static_cast<int64_t>((static_cast<uint64_t>(v.Value.ft.dwHighDateTime) << 32) |
                                       v.Value.ft.dwLowDateTime);
            break;
        case PT_STRING8:
            if (!v.Value.lpszA) return false;
            d.data = v.Value.lpszA;
            break;
        case PT_BINARY:
            // A null pointer is accepted for an empty binary, but not together with a byte count.
            if (!v.Value.bin.lpb && v.Value.bin.cb) return false;
            d.data.assign(reinterpret_cast<const char*>(v.Value.bin.lpb), v.Value.bin.cb);
            break;
        case PT_CLSID:
            if (!v.Value.lpguid) return false;
            d.data.assign(reinterpret_cast<const char*>(v.Value.lpguid), sizeof(GUID));
            break;
        case PT_MV_STRING8: {
            std::vector<std::string> items;
            // A null item is kept as an empty string, so the count and the positions of the others
            // do not change.
            for (ULONG i = 0; i < v.Value.MVszA.cValues; ++i)
                items.emplace_back(v.Value.MVszA.lppszA[i] ? v.Value.MVszA.lppszA[i] : "");
            d.data = EncodeMulti(items);
            break;
        }
        case PT_MV_BINARY: {
            std::vector<std::string> items;
            for (ULONG i = 0; i < v.Value.MVbin.cValues; ++i)
                items.emplace_back(reinterpret_cast<const char*>(v.Value.MVbin.lpbin[i].lpb), v.Value.MVbin.lpbin[i].cb);
            d.data = EncodeMulti(items);
            break;
        }
        default:
            // The result is built in a local row, so out is untouched whenever false is returned.
            return false;
    }
    *out = std::move(d);
    return true;
}

// Text, bytes and GUIDs are copied into deques, because growing a deque at its end does not move
// existing elements and the pointers in earlier values stay good. Every check that can fail comes
// before the first insertion, so false leaves the holder unchanged.
bool ValueHolder::Add(const DbValue& d) {
    SPropValue v{};
    v.ulPropTag = d.tag;
    switch (PROP_TYPE(d.tag)) {
        case PT_I2: v.Value.i = static_cast<short>(d.i); break;
        case PT_LONG: v.Value.l = static_cast<LONG>(d.i); break;
        case PT_BOOLEAN: v.Value.b = d.i ? 1 : 0; break;
        case PT_I8: v.Value.li.QuadPart = d.i; break;
        case PT_SYSTIME:
            v.Value.ft.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(d.i) & 0xFFFFFFFFu);
            v.Value.ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(d.i) >> 32);
            break;
        case PT_STRING8:
            strings_.push_back(d.data);
            v.Value.lpszA = strings_.back().data();
            break;
        case PT_BINARY:
            strings_.push_back(d.data);
            v.Value.bin.cb = static_cast<ULONG>(strings_.back().size());
            v.Value.bin.lpb = reinterpret_cast<LPBYTE>(strings_.back().data());
            break;
        case PT_CLSID: {
            if (d.data.size() != sizeof(GUID)) return false;
            GUID g;
            std::memcpy(&g, d.data.data(), sizeof g);
            guids_.push_back(g);
            v.Value.lpguid = &guids_.back();
            break;
        }
        case PT_MV_STRING8: {
            std::vector<std::string> items;
            if (!ParseMulti(d.data, &items)) return false;
            strArrays_.emplace_back();
            for (auto& s : items) {
                // The string is moved into the deque before its address is taken; a short string
                // keeps its characters inside the object, so an address from before the move would
                // be wrong.
                strings_.push_back(std::move(s));
                strArrays_.back().push_back(strings_.back().data());
            }
            v.Value.MVszA.cValues = static_cast<ULONG>(strArrays_.back().size());
            // Taken once the array is complete, since each push_back above may have moved its
            // elements.
            v.Value.MVszA.lppszA = strArrays_.back().data();
            break;
        }
        case PT_MV_BINARY: {
            std::vector<std::string> items;
            if (!ParseMulti(d.data, &items)) return false;
            binArrays_.emplace_back();
            for (auto& s : items) {
                strings_.push_back(std::move(s));
                SBinary b;
                b.cb = static_cast<ULONG>(strings_.back().size());
                b.lpb = reinterpret_cast<LPBYTE>(strings_.back().data());
                binArrays_.back().push_back(b);
            }
            v.Value.MVbin.cValues = static_cast<ULONG>(binArrays_.back().size());
            v.Value.MVbin.lpbin = binArrays_.back().data();
            break;
        }
        default:
            return false;
    }
    // This vector may reallocate, so a pointer to one of its elements must not be kept across
    // another Add.
    values_.push_back(v);
    return true;
}

void ValueHolder::AddLong(ULONG tag, LONG l) {
    SPropValue v{};
    v.ulPropTag = tag;
    v.Value.l = l;
    values_.push_back(v);
}

void ValueHolder::AddBool(ULONG tag, bool b) {
    SPropValue v{};
    v.ulPropTag = tag;
    v.Value.b = b ? 1 : 0;
    values_.push_back(v);
}

void ValueHolder::AddBinary(ULONG tag, std::string bytes) {
    DbValue d;
    d.tag = tag;
    d.data = std::move(bytes);
    // Add picks the Value member by the type in the tag, so the tag must be of a binary type for
    // the bytes to be used.
    Add(d);
}

void ValueHolder::AddString(ULONG tag, std::string s) {
    DbValue d;
    d.tag = tag;
    d.data = std::move(s);
    Add(d);
}

void ValueHolder::AddTime(ULONG tag, int64_t ft) {
    DbValue d;
    d.tag = tag;
    d.i = ft;
    Add(d);
}

std::vector<SPropValue> SnapshotValues(const PropMap& m, PropSet* keep) {
    *keep = m.Snapshot();
    // The copy is shallow: strings and arrays still belong to the snapshot, so keep must outlive
    // the returned vector.
    return std::vector<SPropValue>(keep->Values(), keep->Values() + keep->Count());
}

// ---------------------------------------------------------------------------

HRESULT WorkingProps::Load(Tx& tx, int64_t id, const std::function<bool(ULONG)>& isComputed, PropMap* computed) {
    // Nothing is cleared first; rows are added to whatever the working copy already holds.
    std::vector<DbValue> rows;
    HRESULT hr = tx.Props(id, kSpillThreshold, &rows);
    if (FAILED(hr)) return hr;
    for (const auto& r : rows) {
        if (isComputed && isComputed(r.tag)) {
            // A computed property never enters values or storedBig, so a stored row for it is not
            // taken for the object's own value.
            if (!computed || r.big) continue;
            ValueHolder h;
            if (h.Add(r)) computed->Set(h.Values()[0]);
            continue;
        }
        if (r.big) {
            // Only tag and size are remembered; OpenBytes fetches the content when a stream asks
            // for it.
            storedBig[PROP_ID(r.tag)] = r.tag;
            storedBigSize[PROP_ID(r.tag)] = static_cast<uint64_t>(r.size);
            continue;
        }
        ValueHolder h;
        if (!h.Add(r)) continue;  // a damaged value is left out
        values.Set(h.Values()[0]);
    }
    return S_OK;
}

// Deletions go first, then small values, then large ones. The change records are left as they are,
// so after a failure the same changes can be saved again; ResetChanges has to be called
// separately.
HRESULT WorkingProps::Save(Tx& tx, int64_t id) const {
    for (ULONG pid : removedIds) {
        HRESULT hr = tx.DeleteProp(id, PROP_TAG(PT_NULL, pid));
        // An id may be set and removed again before it was ever stored, so a missing row is fine.
        if (FAILED(hr) && hr != kENotFound) return hr;
    }
    for (ULONG pid : changedIds) {
        const SPropValue* v = values.Get(PROP_TAG(PT_UNSPECIFIED, pid));
        if (!v) continue;
        DbValue d;
        if (!ToDb(*v, &d)) continue;
        HRESULT hr = tx.PutProp(id, d);
        if (FAILED(hr)) return hr;
    }
    for (const auto& [pid, sp] : spills) {
        // The two maps are filled and erased together; at() would throw if a spill had no tag.
        ULONG tag = spillTags.at(pid);
        HRESULT hr;
        // A value in a temporary file is handed over by descriptor, so it need not be loaded into
        // memory.
        if (sp->Fd() >= 0) {
            hr = tx.PutPropFromFd(id, tag, sp->Fd(), static_cast<int64_t>(sp->Size()));
        } else {
            DbValue d;
            d.tag = tag;
            d.data = sp->Memory();
            hr = tx.PutProp(id, d);
        }
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// Meant for after a successful Save. Large values just written become stored ones, known by tag
// and size, and this must happen before spillTags is cleared. Dropping the spills releases this
// object's hold on their bytes, which OpenBytes then reads from the database.
void WorkingProps::ResetChanges() {
    for (const auto& [pid, sp] : spills) {
        storedBig[pid] = spillTags[pid];
        storedBigSize[pid] = sp->Size();
    }
    changedIds.clear();
    removedIds.clear();
    spills.clear();
    spillTags.clear();
}

// Expects the new value to be in values already. It drops every other record of the id, so that an
// old large value is neither reported, counted nor saved beside the new one.
void WorkingProps::NoteSet(ULONG tag) {
    ULONG pid = PROP_ID(tag);
    changedIds.insert(pid);
    removedIds.erase(pid);
    spills.erase(pid);
    spillTags.erase(pid);
    storedBig.erase(pid);
    storedBigSize.erase(pid);
}

// The id is recorded even if it was never stored, which Save tolerates.
void WorkingProps::NoteRemoved(ULONG tag) {
    ULONG pid = PROP_ID(tag);
    values.Erase(tag);
    changedIds.erase(pid);
    spills.erase(pid);
    spillTags.erase(pid);
    storedBig.erase(pid);
    storedBigSize.erase(pid);
    removedIds.insert(pid);
}

HRESULT WorkingProps::SetFromSpill(ULONG tag, const std::shared_ptr<Spill>& data) {
    ULONG pid = PROP_ID(tag);
    // The limit is inclusive: 1048576 bytes become an ordinary value, 1048577 remain a spill.
    if (data->Size() <= kSpillThreshold) {
        std::string bytes = data->Memory();
        // The bytes can be in a file although the size is within the limit, and then Memory does
        // not supply them.
        if (data->Fd() >= 0) {
            bytes.resize(data->Size());
            size_t got = 0;
            HRESULT hr = data->Read(0, bytes.data(), bytes.size(), &got);
            if (FAILED(hr)) return hr;
        }
        HRESULT hr;
        if (PROP_TYPE(tag) == PT_STRING8) {
            // Text ends at the first NUL, so the bytes "ab\0cd" are stored as "ab".
            bytes.erase(std::find(bytes.begin(), bytes.end(), '\0'), bytes.end());
            hr = values.SetString(tag, bytes);
        } else {
            hr = values.SetBinary(tag, bytes.data(), static_cast<ULONG>(bytes.size()));
        }
        if (FAILED(hr)) return hr;
        NoteSet(tag);
        return S_OK;
    }
    values.Erase(PROP_TAG(PT_UNSPECIFIED, pid));
    // NoteSet must run before the spill is recorded, because it erases any spill of this id. It
    // also lists the id as changed, which is undone next, since Save finds large values through
    // spills.
    NoteSet(tag);
    changedIds.erase(pid);
    spills[pid] = data;
    spillTags[pid] = tag;
    return S_OK;
}

// Matches by id alone, so a value stored under another type of the same property counts too.
bool WorkingProps::HasValue(ULONG tag) const {
    ULONG pid = PROP_ID(tag);
    return values.Get(PROP_TAG(PT_UNSPECIFIED, pid)) || spills.count(pid) || storedBig.count(pid);
}

uint64_t WorkingProps::TotalSize() const {
    uint64_t n = 0;
    PropSet snap = values.Snapshot();
    // Each small value counts 8 bytes on top of its data; large values below count their bytes
    // only. The setters keep an id in one place, so nothing is added twice.
    for (ULONG i = 0; i < snap.Count(); ++i) n += PropDataSize(snap.Values()[i]) + 8;
    for (const auto& [pid, sp] : spills) n += sp->Size();
    for (const auto& [pid, size] : storedBigSize) n += size;
    return n;
}

HRESULT WorkingProps::GetProps(const SPropTagArray* tags, ULONG flags, ULONG* count, LPSPropValue* out,
                               const PropMap* computed) const {
    std::set<ULONG> bigIds;
    for (const auto& [pid, t] : storedBig) bigIds.insert(pid);
    for (const auto& [pid, sp] : spills) bigIds.insert(pid);
    // Without large values the property map can answer alone, and the list below is not needed.
    if (bigIds.empty()) return values.GetProps(tags, flags, count, out, computed);

    std::vector<ULONG> list;
    if (tags) {
        list.assign(tags->aulPropTag, tags->aulPropTag + tags->cValues);
    } else {
        // With no tags given, the list is spelled out so that large values, which the property map
        // does not hold, get an entry as well.
        if (computed)
            for (ULONG t : computed->Tags()) list.push_back(t);
        for (ULONG t : values.Tags()) list.push_back(t);
        for (const auto& [pid, t] : storedBig) list.push_back(t);
        for (const auto& [pid, t] : spillTags) list.push_back(t);
    }
    std::vector<BYTE> buf(CbNewSPropTagArray(list.size() ? list.size() : 1));
    auto* arr = reinterpret_cast<SPropTagArray*>(buf.data());
    arr->cValues = static_cast<ULONG>(list.size());
    for (size_t i = 0; i < list.size(); ++i) arr->aulPropTag[i] = list[i];
    HRESULT hr = values.GetProps(arr, flags, count, out, computed);
    if (FAILED(hr)) return hr;
    bool errors = hr == MAPI_W_ERRORS_RETURNED;
    for (ULONG i = 0; i < *count; ++i) {
        SPropValue& v = (*out)[i];
        // The map has no entry for a large value and reports an error; that error is replaced by
        // the one that tells the caller to open the property as a stream. An entry answered from
        // computed is not an error and stays.
        if (PROP_TYPE(v.ulPropTag) == PT_ERROR && bigIds.count(PROP_ID(v.ulPropTag))) {
            v.Value.err = MAPI_E_NOT_ENOUGH_MEMORY;
            errors = true;
        }
    }
    return errors ? MAPI_W_ERRORS_RETURNED : S_OK;
}

// Looks at unsaved large values first, then small ones, then the database, so a stream sees the
// latest state. Small and stored values must match the full tag, type included; a spill is found
// by id alone.
HRESULT WorkingProps::OpenBytes(ULONG tag, const std::shared_ptr<Db>& db, int64_t id,
                                std::shared_ptr<Spill>* out) const {
    ULONG pid = PROP_ID(tag);
    auto sp = spills.find(pid);
    if (sp != spills.end()) {
        *out = sp->second;  // copy on write in the stream
        return S_OK;
    }
    const SPropValue* v = values.Get(tag);
    if (v) {
        if (PROP_TYPE(tag) == PT_STRING8)
            *out = Spill::FromBytes(v->Value.lpszA, std::strlen(v->Value.lpszA));
        else if (PROP_TYPE(tag) == PT_BINARY)
            *out = Spill::FromBytes(v->Value.bin.lpb, v->Value.bin.cb);
        else
            return MAPI_E_NO_SUPPORT;
        return *out ? S_OK : MAPI_E_NOT_ENOUGH_MEMORY;
    }
    auto big = storedBig.find(pid);
    // The database is asked only for an object with a positive id, and only if Load or
    // ResetChanges noted a large value under this very tag.
    if (big == storedBig.end() || big->second != tag || !db || id <= 0) return MAPI_E_NOT_FOUND;
    auto s = std::make_shared<Spill>();
    HRESULT hr = db->Read([&](Tx& tx) -> HRESULT {
        std::string buf(64 * 1024, '\0');
        // Copies piece by piece until a read yields nothing: 150000 bytes arrive as at most 65536
        // at a time, and the spill moves to its file once it outgrows memory.
        for (int64_t off = 0;;) {
            size_t got = 0;
            HRESULT h = tx.ReadProp(id, tag, off, buf.data(), buf.size(), &got);
            if (FAILED(h)) return h;
            if (got == 0) return S_OK;
            h = s->Write(static_cast<uint64_t>(off), buf.data(), got);
            if (FAILED(h)) return h;
            off += static_cast<int64_t>(got);
        }
    });
    if (FAILED(hr)) return hr;
    *out = std::move(s);
    return S_OK;
}

}  // namespace ntx::mapi::store
