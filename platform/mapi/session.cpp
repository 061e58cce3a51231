// Initialisation, logon and sessions: the profile's services, the message
// stores and the address book through their providers, the stores and
// status tables, identity, entry routing and logoff.
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

#include "admin_internal.h"
#include "mailstart.h"
#include "mapix.h"
#include "profiledb.h"
#include "provider.h"

namespace ntx::mapi {

namespace {

// Guards g_initCount. MAPIInitialize, MAPIUninitialize and Initialized each take it for the length
// of the count access, and none of them holds it while calling anything else.
std::mutex g_initMu;
// Counts successful MAPIInitialize calls not yet balanced by MAPIUninitialize. Logon is refused
// while it is 0; sessions that are already open do not consult it.
int g_initCount = 0;

// The profile's own section (its uid is all zeros) keeps the chosen default store.
constexpr ULONG PR_NTX_DEFAULT_STORE_SERVICE = PROP_TAG(PT_BINARY, 0x67E0);

bool Initialized() {
    std::lock_guard<std::mutex> lock(g_initMu);
    return g_initCount > 0;
}

// Store entry IDs of the stores table: the wrap UID, then the service UID.
HRESULT MakeStoreEntryId(const MAPIUID& service, std::vector<BYTE>& out) {
    // MakeEntryId hands back a MAPI buffer, so the bytes are copied into the vector before the
    // buffer is freed. On failure out is left untouched.
    ULONG cb = 0;
    LPENTRYID eid = nullptr;
    HRESULT hr = MakeEntryId(MUID_NTX_STOREWRAP, service.ab, 16, &cb, &eid);
    if (FAILED(hr)) return hr;
    out.assign((BYTE*)eid, (BYTE*)eid + cb);
    MAPIFreeBuffer(eid);
    return S_OK;
}

// The inverse of MakeStoreEntryId. Returns false for an ID of another length or another provider
// UID and then leaves service unwritten, so callers must test the result before reading it.
bool ParseStoreEntryId(ULONG cb, const ENTRYID* eid, MAPIUID* service) {
    MAPIUID uid;
    // The length test comes first, so the copy below always finds 16 bytes behind the provider
    // UID. That UID fills ab[0] to ab[15], which puts the service UID at ab + 16.
    if (cb != kEntryIdHeader + 16 || FAILED(EntryIdUid(cb, eid, &uid)) || uid != MUID_NTX_STOREWRAP) return false;
    std::memcpy(service->ab, eid->ab + 16, 16);
    return true;
}

class Session;
// Guards g_shared. The destructor must take this lock before the object's memory goes away, so a
// pointer read under the lock can still be probed with TryAddRef even when its count has already
// reached 0.
std::mutex g_sharedMu;
Session* g_shared = nullptr;  // no reference: cleared by the session's logoff and destructor

// One logged-on session over one profile. Init fills the service list, Store and AddressBook open
// providers on first use and cache them, and End gives everything back. Reference counting and
// logoff are separate: after Logoff the object lives on until its last Release, while the methods
// that begin with Check answer MAPI_E_END_OF_SESSION.
class Session : public IMAPISession {
public:
    Session() = default;

    // Logon: the profile's services, without opening any provider yet.
    HRESULT Init(const ProfileRecord& profile, ULONG_PTR ulUIParam, ULONG flags) {
        profile_ = profile;
        std::vector<ServiceRecord> services;
        HRESULT hr = DbListServices(profile.id, services);
        if (FAILED(hr)) return hr;
        PropMap own;
        MAPIUID zero{};
        // A section that cannot be read, or a value that is not exactly 16 bytes long, does not
        // fail the logon. It leaves hasDefaultStore_ false, and GetMsgStoresTable then falls back
        // to the first store.
        if (SUCCEEDED(DbReadSection(profile.id, zero, own)))
            if (const SPropValue* d = own.Get(PR_NTX_DEFAULT_STORE_SERVICE); d && d->Value.bin.cb == 16)
                std::memcpy(defaultStore_.ab, d->Value.bin.lpb, 16), hasDefaultStore_ = true;
        for (const auto& s : services) {
            const CatalogueEntry* e = FindCatalogueEntry(s.name);
            // A service whose name is not in the catalogue has no known kinds. It is left out of
            // the session, so it shows up in neither table, and the logon goes on.
            if (!e) continue;
            Service svc;
            svc.record = s;
            svc.kinds = e->kinds;
            PropMap config;
            if (FAILED(hr = DbReadSection(profile.id, s.uid, config))) return hr;
            if (!s.configured) {
                // Without one of the two UI flags an unconfigured service ends the whole logon,
                // not just the use of that service.
                if (!(flags & (MAPI_LOGON_UI | MAPI_SERVICE_UI_ALWAYS))) {
                    lastError_.Set(MAPI_E_UNCONFIGURED, "the service \"" + s.display + "\" is not configured");
                    return MAPI_E_UNCONFIGURED;
                }
                if (FAILED(hr = CurrentMapiUi()->ServiceProperties(ulUIParam, s.name, config))) return hr;
                // The UI may return success with fields still empty. The first requiredCount
                // entries of configTags must all be present before the section is written, so with
                // requiredCount 2 a config holding just configTags[0] ends the logon and is not
                // stored.
                bool complete = true;
                for (size_t i = 0; i < e->requiredCount; ++i)
                    if (!config.Get(e->configTags[i])) complete = false;
                if (!complete) return MAPI_E_UNCONFIGURED;
                if (FAILED(hr = DbWriteSection(profile.id, s.uid, config, &s, true))) return hr;
            }
            svc.ctx.profileName = profile.name;
            svc.ctx.serviceName = s.name;
            svc.ctx.displayName = s.display;
            svc.ctx.serviceUid = s.uid;
            // Taken after the UI step, so the provider context carries the values just entered and
            // not those first read from the section.
            svc.ctx.config = config.Snapshot();
            if (e->kinds & kProvidesStore)
                if (FAILED(hr = MakeStoreEntryId(s.uid, svc.ctx.storeEntryId))) return hr;
            services_.push_back(std::move(svc));
        }
        // Marked in use after the last early return. A failed Init therefore leaves inUse_ false,
        // and the End run by the destructor does not release a profile that was never claimed.
        ProfileInUse(profile.id);
        inUse_ = true;
        if (!(flags & MAPI_NO_MAIL)) {
            // The mail session is begun once for the profile, however many transport services it
            // has. With MAPI_NO_MAIL or no transport, mailLock_ keeps its initial -1.
            bool mail = false;
            for (const auto& s : services_)
                if (s.kinds & kProvidesTransport) mail = true;
            if (mail) mailLock_ = MailSessionBegin(profile.name);
        }
        return S_OK;
    }

    // IUnknown: the shared-session lookup must not revive a dying session.
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_INVALIDARG;
        *ppv = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IMAPISession)) return E_NOINTERFACE;
        AddRef();
        *ppv = static_cast<IMAPISession*>(this);
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }
    // Takes a reference unless the count is already 0. A plain AddRef would raise 0 to 1 on an
    // object whose destructor is running, and the caller would be left with freed memory. A failed
    // exchange reloads n, so the loop tests for 0 again before each try.
    bool TryAddRef() {
        ULONG n = refs_.load();
        while (n != 0)
            if (refs_.compare_exchange_weak(n, n + 1)) return true;
        return false;
    }
    const ProfileRecord& Profile() const { return profile_; }

    HRESULT GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) override {
        return lastError_.Get(hResult, ulFlags, lppMAPIError);
    }

    HRESULT GetMsgStoresTable(ULONG ulFlags, LPMAPITABLE* lppTable) override {
        if (!lppTable) return MAPI_E_INVALID_PARAMETER;
        *lppTable = nullptr;
        if (HRESULT hr = Check(); FAILED(hr)) return hr;
        if (ulFlags & MAPI_UNICODE) return MAPI_E_BAD_CHARWIDTH;
        if (HRESULT hr = InjectedFault("GetMsgStoresTable"); FAILED(hr)) return Fail(hr, "injected");
        auto source = std::make_shared<MemoryRowSource>();
        // Held until the table is built, because the rows below point straight into the strings
        // and byte arrays of services_.
        std::lock_guard<std::mutex> lock(mu_);
        bool anyDefault = false;
        const Service* first = nullptr;
        // This first pass settles whether the saved default still names a store of this profile.
        // If the saved UID belongs to a service since removed, anyDefault stays false and the
        // first store in the list takes the role, so a profile with stores always shows exactly
        // one default as long as service UIDs are distinct.
        for (const auto& s : services_)
            if (s.kinds & kProvidesStore) {
                if (!first) first = &s;
                if (hasDefaultStore_ && s.record.uid == defaultStore_) anyDefault = true;
            }
        for (const auto& s : services_) {
            if (!(s.kinds & kProvidesStore)) continue;
            bool isDefault = anyDefault ? s.record.uid == defaultStore_ : &s == first;
            SPropValue v[7] = {};
            v[0].ulPropTag = PR_INSTANCE_KEY;
            // The service UID serves as the row's instance key, which ties a row to its service
            // whatever its position or display name.
            v[0].Value.bin = {16, const_cast<BYTE*>(s.record.uid.ab)};
            v[1].ulPropTag = PR_DISPLAY_NAME;
            v[1].Value.lpszA = const_cast<char*>(s.record.display.c_str());
            v[2].ulPropTag = PR_DEFAULT_STORE;
            v[2].Value.b = isDefault ? 1 : 0;
            v[3].ulPropTag = PR_ENTRYID;
            v[3].Value.bin = {(ULONG)s.ctx.storeEntryId.size(), const_cast<BYTE*>(s.ctx.storeEntryId.data())};
            v[4].ulPropTag = PR_RESOURCE_FLAGS;
            // Repeats the PR_DEFAULT_STORE answer as a flag, so callers that look at either column
            // find the same store.
            v[4].Value.ul = isDefault ? STATUS_DEFAULT_STORE : 0;
            v[5].ulPropTag = PR_MDB_PROVIDER;
            v[5].Value.bin = {16, const_cast<BYTE*>(s.record.uid.ab)};
            v[6].ulPropTag = PR_OBJECT_TYPE;
            v[6].Value.l = MAPI_STORE;
            HRESULT hr = source->Upsert(7, v, false);
            if (FAILED(hr)) return hr;
        }
        TableOptions opt;
        // Seven properties are stored in each row but four are shown by default; a caller has to
        // ask for the remaining three with its own column set.
        opt.defaultColumns = {PR_INSTANCE_KEY, PR_DISPLAY_NAME, PR_DEFAULT_STORE, PR_ENTRYID};
        return CreateTable(source, opt, lppTable);
    }

    HRESULT OpenMsgStore(ULONG_PTR, ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags,
                         LPMDB* lppMDB) override {
        if (!lppMDB) return MAPI_E_INVALID_PARAMETER;
        *lppMDB = nullptr;
        if (HRESULT hr = Check(); FAILED(hr)) return hr;
        if (ulFlags & ~(MDB_WRITE | MAPI_BEST_ACCESS | MDB_NO_DIALOG | MDB_NO_MAIL | MDB_TEMPORARY |
                        MAPI_DEFERRED_ERRORS))
            return MAPI_E_UNKNOWN_FLAGS;
        if (lpInterface && !IsEqualIID(*lpInterface, IID_IMsgStore) && !IsEqualIID(*lpInterface, IID_IUnknown))
            return MAPI_E_INTERFACE_NOT_SUPPORTED;
        MAPIUID uid;
        // Accepts just the wrapped IDs that the stores table hands out. An ID of an object inside
        // a store has another provider UID and is turned away here; OpenEntry is the route for
        // those.
        if (!ParseStoreEntryId(cbEntryID, lpEntryID, &uid)) return Fail(MAPI_E_INVALID_ENTRYID, "not a store entry ID");
        if (HRESULT hr = InjectedFault("OpenMsgStore"); FAILED(hr)) return Fail(hr, "injected");
        Ref<IMsgStore> store;
        // Store returns its own reference in the local Ref, and detach below passes that reference
        // to the caller. The session keeps a separate one in its cache, so the caller's Release
        // does not close the cached store.
        HRESULT hr = Store(uid, ulFlags, store);
        if (FAILED(hr)) return hr;
        *lppMDB = store.detach();
        return S_OK;
    }

    HRESULT OpenAddressBook(ULONG_PTR, LPCIID lpInterface, ULONG ulFlags, LPADRBOOK* lppAdrBook) override {
        if (!lppAdrBook) return MAPI_E_INVALID_PARAMETER;
        *lppAdrBook = nullptr;
        if (HRESULT hr = Check(); FAILED(hr)) return hr;
        if (ulFlags & MAPI_UNICODE) return MAPI_E_BAD_CHARWIDTH;
        if (lpInterface && !IsEqualIID(*lpInterface, IID_IAddrBook) && !IsEqualIID(*lpInterface, IID_IUnknown))
            return MAPI_E_INTERFACE_NOT_SUPPORTED;
        if (HRESULT hr = InjectedFault("OpenAddressBook"); FAILED(hr)) return Fail(hr, "injected");
        Ref<IAddrBook> ab;
        HRESULT hr = AddressBook(ab);
        if (FAILED(hr)) return hr;
        *lppAdrBook = ab.detach();
        return S_OK;
    }

    HRESULT OpenProfileSection(LPMAPIUID lpUID, LPCIID lpInterface, ULONG ulFlags, LPPROFSECT* lppProfSect) override {
        if (lppProfSect) *lppProfSect = nullptr;
        if (HRESULT hr = Check(); FAILED(hr)) return hr;
        return OpenSection(profile_.id, lpUID, lpInterface, ulFlags, lppProfSect);
    }

    HRESULT GetStatusTable(ULONG ulFlags, LPMAPITABLE* lppTable) override {
        if (!lppTable) return MAPI_E_INVALID_PARAMETER;
        *lppTable = nullptr;
        if (HRESULT hr = Check(); FAILED(hr)) return hr;
        if (ulFlags & MAPI_UNICODE) return MAPI_E_BAD_CHARWIDTH;
        auto source = std::make_shared<MemoryRowSource>();
        // A fixed four-byte key for the subsystem row. The service rows use 16-byte UIDs, so the
        // two kinds of key cannot collide.
        static const BYTE kSubsystemKey[] = {'s', 'u', 'b', 's'};
        SPropValue sub[6] = {};
        sub[0].ulPropTag = PR_INSTANCE_KEY;
        sub[0].Value.bin = {sizeof kSubsystemKey, const_cast<BYTE*>(kSubsystemKey)};
        sub[1].ulPropTag = PR_RESOURCE_TYPE;
        sub[1].Value.ul = MAPI_SUBSYSTEM;
        sub[2].ulPropTag = PR_DISPLAY_NAME;
        sub[2].Value.lpszA = const_cast<char*>(profile_.name.c_str());
        sub[3].ulPropTag = PR_PROVIDER_DISPLAY;
        sub[3].Value.lpszA = const_cast<char*>("Messaging subsystem");
        sub[4].ulPropTag = PR_STATUS_CODE;
        sub[4].Value.ul = STATUS_AVAILABLE;
        sub[5].ulPropTag = PR_OBJECT_TYPE;
        sub[5].Value.l = MAPI_STATUS;
        HRESULT hr = source->Upsert(6, sub, false);
        if (FAILED(hr)) return hr;
        std::lock_guard<std::mutex> lock(mu_);
        for (const auto& s : services_) {
            std::vector<SPropValue> v(6);
            v[0].ulPropTag = PR_INSTANCE_KEY;
            v[0].Value.bin = {16, const_cast<BYTE*>(s.record.uid.ab)};
            v[1].ulPropTag = PR_RESOURCE_TYPE;
            // A service gets one row even when it provides several things, and the first match
            // names it. A service with both a store and a transport is listed as
            // MAPI_STORE_PROVIDER, and one with neither a store nor an address book as
            // MAPI_TRANSPORT_PROVIDER.
            v[1].Value.ul = (s.kinds & kProvidesStore)         ? MAPI_STORE_PROVIDER
                            : (s.kinds & kProvidesAddressBook) ? MAPI_AB_PROVIDER
                                                               : MAPI_TRANSPORT_PROVIDER;
            v[2].ulPropTag = PR_DISPLAY_NAME;
            v[2].Value.lpszA = const_cast<char*>(s.record.display.c_str());
            v[3].ulPropTag = PR_PROVIDER_DISPLAY;
            v[3].Value.lpszA = const_cast<char*>(s.record.display.c_str());
            v[4].ulPropTag = PR_STATUS_CODE;
            v[4].Value.ul = STATUS_AVAILABLE;
            v[5].ulPropTag = PR_OBJECT_TYPE;
            v[5].Value.l = MAPI_STATUS;
            // A local copy that has to outlive the Upsert call below, since the identity property
            // points into it.
            std::string mailbox = s.ctx.config.String(PR_NORVEL_MAILBOX);
            // The identity column is added as a seventh property when there is a mailbox to show.
            // Other rows simply lack it instead of carrying an empty string.
            if ((s.kinds & kProvidesIdentity) && !mailbox.empty()) {
                SPropValue id{};
                id.ulPropTag = PR_IDENTITY_DISPLAY;
                id.Value.lpszA = mailbox.data();
                v.push_back(id);
                if (FAILED(hr = source->Upsert((ULONG)v.size(), v.data(), false))) return hr;
            } else if (FAILED(hr = source->Upsert((ULONG)v.size(), v.data(), false))) {
                return hr;
            }
        }
        TableOptions opt;
        opt.defaultColumns = {PR_DISPLAY_NAME, PR_RESOURCE_TYPE, PR_PROVIDER_DISPLAY, PR_STATUS_CODE, PR_INSTANCE_KEY};
        return CreateTable(source, opt, lppTable);
    }

    // Routes an entry ID by its provider UID in a fixed order: a wrapped store ID, a one-off
    // address, an object in one of the profile's stores, then the address book. The cheap tests on
    // the ID itself come first, because the later steps may have to open providers.
    HRESULT OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags, ULONG* lpulObjType,
                      LPUNKNOWN* lppUnk) override {
        if (!lppUnk) return MAPI_E_INVALID_PARAMETER;
        *lppUnk = nullptr;
        if (lpulObjType) *lpulObjType = 0;
        if (HRESULT hr = Check(); FAILED(hr)) return hr;
        MAPIUID uid;
        if (FAILED(EntryIdUid(cbEntryID, lpEntryID, &uid))) return Fail(MAPI_E_INVALID_ENTRYID, "malformed entry ID");
        MAPIUID service;
        if (ParseStoreEntryId(cbEntryID, lpEntryID, &service)) {
            Ref<IMsgStore> store;
            // Without MAPI_MODIFY the store is asked for best access, not plain read access, so a
            // writable store can be cached as such and reused by a later call that wants to write.
            HRESULT hr = Store(service, ulFlags & MAPI_MODIFY ? MDB_WRITE : MAPI_BEST_ACCESS, store);
            if (FAILED(hr)) return hr;
            if (lpulObjType) *lpulObjType = MAPI_STORE;
            *lppUnk = store.detach();
            return S_OK;
        }
        if (uid == MUID_NTX_ONEOFF) return OpenOneOffEntry(cbEntryID, lpEntryID, lpulObjType, lppUnk);
        // A store object: the store whose objects carry this UID.
        std::vector<MAPIUID> stores;
        {
            // The UIDs are copied so that mu_ is free again before the loop below. Store locks the
            // same non-recursive mutex and would deadlock under it.
            std::lock_guard<std::mutex> lock(mu_);
            for (const auto& s : services_)
                if (s.kinds & kProvidesStore) stores.push_back(s.record.uid);
        }
        for (const auto& su : stores) {
            Ref<IMsgStore> store;
            // Asking a store for its UID means opening it, so a lookup can open and cache each
            // store up to the one that matches. Dialogs are suppressed because the user did not
            // ask for these stores, and one that fails to open is passed over so it cannot hide
            // objects in the others.
            if (FAILED(Store(su, MAPI_BEST_ACCESS | MDB_NO_DIALOG, store))) continue;
            Ref<INtxStore> inner;
            MAPIUID storeUid;
            // The tests run left to right, so storeUid is compared just when GetStoreUid has
            // filled it in.
            if (FAILED(store->QueryInterface(IID_INtxStore, (void**)inner.put())) || FAILED(inner->GetStoreUid(&storeUid)) ||
                storeUid != uid)
                continue;
            return store->OpenEntry(cbEntryID, lpEntryID, lpInterface, ulFlags, lpulObjType, lppUnk);
        }
        Ref<IAddrBook> ab;
        if (SUCCEEDED(AddressBook(ab))) {
            HRESULT hr = ab->OpenEntry(cbEntryID, lpEntryID, lpInterface, ulFlags, lpulObjType, lppUnk);
            // These three codes mean that the address book does not recognise the ID, and they end
            // in the common not-found answer below. Success or another error, such as a refused
            // access, goes back to the caller unchanged.
            if (hr != MAPI_E_UNKNOWN_ENTRYID && hr != MAPI_E_INVALID_ENTRYID && hr != MAPI_E_NOT_FOUND) return hr;
        }
        return Fail(MAPI_E_NOT_FOUND, "no provider knows the entry ID");
    }

    HRESULT CompareEntryIDs(ULONG cb1, LPENTRYID e1, ULONG cb2, LPENTRYID e2, ULONG ulFlags,
                            ULONG* lpulResult) override {
        if (!lpulResult) return MAPI_E_INVALID_PARAMETER;
        *lpulResult = FALSE;
        if (HRESULT hr = Check(); FAILED(hr)) return hr;
        if (ulFlags) return MAPI_E_UNKNOWN_FLAGS;
        return CompareIds(cb1, e1, cb2, e2, lpulResult);
    }

    HRESULT Advise(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulEventMask, LPMAPIADVISESINK lpAdviseSink,
                   ULONG* lpulConnection) override {
        if (HRESULT hr = Check(); FAILED(hr)) return hr;
        return advise_.Advise(ulEventMask, lpAdviseSink, lpulConnection, lpEntryID, cbEntryID);
    }
    // Works without Check, so a client that unadvises after logoff reaches the list, which End has
    // already emptied with UnadviseAll.
    HRESULT Unadvise(ULONG ulConnection) override { return advise_.Unadvise(ulConnection); }

    HRESULT MessageOptions(ULONG_PTR, ULONG, LPSTR, LPMESSAGE) override { return MAPI_E_NO_SUPPORT; }
    HRESULT QueryDefaultMessageOpt(LPSTR, ULONG, ULONG* lpcValues, LPSPropValue* lppOptions) override {
        // The outputs are cleared even though the call is unsupported, so a caller that frees or
        // walks them regardless finds nothing.
        if (lpcValues) *lpcValues = 0;
        if (lppOptions) *lppOptions = nullptr;
        return MAPI_E_NO_SUPPORT;
    }
    HRESULT EnumAdrTypes(ULONG, ULONG* lpcAdrTypes, LPSTR** lpppszAdrTypes) override {
        if (lpcAdrTypes) *lpcAdrTypes = 0;
        if (lpppszAdrTypes) *lpppszAdrTypes = nullptr;
        return MAPI_E_NO_SUPPORT;
    }

    HRESULT QueryIdentity(ULONG* lpcbEntryID, LPENTRYID* lppEntryID) override {
        if (!lpcbEntryID || !lppEntryID) return MAPI_E_INVALID_PARAMETER;
        *lpcbEntryID = 0;
        *lppEntryID = nullptr;
        if (HRESULT hr = Check(); FAILED(hr)) return hr;
        // MAPI_W_NO_SERVICE is a success code and passes the FAILED test. It then makes Identity
        // skip the mail service and take the profile fallback.
        HRESULT injected = InjectedFault("QueryIdentity");
        if (FAILED(injected)) return Fail(injected, "injected");
        return Identity(injected == MAPI_W_NO_SERVICE, lpcbEntryID, lppEntryID);
    }

    // The identity entry: the mail service's mailbox, else a one-off named
    // after the profile (MAPI_W_NO_SERVICE).
    HRESULT Identity(bool ignoreService, ULONG* lpcbEntryID, LPENTRYID* lppEntryID) {
        std::string mailbox;
        if (!ignoreService) {
            std::lock_guard<std::mutex> lock(mu_);
            // If several services provide an identity, the last one in the list decides, even when
            // its mailbox is empty.
            for (const auto& s : services_)
                if (s.kinds & kProvidesIdentity) mailbox = s.ctx.config.String(PR_NORVEL_MAILBOX);
        }
        if (!mailbox.empty())
            return NtxMakeOneOffEntryID(mailbox.c_str(), "NORVEL", mailbox.c_str(), 0, lpcbEntryID, lppEntryID);
        // No identity service: a one-off named after the profile.
        std::string address = profile_.name;
        // Brackets are replaced in the address alone and the display name keeps them. A profile
        // named "Work [old]" gets the address "Work _old_".
        for (char& c : address)
            if (c == '[' || c == ']') c = '_';
        HRESULT hr = NtxMakeOneOffEntryID(profile_.name.c_str(), "PROFILE", address.c_str(), 0, lpcbEntryID, lppEntryID);
        // Success is reported as MAPI_W_NO_SERVICE, so callers must test with FAILED or SUCCEEDED;
        // comparing with S_OK would throw away a valid entry ID.
        return FAILED(hr) ? hr : MAPI_W_NO_SERVICE;
    }

    HRESULT Logoff(ULONG_PTR, ULONG ulFlags, ULONG) override {
        if (ulFlags & ~(MAPI_LOGOFF_SHARED | MAPI_LOGOFF_UI)) return MAPI_E_UNKNOWN_FLAGS;
        // The exchange lets exactly one caller through to End, even when two threads log off
        // together. A second Logoff gets MAPI_E_END_OF_SESSION, and the destructor uses the same
        // flag to see whether End still has to run.
        if (loggedOff_.exchange(true)) return MAPI_E_END_OF_SESSION;
        End();
        return S_OK;
    }

    HRESULT SetDefaultStore(ULONG ulFlags, ULONG cbEntryID, LPENTRYID lpEntryID) override {
        if (HRESULT hr = Check(); FAILED(hr)) return hr;
        if (ulFlags != MAPI_DEFAULT_STORE) return MAPI_E_NO_SUPPORT;
        MAPIUID uid;
        if (!ParseStoreEntryId(cbEntryID, lpEntryID, &uid)) return MAPI_E_INVALID_ENTRYID;
        std::lock_guard<std::mutex> lock(mu_);
        bool known = false;
        // The UID must belong to a store of this session. Otherwise a well-formed ID from another
        // profile would be saved as the default and match no row.
        for (const auto& s : services_)
            if ((s.kinds & kProvidesStore) && s.record.uid == uid) known = true;
        if (!known) return MAPI_E_NOT_FOUND;
        PropMap own;
        MAPIUID zero{};
        // The section is read, changed and written back whole, so its other properties survive.
        HRESULT hr = DbReadSection(profile_.id, zero, own);
        if (FAILED(hr)) return hr;
        if (FAILED(hr = own.SetBinary(PR_NTX_DEFAULT_STORE_SERVICE, uid.ab, 16))) return hr;
        if (FAILED(hr = DbWriteSection(profile_.id, zero, own, nullptr, false))) return hr;
        // Memory follows the profile: these fields change after the write has succeeded, so a
        // failed write leaves the session and the stored section in agreement.
        defaultStore_ = uid;
        hasDefaultStore_ = true;
        return S_OK;
    }

    HRESULT AdminServices(ULONG ulFlags, LPSERVICEADMIN* lppServiceAdmin) override {
        if (!lppServiceAdmin) return MAPI_E_INVALID_PARAMETER;
        *lppServiceAdmin = nullptr;
        if (HRESULT hr = Check(); FAILED(hr)) return hr;
        if (ulFlags & MAPI_UNICODE) return MAPI_E_BAD_CHARWIDTH;
        return MakeServiceAdmin(profile_.id, lppServiceAdmin);
    }

    HRESULT ShowForm(ULONG_PTR, LPMDB, LPMAPIFOLDER, LPCIID, ULONG, LPMESSAGE, ULONG, ULONG, ULONG, ULONG,
                     LPSTR) override {
        return MAPI_E_NO_SUPPORT;
    }
    HRESULT PrepareForm(LPCIID, LPMESSAGE, ULONG* lpulMessageToken) override {
        if (lpulMessageToken) *lpulMessageToken = 0;
        return MAPI_E_NO_SUPPORT;
    }

private:
    // One service of the profile as the session sees it. Record, kinds and ctx are set in Init and
    // stay as they are; store and storeWritable change under mu_ as stores are opened, replaced
    // and given up.
    struct Service {
        ServiceRecord record;
        ULONG kinds = 0;
        ServiceContext ctx;
        Ref<IMsgStore> store;  // opened on demand
        // Tells whether the cached store may serve a request with MDB_WRITE. It has no meaning
        // while store is empty.
        bool storeWritable = false;
    };

    // Private, so a session ends through Release and not through delete or a stack variable. A
    // session dropped without Logoff is closed here, and g_shared is cleared under its lock in
    // either case before the memory goes.
    virtual ~Session() {
        if (!loggedOff_.exchange(true)) End();
        std::lock_guard<std::mutex> lock(g_sharedMu);
        if (g_shared == this) g_shared = nullptr;
    }

    HRESULT Check() {
        if (loggedOff_) return MAPI_E_END_OF_SESSION;
        return S_OK;
    }

    // Records the text for GetLastError and returns the same code, so a failing path can do both
    // in one return statement.
    HRESULT Fail(HRESULT hr, const std::string& text) {
        lastError_.Set(hr, text);
        return hr;
    }

    // The session's store for a service, opened once per access kind.
    HRESULT Store(const MAPIUID& service, ULONG flags, Ref<IMsgStore>& out) {
        StoreFactory factory;
        ServiceContext ctx;
        {
            // The lock covers the search and the copying of ctx, not the provider call below. A
            // factory may take long or call back into the session, and holding mu_ there would
            // block or deadlock it.
            std::lock_guard<std::mutex> lock(mu_);
            Service* s = nullptr;
            for (auto& x : services_)
                if ((x.kinds & kProvidesStore) && x.record.uid == service) s = &x;
            if (!s) return Fail(MAPI_E_NOT_FOUND, "the store is not in the profile");
            bool wantWrite = (flags & MDB_WRITE) != 0;
            // A writable store serves any request, a read-only one just those without MDB_WRITE. A
            // write request that finds a read-only store goes on and opens a second one, which
            // then takes its place in the cache.
            if (s->store && (s->storeWritable || !wantWrite)) {
                out = s->store;
                return S_OK;
            }
            factory = FindStoreProvider(s->record.name);
            if (!factory) return Fail(MAPI_E_NOT_FOUND, "no provider for the service \"" + s->record.name + "\"");
            ctx = s->ctx;
        }
        Ref<IMsgStore> store;
        HRESULT hr = factory(ctx, flags, store.put());
        if (FAILED(hr)) return Fail(hr, "the store could not be opened");
        bool writable = (flags & MDB_WRITE) != 0;
        if (!writable) {
            // MAPI_BEST_ACCESS may have given write access: the store says so.
            LPSPropValue mask = nullptr;
            // The mask is believed when the caller asked for MAPI_BEST_ACCESS. A store opened with
            // flags 0 counts as read-only even if it reports STORE_MODIFY_OK, so a later MDB_WRITE
            // request opens it anew.
            if (SUCCEEDED(HrGetOneProp(store.get(), PR_STORE_SUPPORT_MASK, &mask)))
                writable = (mask->Value.ul & STORE_MODIFY_OK) && !(mask->Value.ul & STORE_READONLY) &&
                           (flags & MAPI_BEST_ACCESS);
            MAPIFreeBuffer(mask);
        }
        // Declared outside the locked block so that the replaced store is released after mu_ is
        // free; its last Release may run provider code.
        Ref<IMsgStore> old;
        {
            std::lock_guard<std::mutex> lock(mu_);
            for (auto& x : services_)
                if ((x.kinds & kProvidesStore) && x.record.uid == service) {
                    old = std::move(x.store);
                    x.store = store;
                    x.storeWritable = writable;
                }
        }
        out = std::move(store);
        return S_OK;
    }

    HRESULT AddressBook(Ref<IAddrBook>& out) {
        AddressBookContext ctx;
        {
            // This block must end before Identity is called further down, since Identity locks mu_
            // too.
            std::lock_guard<std::mutex> lock(mu_);
            if (ab_) {
                out = ab_;
                return S_OK;
            }
            ctx.profileName = profile_.name;
            for (const auto& s : services_) {
                if (s.kinds & kProvidesAddressBook) ctx.services.push_back(s.ctx);
                if (s.kinds & kProvidesIdentity) ctx.norvelService = true;
            }
        }
        ULONG cb = 0;
        LPENTRYID eid = nullptr;
        // Identity counts as successful with MAPI_W_NO_SERVICE as well, so the address book
        // normally receives an entry ID even in a profile without a mail service. If it fails,
        // identityEntryId stays empty and the address book is still opened.
        if (SUCCEEDED(Identity(false, &cb, &eid)) && eid) ctx.identityEntryId.assign((BYTE*)eid, (BYTE*)eid + cb);
        MAPIFreeBuffer(eid);
        AddressBookFactory factory = FindAddressBook();
        if (!factory) return Fail(MAPI_E_NO_SUPPORT, "no address book provider is present");
        Ref<IAddrBook> ab;
        HRESULT hr = factory(ctx, ab.put());
        if (FAILED(hr)) return Fail(hr, "the address book could not be opened");
        std::lock_guard<std::mutex> lock(mu_);
        // Another thread may have opened the address book while mu_ was free. The first one stored
        // wins and both callers get it; the surplus object is released after the lock, because ab
        // is declared before the lock and so destroyed after it.
        if (!ab_) ab_ = ab;
        out = ab_;
        return S_OK;
    }

    static HRESULT CompareIds(ULONG cb1, LPENTRYID e1, ULONG cb2, LPENTRYID e2, ULONG* result) {
        MAPIUID u1, u2;
        if (FAILED(EntryIdUid(cb1, e1, &u1)) || FAILED(EntryIdUid(cb2, e2, &u2))) return MAPI_E_INVALID_ENTRYID;
        // Two one-off entries are equal when the search keys built from address type and address
        // agree. The display name is not asked for, so "Ann" and "Ann B." at the same type and
        // address compare as equal.
        if (u1 == MUID_NTX_ONEOFF && u2 == MUID_NTX_ONEOFF) {
            LPSTR t1 = nullptr, a1 = nullptr, t2 = nullptr, a2 = nullptr;
            HRESULT hr = NtxParseOneOffEntryID(cb1, e1, nullptr, &t1, &a1);
            if (SUCCEEDED(hr)) hr = NtxParseOneOffEntryID(cb2, e2, nullptr, &t2, &a2);
            if (SUCCEEDED(hr)) *result = SearchKeyOf(t1, a1) == SearchKeyOf(t2, a2);
            // Reached on failure too. The pointers start out null, which MAPIFreeBuffer accepts,
            // so a parse that fails halfway needs no separate cleanup.
            MAPIFreeBuffer(t1);
            MAPIFreeBuffer(a1);
            MAPIFreeBuffer(t2);
            MAPIFreeBuffer(a2);
            return hr;
        }
        // The same provider and the same data; the flag bytes do not count.
        *result = cb1 == cb2 && std::memcmp(e1->ab, e2->ab, cb1 - 4) == 0;
        return S_OK;
    }

    // Gives back all that the session holds. Logoff and the destructor set loggedOff_ before
    // calling it, so it runs once per session. It takes mu_ and g_sharedMu one after the other,
    // never nested.
    void End() {
        std::vector<Ref<IMsgStore>> stores;
        Ref<IAddrBook> ab;
        {
            std::lock_guard<std::mutex> lock(mu_);
            for (auto& s : services_) stores.push_back(std::move(s.store));
            ab = std::move(ab_);
        }
        advise_.UnadviseAll();
        {
            std::lock_guard<std::mutex> lock(g_sharedMu);
            // The test matters when a later logon has put its own session in g_shared: an older
            // session that ends must leave the newer one shared.
            if (g_shared == this) g_shared = nullptr;
        }
        if (inUse_) ProfileReleased(profile_.id);
        inUse_ = false;
        MailSessionEnd(mailLock_);
        mailLock_ = -1;
        // The references go here, outside every lock.
    }

    // Starts at 1 for the creator. MAPILogonEx passes that reference to its caller, or drops it
    // with Release when Init fails.
    std::atomic<ULONG> refs_{1};
    std::atomic<bool> loggedOff_{false};
    // Guards the cached stores, ab_ and the default store fields once Init is done. It is not
    // recursive, so a method holding it must not call Store, AddressBook or Identity.
    std::mutex mu_;
    ProfileRecord profile_;
    std::vector<Service> services_;
    Ref<IAddrBook> ab_;
    MAPIUID defaultStore_{};
    bool hasDefaultStore_ = false;
    bool inUse_ = false;
    int mailLock_ = -1;
    AdviseList advise_;
    LastError lastError_;
};

HRESULT ChooseProfile(ULONG_PTR ulUIParam, ProfileRecord* out) {
    std::vector<ProfileRecord> all;
    HRESULT hr = DbListProfiles(all);
    if (FAILED(hr)) return hr;
    std::vector<std::string> names;
    // The largest size_t stands for "none", both for a list without a default profile and for a
    // choice not made.
    size_t def = (size_t)-1;
    for (size_t i = 0; i < all.size(); ++i) {
        names.push_back(all[i].name);
        if (all[i].isDefault) def = i;
    }
    size_t chosen = (size_t)-1;
    hr = CurrentMapiUi()->ChooseProfile(ulUIParam, names, def, &chosen);
    if (FAILED(hr)) return hr;
    // Catches a UI that returns success without setting chosen, as well as an index past the end.
    // With three profiles, 0 to 2 are accepted and anything else counts as cancelled.
    if (chosen >= all.size()) return MAPI_E_USER_CANCEL;
    *out = all[chosen];
    return S_OK;
}

}  // namespace

}  // namespace ntx::mapi

using namespace ntx::mapi;

HRESULT MAPIInitialize(LPVOID lpMapiInit) {
    if (lpMapiInit) {
        const auto* init = (const MAPIINIT_0*)lpMapiInit;
        if (init->ulVersion != MAPI_INIT_VERSION) return MAPI_E_VERSION;
        if (init->ulFlags & ~(MAPI_MULTITHREAD_NOTIFICATIONS | MAPI_NT_SERVICE | MAPI_NO_COINIT))
            return MAPI_E_UNKNOWN_FLAGS;
    }
    HRESULT hr = InjectedFault("MAPIInitialize");
    if (FAILED(hr)) return hr;
    if (FAILED(hr = ProfileDbOpenForInit())) return hr;
    // The count rises after the profile database has opened, so a failed call needs no matching
    // MAPIUninitialize.
    std::lock_guard<std::mutex> lock(g_initMu);
    ++g_initCount;
    return S_OK;
}

void MAPIUninitialize() {
    std::lock_guard<std::mutex> lock(g_initMu);
    // Surplus calls stop at 0. Going negative would make the next MAPIInitialize appear to have no
    // effect.
    if (g_initCount > 0) --g_initCount;
}

HRESULT MAPILogonEx(ULONG_PTR ulUIParam, LPSTR lpszProfileName, LPSTR, ULONG ulFlags, LPMAPISESSION* lppSession) {
    if (!lppSession) return MAPI_E_INVALID_PARAMETER;
    *lppSession = nullptr;
    if (ulFlags & MAPI_UNICODE) return MAPI_E_BAD_CHARWIDTH;
    if (ulFlags & ~(MAPI_LOGON_UI | MAPI_NEW_SESSION | MAPI_ALLOW_OTHERS | MAPI_EXPLICIT_PROFILE | MAPI_EXTENDED |
                    MAPI_USE_DEFAULT | MAPI_NO_MAIL | MAPI_FORCE_DOWNLOAD | MAPI_SERVICE_UI_ALWAYS | MAPI_PASSWORD_UI |
                    MAPI_TIMEOUT_SHORT))
        return MAPI_E_UNKNOWN_FLAGS;
    if (!Initialized()) return MAPI_E_NOT_INITIALIZED;
    HRESULT hr = InjectedFault("MAPILogonEx");
    if (FAILED(hr)) return hr;
    if (FAILED(hr = ProfileDbReady())) return hr;

    std::string name = lpszProfileName ? lpszProfileName : "";
    // An existing shared session is joined when no profile is named and MAPI_NEW_SESSION is
    // absent. The other flags play no part in that choice, and the caller receives a reference of
    // its own to release. If the session is already being destroyed, TryAddRef fails and a normal
    // logon follows.
    if (name.empty() && !(ulFlags & MAPI_NEW_SESSION)) {
        std::lock_guard<std::mutex> lock(g_sharedMu);
        if (g_shared && g_shared->TryAddRef()) {
            *lppSession = g_shared;
            return S_OK;
        }
    }
    ProfileRecord profile;
    bool found = false;
    if (!name.empty()) {
        hr = DbFindProfile(name, &profile);
        // A named profile that does not exist is not yet an error: the chooser or the default
        // profile below may still supply one. Other database errors end the logon at once.
        if (SUCCEEDED(hr)) found = true;
        else if (hr != MAPI_E_NOT_FOUND) return hr;
    }
    if (!found) {
        // The chooser takes precedence when both MAPI_LOGON_UI and MAPI_USE_DEFAULT are given.
        // With neither flag, a missing or unknown name ends in MAPI_E_LOGON_FAILED.
        if (ulFlags & MAPI_LOGON_UI) {
            if (FAILED(hr = ChooseProfile(ulUIParam, &profile))) return hr;
        } else if (ulFlags & MAPI_USE_DEFAULT) {
            hr = DbDefaultProfile(&profile);
            if (hr == MAPI_E_NOT_FOUND) return MAPI_E_LOGON_FAILED;
            if (FAILED(hr)) return hr;
        } else {
            return MAPI_E_LOGON_FAILED;
        }
    }
    auto* s = new (std::nothrow) Session();
    if (!s) return MAPI_E_NOT_ENOUGH_MEMORY;
    if (FAILED(hr = s->Init(profile, ulUIParam, ulFlags))) {
        s->Release();
        return hr;
    }
    if (ulFlags & MAPI_ALLOW_OTHERS) {
        std::lock_guard<std::mutex> lock(g_sharedMu);
        // The latest session to allow others replaces an earlier one here. The earlier session
        // stays usable by its holders but is no longer handed out. No reference is added, so
        // sharing does not keep a session alive.
        g_shared = s;
    }
    *lppSession = s;
    return S_OK;
}

HRESULT HrValidateIPMSubtree(LPMDB lpMDB, ULONG ulFlags, ULONG* lpcValues, LPSPropValue* lppValues,
                             LPMAPIERROR* lpperr) {
    if (lpperr) *lpperr = nullptr;
    if (!lpcValues || !lppValues) return MAPI_E_INVALID_PARAMETER;
    *lpcValues = 0;
    *lppValues = nullptr;
    if (!lpMDB) return MAPI_E_INVALID_PARAMETER;
    Ref<INtxStore> inner;
    // Validation is done by the store itself through INtxStore. A store that does not offer that
    // interface yields MAPI_E_NO_SUPPORT, with the outputs already cleared.
    if (FAILED(lpMDB->QueryInterface(IID_INtxStore, (void**)inner.put()))) return MAPI_E_NO_SUPPORT;
    return inner->ValidateIPMSubtree(ulFlags, lpcValues, lppValues);
}
