// The address book: the root container, the personal address book (".pab",
// an SQLite file at PR_PAB_PATH) with its mail-user entries, one-off entries,
// the creation templates and ResolveName.
#include "entryid.h"
#include "mapitags.h"
#include "mapiutil.h"
#include "mapix.h"
#include "ntx_address.h"
#include "object_db.h"
#include "prop_methods.h"
#include "table_sources.h"
#include "pab_testing.h"
#include "provider.h"
#include "store_values.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace ntx::mapi::store {

namespace {

// Written into a new container by ensureContainer, while the hierarchy table and
// PabContainer::props show this constant and not the stored value. Changing it renames every book
// on display but leaves the name stored in existing files as it was.
const char kPabName[] = "Personal Address Book";

// Folds only ASCII a-z, by subtracting 32 ('n' is 110 and becomes 78, 'N'), so the result doesn't
// depend on the locale. Bytes above 0x7F must match exactly: accented letters that differ in case
// compare as different. The bytes are held as unsigned char so that the range tests also work
// where char is signed.
bool equalNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x -= 32;
        if (y >= 'a' && y <= 'z') y -= 32;
        if (x != y) return false;
    }
    return true;
}

// The length test comes first so that substr covers a whole prefix. "Ann Lee" with the prefix
// "ann" compares "Ann" and matches. A string is a prefix of itself, and an empty prefix matches
// everything, so callers that want a real search must reject empty text first, as ResolveName
// does.
bool prefixNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && equalNoCase(s.substr(0, prefix.size()), prefix);
}

// Gives the object id as eight bytes, lowest byte first, for use as a table instance key. Id 258
// (0x0102) becomes 02 01 00 00 00 00 00 00. The fixed length and the unsigned shift make the key
// unique for each id.
std::string keyOf(int64_t id) {
    std::string k(8, '\0');
    for (int i = 0; i < 8; ++i) k[i] = static_cast<char>((static_cast<uint64_t>(id) >> (8 * i)) & 0xFF);
    return k;
}

// Compares property IDs and ignores the type half of the tag, so a tag asked for with another
// type, such as PT_UNSPECIFIED or PT_ERROR, still matches.
bool isTagIn(ULONG tag, std::initializer_list<ULONG> tags) {
    for (ULONG t : tags)
        if (PROP_ID(t) == PROP_ID(tag)) return true;
    return false;
}

// The properties that an entry works out for itself. The same predicate goes to Load, SetProps and
// DeleteProps and is checked in Seed, so a client can't plant an entry ID or search key that
// contradicts the object. A property added to computedLocked belongs here too.
bool entryComputed(ULONG tag) {
    return isTagIn(tag, {PR_ENTRYID, PR_OBJECT_TYPE, PR_INSTANCE_KEY, PR_RECORD_KEY, PR_DISPLAY_TYPE, PR_SEARCH_KEY,
                         PR_ACCESS_LEVEL});
}

// Asks only for the verdict: with no output pointers passed there are no strings to free. Use
// parseOneOffEid when the parts are needed.
bool isOneOffEid(ULONG cb, const ENTRYID* eid) { return SUCCEEDED(NtxParseOneOffEntryID(cb, eid, nullptr, nullptr, nullptr)); }

struct OneOffParts {
    std::string display, type, address;
};

// The parser hands back MAPI buffers, which are copied into strings and freed here, so callers own
// nothing but the OneOffParts. A missing part becomes an empty string. On failure the function
// returns before it touches out.
bool parseOneOffEid(ULONG cb, const ENTRYID* eid, OneOffParts* out) {
    LPSTR d = nullptr, t = nullptr, a = nullptr;
    if (FAILED(NtxParseOneOffEntryID(cb, eid, &d, &t, &a))) return false;
    out->display = d ? d : "";
    out->type = t ? t : "";
    out->address = a ? a : "";
    MAPIFreeBuffer(d);
    MAPIFreeBuffer(t);
    MAPIFreeBuffer(a);
    return true;
}

// The PAB address of a NORVEL entry from its medium and numbers.
std::string norvelAddress(const PropMap& m) {
    // Without a medium, or with one not listed below, the result is an empty string. A missing
    // number or service is passed on as an empty string and is not treated as an error here.
    const SPropValue* med = m.Get(PR_NORVEL_MEDIUM);
    if (!med) return {};
    auto str = [&](ULONG tag) {
        const SPropValue* v = m.Get(tag);
        return v ? std::string(v->Value.lpszA) : std::string();
    };
    switch (med->Value.ul) {
        case NORVEL_MEDIUM_FAX: return NtxMakeNorvelAddress(kNorvelFax, str(PR_PRIMARY_FAX_NUMBER), "");
        case NORVEL_MEDIUM_VOICE: return NtxMakeNorvelAddress(kNorvelVoice, str(PR_PRIMARY_TELEPHONE_NUMBER), "");
        case NORVEL_MEDIUM_PAGER:
            return NtxMakeNorvelAddress(kNorvelPager, str(PR_PAGER_TELEPHONE_NUMBER), str(PR_NORVEL_PAGER_SERVICE));
        default: return {};
    }
}

// A NORVEL address split into the entry's medium, number and service.
void applyNorvelAddress(PropMap& m, const std::string& address) {
    uint32_t medium;
    std::string number, service;
    // An address that doesn't parse leaves the map untouched. The entry then has no medium, and
    // PabEntry::SaveChanges keeps the address it was given instead of building a new one.
    if (!NtxParseNorvelAddress(address, &medium, &number, &service)) return;
    // The parsed medium is stored unchanged, and norvelAddress later compares it with the
    // NORVEL_MEDIUM_ constants. Splitting an address and building it again therefore relies on
    // both sets of constants having equal values.
    m.SetLong(PR_NORVEL_MEDIUM, static_cast<LONG>(medium));
    if (medium == kNorvelFax) m.SetString(PR_PRIMARY_FAX_NUMBER, number);
    if (medium == kNorvelVoice) m.SetString(PR_PRIMARY_TELEPHONE_NUMBER, number);
    if (medium == kNorvelPager) {
        m.SetString(PR_PAGER_TELEPHONE_NUMBER, number);
        // An empty service is left unset and not stored as an empty string. norvelAddress reads
        // both cases as "", so the rebuilt address is the same.
        if (!service.empty()) m.SetString(PR_NORVEL_PAGER_SERVICE, service);
    }
}

// The state shared by the address book, its containers, its entries and its table sources, each of
// which holds it by shared_ptr, so the open book lives as long as any of them. It must itself be
// created through a shared_ptr, because ensureWatch uses weak_from_this, which is empty otherwise.
struct AbState : std::enable_shared_from_this<AbState> {
    AddressBookContext ctx;
    std::shared_ptr<Db> pab;  // NULL without "MSPST AB"
    // Object id of the one container that holds the entries, filled in by ensureContainer. It
    // stays 0 when there is no book, and pabObject also returns 0 for a foreign ID, so check pab
    // before comparing the two.
    int64_t container = 0;
    TableSources tables;
    AdviseList advise;

    std::string containerEid() const { return pab ? MakePabEid(pab->guid(), container) : std::string(); }
    // Needs an open book: unlike containerEid it doesn't test pab. Callers get here only with a
    // row or an id that came from the book.
    std::string entryEid(int64_t id) const { return MakePabEid(pab->guid(), id); }
    // The callback given to Watch captures a bare this, so the watching is stopped before the
    // members it uses are destroyed.
    ~AbState() { tables.Stop(); }
    // Changes of other processes reach the tables and sinks of this one.
    void ensureWatch() {
        tables.Watch(pab, weak_from_this(), [this](const std::vector<ChangeRow>& rows) { fireChanges(rows); });
    }
    // Watching starts with the first table that needs it, so an address book that never opens a
    // contents table doesn't watch the file.
    void addSource(const std::shared_ptr<RowSource>& s) {
        ensureWatch();
        tables.Add(s);
    }
    // After a commit: tables re-read (no lock of ours held by the caller).
    void changed() { tables.Changed(); }
    void fireChanges(const std::vector<ChangeRow>&) {}
    // A PAB entry's (or container's) object id; 0 when the ID is not ours.
    int64_t pabObject(ULONG cb, const ENTRYID* eid) const {
        EntryId e;
        if (!pab || !eid || !ParseEntryId(eid, cb, &e) || e.kind != EidKind::kPabEntry || e.uid != pab->guid())
            return 0;
        return e.objectId;
    }
};
using AbPtr = std::shared_ptr<AbState>;

// Stored and computed values of one PAB entry for tables and GetProps.
void addEntryComputed(const AbState& st, const ObjRow& row, ValueHolder& h, bool table) {
    std::string eid = st.entryEid(row.id);
    h.AddBinary(PR_ENTRYID, eid);
    h.AddBinary(PR_RECORD_KEY, eid);
    h.AddLong(PR_OBJECT_TYPE, static_cast<LONG>(row.kind));
    h.AddLong(PR_DISPLAY_TYPE, row.kind == kKindDistList ? DT_PRIVATE_DISTLIST : DT_MAILUSER);
    if (table) {
        h.AddBinary(PR_INSTANCE_KEY, keyOf(row.id));
        h.AddLong(PR_DEPTH, 0);
    }
}

// Reads the whole book anew on each call of Rows, all in one read transaction, so the list of
// entries and their values belong to the same state of the file. It serves the live contents table
// as well as name lookups. The book must be open.
class PabRows : public RowSource {
public:
    explicit PabRows(AbPtr st) : st_(std::move(st)) {}
    HRESULT Rows(std::vector<RowPtr>& out) override {
        out.clear();
        return st_->pab->Read([&](Tx& tx) -> HRESULT {
            std::vector<ObjRow> kids;
            // Kind 0 doesn't restrict the children to one kind; the loop below then keeps only
            // users and lists.
            HRESULT hr = tx.Children(st_->container, 0, &kids);
            if (FAILED(hr)) return hr;
            for (const auto& k : kids) {
                if (k.kind != kKindMailUser && k.kind != kKindDistList) continue;
                ValueHolder h;
                addEntryComputed(*st_, k, h, true);
                std::vector<DbValue> vals;
                hr = tx.Props(k.id, kTableValueMax, &vals);
                if (FAILED(hr)) return hr;
                // Computed values go in first and win: a stored value with the same property ID is
                // dropped, so a row can't carry two versions of one property. Values marked big
                // are left out of rows altogether.
                std::set<ULONG> have;
                for (auto& v : h.Values()) have.insert(PROP_ID(v.ulPropTag));
                for (auto& v : vals)
                    if (!v.big && !have.count(PROP_ID(v.tag))) h.Add(v);
                if (auto r = Row::Make(static_cast<ULONG>(h.Values().size()), h.Values().data())) out.push_back(r);
            }
            return S_OK;
        });
    }

private:
    AbPtr st_;
};


// ---------------------------------------------------------------------------
// PAB entries (transacted like messages).

class PabEntry : public ObjectBase<IMailUser> {
public:
    PabEntry(AbPtr st, int64_t id, bool modify, ULONG createFlags = 0)
        : ObjectBase<IMailUser>({&IID_IMAPIProp, &IID_IMailUser}),
          st_(std::move(st)),
          id_(id),
          modify_(modify),
          createFlags_(createFlags) {}

    HRESULT Load() {
        return st_->pab->Read([&](Tx& tx) -> HRESULT {
            ObjRow row;
            HRESULT hr = tx.Get(id_, &row);
            if (FAILED(hr)) return hr;
            if (row.kind != kKindMailUser && row.kind != kKindDistList) return MAPI_E_NOT_FOUND;
            kind_ = row.kind;
            // The version is read in the same transaction as the values, so it describes exactly
            // what was loaded. SaveChanges compares it with the file to notice changes made in
            // between.
            version_ = row.version;
            if (kind_ == kKindDistList) modify_ = false;  // lists are read only
            return props_.Load(tx, id_, entryComputed, nullptr);
        });
    }
    // Seeds a new entry's values (a template's kind or a copied entry).
    void Seed(const PropMap& values) {
        for (ULONG t : values.Tags()) {
            if (entryComputed(t)) continue;
            if (const SPropValue* v = values.Get(t)) {
                props_.values.Set(*v);
                props_.NoteSet(t);
            }
        }
    }

    NTX_STORE_PROP_UNSUPPORTED

    HRESULT GetProps(LPSPropTagArray tags, ULONG flags, ULONG* count, LPSPropValue* out) override {
        if (!count || !out) return MAPI_E_INVALID_PARAMETER;
        std::lock_guard<std::mutex> g(mu_);
        // Computed values are rebuilt on each call, so the entry ID, search key and access level
        // follow the latest edits and saves.
        PropMap c = computedLocked();
        return props_.GetProps(tags, flags, count, out, &c);
    }
    HRESULT GetPropList(ULONG flags, LPSPropTagArray* out) override {
        std::lock_guard<std::mutex> g(mu_);
        PropMap c = computedLocked();
        return props_.values.GetPropList(flags, out, &c);
    }
    HRESULT SetProps(ULONG n, LPSPropValue vals, LPSPropProblemArray* problems) override {
        std::lock_guard<std::mutex> g(mu_);
        if (!modify_ || closed_) return MAPI_E_NO_ACCESS;
        LPSPropProblemArray probs = nullptr;
        // A success code can still come with problems for single values. Their indexes are
        // collected so that only values really taken are noted as changes: with three values and a
        // problem at index 1, the tags at 0 and 2 are noted. PR_NULL entries are placeholders and
        // are never noted.
        HRESULT hr = props_.values.SetProps(n, vals, &probs, entryComputed);
        if (FAILED(hr)) return hr;
        std::set<ULONG> failed;
        if (probs)
            for (ULONG i = 0; i < probs->cProblem; ++i) failed.insert(probs->aProblem[i].ulIndex);
        for (ULONG i = 0; i < n; ++i)
            if (!failed.count(i) && vals[i].ulPropTag != PR_NULL) props_.NoteSet(vals[i].ulPropTag);
        // The caller takes over the problem array if it asked for one, and frees it with
        // MAPIFreeBuffer; otherwise it is freed here.
        if (problems)
            *problems = probs;
        else
            MAPIFreeBuffer(probs);
        return S_OK;
    }
    HRESULT DeleteProps(LPSPropTagArray tags, LPSPropProblemArray* problems) override {
        std::lock_guard<std::mutex> g(mu_);
        if (!modify_ || closed_) return MAPI_E_NO_ACCESS;
        if (!tags) return MAPI_E_INVALID_PARAMETER;
        HRESULT hr = props_.values.DeleteProps(tags, problems, entryComputed);
        if (FAILED(hr)) return hr;
        // Removals are noted separately, because a property that is merely missing from the
        // working values would not tell Save to remove it from the file. Computed tags are passed
        // over since they were not deleted.
        for (ULONG i = 0; i < tags->cValues; ++i)
            if (!entryComputed(tags->aulPropTag[i])) props_.NoteRemoved(tags->aulPropTag[i]);
        return S_OK;
    }
    HRESULT OpenProperty(ULONG, LPCIID, ULONG, ULONG, LPUNKNOWN*) override { return MAPI_E_NO_SUPPORT; }
    HRESULT SaveChanges(ULONG flags) override {
        if (flags & ~(KEEP_OPEN_READONLY | KEEP_OPEN_READWRITE | FORCE_SAVE | MAPI_DEFERRED_ERRORS))
            return MAPI_E_UNKNOWN_FLAGS;
        std::lock_guard<std::mutex> g(mu_);
        if (!modify_ || closed_) return MAPI_E_NO_ACCESS;
        if (st_->pab->readOnly()) return MAPI_E_NO_ACCESS;
        // A NORVEL entry's address follows its medium and numbers.
        const SPropValue* type = props_.values.Get(PR_ADDRTYPE);
        // Once a medium is set, the medium and numbers are the source and the address is derived,
        // so an address set directly by the client is overwritten. This runs before the
        // transaction so that the duplicate check and the stored entry both see the final address.
        if (type && equalNoCase(type->Value.lpszA, "NORVEL") && props_.values.Get(PR_NORVEL_MEDIUM)) {
            props_.values.SetString(PR_EMAIL_ADDRESS, norvelAddress(props_.values));
            props_.NoteSet(PR_EMAIL_ADDRESS);
        }
        bool isNew = id_ == 0;
        // The new id and version are kept in locals until Write has succeeded. After a failed save
        // id_ is still 0 for a new entry and its changes are still noted, so the client can
        // correct it and save again.
        int64_t newId = id_;
        int64_t newVersion = 0;
        HRESULT hr = st_->pab->Write([&](Tx& tx) -> HRESULT {
            HRESULT h;
            if (isNew) {
                // The check runs in the same write transaction as the create, so no other writer
                // can add the same entry between the two.
                if (createFlags_ & CREATE_CHECK_DUP_STRICT) {
                    h = checkDuplicate(tx);
                    if (FAILED(h)) return h;
                }
                h = tx.Create(st_->container, kKindMailUser, 0, 0, &newId);
                if (FAILED(h)) return h;
                // A new row needs every value, whether or not it was noted as a change. All IDs
                // are marked on a copy, so a failure further on leaves the change tracking of
                // props_ as it was.
                WorkingProps all = props_;
                for (ULONG t : all.values.Tags()) all.changedIds.insert(PROP_ID(t));
                h = all.Save(tx, newId);
                if (FAILED(h)) return h;
            } else {
                ObjRow row;
                h = tx.Get(id_, &row);
                // A deleted entry is reported before the version is looked at, so FORCE_SAVE can't
                // bring it back.
                if (h == kENotFound) return MAPI_E_OBJECT_DELETED;
                if (FAILED(h)) return h;
                // Guards against overwriting someone else's save. If the entry was loaded at
                // version 3 and the file now holds 4, the save fails with MAPI_E_OBJECT_CHANGED
                // unless FORCE_SAVE is given.
                if (row.version != version_ && !(flags & FORCE_SAVE)) return MAPI_E_OBJECT_CHANGED;
                h = props_.Save(tx, id_);
                if (FAILED(h)) return h;
                h = tx.Touch(id_);
                if (FAILED(h)) return h;
            }
            ObjRow row;
            // The row is read back after all writes to learn its final version. Without this, a
            // second save through an object kept open would take its own first save for a foreign
            // change.
            h = tx.Get(newId, &row);
            if (FAILED(h)) return h;
            newVersion = row.version;
            return tx.Log(newId, st_->container, kKindMailUser, isNew ? kEvCreated : kEvModified);
        });
        if (FAILED(hr)) return hr;
        id_ = newId;
        version_ = newVersion;
        props_.ResetChanges();
        // KEEP_OPEN_READWRITE wins when both flags are given, and its branch is empty because
        // nothing has to change. With neither flag the entry is closed: later edits and saves give
        // MAPI_E_NO_ACCESS, but its properties can still be read, which is how a caller gets the
        // new entry ID.
        if (flags & KEEP_OPEN_READWRITE) {
        } else if (flags & KEEP_OPEN_READONLY) {
            modify_ = false;
        } else {
            closed_ = true;
        }
        st_->changed();
        return S_OK;
    }

private:
    // A duplicate has the same display name, letter for letter, and the same type and address in
    // any case: "Ann" and "ann" may stand side by side, while "smtp" and "SMTP" count as one type.
    // Missing values compare as empty strings, so two entries that both lack an address can
    // collide.
    HRESULT checkDuplicate(Tx& tx) {
        auto str = [&](ULONG tag) {
            const SPropValue* v = props_.values.Get(tag);
            return v ? std::string(v->Value.lpszA) : std::string();
        };
        std::string name = str(PR_DISPLAY_NAME), type = str(PR_ADDRTYPE), addr = str(PR_EMAIL_ADDRESS);
        std::vector<ObjRow> kids;
        HRESULT h = tx.Children(st_->container, kKindMailUser, &kids);
        if (FAILED(h)) return h;
        for (const auto& k : kids) {
            DbValue n, t, a;
            tx.Prop(k.id, PR_DISPLAY_NAME, 4096, &n);
            tx.Prop(k.id, PR_ADDRTYPE, 4096, &t);
            tx.Prop(k.id, PR_EMAIL_ADDRESS, 4096, &a);
            if (n.data == name && equalNoCase(t.data, type) && equalNoCase(a.data, addr)) return MAPI_E_COLLISION;
        }
        return S_OK;
    }
    // The caller must hold mu_, since the values depend on the edits in progress.
    PropMap computedLocked() const {
        PropMap c;
        // An unsaved entry has no id to build an ID from, so PR_ENTRYID and PR_RECORD_KEY are
        // absent until the first save.
        if (id_) {
            std::string eid = st_->entryEid(id_);
            c.SetBinary(PR_ENTRYID, eid.data(), static_cast<ULONG>(eid.size()));
            c.SetBinary(PR_RECORD_KEY, eid.data(), static_cast<ULONG>(eid.size()));
        }
        c.SetLong(PR_OBJECT_TYPE, kind_);
        c.SetLong(PR_DISPLAY_TYPE, kind_ == kKindDistList ? DT_PRIVATE_DISTLIST : DT_MAILUSER);
        const SPropValue* t = props_.values.Get(PR_ADDRTYPE);
        const SPropValue* a = props_.values.Get(PR_EMAIL_ADDRESS);
        // The search key needs both type and address, and is left out when either is missing. Its
        // length is size() + 1 because the ending zero byte is part of the key; ResolveName builds
        // it the same way, so the two can be compared as bytes.
        if (t && a) {
            std::string key = SearchKeyOf(t->Value.lpszA, a->Value.lpszA);
            c.SetBinary(PR_SEARCH_KEY, key.c_str(), static_cast<ULONG>(key.size() + 1));
        }
        c.SetLong(PR_ACCESS_LEVEL, modify_ && !closed_ ? MAPI_MODIFY : 0);
        return c;
    }

    AbPtr st_;
    std::mutex mu_;
    int64_t id_;
    int kind_ = kKindMailUser;
    int64_t version_ = 0;
    bool modify_;
    bool closed_ = false;
    ULONG createFlags_;
    WorkingProps props_;
};

// A private distribution list of the book, read only (its members are not
// kept: expansion and editing are not offered).
class PabDistList : public ObjectBase<IDistList> {
public:
    PabDistList(AbPtr st, int64_t id)
        : ObjectBase<IDistList>({&IID_IMAPIProp, &IID_IMAPIContainer, &IID_IDistList}), st_(std::move(st)), id_(id) {}
    HRESULT Load() {
        // The kind isn't checked here: openAbEntry has already read the row and makes this object
        // only for a list.
        return st_->pab->Read([&](Tx& tx) { return props_.Load(tx, id_, entryComputed, nullptr); });
    }

    NTX_STORE_PROP_UNSUPPORTED

    HRESULT GetProps(LPSPropTagArray tags, ULONG flags, ULONG* count, LPSPropValue* out) override {
        if (!count || !out) return MAPI_E_INVALID_PARAMETER;
        // No mutex is needed in this class, because props_ is filled once by Load and every method
        // that would change it is refused.
        PropMap c;
        std::string eid = st_->entryEid(id_);
        c.SetBinary(PR_ENTRYID, eid.data(), static_cast<ULONG>(eid.size()));
        c.SetLong(PR_OBJECT_TYPE, MAPI_DISTLIST);
        c.SetLong(PR_DISPLAY_TYPE, DT_PRIVATE_DISTLIST);
        c.SetLong(PR_ACCESS_LEVEL, 0);
        return props_.GetProps(tags, flags, count, out, &c);
    }
    HRESULT GetPropList(ULONG flags, LPSPropTagArray* out) override { return props_.values.GetPropList(flags, out); }
    HRESULT SetProps(ULONG, LPSPropValue, LPSPropProblemArray*) override { return MAPI_E_NO_ACCESS; }
    HRESULT DeleteProps(LPSPropTagArray, LPSPropProblemArray*) override { return MAPI_E_NO_ACCESS; }
    HRESULT SaveChanges(ULONG) override { return MAPI_E_NO_ACCESS; }
    HRESULT OpenProperty(ULONG, LPCIID, ULONG, ULONG, LPUNKNOWN*) override { return MAPI_E_NO_SUPPORT; }
    HRESULT GetContentsTable(ULONG, LPMAPITABLE*) override { return MAPI_E_NO_SUPPORT; }
    HRESULT GetHierarchyTable(ULONG, LPMAPITABLE*) override { return MAPI_E_NO_SUPPORT; }
    HRESULT OpenEntry(ULONG, LPENTRYID, LPCIID, ULONG, ULONG*, LPUNKNOWN*) override { return MAPI_E_NO_SUPPORT; }
    HRESULT SetSearchCriteria(LPSRestriction, LPENTRYLIST, ULONG) override { return MAPI_E_NO_SUPPORT; }
    HRESULT GetSearchCriteria(ULONG, LPSRestriction*, LPENTRYLIST*, ULONG*) override { return MAPI_E_NO_SUPPORT; }
    HRESULT CreateEntry(ULONG, LPENTRYID, ULONG, LPMAPIPROP*) override { return MAPI_E_NO_SUPPORT; }
    HRESULT CopyEntries(LPENTRYLIST, ULONG_PTR, LPMAPIPROGRESS, ULONG) override { return MAPI_E_NO_SUPPORT; }
    HRESULT DeleteEntries(LPENTRYLIST, ULONG) override { return MAPI_E_NO_SUPPORT; }
    HRESULT ResolveNames(LPSPropTagArray, ULONG, LPADRLIST, LPFlagList) override { return MAPI_E_NO_SUPPORT; }

private:
    AbPtr st_;
    int64_t id_;
    WorkingProps props_;
};

// ---------------------------------------------------------------------------
// Containers.

class AbContainerBase : public ObjectBase<IABContainer> {
public:
    explicit AbContainerBase(AbPtr st)
        : ObjectBase<IABContainer>({&IID_IMAPIProp, &IID_IMAPIContainer, &IID_IABContainer}), st_(std::move(st)) {}

    NTX_STORE_PROP_UNSUPPORTED

    HRESULT GetProps(LPSPropTagArray tags, ULONG flags, ULONG* count, LPSPropValue* out) override {
        if (!count || !out) return MAPI_E_INVALID_PARAMETER;
        PropMap m = props();
        // The container has no stored values, so an empty map is asked and the container's
        // properties are passed in as the computed ones. This reuses the tag and type handling of
        // PropMap.
        PropMap none;
        return none.GetProps(tags, flags, count, out, &m);
    }
    HRESULT GetPropList(ULONG flags, LPSPropTagArray* out) override { return props().GetPropList(flags, out); }
    HRESULT SetProps(ULONG, LPSPropValue, LPSPropProblemArray*) override { return MAPI_E_NO_ACCESS; }
    HRESULT DeleteProps(LPSPropTagArray, LPSPropProblemArray*) override { return MAPI_E_NO_ACCESS; }
    // Succeeds because there is never anything to save: SetProps and DeleteProps have already
    // refused every change.
    HRESULT SaveChanges(ULONG) override { return S_OK; }
    HRESULT OpenProperty(ULONG, LPCIID, ULONG, ULONG, LPUNKNOWN*) override { return MAPI_E_NO_SUPPORT; }
    HRESULT SetSearchCriteria(LPSRestriction, LPENTRYLIST, ULONG) override { return MAPI_E_NO_SUPPORT; }
    HRESULT GetSearchCriteria(ULONG, LPSRestriction*, LPENTRYLIST*, ULONG*) override { return MAPI_E_NO_SUPPORT; }
    HRESULT CreateEntry(ULONG, LPENTRYID, ULONG, LPMAPIPROP*) override { return MAPI_E_NO_SUPPORT; }
    HRESULT CopyEntries(LPENTRYLIST, ULONG_PTR, LPMAPIPROGRESS, ULONG) override { return MAPI_E_NO_SUPPORT; }
    HRESULT DeleteEntries(LPENTRYLIST, ULONG) override { return MAPI_E_NO_SUPPORT; }
    HRESULT ResolveNames(LPSPropTagArray, ULONG, LPADRLIST, LPFlagList) override { return MAPI_E_NO_SUPPORT; }
    HRESULT OpenEntry(ULONG cb, LPENTRYID eid, LPCIID iid, ULONG flags, ULONG* type, LPUNKNOWN* out) override;

protected:
    virtual PropMap props() const = 0;
    AbPtr st_;
};

// Declared ahead because the containers open entries through it while it creates the containers,
// so neither can be defined first.
HRESULT openAbEntry(const AbPtr& st, ULONG cb, const ENTRYID* eid, ULONG flags, ULONG* type, LPUNKNOWN* out);

class RootContainer : public AbContainerBase {
public:
    using AbContainerBase::AbContainerBase;
    HRESULT GetContentsTable(ULONG, LPMAPITABLE*) override { return MAPI_E_NO_SUPPORT; }
    HRESULT GetHierarchyTable(ULONG flags, LPMAPITABLE* out) override {
        if (!out) return MAPI_E_INVALID_PARAMETER;
        if (flags & MAPI_UNICODE) return MAPI_E_BAD_CHARWIDTH;
        // The table is a snapshot of at most one row and isn't registered for changes. Without a
        // book it is empty and no error is returned, so clients can browse the root in either
        // case.
        auto src = std::make_shared<MemoryRowSource>();
        if (st_->pab) {
            ValueHolder h;
            h.AddString(PR_DISPLAY_NAME, kPabName);
            h.AddBinary(PR_ENTRYID, st_->containerEid());
            h.AddLong(PR_OBJECT_TYPE, MAPI_ABCONT);
            h.AddLong(PR_DISPLAY_TYPE, DT_MODIFIABLE | DT_NOT_SPECIFIC);
            h.AddLong(PR_DEPTH, 0);
            h.AddLong(PR_CONTAINER_FLAGS, AB_RECIPIENTS | AB_MODIFIABLE);
            h.AddBinary(PR_INSTANCE_KEY, keyOf(st_->container));
            src->Upsert(static_cast<ULONG>(h.Values().size()), h.Values().data(), false);
        }
        TableOptions opt;
        opt.defaultColumns = {PR_DISPLAY_NAME, PR_ENTRYID, PR_OBJECT_TYPE, PR_DISPLAY_TYPE, PR_DEPTH,
                              PR_CONTAINER_FLAGS, PR_INSTANCE_KEY};
        return CreateTable(src, opt, out);
    }

protected:
    PropMap props() const override {
        PropMap m;
        std::string eid = MakeAbRootEid();
        m.SetBinary(PR_ENTRYID, eid.data(), static_cast<ULONG>(eid.size()));
        m.SetLong(PR_OBJECT_TYPE, MAPI_ABCONT);
        m.SetString(PR_DISPLAY_NAME, "");
        m.SetLong(PR_CONTAINER_FLAGS, AB_SUBCONTAINERS);
        return m;
    }
};

// Must only be made when the book is open, since its methods use pab without a test. openAbEntry
// ensures this through a nonzero id from pabObject, and NewEntry tests pab itself.
class PabContainer : public AbContainerBase {
public:
    using AbContainerBase::AbContainerBase;
    HRESULT GetContentsTable(ULONG flags, LPMAPITABLE* out) override {
        if (!out) return MAPI_E_INVALID_PARAMETER;
        if (flags & MAPI_UNICODE) return MAPI_E_BAD_CHARWIDTH;
        auto src = std::make_shared<PabRows>(st_);
        // Registering the source keeps the open table current: changed() after a save or delete
        // makes it read the book again.
        st_->addSource(src);
        TableOptions opt;
        opt.defaultColumns = {PR_DISPLAY_NAME, PR_ENTRYID, PR_OBJECT_TYPE, PR_DISPLAY_TYPE, PR_ADDRTYPE,
                              PR_EMAIL_ADDRESS, PR_INSTANCE_KEY, PR_DEPTH, PR_CONTAINER_FLAGS};
        opt.defaultSort = {SSortOrder{PR_DISPLAY_NAME, TABLE_SORT_ASCEND}};
        return CreateTable(src, opt, out);
    }
    HRESULT GetHierarchyTable(ULONG, LPMAPITABLE*) override { return MAPI_E_NO_SUPPORT; }
    HRESULT OpenProperty(ULONG tag, LPCIID iid, ULONG, ULONG, LPUNKNOWN* out) override {
        if (!iid || !out) return MAPI_E_INVALID_PARAMETER;
        // The only property that can be opened is the list of creation templates, and only as a
        // table. The entry ID in each row is what CreateEntry accepts to start an entry of that
        // kind.
        if (PROP_ID(tag) != PROP_ID(PR_CREATE_TEMPLATES) || !IsEqualIID(*iid, IID_IMAPITable)) return MAPI_E_NO_SUPPORT;
        auto src = std::make_shared<MemoryRowSource>();
        auto add = [&](const char* display, const char* name, const char* type) {
            ValueHolder h;
            h.AddString(PR_DISPLAY_NAME, display);
            h.AddBinary(PR_ENTRYID, MakeTemplateEid(name));
            h.AddString(PR_ADDRTYPE, type);
            h.AddLong(PR_DISPLAY_TYPE, DT_MAILUSER);
            h.AddBinary(PR_INSTANCE_KEY, name);
            src->Upsert(static_cast<ULONG>(h.Values().size()), h.Values().data(), false);
        };
        add("Other Address", "oneoff", "");
        // The template is offered only when the profile has the service for it. CreateEntry itself
        // doesn't check this and accepts the template ID in either case.
        if (st_->ctx.norvelService) add("Norvel", "norvel", "NORVEL");
        TableOptions opt;
        opt.defaultColumns = {PR_DISPLAY_NAME, PR_ENTRYID, PR_ADDRTYPE};
        return CreateTable(src, opt, reinterpret_cast<LPMAPITABLE*>(out));
    }
    HRESULT CreateEntry(ULONG cb, LPENTRYID eid, ULONG flags, LPMAPIPROP* out) override {
        if (!out) return MAPI_E_INVALID_PARAMETER;
        if (flags & ~(CREATE_CHECK_DUP_STRICT | CREATE_CHECK_DUP_LOOSE | CREATE_REPLACE)) return MAPI_E_UNKNOWN_FLAGS;
        if (st_->pab->readOnly()) return MAPI_E_NO_ACCESS;
        PropMap seed;
        EntryId parsed;
        OneOffParts oo;
        // The ID decides what the new entry starts from: a template gives preset values, a one-off
        // gives its name, type and address, and an entry of this book gives a copy of its values.
        // Nothing is written to the file here; that waits for SaveChanges.
        if (eid && ParseEntryId(eid, cb, &parsed) && parsed.kind == EidKind::kTemplate) {
            if (equalNoCase(parsed.name, "norvel")) {
                seed.SetString(PR_ADDRTYPE, "NORVEL");
                // A medium is set from the start because SaveChanges builds the address only if
                // there is one. The editor can change it.
                seed.SetLong(PR_NORVEL_MEDIUM, NORVEL_MEDIUM_FAX);
            } else if (!equalNoCase(parsed.name, "oneoff")) {
                return MAPI_E_INVALID_ENTRYID;
            }
        } else if (parseOneOffEid(cb, eid, &oo)) {
            // A one-off without a name shows its address, so the entry isn't blank in the list and
            // can be found by ResolveName.
            seed.SetString(PR_DISPLAY_NAME, oo.display.empty() ? oo.address : oo.display);
            seed.SetString(PR_ADDRTYPE, oo.type);
            seed.SetString(PR_EMAIL_ADDRESS, oo.address);
            // The address is also split into medium and number, since these are what SaveChanges
            // builds the address from.
            if (equalNoCase(oo.type, "NORVEL")) applyNorvelAddress(seed, oo.address);
        } else if (int64_t id = st_->pabObject(cb, eid)) {
            // A copy of another entry of the book.
            WorkingProps w;
            HRESULT hr = st_->pab->Read([&](Tx& tx) { return w.Load(tx, id, entryComputed, nullptr); });
            if (FAILED(hr)) return hr == kENotFound ? MAPI_E_NOT_FOUND : hr;
            seed = w.values;
        } else {
            return MAPI_E_INVALID_ENTRYID;
        }
        // Id 0 marks the entry as new, and the flags travel with it because the duplicate check
        // happens at its first save.
        auto* e = new PabEntry(st_, 0, true, flags);
        e->Seed(seed);
        *out = e;
        return S_OK;
    }
    HRESULT DeleteEntries(LPENTRYLIST list, ULONG flags) override {
        if (!list) return MAPI_E_INVALID_PARAMETER;
        if (flags) return MAPI_E_UNKNOWN_FLAGS;
        if (st_->pab->readOnly()) return MAPI_E_NO_ACCESS;
        bool partial = false;
        HRESULT hr = st_->pab->Write([&](Tx& tx) -> HRESULT {
            for (ULONG i = 0; i < list->cValues; ++i) {
                int64_t id = st_->pabObject(list->lpbin[i].cb, reinterpret_cast<ENTRYID*>(list->lpbin[i].lpb));
                ObjRow row;
                // IDs of other books, entries that are already gone and objects outside this
                // container are skipped and noted, not treated as failures. The parent test also
                // protects the container itself, whose parent is 0. With three IDs of which the
                // second no longer exists, the other two are deleted and the result is
                // MAPI_W_PARTIAL_COMPLETION.
                if (!id || FAILED(tx.Get(id, &row)) || row.parent != st_->container) {
                    partial = true;
                    continue;
                }
                HRESULT h = tx.Delete(id);
                // The log record uses the kind read before the delete, as the row is gone by now.
                // An error here or in Delete ends the loop, unlike a skipped ID.
                if (SUCCEEDED(h)) h = tx.Log(id, st_->container, row.kind, kEvDeleted);
                if (FAILED(h)) return h;
            }
            return S_OK;
        });
        if (FAILED(hr)) return hr;
        st_->changed();
        return partial ? MAPI_W_PARTIAL_COMPLETION : S_OK;
    }

protected:
    PropMap props() const override {
        PropMap m;
        std::string eid = st_->containerEid();
        m.SetBinary(PR_ENTRYID, eid.data(), static_cast<ULONG>(eid.size()));
        m.SetLong(PR_OBJECT_TYPE, MAPI_ABCONT);
        m.SetString(PR_DISPLAY_NAME, kPabName);
        m.SetLong(PR_DISPLAY_TYPE, DT_MODIFIABLE | DT_NOT_SPECIFIC);
        m.SetLong(PR_CONTAINER_FLAGS, AB_RECIPIENTS | AB_MODIFIABLE);
        return m;
    }
};

HRESULT AbContainerBase::OpenEntry(ULONG cb, LPENTRYID eid, LPCIID, ULONG flags, ULONG* type, LPUNKNOWN* out) {
    return openAbEntry(st_, cb, eid, flags, type, out);
}

// The one place where an entry ID becomes an object, used by the address book and by both
// containers. No ID means the root. One-offs are recognised next because they need no book, and
// whatever remains must belong to the open book. On failure out is NULL.
HRESULT openAbEntry(const AbPtr& st, ULONG cb, const ENTRYID* eid, ULONG flags, ULONG* type, LPUNKNOWN* out) {
    if (!out) return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    if (flags & ~(MAPI_MODIFY | MAPI_DEFERRED_ERRORS | MAPI_BEST_ACCESS)) return MAPI_E_UNKNOWN_FLAGS;
    if (cb == 0 || !eid) {
        if (type) *type = MAPI_ABCONT;
        *out = static_cast<IABContainer*>(new RootContainer(st));
        return S_OK;
    }
    if (cb > kEntryIdMax) return MAPI_E_INVALID_ENTRYID;
    if (isOneOffEid(cb, eid)) {
        // A one-off lives entirely in its ID, so there is nowhere to save a change, and a request
        // for write access is refused.
        if (flags & MAPI_MODIFY) return MAPI_E_NO_ACCESS;
        return OpenOneOffEntry(cb, eid, type, out);
    }
    EntryId e;
    if (!ParseEntryId(eid, cb, &e)) return MAPI_E_INVALID_ENTRYID;
    if (e.kind == EidKind::kAbRoot) {
        if (type) *type = MAPI_ABCONT;
        *out = static_cast<IABContainer*>(new RootContainer(st));
        return S_OK;
    }
    // A nonzero result also proves that the book is open, so pab can be used from here on.
    int64_t id = st->pabObject(cb, eid);
    if (!id) return MAPI_E_NOT_FOUND;
    bool readOnly = st->pab->readOnly();
    if ((flags & MAPI_MODIFY) && readOnly) return MAPI_E_NO_ACCESS;
    if (id == st->container) {
        if (type) *type = MAPI_ABCONT;
        *out = static_cast<IABContainer*>(new PabContainer(st));
        return S_OK;
    }
    ObjRow row;
    // The row's kind decides which class to create. Load then reads the entry in a second
    // transaction, and the entry may vanish in between, so a not-found result is handled there
    // again.
    HRESULT found = st->pab->Read([&](Tx& tx) { return tx.Get(id, &row); });
    if (FAILED(found)) return found == kENotFound ? MAPI_E_NOT_FOUND : found;
    if (row.kind == kKindDistList) {
        if (flags & MAPI_MODIFY) return MAPI_E_NO_ACCESS;
        auto* list = new PabDistList(st, id);
        HRESULT hr = list->Load();
        if (FAILED(hr)) {
            list->Release();
            return hr;
        }
        if (type) *type = MAPI_DISTLIST;
        *out = static_cast<IDistList*>(list);
        return S_OK;
    }
    // MAPI_MODIFY has already failed above on a read-only book. MAPI_BEST_ACCESS never fails for
    // that reason: it gives write access when the book allows it and read access when not.
    bool modify = (flags & MAPI_MODIFY) || ((flags & MAPI_BEST_ACCESS) && !readOnly);
    auto* entry = new PabEntry(st, id, modify);
    HRESULT hr = entry->Load();
    if (FAILED(hr)) {
        entry->Release();
        return hr == kENotFound ? MAPI_E_NOT_FOUND : hr;
    }
    ULONG t = MAPI_MAILUSER;
    {
        LPSPropValue v = nullptr;
        if (SUCCEEDED(HrGetOneProp(entry, PR_OBJECT_TYPE, &v))) {
            t = v->Value.ul;
            MAPIFreeBuffer(v);
        }
    }
    if (type) *type = t;
    *out = static_cast<IMailUser*>(entry);
    return S_OK;
}

// ---------------------------------------------------------------------------
// The address book.

class AddrBook : public ObjectBase<IAddrBook> {
public:
    explicit AddrBook(AbPtr st) : ObjectBase<IAddrBook>({&IID_IMAPIProp, &IID_IAddrBook}), st_(std::move(st)) {}

    NTX_STORE_PROP_UNSUPPORTED

    HRESULT GetProps(LPSPropTagArray tags, ULONG flags, ULONG* count, LPSPropValue* out) override {
        if (!count || !out) return MAPI_E_INVALID_PARAMETER;
        PropMap m, none;
        m.SetLong(PR_OBJECT_TYPE, MAPI_ADDRBOOK);
        return none.GetProps(tags, flags, count, out, &m);
    }
    HRESULT GetPropList(ULONG, LPSPropTagArray*) override { return MAPI_E_NO_SUPPORT; }
    HRESULT SetProps(ULONG, LPSPropValue, LPSPropProblemArray*) override { return MAPI_E_NO_ACCESS; }
    HRESULT DeleteProps(LPSPropTagArray, LPSPropProblemArray*) override { return MAPI_E_NO_ACCESS; }
    HRESULT SaveChanges(ULONG) override { return S_OK; }
    HRESULT OpenProperty(ULONG, LPCIID, ULONG, ULONG, LPUNKNOWN*) override { return MAPI_E_NO_SUPPORT; }

    HRESULT OpenEntry(ULONG cb, LPENTRYID eid, LPCIID, ULONG flags, ULONG* type, LPUNKNOWN* out) override {
        return openAbEntry(st_, cb, eid, flags, type, out);
    }
    HRESULT CompareEntryIDs(ULONG cb1, LPENTRYID e1, ULONG cb2, LPENTRYID e2, ULONG, ULONG* result) override {
        if (!result || !e1 || !e2) return MAPI_E_INVALID_PARAMETER;
        OneOffParts a, b;
        bool oa = parseOneOffEid(cb1, e1, &a), ob = parseOneOffEid(cb2, e2, &b);
        // One-offs are equal when type and address match in any case; the display name doesn't
        // count. A one-off compared with another sort of ID is simply unequal, so the second ID
        // isn't checked for being valid in that case.
        if (oa || ob) {
            *result = oa && ob && equalNoCase(a.type, b.type) && equalNoCase(a.address, b.address);
            return S_OK;
        }
        EntryId x, y;
        if (!ParseEntryId(e1, cb1, &x) || !ParseEntryId(e2, cb2, &y)) return MAPI_E_INVALID_ENTRYID;
        *result = SameEntry(x, y) ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT Advise(ULONG cb, LPENTRYID eid, ULONG mask, LPMAPIADVISESINK sink, ULONG* conn) override {
        if (!sink || !conn) return MAPI_E_INVALID_PARAMETER;
        return st_->advise.Advise(mask, sink, conn, eid, cb);
    }
    HRESULT Unadvise(ULONG conn) override { return st_->advise.Unadvise(conn); }
    HRESULT CreateOneOff(LPSTR name, LPSTR type, LPSTR address, ULONG flags, ULONG* cb, LPENTRYID* eid) override {
        return NtxMakeOneOffEntryID(name, type, address, flags, cb, eid);
    }
    HRESULT NewEntry(ULONG_PTR ui, ULONG, ULONG cbCont, LPENTRYID cont, ULONG cbTmpl, LPENTRYID tmpl, ULONG* cbNew,
                     LPENTRYID* newEid) override {
        if (!st_->pab) return MAPI_E_NO_SUPPORT;
        // A container size of 0 means the personal address book. Any other ID must name exactly
        // that container, since no other one can take new entries.
        if (cbCont && st_->pabObject(cbCont, cont) != st_->container) return MAPI_E_NO_SUPPORT;
        EntryId t;
        std::string kind = "generic";
        // Without a template the entry starts as an "Other Address". kind selects the form shown
        // by the editor, while tmplEid selects the values that CreateEntry presets.
        std::string tmplEid = MakeTemplateEid("oneoff");
        if (cbTmpl && tmpl) {
            if (!ParseEntryId(tmpl, cbTmpl, &t) || t.kind != EidKind::kTemplate) return MAPI_E_INVALID_ENTRYID;
            kind = equalNoCase(t.name, "norvel") ? "norvel" : "generic";
            tmplEid.assign(reinterpret_cast<const char*>(tmpl), cbTmpl);
        }
        // A temporary on the stack is enough: the new entry holds the shared state and not the
        // container, so it doesn't need this object afterwards.
        PabContainer c(st_);
        c.AddRef();
        LPMAPIPROP entry = nullptr;
        HRESULT hr = c.CreateEntry(static_cast<ULONG>(tmplEid.size()), (LPENTRYID)tmplEid.data(), 0, &entry);
        if (FAILED(hr)) return hr;
        Ref<IMAPIProp> e(entry);
        // The editor works on the unsaved entry. If it returns a failure, the save below is never
        // reached and the book stays unchanged.
        hr = CurrentMapiUi()->EditEntry(ui, kind, entry, false);
        if (FAILED(hr)) return hr;
        hr = entry->SaveChanges(KEEP_OPEN_READONLY);
        if (FAILED(hr)) return hr;
        if (cbNew && newEid) {
            LPSPropValue v = nullptr;
            // The entry ID exists only after SaveChanges, so it can't be fetched earlier. It is
            // copied into a buffer of its own, which the caller frees with MAPIFreeBuffer.
            hr = HrGetOneProp(entry, PR_ENTRYID, &v);
            if (FAILED(hr)) return hr;
            std::string id(reinterpret_cast<char*>(v->Value.bin.lpb), v->Value.bin.cb);
            MAPIFreeBuffer(v);
            hr = MAPIAllocateBuffer(static_cast<ULONG>(id.size()), reinterpret_cast<void**>(newEid));
            if (FAILED(hr)) return hr;
            std::memcpy(*newEid, id.data(), id.size());
            *cbNew = static_cast<ULONG>(id.size());
        }
        return S_OK;
    }
    HRESULT ResolveName(ULONG_PTR ui, ULONG flags, LPSTR caption, LPADRLIST list) override;
    HRESULT Address(ULONG_PTR* ui, LPADRPARM parms, LPADRLIST* list) override {
        if (!parms) return MAPI_E_INVALID_PARAMETER;
        return CurrentMapiUi()->AddressDialog(ui ? *ui : 0, parms, this, list);
    }
    HRESULT Details(ULONG_PTR* ui, LPFNDISMISS, LPVOID, ULONG cb, LPENTRYID eid, LPFNBUTTON, LPVOID, LPSTR,
                    ULONG) override {
        ULONG type = 0;
        LPUNKNOWN unk = nullptr;
        bool oneOff = isOneOffEid(cb, eid);
        HRESULT hr = openAbEntry(st_, cb, eid, MAPI_BEST_ACCESS, &type, &unk);
        if (FAILED(hr)) return hr;
        Ref<IUnknown> obj(unk);
        if (type != MAPI_MAILUSER && type != MAPI_DISTLIST) return MAPI_E_NO_SUPPORT;
        auto* prop = static_cast<IMAPIProp*>(static_cast<IMailUser*>(unk));
        std::string kind = oneOff ? "oneoff" : "generic";
        LPSPropValue t = nullptr;
        if (SUCCEEDED(HrGetOneProp(prop, PR_ADDRTYPE, &t))) {
            if (equalNoCase(t->Value.lpszA, "NORVEL")) kind = "norvel";
            MAPIFreeBuffer(t);
        }
        // oneOff is tested first and pab before readOnly(), so a one-off can be shown without any
        // book. Only a writable mail user is saved after the dialog; in the other cases the editor
        // is told to allow no changes.
        bool readOnly = oneOff || type == MAPI_DISTLIST || !st_->pab || st_->pab->readOnly();
        hr = CurrentMapiUi()->EditEntry(ui ? *ui : 0, kind, prop, readOnly);
        if (FAILED(hr)) return hr;
        return readOnly ? S_OK : prop->SaveChanges(0);
    }
    HRESULT RecipOptions(ULONG_PTR ui, ULONG, LPADRENTRY recip) override {
        if (!recip) return MAPI_E_INVALID_PARAMETER;
        std::string type;
        for (ULONG i = 0; i < recip->cValues; ++i)
            if (recip->rgPropVals[i].ulPropTag == PR_ADDRTYPE) type = recip->rgPropVals[i].Value.lpszA;
        bool oneOff = false;
        for (ULONG i = 0; i < recip->cValues; ++i)
            if (recip->rgPropVals[i].ulPropTag == PR_ENTRYID)
                oneOff = isOneOffEid(recip->rgPropVals[i].Value.bin.cb,
                                     reinterpret_cast<ENTRYID*>(recip->rgPropVals[i].Value.bin.lpb));
        // Options exist for NORVEL recipients and for one-offs. A recipient without PR_ENTRYID
        // leaves oneOff false, so it must have the NORVEL type to get a dialog.
        if (!equalNoCase(type, "NORVEL") && !oneOff) return MAPI_E_NO_SUPPORT;
        return CurrentMapiUi()->RecipientOptions(ui, recip);
    }
    HRESULT QueryDefaultRecipOpt(LPSTR, ULONG, ULONG*, LPSPropValue*) override { return MAPI_E_NO_SUPPORT; }
    HRESULT GetPAB(ULONG* cb, LPENTRYID* eid) override {
        if (!cb || !eid) return MAPI_E_INVALID_PARAMETER;
        *cb = 0;
        *eid = nullptr;
        // Having no personal address book is a normal state: the call succeeds with size 0 and a
        // NULL ID, and callers must test for that. GetDefaultDir behaves the same.
        if (!st_->pab) return S_OK;
        std::string e = st_->containerEid();
        HRESULT hr = MAPIAllocateBuffer(static_cast<ULONG>(e.size()), reinterpret_cast<void**>(eid));
        if (FAILED(hr)) return hr;
        std::memcpy(*eid, e.data(), e.size());
        *cb = static_cast<ULONG>(e.size());
        return S_OK;
    }
    HRESULT SetPAB(ULONG, LPENTRYID) override { return MAPI_E_NO_SUPPORT; }
    HRESULT GetDefaultDir(ULONG* cb, LPENTRYID* eid) override { return GetPAB(cb, eid); }
    HRESULT SetDefaultDir(ULONG, LPENTRYID) override { return MAPI_E_NO_SUPPORT; }
    HRESULT GetSearchPath(ULONG, LPSRowSet*) override { return MAPI_E_NO_SUPPORT; }
    HRESULT SetSearchPath(ULONG, LPSRowSet) override { return MAPI_E_NO_SUPPORT; }
    HRESULT PrepareRecips(ULONG, LPSPropTagArray, LPADRLIST) override { return S_OK; }

private:
    // Rows of the book whose display name is `name` (exact) or starts with it.
    HRESULT lookup(const std::string& name, std::vector<RowPtr>* exact, std::vector<RowPtr>* prefix) {
        if (!st_->pab) return S_OK;
        PabRows src(st_);
        std::vector<RowPtr> rows;
        HRESULT hr = src.Rows(rows);
        if (FAILED(hr)) return hr;
        for (auto& r : rows) {
            const SPropValue* d = r->Find(PR_DISPLAY_NAME);
            if (!d) continue;
            if (equalNoCase(d->Value.lpszA, name))
                exact->push_back(r);
            else if (prefixNoCase(d->Value.lpszA, name))
                prefix->push_back(r);
        }
        return S_OK;
    }
    AbPtr st_;
};

// The resolved values of one entry: the entry's other values, then these.
HRESULT replaceEntry(ADRENTRY& e, const std::vector<SPropValue>& add) {
    std::set<ULONG> replaced;
    for (const auto& v : add) replaced.insert(PROP_ID(v.ulPropTag));
    std::vector<SPropValue> all;
    for (ULONG i = 0; i < e.cValues; ++i)
        if (!replaced.count(PROP_ID(e.rgPropVals[i].ulPropTag)) && e.rgPropVals[i].ulPropTag != PR_NULL)
            all.push_back(e.rgPropVals[i]);
    all.insert(all.end(), add.begin(), add.end());
    LPSPropValue block = nullptr;
    // At least one element is allocated, so rgPropVals is a real buffer even when no values
    // remain.
    HRESULT hr = MAPIAllocateBuffer(static_cast<ULONG>(sizeof(SPropValue) * (all.size() ? all.size() : 1)),
                                    reinterpret_cast<void**>(&block));
    if (FAILED(hr)) return hr;
    for (size_t i = 0; i < all.size(); ++i) {
        // Strings and binaries are copied with block as their owner, so freeing that one buffer
        // frees them as well. The copy must come before the old array is freed, because all still
        // points into it.
        hr = CopyPropValue(block[i], all[i], block);
        if (FAILED(hr)) {
            MAPIFreeBuffer(block);
            return hr;
        }
    }
    MAPIFreeBuffer(e.rgPropVals);
    e.rgPropVals = block;
    e.cValues = static_cast<ULONG>(all.size());
    return S_OK;
}

// Handles each unresolved name in turn: text that is itself an address becomes a one-off, other
// text is looked up in the book, and the dialog settles what is left if MAPI_DIALOG is set.
// Entries that already have an entry ID are left alone.
HRESULT AddrBook::ResolveName(ULONG_PTR ui, ULONG flags, LPSTR caption, LPADRLIST list) {
    if (!list) return MAPI_E_INVALID_PARAMETER;
    if (flags & MAPI_UNICODE) return MAPI_E_BAD_CHARWIDTH;
    if (flags & ~(MAPI_DIALOG | AB_RESOLVE)) return MAPI_E_UNKNOWN_FLAGS;
    // Work out every entry first, so that a cancel leaves the list as it was.
    std::vector<std::pair<ULONG, std::vector<SPropValue>>> results;
    // One holder per list entry, sized in advance. The values in results are shallow copies whose
    // strings and binaries lie in these holders, so the holders must outlive the loop that applies
    // the results.
    std::vector<ValueHolder> holders(list->cEntries);
    std::vector<PropSet> keep;
    // Keeps the first unresolved name's error while the loop goes on. If the second of three names
    // is ambiguous, the first and third are still filled in and the call returns
    // MAPI_E_AMBIGUOUS_RECIP.
    HRESULT failure = S_OK;
    for (ULONG i = 0; i < list->cEntries; ++i) {
        ADRENTRY& e = list->aEntries[i];
        if (e.cValues && !e.rgPropVals) return MAPI_E_INVALID_PARAMETER;
        const SPropValue* name = nullptr;
        bool resolved = false;
        for (ULONG k = 0; k < e.cValues; ++k) {
            if (e.rgPropVals[k].ulPropTag == PR_ENTRYID) resolved = true;
            if (e.rgPropVals[k].ulPropTag == PR_DISPLAY_NAME) name = &e.rgPropVals[k];
        }
        if (resolved) continue;
        if (!name || !name->Value.lpszA || !*name->Value.lpszA) {
            if (failure == S_OK) failure = MAPI_E_NOT_FOUND;
            continue;
        }
        std::string text = name->Value.lpszA;
        std::string display, type, address;
        ValueHolder& h = holders[i];
        // Text in address form is taken as it stands and never looked up, so it resolves even
        // without a book. With no name in it, the address serves as the display name.
        if (ntx::mapi::NtxParseOneOff(text, &display, &type, &address)) {
            if (display.empty()) display = address;
            ULONG cb = 0;
            LPENTRYID eid = nullptr;
            HRESULT hr = NtxMakeOneOffEntryID(display.c_str(), type.c_str(), address.c_str(), 0, &cb, &eid);
            if (FAILED(hr)) return hr;
            h.AddBinary(PR_ENTRYID, std::string(reinterpret_cast<char*>(eid), cb));
            MAPIFreeBuffer(eid);
            h.AddString(PR_DISPLAY_NAME, display);
            h.AddString(PR_ADDRTYPE, type);
            h.AddString(PR_EMAIL_ADDRESS, address);
            h.AddLong(PR_OBJECT_TYPE, MAPI_MAILUSER);
            h.AddLong(PR_DISPLAY_TYPE, DT_MAILUSER);
            std::string key = SearchKeyOf(type, address);
            h.AddBinary(PR_SEARCH_KEY, std::string(key.c_str(), key.size() + 1));
            results.emplace_back(i, h.Values());
            continue;
        }
        std::vector<RowPtr> exact, prefix;
        HRESULT hr = lookup(text, &exact, &prefix);
        if (FAILED(hr)) return hr;
        // Prefix matches count only when no name matches exactly. With "Ann" and "Anna" in the
        // book, "ann" resolves to "Ann" at once; with "Anna" and "Annette" it has two candidates
        // and needs the dialog or fails as ambiguous.
        std::vector<RowPtr> candidates = !exact.empty() ? exact : prefix;
        RowPtr pick;
        if (candidates.size() == 1) {
            pick = candidates[0];
        } else if (flags & MAPI_DIALOG) {
            size_t chosen = 0;
            std::vector<RowPtr> offer = candidates;
            if (offer.empty()) {
                // Nothing matches: the whole book is offered.
                std::vector<RowPtr> all;
                if (st_->pab) {
                    PabRows src(st_);
                    src.Rows(all);
                }
                offer = all;
            }
            hr = CurrentMapiUi()->ChooseName(ui, caption ? caption : "Address Choices", text, offer, &chosen);
            if (FAILED(hr)) return hr;  // the user's cancel: nothing changed
            // Also covers an empty offer, where chosen is still 0 and no row exists to pick.
            if (chosen >= offer.size()) return MAPI_E_USER_CANCEL;
            pick = offer[chosen];
        } else {
            if (failure == S_OK) failure = candidates.empty() ? MAPI_E_NOT_FOUND : MAPI_E_AMBIGUOUS_RECIP;
            continue;
        }
        // Only the values that identify and address a recipient are taken over; the entry's phone
        // numbers and other details stay in the book. Values missing from the row are skipped.
        for (ULONG tag : {PR_ENTRYID, PR_DISPLAY_NAME, PR_ADDRTYPE, PR_EMAIL_ADDRESS, PR_OBJECT_TYPE,
                          PR_DISPLAY_TYPE, PR_SEARCH_KEY}) {
            const SPropValue* v = pick->Find(tag);
            if (v) {
                DbValue d;
                if (ToDb(*v, &d)) h.Add(d);
            }
        }
        results.emplace_back(i, h.Values());
    }
    // Reached only when no name was cancelled and no call failed, so this is the first point at
    // which the caller's list changes.
    for (auto& [i, vals] : results) {
        HRESULT hr = replaceEntry(list->aEntries[i], vals);
        if (FAILED(hr)) return hr;
    }
    return failure;
}

// ---------------------------------------------------------------------------

std::mutex g_pabMu;
// Books open in this process, guarded by g_pabMu. Weak pointers let several address books share
// one Db yet close it when the last of them goes.
std::map<std::string, std::weak_ptr<Db>> g_pabs;

// Finds the container through its special number 1 or creates it, so it can run at every start. It
// must run inside a write transaction: the lookup and the create then can't be split by another
// process that would make a second container.
HRESULT ensureContainer(Tx& tx, int64_t* container) {
    HRESULT h = tx.FindSpecial(1, container);
    if (h != kENotFound) return h;
    h = tx.Create(0, kKindContainer, 0, 0, container);
    if (FAILED(h)) return h;
    h = tx.SetSpecial(*container, 1);
    if (FAILED(h)) return h;
    DbValue v;
    v.tag = PR_DISPLAY_NAME;
    v.data = kPabName;
    return tx.PutProp(*container, v);
}

HRESULT openPab(const std::string& path, std::shared_ptr<Db>* out, std::string* why) {
    // Held during Db::Open too, so two threads asking for the same path don't both open it.
    std::lock_guard<std::mutex> g(g_pabMu);
    // The process ID is part of the key because a forked child inherits this map. An SQLite
    // connection must not be carried across a fork, so the child misses the parent's entry and
    // opens the file for itself.
    std::string key = std::to_string(::getpid()) + ":" + path;
    auto it = g_pabs.find(key);
    if (it != g_pabs.end()) *out = it->second.lock();
    // An expired entry gives a null pointer and falls through to a new open, which replaces it.
    // Callers must pass an empty pointer, since one already set would be returned as it is.
    if (*out) return S_OK;
    HRESULT hr = Db::Open(path, FileKind::kPab, OpenOptions{}, out, why);
    if (FAILED(hr)) return hr;
    g_pabs[key] = *out;
    return S_OK;
}

HRESULT MakeAddressBook(const AddressBookContext& ctx, LPADRBOOK* out) {
    if (!out) return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    auto st = std::make_shared<AbState>();
    st->ctx = ctx;
    // Without an "MSPST AB" service the loop leaves pab null and the address book still works for
    // one-offs. If the service is there but has no path or can't be opened, the whole call fails
    // and no address book is returned.
    for (const auto& svc : ctx.services) {
        if (svc.serviceName != "MSPST AB") continue;
        std::string path = svc.config.String(PR_PAB_PATH);
        if (path.empty()) return MAPI_E_UNCONFIGURED;
        std::string why;
        HRESULT hr = openPab(path, &st->pab, &why);
        if (FAILED(hr)) {
            Log("personal address book " + path + ": " + why);
            return hr;
        }
        hr = st->pab->Write([&](Tx& tx) { return ensureContainer(tx, &st->container); });
        if (FAILED(hr)) return hr;
        break;  // one personal address book
    }
    *out = new AddrBook(st);
    return S_OK;
}

// Registers the factory during static initialization, so this object has to be linked in for the
// address book to be available.
AddressBookRegistrar g_registrar(&MakeAddressBook);

}  // namespace

namespace testing {

// Puts a distribution list into a book directly, because CreateEntry leads only to mail users. It
// shares the Db with any address book open on the same path in this process. The list has a name
// and type but no members.
HRESULT AddPabDistList(const std::string& path, const std::string& name) {
    std::shared_ptr<Db> db;
    std::string why;
    HRESULT hr = openPab(path, &db, &why);
    if (FAILED(hr)) return hr;
    return db->Write([&](Tx& tx) -> HRESULT {
        int64_t container = 0, id = 0;
        HRESULT h = ensureContainer(tx, &container);
        if (SUCCEEDED(h)) h = tx.Create(container, kKindDistList, 0, 0, &id);
        if (FAILED(h)) return h;
        for (auto& [tag, text] : {std::pair<ULONG, std::string>{PR_DISPLAY_NAME, name}, {PR_ADDRTYPE, "MAPIPDL"}}) {
            DbValue v;
            v.tag = tag;
            v.data = text;
            h = tx.PutProp(id, v);
            if (FAILED(h)) return h;
        }
        // Logged in the same transaction as the create, like the changes made by SaveChanges and
        // DeleteEntries, so the list appears in the change log together with its row.
        return tx.Log(id, container, kKindDistList, kEvCreated);
    });
}

}  // namespace testing

}  // namespace ntx::mapi::store
