// The Reg... functions: the handle table, argument and access checks, and
// one store transaction per call.
#include "reg_internal.h"

#include "ntx_registry.h"

#include <algorithm>
#include <deque>
#include <cstring>
#include <fnmatch.h>
#include <mutex>
#include <vector>

namespace ntx::reg {

namespace {

// Answers the Reg... calls from hives kept in SQLite. A call turns its HKEY into a KeyRef with
// LookupKey, checks arguments, rights and injected faults, then runs a lambda through Hive::run,
// where ResolveKey finds the key row again before the queries do their work. Open and create
// finish in insertHandle, which files the new KeyRef in a process-wide handle table; RegCloseKey
// takes it out again. That table and the fault list are shared by all threads under a mutex of
// their own, and the code here holds neither mutex while it runs a store transaction.
constexpr DWORD kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC | WRITE_OWNER;

// Handle values: bit 1 set and bit 0 clear (never a multiple of 4, so never
// a kernel handle), 20 bits of slot index + 1 and 9 bits of generation,
// always below 0x80000000.
constexpr uint32_t kIndexBits = 20;
// Slot indexes run from 0 to 1048574, so that index + 1 still fits into 20 bits and is never 0.
constexpr uint32_t kMaxSlots = (1u << kIndexBits) - 1;
constexpr uint32_t kGenMask = 0x1FF;

// An empty `ref` marks a free slot. `gen` outlives the key: it moves on at close, so an old handle
// value no longer matches when the slot is used again.
struct Slot {
    std::shared_ptr<const KeyRef> ref;
    uint32_t gen = 1;
};

// `mu` guards all the other members. `slots` grows but never shrinks, and growing may move the
// elements, so a Slot reference must not be kept after the lock is let go.
struct HandleTable {
    std::mutex mu;
    std::vector<Slot> slots;
    std::deque<uint32_t> freeList;  // oldest first, so a slot is reused late
    size_t live = 0;
};

HandleTable& handles() {
    static HandleTable* t = new HandleTable;  // never destroyed
    return *t;
}

// Index 0 with generation 1 gives (1 << 22) | (1 << 2) | 2 = 0x400006. The largest result is
// 0x7FFFFFFE, from index 1048574 and generation 511.
uint32_t encode(uint32_t index, uint32_t gen) {
    return ((gen & kGenMask) << (kIndexBits + 2)) | ((index + 1) << 2) | 2u;
}

// Undoes encode: 0x400006 gives index 0 and generation 1. This only tests the form of the value;
// the caller must still compare the index with the table size and the generation with the slot,
// under the table's lock.
bool decode(HKEY h, uint32_t* index, uint32_t* gen) {
    auto v = reinterpret_cast<uintptr_t>(h);
    // The range is tested on the full pointer width, before the cast to 32 bits, as otherwise a
    // value with high bits set could be cut down to a valid looking handle.
    if (v == 0 || v >= 0x80000000u || (v & 3u) != 2u) return false;
    auto raw = static_cast<uint32_t>(v);
    uint32_t idx = (raw >> 2) & ((1u << kIndexBits) - 1);
    if (idx == 0) return false;
    *index = idx - 1;
    *gen = raw >> (kIndexBits + 2);
    return true;
}

// Maps generic and maximum rights onto the key rights.
DWORD normaliseSam(DWORD sam) {
    // Bits outside the key rights are dropped here without an error. The generic bits are then
    // widened, so what a handle stores can be tested against plain KEY_ rights.
    DWORD out = sam & (KEY_ALL_ACCESS | WRITE_DAC | WRITE_OWNER);
    if (sam & (GENERIC_READ | GENERIC_EXECUTE)) out |= KEY_READ;
    if (sam & GENERIC_WRITE) out |= KEY_WRITE;
    if (sam & (GENERIC_ALL | MAXIMUM_ALLOWED)) out |= KEY_ALL_ACCESS;
    return out;
}

// ---------------------------------------------------------------------------
// Fault injection.

struct Fault {
    std::string function;  // without the "A" suffix; "" = any
    int hive;              // -1 any, else HiveId
    std::string keyGlob, valueGlob;
    LONG code;
    int count;  // < 0: until cleared
};

// `any` mirrors whether `list` has entries and is changed only under `mu`. It lets calls skip the
// lock when no fault is installed.
struct Faults {
    std::mutex mu;
    std::vector<Fault> list;
    std::atomic<bool> any{false};
};

Faults& faults() {
    static Faults* f = new Faults;
    return *f;
}

// NULL, "" and "*" all become "", which stands for any function. "RegSetValueExA" and
// "RegSetValueEx" both become "RegSetValueEx", the form the API functions pass to InjectedFault.
std::string baseFunctionName(const char* fn) {
    if (!fn || !*fn || std::strcmp(fn, "*") == 0) return std::string();
    std::string s(fn);
    if (s.size() > 1 && s.back() == 'A') s.pop_back();
    return s;
}

// An empty glob matches everything. FNM_NOESCAPE makes the backslash in key paths an ordinary
// character, and without FNM_PATHNAME a "*" runs across separators, so "Software\*" also matches
// "Software\A\B".
bool globMatch(const std::string& glob, std::string_view text) {
    if (glob.empty() || glob == "*") return true;
    std::string t(text);
    return ::fnmatch(glob.c_str(), t.c_str(), FNM_NOESCAPE | FNM_CASEFOLD) == 0;
}

}  // namespace

// Walks the list in the order of installation; the first entry that matches on function, hive, key
// and value decides, and only that entry's count goes down. Asking therefore uses up a fault, so a
// call must ask just once.
LONG InjectedFault(const char* function, HiveId hive, std::string_view keyPath, const char* value) {
    Faults& f = faults();
    // Relaxed order is enough, because the list itself is read under the mutex. A fault installed
    // by another thread at the same moment may be missed by this call.
    if (!f.any.load(std::memory_order_relaxed)) return 0;
    std::lock_guard<std::mutex> g(f.mu);
    for (auto it = f.list.begin(); it != f.list.end(); ++it) {
        if (!it->function.empty() && it->function != function) continue;
        if (it->hive >= 0 && it->hive != static_cast<int>(hive)) continue;
        if (!globMatch(it->keyGlob, keyPath)) continue;
        // A call that names no value is matched as an empty string: a glob such as "Count" leaves
        // it alone, while "*" or no glob still hits it.
        if (!globMatch(it->valueGlob, value ? std::string_view(value) : std::string_view())) continue;
        LONG code = it->code;
        // With a count of 2, the first match leaves 1 and the second leaves 0 and removes the
        // entry. A negative count is never lowered, so that entry stays. The code was copied
        // before, as erasing destroys the entry.
        if (it->count > 0 && --it->count == 0) {
            f.list.erase(it);
            f.any = !f.list.empty();
        }
        return code;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Handles.

namespace {

// With `out` NULL this is only a test. HKCR has no hive of its own: it becomes the HKLM hive with
// `classesRoot` set, and ResolveKey later finds the real row. No cursor is set, so enumerating
// directly on a root counts from the start on each call.
bool predefinedRoot(HKEY h, KeyRef* out) {
    auto v = reinterpret_cast<uintptr_t>(h);
    const auto lm = reinterpret_cast<uintptr_t>(HKEY_LOCAL_MACHINE);
    const auto cr = reinterpret_cast<uintptr_t>(HKEY_CLASSES_ROOT);
    const auto cu = reinterpret_cast<uintptr_t>(HKEY_CURRENT_USER);
    if (v != lm && v != cr && v != cu) return false;
    if (out) {
        out->hive = CurrentHive(v == cu ? HiveId::User : HiveId::Machine);
        out->id = kRootKeyId;
        out->access = KEY_ALL_ACCESS;
        out->predefined = true;
        out->classesRoot = v == cr;
        out->path = v == cr ? kClassesPath : "";
    }
    return true;
}

// Gives the handle a fresh cursor and publishes the KeyRef as const; from then on, only the state
// behind its shared pointers can change. The objects are allocated before the lock is taken, to
// keep the locked part short.
LONG insertHandle(KeyRef ref, HKEY* out) {
    ref.cursor = std::make_shared<EnumCursor>();
    auto p = std::make_shared<const KeyRef>(std::move(ref));
    HandleTable& t = handles();
    std::lock_guard<std::mutex> g(t.mu);
    uint32_t index;
    // Freed slots are left to rest until more than 64 are waiting or the table is full. A slot
    // comes back to the same generation after 511 closes, so quick reuse would bring the moment
    // nearer when a stale handle value matches again.
    if (!t.freeList.empty() && (t.freeList.size() > 64 || t.slots.size() >= kMaxSlots)) {
        index = t.freeList.front();
        t.freeList.pop_front();
    } else if (t.slots.size() < kMaxSlots) {
        index = static_cast<uint32_t>(t.slots.size());
        t.slots.emplace_back();
    } else {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    Slot& s = t.slots[index];
    s.ref = std::move(p);
    ++t.live;
    *out = reinterpret_cast<HKEY>(static_cast<uintptr_t>(encode(index, s.gen)));
    return 0;
}

}  // namespace

// Copies the KeyRef out under the lock. The caller then works on its own copy, whose shared
// pointers keep the hive and the cursor alive even if another thread closes the handle meanwhile.
LONG LookupKey(HKEY h, KeyRef* out) {
    if (predefinedRoot(h, out)) return 0;
    uint32_t index, gen;
    if (!decode(h, &index, &gen)) return ERROR_INVALID_HANDLE;
    HandleTable& t = handles();
    std::lock_guard<std::mutex> g(t.mu);
    if (index >= t.slots.size()) return ERROR_INVALID_HANDLE;
    const Slot& s = t.slots[index];
    if (!s.ref || (s.gen & kGenMask) != gen) return ERROR_INVALID_HANDLE;
    *out = *s.ref;
    return 0;
}

// Must run in the same transaction as the work that uses `id`, since another process may delete
// the key between two calls. HKCR is looked up by path on every call, because its row may not
// exist yet.
LONG ResolveKey(Conn& c, const KeyRef& ref, bool create, int64_t* id) {
    if (ref.classesRoot) {
        std::vector<std::string_view> comps;
        SplitPath(kClassesPath, &comps);
        if (create) {
            bool created = false;
            return CreatePath(c, kRootKeyId, comps, nullptr, id, &created);
        }
        return Walk(c, kRootKeyId, comps, id);
    }
    // A hive's root row always exists (checked when the hive is opened).
    if (!ref.predefined && !KeyExists(c, ref.id)) return ERROR_KEY_DELETED;
    *id = ref.id;
    return 0;
}

// Drops one trailing backslash and adds no separator next to an empty part: "Software" with
// "Example\" gives "Software\Example", and an empty base gives just "Example".
std::string JoinPath(const std::string& base, const char* sub) {
    std::string_view s = sub ? std::string_view(sub) : std::string_view();
    if (!s.empty() && s.back() == '\\') s.remove_suffix(1);
    if (s.empty()) return base;
    if (base.empty()) return std::string(s);
    std::string out = base;
    out += '\\';
    out += s;
    return out;
}

namespace {

// The frame of a call on an existing key: the handle, the right it needs
// (any bit of `need`), the hive's write permission, an injected fault, then
// the body in one transaction with the key row resolved.
template <class F>
LONG onKey(const KeyRef& ref, DWORD need, bool write, const char* fn, const char* value, F&& body) {
    // One matching bit is enough when `need` names several rights, and a `need` of 0 asks for
    // none.
    if (need && (ref.access & need) == 0) return ERROR_ACCESS_DENIED;
    if (write) {
        if (LONG rc = ref.hive->checkWritable()) return rc;
    }
    if (LONG f = InjectedFault(fn, ref.hive->id(), ref.path, value)) return f;
    return ref.hive->run(write, [&](Conn& c) -> LONG {
        int64_t id = 0;
        // `write` doubles as the create flag: setting a value directly on HKCR makes its base key
        // first, while a read answers ERROR_FILE_NOT_FOUND when that key is missing.
        LONG rc = ResolveKey(c, ref, write, &id);
        if (rc != 0) return rc;
        return body(c, id);
    });
}

// The rights a new handle gets: write rights asked for on a hive this
// process may not change give 5; MAXIMUM_ALLOWED gives what the hive allows.
LONG grantedAccess(Hive& hive, REGSAM sam, DWORD* out) {
    // MAXIMUM_ALLOWED is left out of `asked`, so on a hive that cannot be written it yields a
    // handle without write rights instead of an error. KEY_SET_VALUE or GENERIC_WRITE in the same
    // request is still refused.
    const DWORD asked = normaliseSam(sam & ~MAXIMUM_ALLOWED);
    DWORD access = normaliseSam(sam);
    if (LONG rc = hive.ensureReady()) return rc;
    if (!hive.writable()) {
        if (asked & kWriteRights) return ERROR_ACCESS_DENIED;
        access &= ~kWriteRights;
    }
    *out = access;
    return 0;
}

// NULL is accepted because it names the unnamed value, just like "".
bool valueNameOk(const char* name) { return !name || std::strlen(name) <= kMaxValueNameBytes; }

}  // namespace

}  // namespace ntx::reg

using namespace ntx::reg;

// ---------------------------------------------------------------------------
// Keys.

LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
    KeyRef ref;
    if (LONG rc = LookupKey(hKey, &ref)) return rc;
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    std::vector<std::string_view> comps;
    if (LONG rc = SplitPath(lpSubKey, &comps)) return rc;
    DWORD access = 0;
    if (LONG rc = grantedAccess(*ref.hive, samDesired, &access)) return rc;
    std::string path = JoinPath(ref.path, lpSubKey);
    if (LONG f = InjectedFault("RegOpenKeyEx", ref.hive->id(), path, nullptr)) return f;

    int64_t id = 0;
    // A missing key, or a missing HKCR base, ends here with the error of the walk. Opening never
    // creates anything and needs no write lock.
    LONG rc = ref.hive->run(false, [&](Conn& c) -> LONG {
        int64_t base = 0;
        LONG r = ResolveKey(c, ref, false, &base);
        if (r != 0) return r;
        return Walk(c, base, comps, &id);
    });
    if (rc != 0) return rc;
    // The fields are given by position, so this must follow the order in KeyRef. The result is an
    // ordinary handle bound to a row id, even when HKCR or a root was opened with an empty path;
    // insertHandle fills in the cursor.
    KeyRef opened{ref.hive, id, access, false, false, std::move(path), nullptr};
    HKEY h = nullptr;
    if ((rc = insertHandle(std::move(opened), &h))) return rc;
    *phkResult = h;
    return 0;
}

LONG RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPCSTR lpClass, DWORD dwOptions, REGSAM samDesired,
                     const SECURITY_ATTRIBUTES*, PHKEY phkResult, LPDWORD lpdwDisposition) {
    KeyRef ref;
    if (LONG rc = LookupKey(hKey, &ref)) return rc;
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    if (dwOptions & REG_OPTION_VOLATILE) return ERROR_NOT_SUPPORTED;
    if (dwOptions != REG_OPTION_NON_VOLATILE) return ERROR_INVALID_PARAMETER;
    if (lpClass && std::strlen(lpClass) > kMaxValueNameBytes) return ERROR_INVALID_PARAMETER;
    std::vector<std::string_view> comps;
    if (LONG rc = SplitPath(lpSubKey, &comps)) return rc;
    DWORD access = 0;
    if (LONG rc = grantedAccess(*ref.hive, samDesired, &access)) return rc;
    const bool writable = ref.hive->writable();
    std::string path = JoinPath(ref.path, lpSubKey);
    if (LONG f = InjectedFault("RegCreateKeyEx", ref.hive->id(), path, nullptr)) return f;

    // The parent handle needs KEY_CREATE_SUB_KEY only if the key is really missing. An existing
    // key opens without that right.
    const bool mayCreate = writable && (ref.access & KEY_CREATE_SUB_KEY);
    // A private answer of the read pass, meaning that the key is missing and a write pass is
    // needed. It is turned into a second run or ERROR_ACCESS_DENIED below and does not reach the
    // caller.
    constexpr LONG kMustCreate = -1;
    int64_t id = 0;
    bool created = false;
    auto body = [&](bool write) {
        // `write` is captured by value because the returned lambda outlives this parameter; a
        // reference to it would dangle.
        return [&, write](Conn& c) -> LONG {
            int64_t base = 0;
            LONG r = ResolveKey(c, ref, false, &base);
            if (r == ERROR_FILE_NOT_FOUND && ref.classesRoot) {
                if (!write) return kMustCreate;
                if (!mayCreate) return ERROR_ACCESS_DENIED;
                r = ResolveKey(c, ref, true, &base);
            }
            if (r != 0) return r;
            r = Walk(c, base, comps, &id);
            if (r != ERROR_FILE_NOT_FOUND) return r;
            if (!write) return kMustCreate;
            if (!mayCreate) return ERROR_ACCESS_DENIED;
            return CreatePath(c, base, comps, lpClass, &id, &created);
        };
    };
    // An existing key is opened without the write lock. Otherwise the walk is
    // done again under the hive's write lock, so that "created" and "existed"
    // are decided once among all processes.
    LONG rc = ref.hive->run(false, body(false));
    if (rc == kMustCreate) rc = mayCreate ? ref.hive->run(true, body(true)) : ERROR_ACCESS_DENIED;
    if (rc != 0) return rc;
    KeyRef opened{ref.hive, id, access, false, false, std::move(path), nullptr};
    HKEY h = nullptr;
    if ((rc = insertHandle(std::move(opened), &h))) return rc;
    *phkResult = h;
    if (lpdwDisposition) *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return 0;
}

LONG RegCloseKey(HKEY hKey) {
    if (predefinedRoot(hKey, nullptr)) return 0;
    uint32_t index, gen;
    if (!decode(hKey, &index, &gen)) return ERROR_INVALID_HANDLE;
    // Declared before the lock guard and so destroyed after it. Dropping the last reference may
    // also destroy a hive, which should not happen with the handle table locked.
    std::shared_ptr<const KeyRef> dropped;  // released outside the lock
    HandleTable& t = handles();
    std::lock_guard<std::mutex> g(t.mu);
    if (index >= t.slots.size()) return ERROR_INVALID_HANDLE;
    Slot& s = t.slots[index];
    if (!s.ref || (s.gen & kGenMask) != gen) return ERROR_INVALID_HANDLE;
    dropped = std::move(s.ref);
    // Outdates all copies of the handle value. Generations run from 1 to 511: after 511 the mask
    // gives 0, which is replaced by 1. Closing the same value twice answers ERROR_INVALID_HANDLE.
    s.gen = (s.gen + 1) & kGenMask;
    if (s.gen == 0) s.gen = 1;
    t.freeList.push_back(index);
    --t.live;
    return 0;
}

// The rights stored in `hKey` play no part; only the hive must be writable. An empty path deletes
// the key that the handle itself names, but never a root.
LONG RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
    KeyRef ref;
    if (LONG rc = LookupKey(hKey, &ref)) return rc;
    if (!lpSubKey) return ERROR_INVALID_PARAMETER;
    std::vector<std::string_view> comps;
    if (LONG rc = SplitPath(lpSubKey, &comps)) return rc;
    if (comps.empty() && ref.predefined) return ERROR_ACCESS_DENIED;
    if (LONG rc = ref.hive->checkWritable()) return rc;
    if (LONG f = InjectedFault("RegDeleteKey", ref.hive->id(), JoinPath(ref.path, lpSubKey), nullptr)) return f;

    return ref.hive->run(true, [&](Conn& c) -> LONG {
        int64_t base = 0, id = 0;
        LONG r = ResolveKey(c, ref, false, &base);
        if (r != 0) return r;
        if ((r = Walk(c, base, comps, &id))) return r;
        // Catches a root reached through an ordinary handle, for instance one opened with an empty
        // path on HKEY_LOCAL_MACHINE, which the `predefined` test above lets through.
        if (id == kRootKeyId) return ERROR_ACCESS_DENIED;
        {
            Query q(c, kHasChild);
            q.i64(id);
            if (q.step()) return ERROR_ACCESS_DENIED;  // only a key without subkeys goes
        }
        int64_t parent = 0;
        {
            // The parent has to be read before the row is deleted, since afterwards nothing tells
            // which key to touch.
            Query q(c, kKeyParent);
            q.i64(id);
            if (!q.step()) return ERROR_KEY_DELETED;
            parent = q.colI64(0);
        }
        {
            Query q(c, kDeleteKey);
            q.i64(id);
            q.step();
        }
        TouchKey(c, parent);
        return 0;
    });
}

LONG RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD, LPSTR lpClass,
                   LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
    KeyRef ref;
    if (LONG rc = LookupKey(hKey, &ref)) return rc;
    if (!lpName || !lpcchName || (lpClass && !lpcchClass)) return ERROR_INVALID_PARAMETER;
    LONG rc = onKey(ref, KEY_ENUMERATE_SUB_KEYS, false, "RegEnumKeyEx", nullptr, [&](Conn& c, int64_t id) -> LONG {
        // The next index after the last call: one step from where it stopped.
        const unsigned version = c.dataVersion();
        std::string after;
        bool next = false;
        if (ref.cursor) {
            std::lock_guard<std::mutex> g(ref.cursor->mu);
            const auto& pos = ref.cursor->keys;
            // After a call for index 4, index 5 continues behind the stored name, while index 7 or
            // a repeated 4 is counted from the start. The name is copied under the cursor's lock,
            // so another thread using the same handle cannot change it halfway through the query.
            next = pos.valid && pos.conn == c.serial && pos.version == version && pos.index + 1 == dwIndex;
            if (next) after = pos.name;
        }
        Query q(c, next ? kEnumKeyAfter : kEnumKey);
        if (next)
            q.i64(id).text(after);
        else
            q.i64(id).i64(dwIndex);
        if (!q.step()) return ERROR_NO_MORE_ITEMS;
        std::string_view name = q.colText(0);
        // The position is stored before the buffer sizes are checked, so it moves on even if this
        // call answers ERROR_MORE_DATA.
        if (ref.cursor) {
            std::lock_guard<std::mutex> g(ref.cursor->mu);
            auto& pos = ref.cursor->keys;
            pos = {c.serial, version, dwIndex, std::string(name), 0, true};
        }
        std::string_view cls = q.colText(1);
        // The size passed in includes the terminating zero, the size given back does not: "Data"
        // needs 5 and answers 4. Both buffers are checked before anything is copied, and on
        // failure the caller's sizes stay as they were.
        if (name.size() + 1 > *lpcchName) return ERROR_MORE_DATA;
        if (lpClass && cls.size() + 1 > *lpcchClass) return ERROR_MORE_DATA;
        std::memcpy(lpName, name.data(), name.size());
        lpName[name.size()] = '\0';
        *lpcchName = static_cast<DWORD>(name.size());
        if (lpClass) {
            std::memcpy(lpClass, cls.data(), cls.size());
            lpClass[cls.size()] = '\0';
        }
        if (lpcchClass) *lpcchClass = static_cast<DWORD>(cls.size());
        if (lpftLastWriteTime) {
            auto t = static_cast<uint64_t>(q.colI64(2));
            lpftLastWriteTime->dwLowDateTime = static_cast<DWORD>(t);
            lpftLastWriteTime->dwHighDateTime = static_cast<DWORD>(t >> 32);
        }
        return 0;
    });
    // HKCR before anything is registered in it is empty, not missing.
    if (rc == ERROR_FILE_NOT_FOUND && ref.classesRoot) return ERROR_NO_MORE_ITEMS;
    return rc;
}

LONG RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD, LPDWORD lpcSubKeys,
                      LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                      LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                      PFILETIME lpftLastWriteTime) {
    KeyRef ref;
    if (LONG rc = LookupKey(hKey, &ref)) return rc;
    if (lpClass && !lpcchClass) return ERROR_INVALID_PARAMETER;
    // Either of the two rights is enough. The numbers are all read before the first output is
    // written, so a deleted key leaves the caller's variables untouched.
    return onKey(ref, KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS, false, "RegQueryInfoKey", nullptr,
                 [&](Conn& c, int64_t id) -> LONG {
                     std::string cls;
                     uint64_t lastWrite = 0;
                     {
                         Query q(c, kKeyRow);
                         q.i64(id);
                         if (!q.step()) return ERROR_KEY_DELETED;
                         cls = std::string(q.colText(0));
                         lastWrite = static_cast<uint64_t>(q.colI64(1));
                     }
                     DWORD subKeys, maxSubKey, maxClass, values, maxValueName, maxValue;
                     {
                         Query q(c, kInfoKeys);
                         q.i64(id);
                         q.step();
                         subKeys = static_cast<DWORD>(q.colI64(0));
                         maxSubKey = static_cast<DWORD>(q.colI64(1));
                         maxClass = static_cast<DWORD>(q.colI64(2));
                     }
                     {
                         Query q(c, kInfoValues);
                         q.i64(id);
                         q.step();
                         values = static_cast<DWORD>(q.colI64(0));
                         maxValueName = static_cast<DWORD>(q.colI64(1));
                         maxValue = static_cast<DWORD>(q.colI64(2));
                     }
                     if (lpClass) {
                         // Of all the outputs, only the class length is set in this case, without
                         // its zero: the caller needs a buffer of at least one byte more.
                         if (cls.size() + 1 > *lpcchClass) {
                             *lpcchClass = static_cast<DWORD>(cls.size());
                             return ERROR_MORE_DATA;
                         }
                         std::memcpy(lpClass, cls.c_str(), cls.size() + 1);
                     }
                     if (lpcchClass) *lpcchClass = static_cast<DWORD>(cls.size());
                     if (lpcSubKeys) *lpcSubKeys = subKeys;
                     if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = maxSubKey;
                     if (lpcbMaxClassLen) *lpcbMaxClassLen = maxClass;
                     if (lpcValues) *lpcValues = values;
                     if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = maxValueName;
                     if (lpcbMaxValueLen) *lpcbMaxValueLen = maxValue;
                     if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;
                     if (lpftLastWriteTime) {
                         lpftLastWriteTime->dwLowDateTime = static_cast<DWORD>(lastWrite);
                         lpftLastWriteTime->dwHighDateTime = static_cast<DWORD>(lastWrite >> 32);
                     }
                     return 0;
                 });
}

LONG RegFlushKey(HKEY hKey) {
    KeyRef ref;
    if (LONG rc = LookupKey(hKey, &ref)) return rc;
    // The empty body only checks that the handle still names an existing key. The checkpoint
    // follows after this transaction has ended, and also runs for an HKCR whose base key does not
    // exist yet.
    LONG rc = onKey(ref, 0, false, "RegFlushKey", nullptr, [](Conn&, int64_t) -> LONG { return 0; });
    if (rc != 0 && !(rc == ERROR_FILE_NOT_FOUND && ref.classesRoot)) return rc;
    return ref.hive->checkpoint();
}

// ---------------------------------------------------------------------------
// Values.

LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                      LPDWORD lpcbData) {
    KeyRef ref;
    if (LONG rc = LookupKey(hKey, &ref)) return rc;
    if (lpReserved || (lpData && !lpcbData) || !valueNameOk(lpValueName)) return ERROR_INVALID_PARAMETER;
    const char* name = lpValueName ? lpValueName : "";
    return onKey(ref, KEY_QUERY_VALUE, false, "RegQueryValueEx", name, [&](Conn& c, int64_t id) -> LONG {
        // Without a buffer only the type and size are asked for, so the data need not be loaded.
        // With both `lpType` and `lpcbData` NULL this is a plain test for existence.
        if (!lpData) {
            Query q(c, kGetValueSize);
            q.i64(id).text(name);
            if (!q.step()) return ERROR_FILE_NOT_FOUND;
            if (lpType) *lpType = static_cast<DWORD>(q.colI64(0));
            if (lpcbData) *lpcbData = static_cast<DWORD>(q.colI64(1));
            return 0;
        }
        Query q(c, kGetValue);
        q.i64(id).text(name);
        if (!q.step()) return ERROR_FILE_NOT_FOUND;
        size_t n = 0;
        const void* p = q.colBlob(1, &n);
        if (lpType) *lpType = static_cast<DWORD>(q.colI64(0));
        // A value of 6 bytes with a 4 byte buffer sets the size to 6 and answers ERROR_MORE_DATA;
        // the type has been given by then as well.
        if (n > *lpcbData) {
            // The caller's buffer is left as it was.
            *lpcbData = static_cast<DWORD>(n);
            return ERROR_MORE_DATA;
        }
        // SQLite answers a NULL pointer for an empty blob, and memcpy must not be given NULL even
        // for 0 bytes.
        if (n) std::memcpy(lpData, p, n);
        *lpcbData = static_cast<DWORD>(n);
        return 0;
    });
}

LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
    KeyRef ref;
    if (LONG rc = LookupKey(hKey, &ref)) return rc;
    // NULL data is fine with a size of 0, which sets an empty value. The data is not checked
    // against `dwType`: a REG_SZ without its zero is passed on as it is.
    if ((cbData > 0 && !lpData) || cbData > kMaxValueBytes || !valueNameOk(lpValueName))
        return ERROR_INVALID_PARAMETER;
    const char* name = lpValueName ? lpValueName : "";
    return onKey(ref, KEY_SET_VALUE, true, "RegSetValueEx", name, [&](Conn& c, int64_t id) -> LONG {
        SetValue(c, id, name, dwType, lpData, cbData);
        TouchKey(c, id);
        return 0;
    });
}

LONG RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
    KeyRef ref;
    if (LONG rc = LookupKey(hKey, &ref)) return rc;
    if (!valueNameOk(lpValueName)) return ERROR_INVALID_PARAMETER;
    const char* name = lpValueName ? lpValueName : "";
    return onKey(ref, KEY_SET_VALUE, true, "RegDeleteValue", name, [&](Conn& c, int64_t id) -> LONG {
        {
            Query q(c, kDeleteValue);
            q.i64(id).text(name);
            q.step();
        }
        // The count belongs to the last finished change on this connection, so it must be read
        // before TouchKey runs.
        if (sqlite3_changes(c.db()) == 0) return ERROR_FILE_NOT_FOUND;
        TouchKey(c, id);
        return 0;
    });
}

LONG RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD, LPDWORD lpType,
                   LPBYTE lpData, LPDWORD lpcbData) {
    KeyRef ref;
    if (LONG rc = LookupKey(hKey, &ref)) return rc;
    if (!lpValueName || !lpcchValueName || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
    LONG rc = onKey(ref, KEY_QUERY_VALUE, false, "RegEnumValue", nullptr, [&](Conn& c, int64_t id) -> LONG {
        const unsigned version = c.dataVersion();
        int64_t afterSeq = 0;
        bool next = false;
        if (ref.cursor) {
            std::lock_guard<std::mutex> g(ref.cursor->mu);
            const auto& pos = ref.cursor->values;
            next = pos.valid && pos.conn == c.serial && pos.version == version && pos.index + 1 == dwIndex;
            afterSeq = pos.seq;
        }
        // Picks one of four queries: with or without the data, and stepping on from the cursor or
        // counting to the index. Column 2 holds the data or just its size accordingly, and column
        // 3 the seq that the cursor keeps; `afterSeq` counts only when `next` is set.
        Query q(c, lpData ? (next ? kEnumValueAfter : kEnumValue) : (next ? kEnumValueSizeAfter : kEnumValueSize));
        if (next)
            q.i64(id).i64(afterSeq);
        else
            q.i64(id).i64(dwIndex);
        if (!q.step()) return ERROR_NO_MORE_ITEMS;
        if (ref.cursor) {
            std::lock_guard<std::mutex> g(ref.cursor->mu);
            ref.cursor->values = {c.serial, version, dwIndex, std::string(), q.colI64(3), true};
        }
        std::string_view name = q.colText(0);
        const auto type = static_cast<DWORD>(q.colI64(1));
        size_t n = 0;
        const void* p = nullptr;
        if (lpData)
            p = q.colBlob(2, &n);
        else
            n = static_cast<size_t>(q.colI64(2));
        // One short buffer is enough to fail the call, even if the other would do. For a value
        // "Count" the name size is set to 5, though the buffer has to hold 6.
        if (name.size() + 1 > *lpcchValueName || (lpData && n > *lpcbData)) {
            // Nothing is copied; the sizes tell what is needed (the name's
            // length without its zero, as everywhere).
            *lpcchValueName = static_cast<DWORD>(name.size());
            if (lpcbData) *lpcbData = static_cast<DWORD>(n);
            if (lpType) *lpType = type;
            return ERROR_MORE_DATA;
        }
        std::memcpy(lpValueName, name.data(), name.size());
        lpValueName[name.size()] = '\0';
        *lpcchValueName = static_cast<DWORD>(name.size());
        if (lpData && n) std::memcpy(lpData, p, n);
        if (lpcbData) *lpcbData = static_cast<DWORD>(n);
        if (lpType) *lpType = type;
        return 0;
    });
    if (rc == ERROR_FILE_NOT_FOUND && ref.classesRoot) return ERROR_NO_MORE_ITEMS;
    return rc;
}

// ---------------------------------------------------------------------------
// The layer's own functions.

BOOL NtxRegIsSafeName(const char* name) {
    if (!name || !*name) return FALSE;
    size_t n = std::strlen(name);
    if (n > kMaxKeyNameBytes) return FALSE;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return FALSE;
    for (size_t i = 0; i < n; ++i) {
        // Made unsigned so that bytes from 0x80 up, as in UTF-8 names, do not turn negative and
        // fail the test for control characters.
        auto ch = static_cast<unsigned char>(name[i]);
        if (ch < 0x20 || ch == 0x7F || ch == '\\' || ch == '/') return FALSE;
    }
    return TRUE;
}

size_t NtxRegHandleCount() {
    HandleTable& t = handles();
    std::lock_guard<std::mutex> g(t.mu);
    return t.live;
}

void NtxRegFault(const char* function, HKEY hive, const char* keyGlob, const char* valueGlob, LONG code,
                 int count) {
    // An entry with count 0 would never be lowered or removed and would act like one that stays
    // until cleared.
    if (count == 0) return;
    Fault f;
    f.function = baseFunctionName(function);
    // HKEY_CLASSES_ROOT counts as the machine hive, because its keys live there; a key glob
    // starting with Software\Classes narrows a fault down to it.
    f.hive = !hive ? -1 : (hive == HKEY_CURRENT_USER ? static_cast<int>(HiveId::User)
                                                     : static_cast<int>(HiveId::Machine));
    f.keyGlob = keyGlob ? keyGlob : "";
    f.valueGlob = valueGlob ? valueGlob : "";
    f.code = code;
    f.count = count;
    Faults& fs = faults();
    std::lock_guard<std::mutex> g(fs.mu);
    fs.list.push_back(std::move(f));
    fs.any = true;
}

void NtxRegClearFaults() {
    Faults& fs = faults();
    std::lock_guard<std::mutex> g(fs.mu);
    fs.list.clear();
    fs.any = false;
}
