// The profile database over SQLite: one connection per process, WAL,
// parameterised statements only, one transaction per change.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "ntx_roots.h"
#include "profiledb.h"

namespace ntx::mapi {

namespace {

// Compared with the stored value on open. The INSERT in OpenLocked writes the number as a literal,
// so the two must be changed together.
constexpr int kSchemaVersion = 1;
// 1,048,576 bytes, measured on the encoded value, so the counts and lengths of multi-valued
// properties are included.
constexpr size_t kMaxSectionValueBytes = 1u << 20;

std::mutex g_mu;  // guards the connection and the in-use counts
sqlite3* g_db = nullptr;
// Set when ProfileDbOpenForInit fails; ProfileDbReady then refuses without trying again until a
// later init succeeds.
bool g_initFailed = false;
// Sessions per profile id. An entry is erased when its count reaches 0, so the mere presence of a
// key means "in use".
std::map<int64_t, int> g_inUse;

// One prepared statement, finalised at scope end. Parameters count from 1 and columns from 0. ok()
// tells whether the prepare worked and must be asked before Step, which overwrites rc_ with its
// own result.
class Stmt {
public:
    Stmt(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &s_, nullptr); }
    ~Stmt() { sqlite3_finalize(s_); }
    bool ok() const { return rc_ == SQLITE_OK && s_; }
    Stmt& Bind(int i, int64_t v) { sqlite3_bind_int64(s_, i, v); return *this; }
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so a temporary such as the result of
    // NameKey may be bound.
    Stmt& Bind(int i, std::string_view v) { sqlite3_bind_text(s_, i, v.data(), (int)v.size(), SQLITE_TRANSIENT); return *this; }
    // A null pointer would bind SQL NULL and break the NOT NULL columns, so an empty value is
    // bound as a zero-length blob.
    Stmt& BindBlob(int i, const void* p, size_t n) { sqlite3_bind_blob(s_, i, n ? p : "", (int)n, SQLITE_TRANSIENT); return *this; }
    int Step() { return rc_ = sqlite3_step(s_); }
    int64_t Int(int c) { return sqlite3_column_int64(s_, c); }
    std::string Text(int c) {
        // The text is fetched before its length, since fetching may convert the column and change
        // the byte count. SQL NULL reads as an empty string.
        const unsigned char* t = sqlite3_column_text(s_, c);
        return t ? std::string((const char*)t, (size_t)sqlite3_column_bytes(s_, c)) : std::string();
    }
    std::string Blob(int c) {
        const void* b = sqlite3_column_blob(s_, c);
        return b ? std::string((const char*)b, (size_t)sqlite3_column_bytes(s_, c)) : std::string();
    }

private:
    sqlite3_stmt* s_ = nullptr;
    int rc_;
};

// Maps primary result codes. DONE and ROW count as success, so a caller that must tell "no row"
// from "row" has to look at the code before calling this.
HRESULT FromSqlite(int rc) {
    switch (rc) {
        case SQLITE_OK: case SQLITE_DONE: case SQLITE_ROW: return S_OK;
        case SQLITE_BUSY: case SQLITE_LOCKED: return MAPI_E_BUSY;
        case SQLITE_NOMEM: return MAPI_E_NOT_ENOUGH_MEMORY;
        case SQLITE_CORRUPT: case SQLITE_NOTADB: return MAPI_E_CORRUPT_DATA;
        case SQLITE_FULL: return MAPI_E_NOT_ENOUGH_DISK;
        // Callers that want another answer for a duplicate, such as DbCreateProfile, test for this
        // code first.
        case SQLITE_CONSTRAINT: return MAPI_E_COLLISION;
        default: return MAPI_E_CALL_FAILED;
    }
}

// Runs on g_db, so OpenLocked has to set that before its first use.
bool Exec(const char* sql) { return sqlite3_exec(g_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// BEGIN IMMEDIATE ... COMMIT, rolled back unless committed.
class Tx {
public:
    // IMMEDIATE takes the write lock at the start. What a function checks after this, such as a
    // name being free, cannot be changed by another process before its own write.
    Tx() { rc_ = sqlite3_exec(g_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr); }
    ~Tx() {
        // Runs on each early return after a successful BEGIN, so callers simply return their
        // error. Nothing is undone when BEGIN itself failed.
        if (rc_ == SQLITE_OK && !done_) sqlite3_exec(g_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    HRESULT Begun() const { return FromSqlite(rc_); }
    HRESULT Commit() {
        // Set first because a failed COMMIT is rolled back right here. SQLite can leave the
        // transaction open after such a failure, and the next BEGIN on this shared connection
        // would then fail.
        done_ = true;
        int rc = sqlite3_exec(g_db, "COMMIT", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) sqlite3_exec(g_db, "ROLLBACK", nullptr, nullptr, nullptr);
        return FromSqlite(rc);
    }

private:
    int rc_;
    bool done_ = false;
};

// Key for comparing names without regard to ASCII case: "Work" becomes "work", W being 87 and w
// 119. Other bytes are kept, so accented letters that differ in case make different names.
std::string NameKey(std::string_view name) {
    std::string k(name);
    for (char& c : k)
        if (c >= 'A' && c <= 'Z') c = (char)(c + 32);
    return k;
}

// Opens the database once and prepares its tables; later calls return at once. The caller holds
// g_mu. On failure g_db is left null, so another call starts over.
HRESULT OpenLocked() {
    if (g_db) return S_OK;
    std::string dir = UserRoot() + "/mapi";
    if (MakeDirs(dir, 0700) != 0) {
        Log("profile database: cannot create " + dir);
        return MAPI_E_NOT_INITIALIZED;
    }
    struct stat st;
    // lstat does not follow a link, so a symbolic link in place of the folder is refused, even one
    // that leads to a folder of this user.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        Log("profile database: " + dir + " is not a folder of this user");
        return MAPI_E_NOT_INITIALIZED;
    }
    ::chmod(dir.c_str(), 0700);
    std::string path = dir + "/profiles.db";
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
            Log("profile database: " + path + " is not a regular file of this user");
            return MAPI_E_NOT_INITIALIZED;
        }
    } else {
        // The file is created here, not by SQLite, so that it has mode 0600 from the start. An
        // empty file is a valid new database.
        int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
        // EEXIST is accepted, since another process may have made the file after the lstat above.
        if (fd < 0 && errno != EEXIST) {
            Log("profile database: cannot create " + path);
            return MAPI_E_NOT_INITIALIZED;
        }
        if (fd >= 0) ::close(fd);
    }
    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE, so SQLite does not create a missing file with its own mode.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
        Log(std::string("profile database: ") + (db ? sqlite3_errmsg(db) : "cannot open"));
        // SQLite may return a handle even when opening fails; it carries the message and still has
        // to be closed.
        sqlite3_close(db);
        return MAPI_E_NOT_INITIALIZED;
    }
    g_db = db;
    // Waits up to 5000 ms for a lock held by another process before a call answers SQLITE_BUSY,
    // which callers see as MAPI_E_BUSY.
    sqlite3_busy_timeout(db, 5000);
    // foreign_keys is a setting of the connection, not of the file; without it deleting a profile
    // would leave its services and sections behind. AUTOINCREMENT keeps ids from being reused, so
    // a stale profile id finds no row instead of a newer profile. Sections refer to the profile
    // but not to a service, which is why DbDeleteService removes them itself.
    bool ok = Exec("PRAGMA journal_mode=WAL") && Exec("PRAGMA foreign_keys=ON") &&
              Exec("CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value INTEGER NOT NULL)") &&
              Exec("CREATE TABLE IF NOT EXISTS profiles(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, "
                   "name_key TEXT NOT NULL UNIQUE, is_default INTEGER NOT NULL DEFAULT 0, "
                   "deleting INTEGER NOT NULL DEFAULT 0)") &&
              Exec("CREATE TABLE IF NOT EXISTS services(id INTEGER PRIMARY KEY AUTOINCREMENT, "
                   "profile INTEGER NOT NULL REFERENCES profiles(id) ON DELETE CASCADE, name TEXT NOT NULL, "
                   "display TEXT NOT NULL, uid BLOB NOT NULL UNIQUE, configured INTEGER NOT NULL DEFAULT 0)") &&
              Exec("CREATE TABLE IF NOT EXISTS sections(profile INTEGER NOT NULL REFERENCES profiles(id) "
                   "ON DELETE CASCADE, uid BLOB NOT NULL, tag INTEGER NOT NULL, value BLOB NOT NULL, "
                   "PRIMARY KEY(profile, uid, tag))");
    if (ok) {
        Stmt get(g_db, "SELECT value FROM meta WHERE key='schema'");
        if (get.ok() && get.Step() == SQLITE_ROW) {
            if (get.Int(0) != kSchemaVersion) {
                Log("profile database: unknown schema version");
                ok = false;
            }
        } else {
            // OR IGNORE covers another process that stored the version after the SELECT.
            ok = Exec("INSERT OR IGNORE INTO meta(key, value) VALUES('schema', 1)");
        }
    }
    if (!ok) {
        // The message belongs to the connection, so it is read before the close.
        Log(std::string("profile database: ") + sqlite3_errmsg(g_db));
        sqlite3_close(g_db);
        g_db = nullptr;
        return MAPI_E_NOT_INITIALIZED;
    }
    ::chmod(path.c_str(), 0600);
    return S_OK;
}

// Values of a section are kept as typed bytes: the scalar in 8 bytes, a
// string or binary as its bytes, multi-valued ones as counted parts.
void PutU32(std::string& s, uint32_t v) { s.append((const char*)&v, 4); }

// The counterpart of Decode; a change in one layout needs the same change in the other. The
// strings "ab" and "c" become count 2, length 2, "ab", length 1, "c": 4 + 4 + 2 + 4 + 1 = 15
// bytes. Counts and lengths are in the machine's byte order.
std::string Encode(const SPropValue& v) {
    std::string s;
    switch (PROP_TYPE(v.ulPropTag)) {
        case PT_STRING8: s.assign(v.Value.lpszA); break;
        case PT_BINARY: s.assign((const char*)v.Value.bin.lpb, v.Value.bin.cb); break;
        case PT_CLSID: s.assign((const char*)v.Value.lpguid, sizeof(GUID)); break;
        case PT_MV_STRING8:
            PutU32(s, v.Value.MVszA.cValues);
            for (ULONG i = 0; i < v.Value.MVszA.cValues; ++i) {
                size_t n = std::strlen(v.Value.MVszA.lppszA[i]);
                PutU32(s, (uint32_t)n);
                s.append(v.Value.MVszA.lppszA[i], n);
            }
            break;
        case PT_MV_BINARY:
            PutU32(s, v.Value.MVbin.cValues);
            for (ULONG i = 0; i < v.Value.MVbin.cValues; ++i) {
                PutU32(s, v.Value.MVbin.lpbin[i].cb);
                s.append((const char*)v.Value.MVbin.lpbin[i].lpb, v.Value.MVbin.lpbin[i].cb);
            }
            break;
        // Copies 8 bytes of the value union whatever the width of the scalar; Decode insists on
        // exactly that size.
        default: s.assign((const char*)&v.Value.li, 8); break;
    }
    return s;
}

// Into bag; false when the bytes do not make a value of the tag's type.
bool Decode(ULONG tag, const std::string& b, PropMap& bag) {
    SPropValue v{};
    v.ulPropTag = tag;
    // These vectors and g own the memory that v points to, and they last only until this function
    // returns.
    std::vector<std::string> parts;
    std::vector<LPSTR> strs;
    std::vector<SBinary> bins;
    GUID g;
    ULONG type = PROP_TYPE(tag);
    // Cuts a counted value into parts. For the 15 bytes of "ab" and "c", pos goes 4, 8, 10, 14, 15
    // and ends at the size.
    auto split = [&]() {
        size_t pos = 0;
        auto u32 = [&](uint32_t& out) {
            // pos never passes b.size(), so the subtraction cannot wrap.
            if (b.size() - pos < 4) return false;
            std::memcpy(&out, b.data() + pos, 4);
            pos += 4;
            return true;
        };
        uint32_t n;
        if (!u32(n) || n > kMaxMultiValues) return false;
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t len;
            // Compared with what is left instead of adding len to pos, so a huge stored length
            // cannot overflow.
            if (!u32(len) || len > b.size() - pos) return false;
            parts.emplace_back(b.data() + pos, len);
            pos += len;
        }
        // Bytes left over after the last part make the value invalid.
        return pos == b.size();
    };
    switch (type) {
        case PT_STRING8:
            // A zero byte inside would silently cut the string short, because lpszA is read up to
            // its terminator.
            if (b.find('\0') != std::string::npos) return false;
            parts.push_back(b);
            v.Value.lpszA = parts[0].data();
            break;
        case PT_BINARY:
            parts.push_back(b);
            v.Value.bin.cb = (ULONG)b.size();
            v.Value.bin.lpb = (LPBYTE)parts[0].data();
            break;
        case PT_CLSID:
            if (b.size() != sizeof(GUID)) return false;
            std::memcpy(&g, b.data(), sizeof g);
            v.Value.lpguid = &g;
            break;
        case PT_MV_STRING8:
            if (!split()) return false;
            // Pointers are taken only now that parts is complete. Growing the vector moves the
            // strings, and a short string's bytes move with it.
            for (auto& p : parts) {
                if (p.find('\0') != std::string::npos) return false;
                strs.push_back(p.data());
            }
            v.Value.MVszA.cValues = (ULONG)strs.size();
            v.Value.MVszA.lppszA = strs.data();
            break;
        case PT_MV_BINARY:
            if (!split()) return false;
            for (auto& p : parts) bins.push_back({(ULONG)p.size(), (LPBYTE)p.data()});
            v.Value.MVbin.cValues = (ULONG)bins.size();
            v.Value.MVbin.lpbin = bins.data();
            break;
        case PT_I2: case PT_LONG: case PT_BOOLEAN: case PT_I8: case PT_SYSTIME:
            // Matches the fixed 8 bytes that Encode writes for scalars.
            if (b.size() != 8) return false;
            std::memcpy(&v.Value.li, b.data(), 8);
            break;
        default:
            return false;
    }
    return SUCCEEDED(bag.Set(v));
}

bool ReadUid(const std::string& blob, MAPIUID& uid) {
    if (blob.size() != 16) return false;
    std::memcpy(uid.ab, blob.data(), 16);
    return true;
}

// Finds a live profile by name, ignoring ASCII case. The caller holds g_mu and has checked g_db.
// out may be null when only existence matters; profiles marked deleting count as not found.
HRESULT FindLocked(std::string_view name, ProfileRecord* out) {
    Stmt s(g_db, "SELECT id, name, is_default FROM profiles WHERE name_key=?1 AND deleting=0");
    if (!s.ok()) return MAPI_E_CALL_FAILED;
    s.Bind(1, NameKey(name));
    int rc = s.Step();
    if (rc == SQLITE_DONE) return MAPI_E_NOT_FOUND;
    if (rc != SQLITE_ROW) return FromSqlite(rc);
    if (out) *out = ProfileRecord{s.Int(0), s.Text(1), s.Int(2) != 0};
    return S_OK;
}

// The first remaining profile becomes the default when none is.
void FixDefaultLocked() {
    // With profiles 3, 5 and 8 and the default 3 removed, 5 becomes the default. With none left
    // MIN gives NULL and no row changes.
    Exec("UPDATE profiles SET is_default=1 WHERE id=(SELECT MIN(id) FROM profiles WHERE deleting=0) "
         "AND NOT EXISTS(SELECT 1 FROM profiles WHERE is_default=1 AND deleting=0)");
}

// Deletes the row, and through the foreign keys its services and sections. Callers run it inside
// their Tx, so the removal and the new default are committed together.
HRESULT RemoveLocked(int64_t id) {
    Stmt del(g_db, "DELETE FROM profiles WHERE id=?1");
    if (!del.ok()) return MAPI_E_CALL_FAILED;
    del.Bind(1, id);
    HRESULT hr = FromSqlite(del.Step());
    if (SUCCEEDED(hr)) FixDefaultLocked();
    return hr;
}

}  // namespace

// Control characters are refused, which also keeps real names apart from the key that
// DbDeleteProfile gives a removed profile.
bool ValidProfileName(std::string_view name) {
    size_t chars = 0;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F) return false;
        // Counts UTF-8 characters by skipping continuation bytes: "é" is C3 A9, where C3 counts
        // and A9 does not, giving 1.
        if ((c & 0xC0) != 0x80) ++chars;
    }
    // The byte limit is needed as well, because stray continuation bytes add to the size without
    // adding to chars.
    return chars >= 1 && chars <= NTX_MAX_PROFILE_NAME && name.size() <= 4 * NTX_MAX_PROFILE_NAME;
}

// Opens the database on demand. The Db functions below do not open it; they answer
// MAPI_E_NOT_INITIALIZED while g_db is null.
HRESULT ProfileDbReady() {
    std::lock_guard<std::mutex> lock(g_mu);
    if (g_initFailed) return MAPI_E_NOT_INITIALIZED;
    return OpenLocked();
}

// Tries even after an earlier failure, and its result decides whether ProfileDbReady may open
// later.
HRESULT ProfileDbOpenForInit() {
    std::lock_guard<std::mutex> lock(g_mu);
    HRESULT hr = OpenLocked();
    g_initFailed = FAILED(hr);
    return FAILED(hr) ? MAPI_E_NOT_INITIALIZED : S_OK;
}

HRESULT DbListProfiles(std::vector<ProfileRecord>& out) {
    out.clear();
    std::lock_guard<std::mutex> lock(g_mu);
    if (!g_db) return MAPI_E_NOT_INITIALIZED;
    Stmt s(g_db, "SELECT id, name, is_default FROM profiles WHERE deleting=0 ORDER BY id");
    if (!s.ok()) return MAPI_E_CALL_FAILED;
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW) out.push_back({s.Int(0), s.Text(1), s.Int(2) != 0});
    // The loop ends on DONE or on an error; after an error out may hold the rows read so far.
    return FromSqlite(rc);
}

HRESULT DbFindProfile(std::string_view name, ProfileRecord* out) {
    std::lock_guard<std::mutex> lock(g_mu);
    if (!g_db) return MAPI_E_NOT_INITIALIZED;
    return FindLocked(name, out);
}

HRESULT DbDefaultProfile(ProfileRecord* out) {
    std::lock_guard<std::mutex> lock(g_mu);
    if (!g_db) return MAPI_E_NOT_INITIALIZED;
    Stmt s(g_db, "SELECT id, name, is_default FROM profiles WHERE deleting=0 AND is_default=1 ORDER BY id LIMIT 1");
    if (!s.ok()) return MAPI_E_CALL_FAILED;
    int rc = s.Step();
    if (rc == SQLITE_DONE) return MAPI_E_NOT_FOUND;
    if (rc != SQLITE_ROW) return FromSqlite(rc);
    if (out) *out = ProfileRecord{s.Int(0), s.Text(1), true};
    return S_OK;
}

HRESULT DbProfileById(int64_t id, ProfileRecord* out) {
    std::lock_guard<std::mutex> lock(g_mu);
    if (!g_db) return MAPI_E_NOT_INITIALIZED;
    // Does not filter on deleting, so a session can still look up its profile after the name has
    // been removed.
    Stmt s(g_db, "SELECT id, name, is_default FROM profiles WHERE id=?1");
    if (!s.ok()) return MAPI_E_CALL_FAILED;
    s.Bind(1, id);
    int rc = s.Step();
    if (rc == SQLITE_DONE) return MAPI_E_OBJECT_DELETED;
    if (rc != SQLITE_ROW) return FromSqlite(rc);
    if (out) *out = ProfileRecord{s.Int(0), s.Text(1), s.Int(2) != 0};
    return S_OK;
}

HRESULT DbCreateProfile(std::string_view name) {
    if (!ValidProfileName(name)) return MAPI_E_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(g_mu);
    if (!g_db) return MAPI_E_NOT_INITIALIZED;
    Tx tx;
    HRESULT hr = tx.Begun();
    if (FAILED(hr)) return hr;
    // The name is taken if a live profile has the same key, so "work" is refused when "Work"
    // exists.
    if (SUCCEEDED(FindLocked(name, nullptr))) return MAPI_E_NO_ACCESS;
    Stmt ins(g_db,
             "INSERT INTO profiles(name, name_key, is_default) VALUES(?1, ?2, "
             "NOT EXISTS(SELECT 1 FROM profiles WHERE is_default=1 AND deleting=0))");
    if (!ins.ok()) return MAPI_E_CALL_FAILED;
    // The subquery in the INSERT makes the new profile the default when no live one is, as with
    // the first profile created.
    ins.Bind(1, name).Bind(2, NameKey(name));
    int rc = ins.Step();
    // The UNIQUE key gives the same answer as the check above, instead of the MAPI_E_COLLISION of
    // FromSqlite.
    if (rc == SQLITE_CONSTRAINT) return MAPI_E_NO_ACCESS;
    if (FAILED(hr = FromSqlite(rc))) return hr;
    return tx.Commit();
}

HRESULT DbDeleteProfile(std::string_view name) {
    std::lock_guard<std::mutex> lock(g_mu);
    if (!g_db) return MAPI_E_NOT_INITIALIZED;
    Tx tx;
    HRESULT hr = tx.Begun();
    if (FAILED(hr)) return hr;
    ProfileRecord p;
    if (FAILED(hr = FindLocked(name, &p))) return hr;
    // A profile in use is only marked; ProfileReleased deletes it when its last user leaves.
    // Otherwise the row goes now.
    if (g_inUse.count(p.id)) {
        // Kept for the sessions that use it, under a name that frees the real one.
        Stmt mark(g_db, "UPDATE profiles SET deleting=1, is_default=0, name_key=?2 WHERE id=?1");
        if (!mark.ok()) return MAPI_E_CALL_FAILED;
        // Profile 7 gets the key byte 0x01 followed by "removed:7". The id makes it unique, and
        // ValidProfileName refuses the control byte. The hex escape stops at "r"; a word starting
        // with a to f would be read as part of it.
        mark.Bind(1, p.id).Bind(2, "\x01removed:" + std::to_string(p.id));
        if (FAILED(hr = FromSqlite(mark.Step()))) return hr;
        // The marked profile may have been the default, so another one is chosen in the same
        // transaction.
        FixDefaultLocked();
    } else if (FAILED(hr = RemoveLocked(p.id))) {
        return hr;
    }
    return tx.Commit();
}

HRESULT DbSetDefaultProfile(std::string_view name) {
    std::lock_guard<std::mutex> lock(g_mu);
    if (!g_db) return MAPI_E_NOT_INITIALIZED;
    Tx tx;
    HRESULT hr = tx.Begun();
    if (FAILED(hr)) return hr;
    ProfileRecord p;
    if (FAILED(hr = FindLocked(name, &p))) return hr;
    // One statement sets the flag on the named row and clears it on the rest, so two defaults
    // cannot remain.
    Stmt s(g_db, "UPDATE profiles SET is_default=(id=?1)");
    if (!s.ok()) return MAPI_E_CALL_FAILED;
    s.Bind(1, p.id);
    if (FAILED(hr = FromSqlite(s.Step()))) return hr;
    return tx.Commit();
}

HRESULT DbListServices(int64_t profile, std::vector<ServiceRecord>& out) {
    out.clear();
    std::lock_guard<std::mutex> lock(g_mu);
    if (!g_db) return MAPI_E_NOT_INITIALIZED;
    Stmt s(g_db, "SELECT id, name, display, uid, configured FROM services WHERE profile=?1 ORDER BY id");
    if (!s.ok()) return MAPI_E_CALL_FAILED;
    s.Bind(1, profile);
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW) {
        ServiceRecord r{s.Int(0), s.Text(1), s.Text(2), {}, s.Int(4) != 0};
        // One malformed uid fails the whole call, unlike DbReadSection, which skips a bad value.
        if (!ReadUid(s.Blob(3), r.uid)) return MAPI_E_CORRUPT_DATA;
        out.push_back(std::move(r));
    }
    return FromSqlite(rc);
}

// Searches the list from DbListServices, which takes g_mu itself. The mutex is not recursive, so
// it must not be locked here.
HRESULT DbFindService(int64_t profile, const MAPIUID& uid, ServiceRecord* out) {
    std::vector<ServiceRecord> all;
    HRESULT hr = DbListServices(profile, all);
    if (FAILED(hr)) return hr;
    for (auto& s : all)
        if (s.uid == uid) {
            if (out) *out = s;
            return S_OK;
        }
    return MAPI_E_NOT_FOUND;
}

HRESULT DbCreateService(int64_t profile, const CatalogueEntry& entry, std::string_view display, MAPIUID* uidOut) {
    std::lock_guard<std::mutex> lock(g_mu);
    if (!g_db) return MAPI_E_NOT_INITIALIZED;
    Tx tx;
    HRESULT hr = tx.Begun();
    if (FAILED(hr)) return hr;
    Stmt chk(g_db, "SELECT deleting FROM profiles WHERE id=?1");
    if (!chk.ok()) return MAPI_E_CALL_FAILED;
    chk.Bind(1, profile);
    if (chk.Step() != SQLITE_ROW) return MAPI_E_OBJECT_DELETED;
    MAPIUID uid = NewUid();
    Stmt ins(g_db, "INSERT INTO services(profile, name, display, uid) VALUES(?1, ?2, ?3, ?4)");
    if (!ins.ok()) return MAPI_E_CALL_FAILED;
    // configured is not given and starts at 0; DbWriteSection sets it.
    ins.Bind(1, profile).Bind(2, std::string_view(entry.serviceName)).Bind(3, display).BindBlob(4, uid.ab, 16);
    if (FAILED(hr = FromSqlite(ins.Step()))) return hr;
    if (FAILED(hr = tx.Commit())) return hr;
    // Handed out only after the commit, so the caller never gets the uid of a service that was
    // rolled back.
    if (uidOut) *uidOut = uid;
    return S_OK;
}

HRESULT DbDeleteService(int64_t profile, const MAPIUID& uid) {
    std::lock_guard<std::mutex> lock(g_mu);
    if (!g_db) return MAPI_E_NOT_INITIALIZED;
    Tx tx;
    HRESULT hr = tx.Begun();
    if (FAILED(hr)) return hr;
    Stmt del(g_db, "DELETE FROM services WHERE profile=?1 AND uid=?2");
    if (!del.ok()) return MAPI_E_CALL_FAILED;
    del.Bind(1, profile).BindBlob(2, uid.ab, 16);
    if (FAILED(hr = FromSqlite(del.Step()))) return hr;
    // Read directly after the DELETE, because the next change on the connection replaces the
    // count.
    if (sqlite3_changes(g_db) == 0) return MAPI_E_NOT_FOUND;
    Stmt sec(g_db, "DELETE FROM sections WHERE profile=?1 AND uid=?2");
    if (!sec.ok()) return MAPI_E_CALL_FAILED;
    sec.Bind(1, profile).BindBlob(2, uid.ab, 16);
    if (FAILED(hr = FromSqlite(sec.Step()))) return hr;
    return tx.Commit();
}

// Replaces the whole section: stored tags that are not in props are gone afterwards. With service
// set, its configured flag is written in the same transaction; with null, configured is ignored.
// An error on the way rolls everything back and the old section stays.
HRESULT DbWriteSection(int64_t profile, const MAPIUID& section, const PropMap& props, const ServiceRecord* service,
                       bool configured) {
    std::lock_guard<std::mutex> lock(g_mu);
    if (!g_db) return MAPI_E_NOT_INITIALIZED;
    Tx tx;
    HRESULT hr = tx.Begun();
    if (FAILED(hr)) return hr;
    Stmt chk(g_db, "SELECT 1 FROM profiles WHERE id=?1");
    if (!chk.ok()) return MAPI_E_CALL_FAILED;
    chk.Bind(1, profile);
    if (chk.Step() != SQLITE_ROW) return MAPI_E_OBJECT_DELETED;
    Stmt del(g_db, "DELETE FROM sections WHERE profile=?1 AND uid=?2");
    if (!del.ok()) return MAPI_E_CALL_FAILED;
    del.Bind(1, profile).BindBlob(2, section.ab, 16);
    if (FAILED(hr = FromSqlite(del.Step()))) return hr;
    for (ULONG tag : props.Tags()) {
        const SPropValue* v = props.Get(tag);
        std::string bytes = Encode(*v);
        if (bytes.size() > kMaxSectionValueBytes) return MAPI_E_TOO_BIG;
        Stmt ins(g_db, "INSERT INTO sections(profile, uid, tag, value) VALUES(?1, ?2, ?3, ?4)");
        if (!ins.ok()) return MAPI_E_CALL_FAILED;
        // The tag is stored as a non-negative 64-bit number, so tags with the top bit set pass the
        // range check in DbReadSection.
        ins.Bind(1, profile).BindBlob(2, section.ab, 16).Bind(3, (int64_t)tag).BindBlob(4, bytes.data(), bytes.size());
        if (FAILED(hr = FromSqlite(ins.Step()))) return hr;
    }
    if (service) {
        Stmt upd(g_db, "UPDATE services SET configured=?2 WHERE id=?1");
        if (!upd.ok()) return MAPI_E_CALL_FAILED;
        upd.Bind(1, service->id).Bind(2, (int64_t)(configured ? 1 : 0));
        if (FAILED(hr = FromSqlite(upd.Step()))) return hr;
        // SQLite counts matched rows even if the flag keeps its value, so 0 means that the service
        // is gone; the section's new values are then rolled back too.
        if (sqlite3_changes(g_db) == 0) return MAPI_E_NOT_FOUND;
    }
    return tx.Commit();
}

HRESULT DbReadSection(int64_t profile, const MAPIUID& section, PropMap& out) {
    out.Clear();
    std::lock_guard<std::mutex> lock(g_mu);
    if (!g_db) return MAPI_E_NOT_INITIALIZED;
    // rowid order is the order in which DbWriteSection inserted the values.
    Stmt s(g_db, "SELECT tag, value FROM sections WHERE profile=?1 AND uid=?2 ORDER BY rowid");
    if (!s.ok()) return MAPI_E_CALL_FAILED;
    s.Bind(1, profile).BindBlob(2, section.ab, 16);
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW) {
        int64_t tag = s.Int(0);
        // The range is checked before the cast, which would otherwise cut a larger number down to
        // a different tag. A bad value is logged and skipped, so the rest of the section still
        // loads. A section with no rows gives S_OK and an empty map.
        if (tag < 0 || tag > 0xFFFFFFFFll || !Decode((ULONG)tag, s.Blob(1), out)) {
            Log("profile database: a section value that is not valid was skipped");
            continue;
        }
    }
    return FromSqlite(rc);
}

// Each call needs a matching ProfileReleased; until then DbDeleteProfile only marks the profile.
void ProfileInUse(int64_t profile) {
    std::lock_guard<std::mutex> lock(g_mu);
    ++g_inUse[profile];
}

void ProfileReleased(int64_t profile) {
    std::lock_guard<std::mutex> lock(g_mu);
    auto it = g_inUse.find(profile);
    // With a count of 2 the first release leaves 1 and returns here; the second reaches 0 and goes
    // on. A release without an entry does nothing.
    if (it == g_inUse.end() || --it->second > 0) return;
    g_inUse.erase(it);
    if (!g_db) return;
    Stmt s(g_db, "SELECT deleting FROM profiles WHERE id=?1");
    if (!s.ok()) return;
    s.Bind(1, profile);
    // The last user has left, so a profile that was deleted during use is now really removed.
    if (s.Step() == SQLITE_ROW && s.Int(0) != 0) {
        Tx tx;
        if (SUCCEEDED(tx.Begun()) && SUCCEEDED(RemoveLocked(profile))) tx.Commit();
    }
}

}  // namespace ntx::mapi
