// The SQLite file under stores and address books: path rules, schema checks,
// transactions across connections and processes, property rows, large values.
#include "object_db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace ntx::mapi::store;

namespace {

// Exercises Db and Tx on real SQLite files in a folder made anew before each case. Work is passed
// to Write or Read as a lambda, and a failing result from a Write lambda undoes all its steps. Ids
// that Create hands out in one transaction are the keys for later ones. Several cases open one
// path twice, or fork, to see through one connection what another has committed. The folder lies
// under NTX_USER_ROOT, or /tmp when that is unset, so two runs sharing a root at the same time
// would delete each other's files.
std::string userRoot() {
    const char* r = std::getenv("NTX_USER_ROOT");
    return r ? r : "/tmp";
}

// Cleans up before a case, not after it, so the files of the last case stay on disk for
// inspection. A failed ASSERT in SetUp makes googletest skip the test body.
class StoreDb : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = userRoot() + "/dbtest";
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        ASSERT_EQ(::mkdir(dir_.c_str(), 0700), 0);
    }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    // Uses EXPECT because ASSERT needs a function returning void. After a failed open the caller
    // still gets control back, so cases that go on to use the pointer may check it first.
    std::shared_ptr<Db> open(const std::string& name, FileKind kind = FileKind::kStore, OpenOptions opt = {}) {
        std::shared_ptr<Db> db;
        std::string why;
        HRESULT hr = Db::Open(path(name), kind, opt, &db, &why);
        EXPECT_EQ(hr, kOk) << why;
        return db;
    }
    std::string dir_;
};

TEST_F(StoreDb, PathRules) {
    ASSERT_EQ(::mkdir(path("sub").c_str(), 0700), 0);
    // Owned by this process at first, so the row for link.pst is refused for being a link and not
    // for its owner. The chown has to stay after the table for that reason.
    int fd = ::open(path("theirs.pst").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_EQ(::symlink(path("theirs.pst").c_str(), path("link.pst").c_str()), 0);
    ASSERT_EQ(::symlink("/nonexistent/target", path("dangling.pst").c_str()), 0);
    // In the control character row the literal is split after \x01, because the b of "b.pst" would
    // otherwise be read as one more hex digit. The name of 256 characters is one past the usual
    // Linux limit of 255.
    struct Case {
        std::string path;
        HRESULT hr;
    } cases[] = {
        {"relative.pst", kEInvalidParameter},
        {dir_ + "/..", kEInvalidParameter},
        {dir_ + "/", kEInvalidParameter},
        {dir_ + "/a\x01" "b.pst", kEInvalidParameter},
        {dir_ + "/a\\b.pst", kEInvalidParameter},
        {dir_ + "/" + std::string(256, 'n'), kEInvalidParameter},
        {dir_ + "/missing/x.pst", kEInvalidParameter},
        {path("sub"), kEInvalidParameter},          // a folder
        {path("link.pst"), kEInvalidParameter},     // a link to a file of ours
        {path("dangling.pst"), kEInvalidParameter}, // never created through a link
        {path("new.pst"), kOk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string why;
        // With true a missing file may be created, which the last row relies on; with false, as
        // further down, it is reported as kENotFound.
        EXPECT_EQ(PrepareFilePath(c.path, true, &why), c.hr);
        if (c.hr != kOk) {
            EXPECT_FALSE(why.empty());
        }
    }
    struct stat st;
    // Makes sure that the dangling link was refused without its target being created on the way.
    ASSERT_EQ(::lstat("/nonexistent/target", &st), -1);
    ASSERT_EQ(::stat(path("new.pst").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(PrepareFilePath(path("absent.pst"), false, nullptr), kENotFound);

    // Another user's file, when this test may hand one over.
    if (::geteuid() == 0) {
        // Giving a file away takes root, so a run as an ordinary user passes without testing this
        // rule. The uid 12345 only has to differ from 0.
        ASSERT_EQ(::chown(path("theirs.pst").c_str(), 12345, 12345), 0);
        std::string why;
        EXPECT_EQ(PrepareFilePath(path("theirs.pst"), true, &why), kEInvalidParameter);
        EXPECT_NE(why.find("another user"), std::string::npos) << why;
    }
}

TEST_F(StoreDb, CreatesSchemaOnceAndChecksIt) {
    Guid first;
    {
        auto db = open("a.pst");
        ASSERT_TRUE(db);
        first = db->guid();
        struct stat st;
        ASSERT_EQ(::stat(path("a.pst").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // The write-ahead log and its index are as private as the file.
        for (const char* side : {"-wal", "-shm"}) {
            // Looked at while db is still open, since SQLite normally removes both side files when
            // the last connection closes.
            ASSERT_EQ(::stat((path("a.pst") + side).c_str(), &st), 0) << side;
            EXPECT_EQ(st.st_mode & 0777, 0600u) << side;
        }
    }
    auto again = open("a.pst");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->guid(), first);  // the file keeps its identity
    // Gives up this handle before the file is opened as another kind and then edited through plain
    // SQLite.
    again.reset();

    std::shared_ptr<Db> db;
    std::string why;
    // The same file as an address book is refused.
    EXPECT_EQ(Db::Open(path("a.pst"), FileKind::kPab, {}, &db, &why), kECorruptData);
    EXPECT_NE(why.find("not a pab"), std::string::npos) << why;

    // Another schema version is refused with the version named.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path("a.pst").c_str(), &raw), SQLITE_OK);
    // Changes the stored version behind the back of Db. From here on a.pst can no longer be opened
    // as a store, so later steps use other files.
    ASSERT_EQ(sqlite3_exec(raw, "UPDATE meta SET value='7' WHERE key='schema'", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(raw);
    why.clear();
    EXPECT_EQ(Db::Open(path("a.pst"), FileKind::kStore, {}, &db, &why), kECorruptData);
    EXPECT_NE(why.find("version 7"), std::string::npos) << why;

    // A file that is no database, and an empty one opened read only.
    int fd = ::open(path("junk.pst").c_str(), O_CREAT | O_WRONLY, 0600);
    std::string junk(4096, 'J');
    ASSERT_EQ(::write(fd, junk.data(), junk.size()), static_cast<ssize_t>(junk.size()));
    ::close(fd);
    EXPECT_EQ(Db::Open(path("junk.pst"), FileKind::kStore, {}, &db, &why), kECorruptData);
    // SQLite takes a file of zero length for an empty database, so what is refused here is the
    // lack of a schema, which a read-only open cannot add.
    fd = ::open(path("empty.pst").c_str(), O_CREAT | O_WRONLY, 0600);
    ::close(fd);
    OpenOptions ro;
    ro.readOnly = true;
    EXPECT_EQ(Db::Open(path("empty.pst"), FileKind::kStore, ro, &db, &why), kECorruptData);
    EXPECT_EQ(Db::Open(path("none.pst"), FileKind::kStore, ro, &db, &why), kENotFound);
}

TEST_F(StoreDb, TransactionsRollBackAndReadOnlyRefusesWrites) {
    auto db = open("t.pst");
    int64_t id = 0;
    ASSERT_EQ(db->Write([&](Tx& tx) { return tx.Create(0, kKindFolder, 0, 0, &id); }), kOk);
    // A failing step undoes the whole transaction.
    HRESULT hr = db->Write([&](Tx& tx) {
        DbValue v{0x3001001E, 0, "name"};
        HRESULT h = tx.PutProp(id, v);
        if (Failed(h)) return h;
        int64_t child;
        h = tx.Create(id, kKindMessage, 0, 0, &child);
        if (Failed(h)) return h;
        // Both steps before this have succeeded, so the rollback has a property and a child to
        // undo. Write must also hand this very code back to its caller.
        return kECollision;
    });
    EXPECT_EQ(hr, kECollision);
    db->Read([&](Tx& tx) {
        std::vector<ObjRow> kids;
        EXPECT_EQ(tx.Children(id, 0, &kids), kOk);
        EXPECT_TRUE(kids.empty());
        // A null result pointer asks only whether the property exists.
        EXPECT_EQ(tx.Prop(id, 0x3001001E, 100, nullptr), kENotFound);
        return kOk;
    });

    OpenOptions ro;
    ro.readOnly = true;
    auto rodb = open("t.pst", FileKind::kStore, ro);
    ASSERT_TRUE(rodb);
    // The Read on the next line finds the same object, so kENoAccess stems from the read-only open
    // and not from a missing id.
    EXPECT_EQ(rodb->Write([&](Tx& tx) { return tx.Touch(id); }), kENoAccess);
    EXPECT_EQ(rodb->Read([&](Tx& tx) { return tx.Get(id, nullptr); }), kOk);
}

TEST_F(StoreDb, WritersOfOtherConnectionsAndProcesses) {
    auto a = open("m.pst");
    OpenOptions quick;
    // The lock cannot be freed while b waits, because a's transaction is itself waiting on this
    // thread for b to return. A longer timeout would only make the test slower.
    quick.busyMs = 50;
    auto b = open("m.pst", FileKind::kStore, quick);
    int64_t id = 0;
    ASSERT_EQ(a->Write([&](Tx& tx) { return tx.Create(0, kKindFolder, 0, 0, &id); }), kOk);
    // Taken before a's next commit. As with SQLite's data_version, the value is only of use
    // against a later one from the same connection.
    int64_t dv = b->DataVersion();

    // While a holds the write lock, b's write gives up with MAPI_E_BUSY and
    // b still reads the last committed state.
    HRESULT inner = kOk;
    a->Write([&](Tx& tx) {
        tx.Touch(id);
        inner = b->Write([&](Tx& t2) { return t2.Touch(id); });
        ObjRow row;
        EXPECT_EQ(b->Read([&](Tx& t2) { return t2.Get(id, &row); }), kOk);
        // A new object has version 1. The Touch by a is not committed yet, so b must not see a
        // higher number.
        EXPECT_EQ(row.version, 1);
        return kOk;
    });
    EXPECT_EQ(inner, kEBusy);
    EXPECT_NE(b->DataVersion(), dv);

    // A child process writes; this process sees it after the commit.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::shared_ptr<Db> c;
        std::string why;
        // The child opens a connection of its own, since SQLite connections must not be carried
        // across a fork. It reports by exit code, 2 for a failed open and 3 for a failed write,
        // because a failed EXPECT in the child would not count in the parent.
        if (Failed(Db::Open(path("m.pst"), FileKind::kStore, {}, &c, &why))) ::_exit(2);
        HRESULT h = c->Write([&](Tx& tx) {
            HRESULT x = tx.PutProp(id, DbValue{0x3001001E, 0, "from child"});
            return Failed(x) ? x : tx.Log(id, 0, kKindFolder, kEvModified);
        });
        ::_exit(Failed(h) ? 3 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    DbValue v;
    // b was opened long before the child wrote and must see the value without being reopened.
    ASSERT_EQ(b->Read([&](Tx& tx) { return tx.Prop(id, 0x3001001E, 100, &v); }), kOk);
    EXPECT_EQ(v.data, "from child");
    std::vector<ChangeRow> changes;
    ASSERT_EQ(a->Read([&](Tx& tx) { return tx.ChangesSince(0, &changes); }), kOk);
    // The one row comes from the child's call to Log. The Create, Touch and PutProp committed
    // before it add none, so a writer that wants its change noticed must log it in its own
    // transaction.
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].object, id);
    EXPECT_EQ(changes[0].event, kEvModified);
}

TEST_F(StoreDb, PropertyRowsOfEveryType) {
    auto db = open("p.pst");
    int64_t id = 0;
    ASSERT_EQ(db->Write([&](Tx& tx) { return tx.Create(0, kKindMessage, 0, 0, &id); }), kOk);
    // A tag holds the property id in its upper 16 bits and the type in the lower 16: 0x66010003 is
    // id 0x6601 with type 0x0003, a 32-bit integer. The results are compared by position, so new
    // rows should keep the ids rising.
    const DbValue values[] = {
        {0x66000002, -12, ""},
        {0x66010003, 0x7FFFFFFF, ""},
        {0x6602000B, 1, ""},
        {0x66030014, INT64_MIN, ""},
        {0x66040040, 0x01D0000012345678, ""},
        {0x6605001E, 0, "text with \xc3\xa9 and no terminator"},
        {0x6606001E, 0, ""},  // empty string
        {0x66070102, 0, std::string("\0\1\2\0", 4)},
        {0x66080048, 0, std::string(16, '\x5a')},
        {0x6609101E, 0, EncodeMulti({"one", "", "three"})},
        {0x660A1102, 0, EncodeMulti({std::string("\0", 1)})},
    };
    ASSERT_EQ(db->Write([&](Tx& tx) {
        for (const auto& v : values) {
            HRESULT hr = tx.PutProp(id, v);
            if (Failed(hr)) return hr;
        }
        return kOk;
    }), kOk);
    // Reads through a second connection, so the values come from the file and not from anything db
    // may hold in memory.
    auto reopened = open("p.pst");
    std::vector<DbValue> got;
    ASSERT_EQ(reopened->Read([&](Tx& tx) { return tx.Props(id, 1 << 20, &got); }), kOk);
    ASSERT_EQ(got.size(), std::size(values));
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].tag, values[i].tag);
        EXPECT_EQ(got[i].i, values[i].i);
        EXPECT_EQ(got[i].data, values[i].data);
        EXPECT_FALSE(got[i].big);
    }
    std::vector<std::string> mv;
    // Index 9 is the 0x6609101E row of the table; a row put in before it shifts this number. The
    // empty middle string must survive as an element of its own.
    ASSERT_TRUE(ParseMulti(got[9].data, &mv));
    EXPECT_EQ(mv, (std::vector<std::string>{"one", "", "three"}));
    // The first four bytes, lowest first, announce an element of 5 bytes, but only the 3 bytes
    // "abc" follow.
    EXPECT_FALSE(ParseMulti(std::string("\5\0\0\0abc", 7), &mv));  // length beyond the data

    // Setting a property id with another type replaces the value; reading
    // it with the old type finds nothing.
    ASSERT_EQ(db->Write([&](Tx& tx) { return tx.PutProp(id, DbValue{0x66010102, 0, "bin"}); }), kOk);
    DbValue v;
    EXPECT_EQ(db->Read([&](Tx& tx) { return tx.Prop(id, 0x66010003, 100, &v); }), kENotFound);
    EXPECT_EQ(db->Read([&](Tx& tx) { return tx.Prop(id, 0x66010102, 100, &v); }), kOk);
    EXPECT_EQ(v.data, "bin");
}

TEST_F(StoreDb, LargeValuesGoThroughChunks) {
    auto db = open("big.pst");
    int64_t id = 0;
    ASSERT_EQ(db->Write([&](Tx& tx) { return tx.Create(0, kKindAttach, 0, 0, &id); }), kOk);
    // This is 3145745 bytes. Being odd, it is no multiple of any even chunk size, so the last
    // chunk is a partial one.
    const int64_t size = 3 * 1024 * 1024 + 17;
    std::string tmp = path("spill");
    int fd = ::open(tmp.c_str(), O_CREAT | O_RDWR | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    std::string chunk(size, '\0');
    // The term i * 7 repeats every 256 bytes, and i / 4096 shifts the pattern by one per block:
    // byte 0 is 0 and byte 4096 is 1. Neighbouring blocks therefore differ, and swapping them
    // would show.
    for (int64_t i = 0; i < size; ++i) chunk[i] = static_cast<char>((i * 7 + i / 4096) & 0xFF);
    ASSERT_EQ(::write(fd, chunk.data(), chunk.size()), static_cast<ssize_t>(size));
    const uint32_t tag = 0x37010102;
    // The write above left the descriptor's offset at the end of the file, so PutPropFromFd must
    // not start from the current offset.
    ASSERT_EQ(db->Write([&](Tx& tx) { return tx.PutPropFromFd(id, tag, fd, size); }), kOk);
    ::close(fd);

    std::vector<DbValue> props;
    ASSERT_EQ(db->Read([&](Tx& tx) { return tx.Props(id, 1 << 20, &props); }), kOk);
    ASSERT_EQ(props.size(), 1u);
    // The value is over the limit of 1 << 20 = 1048576 bytes given to Props, so it comes back with
    // its size and the big mark but without data.
    EXPECT_TRUE(props[0].big);
    EXPECT_EQ(props[0].size, size);
    EXPECT_TRUE(props[0].data.empty());

    // Read back in odd-sized pieces, across the end.
    std::string back;
    char buf[70001];
    for (int64_t off = 0;;) {
        size_t got = 0;
        ASSERT_EQ(db->Read([&](Tx& tx) { return tx.ReadProp(id, tag, off, buf, sizeof buf, &got); }), kOk);
        // Reading at the end is a success with 0 bytes, not an error, and this is the only way out
        // of the loop.
        if (got == 0) break;
        back.append(buf, got);
        off += static_cast<int64_t>(got);
    }
    // A plain truth check, because EXPECT_EQ would print megabytes of binary data on failure.
    EXPECT_TRUE(back == chunk);
}

TEST_F(StoreDb, TreeDeleteCopyQueueAndLog) {
    auto db = open("tree.pst");
    int64_t folder = 0, msg = 0, att = 0, other = 0;
    ASSERT_EQ(db->Write([&](Tx& tx) {
        tx.Create(0, kKindFolder, 0, 0, &folder);
        tx.Create(0, kKindFolder, 0, 0, &other);
        tx.Create(folder, kKindMessage, 0, 0x9, &msg);
        tx.Create(msg, kKindAttach, 0, 0, &att);
        tx.PutProp(msg, DbValue{0x0037001E, 0, "subject"});
        tx.PutProp(att, DbValue{0x3704001E, 0, "a.txt"});
        tx.SetSpecial(folder, 3);
        return tx.QueueAdd(msg, 1);
    }), kOk);

    int64_t copy = 0;
    // The copy is deep: the attachment below the message comes along under a new parent, with its
    // own properties.
    ASSERT_EQ(db->Write([&](Tx& tx) { return tx.Copy(msg, other, &copy); }), kOk);
    db->Read([&](Tx& tx) {
        ObjRow row;
        EXPECT_EQ(tx.Get(copy, &row), kOk);
        EXPECT_EQ(row.parent, other);
        EXPECT_EQ(row.flags, 0x9u);
        std::vector<ObjRow> kids;
        tx.Children(copy, kKindAttach, &kids);
        EXPECT_EQ(kids.size(), 1u);
        DbValue v;
        // at() throws if the copy has no attachment, as the EXPECT above does not stop the lambda.
        EXPECT_EQ(tx.Prop(kids.at(0).id, 0x3704001E, 100, &v), kOk);
        EXPECT_EQ(v.data, "a.txt");
        int64_t sp = 0;
        EXPECT_EQ(tx.FindSpecial(3, &sp), kOk);
        EXPECT_EQ(sp, folder);
        return kOk;
    });

    // Queue order is submit order; deleting a message takes it off the queue.
    ASSERT_EQ(db->Write([&](Tx& tx) { return tx.QueueAdd(copy, 2); }), kOk);
    std::vector<int64_t> q;
    db->Read([&](Tx& tx) { return tx.QueueList(&q); });
    EXPECT_EQ(q, (std::vector<int64_t>{msg, copy}));

    // Takes the whole branch, folder, msg and att, with the properties and the queue entry. The
    // copy lives under other and has to survive.
    ASSERT_EQ(db->Write([&](Tx& tx) { return tx.Delete(folder); }), kOk);
    db->Read([&](Tx& tx) {
        EXPECT_EQ(tx.Get(msg, nullptr), kENotFound);
        EXPECT_EQ(tx.Get(att, nullptr), kENotFound);
        EXPECT_EQ(tx.Prop(att, 0x3704001E, 100, nullptr), kENotFound);
        tx.QueueList(&q);
        EXPECT_EQ(q, (std::vector<int64_t>{copy}));
        EXPECT_EQ(tx.Delete(folder), kENotFound);
        return kOk;
    });

    // The change log keeps its order and prunes from the old end.
    ASSERT_EQ(db->Write([&](Tx& tx) {
        // Goes 100 entries past the 10000 that the log is meant to keep, so pruning has to set in.
        for (int i = 0; i < 10100; ++i) {
            HRESULT hr = tx.Log(i + 1, 0, kKindMessage, kEvCreated);
            if (Failed(hr)) return hr;
        }
        return kOk;
    }), kOk);
    int64_t firstSeq = 0, lastSeq = 0;
    db->Read([&](Tx& tx) {
        tx.FirstChange(&firstSeq);
        return tx.LastChange(&lastSeq);
    });
    // Numbering starts at 1 and nothing was logged earlier in this case, so the last number equals
    // the count of Log calls.
    EXPECT_EQ(lastSeq, 10100);
    EXPECT_GT(firstSeq, 1);
    // The log may run up to 64 entries over 10000, so pruning need not happen on each insert. With
    // 10100 as the last number, the first must be at least 37, as 10100 - 37 + 1 = 10064.
    EXPECT_LE(lastSeq - firstSeq + 1, 10000 + 64);
}

}  // namespace
