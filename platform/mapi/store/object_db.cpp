// The store and PAB file: path rules, schema, transactions, object and
// property rows, queue and change log.
#include "object_db.h"

#include "winbase_kernel.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ntx::mapi::store {

namespace {

// Keeps a tree of objects with their properties, a send queue and a change log in one SQLite file.
// Db::Open checks the path, opens the database and reads or lays out its schema; after that, work
// runs as a function passed to Db::Read or Db::Write, which hand it a Tx inside a transaction. The
// Tx methods share the connection's cached statements and its last error text. Tx::Log records
// changes, and a watcher thread started by the first Db::Watch polls for commits of other
// connections and passes their log rows to the callbacks.
constexpr const char* kKindText[] = {"store", "pab"};

// Deleting an object takes its children, properties and queue entry along through the cascades.
// The changes table has no foreign key on purpose of its use: a row about a deleted object must
// outlive it. AUTOINCREMENT keeps ids and log numbers from being reused after deletes, which the
// watcher's "greater than seen" test depends on. The partial index lets any number of rows have
// special 0 but only one hold each positive code.
const char kSchema[] =
    "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE objects(id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " parent INTEGER REFERENCES objects(id) ON DELETE CASCADE,"
    " kind INTEGER NOT NULL, num INTEGER NOT NULL DEFAULT 0,"
    " flags INTEGER NOT NULL DEFAULT 0, version INTEGER NOT NULL DEFAULT 1,"
    " created INTEGER NOT NULL, modified INTEGER NOT NULL,"
    " special INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX objects_parent ON objects(parent, kind);"
    "CREATE UNIQUE INDEX objects_special ON objects(special) WHERE special > 0;"
    "CREATE TABLE props(object INTEGER NOT NULL REFERENCES objects(id) ON DELETE CASCADE,"
    " pid INTEGER NOT NULL, tag INTEGER NOT NULL, ival INTEGER, data BLOB,"
    " UNIQUE(object, pid));"
    "CREATE TABLE queue(message INTEGER PRIMARY KEY REFERENCES objects(id) ON DELETE CASCADE,"
    " seq INTEGER NOT NULL, submitted INTEGER NOT NULL);"
    "CREATE TABLE changes(seq INTEGER PRIMARY KEY AUTOINCREMENT, object INTEGER NOT NULL,"
    " parent INTEGER NOT NULL, kind INTEGER NOT NULL, event INTEGER NOT NULL,"
    " at INTEGER NOT NULL, origin INTEGER NOT NULL DEFAULT 0);";

// Both limits apply at once in Tx::Log: a row goes when it is too far back in number or too old,
// whichever comes first.
constexpr int64_t kLogKeepRows = 10000;
constexpr int64_t kLogKeepTime = 3600LL * 10000000LL;  // one hour in FILETIME units
constexpr size_t kChunk = 64 * 1024;

bool safeLastComponent(const std::string& name, std::string* why) {
    if (name.empty() || name == "." || name == "..") {
        *why = "the file name is empty or a folder reference";
        return false;
    }
    if (name.size() > 255) {
        *why = "the file name is longer than 255 bytes";
        return false;
    }
    // The loop variable is unsigned so that UTF-8 bytes from 0x80 up are not taken for negative
    // values below 0x20 and refused.
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F || c == '\\') {
            *why = "the file name holds a control character or a backslash";
            return false;
        }
    }
    return true;
}

// Checks an existing file: a regular file of the caller's, not a link.
HRESULT checkExisting(const struct stat& st, std::string* why) {
    if (S_ISLNK(st.st_mode)) {
        *why = "the file is a symbolic link";
        return kEInvalidParameter;
    }
    if (!S_ISREG(st.st_mode)) {
        *why = "the path is not a regular file";
        return kEInvalidParameter;
    }
    // Compared with the effective user, the same identity under which the file is opened and the
    // folder's write access is tested.
    if (st.st_uid != ::geteuid()) {
        *why = "the file belongs to another user";
        return kEInvalidParameter;
    }
    return kOk;
}

// Extended result codes carry the primary code in their low byte, so the mask lets one case cover
// the family: SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xFF is 5, SQLITE_BUSY. ROW and DONE map to
// success here; Tx::fail corrects that where they were not expected.
HRESULT mapRc(int rc) {
    switch (rc & 0xFF) {
        case SQLITE_OK:
        case SQLITE_ROW:
        case SQLITE_DONE:
            return kOk;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return kEBusy;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            return kECorruptData;
        case SQLITE_NOMEM:
            return kENoMemory;
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_AUTH:
            return kENoAccess;
        case SQLITE_TOOBIG:
            return kETooBig;
        case SQLITE_CANTOPEN:
            return kENotFound;
        default:
            return kECallFailed;
    }
}

// Ends a use of a cached statement on every way out of the block. Without the reset the statement
// could stay active and hold its transaction open, and without the clearing an old binding could
// leak into the next use.
struct Reset {
    sqlite3_stmt* s;
    ~Reset() {
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
    }
};

// Binds as a blob rather than text, so embedded NULs survive and SQL length(data) counts bytes. An
// empty string becomes a zero-length blob, not NULL. SQLITE_TRANSIENT makes SQLite copy the bytes,
// so v may go away before the step.
void bindText(sqlite3_stmt* s, int i, const std::string& v) {
    sqlite3_bind_blob64(s, i, v.data(), v.size(), SQLITE_TRANSIENT);
}

// The blob pointer is fetched before the byte count, the order SQLite advises so that a type
// conversion cannot change the size in between. NULL and a zero-length value both come back as an
// empty string.
std::string columnBytes(sqlite3_stmt* s, int i) {
    const void* p = sqlite3_column_blob(s, i);
    int n = sqlite3_column_bytes(s, i);
    return p && n > 0 ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

// Reads by position, so the column order must match the SELECT lists in Tx::Get and Tx::Children.
// A root's NULL parent arrives as 0 through their COALESCE.
ObjRow readRow(sqlite3_stmt* s) {
    ObjRow r;
    r.id = sqlite3_column_int64(s, 0);
    r.parent = sqlite3_column_int64(s, 1);
    r.kind = sqlite3_column_int(s, 2);
    r.num = sqlite3_column_int64(s, 3);
    r.flags = static_cast<uint32_t>(sqlite3_column_int64(s, 4));
    r.version = sqlite3_column_int64(s, 5);
    r.created = sqlite3_column_int64(s, 6);
    r.modified = sqlite3_column_int64(s, 7);
    r.special = sqlite3_column_int(s, 8);
    return r;
}

constexpr const char* kRowCols = "id, COALESCE(parent, 0), kind, num, flags, version, created, modified, special";

}  // namespace

int64_t NowFileTime() {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    // Joins the two 32-bit halves into one count of 100-nanosecond units; the high half is widened
    // first because shifting a 32-bit value by 32 is undefined.
    return static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

// Decides in Tx::PutProp which column holds a value: the listed types go to ival, all others go to
// data as bytes.
bool IsIntegerType(uint32_t pt) {
    switch (pt) {
        case 0x0002:  // PT_I2
        case 0x0003:  // PT_LONG
        case 0x000A:  // PT_ERROR
        case 0x000B:  // PT_BOOLEAN
        case 0x0014:  // PT_I8
        case 0x0040:  // PT_SYSTIME
        case 0x0001:  // PT_NULL
            return true;
        default:
            return false;
    }
}

// Writes each item as a 4-byte little-endian length followed by its bytes, so items may be empty
// or hold any byte. {"ab", ""} becomes 02 00 00 00 'a' 'b' 00 00 00 00.
std::string EncodeMulti(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& s : items) {
        uint32_t n = static_cast<uint32_t>(s.size());
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
        out += s;
    }
    return out;
}

// Reverses EncodeMulti. Empty data is a valid list of no items. On false, items holds those read
// before the damage, so a caller must not take it for the full list.
bool ParseMulti(const std::string& data, std::vector<std::string>* items) {
    items->clear();
    size_t pos = 0;
    while (pos < data.size()) {
        if (data.size() - pos < 4) return false;
        uint32_t n = 0;
        for (int i = 0; i < 4; ++i) n |= static_cast<uint32_t>(static_cast<unsigned char>(data[pos + i])) << (8 * i);
        pos += 4;
        // Compares with the bytes left instead of adding n to pos, so a huge stored length cannot
        // wrap. pos never exceeds the size, which keeps the subtraction from going below zero.
        if (n > data.size() - pos) return false;
        items->emplace_back(data, pos, n);
        pos += n;
    }
    return true;
}

// Checks the path and, if allowed, creates an empty file with mode 0600 for Db::init to fill.
// Success therefore means either an accepted existing file or a new one of zero bytes. why may be
// null.
HRESULT PrepareFilePath(const std::string& path, bool create, std::string* why) {
    std::string dummy;
    if (!why) why = &dummy;
    if (path.empty() || path[0] != '/') {
        *why = "the path is not absolute";
        return kEInvalidParameter;
    }
    if (path.size() > 4095) {
        *why = "the path is too long";
        return kEInvalidParameter;
    }
    size_t slash = path.find_last_of('/');
    // "/a/b.db" gives folder "/a" and name "b.db"; "/b.db" has its slash at 0 and needs "/"
    // spelled out, as the substring would be empty. A trailing slash leaves an empty name, which
    // is refused next.
    std::string dir = slash == 0 ? "/" : path.substr(0, slash);
    std::string name = path.substr(slash + 1);
    if (!safeLastComponent(name, why)) return kEInvalidParameter;
    struct stat dst;
    // stat follows links here, so the folder may be reached through one, while the file itself is
    // examined with lstat below and may not be a link.
    if (::stat(dir.c_str(), &dst) != 0 || !S_ISDIR(dst.st_mode)) {
        *why = "the folder does not exist";
        return kEInvalidParameter;
    }
    // Two rounds cover the race in which the file is missing at lstat but exists by the time of
    // open: the second round then examines the newcomer like any existing file.
    for (int attempt = 0; attempt < 2; ++attempt) {
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0) return checkExisting(st, why);
        if (errno != ENOENT) {
            *why = std::string("the file cannot be examined: ") + std::strerror(errno);
            return kENoAccess;
        }
        if (!create) {
            *why = "the file does not exist";
            return kENotFound;
        }
        // Making a new entry needs both write and search permission on the folder. AT_EACCESS
        // tests them for the effective user, whose rights open will use.
        if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
            *why = "the folder is not writable";
            return kEInvalidParameter;
        }
        // O_EXCL makes creation fail with EEXIST rather than open a file that appeared after the
        // lstat, so nothing unexamined is taken over.
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::fchmod(fd, 0600);
            ::close(fd);
            return kOk;
        }
        if (errno != EEXIST) {
            *why = std::string("the file cannot be created: ") + std::strerror(errno);
            return kENoAccess;
        }
        // Someone created it meanwhile: examine what is there now.
    }
    *why = "the file changed while it was opened";
    return kENoAccess;
}

// ---------------------------------------------------------------------------
// Db

Db::~Db() {
    {
        // alive is cleared under the watch mutex, so the watcher is either before its check and
        // will see it, or outside the lock running callbacks. Only then is it woken and waited
        // for.
        std::lock_guard<std::mutex> g(watch_->mu);
        watch_->alive = false;
    }
    watch_->cv.notify_all();
    if (watcher_.joinable()) {
        // A thread cannot join itself. The detached thread still owns its WatchCore through the
        // shared pointer, finds alive cleared after the callbacks and leaves without using this Db
        // again.
        if (watcher_.get_id() == std::this_thread::get_id())
            watcher_.detach();  // closed from a watch callback: the thread ends by itself
        else
            watcher_.join();
    }
    // The cached statements go before the connection, and after the watcher has stopped using
    // them. db_ is still null if init failed before the open.
    for (auto& [sql, s] : stmts_) sqlite3_finalize(s);
    if (db_) sqlite3_close_v2(db_);
}

HRESULT Db::exec(const char* sql) {
    char* err = nullptr;
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        lastError_ = err ? err : sqlite3_errstr(rc);
        sqlite3_free(err);
        return mapRc(rc);
    }
    return kOk;
}

// On failure the half-opened Db is destroyed here, which closes whatever init had opened, and *out
// is left as it was.
HRESULT Db::Open(const std::string& path, FileKind kind, const OpenOptions& opt, std::shared_ptr<Db>* out,
                 std::string* why) {
    std::string dummy;
    if (!why) why = &dummy;
    std::shared_ptr<Db> db(new Db());
    HRESULT hr = db->init(path, kind, opt, why);
    if (Failed(hr)) return hr;
    *out = std::move(db);
    return kOk;
}

HRESULT Db::init(const std::string& path, FileKind kind, const OpenOptions& opt, std::string* why) {
    // origin_ marks this connection's rows in the change log, so that the watcher can tell them
    // from those of others. It is taken from the leading bytes of a fresh GUID, kept non-negative
    // by clearing the top bit, and never 0, which is the column's default.
    Guid g = NewGuid();
    std::memcpy(&origin_, g.data(), sizeof origin_);
    origin_ &= 0x7FFFFFFFFFFFFFFFLL;
    if (origin_ == 0) origin_ = 1;
    path_ = path;
    kind_ = kind;
    readOnly_ = opt.readOnly;
    // Read-only wins over create: no file is made when the caller asked only to read.
    HRESULT hr = PrepareFilePath(path, opt.create && !opt.readOnly, why);
    if (Failed(hr)) return hr;

    // Pin the file we checked: the database must be that same inode.
    int pin = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (pin < 0) {
        *why = std::string("the file cannot be opened: ") + std::strerror(errno);
        return kENoAccess;
    }
    // The checks run again on the opened descriptor, because the path could have come to name
    // something else since PrepareFilePath looked.
    struct stat pst;
    ::fstat(pin, &pst);
    hr = checkExisting(pst, why);
    if (Failed(hr)) {
        ::close(pin);
        return hr;
    }
    int flags = (readOnly_ ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOFOLLOW |
                SQLITE_OPEN_FULLMUTEX;
    int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
    struct stat now;
    // Compares device and inode of what the path names now with the pinned file. The pin must
    // still be open at this point: while it is held, the inode number cannot be given to another
    // file.
    bool same = ::lstat(path.c_str(), &now) == 0 && now.st_dev == pst.st_dev && now.st_ino == pst.st_ino;
    ::close(pin);
    if (rc != SQLITE_OK) {
        *why = std::string("the database cannot be opened: ") + sqlite3_errstr(rc);
        // SQLITE_CANTOPEN maps to kENotFound, but the file has just been opened for the pin, so it
        // is reported as lacking access.
        return mapRc(rc) == kENotFound ? kENoAccess : mapRc(rc);
    }
    if (!same) {
        *why = "the file changed while it was opened";
        return kENoAccess;
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, opt.busyMs);
    exec("PRAGMA foreign_keys=ON");
    if (!readOnly_) {
        // Opening a database does not yet read it, so a file of some other format is first noticed
        // here. Read-only connections skip this step and notice it in readMeta.
        hr = exec("PRAGMA journal_mode=WAL");
        if (Failed(hr)) {
            *why = lastError_ == "file is not a database" ? "the file is not a store or address book"
                                                          : "the database cannot be set up: " + lastError_;
            return hr == kECorruptData || lastError_ == "file is not a database" ? kECorruptData : hr;
        }
        // Under WAL this syncs at checkpoints rather than at each commit: a power failure may lose
        // the latest commits but does not corrupt the file.
        exec("PRAGMA synchronous=NORMAL");
    }

    std::string kindText = kKindText[kind == FileKind::kStore ? 0 : 1];
    // Loads and checks the three meta rows. kENotFound stands for a missing meta table and leads
    // to the schema being laid out; a table that lacks a row or holds a wrong value is
    // kECorruptData, and such a file is never laid out again.
    auto readMeta = [&](Tx&) -> HRESULT {
        sqlite3_stmt* s = nullptr;
        // Prepared directly instead of through Tx::stmt, since on a new file this fails as a
        // matter of course. SQLite reports a missing table as plain SQLITE_ERROR.
        int rc2 = sqlite3_prepare_v2(db_, "SELECT value FROM meta WHERE key=?", -1, &s, nullptr);
        if (rc2 != SQLITE_OK) {
            sqlite3_finalize(s);
            lastError_ = sqlite3_errmsg(db_);
            return rc2 == SQLITE_ERROR ? kENotFound : mapRc(rc2);  // no meta table yet
        }
        auto get = [&](const char* key, std::string* v) {
            sqlite3_reset(s);
            sqlite3_bind_text(s, 1, key, -1, SQLITE_STATIC);
            if (sqlite3_step(s) != SQLITE_ROW) return false;
            *v = columnBytes(s, 0);
            return true;
        };
        std::string ver, k, g;
        bool ok = get("schema", &ver) && get("kind", &k) && get("guid", &g);
        // The values were copied into strings, so the statement can be finalized before they are
        // checked, and no later return has to do it.
        sqlite3_finalize(s);
        if (!ok) {
            *why = "the file lacks its schema description";
            return kECorruptData;
        }
        if (ver != std::to_string(kSchemaVersion)) {
            *why = "the file has schema version " + ver.substr(0, 16) + ", this program reads version " +
                   std::to_string(kSchemaVersion);
            return kECorruptData;
        }
        if (k != kindText) {
            *why = "the file is a " + k.substr(0, 16) + " file, not a " + kindText + " file";
            return kECorruptData;
        }
        if (!GuidFromHex(g, &guid_)) {
            *why = "the file's identity is damaged";
            return kECorruptData;
        }
        return kOk;
    };

    // Supplies a general text for damage found by SQLite itself, without replacing a more exact
    // one set by readMeta.
    auto translate = [&](HRESULT h) {
        if (h == kECorruptData && why->empty()) *why = "the file is not a store or address book";
        return h;
    };

    hr = Read(readMeta);
    if (hr == kENotFound && !readOnly_) {
        // An empty file: lay out the schema unless another process did first.
        hr = Write([&](Tx& tx) -> HRESULT {
            // Looks again now that the write lock is held: another process may have laid out the
            // schema since the read above, and then its meta rows count. The tables and the rows
            // share one transaction, so a failure leaves no half-made schema.
            HRESULT h = readMeta(tx);
            if (h != kENotFound) return h;
            why->clear();
            h = exec(kSchema);
            if (Failed(h)) return h;
            guid_ = NewGuid();
            sqlite3_stmt* s = tx.stmt("INSERT INTO meta(key, value) VALUES(?, ?)");
            if (!s) return kECallFailed;
            std::pair<std::string, std::string> rows[] = {
                {"schema", std::to_string(kSchemaVersion)}, {"kind", kindText}, {"guid", GuidHex(guid_)}};
            for (auto& [k, v] : rows) {
                Reset r{s};
                sqlite3_bind_text(s, 1, k.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(s, 2, v.c_str(), -1, SQLITE_TRANSIENT);
                if (sqlite3_step(s) != SQLITE_DONE) return tx.fail(sqlite3_errcode(db_));
            }
            return kOk;
        });
    } else if (hr == kENotFound) {
        *why = "the file is empty";
        hr = kECorruptData;
    }
    return translate(hr);
}

// Runs fn in a transaction, so all its queries see one state of the file. Inside another Read or
// Write it runs directly in that transaction and sees its uncommitted changes. The mutex is
// recursive for such nesting and is held throughout, which keeps other threads off the connection.
HRESULT Db::Read(const std::function<HRESULT(Tx&)>& fn) {
    std::lock_guard<std::recursive_mutex> g(mu_);
    Tx tx(this);
    if (depth_ > 0) return fn(tx);
    HRESULT hr = exec("BEGIN");
    if (Failed(hr)) return hr;
    ++depth_;
    hr = fn(tx);
    --depth_;
    exec(Failed(hr) ? "ROLLBACK" : "COMMIT");
    return hr;
}

// Commits when fn succeeds and rolls back when it fails. A nested Write only joins the outer one,
// so the outer function must pass on an inner failure: returning success would commit the inner
// part's incomplete work.
HRESULT Db::Write(const std::function<HRESULT(Tx&)>& fn) {
    std::lock_guard<std::recursive_mutex> g(mu_);
    Tx tx(this);
    if (readOnly_) return kENoAccess;
    if (depth_ > 0) {
        if (!writeTx_) return kECallFailed;  // a write inside a read transaction
        return fn(tx);
    }
    // IMMEDIATE takes the write lock at the start. A busy file is then reported before fn has run,
    // instead of when a transaction that has already read tries to write.
    HRESULT hr = exec("BEGIN IMMEDIATE");
    if (Failed(hr)) return hr;
    ++depth_;
    writeTx_ = true;
    hr = fn(tx);
    writeTx_ = false;
    --depth_;
    if (Failed(hr)) {
        exec("ROLLBACK");
        return hr;
    }
    // A COMMIT that fails, for example as busy, can leave the transaction open, so it is rolled
    // back; otherwise the next BEGIN would fail.
    HRESULT c = exec("COMMIT");
    if (Failed(c)) {
        exec("ROLLBACK");
        return c;
    }
    return hr;
}

// SQLite changes this number when another connection commits, not for commits made on this one. -1
// means it could not be read.
int64_t Db::DataVersion() {
    std::lock_guard<std::recursive_mutex> g(mu_);
    Tx tx(this);
    sqlite3_stmt* s = tx.stmt("PRAGMA data_version");
    if (!s) return -1;
    Reset r{s};
    return sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
}

std::string Db::LastError() const { return lastError_; }

namespace {
std::atomic<int> g_watchPeriodMs{200};
}  // namespace

void Db::SetWatchPeriod(int ms) { g_watchPeriodMs = ms > 0 ? ms : 1; }

// Adds a callback and starts the one watcher thread with the first. It locks the watch mutex
// before the database mutex, the same order as watchLoop; taking them the other way round could
// deadlock.
uint64_t Db::Watch(WatchFn fn) {
    std::lock_guard<std::mutex> g(watch_->mu);
    uint64_t token = watch_->next++;
    watch_->fns[token] = std::move(fn);
    if (!watcher_.joinable()) {
        // Where the watch starts is taken now, not when its thread first
        // runs: a change committed meanwhile by another process is news.
        int64_t seen = 0, version = DataVersion();
        Read([&](Tx& tx) { return tx.LastChange(&seen); });
        watcher_ = std::thread(&Db::watchLoop, watch_, this, seen, version);
    }
    return token;
}

// A round that copied its callback list before this erase still calls fn, so fn's captures must
// remain valid past the return of Unwatch.
void Db::Unwatch(uint64_t token) {
    std::lock_guard<std::mutex> g(watch_->mu);
    watch_->fns.erase(token);
}

// The file is used only while core->mu is held and core->alive is set; the
// callbacks run without it.
void Db::watchLoop(std::shared_ptr<WatchCore> core, Db* db, int64_t seen, int64_t version) {
    std::unique_lock<std::mutex> lk(core->mu);
    if (!core->alive) return;
    while (core->alive) {
        // The period is loaded anew for each wait, so SetWatchPeriod takes effect from the next
        // one. The destructor cuts the wait short through the condition variable.
        core->cv.wait_for(lk, std::chrono::milliseconds(g_watchPeriodMs.load()));
        if (!core->alive) break;
        int64_t now = db->DataVersion();
        if (now == version) continue;
        version = now;
        std::vector<ChangeRow> rows;
        int64_t first = 0;
        HRESULT hr = db->Read([&](Tx& tx) {
            HRESULT h = tx.FirstChange(&first);
            return FAILED(h) ? h : tx.ChangesSince(seen, &rows);
        });
        if (FAILED(hr)) continue;
        // Rows may have been pruned before they were read. With seen 100, a first row of 101 means
        // nothing is missing, while 151 means 101 to 150 are gone and listeners must reload. An
        // empty log gives first 0 and no reload.
        bool reload = seen > 0 && first > seen + 1;
        // Must come before this connection's own rows are removed, or seen would stay behind them
        // and they would be fetched again.
        if (!rows.empty()) seen = rows.back().seq;
        if (rows.size() >= 20000) version = -1;  // more to read at the next look
        // This connection's own changes were delivered when they were made.
        rows.erase(std::remove_if(rows.begin(), rows.end(), [](const ChangeRow& c) { return c.mine; }), rows.end());
        if (rows.empty() && !reload) continue;
        // The callbacks are copied so they can run with the mutex released. They may then call
        // Watch or Unwatch, which lock it and change the map.
        std::vector<WatchFn> fns;
        for (auto& [t, fn] : core->fns) fns.push_back(fn);
        lk.unlock();
        for (auto& fn : fns) fn(rows, reload);
        lk.lock();
    }
}

// ---------------------------------------------------------------------------
// Tx

sqlite3_stmt* Tx::stmt(const char* sql) {
    for (auto& [k, s] : db_->stmts_)
        if (k == sql) return s;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v3(db_->db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) {
        db_->lastError_ = sqlite3_errmsg(db_->db_);
        sqlite3_finalize(s);
        return nullptr;
    }
    db_->stmts_.emplace_back(sql, s);
    return s;
}

// Takes the error text first, before another call on the connection replaces it. A code that maps
// to success, such as DONE where a row was required, becomes kECallFailed, so the result is always
// a failure.
HRESULT Tx::fail(int rc) {
    db_->lastError_ = sqlite3_errmsg(db_->db_);
    HRESULT hr = mapRc(rc);
    return hr == kOk ? kECallFailed : hr;
}

// Declares the statement and a Reset that lives to the end of the enclosing block. Methods that
// use several statements put each in its own braces so that one is reset before the next step
// begins.
#define NTX_STMT(var, sql)            \
    sqlite3_stmt* var = stmt(sql);    \
    if (!var) return kECallFailed;    \
    Reset var##_reset{var}

// A parent of 0 or less makes a root, stored as NULL because the foreign key would refuse an id
// that does not exist. The version starts at 1 and special at 0 by the column defaults.
HRESULT Tx::Create(int64_t parent, int kind, int64_t num, uint32_t flags, int64_t* id) {
    NTX_STMT(s, "INSERT INTO objects(parent, kind, num, flags, created, modified) VALUES(?, ?, ?, ?, ?, ?)");
    if (parent > 0)
        sqlite3_bind_int64(s, 1, parent);
    else
        sqlite3_bind_null(s, 1);
    int64_t now = NowFileTime();
    sqlite3_bind_int(s, 2, kind);
    sqlite3_bind_int64(s, 3, num);
    sqlite3_bind_int64(s, 4, flags);
    sqlite3_bind_int64(s, 5, now);
    sqlite3_bind_int64(s, 6, now);
    int rc = sqlite3_step(s);
    if (rc != SQLITE_DONE) return fail(rc);
    if (id) *id = sqlite3_last_insert_rowid(db_->db_);
    return kOk;
}

HRESULT Tx::Get(int64_t id, ObjRow* row) {
    NTX_STMT(s, "SELECT id, COALESCE(parent, 0), kind, num, flags, version, created, modified, special"
                " FROM objects WHERE id=?");
    sqlite3_bind_int64(s, 1, id);
    int rc = sqlite3_step(s);
    if (rc == SQLITE_DONE) return kENotFound;
    if (rc != SQLITE_ROW) return fail(rc);
    if (row) *row = readRow(s);
    return kOk;
}

// Kind 0 selects children of every kind, and a parent of 0 or less selects the roots, which need a
// text of their own because "parent = NULL" matches nothing in SQL. The term ?1=?1 is simply true,
// so both texts take the same two bindings.
HRESULT Tx::Children(int64_t parent, int kind, std::vector<ObjRow>* rows) {
    rows->clear();
    sqlite3_stmt* s;
    if (parent > 0)
        s = stmt("SELECT id, COALESCE(parent, 0), kind, num, flags, version, created, modified, special"
                 " FROM objects WHERE parent=?1 AND (?2=0 OR kind=?2) ORDER BY id");
    else
        s = stmt("SELECT id, COALESCE(parent, 0), kind, num, flags, version, created, modified, special"
                 " FROM objects WHERE parent IS NULL AND ?1=?1 AND (?2=0 OR kind=?2) ORDER BY id");
    if (!s) return kECallFailed;
    Reset r{s};
    sqlite3_bind_int64(s, 1, parent);
    sqlite3_bind_int(s, 2, kind);
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) rows->push_back(readRow(s));
    return rc == SQLITE_DONE ? kOk : fail(rc);
}

// The left join keeps children that lack property 12289 and gives them an empty name. Unlike in
// Children, kind 0 is no wildcard here.
HRESULT Tx::ChildNames(int64_t parent, int kind, std::vector<std::pair<int64_t, std::string>>* out) {
    out->clear();
    NTX_STMT(s, "SELECT o.id, p.data FROM objects o LEFT JOIN props p ON p.object=o.id AND p.pid=12289"
                " WHERE o.parent=? AND o.kind=? ORDER BY o.id");
    sqlite3_bind_int64(s, 1, parent);
    sqlite3_bind_int(s, 2, kind);
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) out->emplace_back(sqlite3_column_int64(s, 0), columnBytes(s, 1));
    return rc == SQLITE_DONE ? kOk : fail(rc);
}

HRESULT Tx::CountChildren(int64_t parent, int kind, int64_t* n) {
    NTX_STMT(s, "SELECT count(*) FROM objects WHERE parent=?1 AND (?2=0 OR kind=?2)");
    sqlite3_bind_int64(s, 1, parent);
    sqlite3_bind_int(s, 2, kind);
    int rc = sqlite3_step(s);
    if (rc != SQLITE_ROW) return fail(rc);
    *n = sqlite3_column_int64(s, 0);
    return kOk;
}

namespace {
// Shared end of the single-row updates and deletes. A statement that matches no row still succeeds
// in SQLite, so the change count tells a missing object apart. Matched rows count even if the new
// value equals the old, and rows deleted by a cascade are not counted.
HRESULT stepDone(Tx& tx, sqlite3_stmt* s, sqlite3* db, HRESULT (Tx::*failFn)(int)) {
    int rc = sqlite3_step(s);
    if (rc != SQLITE_DONE) return (tx.*failFn)(rc);
    return sqlite3_changes(db) > 0 ? kOk : kENotFound;
}
}  // namespace

// Changes only the flags. Like SetParent and SetNum it leaves version and modified alone; Touch
// advances those.
HRESULT Tx::SetFlags(int64_t id, uint32_t flags) {
    NTX_STMT(s, "UPDATE objects SET flags=? WHERE id=?");
    sqlite3_bind_int64(s, 1, flags);
    sqlite3_bind_int64(s, 2, id);
    return stepDone(*this, s, db_->db_, &Tx::fail);
}

// The parent is bound as given, without Create's turning 0 into NULL, so it must be the id of an
// existing object or the foreign key refuses the update.
HRESULT Tx::SetParent(int64_t id, int64_t parent) {
    NTX_STMT(s, "UPDATE objects SET parent=? WHERE id=?");
    sqlite3_bind_int64(s, 1, parent);
    sqlite3_bind_int64(s, 2, id);
    return stepDone(*this, s, db_->db_, &Tx::fail);
}

HRESULT Tx::SetNum(int64_t id, int64_t num) {
    NTX_STMT(s, "UPDATE objects SET num=? WHERE id=?");
    sqlite3_bind_int64(s, 1, num);
    sqlite3_bind_int64(s, 2, id);
    return stepDone(*this, s, db_->db_, &Tx::fail);
}

// The increment is done in SQL on the stored value, so no earlier read can make it stale. Parents
// of the object are not touched.
HRESULT Tx::Touch(int64_t id) {
    NTX_STMT(s, "UPDATE objects SET version=version+1, modified=? WHERE id=?");
    sqlite3_bind_int64(s, 1, NowFileTime());
    sqlite3_bind_int64(s, 2, id);
    return stepDone(*this, s, db_->db_, &Tx::fail);
}

HRESULT Tx::Delete(int64_t id) {
    NTX_STMT(s, "DELETE FROM objects WHERE id=?");
    sqlite3_bind_int64(s, 1, id);
    return stepDone(*this, s, db_->db_, &Tx::fail);
}

// Copies an object, its properties and, by recursion, its children. The copy is a new object:
// fresh times, version 1, and special 0, since a special code may belong to one row only. A
// failure leaves the part copied so far, which the caller must let Write roll back by returning
// the error.
HRESULT Tx::Copy(int64_t id, int64_t parent, int64_t* newId) {
    ObjRow row;
    HRESULT hr = Get(id, &row);
    if (Failed(hr)) return hr;
    int64_t nid = 0;
    hr = Create(parent, row.kind, row.num, row.flags, &nid);
    if (Failed(hr)) return hr;
    {
        // The braces end this use before the recursion below, which runs the same cached
        // statement.
        NTX_STMT(s, "INSERT INTO props(object, pid, tag, ival, data) SELECT ?, pid, tag, ival, data"
                    " FROM props WHERE object=?");
        sqlite3_bind_int64(s, 1, nid);
        sqlite3_bind_int64(s, 2, id);
        int rc = sqlite3_step(s);
        if (rc != SQLITE_DONE) return fail(rc);
    }
    std::vector<ObjRow> kids;
    // The children are gathered into a vector first, so the shared SELECT is free again when the
    // recursion asks for it. The list is read after the copy exists, so a copy placed directly
    // under its source appears in it and is skipped by the id test.
    hr = Children(id, 0, &kids);
    if (Failed(hr)) return hr;
    for (const auto& k : kids) {
        if (k.id == nid) continue;  // copying a folder into itself
        hr = Copy(k.id, nid, nullptr);
        if (Failed(hr)) return hr;
    }
    if (newId) *newId = nid;
    return kOk;
}

// Meant for positive codes, which the unique index limits to one object. Ordinary objects all
// share 0.
HRESULT Tx::FindSpecial(int code, int64_t* id) {
    NTX_STMT(s, "SELECT id FROM objects WHERE special=?");
    sqlite3_bind_int(s, 1, code);
    int rc = sqlite3_step(s);
    if (rc == SQLITE_DONE) return kENotFound;
    if (rc != SQLITE_ROW) return fail(rc);
    *id = sqlite3_column_int64(s, 0);
    return kOk;
}

// Code 0 takes the mark away. A positive code that another object holds breaks the unique index
// and fails, so it must be cleared there first.
HRESULT Tx::SetSpecial(int64_t id, int code) {
    NTX_STMT(s, "UPDATE objects SET special=? WHERE id=?");
    sqlite3_bind_int(s, 1, code);
    sqlite3_bind_int64(s, 2, id);
    return stepDone(*this, s, db_->db_, &Tx::fail);
}

namespace {
// size is the full length even when data is left out. With inlineMax 1024, a value of 1024 bytes
// is returned whole; one of 1025 gives big, size 1025 and empty data, and can be fetched in pieces
// with ReadProp.
void readValue(sqlite3_stmt* s, size_t inlineMax, DbValue* v) {
    // Columns: tag, ival, length(data), data
    v->tag = static_cast<uint32_t>(sqlite3_column_int64(s, 0));
    v->i = sqlite3_column_int64(s, 1);
    v->size = sqlite3_column_int64(s, 2);
    v->big = static_cast<uint64_t>(v->size) > inlineMax;
    v->data.clear();
    if (!v->big) v->data = columnBytes(s, 3);
}
}  // namespace

HRESULT Tx::Props(int64_t id, size_t inlineMax, std::vector<DbValue>* out) {
    out->clear();
    // The value column is read only for the rows that fit, so a large value
    // is never loaded whole.
    NTX_STMT(s, "SELECT tag, ival, COALESCE(length(data), 0), CASE WHEN COALESCE(length(data), 0) <= ?2"
                " THEN data END FROM props WHERE object=?1 ORDER BY rowid");
    sqlite3_bind_int64(s, 1, id);
    sqlite3_bind_int64(s, 2, static_cast<int64_t>(inlineMax));
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        DbValue v;
        readValue(s, inlineMax, &v);
        out->push_back(std::move(v));
    }
    return rc == SQLITE_DONE ? kOk : fail(rc);
}

// A tag has the property id in its upper 16 bits and the type in the lower: 0x3001001E is id
// 0x3001, type 0x001E. The row is found by id alone, so a value stored under another type is found
// and then reported as kENotFound.
HRESULT Tx::Prop(int64_t id, uint32_t tag, size_t inlineMax, DbValue* out) {
    NTX_STMT(s, "SELECT tag, ival, COALESCE(length(data), 0), CASE WHEN COALESCE(length(data), 0) <= ?3"
                " THEN data END FROM props WHERE object=?1 AND pid=?2");
    sqlite3_bind_int64(s, 1, id);
    sqlite3_bind_int64(s, 2, tag >> 16);
    sqlite3_bind_int64(s, 3, static_cast<int64_t>(inlineMax));
    int rc = sqlite3_step(s);
    if (rc == SQLITE_DONE) return kENotFound;
    if (rc != SQLITE_ROW) return fail(rc);
    DbValue v;
    readValue(s, inlineMax, &v);
    if ((v.tag & 0xFFFF) != (tag & 0xFFFF)) return kENotFound;
    if (out) *out = std::move(v);
    return kOk;
}

// An object has one row per property id, so storing the same id with another type replaces both
// tag and value. The column not in use is set to NULL, which removes what the former type left
// there.
HRESULT Tx::PutProp(int64_t id, const DbValue& v) {
    NTX_STMT(s, "INSERT INTO props(object, pid, tag, ival, data) VALUES(?1, ?2, ?3, ?4, ?5)"
                " ON CONFLICT(object, pid) DO UPDATE SET tag=excluded.tag, ival=excluded.ival,"
                " data=excluded.data");
    sqlite3_bind_int64(s, 1, id);
    sqlite3_bind_int64(s, 2, v.tag >> 16);
    sqlite3_bind_int64(s, 3, v.tag);
    if (IsIntegerType(v.tag & 0xFFFF)) {
        sqlite3_bind_int64(s, 4, v.i);
        sqlite3_bind_null(s, 5);
    } else {
        sqlite3_bind_null(s, 4);
        bindText(s, 5, v.data);
    }
    int rc = sqlite3_step(s);
    return rc == SQLITE_DONE ? kOk : fail(rc);
}

// Stores a large value without holding it in memory: the row first gets a zero-filled blob of the
// final size, then the file is copied into it in chunks. The size must be known beforehand,
// because incremental blob writes cannot lengthen a value. A failure midway leaves zeros in the
// rest, so the caller must return the error and have the transaction rolled back.
HRESULT Tx::PutPropFromFd(int64_t id, uint32_t tag, int fd, int64_t size) {
    if (size < 0) return kEInvalidParameter;
    {
        NTX_STMT(s, "INSERT INTO props(object, pid, tag, ival, data) VALUES(?1, ?2, ?3, NULL, zeroblob(?4))"
                    " ON CONFLICT(object, pid) DO UPDATE SET tag=excluded.tag, ival=NULL, data=excluded.data");
        sqlite3_bind_int64(s, 1, id);
        sqlite3_bind_int64(s, 2, tag >> 16);
        sqlite3_bind_int64(s, 3, tag);
        sqlite3_bind_int64(s, 4, size);
        int rc = sqlite3_step(s);
        if (rc != SQLITE_DONE) return fail(rc);
    }
    if (size == 0) return kOk;
    int64_t rowid;
    {
        // The rowid is looked up because the upsert may have updated an old row, in which case the
        // last insert rowid does not belong to it.
        NTX_STMT(s, "SELECT rowid FROM props WHERE object=? AND pid=?");
        sqlite3_bind_int64(s, 1, id);
        sqlite3_bind_int64(s, 2, tag >> 16);
        int rc = sqlite3_step(s);
        if (rc != SQLITE_ROW) return fail(rc);
        rowid = sqlite3_column_int64(s, 0);
    }
    sqlite3_blob* blob = nullptr;
    int rc = sqlite3_blob_open(db_->db_, "main", "props", "data", rowid, 1, &blob);
    if (rc != SQLITE_OK) return fail(rc);
    std::string buf(kChunk, '\0');
    int64_t done = 0;
    HRESULT hr = kOk;
    while (done < size) {
        size_t want = static_cast<size_t>(std::min<int64_t>(kChunk, size - done));
        // pread takes its offset from done and leaves the descriptor's own position alone. A short
        // read is fine, as the loop goes on from what arrived; reaching the end before size bytes
        // is a failure.
        ssize_t got = ::pread(fd, buf.data(), want, done);
        if (got <= 0) {
            hr = kECallFailed;
            break;
        }
        // The casts to int hold because SQLite's own length limit fits an int, and a larger size
        // has already failed at the zeroblob insert.
        rc = sqlite3_blob_write(blob, buf.data(), static_cast<int>(got), static_cast<int>(done));
        if (rc != SQLITE_OK) {
            hr = fail(rc);
            break;
        }
        done += got;
    }
    sqlite3_blob_close(blob);
    return hr;
}

// Reads part of a value straight from the blob. *got is 0 on any failure, and also on success when
// offset is at or past the end, which is how a caller reading in sequence finds the end.
HRESULT Tx::ReadProp(int64_t id, uint32_t tag, int64_t offset, void* buf, size_t n, size_t* got) {
    *got = 0;
    int64_t rowid, size;
    {
        NTX_STMT(s, "SELECT rowid, COALESCE(length(data), 0), tag FROM props WHERE object=? AND pid=?");
        sqlite3_bind_int64(s, 1, id);
        sqlite3_bind_int64(s, 2, tag >> 16);
        int rc = sqlite3_step(s);
        if (rc == SQLITE_DONE) return kENotFound;
        if (rc != SQLITE_ROW) return fail(rc);
        if ((static_cast<uint32_t>(sqlite3_column_int64(s, 2)) & 0xFFFF) != (tag & 0xFFFF)) return kENotFound;
        rowid = sqlite3_column_int64(s, 0);
        size = sqlite3_column_int64(s, 1);
    }
    if (offset < 0) return kEInvalidParameter;
    // Returning here also covers integer properties: their data is NULL and counts as length 0,
    // and a NULL cannot be opened as a blob.
    if (offset >= size || n == 0) return kOk;
    // Cuts the request to what remains, since a blob read beyond the end fails as a whole. For
    // size 100, offset 90 and n 64, it reads 10 bytes.
    size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), size - offset));
    sqlite3_blob* blob = nullptr;
    int rc = sqlite3_blob_open(db_->db_, "main", "props", "data", rowid, 0, &blob);
    if (rc != SQLITE_OK) return fail(rc);
    rc = sqlite3_blob_read(blob, buf, static_cast<int>(want), static_cast<int>(offset));
    sqlite3_blob_close(blob);
    if (rc != SQLITE_OK) return fail(rc);
    *got = want;
    return kOk;
}

// Goes by property id only; unlike in Prop and ReadProp, the type in the tag plays no part. An
// absent property gives kENotFound, whereas DeleteAllProps succeeds even with nothing to delete.
HRESULT Tx::DeleteProp(int64_t id, uint32_t tag) {
    NTX_STMT(s, "DELETE FROM props WHERE object=? AND pid=?");
    sqlite3_bind_int64(s, 1, id);
    sqlite3_bind_int64(s, 2, tag >> 16);
    return stepDone(*this, s, db_->db_, &Tx::fail);
}

HRESULT Tx::DeleteAllProps(int64_t id) {
    NTX_STMT(s, "DELETE FROM props WHERE object=?");
    sqlite3_bind_int64(s, 1, id);
    int rc = sqlite3_step(s);
    return rc == SQLITE_DONE ? kOk : fail(rc);
}

// Puts the message behind the highest number in the queue. One already queued keeps its place and
// its first submission time, and the call still succeeds. The message must exist as an object
// because of the foreign key.
HRESULT Tx::QueueAdd(int64_t message, int64_t submitted) {
    NTX_STMT(s, "INSERT INTO queue(message, seq, submitted) VALUES(?1,"
                " (SELECT COALESCE(MAX(seq), 0) + 1 FROM queue), ?2)"
                " ON CONFLICT(message) DO NOTHING");
    sqlite3_bind_int64(s, 1, message);
    sqlite3_bind_int64(s, 2, submitted);
    int rc = sqlite3_step(s);
    return rc == SQLITE_DONE ? kOk : fail(rc);
}

HRESULT Tx::QueueRemove(int64_t message) {
    NTX_STMT(s, "DELETE FROM queue WHERE message=?");
    sqlite3_bind_int64(s, 1, message);
    return stepDone(*this, s, db_->db_, &Tx::fail);
}

HRESULT Tx::QueueList(std::vector<int64_t>* messages) {
    messages->clear();
    NTX_STMT(s, "SELECT message FROM queue ORDER BY seq");
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) messages->push_back(sqlite3_column_int64(s, 0));
    return rc == SQLITE_DONE ? kOk : fail(rc);
}

HRESULT Tx::QueueHas(int64_t message, bool* has) {
    NTX_STMT(s, "SELECT 1 FROM queue WHERE message=?");
    sqlite3_bind_int64(s, 1, message);
    int rc = sqlite3_step(s);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return fail(rc);
    *has = rc == SQLITE_ROW;
    return kOk;
}

// Writes a log row under this connection's origin. Called in the same Write as the change it
// describes, it is committed or rolled back together with it.
HRESULT Tx::Log(int64_t object, int64_t parent, int kind, int event) {
    int64_t now = NowFileTime();
    {
        NTX_STMT(s, "INSERT INTO changes(object, parent, kind, event, at, origin) VALUES(?, ?, ?, ?, ?, ?)");
        sqlite3_bind_int64(s, 1, object);
        sqlite3_bind_int64(s, 2, parent);
        sqlite3_bind_int(s, 3, kind);
        sqlite3_bind_int(s, 4, event);
        sqlite3_bind_int64(s, 5, now);
        sqlite3_bind_int64(s, 6, db_->origin_);
        int rc = sqlite3_step(s);
        if (rc != SQLITE_DONE) return fail(rc);
    }
    // Pruning on each 64th insert of this connection spares the others the cost, so the log may
    // run somewhat over its limits. With last at 25000, rows up to 15000 go and 15001 to 25000
    // stay unless they are over an hour old. The row just added meets neither condition.
    if (++db_->logInserts_ % 64 == 0) {
        int64_t last = sqlite3_last_insert_rowid(db_->db_);
        NTX_STMT(s, "DELETE FROM changes WHERE seq <= ? OR at < ?");
        sqlite3_bind_int64(s, 1, last - kLogKeepRows);
        sqlite3_bind_int64(s, 2, now - kLogKeepTime);
        int rc = sqlite3_step(s);
        if (rc != SQLITE_DONE) return fail(rc);
    }
    return kOk;
}

HRESULT Tx::ChangesSince(int64_t seq, std::vector<ChangeRow>* out) {
    out->clear();
    // The limit is tied to the test for 20000 rows in Db::watchLoop, which takes a full result as
    // a sign that more are waiting. Change both together.
    NTX_STMT(s, "SELECT seq, object, parent, kind, event, origin FROM changes WHERE seq > ? ORDER BY seq LIMIT 20000");
    sqlite3_bind_int64(s, 1, seq);
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        ChangeRow c;
        c.seq = sqlite3_column_int64(s, 0);
        c.object = sqlite3_column_int64(s, 1);
        c.parent = sqlite3_column_int64(s, 2);
        c.kind = sqlite3_column_int(s, 3);
        c.event = sqlite3_column_int(s, 4);
        c.mine = sqlite3_column_int64(s, 5) == db_->origin_;
        out->push_back(c);
    }
    return rc == SQLITE_DONE ? kOk : fail(rc);
}

HRESULT Tx::LastChange(int64_t* seq) {
    NTX_STMT(s, "SELECT COALESCE(MAX(seq), 0) FROM changes");
    int rc = sqlite3_step(s);
    if (rc != SQLITE_ROW) return fail(rc);
    *seq = sqlite3_column_int64(s, 0);
    return kOk;
}

// Gives 0 for an empty log, as LastChange does. The watcher compares it with the last number it
// has seen to notice pruned rows.
HRESULT Tx::FirstChange(int64_t* seq) {
    NTX_STMT(s, "SELECT COALESCE(MIN(seq), 0) FROM changes");
    int rc = sqlite3_step(s);
    if (rc != SQLITE_ROW) return fail(rc);
    *seq = sqlite3_column_int64(s, 0);
    return kOk;
}

#undef NTX_STMT

}  // namespace ntx::mapi::store
