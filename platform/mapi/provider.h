// The inside of the messaging layer: what the core offers to the providers
// that live in the same library (the message store and the address book of
// store/), and how they plug into sessions.
//
//  - Owned property values (PropSet, PropMap) with the property rules of the
//    layer: value checks, PT_ERROR for missing values, problem arrays.
//  - Object helpers: ObjectBase (atomic reference count, QueryInterface over
//    a list of IIDs) and LastError (GetLastError texts).
//  - The table engine: a RowSource (the provider's rows) plus a view made by
//    CreateTable (columns, restriction, sort, cursor, advise), and
//    MemoryRowSource for in-memory rows.
//  - Notifications: AdviseList (connections of one object) delivering on the
//    process's notification thread.
//  - Provider registration: a store factory per service name, one address
//    book factory; the contexts that the session hands to them.
//  - The UI provider interface (headless policy by default) and fault
//    injection points for tests.
//
// Every function here is thread-safe.
#pragma once

#include <atomic>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "mapix.h"

namespace ntx::mapi {

// ---------------------------------------------------------------------------
// Limits of the layer.
constexpr ULONG kMaxPropValueBytes = 256u << 20;   // SetProps: above → MAPI_E_TOO_BIG
constexpr ULONG kMaxGetPropsValueBytes = 1u << 20;  // GetProps: above → PT_ERROR MAPI_E_NOT_ENOUGH_MEMORY
constexpr ULONG kMaxPropArray = 65536;              // values in one call
constexpr ULONG kMaxMultiValues = 65536;            // values of one multi-valued property
constexpr ULONG kMaxEntryIdBytes = NTX_MAX_ENTRYID_BYTES;

// ---------------------------------------------------------------------------
// Property values.

// S_OK when the value may be stored: a supported type, pointers set, sizes
// bounded. MAPI_E_BAD_CHARWIDTH for wide strings, MAPI_E_INVALID_TYPE for an
// unsupported type (PT_ERROR, PT_NULL and PT_OBJECT included: they are not
// storable), MAPI_E_INVALID_PARAMETER for NULL pointers, MAPI_E_TOO_BIG above
// kMaxPropValueBytes.
HRESULT ValidatePropValue(const SPropValue& v);
// TRUE for the types the layer stores.
bool IsStorableType(ULONG type);
// Bytes of the value's data (strings without their NUL), for the size rules.
size_t PropDataSize(const SPropValue& v);
// Deep copy of src into dst, parts chained to parent (a layer block).
HRESULT CopyPropValue(SPropValue& dst, const SPropValue& src, void* parent);
// Comparison for sorting and RELOP tests (same type required; else the type
// order). Strings: byte-wise, case-sensitive unless ignoreCase (ASCII).
int ComparePropValues(const SPropValue& a, const SPropValue& b, bool ignoreCase = false);
// A PT_ERROR value for the tag's id.
SPropValue ErrorValue(ULONG tag, SCODE code);

// An immutable, shared, deep copy of a property array (one layer block).
class PropSet {
public:
    PropSet() = default;
    static HRESULT Copy(ULONG n, const SPropValue* values, PropSet& out);
    ULONG Count() const { return n_; }
    const SPropValue* Values() const { return block_.get(); }
    // Exact tag; with PT_UNSPECIFIED as type: the first value of the id.
    const SPropValue* Find(ULONG tag) const;
    std::string String(ULONG tag, std::string_view fallback = {}) const;
    LONG Long(ULONG tag, LONG fallback = 0) const;
    bool Bool(ULONG tag, bool fallback = false) const;
    // A new root buffer with a copy of the array (for handing out).
    HRESULT Dup(ULONG* count, LPSPropValue* out) const;

private:
    std::shared_ptr<SPropValue> block_;
    ULONG n_ = 0;
};

// A mutable property bag with the IMAPIProp rules. Not locked: the owning
// object locks.
class PropMap {
public:
    PropMap();
    ~PropMap();
    PropMap(const PropMap&);
    PropMap& operator=(const PropMap&);
    PropMap(PropMap&&) noexcept;
    PropMap& operator=(PropMap&&) noexcept;

    // Replaces the value with the same id; the value is checked and copied.
    HRESULT Set(const SPropValue& v);
    HRESULT SetString(ULONG tag, std::string_view s);
    HRESULT SetLong(ULONG tag, LONG l);
    HRESULT SetBool(ULONG tag, bool b);
    HRESULT SetBinary(ULONG tag, const void* data, ULONG cb);
    // By id; true when something was removed.
    bool Erase(ULONG tag);
    void Clear();
    // By id; the value's type must equal the tag's unless that is PT_UNSPECIFIED.
    const SPropValue* Get(ULONG tag) const;
    std::vector<ULONG> Tags() const;  // in the order first set
    size_t Size() const;
    PropSet Snapshot() const;

    // GetProps semantics: one value per requested tag (NULL: every value of
    // the map, then of the overlay); a missing or mistyped one is
    // PROP_TAG(PT_ERROR, id) MAPI_E_NOT_FOUND and the result is
    // MAPI_W_ERRORS_RETURNED; a value above kMaxGetPropsValueBytes is
    // PT_ERROR MAPI_E_NOT_ENOUGH_MEMORY. computed (may be NULL) is consulted
    // first: the object's computed properties. Flags other than MAPI_UNICODE
    // are ignored; MAPI_UNICODE answers MAPI_E_BAD_CHARWIDTH.
    HRESULT GetProps(const SPropTagArray* tags, ULONG flags, ULONG* count, LPSPropValue* out,
                     const PropMap* computed = nullptr) const;
    // SetProps semantics: PR_NULL ignored; isComputed tags get MAPI_E_COMPUTED
    // and invalid values their ValidatePropValue code in the problem array;
    // the call stays S_OK (MAPI_E_INVALID_PARAMETER for a NULL array or a
    // count above kMaxPropArray).
    HRESULT SetProps(ULONG n, const SPropValue* values, LPSPropProblemArray* problems,
                     const std::function<bool(ULONG tag)>& isComputed = {});
    HRESULT DeleteProps(const SPropTagArray* tags, LPSPropProblemArray* problems,
                        const std::function<bool(ULONG tag)>& isComputed = {});
    // The tags of the map, then of the overlay, as one root buffer.
    HRESULT GetPropList(ULONG flags, LPSPropTagArray* out, const PropMap* computed = nullptr) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// ---------------------------------------------------------------------------
// Objects.

// The last failure of an object with its text, answered by GetLastError.
class LastError {
public:
    void Set(HRESULT hr, std::string text);
    void Clear();
    // A MAPIERROR root buffer; for a code other than the stored one (or none)
    // a generic text of the code.
    HRESULT Get(HRESULT hr, ULONG flags, LPMAPIERROR* out) const;
    std::string Text() const;

private:
    mutable std::mutex mu_;
    HRESULT hr_ = S_OK;
    std::string text_;
};

// A fixed text for a code of the layer ("MAPI_E_NOT_FOUND" ...), or NULL.
const char* CodeName(HRESULT hr);

// Reference counting and QueryInterface for an object implementing the
// interface chain I (for example IMessage → IMAPIProp → IUnknown). The
// object answers IID_IUnknown and each IID given to the constructor.
template <class I>
class ObjectBase : public I {
public:
    explicit ObjectBase(std::initializer_list<const IID*> iids) : iids_(iids) {}
    ObjectBase(const ObjectBase&) = delete;
    ObjectBase& operator=(const ObjectBase&) = delete;

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_INVALIDARG;
        *ppv = nullptr;
        if (IsEqualIID(riid, IID_IUnknown)) {
            *ppv = static_cast<I*>(this);
        } else {
            for (const IID* iid : iids_) {
                if (IsEqualIID(riid, *iid)) {
                    *ppv = static_cast<I*>(this);
                    break;
                }
            }
        }
        if (!*ppv) *ppv = ExtraInterface(riid);
        if (!*ppv) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }

protected:
    virtual ~ObjectBase() = default;
    // Further interfaces implemented by the object (no reference added), or NULL.
    virtual void* ExtraInterface(REFIID) { return nullptr; }
    LastError lastError_;

private:
    std::atomic<ULONG> refs_{1};
    std::vector<const IID*> iids_;
};

// Releases on scope exit.
template <class T>
class Ref {
public:
    Ref() = default;
    explicit Ref(T* p) : p_(p) {}  // takes the reference
    Ref(const Ref& o) : p_(o.p_) { if (p_) p_->AddRef(); }
    Ref(Ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    Ref& operator=(Ref o) noexcept { std::swap(p_, o.p_); return *this; }
    ~Ref() { if (p_) p_->Release(); }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    T** put() { reset(); return &p_; }
    void reset() { if (p_) p_->Release(); p_ = nullptr; }
    T* detach() { T* p = p_; p_ = nullptr; return p; }
    static Ref Share(T* p) { if (p) p->AddRef(); return Ref(p); }

private:
    T* p_ = nullptr;
};

// Owns a layer root buffer.
struct MapiFree {
    void operator()(void* p) const { MAPIFreeBuffer(p); }
};
template <class T>
using MapiPtr = std::unique_ptr<T, MapiFree>;

// Copies a string into a block chained to parent (a root buffer when parent is NULL).
HRESULT DupString(std::string_view s, void* parent, LPSTR* out);
HRESULT DupBinary(const void* data, ULONG cb, void* parent, SBinary* out);

// ---------------------------------------------------------------------------
// Entry IDs. Every entry ID: 4 flag bytes, a 16-byte provider UID, data; at
// most kMaxEntryIdBytes bytes in all.
constexpr ULONG kEntryIdHeader = 20;
// S_OK and the UID when the entry ID is long enough and bounded, else
// MAPI_E_INVALID_ENTRYID.
HRESULT EntryIdUid(ULONG cb, const ENTRYID* eid, MAPIUID* uid);
// Builds "flags(0) + uid + data" as a root buffer.
HRESULT MakeEntryId(const MAPIUID& uid, const void* data, ULONG cbData, ULONG* cb, LPENTRYID* out);
// A random UID (for services, stores, sections).
MAPIUID NewUid();
std::string UidToHex(const MAPIUID& uid);

// A one-off entry opened as a read-only mail user: PR_DISPLAY_NAME,
// PR_ADDRTYPE, PR_EMAIL_ADDRESS, PR_ENTRYID, PR_OBJECT_TYPE (MAPI_MAILUSER),
// PR_DISPLAY_TYPE (DT_MAILUSER), PR_SEARCH_KEY ("TYPE:ADDRESS" upper case),
// PR_RECORD_KEY. Address books may use it for one-offs.
HRESULT OpenOneOffEntry(ULONG cb, const ENTRYID* eid, ULONG* objType, LPUNKNOWN* out);
// The search key of an address: "TYPE:ADDRESS" in upper case (ASCII), NUL ended.
std::string SearchKeyOf(std::string_view type, std::string_view address);

// ---------------------------------------------------------------------------
// Notifications.

// Deep copies the notifications and queues them for the sink on the
// process's notification thread (started on first use). The sink gets a
// reference until the call is done.
void PostNotifications(IMAPIAdviseSink* sink, ULONG n, const NOTIFICATION* notifs);
// Delivers everything queued so far (also what sinks queue meanwhile), then
// returns. Not from inside a sink.
void FlushNotifications();
// TRUE on the notification thread.
bool OnNotificationThread();

// The advise connections of one object.
class AdviseList {
public:
    AdviseList();
    ~AdviseList();
    AdviseList(const AdviseList&) = delete;
    AdviseList& operator=(const AdviseList&) = delete;

    // Connection numbers are > 0 and unique in the process. entryId: the
    // object the connection watches (empty: all).
    HRESULT Advise(ULONG eventMask, IMAPIAdviseSink* sink, ULONG* connection,
                   const void* entryId = nullptr, ULONG cbEntryId = 0);
    // MAPI_E_NOT_FOUND for an unknown number. After it returns the sink is not
    // called again: a call in progress is waited for, unless Unadvise runs
    // inside that call.
    HRESULT Unadvise(ULONG connection);
    void UnadviseAll();
    bool Empty() const;
    // Queues the notifications (each of whose ulEventType is in a
    // connection's mask) to every matching sink. entryId: the object they are
    // about (connections watching another object are skipped).
    void Fire(ULONG n, const NOTIFICATION* notifs, const void* entryId = nullptr, ULONG cbEntryId = 0);

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

// ---------------------------------------------------------------------------
// Tables.

// One row: an immutable deep copy of its values, identified by the bytes of
// its PR_INSTANCE_KEY.
class Row {
public:
    // nullptr when a value is invalid or PR_INSTANCE_KEY is missing.
    static std::shared_ptr<const Row> Make(ULONG n, const SPropValue* values);
    const std::string& Key() const { return key_; }
    ULONG Count() const { return props_.Count(); }
    const SPropValue* Values() const { return props_.Values(); }
    const SPropValue* Find(ULONG tag) const { return props_.Find(tag); }
    const PropSet& Props() const { return props_; }

private:
    PropSet props_;
    std::string key_;
};
using RowPtr = std::shared_ptr<const Row>;

class TableView;

// The rows of a table as the provider has them. Rows() is called by a view
// under that view's own lock (never under another lock of the layer); it may
// take the provider's locks, so the provider must not call into a table
// while holding them. A provider calls Changed() after rows may have changed
// (from any thread, without its own locks held): advised views re-read the
// rows, compare them by instance key and send TABLE_ROW_* notifications;
// the others re-read at their next call.
class RowSource : public std::enable_shared_from_this<RowSource> {
public:
    virtual ~RowSource();
    virtual HRESULT Rows(std::vector<RowPtr>& out) = 0;
    void Changed();
    // Asks the views to send TABLE_RELOAD (the provider lost track of changes).
    void Reload();

private:
    friend class TableView;
    void Attach(const std::shared_ptr<TableView>& view);
    void Detach(const TableView* view);
    std::mutex viewsMu_;
    std::vector<std::weak_ptr<TableView>> views_;
};

// Rows kept in memory, in insertion order (a replaced row keeps its place).
class MemoryRowSource : public RowSource {
public:
    // Adds or replaces the row with the same instance key. A row without
    // PR_INSTANCE_KEY gets a new 4-byte key. notify: call Changed().
    HRESULT Upsert(ULONG n, const SPropValue* values, bool notify = true, std::string* key = nullptr);
    bool Remove(std::string_view key, bool notify = true);
    void Clear(bool notify = true);
    void Assign(std::vector<RowPtr> rows, bool notify = true);
    size_t Size() const;
    HRESULT Rows(std::vector<RowPtr>& out) override;

private:
    mutable std::mutex mu_;
    std::vector<RowPtr> rows_;
    ULONG nextKey_ = 1;
};

struct TableOptions {
    // Columns before the first SetColumns (empty: every property of the first row).
    std::vector<ULONG> defaultColumns;
    // FALSE: SortTable answers MAPI_E_NO_SUPPORT (stores without STORE_SORT_OK).
    bool sortSupported = true;
    // Sort applied before the caller's (empty: the source's order).
    std::vector<SSortOrder> defaultSort;
    // Something that must outlive the table (the provider's state).
    std::shared_ptr<void> keepAlive;
};

// A new table (IMAPITable) over the source, with one reference.
HRESULT CreateTable(std::shared_ptr<RowSource> source, const TableOptions& options, LPMAPITABLE* out);

// Checks a restriction's shape and bounds (depth, nodes, values):
// S_OK, MAPI_E_TOO_COMPLEX or MAPI_E_INVALID_PARAMETER.
HRESULT ValidateRestriction(const SRestriction* res);
// The restriction rule of the tables: a property the row lacks makes every
// property, content, bitmask, size and compare test false.
bool RowMatches(const SRestriction& res, ULONG n, const SPropValue* values);

// ---------------------------------------------------------------------------
// Providers.

// What a session knows of one configured service of its profile.
struct ServiceContext {
    std::string profileName;
    std::string serviceName;     // "MSPST MS", "MSPST AB", "Norvel Telvix"
    std::string displayName;     // the service's display name
    MAPIUID serviceUid{};
    PropSet config;              // the service section's values (PR_PST_PATH, ...)
    // Stores: the entry ID that the session's stores table gives for the store;
    // the store answers it as its PR_ENTRYID and its objects' PR_STORE_ENTRYID.
    std::vector<BYTE> storeEntryId;
};

// Makes the IMsgStore of one "MSPST MS"-like service. ulFlags: MDB_WRITE,
// MAPI_BEST_ACCESS, MDB_NO_DIALOG, MDB_NO_MAIL. MDB_WRITE on a read-only store
// answers E_ACCESSDENIED; MAPI_BEST_ACCESS then opens it read-only. The
// object also answers IID_INtxStore (below).
using StoreFactory = std::function<HRESULT(const ServiceContext& ctx, ULONG ulFlags, LPMDB* out)>;

// What the session hands to the address book it opens.
struct AddressBookContext {
    std::string profileName;
    // The profile's address-book services ("MSPST AB"), in profile order.
    std::vector<ServiceContext> services;
    // The profile holds "Norvel Telvix": the "Norvel" template is offered.
    bool norvelService = false;
    // The session's identity entry ID (may be empty).
    std::vector<BYTE> identityEntryId;
};
using AddressBookFactory = std::function<HRESULT(const AddressBookContext& ctx, LPADRBOOK* out)>;

// Registration, normally from a static initializer of the provider's source:
//   static ntx::mapi::StoreRegistrar reg("MSPST MS", &MakeStore);
void RegisterStoreProvider(const std::string& serviceName, StoreFactory factory);
void RegisterAddressBook(AddressBookFactory factory);
StoreFactory FindStoreProvider(const std::string& serviceName);
AddressBookFactory FindAddressBook();

struct StoreRegistrar {
    StoreRegistrar(const char* serviceName, StoreFactory f) { RegisterStoreProvider(serviceName, std::move(f)); }
};
struct AddressBookRegistrar {
    explicit AddressBookRegistrar(AddressBookFactory f) { RegisterAddressBook(std::move(f)); }
};

// The store's side of layer functions that need the store (QueryInterface
// of an IMsgStore with IID_INtxStore).
extern const IID IID_INtxStore;
class INtxStore : public IUnknown {
public:
    // HrValidateIPMSubtree: creates the missing special folders and answers
    // PR_VALID_FOLDER_MASK and their entry IDs (one root buffer).
    virtual HRESULT ValidateIPMSubtree(ULONG ulFlags, ULONG* lpcValues, LPSPropValue* lppValues) = 0;
    // The UID that follows the flags in the entry IDs of the store's objects.
    virtual HRESULT GetStoreUid(MAPIUID* uid) = 0;
};

// The built-in service catalogue (one entry per service name, in the order
// of the catalogue file).
enum ProviderKindBits : ULONG {
    kProvidesStore = 1,
    kProvidesAddressBook = 2,
    kProvidesTransport = 4,
    kProvidesIdentity = 8,
};
struct CatalogueEntry {
    const char* serviceName;
    const char* displayName;
    ULONG kinds;  // ProviderKindBits
    // Configuration properties; required ones first, requiredCount of them.
    std::vector<ULONG> configTags;
    size_t requiredCount;
    // Path properties checked when configured (absolute, safe last part, ...).
    std::vector<ULONG> pathTags;
};
const std::vector<CatalogueEntry>& ServiceCatalogue();
const CatalogueEntry* FindCatalogueEntry(std::string_view serviceName);

// Checks a configured path and creates the file (0600, exclusively) when it
// is missing. MAPI_E_INVALID_PARAMETER with the broken rule in *why.
HRESULT CheckServicePath(const std::string& path, std::string* why);

// ---------------------------------------------------------------------------
// The UI provider: dialogs of the layer behind one interface, chosen per
// process. Without one the headless policy answers (noted per method).
class IMapiUi {
public:
    virtual ~IMapiUi() = default;
    // Profile chooser. Headless: the default (defaultIndex), none (npos) →
    // MAPI_E_USER_CANCEL.
    virtual HRESULT ChooseProfile(ULONG_PTR ulUIParam, const std::vector<std::string>& names,
                                  size_t defaultIndex, size_t* chosen) = 0;
    // Name choice of ResolveName (caption "Address Choices"); candidates are
    // rows with at least PR_DISPLAY_NAME and PR_ENTRYID. Headless: cancel.
    virtual HRESULT ChooseName(ULONG_PTR ulUIParam, const std::string& caption, const std::string& name,
                               const std::vector<RowPtr>& candidates, size_t* chosen) = 0;
    // Address dialog (modal; *lppAdrList in: initial list, out: the result)
    // and modeless browse (DIALOG_SDI). Headless: modal → cancel; browse:
    // dismissed at once (lpfnDismiss called).
    virtual HRESULT AddressDialog(ULONG_PTR ulUIParam, LPADRPARM lpAdrParms, IAddrBook* ab,
                                  LPADRLIST* lppAdrList) = 0;
    // Entry details / new entry editor (kind: "oneoff", "norvel", "generic").
    // Edits go into the entry; the caller saves. Headless: cancel.
    virtual HRESULT EditEntry(ULONG_PTR ulUIParam, const std::string& kind, IMAPIProp* entry, bool readOnly) = 0;
    // Recipient options. Headless: S_OK.
    virtual HRESULT RecipientOptions(ULONG_PTR ulUIParam, const ADRENTRY* recip) = 0;
    // Service properties dialog; edits go into config. Headless: cancel.
    virtual HRESULT ServiceProperties(ULONG_PTR ulUIParam, const std::string& serviceName, PropMap& config) = 0;
};
// The current UI (the headless policy when none was set). SetMapiUi(NULL)
// restores the headless policy; the object must outlive its use.
IMapiUi* CurrentMapiUi();
void SetMapiUi(IMapiUi* ui);
// The headless policy itself (for drivers that answer only some requests).
IMapiUi* CurrentHeadless();
// The scripted driver named by NTX_MAPI_UI_SCRIPT (requests logged to
// "<script>.log"), or NULL; CurrentMapiUi() takes it when no UI was set.
IMapiUi* EnvironmentScriptUi();

// ---------------------------------------------------------------------------
// Fault injection points (tests set them through ntx_mapi_testing.h).
// S_OK normally; the injected code when a fault is armed for this method and
// this is its n-th call. Method names are the interface method names
// ("OpenMsgStore", "SortTable", "SaveChanges", ...).
HRESULT InjectedFault(const char* method);

// The layer's diagnostics (platform/win32's debug output, prefixed).
void Log(const std::string& text);

// The time of the process clock as a FILETIME.
FILETIME Now();

}  // namespace ntx::mapi
