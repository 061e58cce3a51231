// Layer services: error texts, diagnostics, time, UIDs and entry IDs,
// one-off entries, provider registration, the UI provider with its headless
// policy, and fault injection.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <string>

#include "mapix.h"
#include "ntx_mapi_testing.h"
#include "propobject.h"
#include "provider.h"
#include "windows.h"

namespace ntx::mapi {

// ---------------------------------------------------------------------------
// Errors.

const char* CodeName(HRESULT hr) {
    struct Name {
        HRESULT hr;
        const char* name;
    };
    // Names point to string literals, so callers may keep the returned pointer and must not free
    // it.
    static const Name kNames[] = {
        {S_OK, "S_OK"},
        {MAPI_W_NO_SERVICE, "MAPI_W_NO_SERVICE"},
        {MAPI_W_ERRORS_RETURNED, "MAPI_W_ERRORS_RETURNED"},
        {MAPI_W_PARTIAL_COMPLETION, "MAPI_W_PARTIAL_COMPLETION"},
        {MAPI_E_CALL_FAILED, "MAPI_E_CALL_FAILED"},
        {MAPI_E_NOT_ENOUGH_MEMORY, "MAPI_E_NOT_ENOUGH_MEMORY"},
        {MAPI_E_INVALID_PARAMETER, "MAPI_E_INVALID_PARAMETER"},
        {MAPI_E_INTERFACE_NOT_SUPPORTED, "MAPI_E_INTERFACE_NOT_SUPPORTED"},
        {MAPI_E_NO_ACCESS, "MAPI_E_NO_ACCESS"},
        {MAPI_E_NO_SUPPORT, "MAPI_E_NO_SUPPORT"},
        {MAPI_E_BAD_CHARWIDTH, "MAPI_E_BAD_CHARWIDTH"},
        {MAPI_E_UNKNOWN_FLAGS, "MAPI_E_UNKNOWN_FLAGS"},
        {MAPI_E_INVALID_ENTRYID, "MAPI_E_INVALID_ENTRYID"},
        {MAPI_E_OBJECT_CHANGED, "MAPI_E_OBJECT_CHANGED"},
        {MAPI_E_OBJECT_DELETED, "MAPI_E_OBJECT_DELETED"},
        {MAPI_E_BUSY, "MAPI_E_BUSY"},
        {MAPI_E_NOT_FOUND, "MAPI_E_NOT_FOUND"},
        {MAPI_E_LOGON_FAILED, "MAPI_E_LOGON_FAILED"},
        {MAPI_E_USER_CANCEL, "MAPI_E_USER_CANCEL"},
        {MAPI_E_TOO_COMPLEX, "MAPI_E_TOO_COMPLEX"},
        {MAPI_E_EXTENDED_ERROR, "MAPI_E_EXTENDED_ERROR"},
        {MAPI_E_COMPUTED, "MAPI_E_COMPUTED"},
        {MAPI_E_CORRUPT_DATA, "MAPI_E_CORRUPT_DATA"},
        {MAPI_E_UNCONFIGURED, "MAPI_E_UNCONFIGURED"},
        {MAPI_E_END_OF_SESSION, "MAPI_E_END_OF_SESSION"},
        {MAPI_E_UNKNOWN_ENTRYID, "MAPI_E_UNKNOWN_ENTRYID"},
        {MAPI_E_INVALID_TYPE, "MAPI_E_INVALID_TYPE"},
        {MAPI_E_TOO_BIG, "MAPI_E_TOO_BIG"},
        {MAPI_E_TABLE_TOO_BIG, "MAPI_E_TABLE_TOO_BIG"},
        {MAPI_E_INVALID_BOOKMARK, "MAPI_E_INVALID_BOOKMARK"},
        {MAPI_E_COLLISION, "MAPI_E_COLLISION"},
        {MAPI_E_NOT_INITIALIZED, "MAPI_E_NOT_INITIALIZED"},
        {MAPI_E_NO_RECIPIENTS, "MAPI_E_NO_RECIPIENTS"},
        {MAPI_E_SUBMITTED, "MAPI_E_SUBMITTED"},
        {MAPI_E_HAS_FOLDERS, "MAPI_E_HAS_FOLDERS"},
        {MAPI_E_HAS_MESSAGES, "MAPI_E_HAS_MESSAGES"},
        {MAPI_E_AMBIGUOUS_RECIP, "MAPI_E_AMBIGUOUS_RECIP"},
        {E_UNEXPECTED, "E_UNEXPECTED"},
        {E_NOTIMPL, "E_NOTIMPL"},
    };
    for (const auto& n : kNames)
        if (n.hr == hr) return n.name;
    // A code outside the table gives null; callers need their own fallback, as LastError::Get has.
    return nullptr;
}

// Code and text change under one lock, so Get can't pair one error's code with another's text.
void LastError::Set(HRESULT hr, std::string text) {
    std::lock_guard<std::mutex> lock(mu_);
    hr_ = hr;
    text_ = std::move(text);
}

void LastError::Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    hr_ = S_OK;
    text_.clear();
}

// Returns a copy made under the lock, so a later Set or Clear doesn't affect the caller.
std::string LastError::Text() const {
    std::lock_guard<std::mutex> lock(mu_);
    return text_;
}

// Builds a MAPIERROR for hr, from the stored text if it belongs to that code and otherwise from
// the code's name. The caller owns the result.
HRESULT LastError::Get(HRESULT hr, ULONG flags, LPMAPIERROR* out) const {
    if (!out) return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    if (flags & MAPI_UNICODE) return MAPI_E_BAD_CHARWIDTH;
    std::string text;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // The stored text belongs to the last error only. MAPI_E_EXTENDED_ERROR is the exception:
        // it fetches any stored text, whatever code came with it.
        if (hr_ == hr || (hr == MAPI_E_EXTENDED_ERROR && !text_.empty())) text = text_;
    }
    // Without a text the message is the name and the number; an unlisted 0x12345678 gives "error
    // (0x12345678)". The longest name in the table has 30 characters, so 64 bytes are enough.
    if (text.empty()) {
        const char* name = CodeName(hr);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s (0x%08X)", name ? name : "error", (unsigned)hr);
        text = buf;
    }
    void* p = nullptr;
    HRESULT r = MAPIAllocateBuffer(sizeof(MAPIERROR), &p);
    if (FAILED(r)) return r;
    auto* err = (LPMAPIERROR)p;
    err->ulVersion = MAPI_ERROR_VERSION;
    // *out is set only after both texts are in place; a failure frees the block and leaves the
    // caller with null.
    if (FAILED(r = DupString(text, p, &err->lpszError)) || FAILED(r = DupString("ntx_mapi", p, &err->lpszComponent))) {
        MAPIFreeBuffer(p);
        return r;
    }
    // This is the code the caller asked about, not the stored one.
    err->ulLowLevelError = (ULONG)hr;
    *out = err;
    return S_OK;
}

void Log(const std::string& text) {
    std::string line = "mapi: " + text + "\n";
    OutputDebugString(line.c_str());
}

FILETIME Now() {
    FILETIME ft{};
    GetSystemTimeAsFileTime(&ft);
    return ft;
}

// ---------------------------------------------------------------------------
// UIDs and entry IDs.

MAPIUID NewUid() {
    MAPIUID uid{};
    bool filled = false;
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        // A short read counts as a failure, so an ID is never left partly filled.
        filled = ::read(fd, uid.ab, sizeof uid.ab) == (ssize_t)sizeof uid.ab;
        ::close(fd);
    }
    if (!filled) {
        // The generator is shared and seeded once, at the first fallback. Each draw changes its
        // state, hence the lock; two draws of 8 bytes fill the 16.
        static std::mutex mu;
        static std::mt19937_64 gen(std::random_device{}());
        std::lock_guard<std::mutex> lock(mu);
        for (int i = 0; i < 16; i += 8) {
            uint64_t r = gen();
            std::memcpy(uid.ab + i, &r, 8);
        }
    }
    return uid;
}

// Gives 32 lower-case digits, high half of each byte first: 0x4E becomes "4e".
std::string UidToHex(const MAPIUID& uid) {
    static const char* hex = "0123456789abcdef";
    std::string s;
    for (BYTE b : uid.ab) {
        s += hex[b >> 4];
        s += hex[b & 15];
    }
    return s;
}

// Checks the length bounds before anything reads the ID, and hands out the UID that tells whose ID
// it is. uid may be null if only the check is wanted.
HRESULT EntryIdUid(ULONG cb, const ENTRYID* eid, MAPIUID* uid) {
    if (!eid || cb < kEntryIdHeader || cb > kMaxEntryIdBytes) return MAPI_E_INVALID_ENTRYID;
    if (uid) std::memcpy(uid->ab, eid->ab, 16);
    return S_OK;
}

// Puts the 16-byte UID and then the provider's data into one block, which the caller frees with
// MAPIFreeBuffer. Null data is accepted only with cbData 0.
HRESULT MakeEntryId(const MAPIUID& uid, const void* data, ULONG cbData, ULONG* cb, LPENTRYID* out) {
    if (!cb || !out || (cbData && !data)) return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    *cb = 0;
    // Comparing against the room left, instead of adding first, keeps a huge cbData from
    // overflowing the sum.
    if (cbData > kMaxEntryIdBytes - kEntryIdHeader) return MAPI_E_TOO_BIG;
    void* p = nullptr;
    HRESULT hr = MAPIAllocateBuffer(kEntryIdHeader + cbData, &p);
    if (FAILED(hr)) return hr;
    auto* e = (LPENTRYID)p;
    std::memcpy(e->ab, uid.ab, 16);
    if (cbData) std::memcpy(e->ab + 16, data, cbData);
    *cb = kEntryIdHeader + cbData;
    *out = e;
    return S_OK;
}

// Upper-cases both parts so that keys compare without regard to case: "smtp" and "ab" give
// "SMTP:AB". Only ASCII letters change, independent of the locale; other bytes pass through.
std::string SearchKeyOf(std::string_view type, std::string_view address) {
    std::string s;
    s.reserve(type.size() + address.size() + 1);
    for (char c : type) s += (c >= 'a' && c <= 'z') ? (char)(c - 32) : c;
    s += ':';
    for (char c : address) s += (c >= 'a' && c <= 'z') ? (char)(c - 32) : c;
    return s;
}

namespace {

// The first data byte of a one-off ID. The parser accepts only this value, so a change of layout
// needs a new one.
constexpr BYTE kOneOffVersion = 1;
// Limits in bytes, not characters. They also keep each length within the two-byte field used in
// the ID.
constexpr size_t kMaxOneOffDisplay = 256, kMaxOneOffType = 32, kMaxOneOffAddress = 256;

// Accepts 1 to 32 ASCII letters, digits, underscores, hyphens and dots. The explicit ranges avoid
// locale-dependent character tests.
bool ValidOneOffType(std::string_view t) {
    if (t.empty() || t.size() > kMaxOneOffType) return false;
    for (char c : t) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
                  c == '.';
        if (!ok) return false;
    }
    return true;
}

bool ValidOneOffText(std::string_view s, size_t max, bool allowEmpty) {
    if (s.size() > max || (!allowEmpty && s.empty())) return false;
    // The cast matters where char is signed: bytes from 0x80 up would be negative, count as below
    // 0x20 and be refused.
    for (char c : s)
        if ((unsigned char)c < 0x20 || c == 0x7F) return false;
    return true;
}

}  // namespace

}  // namespace ntx::mapi

using namespace ntx::mapi;

// Packs display name, type and address into an entry ID that carries everything needed to open the
// entry again. The display name may be empty; type and address may not.
HRESULT NtxMakeOneOffEntryID(LPCSTR lpszDisplay, LPCSTR lpszType, LPCSTR lpszAddress, ULONG ulFlags,
                             ULONG* lpcbEntryID, LPENTRYID* lppEntryID) {
    if (!lpcbEntryID || !lppEntryID) return MAPI_E_INVALID_PARAMETER;
    *lpcbEntryID = 0;
    *lppEntryID = nullptr;
    if (ulFlags & MAPI_UNICODE) return MAPI_E_BAD_CHARWIDTH;
    if (ulFlags & ~(ULONG)MAPI_SEND_NO_RICH_INFO) return MAPI_E_UNKNOWN_FLAGS;
    // Null strings become empty ones, so a missing type or address fails the checks below instead
    // of being dereferenced.
    std::string_view display = lpszDisplay ? lpszDisplay : "", type = lpszType ? lpszType : "",
                     address = lpszAddress ? lpszAddress : "";
    if (!ValidOneOffType(type) || !ValidOneOffText(address, kMaxOneOffAddress, false) ||
        address.find_first_of("[]") != std::string_view::npos || !ValidOneOffText(display, kMaxOneOffDisplay, true))
        return MAPI_E_INVALID_PARAMETER;
    std::string data;
    data += (char)kOneOffVersion;
    // Each part is a two-byte length, low byte first, then its bytes without a terminator. "Al",
    // "SMTP" and "x1" give 1 + 4 + 6 + 4 = 15 bytes with the version; a length of 256 is stored as
    // 0, 1.
    for (std::string_view part : {display, type, address}) {
        data += (char)(part.size() & 0xFF);
        data += (char)(part.size() >> 8);
        data.append(part);
    }
    if (data.size() > kMaxEntryIdBytes - kEntryIdHeader) return MAPI_E_TOO_BIG;
    return MakeEntryId(MUID_NTX_ONEOFF, data.data(), (ULONG)data.size(), lpcbEntryID, lppEntryID);
}

// The reverse of NtxMakeOneOffEntryID. Each output is optional and becomes null at once, so it
// holds a string only on success; the caller frees each one with MAPIFreeBuffer.
HRESULT NtxParseOneOffEntryID(ULONG cbEntryID, const ENTRYID* lpEntryID, LPSTR* lppszDisplay, LPSTR* lppszType,
                              LPSTR* lppszAddress) {
    if (lppszDisplay) *lppszDisplay = nullptr;
    if (lppszType) *lppszType = nullptr;
    if (lppszAddress) *lppszAddress = nullptr;
    MAPIUID uid;
    if (FAILED(EntryIdUid(cbEntryID, lpEntryID, &uid)) || uid != MUID_NTX_ONEOFF) return MAPI_E_INVALID_ENTRYID;
    const BYTE* p = lpEntryID->ab + 16;
    // Can't wrap: EntryIdUid has already refused anything shorter than the header.
    size_t left = cbEntryID - kEntryIdHeader;
    if (left < 1 || p[0] != kOneOffVersion) return MAPI_E_INVALID_ENTRYID;
    ++p;
    --left;
    std::string parts[3];
    // Parts come in the writer's order: display, type, address. Both the length field and the
    // length it states are checked against the bytes left before they are used.
    for (auto& part : parts) {
        if (left < 2) return MAPI_E_INVALID_ENTRYID;
        size_t n = p[0] | ((size_t)p[1] << 8);
        p += 2;
        left -= 2;
        if (n > left) return MAPI_E_INVALID_ENTRYID;
        part.assign((const char*)p, n);
        p += n;
        left -= n;
    }
    // Leftover bytes make the ID invalid, and the parts are checked again since an ID need not
    // come from the function above.
    if (left != 0 || !ValidOneOffText(parts[0], kMaxOneOffDisplay, true) || !ValidOneOffType(parts[1]) ||
        !ValidOneOffText(parts[2], kMaxOneOffAddress, false))
        return MAPI_E_INVALID_ENTRYID;
    // All three copies are made before any output is set, so running out of memory midway leaves
    // no output half delivered.
    LPSTR d = nullptr, t = nullptr, a = nullptr;
    HRESULT hr;
    if (FAILED(hr = DupString(parts[0], nullptr, &d)) || FAILED(hr = DupString(parts[1], nullptr, &t)) ||
        FAILED(hr = DupString(parts[2], nullptr, &a))) {
        MAPIFreeBuffer(d);
        MAPIFreeBuffer(t);
        MAPIFreeBuffer(a);
        return hr;
    }
    // A copy nobody asked for is freed here.
    if (lppszDisplay) *lppszDisplay = d; else MAPIFreeBuffer(d);
    if (lppszType) *lppszType = t; else MAPIFreeBuffer(t);
    if (lppszAddress) *lppszAddress = a; else MAPIFreeBuffer(a);
    return S_OK;
}

namespace ntx::mapi {

namespace {

// A mail user built entirely from its one-off entry ID; its properties are filled by Init, which
// must succeed before the object is handed out.
class OneOffUser : public PropObject<IMailUser> {
public:
    OneOffUser() : PropObject<IMailUser>({&IID_IMAPIProp, &IID_IMailUser}, false) {}
    HRESULT Init(ULONG cb, const ENTRYID* eid) {
        LPSTR d = nullptr, t = nullptr, a = nullptr;
        HRESULT hr = NtxParseOneOffEntryID(cb, eid, &d, &t, &a);
        if (FAILED(hr)) return hr;
        // An empty display name is replaced by the address. The std::string copies are taken
        // before the buffers are freed.
        std::string display = *d ? d : a, type = t, address = a;
        MAPIFreeBuffer(d);
        MAPIFreeBuffer(t);
        MAPIFreeBuffer(a);
        std::string key = SearchKeyOf(type, address);
        // The chain stops at the first failure and returns its code. Entry ID and record key hold
        // the same bytes, and the search key's length includes its terminating zero.
        if (FAILED(hr = props_.SetString(PR_DISPLAY_NAME, display)) ||
            FAILED(hr = props_.SetString(PR_ADDRTYPE, type)) || FAILED(hr = props_.SetString(PR_EMAIL_ADDRESS, address)) ||
            FAILED(hr = props_.SetBinary(PR_ENTRYID, eid, cb)) || FAILED(hr = props_.SetBinary(PR_RECORD_KEY, eid, cb)) ||
            FAILED(hr = props_.SetLong(PR_OBJECT_TYPE, MAPI_MAILUSER)) ||
            FAILED(hr = props_.SetLong(PR_DISPLAY_TYPE, DT_MAILUSER)) ||
            FAILED(hr = props_.SetBinary(PR_SEARCH_KEY, key.c_str(), (ULONG)key.size() + 1)))
            return hr;
        return S_OK;
    }
};

}  // namespace

HRESULT OpenOneOffEntry(ULONG cb, const ENTRYID* eid, ULONG* objType, LPUNKNOWN* out) {
    if (!out) return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    auto* u = new (std::nothrow) OneOffUser();
    if (!u) return MAPI_E_NOT_ENOUGH_MEMORY;
    HRESULT hr = u->Init(cb, eid);
    if (FAILED(hr)) {
        // Releasing the only reference destroys the half-filled object.
        u->Release();
        return hr;
    }
    if (objType) *objType = MAPI_MAILUSER;
    *out = static_cast<IMailUser*>(u);
    return S_OK;
}

// ---------------------------------------------------------------------------
// Providers.

namespace {

// The factories by service name and the single address book factory, all guarded by mu.
struct Registry {
    std::mutex mu;
    std::map<std::string, StoreFactory> stores;
    AddressBookFactory addressBook;
};

Registry& Reg() {
    static auto* r = new Registry();  // used from static initializers; lives to process end
    return *r;
}

}  // namespace

// Registering a name again replaces its earlier factory.
void RegisterStoreProvider(const std::string& serviceName, StoreFactory factory) {
    std::lock_guard<std::mutex> lock(Reg().mu);
    Reg().stores[serviceName] = std::move(factory);
}

void RegisterAddressBook(AddressBookFactory factory) {
    std::lock_guard<std::mutex> lock(Reg().mu);
    Reg().addressBook = std::move(factory);
}

// Returns a copy, so the caller runs the factory after the lock is released. An unknown name gives
// an empty function, which must be tested before the call.
StoreFactory FindStoreProvider(const std::string& serviceName) {
    std::lock_guard<std::mutex> lock(Reg().mu);
    auto it = Reg().stores.find(serviceName);
    return it == Reg().stores.end() ? StoreFactory() : it->second;
}

AddressBookFactory FindAddressBook() {
    std::lock_guard<std::mutex> lock(Reg().mu);
    return Reg().addressBook;
}

// ---------------------------------------------------------------------------
// The UI provider.

namespace {

// Stands in when there is no user to ask: it takes the default profile and cancels questions that
// need a choice. It keeps no state, so one instance serves all callers.
class HeadlessUi : public IMapiUi {
public:
    HRESULT ChooseProfile(ULONG_PTR, const std::vector<std::string>& names, size_t defaultIndex,
                          size_t* chosen) override {
        // An empty list or an index out of range has no default to take, so it counts as
        // cancelled.
        if (defaultIndex >= names.size()) return MAPI_E_USER_CANCEL;
        *chosen = defaultIndex;
        return S_OK;
    }
    HRESULT ChooseName(ULONG_PTR, const std::string&, const std::string&, const std::vector<RowPtr>&,
                       size_t*) override {
        return MAPI_E_USER_CANCEL;
    }
    HRESULT AddressDialog(ULONG_PTR ulUIParam, LPADRPARM parms, IAddrBook*, LPADRLIST*) override {
        // With DIALOG_SDI the caller learns of the closing through its dismiss callback, so that
        // is called at once, before returning success.
        if (parms && (parms->ulFlags & DIALOG_SDI)) {
            if (parms->lpfnDismiss) parms->lpfnDismiss(ulUIParam, parms->lpvDismissContext);
            return S_OK;
        }
        return MAPI_E_USER_CANCEL;
    }
    HRESULT EditEntry(ULONG_PTR, const std::string&, IMAPIProp*, bool) override { return MAPI_E_USER_CANCEL; }
    HRESULT RecipientOptions(ULONG_PTR, const ADRENTRY*) override { return S_OK; }
    HRESULT ServiceProperties(ULONG_PTR, const std::string&, PropMap&) override { return MAPI_E_USER_CANCEL; }
};

std::atomic<IMapiUi*> g_ui{nullptr};

}  // namespace

IMapiUi* CurrentHeadless() {
    static HeadlessUi headless;
    return &headless;
}

// A UI set by SetMapiUi comes first, then the one from EnvironmentScriptUi, then the headless one;
// the result is never null.
IMapiUi* CurrentMapiUi() {
    IMapiUi* ui = g_ui.load();
    if (!ui) ui = EnvironmentScriptUi();
    return ui ? ui : CurrentHeadless();
}

// Only the pointer is stored, so the object must outlive its use here. Null brings back the
// fallbacks.
void SetMapiUi(IMapiUi* ui) { g_ui.store(ui); }

// ---------------------------------------------------------------------------
// Fault injection.

namespace {

// One planned failure: calls counts the method's calls since it was planned, and nth is counted
// from 1. With every set it fails from the nth call on, otherwise at the nth only.
struct Fault {
    int nth;
    HRESULT hr;
    bool every;
    int calls = 0;
};

std::mutex g_faultMu;
std::multimap<std::string, Fault>* g_faults = nullptr;
// Lets InjectedFault return without taking the mutex while no fault is planned.
std::atomic<bool> g_anyFault{false};

}  // namespace

// Counts this call against each fault planned for the method and returns the code of the first one
// due, or S_OK. With nth 2 and every false, the first call passes, the second fails and removes
// the entry, and the third passes.
HRESULT InjectedFault(const char* method) {
    if (!g_anyFault.load() || !method) return S_OK;
    std::lock_guard<std::mutex> lock(g_faultMu);
    if (!g_faults) return S_OK;
    auto range = g_faults->equal_range(method);
    HRESULT result = S_OK;
    for (auto it = range.first; it != range.second;) {
        Fault& f = it->second;
        ++f.calls;
        if (result == S_OK && f.calls >= f.nth && (f.every || f.calls == f.nth)) result = f.hr;
        // A one-time fault is erased at its turn; erase returns the next entry, so the loop must
        // not advance as well.
        if (!f.every && f.calls >= f.nth) it = g_faults->erase(it);
        else ++it;
    }
    return result;
}

namespace testing {

// Several faults may be planned for one method, each with its own count. An nth below 1 is taken
// as 1, the next call.
void InjectFault(const std::string& method, int nth, HRESULT hr, bool every) {
    std::lock_guard<std::mutex> lock(g_faultMu);
    if (!g_faults) g_faults = new std::multimap<std::string, Fault>();
    g_faults->emplace(method, Fault{nth < 1 ? 1 : nth, hr, every});
    g_anyFault = true;
}

// Also drops the counts, so faults planned later start afresh. The emptied map is kept for reuse.
void ClearFaults() {
    std::lock_guard<std::mutex> lock(g_faultMu);
    if (g_faults) g_faults->clear();
    g_anyFault = false;
}

}  // namespace testing

}  // namespace ntx::mapi
