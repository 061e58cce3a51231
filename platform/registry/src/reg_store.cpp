// Hives: one SQLite database per hive, a pool of connections per hive, the
// schema, and the transaction frame of every call.
#include "reg_store.h"

#include "ntx_registry.h"
#include "ntx_roots.h"
#include "winbase_kernel.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace ntx::reg {

namespace {

// Indexed by StmtId, so the entries must stand in the order of that enum. The After forms seek
// past the last name or seq seen, where OFFSET has to step over all earlier rows. In kSetValue a
// new value gets the key's highest seq plus one, while an overwrite keeps its seq: with seqs 1, 2,
// 3, rewriting the second leaves it second, and a new name gets 4.
const char* const kSql[kStmtCount] = {
    /* kKeyRow */ "SELECT class, last_write FROM keys WHERE id=?",
    /* kKeyParent */ "SELECT parent, name FROM keys WHERE id=?",
    /* kChild */ "SELECT id FROM keys WHERE parent=? AND name=?",
    /* kInsertKey */ "INSERT INTO keys(parent, name, class, last_write) VALUES(?, ?, ?, ?)",
    /* kTouchKey */ "UPDATE keys SET last_write=? WHERE id=?",
    /* kHasChild */ "SELECT 1 FROM keys WHERE parent=? LIMIT 1",
    /* kDeleteKey */ "DELETE FROM keys WHERE id=?",
    /* kGetValue */ "SELECT type, data FROM vals WHERE key=? AND name=?",
    /* kGetValueSize */ "SELECT type, length(data) FROM vals WHERE key=? AND name=?",
    /* kSetValue */
    "INSERT INTO vals(key, name, type, data, seq) VALUES(?1, ?2, ?3, ?4,"
    " (SELECT COALESCE(MAX(seq), 0) + 1 FROM vals WHERE key=?1))"
    " ON CONFLICT(key, name) DO UPDATE SET type=excluded.type, data=excluded.data",
    /* kDeleteValue */ "DELETE FROM vals WHERE key=? AND name=?",
    /* kEnumKey */ "SELECT name, class, last_write FROM keys WHERE parent=? ORDER BY name LIMIT 1 OFFSET ?",
    /* kEnumKeyAfter */
    "SELECT name, class, last_write FROM keys WHERE parent=? AND name > ? ORDER BY name LIMIT 1",
    /* kEnumValue */ "SELECT name, type, data, seq FROM vals WHERE key=? ORDER BY seq LIMIT 1 OFFSET ?",
    /* kEnumValueAfter */ "SELECT name, type, data, seq FROM vals WHERE key=? AND seq > ? ORDER BY seq LIMIT 1",
    /* kEnumValueSize */
    "SELECT name, type, length(data), seq FROM vals WHERE key=? ORDER BY seq LIMIT 1 OFFSET ?",
    /* kEnumValueSizeAfter */
    "SELECT name, type, length(data), seq FROM vals WHERE key=? AND seq > ? ORDER BY seq LIMIT 1",
    /* kInfoKeys */
    "SELECT count(*), COALESCE(MAX(length(CAST(name AS BLOB))), 0),"
    " COALESCE(MAX(length(CAST(class AS BLOB))), 0) FROM keys WHERE parent=?",
    /* kInfoValues */
    "SELECT count(*), COALESCE(MAX(length(CAST(name AS BLOB))), 0), COALESCE(MAX(length(data)), 0)"
    " FROM vals WHERE key=?",
    /* kListKeys */ "SELECT id, name, class FROM keys WHERE parent=? ORDER BY name",
    /* kListValues */ "SELECT name, type, data FROM vals WHERE key=? ORDER BY seq",
    /* kBegin */ "BEGIN",
    /* kBeginImmediate */ "BEGIN IMMEDIATE",
    /* kCommit */ "COMMIT",
    /* kRollback */ "ROLLBACK",
};

// NOCASE makes the UNIQUE constraints and name lookups ignore ASCII case only. AUTOINCREMENT keeps
// the id of a deleted key from being given to a later one. Deleting a key takes its values along,
// but only on a connection with foreign_keys on; a key that still has children cannot be deleted,
// because parent has no cascade.
const char kSchema[] =
    "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT);"
    "CREATE TABLE keys(id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " parent INTEGER REFERENCES keys(id),"
    " name TEXT NOT NULL COLLATE NOCASE,"
    " class TEXT, last_write INTEGER NOT NULL,"
    " UNIQUE(parent, name));"
    "CREATE TABLE vals(key INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,"
    " name TEXT NOT NULL COLLATE NOCASE,"
    " type INTEGER NOT NULL, data BLOB NOT NULL, seq INTEGER NOT NULL,"
    " UNIQUE(key, name));"
    "CREATE INDEX vals_order ON vals(key, seq);"
    "INSERT INTO meta(key, value) VALUES('schema', '1');";

// Read again by each acquire, so a change also reaches connections already in the pool.
std::atomic<DWORD> g_busyMs{10000};
std::atomic<unsigned> g_memoryCounter{0};
std::atomic<uint64_t> g_connSerial{0};

// "a/b/c.db" gives "a/b"; a bare file name gives ".".
std::string dirOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// AT_EACCESS tests the effective user and group, the ones open() is judged by; plain access()
// would test the real ones.
bool accessible(const std::string& path, int mode) {
    return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0;
}

}  // namespace

DWORD BusyTimeoutMs() { return g_busyMs.load(); }

namespace {

// 0 means not asked yet. The fork handler rewrites it in the child, which would otherwise inherit
// the parent's id.
std::atomic<pid_t> g_pid{0};

void afterFork() { g_pid = ::getpid(); }

}  // namespace

pid_t CurrentPid() {
    pid_t p = g_pid.load(std::memory_order_relaxed);
    if (p == 0) {
        // The handler is registered before the id is cached, so no fork can find a cached id
        // without the handler that corrects it. The static makes this happen once even when
        // threads race here.
        static const bool registered = [] {
            ::pthread_atfork(nullptr, nullptr, afterFork);
            return true;
        }();
        (void)registered;
        p = ::getpid();
        g_pid = p;
    }
    return p;
}

// The low byte is the primary result code; extended codes add detail above it. SQLITE_IOERR_NOMEM
// is 10 + 12 * 256 = 3082, and 3082 & 0xFF is 10, so it lands in the SQLITE_IOERR case, where the
// full rc tells it apart. Codes without a case, constraint failures among them, become
// ERROR_REGISTRY_IO_FAILED.
LONG MapSqlite(int rc) {
    switch (rc & 0xFF) {
        case SQLITE_OK:
        case SQLITE_ROW:
        case SQLITE_DONE:
            return ERROR_SUCCESS;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return ERROR_BUSY;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            return ERROR_BADDB;
        case SQLITE_FULL:
            return ERROR_DISK_FULL;
        case SQLITE_NOMEM:
            return ERROR_OUTOFMEMORY;
        case SQLITE_CANTOPEN:
            return ERROR_CANTOPEN;
        case SQLITE_READONLY:
            return ERROR_CANTWRITE;
        case SQLITE_PERM:
        case SQLITE_AUTH:
            return ERROR_ACCESS_DENIED;
        case SQLITE_TOOBIG:
            return ERROR_INVALID_PARAMETER;
        case SQLITE_IOERR:
            if (rc == SQLITE_IOERR_NOMEM) return ERROR_OUTOFMEMORY;
            return ERROR_REGISTRY_IO_FAILED;
        default:
            return ERROR_REGISTRY_IO_FAILED;
    }
}

// ---------------------------------------------------------------------------
// Connections and statements.

Conn::Conn(Hive& hive, sqlite3* db) : serial(g_connSerial.fetch_add(1) + 1), hive_(hive), db_(db) {}

unsigned Conn::dataVersion() {
    unsigned v = 0;
    sqlite3_file_control(db_, "main", SQLITE_FCNTL_DATA_VERSION, &v);
    return v;
}

Conn::~Conn() {
    // Statements go first: sqlite3_close_v2 keeps a connection alive as long as any of its
    // statements is not finalized.
    for (auto* s : stmts_)
        if (s) sqlite3_finalize(s);
    sqlite3_close_v2(db_);
}

// Prepares a statement on first use and keeps it for the life of the connection, so there is one
// sqlite3_stmt per id and two live Query objects on the same id would disturb each other. A failed
// prepare leaves the slot null, and the next call tries again.
sqlite3_stmt* Conn::stmt(StmtId id) {
    if (!stmts_[id]) {
        int rc = sqlite3_prepare_v3(db_, kSql[id], -1, SQLITE_PREPARE_PERSISTENT, &stmts_[id], nullptr);
        if (rc != SQLITE_OK) {
            LONG code = MapSqlite(rc);
            hive_.noteFailure(code, sqlite3_errmsg(db_));
            stmts_[id] = nullptr;
            throw StoreError{code};
        }
    }
    return stmts_[id];
}

// Returns a raw SQLite code instead of throwing, because begin and finish run outside the try
// block of Hive::run, where an exception would skip the release of the connection.
int Conn::control(StmtId id) {
    sqlite3_stmt* s = nullptr;
    try {
        s = stmt(id);
    } catch (const StoreError&) {
        // The thrown code is already mapped, so the SQLite one is read back from the connection.
        // SQLITE_ERROR stands in for 0, so that a failed prepare cannot pass for success.
        return sqlite3_errcode(db_) ? sqlite3_errcode(db_) : SQLITE_ERROR;
    }
    int rc = sqlite3_step(s);
    sqlite3_reset(s);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Accepts several statements separated by semicolons and stops at the first that fails. Earlier
// ones stay in effect unless the caller has a transaction open.
void Conn::exec(const char* sql) {
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        LONG code = MapSqlite(rc);
        hive_.noteFailure(code, sqlite3_errmsg(db_));
        throw StoreError{code};
    }
}

// next_ advances with every bind, whatever its type, so the calls must follow the parameter order
// in kSql.
Query& Query::i64(int64_t v) {
    sqlite3_bind_int64(s_, next_++, v);
    return *this;
}

Query& Query::text(std::string_view v) {
    // A default string_view has a null data(), which SQLite would bind as NULL and the NOT NULL
    // name columns would refuse; "" keeps it an empty string. SQLITE_TRANSIENT makes SQLite copy
    // the bytes, so the view may die before step.
    sqlite3_bind_text(s_, next_++, v.data() ? v.data() : "", static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
}

Query& Query::textOrNull(const char* v) {
    if (v)
        sqlite3_bind_text(s_, next_++, v, -1, SQLITE_TRANSIENT);
    else
        sqlite3_bind_null(s_, next_++);
    return *this;
}

// Non-empty data is bound without a copy: the caller's buffer must stay valid and unchanged until
// the statement has been stepped.
Query& Query::blob(const void* p, size_t n) {
    // An empty blob must not become NULL (the column is NOT NULL).
    if (n == 0)
        sqlite3_bind_zeroblob(s_, next_++, 0);
    else
        sqlite3_bind_blob(s_, next_++, p, static_cast<int>(n), SQLITE_STATIC);
    return *this;
}

bool Query::step() {
    int rc = sqlite3_step(s_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    LONG code = MapSqlite(rc);
    // noteFailure ignores ERROR_BUSY as well; testing here saves building the message on a path
    // that contention can make frequent.
    if (code != ERROR_BUSY) c_.hive().noteFailure(code, sqlite3_errmsg(c_.db()));
    throw StoreError{code};
}

// ---------------------------------------------------------------------------
// Hives.

Hive::Hive(HiveId id, std::string file) : id_(id), file_(std::move(file)) {
    // A memdb name that begins with "/" is shared by the connections of the process that open it,
    // which lets the whole pool see one database. The process id and the counter keep hives apart,
    // so a hive made after a reset starts empty instead of joining its predecessor's data.
    if (file_.empty()) {
        memUri_ = "file:/ntx-registry-" + std::string(rootName()) + "-" + std::to_string(CurrentPid()) + "-" +
                  std::to_string(g_memoryCounter.fetch_add(1)) + "?vfs=memdb";
    }
    pid_ = CurrentPid();
}

Hive::~Hive() {
    // A child's copies of its parent's connections are not its to close.
    const bool sameProcess = pid_ == CurrentPid();
    // Only idle connections are found here. A Conn holds a plain reference to its hive, so whoever
    // has one taken out must also keep the hive alive.
    for (auto& slot : idle_) {
        Conn* c = slot.exchange(nullptr);
        if (c && sameProcess) delete c;
    }
    if (memAnchor_ && sameProcess) sqlite3_close_v2(memAnchor_);
}

void Hive::noteFailure(LONG code, const std::string& what) {
    // Losing the wait for a lock says nothing about the state of the hive, so it does not replace
    // the last real failure.
    if (code == ERROR_BUSY) return;
    setStatus(what + " (error " + std::to_string(code) + ")");
}

void Hive::setStatus(const std::string& what) {
    // A mutex apart from mu_, because initLocked reports failures while mu_ is held and would
    // deadlock on a shared one.
    std::lock_guard<std::mutex> g(statusMu_);
    status_ = std::string(rootName()) + " hive " + (memory() ? std::string("(memory)") : file_) + ": " + what;
}

std::string Hive::status() const {
    std::lock_guard<std::mutex> g(statusMu_);
    return status_;
}

// Makes sure the folder and the database file exist, then finds out what this process may do with
// the file. Modes and group are applied only to what is created here; an existing folder or file
// keeps its own. A new file is left empty, which is how initLocked knows to create the schema.
LONG Hive::prepareFile() {
    const bool machine = id_ == HiveId::Machine;
    // The leading 2 is the set-group-id bit: files created in the machine folder take the folder's
    // group, which lets other members of that group open them.
    const unsigned dirMode = machine ? 02770 : 0700;
    const unsigned fileMode = machine ? 0660 : 0600;
    const long gid = machine ? ntx::SuiteGroupId() : -1;
    const std::string dir = dirOf(file_);

    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) {
        if (errno == EACCES) {
            setStatus("folder not accessible (error 5)");
            return ERROR_ACCESS_DENIED;
        }
        // The last folder is made separately because its mode can be tighter than that of its
        // parents: 02770 under 02775 for the machine hive. EEXIST is accepted, since another
        // process may have created it after the stat. The chmod further down is needed because
        // mkdir applies the umask.
        unsigned long rc = ntx::MakeDirs(dirOf(dir), machine ? 02775 : 0700);
        if (rc == 0 && ::mkdir(dir.c_str(), dirMode) != 0 && errno != EEXIST) rc = errno == EACCES ? 5 : 3;
        if (rc != 0) {
            setStatus("cannot create its folder (error " + std::to_string(rc) + ")");
            return rc == ERROR_ACCESS_DENIED ? ERROR_ACCESS_DENIED : ERROR_CANTOPEN;
        }
        if (gid >= 0) {
            // A creator outside the suite group leaves the folder in its own group.
            [[maybe_unused]] int ignored = ::chown(dir.c_str(), static_cast<uid_t>(-1), static_cast<gid_t>(gid));
        }
        ::chmod(dir.c_str(), dirMode);
    }

    // With O_EXCL exactly one process creates the file and sets its group and mode. The others get
    // EEXIST and go on to the access checks.
    int fd = ::open(file_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, fileMode);
    if (fd >= 0) {
        // Explicit modes, whatever the umask. SQLite gives its log files the
        // same owner and mode.
        if (gid >= 0) {
            [[maybe_unused]] int ignored = ::fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(gid));
        }
        ::fchmod(fd, fileMode);
        ::close(fd);
    } else if (errno != EEXIST) {
        // Saved at once, since the calls made while building the status text may change errno.
        int err = errno;
        setStatus(std::string("cannot create it: ") + std::strerror(err));
        return (err == EACCES || err == EPERM) ? ERROR_ACCESS_DENIED : ERROR_CANTOPEN;
    }
    if (!accessible(file_, R_OK)) {
        setStatus("no read access (error 5)");
        return ERROR_ACCESS_DENIED;
    }
    // Lack of write access is not an error: openConnection then opens the file read-only, and
    // checkWritable answers ERROR_ACCESS_DENIED.
    fileReadOnly_ = !accessible(file_, W_OK);
    return 0;
}

LONG Hive::openConnection(Conn** out) {
    sqlite3* db = nullptr;
    // Drops SQLite's own mutex on the connection. This relies on the rule that a Conn is used by
    // one thread at a time.
    int flags = SQLITE_OPEN_NOMUTEX;
    const char* name;
    if (memory()) {
        flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI;
        name = memUri_.c_str();
    } else {
        // No SQLITE_OPEN_CREATE here: prepareFile has created the file with its mode and group,
        // and a file that has vanished since then gives an error instead of a new empty database.
        flags |= fileReadOnly_ ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
        name = file_.c_str();
    }
    int rc = sqlite3_open_v2(name, &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        LONG code = MapSqlite(rc);
        if (code == ERROR_CANTOPEN && !memory() && !accessible(file_, R_OK)) code = ERROR_ACCESS_DENIED;
        std::string what = db ? sqlite3_errmsg(db) : "cannot open";
        // SQLite usually hands back a handle even when the open fails, and it must be closed,
        // after its message has been read. A null handle is ignored.
        sqlite3_close_v2(db);
        noteFailure(code, what);
        return code;
    }
    // Needed for MapSqlite to tell running out of memory during I/O from other I/O errors.
    sqlite3_extended_result_codes(db, 1);
    auto* c = new Conn(*this, db);
    try {
        // Both settings belong to the connection, not the file, so each new one needs them.
        // Without foreign_keys, deleting a key would leave its values behind. NORMAL in WAL mode
        // does not sync on every commit: a power cut can lose the latest commits but does not
        // corrupt the database.
        c->exec(memory() ? "PRAGMA foreign_keys=ON" : "PRAGMA foreign_keys=ON; PRAGMA synchronous=NORMAL");
    } catch (const StoreError& e) {
        delete c;
        return e.code;
    }
    c->busyMs = BusyTimeoutMs();
    sqlite3_busy_timeout(db, static_cast<int>(c->busyMs));
    *out = c;
    return 0;
}

// First use in this process: create the file and its schema when missing,
// check its integrity and shape. Called with mu_ held.
LONG Hive::initLocked() {
    if (memory()) {
        if (!memAnchor_) {
            // The anchor keeps the memory database alive between calls.
            int rc = sqlite3_open_v2(memUri_.c_str(), &memAnchor_,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, nullptr);
            if (rc != SQLITE_OK) {
                // The failed handle is closed and cleared, so that the next attempt opens a new
                // anchor instead of taking this one for a working database.
                sqlite3_close_v2(memAnchor_);
                memAnchor_ = nullptr;
                return MapSqlite(rc);
            }
        }
    } else {
        LONG rc = prepareFile();
        if (rc != 0) return rc;
    }

    Conn* c = nullptr;
    LONG rc = openConnection(&c);
    if (rc != 0) return rc;

    // Carries the SQLite message out of the try block, since finalizing a statement or deleting
    // the connection can lose it. It stays empty when Conn::exec threw, because exec has already
    // recorded the status.
    std::string what;
    try {
        // Integrity first: a damaged file is refused, never repaired or replaced.
        {
            sqlite3_stmt* s = nullptr;
            int prc = sqlite3_prepare_v2(c->db(), "PRAGMA quick_check", -1, &s, nullptr);
            if (prc != SQLITE_OK) {
                what = sqlite3_errmsg(c->db());
                sqlite3_finalize(s);
                throw StoreError{MapSqlite(prc)};
            }
            int src = sqlite3_step(s);
            // Copied into a string because the column text is gone once the statement is
            // finalized. quick_check answers a single row "ok", or one row per problem, of which
            // only the first is reported.
            std::string verdict = src == SQLITE_ROW && sqlite3_column_text(s, 0)
                                      ? reinterpret_cast<const char*>(sqlite3_column_text(s, 0))
                                      : std::string();
            if (src != SQLITE_ROW) what = sqlite3_errmsg(c->db());
            sqlite3_finalize(s);
            if (src != SQLITE_ROW) throw StoreError{MapSqlite(src)};
            if (verdict != "ok") {
                what = "integrity check failed: " + verdict;
                throw StoreError{ERROR_BADDB};
            }
        }
        const bool canWrite = memory() || !fileReadOnly_;
        auto countObjects = [&]() -> int64_t {
            sqlite3_stmt* s = nullptr;
            // A count is never negative, so -1 marks a failed query. 0 means a database in which
            // nothing has been created yet.
            int64_t objects = -1;
            if (sqlite3_prepare_v2(c->db(), "SELECT count(*) FROM sqlite_master", -1, &s, nullptr) == SQLITE_OK &&
                sqlite3_step(s) == SQLITE_ROW)
                objects = sqlite3_column_int64(s, 0);
            else
                what = sqlite3_errmsg(c->db());
            sqlite3_finalize(s);
            if (objects < 0) throw StoreError{ERROR_BADDB};
            return objects;
        };
        // Nothing is written to a file that is not one of our hives.
        auto checkOurs = [&] {
            sqlite3_stmt* s = nullptr;
            std::string version;
            if (sqlite3_prepare_v2(c->db(), "SELECT value FROM meta WHERE key='schema'", -1, &s, nullptr) ==
                    SQLITE_OK &&
                sqlite3_step(s) == SQLITE_ROW && sqlite3_column_text(s, 0))
                version = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
            sqlite3_finalize(s);
            bool root = false;
            if (version == "1" &&
                sqlite3_prepare_v2(c->db(), "SELECT 1 FROM keys WHERE id=1 AND parent IS NULL", -1, &s, nullptr) ==
                    SQLITE_OK &&
                sqlite3_step(s) == SQLITE_ROW)
                root = true;
            sqlite3_finalize(s);
            if (!root) {
                what = version.empty() ? "not a registry hive" : "unknown hive format " + version;
                throw StoreError{ERROR_BADDB};
            }
        };
        auto createSchema = [&] {
            c->exec(kSchema);
            // The root row: no parent, the fixed id 1.
            sqlite3_stmt* s = nullptr;
            // The explicit id 1 is kRootKeyId, where KeyPath stops climbing; AUTOINCREMENT goes on
            // from 2.
            int prc = sqlite3_prepare_v2(c->db(),
                                         "INSERT INTO keys(id, parent, name, class, last_write)"
                                         " VALUES(1, NULL, '', NULL, ?)",
                                         -1, &s, nullptr);
            if (prc == SQLITE_OK) {
                sqlite3_bind_int64(s, 1, NowFileTime());
                prc = sqlite3_step(s);
            }
            // One test covers both steps: a failed prepare skips the step and leaves its error in
            // prc, which is never SQLITE_DONE.
            if (prc != SQLITE_DONE) what = sqlite3_errmsg(c->db());
            sqlite3_finalize(s);
            if (prc != SQLITE_DONE) throw StoreError{MapSqlite(prc)};
        };

        if (countObjects() == 0) {
            if (!canWrite) {
                what = "empty and read-only";
                throw StoreError{ERROR_CANTWRITE};
            }
            // Must come before BEGIN, because the journal mode cannot be switched to WAL inside a
            // transaction. The mode is stored in the file and holds for later connections too.
            if (!memory()) c->exec("PRAGMA journal_mode=WAL");
            // Another process may be making the schema at the same moment.
            c->exec("BEGIN IMMEDIATE");
            try {
                // Counted again under the write lock. If two processes both saw 0 above, one
                // creates the schema and commits; the other waits in BEGIN IMMEDIATE, then finds
                // objects and only checks them.
                if (countObjects() == 0)
                    createSchema();
                else
                    checkOurs();
                c->exec("COMMIT");
            } catch (...) {
                // SQLite rolls back by itself on some errors and is then in autocommit mode again,
                // where a ROLLBACK would fail. The result is ignored so that the first error is
                // the one reported.
                if (!sqlite3_get_autocommit(c->db())) sqlite3_exec(c->db(), "ROLLBACK", nullptr, nullptr, nullptr);
                throw;
            }
        } else {
            checkOurs();
            if (!memory() && canWrite) c->exec("PRAGMA journal_mode=WAL");
        }
    } catch (const StoreError& e) {
        delete c;
        LONG code = e.code;
        if (fileReadOnly_ && code == ERROR_CANTWRITE) {
            // A read-only reader needs the log files a writer keeps.
            code = ERROR_CANTREAD;
            what = "read-only for this process, and no writer has it open";
        }
        if (!what.empty())
            noteFailure(code, what);
        else if (status().empty())
            noteFailure(code, "cannot be opened");
        return code;
    }
    // The checked connection becomes the first one in the pool. ready_ is set last, since from
    // then on other threads pass ensureReady without the lock; on a failure it stays false and the
    // next call starts over.
    release(c);
    ready_ = true;
    return 0;
}

namespace {

// The slot a thread tried first last time.
thread_local unsigned t_slotHint = 0;

// Gives each thread a number once and keeps it; 0 means none yet, hence the + 1. The first thread
// starts at slot 1, the 64th at 64 % 64 = 0, and the 65th shares slot 1 with the first. The number
// serves all hives.
unsigned slotHint() {
    if (t_slotHint == 0) {
        static std::atomic<unsigned> next{0};
        t_slotHint = next.fetch_add(1) + 1;
    }
    return t_slotHint;
}

}  // namespace

LONG Hive::ensureReady() {
    // The usual path takes no lock. The process id is part of the test because a forked child
    // inherits ready_ as true.
    if (ready_.load(std::memory_order_acquire) && pid_ == CurrentPid()) return 0;
    std::lock_guard<std::mutex> g(mu_);
    if (pid_ != CurrentPid()) {
        // A child after fork: the parent's connections are not ours to use or
        // close, and the child may run as someone else: open afresh.
        for (auto& slot : idle_) slot.store(nullptr);
        pid_ = CurrentPid();
        ready_ = false;
        fileReadOnly_ = false;
    }
    // Tested again under mu_, since another thread may have finished opening the hive while this
    // one waited.
    if (!ready_) return initLocked();
    return 0;
}

LONG Hive::acquire(Conn** out) {
    if (LONG rc = ensureReady()) return rc;
    Conn* c = nullptr;
    const unsigned start = slotHint();
    // The exchange takes the connection and empties the slot in one step, so two threads cannot
    // get the same one. From start 3 the search runs 3, 4, up to 63, then 0, 1, 2.
    for (int i = 0; i < kIdleSlots && !c; ++i) c = idle_[(start + i) % kIdleSlots].exchange(nullptr);
    if (!c) {
        // An empty pool never makes a caller wait. kIdleSlots limits how many connections are kept
        // idle, not how many are open at once.
        LONG rc = openConnection(&c);
        if (rc != 0) return rc;
    }
    DWORD busy = BusyTimeoutMs();
    if (c->busyMs != busy) {
        c->busyMs = busy;
        sqlite3_busy_timeout(c->db(), static_cast<int>(busy));
    }
    *out = c;
    return 0;
}

void Hive::release(Conn* c) {
    if (!c->broken && pid_ == CurrentPid()) {
        const unsigned start = slotHint();
        for (int i = 0; i < kIdleSlots; ++i) {
            // Set anew for each slot, because a failed compare_exchange overwrites it with the
            // pointer it found. After a successful one another thread may already be using c, so
            // it must not be touched again.
            Conn* expected = nullptr;
            if (idle_[(start + i) % kIdleSlots].compare_exchange_strong(expected, c)) return;
        }
    }
    delete c;  // broken, or more idle connections than slots
}

// A write takes the write lock at the start, so the wait for other writers happens here, before
// the body runs. With a plain BEGIN a body that reads first could fail with busy at its first
// write, after part of its work.
LONG Hive::begin(Conn& c, bool write) {
    int rc = c.control(write ? kBeginImmediate : kBegin);
    if (rc == SQLITE_OK) return 0;
    LONG code = MapSqlite(rc);
    noteFailure(code, sqlite3_errmsg(c.db()));
    return code;
}

// Commits when rc is 0 and rolls back otherwise, returning the code that caused the rollback. A
// failed commit, for instance on a busy database, can leave the transaction open, so it also falls
// through to the rollback.
LONG Hive::finish(Conn& c, LONG rc) {
    if (rc == 0) {
        int src = c.control(kCommit);
        if (src != SQLITE_OK) {
            rc = MapSqlite(src);
            noteFailure(rc, sqlite3_errmsg(c.db()));
        }
    }
    if (!sqlite3_get_autocommit(c.db())) {
        // A connection stuck in a transaction would pass its lock and snapshot on to the next
        // caller, so release deletes it instead of pooling it.
        if (c.control(kRollback) != SQLITE_OK) c.broken = true;
    }
    return rc;
}

LONG Hive::checkpoint() {
    if (memory()) return 0;
    Conn* c = nullptr;
    LONG rc = acquire(&c);
    if (rc != 0) return rc;
    if (!fileReadOnly_) {
        // FULL waits for writers and for readers of older snapshots through the busy timeout; when
        // that runs out the caller gets ERROR_BUSY. For a file this process can only read, nothing
        // is done and the answer is 0.
        int src = sqlite3_wal_checkpoint_v2(c->db(), nullptr, SQLITE_CHECKPOINT_FULL, nullptr, nullptr);
        rc = MapSqlite(src);
    }
    release(c);
    return rc;
}

// ---------------------------------------------------------------------------
// The current hives and the controls that replace them.

namespace {

// mu guards all of it. hives is indexed by HiveId, and a null entry means the next CurrentHive
// call creates one. readOnly is kept here as well as in the hive, so that the setting carries over
// to hives created after a reset.
struct HiveSet {
    std::mutex mu;
    std::shared_ptr<Hive> hives[2];
    bool memory = false;
    bool rootsGiven = false;
    std::string machineRoot, userRoot;
    bool readOnly[2] = {false, false};
};

HiveSet& hiveSet() {
    // Never destroyed: the registry works during static destruction.
    static HiveSet* s = [] {
        // Many threads read at once; SQLite's allocation counters would make
        // every allocation take one process-wide lock. (Ignored when SQLite
        // is already in use.)
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        auto* h = new HiveSet;
        const char* mode = std::getenv("NTX_REGISTRY");
        // Only the exact value "memory" counts, and it is read once, on first use. Later changes
        // go through NtxRegUseMemoryHives and NtxRegUseRoots.
        h->memory = mode && std::strcmp(mode, "memory") == 0;
        return h;
    }();
    return *s;
}

// Called with s.mu held. An empty file name is what makes a Hive a memory hive. With a given
// machine root of "/tmp/m" the file is "/tmp/m/registry/HKLM.db". Constructing the hive opens
// nothing; that waits for ensureReady.
std::shared_ptr<Hive> makeHive(HiveSet& s, HiveId id) {
    std::string file;
    if (!s.memory) {
        if (id == HiveId::Machine)
            file = (s.rootsGiven ? s.machineRoot : ntx::MachineRoot()) + "/registry/HKLM.db";
        else
            file = (s.rootsGiven ? s.userRoot : ntx::UserRoot()) + "/registry/HKCU.db";
    }
    auto h = std::make_shared<Hive>(id, file);
    h->readOnly = s.readOnly[static_cast<int>(id)];
    return h;
}

void resetHives(HiveSet& s) {
    // Old hives live on while handles name them; new calls on the roots get
    // new ones.
    for (int i = 0; i < 2; ++i) s.hives[i].reset();
}

}  // namespace

std::shared_ptr<Hive> CurrentHive(HiveId id) {
    HiveSet& s = hiveSet();
    std::lock_guard<std::mutex> g(s.mu);
    auto& h = s.hives[static_cast<int>(id)];
    if (!h) h = makeHive(s, id);
    // The caller gets its own reference, so a reset by another thread cannot destroy the hive
    // during a call.
    return h;
}

int64_t NowFileTime() {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    // Widened before the shift, because shifting a 32-bit value by 32 is undefined. High 1 and low
    // 2 give 4294967298.
    return static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

// ---------------------------------------------------------------------------
// Paths.

LONG SplitPath(const char* sub, std::vector<std::string_view>* out) {
    // The components are views into sub, which must outlive them. On an error, out may already
    // hold the components before the bad one.
    out->clear();
    if (!sub || !*sub) return 0;
    std::string_view p(sub);
    if (p.front() == '\\') return ERROR_BAD_PATHNAME;
    if (p.back() == '\\') p.remove_suffix(1);
    size_t start = 0;
    // The <= lets an empty last component be seen. "a\\b\\" loses its one trailing backslash and
    // gives a and b. With two at the end, "a\\" remains: after a, start is 2, equal to the size,
    // and the empty component is refused.
    while (start <= p.size()) {
        size_t end = p.find('\\', start);
        if (end == std::string_view::npos) end = p.size();
        std::string_view comp = p.substr(start, end - start);
        if (comp.empty()) return ERROR_BAD_PATHNAME;
        if (comp.size() > kMaxKeyNameBytes) return ERROR_INVALID_PARAMETER;
        out->push_back(comp);
        start = end + 1;
    }
    return 0;
}

bool KeyExists(Conn& c, int64_t id) {
    Query q(c, kKeyRow);
    q.i64(id);
    return q.step();
}

// With no components the answer is base itself, without a check that its row still exists;
// KeyExists is the test for that. On a missing component *id is left as it was.
LONG Walk(Conn& c, int64_t base, const std::vector<std::string_view>& comps, int64_t* id) {
    int64_t cur = base;
    for (auto comp : comps) {
        Query q(c, kChild);
        q.i64(cur).text(comp);
        if (!q.step()) return ERROR_FILE_NOT_FOUND;
        cur = q.colI64(0);
    }
    *id = cur;
    return 0;
}

void TouchKey(Conn& c, int64_t id) {
    Query q(c, kTouchKey);
    // An id that is not there updates no row and is not an error.
    q.i64(NowFileTime()).i64(id);
    q.step();
}

// Relies on the caller's transaction: a step that throws halfway leaves earlier components
// inserted until finish rolls them back. With no components, *id is base and *created is false.
LONG CreatePath(Conn& c, int64_t base, const std::vector<std::string_view>& comps, const char* cls, int64_t* id,
                bool* created) {
    int64_t cur = base;
    *created = false;
    for (size_t i = 0; i < comps.size(); ++i) {
        int64_t next = 0;
        {
            Query q(c, kChild);
            q.i64(cur).text(comps[i]);
            if (q.step()) next = q.colI64(0);
        }
        // Ids start at 1, so 0 can stand for a missing child.
        if (next != 0) {
            cur = next;
            *created = false;
            continue;
        }
        const int64_t now = NowFileTime();
        {
            Query q(c, kInsertKey);
            // For "A\\B\\C" with A present, B is inserted with a NULL class and A is touched; then
            // C gets cls and B is touched. If C already exists, its class stays as it is.
            q.i64(cur).text(comps[i]).textOrNull(i + 1 == comps.size() ? cls : nullptr).i64(now);
            q.step();
        }
        // The rowid is kept per connection, so inserts made elsewhere cannot get in between.
        next = sqlite3_last_insert_rowid(c.db());
        TouchKey(c, cur);
        cur = next;
        *created = true;
    }
    *id = cur;
    return 0;
}

std::string KeyPath(Conn& c, int64_t id) {
    std::vector<std::string> names;
    int64_t cur = id;
    while (cur != kRootKeyId) {
        // A damaged file could hold a loop of parents.
        if (names.size() > 100000) throw StoreError{ERROR_BADDB};
        Query q(c, kKeyParent);
        q.i64(cur);
        // A missing row or a NULL parent ends the climb without an error, so the path of an id
        // that does not exist is empty.
        if (!q.step() || q.colNull(0)) break;
        // The text is copied because the column is valid only until the statement is reset at the
        // end of this pass. Names are gathered from the leaf up, C, B, A, and joined in reverse as
        // "A\\B\\C".
        names.emplace_back(q.colText(1));
        cur = q.colI64(0);
    }
    std::string path;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        if (!path.empty()) path += '\\';
        path += *it;
    }
    return path;
}

void SetValue(Conn& c, int64_t key, std::string_view name, DWORD type, const void* data, size_t n) {
    Query q(c, kSetValue);
    // The type is bound as 64 bits, so values above 0x7FFFFFFF stay positive. The key's last_write
    // is not changed here; that takes a separate TouchKey.
    q.i64(key).text(name).i64(type).blob(data, n);
    q.step();
}

// ---------------------------------------------------------------------------
// The write-lock holder.

namespace {

// Holds at most one lock at a time. A joinable thread means a hold that has not been collected
// yet, even if its time has run out.
struct LockHolder {
    std::mutex mu;
    std::condition_variable cv;
    std::thread thread;
    bool releaseNow = false;
};

LockHolder& lockHolder() {
    // Never destroyed, because destroying a std::thread that is still joinable ends the process.
    static LockHolder* h = new LockHolder;
    return *h;
}

HiveId hiveOf(HKEY hive) {
    // Any handle other than HKEY_CURRENT_USER selects the machine hive.
    return hive == HKEY_CURRENT_USER ? HiveId::User : HiveId::Machine;
}

}  // namespace

}  // namespace ntx::reg

using namespace ntx::reg;

void NtxRegUseMemoryHives() {
    HiveSet& s = hiveSet();
    std::lock_guard<std::mutex> g(s.mu);
    s.memory = true;
    // Also replaces hives that are already in memory, so each call gives the roots new, empty
    // ones.
    resetHives(s);
}

void NtxRegUseRoots(const char* machineRoot, const char* userRoot) {
    HiveSet& s = hiveSet();
    std::lock_guard<std::mutex> g(s.mu);
    s.memory = false;
    s.rootsGiven = true;
    s.machineRoot = machineRoot ? machineRoot : "";
    s.userRoot = userRoot ? userRoot : "";
    resetHives(s);
}

void NtxRegSetReadOnly(HKEY hive, bool readOnly) {
    HiveSet& s = hiveSet();
    HiveId id = hiveOf(hive);
    std::shared_ptr<Hive> h;
    {
        std::lock_guard<std::mutex> g(s.mu);
        s.readOnly[static_cast<int>(id)] = readOnly;
        h = s.hives[static_cast<int>(id)];
    }
    // Changes the current hive at once. Hives replaced earlier but still held by handles keep the
    // setting they had.
    if (h) h->readOnly = readOnly;
}

void NtxRegSetBusyTimeout(DWORD ms) { g_busyMs = ms; }

// Creates the hive object if needed but does not open it. The text is the last recorded failure,
// and a later success does not clear it.
std::string NtxRegHiveStatus(HKEY hive) { return CurrentHive(hiveOf(hive))->status(); }

std::string NtxRegHivePath(HKEY hive) { return CurrentHive(hiveOf(hive))->file(); }

void NtxRegReleaseWriteLock() {
    LockHolder& h = lockHolder();
    std::thread t;
    {
        std::lock_guard<std::mutex> g(h.mu);
        if (!h.thread.joinable()) return;
        h.releaseNow = true;
        // Moved out under the lock but joined after it is released: the holder needs h.mu to wake
        // from its wait, so joining with it held would deadlock.
        t = std::move(h.thread);
    }
    h.cv.notify_all();
    t.join();
}

LONG NtxRegHoldWriteLock(HKEY hive, DWORD ms) {
    // An earlier hold is ended first; on the same hive, begin would otherwise wait for this
    // process's own lock.
    NtxRegReleaseWriteLock();
    std::shared_ptr<Hive> hv = CurrentHive(hiveOf(hive));
    Conn* c = nullptr;
    LONG rc = hv->acquire(&c);
    if (rc != 0) return rc;
    // Done on the calling thread, so that errors come back to the caller and the lock is already
    // held when this returns 0. After that only the holder thread uses the connection.
    rc = hv->begin(*c, true);
    if (rc != 0) {
        hv->release(c);
        return rc;
    }
    LockHolder& h = lockHolder();
    std::lock_guard<std::mutex> g(h.mu);
    h.releaseNow = false;
    // The thread holds its own reference to the hive, which keeps it alive for c even if the roots
    // are replaced meanwhile. It cannot pass its first lock until this function lets go of h.mu.
    h.thread = std::thread([hv, c, ms, &h] {
        {
            std::unique_lock<std::mutex> lk(h.mu);
            // INFINITE needs its own branch: taken as a number of milliseconds it would end after
            // about 49.7 days. The predicate guards against spurious wakeups and against a release
            // signalled before the wait begins.
            if (ms == INFINITE)
                h.cv.wait(lk, [&] { return h.releaseNow; });
            else
                h.cv.wait_for(lk, std::chrono::milliseconds(ms), [&] { return h.releaseNow; });
        }
        // Any code but 0 makes finish roll back, which frees the write lock; the transaction has
        // written nothing.
        hv->finish(*c, ERROR_CANCELLED);
        hv->release(c);
    });
    return 0;
}
