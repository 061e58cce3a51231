// The message store provider "MSPST MS": one SQLite file per store with the
// special folders, folders, transacted messages with recipients and
// attachments, property streams and the outgoing queue.
#include "entryid.h"
#include "mapitags.h"
#include "mapiutil.h"
#include "mapix.h"
#include "object_db.h"
#include "prop_methods.h"
#include "table_sources.h"
#include "prop_stream.h"
#include "provider.h"
#include "store_values.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#ifndef PR_CONTAINER_HIERARCHY
// Defined here only when the headers have not done so. Folder::OpenProperty matches these tags by
// property ID to hand out its two tables.
#define PR_CONTAINER_HIERARCHY PROP_TAG(PT_OBJECT, 0x360E)
#endif
#ifndef PR_CONTAINER_CONTENTS
#define PR_CONTAINER_CONTENTS PROP_TAG(PT_OBJECT, 0x360F)
#endif

namespace ntx::mapi::store {

namespace {

// Special folders (objects.special).
enum Special : int {
    // The codes are stored in the file through SetSpecial, so renumbering them would lose the
    // special folders of existing stores. 0 marks an ordinary folder, and ensureSpecials uses the
    // codes as indexes into an array of eight.
    kSpRoot = 1,
    kSpSubtree = 2,
    kSpInbox = 3,
    kSpOutbox = 4,
    kSpSent = 5,
    kSpDeleted = 6,
};

// `parent` is the code of another special folder, not a row id; 0 means the folder has no parent.
// An empty name means that no display name is stored.
struct SpecialDef {
    int code;
    int parent;
    const char* name;
};
// A parent must come before its children, because ensureSpecials looks up the parent's row id
// among the entries it has already handled.
const SpecialDef kSpecials[] = {
    {kSpRoot, 0, ""},
    {kSpSubtree, kSpRoot, "Top of Personal Folders"},
    {kSpInbox, kSpSubtree, "Inbox"},
    {kSpOutbox, kSpSubtree, "Outbox"},
    {kSpSent, kSpSubtree, "Sent Items"},
    {kSpDeleted, kSpSubtree, "Deleted Items"},
};

// The default capabilities of a store. The configuration can replace the whole mask in MakeStore,
// and the sort bit decides in makeTable whether tables offer sorting. The read-only bit is not
// part of it; storeProps adds that when it reports the mask.
constexpr ULONG kSupportMask = STORE_ENTRYID_UNIQUE | STORE_MODIFY_OK | STORE_CREATE_OK | STORE_ATTACH_OK |
                               STORE_OLE_OK | STORE_SUBMIT_OK | STORE_NOTIFY_OK | STORE_MV_PROPS_OK |
                               STORE_RESTRICTION_OK | STORE_SORT_OK | STORE_RTF_OK;

// Compares the names of sibling folders. Only the letters a to z are folded, so "Inbox" and
// "INBOX" collide, while names that differ in the case of an accented letter count as different.
bool equalNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x -= 32;
        if (y >= 'a' && y <= 'z') y -= 32;
        if (x != y) return false;
    }
    return true;
}

// The instance key of a folder or message row: the object id as eight bytes, low byte first. It
// depends on nothing but the id, so a row keeps its key each time the table is read again.
std::string keyOf(int64_t id) {
    std::string k(8, '\0');
    for (int i = 0; i < 8; ++i) k[i] = static_cast<char>((static_cast<uint64_t>(id) >> (8 * i)) & 0xFF);
    return k;
}

// The four-byte counterpart of keyOf, for recipients and attachments, whose row ids and numbers
// are unique only within their message.
std::string keyOf32(ULONG n) {
    std::string k(4, '\0');
    for (int i = 0; i < 4; ++i) k[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
    return k;
}

// Copies an entry ID into a MAPI buffer that the caller owns and frees with MAPIFreeBuffer. An
// empty ID still allocates one byte, and on failure neither output is touched.
HRESULT dupEntryId(const std::string& eid, ULONG* cb, LPENTRYID* out) {
    void* p = nullptr;
    SCODE sc = MAPIAllocateBuffer(static_cast<ULONG>(eid.size() ? eid.size() : 1), &p);
    if (FAILED(sc)) return sc;
    std::memcpy(p, eid.data(), eid.size());
    *cb = static_cast<ULONG>(eid.size());
    *out = static_cast<LPENTRYID>(p);
    return S_OK;
}

// Compares property IDs only and ignores the type half of the tag, so asking for a computed
// property under another type still finds it in the list.
bool isTagIn(ULONG tag, std::initializer_list<ULONG> tags) {
    for (ULONG t : tags)
        if (PROP_ID(t) == PROP_ID(tag)) return true;
    return false;
}

// Properties of a message that a caller may not set or delete. PR_MESSAGE_FLAGS is left out on
// purpose, because Message::SetProps accepts it until the first save. The size and the three
// display lists are on the list, yet save() stores them itself for the tables.
bool messageComputed(ULONG tag) {
    return isTagIn(tag, {PR_ENTRYID, PR_PARENT_ENTRYID, PR_STORE_ENTRYID, PR_OBJECT_TYPE, PR_INSTANCE_KEY,
                         PR_RECORD_KEY, PR_MESSAGE_SIZE, PR_HASATTACH, PR_DISPLAY_TO, PR_DISPLAY_CC,
                         PR_DISPLAY_BCC, PR_CREATION_TIME, PR_LAST_MODIFICATION_TIME, PR_ACCESS,
                         PR_ACCESS_LEVEL, PR_MESSAGE_RECIPIENTS, PR_MESSAGE_ATTACHMENTS, PR_STORE_SUPPORT_MASK});
}

// The same rule for attachments: their number, size and access level follow from the object's
// state, so SetProps and DeleteProps refuse to take them from the caller.
bool attachComputed(ULONG tag) {
    return isTagIn(tag, {PR_ATTACH_NUM, PR_ATTACH_SIZE, PR_OBJECT_TYPE, PR_INSTANCE_KEY, PR_RECORD_KEY,
                         PR_ACCESS, PR_ACCESS_LEVEL});
}

// The same rule for folders. PR_DISPLAY_NAME is not listed, so it can be set, but Folder::SetProps
// checks it against the siblings first and Folder::DeleteProps passes over it.
bool folderComputed(ULONG tag) {
    return isTagIn(tag, {PR_ENTRYID, PR_PARENT_ENTRYID, PR_OBJECT_TYPE, PR_CONTENT_COUNT, PR_CONTENT_UNREAD,
                         PR_SUBFOLDERS, PR_FOLDER_TYPE, PR_DEPTH, PR_STORE_ENTRYID, PR_RECORD_KEY,
                         PR_INSTANCE_KEY, PR_ACCESS, PR_ACCESS_LEVEL});
}

// The state of one opened store file, shared by all its objects.
struct StoreState : std::enable_shared_from_this<StoreState> {
    // May be shared with other StoreState objects, because openDb hands out one Db per path and
    // mode. Two folders are therefore compared by this pointer, not by their state.
    std::shared_ptr<Db> db;
    ServiceContext ctx;
    bool readOnly = false;
    ULONG supportMask = kSupportMask;
    // The entry ID that the service context gave this store. It can be empty, and then
    // PR_STORE_ENTRYID is left out of the property lists.
    std::string storeEid;
    TableSources tables;
    AdviseList advise;

    // The provider UID of an object's ID is the GUID of the file itself, which lets parse() tell
    // its own objects from those of another store.
    std::string eid(int64_t id) const { return MakeObjectEid(db->guid(), id); }
    MAPIUID uid() const {
        MAPIUID u;
        std::memcpy(u.ab, db->guid().data(), 16);
        return u;
    }
    // The object id of an entry ID of this store; 0 for the root (cb 0).
    HRESULT parse(ULONG cb, const ENTRYID* eid, int64_t* id) const {
        if (cb == 0) {
            int64_t root = 0;
            HRESULT hr = db->Read([&](Tx& tx) { return tx.FindSpecial(kSpRoot, &root); });
            *id = root;
            return hr;
        }
        EntryId e;
        // Bytes that cannot be parsed are an invalid ID, while a sound ID of another kind or
        // another store is merely not found. The UID test matters because object ids are small
        // numbers that would otherwise match some unrelated object of this file.
        if (!eid || !ParseEntryId(eid, cb, &e)) return MAPI_E_INVALID_ENTRYID;
        if (e.kind != EidKind::kObject || e.uid != db->guid()) return MAPI_E_NOT_FOUND;
        *id = e.objectId;
        return S_OK;
    }
    // The watch callback holds a bare `this`, so the tables are stopped here, before the members
    // are destroyed.
    ~StoreState() { tables.Stop(); }
    // Changes of other processes reach the tables and sinks of this one.
    void ensureWatch() {
        // weak_from_this needs the state to be owned by a shared_ptr, as it is when MakeStore
        // creates it. The weak reference lets the watcher know of the state without keeping it
        // alive.
        tables.Watch(db, weak_from_this(), [this](const std::vector<ChangeRow>& rows) { fireChanges(rows); });
    }
    // Registers a table's row source so that commits make it read again. The watch is set up
    // first, which is also what brings in changes made by other processes.
    void addSource(const std::shared_ptr<RowSource>& s) {
        ensureWatch();
        tables.Add(s);
    }
    // After a commit: tables re-read (no lock of ours held by the caller).
    void changed() { tables.Changed(); }
    // Turns rows of the change log into notifications. New mail takes its own path because its
    // notification carries the message class and flags. An event that is not new mail, created,
    // deleted or moved is reported as modified, and a kind other than folder as a message.
    void fireChanges(const std::vector<ChangeRow>& rows) {
        if (advise.Empty()) return;
        for (const auto& c : rows) {
            if (c.event == kEvNewMail) {
                fireNewMail(c.object, c.parent);
                continue;
            }
            ULONG ev = c.event == kEvCreated ? fnevObjectCreated
                       : c.event == kEvDeleted ? fnevObjectDeleted
                       : c.event == kEvMoved ? fnevObjectMoved
                                              : fnevObjectModified;
            fireObject(ev, c.object, c.parent, c.kind == kKindFolder ? MAPI_FOLDER : MAPI_MESSAGE);
        }
    }
    // fnevNewMail for a message of the file, with its class and flags.
    void fireNewMail(int64_t id, int64_t parent) {
        ObjRow row;
        DbValue cls;
        // The row and its class are read in one transaction. A message without a readable class is
        // announced as "IPM", but if the row itself cannot be read nothing is fired.
        HRESULT hr = db->Read([&](Tx& tx) {
            HRESULT h = tx.Get(id, &row);
            if (SUCCEEDED(h) && FAILED(tx.Prop(id, PR_MESSAGE_CLASS, 1024, &cls))) cls.data = "IPM";
            return h;
        });
        if (FAILED(hr)) return;
        // A `parent` of 0 means the caller does not know the folder, as in NotifyNewMail, and the
        // row's own parent is used. The notification points into `e`, `p` and `cls`, so its
        // pointers are good only while this call runs.
        std::string e = eid(id), p = eid(parent ? parent : row.parent);
        NOTIFICATION n{};
        n.ulEventType = fnevNewMail;
        n.info.newmail.cbEntryID = static_cast<ULONG>(e.size());
        n.info.newmail.lpEntryID = reinterpret_cast<LPENTRYID>(e.data());
        n.info.newmail.cbParentID = static_cast<ULONG>(p.size());
        n.info.newmail.lpParentID = reinterpret_cast<LPENTRYID>(p.data());
        n.info.newmail.lpszMessageClass = cls.data.data();
        n.info.newmail.ulMessageFlags = row.flags;
        advise.Fire(1, &n);
    }
    // Tells the sinks of this process about one object. A `parent` of 0 gives an empty parent ID
    // with a null pointer. The object's own ID is passed to Fire as well, next to the notification
    // that points at the same bytes.
    void fireObject(ULONG event, int64_t id, int64_t parent, ULONG objType) {
        if (advise.Empty()) return;
        std::string e = eid(id), p = parent ? eid(parent) : std::string();
        NOTIFICATION n{};
        n.ulEventType = event;
        n.info.obj.cbEntryID = static_cast<ULONG>(e.size());
        n.info.obj.lpEntryID = reinterpret_cast<LPENTRYID>(e.data());
        n.info.obj.ulObjType = objType;
        n.info.obj.cbParentID = static_cast<ULONG>(p.size());
        n.info.obj.lpParentID = p.empty() ? nullptr : reinterpret_cast<LPENTRYID>(p.data());
        advise.Fire(1, &n, e.data(), static_cast<ULONG>(e.size()));
    }
};

using StatePtr = std::shared_ptr<StoreState>;

// Creates the special folders that are missing. Answers the valid mask.
HRESULT ensureSpecials(Tx& tx, ULONG* mask) {
    // Indexed by special code. Slot 0 stays 0, the parent id that the root is created with.
    int64_t ids[8] = {0};
    for (const auto& s : kSpecials) {
        int64_t id = 0;
        HRESULT hr = tx.FindSpecial(s.code, &id);
        // Only the folders that are not there are created, so running this on a complete store
        // changes nothing, and a store that has lost one gets it back. Any other lookup error ends
        // the call.
        if (hr == kENotFound) {
            hr = tx.Create(s.parent ? ids[s.parent] : 0, kKindFolder, 0, 0, &id);
            if (FAILED(hr)) return hr;
            hr = tx.SetSpecial(id, s.code);
            if (FAILED(hr)) return hr;
            // The root has an empty name in the table and gets no stored display name.
            if (*s.name) {
                DbValue v;
                v.tag = PR_DISPLAY_NAME;
                v.data = s.name;
                hr = tx.PutProp(id, v);
                if (FAILED(hr)) return hr;
            }
        } else if (FAILED(hr)) {
            return hr;
        }
        ids[s.code] = id;
    }
    if (mask)
        *mask = FOLDER_IPM_SUBTREE_VALID | FOLDER_IPM_INBOX_VALID | FOLDER_IPM_OUTBOX_VALID |
                FOLDER_IPM_WASTEBASKET_VALID | FOLDER_IPM_SENTMAIL_VALID;
    return S_OK;
}

// ---------------------------------------------------------------------------
// Rows of folders and messages for the tables.

HRESULT folderCounts(Tx& tx, int64_t id, LONG* count, LONG* unread, bool* subfolders) {
    // Counts direct children only, over all kinds in one read. Three messages of which one has the
    // read flag, plus one subfolder, give a count of 3, 2 unread and `subfolders` true.
    std::vector<ObjRow> kids;
    HRESULT hr = tx.Children(id, 0, &kids);
    if (FAILED(hr)) return hr;
    *count = 0;
    *unread = 0;
    *subfolders = false;
    for (const auto& k : kids) {
        if (k.kind == kKindMessage) {
            ++*count;
            if (!(k.flags & MSGFLAG_READ)) ++*unread;
        } else if (k.kind == kKindFolder) {
            *subfolders = true;
        }
    }
    return S_OK;
}

// Computed folder values into `h`.
HRESULT addFolderComputed(Tx& tx, const StoreState& st, const ObjRow& row, ValueHolder& h, LONG depth, bool table) {
    LONG count, unread;
    bool sub;
    HRESULT hr = folderCounts(tx, row.id, &count, &unread, &sub);
    if (FAILED(hr)) return hr;
    h.AddBinary(PR_ENTRYID, st.eid(row.id));
    // The root has no parent row, so it simply lacks a parent entry ID instead of carrying one
    // that names object 0.
    if (row.parent) h.AddBinary(PR_PARENT_ENTRYID, st.eid(row.parent));
    h.AddLong(PR_OBJECT_TYPE, MAPI_FOLDER);
    h.AddLong(PR_CONTENT_COUNT, count);
    h.AddLong(PR_CONTENT_UNREAD, unread);
    h.AddBool(PR_SUBFOLDERS, sub);
    h.AddLong(PR_FOLDER_TYPE, row.special == kSpRoot ? FOLDER_ROOT : FOLDER_GENERIC);
    h.AddBinary(PR_RECORD_KEY, st.eid(row.id));
    if (!st.storeEid.empty()) h.AddBinary(PR_STORE_ENTRYID, st.storeEid);
    h.AddLong(PR_ACCESS_LEVEL, st.readOnly ? 0 : MAPI_MODIFY);
    // The instance key and depth make sense only for a table row; an open folder is asked for its
    // properties with `table` false and does not get them.
    if (table) {
        h.AddBinary(PR_INSTANCE_KEY, keyOf(row.id));
        h.AddLong(PR_DEPTH, depth);
    }
    return S_OK;
}

// Builds the values that come straight from the object row. The attachment bit was set by the last
// save, so no attachments are read for a row. The size and display lists are not here; they reach
// the row through addStored.
HRESULT addMessageComputed(const StoreState& st, const ObjRow& row, ValueHolder& h, bool table) {
    h.AddBinary(PR_ENTRYID, st.eid(row.id));
    h.AddBinary(PR_PARENT_ENTRYID, st.eid(row.parent));
    h.AddLong(PR_OBJECT_TYPE, MAPI_MESSAGE);
    h.AddBinary(PR_RECORD_KEY, st.eid(row.id));
    if (!st.storeEid.empty()) h.AddBinary(PR_STORE_ENTRYID, st.storeEid);
    h.AddLong(PR_MESSAGE_FLAGS, static_cast<LONG>(row.flags));
    h.AddBool(PR_HASATTACH, (row.flags & MSGFLAG_HASATTACH) != 0);
    h.AddTime(PR_CREATION_TIME, row.created);
    h.AddTime(PR_LAST_MODIFICATION_TIME, row.modified);
    if (table) h.AddBinary(PR_INSTANCE_KEY, keyOf(row.id));
    return S_OK;
}

// Stored values of one object into `h` (small ones only; a value whose tag
// is already in the holder is skipped).
HRESULT addStored(Tx& tx, int64_t id, ValueHolder& h) {
    std::vector<DbValue> vals;
    HRESULT hr = tx.Props(id, kTableValueMax, &vals);
    if (FAILED(hr)) return hr;
    // Collects the property IDs already in the holder so that computed values win over stored
    // ones. That is why the computed values must be added before this is called.
    std::set<ULONG> have;
    for (const auto& v : h.Values()) have.insert(PROP_ID(v.ulPropTag));
    for (const auto& v : vals) {
        // Values marked as big are left out of table rows; a caller has to open the object to read
        // them.
        if (v.big || have.count(PROP_ID(v.tag))) continue;
        h.Add(v);
    }
    return S_OK;
}

class FolderRows : public RowSource {
public:
    // One class serves both tables of a folder. With `hierarchy` false the rows are the messages
    // in the folder and `deep` plays no part. With it true the rows are subfolders, and `deep`
    // adds the levels below.
    FolderRows(StatePtr st, int64_t folder, bool hierarchy, bool deep)
        : st_(std::move(st)), folder_(folder), hierarchy_(hierarchy), deep_(deep) {}
    HRESULT Rows(std::vector<RowPtr>& out) override {
        out.clear();
        // All rows are read in a single transaction, so a table never mixes the state before and
        // after somebody's commit.
        return st_->db->Read([&](Tx& tx) -> HRESULT {
            if (!hierarchy_) {
                std::vector<ObjRow> kids;
                HRESULT hr = tx.Children(folder_, kKindMessage, &kids);
                if (FAILED(hr)) return hr;
                for (const auto& k : kids) {
                    ValueHolder h;
                    addMessageComputed(*st_, k, h, true);
                    hr = addStored(tx, k.id, h);
                    if (FAILED(hr)) return hr;
                    if (auto r = Row::Make(static_cast<ULONG>(h.Values().size()), h.Values().data())) out.push_back(r);
                }
                return S_OK;
            }
            return walk(tx, folder_, 0, out);
        });
    }

private:
    // Lists each folder before its own subfolders. If the folder holds A and C, and A holds B, a
    // deep walk gives A at depth 0, B at 1 and C at 0, the order a client needs to draw the tree
    // from PR_DEPTH.
    HRESULT walk(Tx& tx, int64_t parent, LONG depth, std::vector<RowPtr>& out) {
        std::vector<ObjRow> kids;
        HRESULT hr = tx.Children(parent, kKindFolder, &kids);
        if (FAILED(hr)) return hr;
        for (const auto& k : kids) {
            ValueHolder h;
            hr = addFolderComputed(tx, *st_, k, h, depth, true);
            if (FAILED(hr)) return hr;
            hr = addStored(tx, k.id, h);
            if (FAILED(hr)) return hr;
            if (auto r = Row::Make(static_cast<ULONG>(h.Values().size()), h.Values().data())) out.push_back(r);
            // Bounds the recursion. A folder at depth 63 is still opened up and its children
            // appear at depth 64, but nothing below those is listed.
            if (deep_ && depth < 64) {
                hr = walk(tx, k.id, depth + 1, out);
                if (FAILED(hr)) return hr;
            }
        }
        return S_OK;
    }
    StatePtr st_;
    int64_t folder_;
    bool hierarchy_, deep_;
};

// Rows of the outgoing queue, in the order in which QueueList returns the ids. They are built just
// like the rows of a contents table, so a message looks the same in both.
class QueueRows : public RowSource {
public:
    explicit QueueRows(StatePtr st) : st_(std::move(st)) {}
    HRESULT Rows(std::vector<RowPtr>& out) override {
        out.clear();
        return st_->db->Read([&](Tx& tx) -> HRESULT {
            std::vector<int64_t> q;
            HRESULT hr = tx.QueueList(&q);
            if (FAILED(hr)) return hr;
            for (int64_t id : q) {
                ObjRow row;
                // A queue entry whose message cannot be read is passed over, so that one bad entry
                // does not hide the rest of the queue.
                if (FAILED(tx.Get(id, &row))) continue;
                ValueHolder h;
                addMessageComputed(*st_, row, h, true);
                hr = addStored(tx, id, h);
                if (FAILED(hr)) return hr;
                if (auto r = Row::Make(static_cast<ULONG>(h.Values().size()), h.Values().data())) out.push_back(r);
            }
            return S_OK;
        });
    }

private:
    StatePtr st_;
};

// Wraps one COM reference in a shared_ptr whose deleter releases it, so code that knows nothing of
// the interface can keep the object alive. The deleter casts from void back to the same T, so the
// pointer must go in as exactly that type.
template <class T>
std::shared_ptr<void> keepRef(T* obj) {
    obj->AddRef();
    return std::shared_ptr<void>(obj, [](void* p) { static_cast<T*>(p)->Release(); });
}

// Creates a table over `src`. `keep` is held through the options: the tables of a message pass a
// reference to the message, while folder and queue tables pass null because their row sources
// already hold the state.
HRESULT makeTable(const StatePtr& st, std::shared_ptr<RowSource> src, std::vector<ULONG> cols,
                  std::shared_ptr<void> keep, LPMAPITABLE* out) {
    TableOptions opt;
    opt.defaultColumns = std::move(cols);
    opt.sortSupported = (st->supportMask & STORE_SORT_OK) != 0;
    opt.keepAlive = std::move(keep);
    return CreateTable(std::move(src), opt, out);
}


class Store;
class Folder;
class Message;

HRESULT openObject(const StatePtr& st, Store* store, int64_t id, ULONG flags, ULONG* type, LPUNKNOWN* out);

// ---------------------------------------------------------------------------
// Attachments.

struct AttachData {
    int64_t dbId = 0;  // 0: not in the file yet
    // The attachment's property set as the message sees it, which is the last set committed by an
    // open attachment, not what that attachment is still editing.
    WorkingProps props;
    // Set by CommitAttach and cleared by a successful save. A save writes an attachment only if it
    // is dirty or has no row yet.
    bool dirty = false;
};

class Attach;

// ---------------------------------------------------------------------------
// Messages.

class Message : public ObjectBase<IMessage> {
public:
    Message(StatePtr st, int64_t folder, int64_t id, bool modify)
        : ObjectBase<IMessage>({&IID_IMAPIProp, &IID_IMessage}),
          st_(std::move(st)),
          folder_(folder),
          id_(id),
          modify_(modify),
          recipSource_(std::make_shared<MemoryRowSource>()),
          attachSource_(std::make_shared<MemoryRowSource>()) {
        // The flags of a message that has never been saved. For an existing one Load replaces them
        // with those of its row.
        flags_ = MSGFLAG_READ | MSGFLAG_UNSENT;
    }

    // Fills the members from one read transaction, so properties, recipients and attachments
    // belong to the same state. It takes no lock because the object has not been handed out yet.
    // The caller must follow it with Init, which fills the tables.
    HRESULT Load() {
        return st_->db->Read([&](Tx& tx) -> HRESULT {
            ObjRow row;
            HRESULT hr = tx.Get(id_, &row);
            if (FAILED(hr)) return hr;
            if (row.kind != kKindMessage) return MAPI_E_NOT_FOUND;
            folder_ = row.parent;
            // Remembered for save(), which compares it with the row to find out whether somebody
            // else has changed the message since.
            version_ = row.version;
            flags_ = row.flags;
            created_ = row.created;
            modified_ = row.modified;
            hr = props_.Load(tx, id_, messageComputed, nullptr);
            if (FAILED(hr)) return hr;
            std::vector<ObjRow> kids;
            hr = tx.Children(id_, 0, &kids);
            if (FAILED(hr)) return hr;
            for (const auto& k : kids) {
                if (k.kind == kKindRecipient) {
                    WorkingProps w;
                    hr = w.Load(tx, k.id, nullptr, nullptr);
                    if (FAILED(hr)) return hr;
                    // The row id is kept in the recipient's object row, not among its properties,
                    // and is put back here. Rows 1, 2 and 5 leave the next id at 6, so a recipient
                    // added later cannot clash with an existing one.
                    w.values.SetLong(PR_ROWID, static_cast<LONG>(k.num));
                    recips_.push_back(std::move(w.values));
                    nextRowId_ = std::max<ULONG>(nextRowId_, static_cast<ULONG>(k.num) + 1);
                } else if (k.kind == kKindAttach) {
                    AttachData a;
                    a.dbId = k.id;
                    hr = a.props.Load(tx, k.id, attachComputed, nullptr);
                    if (FAILED(hr)) return hr;
                    attachments_[static_cast<ULONG>(k.num)] = std::move(a);
                    // Like the recipient ids, but attachment numbers start at 0: with numbers 0
                    // and 3 in the file the next new attachment gets 4.
                    nextAttach_ = std::max<ULONG>(nextAttach_, static_cast<ULONG>(k.num) + 1);
                }
            }
            // A message counts as submitted as long as it is in the outgoing queue; openObject
            // uses this to refuse write access.
            hr = tx.QueueHas(id_, &submitted_);
            return hr;
        });
    }
    // Publishes the loaded or empty lists to the two in-memory row sources. Each refresh takes the
    // mutex itself, so it must not be called with the mutex held.
    void Init() {
        refreshRecipients();
        refreshAttachments();
    }
    bool Submitted() const { return submitted_; }

    // IMAPIProp
    NTX_STORE_PROP_UNSUPPORTED

    HRESULT GetProps(LPSPropTagArray tags, ULONG flags, ULONG* count, LPSPropValue* out) override {
        if (!count || !out) return MAPI_E_INVALID_PARAMETER;
        std::lock_guard<std::mutex> g(mu_);
        // Rebuilt on every call, so size, attachment flag and display lists reflect edits that
        // have not been saved yet.
        PropMap computed = computedLocked();
        return props_.GetProps(tags, flags, count, out, &computed);
    }
    HRESULT GetPropList(ULONG flags, LPSPropTagArray* out) override {
        std::lock_guard<std::mutex> g(mu_);
        PropMap computed = computedLocked();
        return props_.values.GetPropList(flags, out, &computed);
    }
    HRESULT SetProps(ULONG n, LPSPropValue vals, LPSPropProblemArray* problems) override {
        std::lock_guard<std::mutex> g(mu_);
        if (HRESULT hr = writableLocked(); FAILED(hr)) return hr;
        bool saved = id_ != 0;
        // The flags property turns read-only once the message has a row. Before that the caller
        // may set it, as happens when a received message is built.
        auto isComputed = [saved](ULONG tag) {
            return messageComputed(tag) || (saved && PROP_ID(tag) == PROP_ID(PR_MESSAGE_FLAGS));
        };
        if (!vals && n) return MAPI_E_INVALID_PARAMETER;
        // Message flags before the first save are kept in the object row.
        std::vector<SPropValue> rest;
        // Flags are taken out of the array but leave a PR_NULL in their place, so positions stay
        // the same. With flags at index 1 of three values, a problem reported at index 2 still
        // means the caller's third value.
        for (ULONG i = 0; i < n; ++i) {
            if (!saved && vals[i].ulPropTag == PR_MESSAGE_FLAGS) {
                // The submit and attachment bits are not the caller's to set: save() derives both
                // from the submission and from the attachment list.
                flags_ = vals[i].Value.ul & ~(MSGFLAG_SUBMIT | MSGFLAG_HASATTACH);
                SPropValue nul{};
                nul.ulPropTag = PR_NULL;
                rest.push_back(nul);
                continue;
            }
            rest.push_back(vals[i]);
        }
        LPSPropProblemArray probs = nullptr;
        HRESULT hr = props_.values.SetProps(n, rest.data(), &probs, isComputed);
        if (FAILED(hr)) return hr;
        // Only accepted values are noted as changed, since the notes decide what the next save
        // writes to the file.
        std::set<ULONG> failed;
        if (probs)
            for (ULONG i = 0; i < probs->cProblem; ++i) failed.insert(probs->aProblem[i].ulIndex);
        for (ULONG i = 0; i < n; ++i)
            if (!failed.count(i) && rest[i].ulPropTag != PR_NULL) props_.NoteSet(rest[i].ulPropTag);
        // The problem array goes to the caller, who then frees it, or is freed here when the
        // caller did not ask for it.
        if (problems)
            *problems = probs;
        else
            MAPIFreeBuffer(probs);
        return S_OK;
    }
    HRESULT DeleteProps(LPSPropTagArray tags, LPSPropProblemArray* problems) override {
        std::lock_guard<std::mutex> g(mu_);
        if (HRESULT hr = writableLocked(); FAILED(hr)) return hr;
        if (!tags) return MAPI_E_INVALID_PARAMETER;
        HRESULT hr = props_.values.DeleteProps(tags, problems, messageComputed);
        if (FAILED(hr)) return hr;
        // A removal has to be noted as well, otherwise the stored value would survive the next
        // save. Computed properties are passed over because they were not deleted.
        for (ULONG i = 0; i < tags->cValues; ++i)
            if (!messageComputed(tags->aulPropTag[i])) props_.NoteRemoved(tags->aulPropTag[i]);
        return S_OK;
    }
    HRESULT OpenProperty(ULONG tag, LPCIID iid, ULONG, ULONG flags, LPUNKNOWN* out) override {
        if (!iid || !out) return MAPI_E_INVALID_PARAMETER;
        *out = nullptr;
        // Asking for the recipients or attachments as a table is another way into the two table
        // methods below.
        if (IsEqualIID(*iid, IID_IMAPITable)) {
            if (PROP_ID(tag) == PROP_ID(PR_MESSAGE_RECIPIENTS))
                return GetRecipientTable(0, reinterpret_cast<LPMAPITABLE*>(out));
            if (PROP_ID(tag) == PROP_ID(PR_MESSAGE_ATTACHMENTS))
                return GetAttachmentTable(0, reinterpret_cast<LPMAPITABLE*>(out));
            return MAPI_E_NO_SUPPORT;
        }
        if (!IsEqualIID(*iid, IID_IStream)) return MAPI_E_INTERFACE_NOT_SUPPORTED;
        // Streams are offered for binary and 8-bit string properties only, the two types whose
        // value is a plain run of bytes.
        if (PROP_TYPE(tag) != PT_BINARY && PROP_TYPE(tag) != PT_STRING8) return MAPI_E_NO_SUPPORT;
        bool write = flags & (MAPI_MODIFY | MAPI_CREATE);
        std::shared_ptr<Spill> bytes;
        {
            std::lock_guard<std::mutex> g(mu_);
            if (write) {
                if (HRESULT hr = writableLocked(); FAILED(hr)) return hr;
            }
            // MAPI_CREATE starts from an empty buffer and ignores any present value; otherwise the
            // stream starts with the current bytes.
            if (flags & MAPI_CREATE) {
                bytes = std::make_shared<Spill>();
            } else {
                HRESULT hr = props_.OpenBytes(tag, st_->db, id_, &bytes);
                if (FAILED(hr)) return hr;
            }
        }
        // The callback changes only the property set in memory; the bytes reach the file with the
        // next SaveChanges. It asks for write access again, because the message may have been
        // saved and closed since the stream was opened. It holds a bare pointer and so must not
        // run after the message is gone.
        Message* self = this;
        return CreatePropStream(
            bytes, write,
            [self, tag](std::shared_ptr<Spill> data) {
                std::lock_guard<std::mutex> g(self->mu_);
                if (HRESULT hr = self->writableLocked(); FAILED(hr)) return hr;
                return self->props_.SetFromSpill(tag, data);
            },
            static_cast<IMessage*>(this), reinterpret_cast<LPSTREAM*>(out));
    }
    HRESULT SaveChanges(ULONG flags) override {
        // save() has released the mutex by the time it returns, so the tables are told to read
        // again without it being held.
        HRESULT hr = save(flags, false);
        if (SUCCEEDED(hr)) st_->changed();
        return hr;
    }

    // IMessage
    HRESULT GetAttachmentTable(ULONG, LPMAPITABLE* out) override {
        if (!out) return MAPI_E_INVALID_PARAMETER;
        // The table shows the attachments in memory, including ones not yet saved, and holds a
        // reference to the message so that the rows stay valid after the caller lets go of it.
        return makeTable(st_, attachSource_,
                         {PR_ATTACH_NUM, PR_INSTANCE_KEY, PR_RENDERING_POSITION, PR_ATTACH_FILENAME, PR_DISPLAY_NAME,
                          PR_ATTACH_METHOD, PR_ATTACH_SIZE},
                         keepRef(static_cast<IMessage*>(this)), out);
    }
    HRESULT OpenAttach(ULONG num, LPCIID, ULONG flags, LPATTACH* out) override;
    HRESULT CreateAttach(LPCIID, ULONG, ULONG* num, LPATTACH* out) override;
    HRESULT DeleteAttach(ULONG num, ULONG_PTR, LPMAPIPROGRESS, ULONG) override {
        {
            std::lock_guard<std::mutex> g(mu_);
            if (HRESULT hr = writableLocked(); FAILED(hr)) return hr;
            auto it = attachments_.find(num);
            if (it == attachments_.end()) return MAPI_E_NOT_FOUND;
            // Only an attachment that has a row needs deleting in the file, and that waits for the
            // next save. One that was never saved just disappears from the map.
            if (it->second.dbId) deletedAttachments_.push_back(it->second.dbId);
            attachments_.erase(it);
        }
        // Called after the block above has released the mutex, because refreshAttachments locks it
        // again and the mutex is not recursive.
        refreshAttachments();
        return S_OK;
    }
    HRESULT GetRecipientTable(ULONG, LPMAPITABLE* out) override {
        if (!out) return MAPI_E_INVALID_PARAMETER;
        return makeTable(st_, recipSource_,
                         {PR_ROWID, PR_DISPLAY_NAME, PR_RECIPIENT_TYPE, PR_ENTRYID, PR_ADDRTYPE, PR_EMAIL_ADDRESS,
                          PR_RESPONSIBILITY, PR_SEARCH_KEY, PR_INSTANCE_KEY},
                         keepRef(static_cast<IMessage*>(this)), out);
    }
    HRESULT ModifyRecipients(ULONG flags, LPADRLIST mods) override {
        if (flags & ~(MODRECIP_ADD | MODRECIP_MODIFY | MODRECIP_REMOVE)) return MAPI_E_UNKNOWN_FLAGS;
        if (!mods) return MAPI_E_INVALID_PARAMETER;
        {
            std::lock_guard<std::mutex> g(mu_);
            if (HRESULT hr = writableLocked(); FAILED(hr)) return hr;
            // The changes are made on a copy and swapped in at the end, so an error at any entry
            // leaves the recipient list as it was. With no flags the copy starts empty, which
            // means the given list replaces the old one.
            std::vector<PropMap> next = flags == 0 ? std::vector<PropMap>() : recips_;
            for (ULONG i = 0; i < mods->cEntries; ++i) {
                const ADRENTRY& e = mods->aEntries[i];
                if (e.cValues && !e.rgPropVals) return MAPI_E_INVALID_PARAMETER;
                const SPropValue* rowid = nullptr;
                for (ULONG k = 0; k < e.cValues; ++k)
                    if (e.rgPropVals[k].ulPropTag == PR_ROWID) rowid = &e.rgPropVals[k];
                // Finds the recipient by PR_ROWID. An entry that carries no row id matches
                // nothing.
                auto find = [&]() -> std::vector<PropMap>::iterator {
                    if (!rowid) return next.end();
                    return std::find_if(next.begin(), next.end(), [&](const PropMap& m) {
                        const SPropValue* r = m.Get(PR_ROWID);
                        return r && r->Value.l == rowid->Value.l;
                    });
                };
                // If several flags are given, remove comes before modify and modify before add.
                // Removing a row that is not there is not an error, unlike modifying one.
                if (flags & MODRECIP_REMOVE) {
                    auto it = find();
                    if (it != next.end()) next.erase(it);
                    continue;
                }
                PropMap m;
                for (ULONG k = 0; k < e.cValues; ++k) {
                    const SPropValue& v = e.rgPropVals[k];
                    // A row id sent by the caller never becomes part of the new values: it serves
                    // only to find the row, and the store hands out the ids itself. Null and error
                    // values carry no data and are dropped too.
                    if (v.ulPropTag == PR_NULL || v.ulPropTag == PR_ROWID || PROP_TYPE(v.ulPropTag) == PT_ERROR) continue;
                    HRESULT hr = m.Set(v);
                    if (FAILED(hr)) return hr;
                }
                if (flags & MODRECIP_MODIFY) {
                    auto it = find();
                    if (it == next.end()) return MAPI_E_NOT_FOUND;
                    // Modifying replaces all properties of the recipient with those of the entry;
                    // anything the entry leaves out is gone. Only the row id is carried over, so
                    // the table row keeps its identity.
                    m.SetLong(PR_ROWID, it->Get(PR_ROWID)->Value.l);
                    *it = std::move(m);
                    continue;
                }
                m.SetLong(PR_ROWID, static_cast<LONG>(nextRowId_++));
                next.push_back(std::move(m));
            }
            recips_ = std::move(next);
            // Makes the next save rewrite all recipient rows, since changes to single recipients
            // are not tracked.
            recipsDirty_ = true;
        }
        refreshRecipients();
        return S_OK;
    }
    HRESULT SubmitMessage(ULONG flags) override {
        if (flags & ~FORCE_SUBMIT) return MAPI_E_UNKNOWN_FLAGS;
        // Submitting is a save that also puts the message in the queue. FORCE_SUBMIT is accepted
        // but not passed on, and because the save gets no flags, a message changed by somebody
        // else is not overwritten.
        HRESULT hr = save(0, true);
        if (SUCCEEDED(hr)) st_->changed();
        return hr;
    }
    HRESULT SetReadFlag(ULONG flags) override {
        if (flags & ~(SUPPRESS_RECEIPT | MAPI_DEFERRED_ERRORS | CLEAR_READ_FLAG | GENERATE_RECEIPT_ONLY |
                      CLEAR_RN_PENDING | CLEAR_NRN_PENDING))
            return MAPI_E_UNKNOWN_FLAGS;
        // Suppressing a receipt goes with marking as read, so asking for it while clearing the
        // flag is a contradiction.
        if ((flags & SUPPRESS_RECEIPT) && (flags & CLEAR_READ_FLAG)) return MAPI_E_INVALID_PARAMETER;
        int64_t id, parent;
        {
            std::lock_guard<std::mutex> g(mu_);
            if (flags & CLEAR_READ_FLAG)
                flags_ &= ~MSGFLAG_READ;
            else
                flags_ |= MSGFLAG_READ;
            id = id_;
            parent = folder_;
            // A message without a row has nothing to update in the file; its flag in memory is
            // written by the first save.
            if (id == 0) return S_OK;  // kept for the first save
        }
        if (st_->readOnly) return MAPI_E_NO_ACCESS;
        // The read state is written at once, without waiting for SaveChanges. It starts from the
        // flags in the file and changes a single bit, so other unsaved flag changes of this object
        // do not slip into the file.
        HRESULT hr = st_->db->Write([&](Tx& tx) -> HRESULT {
            ObjRow row;
            HRESULT h = tx.Get(id, &row);
            if (h == kENotFound) return MAPI_E_OBJECT_DELETED;
            if (FAILED(h)) return h;
            uint32_t f = (flags & CLEAR_READ_FLAG) ? (row.flags & ~MSGFLAG_READ) : (row.flags | MSGFLAG_READ);
            h = tx.SetFlags(id, f);
            if (FAILED(h)) return h;
            return tx.Log(id, parent, kKindMessage, kEvModified);
        });
        if (SUCCEEDED(hr)) {
            st_->changed();
            st_->fireObject(fnevObjectModified, id, parent, MAPI_MESSAGE);
        }
        return hr;
    }

    // From an attachment's SaveChanges.
    HRESULT CommitAttach(ULONG num, const AttachData& data) {
        {
            std::lock_guard<std::mutex> g(mu_);
            if (HRESULT hr = writableLocked(); FAILED(hr)) return hr;
            AttachData a = data;
            a.dirty = true;
            attachments_[num] = std::move(a);
        }
        refreshAttachments();
        return S_OK;
    }
    // Gives an opened attachment its own copy to work on, so its edits stay invisible to the
    // message until they are committed. `modifiable` reports whether the message can be written at
    // the moment.
    HRESULT AttachSnapshot(ULONG num, AttachData* out, bool* modifiable) {
        std::lock_guard<std::mutex> g(mu_);
        auto it = attachments_.find(num);
        if (it == attachments_.end()) return MAPI_E_NOT_FOUND;
        *out = it->second;
        *modifiable = SUCCEEDED(writableLocked());
        return S_OK;
    }
    const StatePtr& State() const { return st_; }
    HRESULT WritableCheck() {
        std::lock_guard<std::mutex> g(mu_);
        return writableLocked();
    }

private:
    // Must be called with the mutex held. Access ends in two ways: the message was opened or left
    // read only, or a save without a keep-open flag or a submission has closed it.
    HRESULT writableLocked() const {
        if (closed_ || !modify_) return MAPI_E_NO_ACCESS;
        return S_OK;
    }

    // Must be called with the mutex held. Entry ID, record key and times are added only once the
    // message has a row, because before that there is no id to build them from.
    PropMap computedLocked() const {
        PropMap c;
        ValueHolder h;
        if (id_) {
            h.AddBinary(PR_ENTRYID, st_->eid(id_));
            h.AddBinary(PR_RECORD_KEY, st_->eid(id_));
            h.AddTime(PR_CREATION_TIME, created_);
            h.AddTime(PR_LAST_MODIFICATION_TIME, modified_);
        }
        if (folder_) h.AddBinary(PR_PARENT_ENTRYID, st_->eid(folder_));
        if (!st_->storeEid.empty()) h.AddBinary(PR_STORE_ENTRYID, st_->storeEid);
        h.AddLong(PR_OBJECT_TYPE, MAPI_MESSAGE);
        uint32_t flags = flags_;
        if (!attachments_.empty()) flags |= MSGFLAG_HASATTACH;
        h.AddLong(PR_MESSAGE_FLAGS, static_cast<LONG>(flags));
        h.AddBool(PR_HASATTACH, !attachments_.empty());
        // PR_MESSAGE_SIZE is a signed 32-bit number, so larger sizes are capped: 3,000,000,000
        // bytes are reported as 2,147,483,647.
        h.AddLong(PR_MESSAGE_SIZE, static_cast<LONG>(std::min<uint64_t>(messageSizeLocked(), 0x7FFFFFFF)));
        std::string to, cc, bcc;
        displayLists(&to, &cc, &bcc);
        h.AddString(PR_DISPLAY_TO, to);
        h.AddString(PR_DISPLAY_CC, cc);
        h.AddString(PR_DISPLAY_BCC, bcc);
        h.AddLong(PR_ACCESS_LEVEL, modify_ && !closed_ ? MAPI_MODIFY : 0);
        for (auto& v : h.Values()) c.Set(v);
        return c;
    }

    uint64_t messageSizeLocked() const {
        uint64_t n = props_.TotalSize();
        for (const auto& [num, a] : attachments_) n += a.props.TotalSize();
        return n;
    }

    // Joins the display names by recipient type, so two To recipients named A and B give "A; B". A
    // recipient without a type, or with one that is neither CC nor BCC, goes into the To list.
    void displayLists(std::string* to, std::string* cc, std::string* bcc) const {
        for (const auto& r : recips_) {
            const SPropValue* t = r.Get(PR_RECIPIENT_TYPE);
            const SPropValue* d = r.Get(PR_DISPLAY_NAME);
            std::string* dst = to;
            // Only the low four bits hold the type, the higher ones being flags, so 0x80000002
            // still counts as CC.
            if (t && (t->Value.l & 0xF) == MAPI_CC) dst = cc;
            if (t && (t->Value.l & 0xF) == MAPI_BCC) dst = bcc;
            if (!dst->empty()) *dst += "; ";
            *dst += d ? d->Value.lpszA : "";
        }
    }

    // Builds new rows under the mutex but hands them to the row source after releasing it. Callers
    // must not hold the mutex.
    void refreshRecipients() {
        std::vector<RowPtr> rows;
        {
            std::lock_guard<std::mutex> g(mu_);
            for (const auto& r : recips_) {
                PropMap m = r;
                const SPropValue* rid = m.Get(PR_ROWID);
                // The key comes from the row id and not from the position, so a recipient keeps
                // its key when others before it are removed.
                m.SetBinary(PR_INSTANCE_KEY, keyOf32(rid ? rid->Value.ul : 0).data(), 4);
                PropSet keep;
                auto vals = SnapshotValues(m, &keep);
                if (auto row = Row::Make(static_cast<ULONG>(vals.size()), vals.data())) rows.push_back(row);
            }
        }
        recipSource_->Assign(std::move(rows));
    }

    // Works like refreshRecipients. Number, size, type and key are added to a copy of the
    // properties, so they never become stored values of the attachment.
    void refreshAttachments() {
        std::vector<RowPtr> rows;
        {
            std::lock_guard<std::mutex> g(mu_);
            for (const auto& [num, a] : attachments_) {
                PropMap m = a.props.values;
                m.SetLong(PR_ATTACH_NUM, static_cast<LONG>(num));
                m.SetBinary(PR_INSTANCE_KEY, keyOf32(num).data(), 4);
                uint64_t size = a.props.TotalSize();
                m.SetLong(PR_ATTACH_SIZE, static_cast<LONG>(std::min<uint64_t>(size, 0x7FFFFFFF)));
                m.SetLong(PR_OBJECT_TYPE, MAPI_ATTACH);
                PropSet keep;
                auto vals = SnapshotValues(m, &keep);
                if (auto row = Row::Make(static_cast<ULONG>(vals.size()), vals.data())) rows.push_back(row);
            }
        }
        attachSource_->Assign(std::move(rows));
    }

    // Writes the message in one transaction and updates the members only after it has succeeded.
    // The mutex is held throughout, so no other call can change the properties between the write
    // and the reset of the change marks. `submit` adds the queue entry and ends write access.
    HRESULT save(ULONG flags, bool submit) {
        if (flags & ~(KEEP_OPEN_READONLY | KEEP_OPEN_READWRITE | FORCE_SAVE | MAPI_DEFERRED_ERRORS))
            return MAPI_E_UNKNOWN_FLAGS;
        std::lock_guard<std::mutex> g(mu_);
        if (HRESULT hr = writableLocked(); FAILED(hr)) return hr;
        if (HRESULT f = InjectedFault(submit ? "SubmitMessage" : "SaveChanges"); FAILED(f)) return f;
        if (st_->readOnly) return MAPI_E_NO_ACCESS;
        // A message without recipients cannot be queued. This is checked before anything is
        // changed, so the caller can add some and submit again.
        if (submit && recips_.empty()) return MAPI_E_NO_RECIPIENTS;
        bool isNew = id_ == 0;
        int64_t newId = id_;
        int64_t newVersion = 0;
        // The attachment bit always follows the actual list, whatever the flags held before.
        uint32_t newFlags = (flags_ & ~MSGFLAG_HASATTACH) | (attachments_.empty() ? 0 : MSGFLAG_HASATTACH);
        // What the folder tables show of the message without opening it.
        std::string to, cc, bcc;
        displayLists(&to, &cc, &bcc);
        uint64_t size = messageSizeLocked();
        if (submit) {
            newFlags |= MSGFLAG_SUBMIT | MSGFLAG_UNSENT;
            // A submit time that the caller has set is respected. Otherwise the current time is
            // stored and noted as changed, so that the save below writes it.
            if (!props_.HasValue(PR_CLIENT_SUBMIT_TIME)) {
                FILETIME now = Now();
                SPropValue v{};
                v.ulPropTag = PR_CLIENT_SUBMIT_TIME;
                v.Value.ft = now;
                props_.values.Set(v);
                props_.NoteSet(PR_CLIENT_SUBMIT_TIME);
            }
        }
        // Row ids of attachments created in the transaction are collected here and entered in the
        // map only after success. If they were set right away, a failed save would leave
        // attachments pointing at rows that do not exist.
        std::vector<std::pair<ULONG, int64_t>> newAttachIds;
        HRESULT hr = st_->db->Write([&](Tx& tx) -> HRESULT {
            HRESULT h;
            if (isNew) {
                ObjRow folder;
                // The folder may have been deleted since the message was created in memory; then
                // there is no place to save it.
                h = tx.Get(folder_, &folder);
                if (h == kENotFound) return MAPI_E_OBJECT_DELETED;
                if (FAILED(h)) return h;
                h = tx.Create(folder_, kKindMessage, 0, newFlags, &newId);
                if (FAILED(h)) return h;
            } else {
                ObjRow row;
                h = tx.Get(id_, &row);
                if (h == kENotFound) return MAPI_E_OBJECT_DELETED;
                if (FAILED(h)) return h;
                // If the row has moved on since this object read it, somebody else has saved the
                // message in between, and the save is refused so their changes are not lost.
                // FORCE_SAVE overrides this. If version 4 was loaded and the row is now at 5, the
                // caller gets MAPI_E_OBJECT_CHANGED.
                if (row.version != version_ && !(flags & FORCE_SAVE)) return MAPI_E_OBJECT_CHANGED;
                // The read flag may have been set by another opener meanwhile.
                newFlags = (newFlags & ~MSGFLAG_READ) | (row.flags & MSGFLAG_READ);
                if (submit) newFlags |= MSGFLAG_SUBMIT | MSGFLAG_UNSENT;
                h = tx.SetFlags(id_, newFlags);
                if (FAILED(h)) return h;
            }
            if (isNew) {
                // Everything is new: write every value.
                WorkingProps all = props_;
                // Marks all values as changed in a copy. The original keeps its own change marks,
                // so nothing is lost if the transaction fails.
                for (ULONG t : all.values.Tags()) all.changedIds.insert(PROP_ID(t));
                h = all.Save(tx, newId);
            } else {
                h = props_.Save(tx, newId);
            }
            if (FAILED(h)) return h;
            // Recipients are not updated one by one: the old rows are all deleted and the list is
            // written anew. An unchanged list is left alone, unless the message is new and has no
            // rows yet.
            if (recipsDirty_ || isNew) {
                std::vector<ObjRow> old;
                h = tx.Children(newId, kKindRecipient, &old);
                if (FAILED(h)) return h;
                for (const auto& o : old) {
                    h = tx.Delete(o.id);
                    if (FAILED(h)) return h;
                }
                for (const auto& r : recips_) {
                    const SPropValue* rid = r.Get(PR_ROWID);
                    int64_t rec;
                    // The row id is stored as the number of the recipient's object row, which is
                    // where Load picks it up again, and so it is erased from the properties below.
                    h = tx.Create(newId, kKindRecipient, rid ? rid->Value.l : 0, 0, &rec);
                    if (FAILED(h)) return h;
                    WorkingProps w;
                    w.values = r;
                    w.values.Erase(PR_ROWID);
                    for (ULONG t : w.values.Tags()) w.changedIds.insert(PROP_ID(t));
                    h = w.Save(tx, rec);
                    if (FAILED(h)) return h;
                }
            }
            for (int64_t del : deletedAttachments_) {
                h = tx.Delete(del);
                // An attachment that is already gone from the file is what the caller wanted, so
                // that error is ignored.
                if (FAILED(h) && h != kENotFound) return h;
            }
            for (const auto& [num, a] : attachments_) {
                // Attachments that have a row and no committed changes are skipped, so saving a
                // small edit does not rewrite large attachments.
                if (a.dbId && !a.dirty) continue;
                int64_t aid = a.dbId;
                if (!aid) {
                    // A new attachment gets its row and all its values. An existing one goes
                    // through the other branch, which writes only what has been noted as changed.
                    h = tx.Create(newId, kKindAttach, num, 0, &aid);
                    if (FAILED(h)) return h;
                    newAttachIds.emplace_back(num, aid);
                    WorkingProps all = a.props;
                    for (ULONG t : all.values.Tags()) all.changedIds.insert(PROP_ID(t));
                    h = all.Save(tx, aid);
                } else {
                    h = a.props.Save(tx, aid);
                }
                if (FAILED(h)) return h;
            }
            // Written on every save, even when empty, so that a list does not keep the name of a
            // recipient that has since been removed.
            for (auto& [tag, text] : {std::pair<ULONG, std::string*>{PR_DISPLAY_TO, &to},
                                      {PR_DISPLAY_CC, &cc}, {PR_DISPLAY_BCC, &bcc}}) {
                DbValue d;
                d.tag = tag;
                d.data = *text;
                h = tx.PutProp(newId, d);
                if (FAILED(h)) return h;
            }
            // Stored for the same reason as the display lists: table rows take it from the stored
            // values. The cap matches the one in computedLocked.
            DbValue sz;
            sz.tag = PR_MESSAGE_SIZE;
            sz.i = static_cast<int64_t>(std::min<uint64_t>(size, 0x7FFFFFFF));
            h = tx.PutProp(newId, sz);
            if (FAILED(h)) return h;
            if (submit) {
                // Queued in the same transaction that sets the submit flag, so a message is never
                // flagged without being in the queue or the other way round.
                h = tx.QueueAdd(newId, NowFileTime());
                if (FAILED(h)) return h;
            }
            if (!isNew) {
                h = tx.Touch(newId);
                if (FAILED(h)) return h;
            }
            // The row is read back after all changes to learn the version this save has produced.
            // With it a second save of the same open object does not mistake its own earlier write
            // for somebody else's.
            ObjRow row;
            h = tx.Get(newId, &row);
            if (FAILED(h)) return h;
            newVersion = row.version;
            created_ = row.created;
            modified_ = row.modified;
            // The log row is what other processes watching the file learn of the change from. It
            // is part of the transaction, so it appears only if the save does.
            return tx.Log(newId, folder_, kKindMessage, isNew ? kEvCreated : kEvModified);
        });
        if (FAILED(hr)) {
            // Id, version, flags and change marks have not been touched at this point, so a later
            // call tries the whole save again.
            lastError_.Set(hr, submit ? "the message could not be submitted" : "the message could not be saved");
            return hr;
        }
        id_ = newId;
        version_ = newVersion;
        flags_ = newFlags;
        // From here on memory and file agree, and the next save writes only what changes after
        // this point.
        props_.ResetChanges();
        for (auto& [num, a] : attachments_) {
            a.props.ResetChanges();
            a.dirty = false;
        }
        for (auto& [num, aid] : newAttachIds) attachments_[num].dbId = aid;
        deletedAttachments_.clear();
        recipsDirty_ = false;
        // What the object may do next: a submitted message is closed for writing whatever the
        // flags say, KEEP_OPEN_READWRITE keeps it writable, and otherwise further writes are
        // refused. Reading goes on working in all cases.
        if (submit) {
            submitted_ = true;
            closed_ = true;
        } else if (flags & KEEP_OPEN_READWRITE) {
            // stays writable
        } else if (flags & KEEP_OPEN_READONLY) {
            modify_ = false;
        } else {
            closed_ = true;
        }
        st_->fireObject(isNew ? fnevObjectCreated : fnevObjectModified, id_, folder_, MAPI_MESSAGE);
        return S_OK;
    }

    friend class Attach;
    StatePtr st_;
    // Guards the members below it. The methods whose names end in "Locked" expect it to be held,
    // while the refresh methods and save() take it themselves.
    std::mutex mu_;
    int64_t folder_;
    // 0 until the first save has created the row; several methods use that to tell a new message
    // from a stored one.
    int64_t id_;
    int64_t version_ = 0;
    int64_t created_ = 0, modified_ = 0;
    uint32_t flags_;
    // `modify_` is the access given at opening, and `closed_` is set by a save or submission.
    // writableLocked needs the first to be true and the second to be false.
    bool modify_;
    bool closed_ = false;
    bool submitted_ = false;
    WorkingProps props_;
    std::vector<PropMap> recips_;
    bool recipsDirty_ = false;
    ULONG nextRowId_ = 1;
    std::map<ULONG, AttachData> attachments_;
    // Rows of removed attachments, kept until a save has deleted them from the file.
    std::vector<int64_t> deletedAttachments_;
    ULONG nextAttach_ = 0;
    // These hold the rows behind the two tables. Open tables share them, so a refresh replaces the
    // rows of all tables of this message.
    std::shared_ptr<MemoryRowSource> recipSource_;
    std::shared_ptr<MemoryRowSource> attachSource_;
};

// ---------------------------------------------------------------------------

class Attach : public ObjectBase<IAttach> {
public:
    // Works on its own copy of the data. Edits pass through two stages: SaveChanges here copies
    // them into the message, and the message's own SaveChanges writes them to the file. Without
    // the second step nothing is stored.
    Attach(Message* msg, ULONG num, AttachData data, bool modify)
        : ObjectBase<IAttach>({&IID_IMAPIProp, &IID_IAttachment}),
          msg_(Ref<IMessage>::Share(msg)),
          owner_(msg),
          num_(num),
          data_(std::move(data)),
          modify_(modify) {}

    NTX_STORE_PROP_UNSUPPORTED

    HRESULT GetProps(LPSPropTagArray tags, ULONG flags, ULONG* count, LPSPropValue* out) override {
        if (!count || !out) return MAPI_E_INVALID_PARAMETER;
        std::lock_guard<std::mutex> g(mu_);
        // Number, size and access level are worked out anew for each call, so the size includes
        // edits that are not yet committed.
        PropMap c = computedLocked();
        return data_.props.GetProps(tags, flags, count, out, &c);
    }
    HRESULT GetPropList(ULONG flags, LPSPropTagArray* out) override {
        std::lock_guard<std::mutex> g(mu_);
        PropMap c = computedLocked();
        return data_.props.values.GetPropList(flags, out, &c);
    }
    HRESULT SetProps(ULONG n, LPSPropValue vals, LPSPropProblemArray* problems) override {
        std::lock_guard<std::mutex> g(mu_);
        if (!modify_) return MAPI_E_NO_ACCESS;
        LPSPropProblemArray probs = nullptr;
        HRESULT hr = data_.props.values.SetProps(n, vals, &probs, attachComputed);
        if (FAILED(hr)) return hr;
        // As in Message::SetProps, only accepted values are noted as changed, because only noted
        // values of an existing attachment are written to the file.
        std::set<ULONG> failed;
        if (probs)
            for (ULONG i = 0; i < probs->cProblem; ++i) failed.insert(probs->aProblem[i].ulIndex);
        for (ULONG i = 0; i < n; ++i)
            if (!failed.count(i) && vals[i].ulPropTag != PR_NULL) data_.props.NoteSet(vals[i].ulPropTag);
        if (problems)
            *problems = probs;
        else
            MAPIFreeBuffer(probs);
        return S_OK;
    }
    HRESULT DeleteProps(LPSPropTagArray tags, LPSPropProblemArray* problems) override {
        std::lock_guard<std::mutex> g(mu_);
        if (!modify_) return MAPI_E_NO_ACCESS;
        if (!tags) return MAPI_E_INVALID_PARAMETER;
        HRESULT hr = data_.props.values.DeleteProps(tags, problems, attachComputed);
        if (FAILED(hr)) return hr;
        // Records the removals so that the stored values go away when the message is saved;
        // computed properties were not removed and are passed over.
        for (ULONG i = 0; i < tags->cValues; ++i)
            if (!attachComputed(tags->aulPropTag[i])) data_.props.NoteRemoved(tags->aulPropTag[i]);
        return S_OK;
    }
    HRESULT OpenProperty(ULONG tag, LPCIID iid, ULONG, ULONG flags, LPUNKNOWN* out) override {
        if (!iid || !out) return MAPI_E_INVALID_PARAMETER;
        *out = nullptr;
        if (!IsEqualIID(*iid, IID_IStream)) return MAPI_E_INTERFACE_NOT_SUPPORTED;
        if (PROP_TYPE(tag) != PT_BINARY && PROP_TYPE(tag) != PT_STRING8) return MAPI_E_NO_SUPPORT;
        bool write = flags & (MAPI_MODIFY | MAPI_CREATE);
        std::shared_ptr<Spill> bytes;
        {
            std::lock_guard<std::mutex> g(mu_);
            // Reading is always allowed, while a writable stream needs an attachment that is still
            // open for changes.
            if (write && !modify_) return MAPI_E_NO_ACCESS;
            if (flags & MAPI_CREATE) {
                bytes = std::make_shared<Spill>();
            } else {
                // For an attachment that already has a row, `dbId` names where its stored bytes
                // are; the database is reached through the owning message.
                HRESULT hr = data_.props.OpenBytes(tag, owner_->State()->db, data_.dbId, &bytes);
                if (FAILED(hr)) return hr;
            }
        }
        // As with message streams, the callback updates only this object's copy and checks access
        // again, since SaveChanges may have made the attachment read only since. It holds a bare
        // pointer to the attachment.
        Attach* self = this;
        return CreatePropStream(
            bytes, write,
            [self, tag](std::shared_ptr<Spill> d) {
                std::lock_guard<std::mutex> g(self->mu_);
                if (!self->modify_) return MAPI_E_NO_ACCESS;
                return self->data_.props.SetFromSpill(tag, d);
            },
            static_cast<IAttach*>(this), reinterpret_cast<LPSTREAM*>(out));
    }
    HRESULT SaveChanges(ULONG flags) override {
        if (flags & ~(KEEP_OPEN_READONLY | KEEP_OPEN_READWRITE | FORCE_SAVE | MAPI_DEFERRED_ERRORS))
            return MAPI_E_UNKNOWN_FLAGS;
        // The data is copied under this object's mutex, which is released before CommitAttach
        // takes the message's. The two are never held together, so the order of locking cannot
        // become a problem.
        AttachData snap;
        {
            std::lock_guard<std::mutex> g(mu_);
            if (!modify_) return MAPI_E_NO_ACCESS;
            snap = data_;
        }
        HRESULT hr = owner_->CommitAttach(num_, snap);
        if (FAILED(hr)) return hr;
        std::lock_guard<std::mutex> g(mu_);
        // Saving with no flag has the same effect as KEEP_OPEN_READONLY: the attachment can still
        // be read but not changed.
        if (!(flags & KEEP_OPEN_READWRITE)) modify_ = false;
        return S_OK;
    }

private:
    PropMap computedLocked() const {
        PropMap c;
        c.SetLong(PR_ATTACH_NUM, static_cast<LONG>(num_));
        c.SetLong(PR_OBJECT_TYPE, MAPI_ATTACH);
        c.SetLong(PR_ATTACH_SIZE, static_cast<LONG>(std::min<uint64_t>(data_.props.TotalSize(), 0x7FFFFFFF)));
        c.SetLong(PR_ACCESS_LEVEL, modify_ ? MAPI_MODIFY : 0);
        return c;
    }
    // This reference keeps the message alive as long as the attachment is open, which is what
    // makes the bare pointer `owner_` below usable.
    Ref<IMessage> msg_;
    Message* owner_;
    std::mutex mu_;
    ULONG num_;
    AttachData data_;
    bool modify_;
};

HRESULT Message::OpenAttach(ULONG num, LPCIID iid, ULONG flags, LPATTACH* out) {
    if (!out) return MAPI_E_INVALID_PARAMETER;
    if (iid && !IsEqualIID(*iid, IID_IAttachment) && !IsEqualIID(*iid, IID_IMAPIProp))
        return MAPI_E_INTERFACE_NOT_SUPPORTED;
    AttachData data;
    bool modifiable = false;
    // Takes a copy of the data together with the write state of the message, both under one lock,
    // so they fit together.
    HRESULT hr = AttachSnapshot(num, &data, &modifiable);
    if (FAILED(hr)) return hr;
    bool modify = false;
    // Asking for write access outright fails on a message that cannot be written. Best access
    // falls back to reading, and without either flag the attachment is read only even if the
    // message is writable.
    if (flags & MAPI_MODIFY) {
        if (!modifiable) return MAPI_E_NO_ACCESS;
        modify = true;
    } else if (flags & MAPI_BEST_ACCESS) {
        modify = modifiable;
    }
    *out = new Attach(this, num, std::move(data), modify);
    return S_OK;
}

HRESULT Message::CreateAttach(LPCIID iid, ULONG, ULONG* num, LPATTACH* out) {
    if (!num || !out) return MAPI_E_INVALID_PARAMETER;
    if (iid && !IsEqualIID(*iid, IID_IAttachment) && !IsEqualIID(*iid, IID_IMAPIProp))
        return MAPI_E_INTERFACE_NOT_SUPPORTED;
    if (HRESULT f = InjectedFault("CreateAttach"); FAILED(f)) return f;
    ULONG n;
    {
        std::lock_guard<std::mutex> g(mu_);
        if (HRESULT hr = writableLocked(); FAILED(hr)) return hr;
        // The number is taken at once, but the attachment joins the message only when its own
        // SaveChanges is called. One that is abandoned leaves a gap in the numbers, which is
        // harmless because they are looked up by value.
        n = nextAttach_++;
    }
    *num = n;
    *out = new Attach(this, n, AttachData{}, true);
    return S_OK;
}

// ---------------------------------------------------------------------------
// Folders.

class Folder : public ObjectBase<IMAPIFolder> {
public:
    // A folder holds no property values itself, only its id. Each call goes to the file, so
    // several open objects for one folder agree with each other. `store_` is a bare pointer that
    // is merely passed on to folders opened from here.
    Folder(StatePtr st, Store* store, int64_t id, bool modify)
        : ObjectBase<IMAPIFolder>({&IID_IMAPIProp, &IID_IMAPIContainer, &IID_IMAPIFolder}),
          st_(std::move(st)),
          store_(store),
          id_(id),
          modify_(modify) {}
    int64_t Id() const { return id_; }
    const StatePtr& State() const { return st_; }

    NTX_STORE_PROP_UNSUPPORTED

    HRESULT GetProps(LPSPropTagArray tags, ULONG flags, ULONG* count, LPSPropValue* out) override {
        if (!count || !out) return MAPI_E_INVALID_PARAMETER;
        // Values are loaded for this one call and thrown away afterwards. Counts and stored values
        // come from the same transaction, and a folder deleted in the meantime is reported as
        // such.
        WorkingProps w;
        PropMap computed;
        HRESULT hr = st_->db->Read([&](Tx& tx) -> HRESULT {
            ObjRow row;
            HRESULT h = tx.Get(id_, &row);
            if (h == kENotFound) return MAPI_E_OBJECT_DELETED;
            if (FAILED(h)) return h;
            ValueHolder hold;
            h = addFolderComputed(tx, *st_, row, hold, 0, false);
            if (FAILED(h)) return h;
            for (auto& v : hold.Values()) computed.Set(v);
            return w.Load(tx, id_, folderComputed, nullptr);
        });
        if (FAILED(hr)) return hr;
        return w.GetProps(tags, flags, count, out, &computed);
    }
    HRESULT GetPropList(ULONG flags, LPSPropTagArray* out) override {
        WorkingProps w;
        HRESULT hr = st_->db->Read([&](Tx& tx) { return w.Load(tx, id_, folderComputed, nullptr); });
        if (FAILED(hr)) return hr;
        return w.values.GetPropList(flags, out);
    }
    // Folders are not transacted: values are written at once.
    HRESULT SetProps(ULONG n, LPSPropValue vals, LPSPropProblemArray* problems) override {
        if (!modify_ || st_->readOnly) return MAPI_E_NO_ACCESS;
        // Serves only to check the values and to collect the problem array; what is written below
        // comes from the caller's array. Entries with a problem are skipped there by their index.
        PropMap checked;
        LPSPropProblemArray probs = nullptr;
        HRESULT hr = checked.SetProps(n, vals, &probs, folderComputed);
        if (FAILED(hr)) return hr;
        std::set<ULONG> failed;
        if (probs)
            for (ULONG i = 0; i < probs->cProblem; ++i) failed.insert(probs->aProblem[i].ulIndex);
        hr = st_->db->Write([&](Tx& tx) -> HRESULT {
            ObjRow row;
            HRESULT h = tx.Get(id_, &row);
            if (h == kENotFound) return MAPI_E_OBJECT_DELETED;
            if (FAILED(h)) return h;
            for (ULONG i = 0; i < n; ++i) {
                if (failed.count(i) || vals[i].ulPropTag == PR_NULL) continue;
                if (vals[i].ulPropTag == PR_DISPLAY_NAME) {
                    std::string name = vals[i].Value.lpszA;
                    if (name.empty()) return MAPI_E_INVALID_PARAMETER;
                    // The root has no parent and therefore no siblings to compare with. The check
                    // runs in the same transaction as the write, so no other process can take the
                    // name in between.
                    if (row.parent) {
                        std::vector<std::pair<int64_t, std::string>> sib;
                        h = tx.ChildNames(row.parent, kKindFolder, &sib);
                        if (FAILED(h)) return h;
                        // The folder itself is left out of the comparison, so it may be renamed
                        // from "Work" to "WORK".
                        for (auto& [sid, sname] : sib)
                            if (sid != id_ && equalNoCase(sname, name)) return MAPI_E_COLLISION;
                    }
                }
                DbValue d;
                if (!ToDb(vals[i], &d)) continue;
                h = tx.PutProp(id_, d);
                if (FAILED(h)) return h;
            }
            h = tx.Touch(id_);
            if (FAILED(h)) return h;
            return tx.Log(id_, row.parent, kKindFolder, kEvModified);
        });
        if (FAILED(hr)) {
            // On failure the caller gets no problem array, so it has to be freed here.
            MAPIFreeBuffer(probs);
            return hr;
        }
        if (problems)
            *problems = probs;
        else
            MAPIFreeBuffer(probs);
        st_->changed();
        return S_OK;
    }
    HRESULT DeleteProps(LPSPropTagArray tags, LPSPropProblemArray* problems) override {
        if (!modify_ || st_->readOnly) return MAPI_E_NO_ACCESS;
        if (!tags) return MAPI_E_INVALID_PARAMETER;
        if (problems) *problems = nullptr;
        HRESULT hr = st_->db->Write([&](Tx& tx) -> HRESULT {
            for (ULONG i = 0; i < tags->cValues; ++i) {
                // Computed properties and the display name are passed over without an error; a
                // folder must not lose its name.
                if (folderComputed(tags->aulPropTag[i]) || tags->aulPropTag[i] == PR_DISPLAY_NAME) continue;
                HRESULT h = tx.DeleteProp(id_, tags->aulPropTag[i]);
                // Deleting a property that is not there counts as done.
                if (FAILED(h) && h != kENotFound) return h;
            }
            return S_OK;
        });
        if (SUCCEEDED(hr)) st_->changed();
        return hr;
    }
    HRESULT OpenProperty(ULONG tag, LPCIID iid, ULONG, ULONG, LPUNKNOWN* out) override {
        if (!iid || !out) return MAPI_E_INVALID_PARAMETER;
        if (IsEqualIID(*iid, IID_IMAPITable)) {
            if (PROP_ID(tag) == PROP_ID(PR_CONTAINER_CONTENTS))
                return GetContentsTable(0, reinterpret_cast<LPMAPITABLE*>(out));
            if (PROP_ID(tag) == PROP_ID(PR_CONTAINER_HIERARCHY))
                return GetHierarchyTable(0, reinterpret_cast<LPMAPITABLE*>(out));
        }
        return MAPI_E_NO_SUPPORT;
    }
    // There is nothing left to save, because SetProps and DeleteProps have already written to the
    // file.
    HRESULT SaveChanges(ULONG) override { return S_OK; }

    // IMAPIContainer
    HRESULT GetContentsTable(ULONG flags, LPMAPITABLE* out) override {
        if (!out) return MAPI_E_INVALID_PARAMETER;
        if (flags & MAPI_UNICODE) return MAPI_E_BAD_CHARWIDTH;
        if (flags & MAPI_ASSOCIATED) return MAPI_E_NO_SUPPORT;
        // The source reads the messages from the file each time the table needs rows. Registering
        // it with the state makes the table follow later commits of this and other processes.
        auto src = std::make_shared<FolderRows>(st_, id_, false, false);
        st_->addSource(src);
        return makeTable(st_, src,
                         {PR_INSTANCE_KEY, PR_ENTRYID, PR_MESSAGE_CLASS, PR_SUBJECT, PR_MESSAGE_FLAGS,
                          PR_MESSAGE_DELIVERY_TIME, PR_CLIENT_SUBMIT_TIME},
                         nullptr, out);
    }
    HRESULT GetHierarchyTable(ULONG flags, LPMAPITABLE* out) override {
        if (!out) return MAPI_E_INVALID_PARAMETER;
        if (flags & MAPI_UNICODE) return MAPI_E_BAD_CHARWIDTH;
        // Without CONVENIENT_DEPTH only the direct subfolders are listed, all with depth 0; with
        // it the walk covers the levels below as well.
        auto src = std::make_shared<FolderRows>(st_, id_, true, (flags & CONVENIENT_DEPTH) != 0);
        st_->addSource(src);
        return makeTable(st_, src,
                         {PR_INSTANCE_KEY, PR_ENTRYID, PR_DISPLAY_NAME, PR_DEPTH, PR_CONTENT_COUNT, PR_CONTENT_UNREAD,
                          PR_SUBFOLDERS, PR_OBJECT_TYPE},
                         nullptr, out);
    }
    HRESULT OpenEntry(ULONG cb, LPENTRYID eid, LPCIID, ULONG flags, ULONG* type, LPUNKNOWN* out) override;
    HRESULT SetSearchCriteria(LPSRestriction, LPENTRYLIST, ULONG) override { return MAPI_E_NO_SUPPORT; }
    HRESULT GetSearchCriteria(ULONG, LPSRestriction*, LPENTRYLIST*, ULONG*) override { return MAPI_E_NO_SUPPORT; }

    // IMAPIFolder
    HRESULT CreateMessage(LPCIID iid, ULONG flags, LPMESSAGE* out) override {
        if (!out) return MAPI_E_INVALID_PARAMETER;
        if (iid && !IsEqualIID(*iid, IID_IMessage) && !IsEqualIID(*iid, IID_IMAPIProp))
            return MAPI_E_INTERFACE_NOT_SUPPORTED;
        if (flags & MAPI_ASSOCIATED) return MAPI_E_NO_SUPPORT;
        if (flags & ~(MAPI_DEFERRED_ERRORS | MAPI_ASSOCIATED)) return MAPI_E_UNKNOWN_FLAGS;
        if (!modify_ || st_->readOnly) return MAPI_E_NO_ACCESS;
        // The id 0 marks a new message. No row exists until its first SaveChanges, so a message
        // that is dropped before that leaves no trace in the folder. Init makes its empty tables
        // ready.
        auto* m = new Message(st_, id_, 0, true);
        m->Init();
        *out = m;
        return S_OK;
    }
    HRESULT CopyMessages(LPENTRYLIST list, LPCIID, LPVOID dest, ULONG_PTR, LPMAPIPROGRESS, ULONG flags) override {
        if (!list || !dest) return MAPI_E_INVALID_PARAMETER;
        if (flags & ~(MESSAGE_MOVE | MESSAGE_DIALOG | MAPI_DECLINE_OK)) return MAPI_E_UNKNOWN_FLAGS;
        if (st_->readOnly) return MAPI_E_NO_ACCESS;
        // The transaction covers one file, so source and target must be folders of the same one;
        // otherwise the caller gets MAPI_E_NO_SUPPORT and has to copy the properties itself.
        auto* target = folderOf(dest);
        if (!target) return MAPI_E_NO_SUPPORT;
        bool partial = false;
        std::vector<std::pair<int64_t, int64_t>> moved;
        HRESULT hr = st_->db->Write([&](Tx& tx) -> HRESULT {
            ObjRow t;
            HRESULT h = tx.Get(target->Id(), &t);
            if (h == kENotFound) return MAPI_E_OBJECT_DELETED;
            if (FAILED(h)) return h;
            for (ULONG i = 0; i < list->cValues; ++i) {
                int64_t mid = 0;
                ObjRow row;
                // An entry that cannot be read, is not a message or lies in another folder is
                // skipped and makes the result a partial completion. An error in the work itself
                // is different: it ends the transaction for all entries.
                if (FAILED(st_->parse(list->lpbin[i].cb, reinterpret_cast<ENTRYID*>(list->lpbin[i].lpb), &mid)) ||
                    FAILED(tx.Get(mid, &row)) || row.kind != kKindMessage || row.parent != id_) {
                    partial = true;
                    continue;
                }
                if (flags & MESSAGE_MOVE) {
                    // Moving a message to the folder it is already in does nothing, while copying
                    // it there does make a second message.
                    if (target->Id() == id_) continue;
                    h = tx.SetParent(mid, target->Id());
                    if (SUCCEEDED(h)) h = tx.Touch(mid);
                    if (SUCCEEDED(h)) h = tx.Log(mid, target->Id(), kKindMessage, kEvMoved);
                    moved.emplace_back(mid, target->Id());
                } else {
                    int64_t copy;
                    h = tx.Copy(mid, target->Id(), &copy);
                    if (SUCCEEDED(h)) h = tx.Log(copy, target->Id(), kKindMessage, kEvCreated);
                }
                if (FAILED(h)) return h;
            }
            return S_OK;
        });
        if (FAILED(hr)) return hr;
        st_->changed();
        // Sinks are told only after the transaction has succeeded, so none of them hears of a move
        // that did not happen.
        for (auto& [mid, p] : moved) st_->fireObject(fnevObjectMoved, mid, p, MAPI_MESSAGE);
        return partial ? MAPI_W_PARTIAL_COMPLETION : S_OK;
    }
    HRESULT DeleteMessages(LPENTRYLIST list, ULONG_PTR, LPMAPIPROGRESS, ULONG flags) override {
        if (!list) return MAPI_E_INVALID_PARAMETER;
        if (flags & ~MESSAGE_DIALOG) return MAPI_E_UNKNOWN_FLAGS;
        if (st_->readOnly) return MAPI_E_NO_ACCESS;
        bool partial = false;
        std::vector<int64_t> gone;
        HRESULT hr = st_->db->Write([&](Tx& tx) -> HRESULT {
            for (ULONG i = 0; i < list->cValues; ++i) {
                int64_t mid = 0;
                ObjRow row;
                // The same rule as for copying: a message is deleted only through the folder it
                // lies in, and entries that do not fit are counted as partial instead of stopping
                // the rest.
                if (FAILED(st_->parse(list->lpbin[i].cb, reinterpret_cast<ENTRYID*>(list->lpbin[i].lpb), &mid)) ||
                    FAILED(tx.Get(mid, &row)) || row.kind != kKindMessage || row.parent != id_) {
                    partial = true;
                    continue;
                }
                HRESULT h = tx.Delete(mid);
                if (SUCCEEDED(h)) h = tx.Log(mid, id_, kKindMessage, kEvDeleted);
                if (FAILED(h)) return h;
                gone.push_back(mid);
            }
            return S_OK;
        });
        if (FAILED(hr)) return hr;
        st_->changed();
        // The ids were collected in the transaction because the rows can no longer be looked up at
        // this point.
        for (int64_t mid : gone) st_->fireObject(fnevObjectDeleted, mid, id_, MAPI_MESSAGE);
        return partial ? MAPI_W_PARTIAL_COMPLETION : S_OK;
    }
    HRESULT CreateFolder(ULONG type, LPSTR name, LPSTR comment, LPCIID, ULONG flags, LPMAPIFOLDER* out) override {
        if (!name || !*name) return MAPI_E_INVALID_PARAMETER;
        // Search folders are a known type that this store does not offer, while any other value is
        // a plain parameter error.
        if (type != FOLDER_GENERIC) return type == FOLDER_SEARCH ? MAPI_E_NO_SUPPORT : MAPI_E_INVALID_PARAMETER;
        if (flags & MAPI_UNICODE) return MAPI_E_BAD_CHARWIDTH;
        if (flags & ~(OPEN_IF_EXISTS | MAPI_DEFERRED_ERRORS)) return MAPI_E_UNKNOWN_FLAGS;
        if (!modify_ || st_->readOnly) return MAPI_E_NO_ACCESS;
        if (std::strlen(name) > 256) return MAPI_E_INVALID_PARAMETER;
        int64_t fid = 0;
        bool created = false;
        // Looking for the name and creating the folder happen in one transaction, so two processes
        // cannot both find the name free and create it twice.
        HRESULT hr = st_->db->Write([&](Tx& tx) -> HRESULT {
            std::vector<std::pair<int64_t, std::string>> sib;
            HRESULT h = tx.ChildNames(id_, kKindFolder, &sib);
            if (FAILED(h)) return h;
            for (auto& [sid, sname] : sib) {
                if (equalNoCase(sname, name)) {
                    if (!(flags & OPEN_IF_EXISTS)) return MAPI_E_COLLISION;
                    // With OPEN_IF_EXISTS the present folder is returned unchanged: the comment
                    // passed in is not applied, and since `created` stays false no notification is
                    // sent.
                    fid = sid;
                    return S_OK;
                }
            }
            h = tx.Create(id_, kKindFolder, 0, 0, &fid);
            if (FAILED(h)) return h;
            DbValue v;
            v.tag = PR_DISPLAY_NAME;
            v.data = name;
            h = tx.PutProp(fid, v);
            if (FAILED(h)) return h;
            if (comment && *comment) {
                v.tag = PR_COMMENT;
                v.data = comment;
                h = tx.PutProp(fid, v);
                if (FAILED(h)) return h;
            }
            created = true;
            return tx.Log(fid, id_, kKindFolder, kEvCreated);
        });
        if (FAILED(hr)) return hr;
        if (created) {
            st_->changed();
            st_->fireObject(fnevObjectCreated, fid, id_, MAPI_FOLDER);
        }
        // A caller that only wants the folder to exist can pass a null `out`.
        if (out) *out = new Folder(st_, store_, fid, true);
        return S_OK;
    }
    // Has three ways of working. A move gives the folder a new parent, a copy with COPY_SUBFOLDERS
    // takes the whole tree, and a copy without it takes only the folder's values and messages. All
    // of them end by writing the display name.
    HRESULT CopyFolder(ULONG cb, LPENTRYID eid, LPCIID, LPVOID dest, LPSTR newName, ULONG_PTR, LPMAPIPROGRESS,
                       ULONG flags) override {
        if (!dest) return MAPI_E_INVALID_PARAMETER;
        if (flags & ~(FOLDER_MOVE | COPY_SUBFOLDERS | FOLDER_DIALOG | MAPI_DECLINE_OK)) return MAPI_E_UNKNOWN_FLAGS;
        if (st_->readOnly) return MAPI_E_NO_ACCESS;
        auto* target = folderOf(dest);
        if (!target) return MAPI_E_NO_SUPPORT;
        int64_t fid = 0;
        HRESULT hr = st_->parse(cb, eid, &fid);
        if (FAILED(hr)) return hr;
        hr = st_->db->Write([&](Tx& tx) -> HRESULT {
            ObjRow row;
            HRESULT h = tx.Get(fid, &row);
            if (h == kENotFound || (SUCCEEDED(h) && (row.kind != kKindFolder || row.parent != id_)))
                return MAPI_E_NOT_FOUND;
            if (FAILED(h)) return h;
            // The special folders are looked up by their code and expected in their place, so they
            // cannot be moved. Copying them is allowed.
            if ((flags & FOLDER_MOVE) && row.special) return MAPI_E_NO_ACCESS;
            // The target must not lie inside the folder.
            for (int64_t p = target->Id(); p;) {
                if (p == fid) return MAPI_E_FOLDER_CYCLE;
                ObjRow pr;
                h = tx.Get(p, &pr);
                if (FAILED(h)) return h;
                p = pr.parent;
            }
            DbValue nameVal;
            h = tx.Prop(fid, PR_DISPLAY_NAME, 4096, &nameVal);
            std::string name = newName && *newName ? std::string(newName) : nameVal.data;
            std::vector<std::pair<int64_t, std::string>> sib;
            h = tx.ChildNames(target->Id(), kKindFolder, &sib);
            if (FAILED(h)) return h;
            // The folder does not count as its own rival, so moving it within its present parent
            // under a new name works as a rename.
            for (auto& [sid, sname] : sib)
                if (sid != fid && equalNoCase(sname, name)) return MAPI_E_COLLISION;
            int64_t result = fid;
            if (flags & FOLDER_MOVE) {
                h = tx.SetParent(fid, target->Id());
                if (FAILED(h)) return h;
                h = tx.Log(fid, target->Id(), kKindFolder, kEvMoved);
            } else if (flags & COPY_SUBFOLDERS) {
                h = tx.Copy(fid, target->Id(), &result);
                // A copy of a special folder must be an ordinary one, or two folders would carry
                // the same code and FindSpecial could no longer name a single one. The copied tree
                // below it needs the same treatment.
                if (SUCCEEDED(h)) h = tx.SetSpecial(result, 0);
                if (SUCCEEDED(h)) h = clearSpecials(tx, result);
                if (SUCCEEDED(h)) h = tx.Log(result, target->Id(), kKindFolder, kEvCreated);
            } else {
                h = tx.Create(target->Id(), kKindFolder, 0, 0, &result);
                if (FAILED(h)) return h;
                std::vector<DbValue> vals;
                // SIZE_MAX lifts the size limit, so large values are copied too, unlike in table
                // rows where they are left out.
                h = tx.Props(fid, SIZE_MAX, &vals);
                for (size_t i = 0; SUCCEEDED(h) && i < vals.size(); ++i) h = tx.PutProp(result, vals[i]);
                if (FAILED(h)) return h;
                std::vector<ObjRow> msgs;
                h = tx.Children(fid, kKindMessage, &msgs);
                for (size_t i = 0; SUCCEEDED(h) && i < msgs.size(); ++i) h = tx.Copy(msgs[i].id, result, nullptr);
                if (SUCCEEDED(h)) h = tx.Log(result, target->Id(), kKindFolder, kEvCreated);
            }
            if (FAILED(h)) return h;
            DbValue v;
            v.tag = PR_DISPLAY_NAME;
            v.data = name;
            // Comes last so that it replaces the name that was copied along with the other values.
            return tx.PutProp(result, v);
        });
        if (FAILED(hr)) return hr;
        st_->changed();
        return S_OK;
    }
    HRESULT DeleteFolder(ULONG cb, LPENTRYID eid, ULONG_PTR, LPMAPIPROGRESS, ULONG flags) override {
        // Bit 0x1 is passed by one caller; it means nothing here.
        if (flags & ~(DEL_FOLDERS | DEL_MESSAGES | FOLDER_DIALOG | 0x1u)) return MAPI_E_UNKNOWN_FLAGS;
        if (st_->readOnly) return MAPI_E_NO_ACCESS;
        int64_t fid = 0;
        HRESULT hr = st_->parse(cb, eid, &fid);
        if (FAILED(hr)) return hr;
        hr = st_->db->Write([&](Tx& tx) -> HRESULT {
            ObjRow row;
            HRESULT h = tx.Get(fid, &row);
            if (h == kENotFound || (SUCCEEDED(h) && (row.kind != kKindFolder || row.parent != id_)))
                return MAPI_E_NOT_FOUND;
            if (FAILED(h)) return h;
            // Special folders can never be deleted through this call, whatever the flags say.
            if (row.special) return MAPI_E_NO_ACCESS;
            bool hasMessages = false, hasFolders = false;
            // Looks through the whole tree, not just the first level. A folder that holds only a
            // subfolder with one message needs both DEL_FOLDERS and DEL_MESSAGES.
            h = scan(tx, fid, &hasMessages, &hasFolders);
            if (FAILED(h)) return h;
            if (hasFolders && !(flags & DEL_FOLDERS)) return MAPI_E_HAS_FOLDERS;
            if (hasMessages && !(flags & DEL_MESSAGES)) return MAPI_E_HAS_MESSAGES;
            h = tx.Delete(fid);
            if (FAILED(h)) return h;
            // One log row stands for the whole deletion; the contents are not logged one by one.
            return tx.Log(fid, id_, kKindFolder, kEvDeleted);
        });
        if (FAILED(hr)) return hr;
        st_->changed();
        st_->fireObject(fnevObjectDeleted, fid, id_, MAPI_FOLDER);
        return S_OK;
    }
    HRESULT SetReadFlags(LPENTRYLIST list, ULONG_PTR, LPMAPIPROGRESS, ULONG flags) override {
        if (st_->readOnly) return MAPI_E_NO_ACCESS;
        bool partial = false;
        HRESULT hr = st_->db->Write([&](Tx& tx) -> HRESULT {
            std::vector<int64_t> ids;
            // A null list means all messages of the folder. Otherwise entry IDs that cannot be
            // parsed are skipped and make the result partial.
            if (!list) {
                std::vector<ObjRow> kids;
                HRESULT h = tx.Children(id_, kKindMessage, &kids);
                if (FAILED(h)) return h;
                for (auto& k : kids) ids.push_back(k.id);
            } else {
                for (ULONG i = 0; i < list->cValues; ++i) {
                    int64_t mid = 0;
                    if (FAILED(st_->parse(list->lpbin[i].cb, reinterpret_cast<ENTRYID*>(list->lpbin[i].lpb), &mid)))
                        partial = true;
                    else
                        ids.push_back(mid);
                }
            }
            for (int64_t mid : ids) {
                ObjRow row;
                // The same membership test applies to both ways of choosing the messages, so the
                // list cannot reach into another folder.
                if (FAILED(tx.Get(mid, &row)) || row.kind != kKindMessage || row.parent != id_) {
                    partial = true;
                    continue;
                }
                // Changes the read bit alone and keeps the others, in the same way as
                // Message::SetReadFlag.
                uint32_t f = (flags & CLEAR_READ_FLAG) ? (row.flags & ~MSGFLAG_READ) : (row.flags | MSGFLAG_READ);
                HRESULT h = tx.SetFlags(mid, f);
                if (SUCCEEDED(h)) h = tx.Log(mid, id_, kKindMessage, kEvModified);
                if (FAILED(h)) return h;
            }
            return S_OK;
        });
        if (FAILED(hr)) return hr;
        st_->changed();
        return partial ? MAPI_W_PARTIAL_COMPLETION : S_OK;
    }
    HRESULT GetMessageStatus(ULONG, LPENTRYID, ULONG, ULONG* status) override {
        if (status) *status = 0;
        return S_OK;
    }
    HRESULT SetMessageStatus(ULONG, LPENTRYID, ULONG, ULONG, ULONG*) override { return MAPI_E_NO_SUPPORT; }
    HRESULT SaveContentsSort(LPSSortOrderSet, ULONG) override { return MAPI_E_NO_SUPPORT; }
    HRESULT EmptyFolder(ULONG_PTR, LPMAPIPROGRESS, ULONG flags) override {
        if (st_->readOnly) return MAPI_E_NO_ACCESS;
        HRESULT hr = st_->db->Write([&](Tx& tx) -> HRESULT {
            // Covers direct children of all kinds, so ordinary subfolders go as well as messages,
            // while special folders stay. Each deletion is logged under its own kind, and one
            // error undoes none of the rules above: the whole call then reports failure.
            std::vector<ObjRow> kids;
            HRESULT h = tx.Children(id_, 0, &kids);
            if (FAILED(h)) return h;
            for (const auto& k : kids) {
                if (k.kind == kKindFolder && (k.special || (flags & DEL_ASSOCIATED_RESERVED))) continue;
                h = tx.Delete(k.id);
                if (SUCCEEDED(h)) h = tx.Log(k.id, id_, k.kind, kEvDeleted);
                if (FAILED(h)) return h;
            }
            return S_OK;
        });
        if (SUCCEEDED(hr)) st_->changed();
        return hr;
    }

private:
    static constexpr ULONG DEL_ASSOCIATED_RESERVED = 0;
    Folder* folderOf(LPVOID dest) const {
        // `dest` has to be an IMAPIFolder pointer, since a void pointer cannot be checked. The
        // dynamic cast then turns away folders of other providers, and the comparison turns away
        // folders of another file. Null tells the caller that it cannot handle the target.
        auto* f = dynamic_cast<Folder*>(static_cast<IMAPIFolder*>(dest));
        if (!f || f->State()->db != st_->db) return nullptr;
        return f;
    }
    // Only ever sets the two results to true, so the caller has to start them at false. It does
    // not stop early, because both answers are needed.
    static HRESULT scan(Tx& tx, int64_t id, bool* msgs, bool* folders) {
        std::vector<ObjRow> kids;
        HRESULT h = tx.Children(id, 0, &kids);
        if (FAILED(h)) return h;
        for (const auto& k : kids) {
            if (k.kind == kKindMessage) *msgs = true;
            if (k.kind == kKindFolder) {
                *folders = true;
                h = scan(tx, k.id, msgs, folders);
                if (FAILED(h)) return h;
            }
        }
        return S_OK;
    }
    // Handles everything below `id` but not `id` itself, which the caller clears on its own.
    static HRESULT clearSpecials(Tx& tx, int64_t id) {
        std::vector<ObjRow> kids;
        HRESULT h = tx.Children(id, kKindFolder, &kids);
        if (FAILED(h)) return h;
        for (const auto& k : kids) {
            if (k.special) {
                h = tx.SetSpecial(k.id, 0);
                if (FAILED(h)) return h;
            }
            h = clearSpecials(tx, k.id);
            if (FAILED(h)) return h;
        }
        return S_OK;
    }

    StatePtr st_;
    Store* store_;
    int64_t id_;
    bool modify_;
};

// ---------------------------------------------------------------------------
// The store.

class Store : public ObjectBase<IMsgStore>, public INtxStore {
public:
    explicit Store(StatePtr st) : ObjectBase<IMsgStore>({&IID_IMAPIProp, &IID_IMsgStore}), st_(std::move(st)) {}

    // Both base interfaces bring in the IUnknown methods. Sending them to the one implementation
    // in ObjectBase gives the object a single reference count, whichever interface it is used
    // through.
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return ObjectBase<IMsgStore>::QueryInterface(riid, ppv); }
    ULONG AddRef() override { return ObjectBase<IMsgStore>::AddRef(); }
    ULONG Release() override { return ObjectBase<IMsgStore>::Release(); }

    NTX_STORE_PROP_UNSUPPORTED

    HRESULT GetProps(LPSPropTagArray tags, ULONG flags, ULONG* count, LPSPropValue* out) override {
        if (!count || !out) return MAPI_E_INVALID_PARAMETER;
        PropMap computed;
        HRESULT hr = storeProps(&computed);
        if (FAILED(hr)) return hr;
        // The store has no stored properties of its own. The empty map answers the request from
        // the computed values alone, but still applies the usual handling of tags and output
        // buffer.
        PropMap none;
        return none.GetProps(tags, flags, count, out, &computed);
    }
    HRESULT GetPropList(ULONG flags, LPSPropTagArray* out) override {
        PropMap computed;
        HRESULT hr = storeProps(&computed);
        if (FAILED(hr)) return hr;
        return computed.GetPropList(flags, out);
    }
    HRESULT SetProps(ULONG, LPSPropValue, LPSPropProblemArray*) override { return MAPI_E_NO_ACCESS; }
    HRESULT DeleteProps(LPSPropTagArray, LPSPropProblemArray*) override { return MAPI_E_NO_ACCESS; }
    HRESULT OpenProperty(ULONG, LPCIID, ULONG, ULONG, LPUNKNOWN*) override { return MAPI_E_NO_SUPPORT; }
    HRESULT SaveChanges(ULONG) override { return S_OK; }

    HRESULT Advise(ULONG cb, LPENTRYID eid, ULONG mask, LPMAPIADVISESINK sink, ULONG* conn) override {
        if (!sink || !conn) return MAPI_E_INVALID_PARAMETER;
        // Without the watch the sink would hear only of changes made in this process.
        st_->ensureWatch();
        return st_->advise.Advise(mask, sink, conn, eid, cb);
    }
    HRESULT Unadvise(ULONG conn) override { return st_->advise.Unadvise(conn); }
    HRESULT CompareEntryIDs(ULONG cb1, LPENTRYID e1, ULONG cb2, LPENTRYID e2, ULONG, ULONG* result) override {
        if (!result) return MAPI_E_INVALID_PARAMETER;
        EntryId a, b;
        // Works for IDs of any kind, including those of other stores, because the bytes are only
        // parsed and nothing is looked up. One malformed ID makes the whole comparison an error,
        // not "different".
        if (!ParseEntryId(e1, cb1, &a) || !ParseEntryId(e2, cb2, &b)) return MAPI_E_INVALID_ENTRYID;
        *result = SameEntry(a, b) ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT OpenEntry(ULONG cb, LPENTRYID eid, LPCIID, ULONG flags, ULONG* type, LPUNKNOWN* out) override {
        if (!out) return MAPI_E_INVALID_PARAMETER;
        *out = nullptr;
        if (flags & ~(MAPI_MODIFY | MAPI_DEFERRED_ERRORS | MAPI_BEST_ACCESS)) return MAPI_E_UNKNOWN_FLAGS;
        // The store's own entry ID opens the store.
        if (cb && eid && cb == st_->storeEid.size() && std::memcmp(eid, st_->storeEid.data(), cb) == 0) {
            if (type) *type = MAPI_STORE;
            // The caller receives a further reference to this same object and must release it like
            // a newly opened one.
            AddRef();
            *out = static_cast<IMsgStore*>(this);
            return S_OK;
        }
        int64_t id = 0;
        HRESULT hr = st_->parse(cb, eid, &id);
        if (FAILED(hr)) return hr;
        return openObject(st_, this, id, flags, type, out);
    }
    HRESULT SetReceiveFolder(LPSTR, ULONG, ULONG, LPENTRYID) override { return MAPI_E_NO_SUPPORT; }
    HRESULT GetReceiveFolder(LPSTR, ULONG flags, ULONG* cb, LPENTRYID* eid, LPSTR* explicitClass) override {
        if (!cb || !eid) return MAPI_E_INVALID_PARAMETER;
        if (flags & MAPI_UNICODE) return MAPI_E_BAD_CHARWIDTH;
        int64_t inbox = 0;
        // The Inbox is the receive folder for all message classes, so the class passed in is
        // ignored and the explicit class comes back as an empty string.
        HRESULT hr = st_->db->Read([&](Tx& tx) { return tx.FindSpecial(kSpInbox, &inbox); });
        if (FAILED(hr)) return hr;
        hr = dupEntryId(st_->eid(inbox), cb, eid);
        if (FAILED(hr)) return hr;
        if (explicitClass) {
            hr = DupString("", nullptr, explicitClass);
            if (FAILED(hr)) {
                // The caller must not be left with half a result, so the entry ID that was already
                // allocated is freed and cleared.
                MAPIFreeBuffer(*eid);
                *eid = nullptr;
                return hr;
            }
        }
        return S_OK;
    }
    HRESULT GetReceiveFolderTable(ULONG, LPMAPITABLE*) override { return MAPI_E_NO_SUPPORT; }
    HRESULT StoreLogoff(ULONG* flags) override {
        if (flags) *flags = 0;
        return S_OK;
    }
    HRESULT AbortSubmit(ULONG cb, LPENTRYID eid, ULONG) override {
        int64_t id = 0;
        HRESULT hr = st_->parse(cb, eid, &id);
        if (FAILED(hr)) return hr;
        hr = st_->db->Write([&](Tx& tx) -> HRESULT {
            // The queue entry goes first, because it decides whether the message was waiting at
            // all. Clearing the submit bit in the same transaction makes it an unsent draft again,
            // and with the entry gone openObject allows write access to it.
            HRESULT h = tx.QueueRemove(id);
            if (h == kENotFound) return MAPI_E_NOT_IN_QUEUE;
            if (FAILED(h)) return h;
            ObjRow row;
            h = tx.Get(id, &row);
            if (FAILED(h)) return h;
            h = tx.SetFlags(id, row.flags & ~MSGFLAG_SUBMIT);
            if (SUCCEEDED(h)) h = tx.Touch(id);
            if (SUCCEEDED(h)) h = tx.Log(id, row.parent, kKindMessage, kEvModified);
            return h;
        });
        if (SUCCEEDED(hr)) st_->changed();
        return hr;
    }
    HRESULT GetOutgoingQueue(ULONG, LPMAPITABLE* out) override {
        if (!out) return MAPI_E_INVALID_PARAMETER;
        // The same arrangement as for a contents table: the registered source makes the open table
        // follow messages as they enter and leave the queue.
        auto src = std::make_shared<QueueRows>(st_);
        st_->addSource(src);
        return makeTable(st_, src, {PR_INSTANCE_KEY, PR_ENTRYID, PR_MESSAGE_CLASS, PR_SUBJECT, PR_CLIENT_SUBMIT_TIME,
                                    PR_MESSAGE_FLAGS},
                         nullptr, out);
    }
    HRESULT SetLockState(LPMESSAGE, ULONG) override { return S_OK; }
    // Ends the life of a queue entry after sending. The message is either deleted or turned into a
    // sent one and, if it names a folder for that, moved there. All of it is one transaction, so a
    // message cannot leave the queue and stay half finished.
    HRESULT FinishedMsg(ULONG, ULONG cb, LPENTRYID eid) override {
        int64_t id = 0;
        HRESULT hr = st_->parse(cb, eid, &id);
        if (FAILED(hr)) return hr;
        if (st_->readOnly) return MAPI_E_NO_ACCESS;
        hr = st_->db->Write([&](Tx& tx) -> HRESULT {
            ObjRow row;
            HRESULT h = tx.Get(id, &row);
            if (h == kENotFound) return MAPI_E_NOT_FOUND;
            if (FAILED(h)) return h;
            h = tx.QueueRemove(id);
            if (h == kENotFound) return MAPI_E_NOT_IN_QUEUE;
            if (FAILED(h)) return h;
            DbValue del;
            // Deletion wins over filing: if this property is set, the sent-mail folder is not even
            // looked at.
            if (SUCCEEDED(tx.Prop(id, PR_DELETE_AFTER_SUBMIT, 16, &del)) && del.i) {
                h = tx.Delete(id);
                if (SUCCEEDED(h)) h = tx.Log(id, row.parent, kKindMessage, kEvDeleted);
                return h;
            }
            // The message is no longer waiting or a draft, and the sender has naturally read it.
            // Submit, unsent and attachment bits together thus become read and attachment.
            h = tx.SetFlags(id, (row.flags & ~(MSGFLAG_SUBMIT | MSGFLAG_UNSENT)) | MSGFLAG_READ);
            if (FAILED(h)) return h;
            DbValue sent;
            if (SUCCEEDED(tx.Prop(id, PR_SENTMAIL_ENTRYID, kEntryIdMax, &sent))) {
                int64_t target;
                ObjRow trow;
                // If the ID is not one of this store or does not lead to a folder, the message
                // quietly stays where it is; by now it has been sent, and a wrong folder is no
                // reason to report failure.
                if (SUCCEEDED(st_->parse(static_cast<ULONG>(sent.data.size()),
                                         reinterpret_cast<const ENTRYID*>(sent.data.data()), &target)) &&
                    SUCCEEDED(tx.Get(target, &trow)) && trow.kind == kKindFolder) {
                    h = tx.SetParent(id, target);
                    if (FAILED(h)) return h;
                    // Keeps the local row in step with the move, so the log entry below names the
                    // new folder.
                    row.parent = target;
                }
            }
            h = tx.Touch(id);
            if (SUCCEEDED(h)) h = tx.Log(id, row.parent, kKindMessage, kEvModified);
            return h;
        });
        if (SUCCEEDED(hr)) st_->changed();
        return hr;
    }
    // From the mail service: the new message reaches the sinks of every
    // process that has the store open (through the change log).
    HRESULT NotifyNewMail(LPNOTIFICATION n) override {
        if (!n || n->ulEventType != fnevNewMail) return MAPI_E_INVALID_PARAMETER;
        int64_t id = 0;
        HRESULT hr = st_->parse(n->info.newmail.cbEntryID, n->info.newmail.lpEntryID, &id);
        if (FAILED(hr)) return hr;
        // A read-only store cannot take a log row, so there only the sinks of this process hear of
        // the message.
        if (!st_->readOnly) {
            hr = st_->db->Write([&](Tx& tx) -> HRESULT {
                ObjRow row;
                HRESULT h = tx.Get(id, &row);
                if (h == kENotFound || (SUCCEEDED(h) && row.kind != kKindMessage)) return MAPI_E_NOT_FOUND;
                if (FAILED(h)) return h;
                return tx.Log(id, row.parent, kKindMessage, kEvNewMail);
            });
            if (FAILED(hr)) return hr;
        }
        // The parent is given as 0, which lets fireNewMail take it from the message's row.
        st_->fireNewMail(id, 0);
        return S_OK;
    }

    // INtxStore
    HRESULT ValidateIPMSubtree(ULONG, ULONG* count, LPSPropValue* values) override {
        if (!count || !values) return MAPI_E_INVALID_PARAMETER;
        ULONG mask = 0;
        std::map<int, int64_t> ids;
        // Used in two transactions: first for a plain look, and again after the folders have been
        // repaired. It stops at the first folder that is not found.
        auto find = [&](Tx& tx) -> HRESULT {
            for (int code : {kSpSubtree, kSpOutbox, kSpDeleted, kSpSent}) {
                int64_t id = 0;
                HRESULT h = tx.FindSpecial(code, &id);
                if (FAILED(h)) return h;
                ids[code] = id;
            }
            return S_OK;
        };
        HRESULT hr = st_->db->Read(find);
        // The file is written to only if a folder is not there and the store is writable. The
        // repeated search runs in the repairing transaction, so it sees the folders just created.
        if (hr == kENotFound && !st_->readOnly) {
            hr = st_->db->Write([&](Tx& tx) {
                HRESULT h = ensureSpecials(tx, &mask);
                return FAILED(h) ? h : find(tx);
            });
        }
        if (FAILED(hr)) return hr;
        mask = FOLDER_IPM_SUBTREE_VALID | FOLDER_IPM_INBOX_VALID | FOLDER_IPM_OUTBOX_VALID |
               FOLDER_IPM_WASTEBASKET_VALID | FOLDER_IPM_SENTMAIL_VALID;
        PropMap m;
        m.SetLong(PR_VALID_FOLDER_MASK, static_cast<LONG>(mask));
        auto setEid = [&](ULONG tag, int code) {
            std::string e = st_->eid(ids[code]);
            m.SetBinary(tag, e.data(), static_cast<ULONG>(e.size()));
        };
        setEid(PR_IPM_SUBTREE_ENTRYID, kSpSubtree);
        setEid(PR_IPM_OUTBOX_ENTRYID, kSpOutbox);
        setEid(PR_IPM_WASTEBASKET_ENTRYID, kSpDeleted);
        setEid(PR_IPM_SENTMAIL_ENTRYID, kSpSent);
        return m.GetProps(nullptr, 0, count, values);
    }
    HRESULT GetStoreUid(MAPIUID* uid) override {
        if (!uid) return MAPI_E_INVALID_PARAMETER;
        *uid = st_->uid();
        return S_OK;
    }

protected:
    void* ExtraInterface(REFIID riid) override {
        // The cast matters: the INtxStore part lies at another address than the IMsgStore part, so
        // returning plain `this` would give the caller the wrong table of methods.
        if (IsEqualIID(riid, IID_INtxStore)) return static_cast<INtxStore*>(this);
        return nullptr;
    }

private:
    // Collects all properties of the store. Unlike ValidateIPMSubtree it repairs nothing: a
    // special folder that is not found is left out, along with its bit in the mask, and the call
    // still succeeds.
    HRESULT storeProps(PropMap* m) {
        std::map<int, int64_t> ids;
        HRESULT hr = st_->db->Read([&](Tx& tx) -> HRESULT {
            for (int code : {kSpSubtree, kSpOutbox, kSpDeleted, kSpSent}) {
                int64_t id = 0;
                if (SUCCEEDED(tx.FindSpecial(code, &id))) ids[code] = id;
            }
            return S_OK;
        });
        if (FAILED(hr)) return hr;
        // The read-only bit is added while reporting, so the mask kept in the state stays as
        // configured.
        m->SetLong(PR_STORE_SUPPORT_MASK, static_cast<LONG>(st_->supportMask | (st_->readOnly ? STORE_READONLY : 0)));
        m->SetLong(PR_OBJECT_TYPE, MAPI_STORE);
        m->SetString(PR_DISPLAY_NAME, st_->ctx.displayName.empty() ? "Personal Folders" : st_->ctx.displayName);
        if (!st_->storeEid.empty()) {
            m->SetBinary(PR_ENTRYID, st_->storeEid.data(), static_cast<ULONG>(st_->storeEid.size()));
            m->SetBinary(PR_STORE_ENTRYID, st_->storeEid.data(), static_cast<ULONG>(st_->storeEid.size()));
        }
        MAPIUID u = st_->uid();
        // The record key is the GUID of the file. It stays the same when the store is configured
        // under another display name or entry ID.
        m->SetBinary(PR_RECORD_KEY, u.ab, 16);
        m->SetBinary(PR_STORE_RECORD_KEY, u.ab, 16);
        m->SetLong(PR_ACCESS_LEVEL, st_->readOnly ? 0 : MAPI_MODIFY);
        ULONG mask = 0;
        auto setEid = [&](ULONG tag, int code, ULONG bit) {
            if (!ids.count(code)) return;
            std::string e = st_->eid(ids[code]);
            m->SetBinary(tag, e.data(), static_cast<ULONG>(e.size()));
            mask |= bit;
        };
        setEid(PR_IPM_SUBTREE_ENTRYID, kSpSubtree, FOLDER_IPM_SUBTREE_VALID);
        setEid(PR_IPM_OUTBOX_ENTRYID, kSpOutbox, FOLDER_IPM_OUTBOX_VALID);
        setEid(PR_IPM_WASTEBASKET_ENTRYID, kSpDeleted, FOLDER_IPM_WASTEBASKET_VALID);
        setEid(PR_IPM_SENTMAIL_ENTRYID, kSpSent, FOLDER_IPM_SENTMAIL_VALID);
        if (mask) m->SetLong(PR_VALID_FOLDER_MASK, static_cast<LONG>(mask | FOLDER_IPM_INBOX_VALID));
        return S_OK;
    }
    StatePtr st_;
};

// The common end of Store::OpenEntry and Folder::OpenEntry. It looks up the kind of the row and
// creates the matching object; the caller owns the reference it gets back.
HRESULT openObject(const StatePtr& st, Store* store, int64_t id, ULONG flags, ULONG* type, LPUNKNOWN* out) {
    ObjRow row;
    HRESULT hr = st->db->Read([&](Tx& tx) { return tx.Get(id, &row); });
    if (FAILED(hr)) return hr;
    bool modify = false;
    // An outright request for write access fails on a read-only store, while best access takes
    // what the store allows.
    if (flags & MAPI_MODIFY) {
        if (st->readOnly) return MAPI_E_NO_ACCESS;
        modify = true;
    } else if (flags & MAPI_BEST_ACCESS) {
        modify = !st->readOnly;
    }
    if (row.kind == kKindFolder) {
        if (type) *type = MAPI_FOLDER;
        // Folders take their changes at once; reading them needs no access check.
        *out = static_cast<IMAPIFolder*>(new Folder(st, store, id, !st->readOnly));
        return S_OK;
    }
    // Recipients and attachments are rows too, but they can be reached only through their message.
    if (row.kind != kKindMessage) return MAPI_E_NOT_FOUND;
    auto* m = new Message(st, row.parent, id, modify);
    hr = m->Load();
    if (FAILED(hr)) {
        // Drops the reference that came with creation, which disposes of the message that could
        // not be loaded.
        m->Release();
        return hr;
    }
    // A queued message must not change while it waits to be sent, so a caller who insists on
    // writing is turned away.
    if (m->Submitted() && (flags & MAPI_MODIFY)) {
        m->Release();
        return MAPI_E_SUBMITTED;
    }
    if (m->Submitted() && modify) {
        // Best access to a submitted message: read only.
        m->Release();
        // Access is fixed when the object is made, so a second one is created for reading and
        // loaded again.
        m = new Message(st, row.parent, id, false);
        hr = m->Load();
        if (FAILED(hr)) {
            m->Release();
            return hr;
        }
    }
    // Done once the final object is settled, so tables are not filled for one that is thrown away.
    m->Init();
    if (type) *type = MAPI_MESSAGE;
    *out = static_cast<IMessage*>(m);
    return S_OK;
}

HRESULT Folder::OpenEntry(ULONG cb, LPENTRYID eid, LPCIID iid, ULONG flags, ULONG* type, LPUNKNOWN* out) {
    if (!out) return MAPI_E_INVALID_PARAMETER;
    // An empty ID means this folder here, not the root of the store that StoreState::parse would
    // give, so it has to be handled before parse is called.
    if (cb == 0) {
        if (type) *type = MAPI_FOLDER;
        *out = static_cast<IMAPIFolder*>(new Folder(st_, store_, id_, modify_));
        return S_OK;
    }
    (void)iid;
    int64_t id;
    HRESULT hr = st_->parse(cb, eid, &id);
    if (FAILED(hr)) return hr;
    return openObject(st_, store_, id, flags, type, out);
}

// ---------------------------------------------------------------------------
// The provider.

std::mutex g_openMu;
// Holds weak references, so the map does not keep a file open: the file closes when the last
// store, table or message using it is gone.
std::map<std::string, std::weak_ptr<Db>> g_open;  // path + mode → open file of this process

HRESULT openDb(const std::string& path, bool readOnly, std::shared_ptr<Db>* out, std::string* why) {
    // Held while the file is being opened, so two threads that ask for the same path at once end
    // up sharing one Db.
    std::lock_guard<std::mutex> g(g_openMu);
    // The process id keeps a forked child, which inherits this map, from using its parent's
    // database connection; SQLite does not allow that. Read-only and writable openings are kept
    // apart. Paths are compared as text, so two spellings of one path give two entries.
    std::string key = std::to_string(::getpid()) + (readOnly ? ":ro:" : ":rw:") + path;
    auto it = g_open.find(key);
    if (it != g_open.end()) {
        if (auto db = it->second.lock()) {
            *out = db;
            return S_OK;
        }
    }
    OpenOptions opt;
    opt.readOnly = readOnly;
    std::shared_ptr<Db> db;
    HRESULT hr = Db::Open(path, FileKind::kStore, opt, &db, why);
    if (FAILED(hr)) return hr;
    // Also replaces an entry whose file has been closed in the meantime.
    g_open[key] = db;
    *out = db;
    return S_OK;
}

HRESULT MakeStore(const ServiceContext& ctx, ULONG flags, LPMDB* out) {
    if (!out) return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    std::string path = ctx.config.String(PR_PST_PATH);
    if (path.empty()) return MAPI_E_UNCONFIGURED;
    bool readOnly = ctx.config.Bool(PR_PST_OPEN_READONLY);
    // A caller who demands write access to a store configured as read only is refused. With
    // MAPI_BEST_ACCESS the store opens anyway and reports itself as read only.
    if (readOnly && (flags & MDB_WRITE) && !(flags & MAPI_BEST_ACCESS)) return E_ACCESSDENIED;
    auto st = std::make_shared<StoreState>();
    st->ctx = ctx;
    st->readOnly = readOnly;
    st->storeEid.assign(ctx.storeEntryId.begin(), ctx.storeEntryId.end());
    // Replaces the default mask as a whole, so a value without the sort bit also turns off sorting
    // in the tables.
    if (const SPropValue* m = ctx.config.Find(PR_PST_SUPPORT_MASK_OVERRIDE)) st->supportMask = m->Value.ul;
    std::string why;
    HRESULT hr = openDb(path, readOnly, &st->db, &why);
    if (FAILED(hr)) {
        Log("message store " + path + ": " + why);
        return hr;
    }
    if (!readOnly) {
        // Runs at every writable opening, so a fresh file gets its special folders here and an
        // incomplete one is completed. A read-only store has to be used as it is.
        hr = st->db->Write([](Tx& tx) { return ensureSpecials(tx, nullptr); });
        if (FAILED(hr)) return hr;
    }
    *out = new Store(st);
    return S_OK;
}

// Makes the provider known under its service name while the program or library is being loaded,
// before anyone can ask for a store. The name has to match the one used in the service
// configuration.
StoreRegistrar g_registrar("MSPST MS", &MakeStore);

}  // namespace

}  // namespace ntx::mapi::store
