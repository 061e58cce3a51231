// Inside the registry layer: the hives, their SQLite connections and the
// statements every call is made of.
#pragma once

#include "winreg.h"

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace ntx::reg {

constexpr int64_t kRootKeyId = 1;
constexpr size_t kMaxKeyNameBytes = 255;
constexpr size_t kMaxValueNameBytes = 16383;
constexpr size_t kMaxValueBytes = 1024 * 1024;

enum class HiveId { Machine = 0, User = 1 };

// A failed SQLite step inside a call; carries the Win32 code already mapped.
struct StoreError {
    LONG code;
};

enum StmtId {
    kKeyRow,        // class, last_write of a key
    kKeyParent,     // parent, name of a key
    kChild,         // id of a named child
    kInsertKey,
    kTouchKey,
    kHasChild,
    kDeleteKey,
    kGetValue,
    kGetValueSize,
    kSetValue,
    kDeleteValue,
    kEnumKey,
    kEnumKeyAfter,
    kEnumValue,
    kEnumValueAfter,
    kEnumValueSize,
    kEnumValueSizeAfter,
    kInfoKeys,
    kInfoValues,
    kListKeys,
    kListValues,
    kBegin,
    kBeginImmediate,
    kCommit,
    kRollback,
    kStmtCount
};

class Hive;

// One SQLite connection and its prepared statements. Used by one thread at a
// time (it is taken from the hive's pool for the length of one call).
class Conn {
public:
    Conn(Hive& hive, sqlite3* db);
    ~Conn();
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;

    sqlite3* db() const { return db_; }
    Hive& hive() const { return hive_; }
    sqlite3_stmt* stmt(StmtId id);
    void exec(const char* sql);  // throws StoreError
    int control(StmtId id);      // BEGIN, COMMIT, ROLLBACK: the SQLite result
    DWORD busyMs = 0;
    bool broken = false;  // dropped instead of returned to the pool
    const uint64_t serial;  // never reused, unlike the address
    // Changes whenever the database changed, by any connection; read inside
    // a transaction, after its first statement.
    unsigned dataVersion();

private:
    Hive& hive_;
    sqlite3* db_;
    sqlite3_stmt* stmts_[kStmtCount] = {};
};

// A statement in use: bind in order, step, read columns; reset on scope exit.
class Query {
public:
    Query(Conn& c, StmtId id) : c_(c), s_(c.stmt(id)) {}
    ~Query() {
        sqlite3_reset(s_);
        sqlite3_clear_bindings(s_);
    }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    Query& i64(int64_t v);
    Query& text(std::string_view v);
    Query& textOrNull(const char* v);
    Query& blob(const void* p, size_t n);
    bool step();  // true for a row; throws StoreError

    int64_t colI64(int i) { return sqlite3_column_int64(s_, i); }
    bool colNull(int i) { return sqlite3_column_type(s_, i) == SQLITE_NULL; }
    std::string_view colText(int i) {
        const char* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, i));
        int n = sqlite3_column_bytes(s_, i);
        return p ? std::string_view(p, static_cast<size_t>(n)) : std::string_view();
    }
    const void* colBlob(int i, size_t* n) {
        const void* p = sqlite3_column_blob(s_, i);
        *n = static_cast<size_t>(sqlite3_column_bytes(s_, i));
        return p;
    }

private:
    Conn& c_;
    sqlite3_stmt* s_;
    int next_ = 1;
};

// Maps a SQLite result to the registry's Win32 code.
LONG MapSqlite(int rc);

class Hive {
public:
    // `file` is the database path, or "" for a memory hive.
    Hive(HiveId id, std::string file);
    ~Hive();

    HiveId id() const { return id_; }
    bool memory() const { return file_.empty(); }
    const std::string& file() const { return file_; }
    const char* rootName() const { return id_ == HiveId::Machine ? "HKLM" : "HKCU"; }

    // Opens the hive on first use (0 or why it cannot be used).
    LONG ensureReady();
    // 0 when this process may change the hive, else 5 (or why the hive
    // cannot be used at all).
    LONG checkWritable() {
        LONG rc = ensureReady();
        if (rc != 0) return rc;
        return writable() ? 0 : ERROR_ACCESS_DENIED;
    }
    // TRUE when this process may change the hive (once it is ready).
    bool writable() const { return !readOnly.load() && !fileReadOnly_; }
    std::atomic<bool> readOnly{false};

    // Runs `body(Conn&)` in one transaction (BEGIN IMMEDIATE for writes).
    // The body answers a code; anything but 0 rolls the transaction back.
    template <class F>
    LONG run(bool write, F&& body) {
        Conn* c = nullptr;
        LONG rc = acquire(&c);
        if (rc != 0) return rc;
        rc = begin(*c, write);
        if (rc == 0) {
            try {
                rc = body(*c);
            } catch (const StoreError& e) {
                rc = e.code;
            } catch (const std::bad_alloc&) {
                rc = ERROR_OUTOFMEMORY;
            } catch (...) {
                // Never leave a transaction (and a write lock) behind.
                rc = ERROR_REGISTRY_IO_FAILED;
            }
            rc = finish(*c, rc);
        }
        release(c);
        return rc;
    }

    // A connection of its own for the caller (the write-lock holder); closed
    // by dropConnection.
    LONG acquire(Conn** out);
    void release(Conn* c);
    LONG begin(Conn& c, bool write);
    LONG finish(Conn& c, LONG rc);

    // Checkpoints the write-ahead log into the database file.
    LONG checkpoint();

    std::string status() const;
    void noteFailure(LONG code, const std::string& what);
    void setStatus(const std::string& what);

private:
    LONG initLocked();
    LONG openConnection(Conn** out);
    LONG prepareFile();

    HiveId id_;
    std::string file_;
    std::string memUri_;
    sqlite3* memAnchor_ = nullptr;

    mutable std::mutex mu_;
    // Idle connections. A thread looks first at the slot it used last, so
    // that calls of many threads rarely meet, and no lock is taken.
    static constexpr int kIdleSlots = 64;
    std::atomic<Conn*> idle_[kIdleSlots] = {};
    std::atomic<pid_t> pid_{0};  // the process the connections belong to
    std::atomic<bool> ready_{false};
    std::atomic<bool> fileReadOnly_{false};
    mutable std::mutex statusMu_;
    std::string status_;
};

// The process id, kept up to date across fork without a system call.
pid_t CurrentPid();

// The current hive objects (created on first use).
std::shared_ptr<Hive> CurrentHive(HiveId id);

// How long a call waits for a writer of another connection.
DWORD BusyTimeoutMs();

// Path helpers shared by the API and the text format.
// Splits a subkey path: NULL or "" is no component; one trailing "\" is
// ignored; a leading "\" or an empty component gives 161; a component over
// 255 bytes gives 87.
LONG SplitPath(const char* sub, std::vector<std::string_view>* out);

// Walks `comps` from `base`; 2 when a component is missing.
LONG Walk(Conn& c, int64_t base, const std::vector<std::string_view>& comps, int64_t* id);

// Creates the missing components below `base` (class on the last one when it
// is created). `created` tells whether the last component is new.
LONG CreatePath(Conn& c, int64_t base, const std::vector<std::string_view>& comps, const char* cls,
                int64_t* id, bool* created);

// TRUE when the key row exists.
bool KeyExists(Conn& c, int64_t id);

// The key's full path inside its hive, in its stored spelling.
std::string KeyPath(Conn& c, int64_t id);

void TouchKey(Conn& c, int64_t id);
void SetValue(Conn& c, int64_t key, std::string_view name, DWORD type, const void* data, size_t n);

// The last-write stamp of now, from the clock.
int64_t NowFileTime();

}  // namespace ntx::reg
