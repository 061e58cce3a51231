// The SQLite file under a message store (".pst") and a personal address book
// (".pab"): one schema for both, a tree of objects with typed property rows,
// the outgoing queue and the change log that other processes read.
//
// One connection per file and mode per process, guarded by the file's lock;
// WAL, busy_timeout, BEGIN IMMEDIATE for writes, parameterised statements
// only. A file is opened only at a checked path: absolute, a safe last
// component, a writable folder, an existing file the caller's own regular
// file (never a link); a missing file is created 0600 exclusively.
#pragma once

#include "entryid.h"
#include "store_codes.h"

#include <cstdint>
#include <condition_variable>
#include <functional>
#include <map>
#include <thread>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace ntx::mapi::store {

constexpr int kSchemaVersion = 1;

enum class FileKind { kStore, kPab };

// Kinds of objects in the file; MAPI's object types where there is one.
enum ObjKind : int {
    kKindFolder = 3,
    kKindContainer = 4,
    kKindMessage = 5,
    kKindMailUser = 6,
    kKindAttach = 7,
    kKindDistList = 8,
    kKindRecipient = 100,
};

// Change-log events, MAPI's notification bits.
enum ChangeEvent : int {
    kEvNewMail = 0x2,
    kEvCreated = 0x4,
    kEvDeleted = 0x8,
    kEvModified = 0x10,
    kEvMoved = 0x20,
};

struct ObjRow {
    int64_t id = 0;
    int64_t parent = 0;  // 0: top level
    int kind = 0;
    int64_t num = 0;     // attachment number, recipient row id
    uint32_t flags = 0;  // messages: MSGFLAG_*
    int64_t version = 0;
    int64_t created = 0;   // FILETIME, 100 ns since 1601
    int64_t modified = 0;
    int special = 0;       // special-folder code, 0 for none
};

// A stored property. Integer types (I2, LONG, BOOLEAN, ERROR, I8, SYSTIME)
// are in `i`; strings (without terminator), binaries, CLSIDs and multi-values
// (ParseMulti) in `data`. `big` marks a value not loaded because it exceeds
// the caller's inline limit; `size` is then its stored size.
struct DbValue {
    uint32_t tag = 0;
    int64_t i = 0;
    std::string data;
    bool big = false;
    int64_t size = 0;
};

bool IsIntegerType(uint32_t propType);
// Multi-valued encodings: each element as a 4-byte little-endian length and
// its bytes. ParseMulti checks every length against the data.
std::string EncodeMulti(const std::vector<std::string>& items);
bool ParseMulti(const std::string& data, std::vector<std::string>* items);

struct ChangeRow {
    int64_t seq = 0;
    int64_t object = 0;
    int64_t parent = 0;
    int kind = 0;
    int event = 0;
    bool mine = false;  // written through this connection
};

struct OpenOptions {
    bool readOnly = false;
    bool create = true;  // create a missing file
    int busyMs = 5000;
};

// The path rules of a store or PAB file (see the top of this file). With
// `create`, a missing file is created empty, 0600, exclusively, never through
// a link. Answers S_OK, MAPI_E_INVALID_PARAMETER with `why` naming the rule
// broken, MAPI_E_NOT_FOUND (missing, no create) or MAPI_E_NO_ACCESS.
HRESULT PrepareFilePath(const std::string& path, bool create, std::string* why);

class Db;

// The operations of one transaction; only handed out by Db::Read/Write.
class Tx {
public:
    HRESULT Create(int64_t parent, int kind, int64_t num, uint32_t flags, int64_t* id);
    HRESULT Get(int64_t id, ObjRow* row);
    // Children of `parent` of one kind (0: every kind), in id order.
    HRESULT Children(int64_t parent, int kind, std::vector<ObjRow>* rows);
    // Children with their PR_DISPLAY_NAME (empty when they have none).
    HRESULT ChildNames(int64_t parent, int kind, std::vector<std::pair<int64_t, std::string>>* out);
    HRESULT CountChildren(int64_t parent, int kind, int64_t* n);
    HRESULT SetFlags(int64_t id, uint32_t flags);
    HRESULT SetParent(int64_t id, int64_t parent);
    HRESULT SetNum(int64_t id, int64_t num);
    // Version + 1 and modification time now.
    HRESULT Touch(int64_t id);
    // Removes the object and everything under it.
    HRESULT Delete(int64_t id);
    // Deep copy under `parent` (properties and children); the copy is new.
    HRESULT Copy(int64_t id, int64_t parent, int64_t* newId);
    HRESULT FindSpecial(int code, int64_t* id);
    HRESULT SetSpecial(int64_t id, int code);

    // Every property; values larger than `inlineMax` come back with `big`.
    HRESULT Props(int64_t id, size_t inlineMax, std::vector<DbValue>* out);
    // One property by id (the upper 16 bits of `tag`); MAPI_E_NOT_FOUND.
    HRESULT Prop(int64_t id, uint32_t tag, size_t inlineMax, DbValue* out);
    // Stores a value, replacing any value of the same property id.
    HRESULT PutProp(int64_t id, const DbValue& v);
    // Stores `size` bytes read from `fd` (from its offset 0) as the value of a
    // binary or string property, in chunks.
    HRESULT PutPropFromFd(int64_t id, uint32_t tag, int fd, int64_t size);
    // Reads part of a stored string or binary value.
    HRESULT ReadProp(int64_t id, uint32_t tag, int64_t offset, void* buf, size_t n, size_t* got);
    HRESULT DeleteProp(int64_t id, uint32_t tag);
    HRESULT DeleteAllProps(int64_t id);

    HRESULT QueueAdd(int64_t message, int64_t submitted);
    HRESULT QueueRemove(int64_t message);
    HRESULT QueueList(std::vector<int64_t>* messages);  // in submit order
    HRESULT QueueHas(int64_t message, bool* has);

    HRESULT Log(int64_t object, int64_t parent, int kind, int event);
    HRESULT ChangesSince(int64_t seq, std::vector<ChangeRow>* out);
    HRESULT LastChange(int64_t* seq);
    HRESULT FirstChange(int64_t* seq);

private:
    friend class Db;
    explicit Tx(Db* db) : db_(db) {}
    sqlite3_stmt* stmt(const char* sql);
    HRESULT fail(int rc);
    Db* db_;
};

class Db {
public:
    // Opens (creating when allowed) the file, checks its schema version and
    // kind. A file of another schema version, another kind, or not a
    // database gives MAPI_E_CORRUPT_DATA with `why`.
    static HRESULT Open(const std::string& path, FileKind kind, const OpenOptions& opt,
                        std::shared_ptr<Db>* out, std::string* why);
    ~Db();

    const Guid& guid() const { return guid_; }
    bool readOnly() const { return readOnly_; }
    const std::string& path() const { return path_; }
    FileKind kind() const { return kind_; }

    // One transaction around `fn`; Write takes the write lock at once (BEGIN
    // IMMEDIATE). A failure of `fn` rolls everything back. Calls may nest: the
    // inner ones run in the outer transaction.
    HRESULT Read(const std::function<HRESULT(Tx&)>& fn);
    HRESULT Write(const std::function<HRESULT(Tx&)>& fn);

    // PRAGMA data_version: changes when another connection committed.
    int64_t DataVersion();
    std::string LastError() const;

    // Changes committed by other processes: `fn` gets the new change-log rows
    // (reload = true when the log was pruned past what this process saw) on
    // the file's watch thread, started by the first Watch, without any lock
    // of the file held. Answers a token for Unwatch.
    using WatchFn = std::function<void(const std::vector<ChangeRow>& rows, bool reload)>;
    uint64_t Watch(WatchFn fn);
    void Unwatch(uint64_t token);
    // How often the watch thread looks (milliseconds).
    static void SetWatchPeriod(int ms);

private:
    friend class Tx;
    Db() = default;
    HRESULT init(const std::string& path, FileKind kind, const OpenOptions& opt, std::string* why);
    HRESULT exec(const char* sql);

    sqlite3* db_ = nullptr;
    std::recursive_mutex mu_;
    int depth_ = 0;
    bool writeTx_ = false;
    std::vector<std::pair<const char*, sqlite3_stmt*>> stmts_;
    Guid guid_{};
    bool readOnly_ = false;
    FileKind kind_ = FileKind::kStore;
    std::string path_;
    std::string lastError_;
    int64_t logInserts_ = 0;
    int64_t origin_ = 0;  // marks this connection's change-log rows

    // The watch thread's side, shared with it so that the file may close
    // from inside a watch callback.
    struct WatchCore {
        std::mutex mu;
        std::condition_variable cv;
        bool alive = true;
        uint64_t next = 1;
        std::map<uint64_t, WatchFn> fns;
    };
    static void watchLoop(std::shared_ptr<WatchCore> core, Db* db, int64_t seen, int64_t version);
    std::shared_ptr<WatchCore> watch_ = std::make_shared<WatchCore>();
    std::thread watcher_;
};

// Time now as FILETIME (100 ns since 1601), on the process clock.
int64_t NowFileTime();

}  // namespace ntx::mapi::store
