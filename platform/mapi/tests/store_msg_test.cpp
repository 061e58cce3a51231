// The message store provider through its interfaces: special folders,
// folders, transacted messages, properties, streams, recipients, attachments,
// submission and the outgoing queue.
#include "mapitags.h"
#include "mapiutil.h"
#include "mapix.h"
#include "provider.h"
#include "store_child.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace ntx::mapi;

namespace {

// Directory for the store files. /tmp is used only when NTX_USER_ROOT is unset; a variable that is
// set but empty is returned as it is.
std::string root() {
    const char* r = std::getenv("NTX_USER_ROOT");
    return r ? r : "/tmp";
}

// The tests wrap a raw out pointer in this once and from then on leave the release to it. A
// pointer that never goes into one, like the first open in ReadOnlyStoreAndSupportMaskOverride, is
// released by hand.
template <class T>
using R = Ref<T>;

// Copies by length, so zero bytes inside an entry ID survive. The union is read without looking at
// the tag, so the caller must know that the value is binary.
std::string bin(const SPropValue& v) { return std::string(reinterpret_cast<const char*>(v.Value.bin.lpb), v.Value.bin.cb); }

// Every row of a table with the given columns.
std::vector<std::vector<SPropValue>> rowsOf(IMAPITable* t, std::vector<ULONG> cols, std::vector<LPSRowSet>* keep) {
    // SPropTagArray ends in an array of variable length, so the bytes for the header and all the
    // tags are allocated here and then viewed as that type.
    std::vector<BYTE> buf(CbNewSPropTagArray(cols.size()));
    auto* arr = reinterpret_cast<SPropTagArray*>(buf.data());
    arr->cValues = static_cast<ULONG>(cols.size());
    for (size_t i = 0; i < cols.size(); ++i) arr->aulPropTag[i] = cols[i];
    EXPECT_EQ(t->SetColumns(arr, 0), S_OK);
    // Rewinding lets the same table be read again and again. The queue test depends on this: it
    // calls rowsOf on one open queue table after each change and expects the full set of rows each
    // time.
    EXPECT_EQ(t->SeekRow(BOOKMARK_BEGINNING, 0, nullptr), S_OK);
    LPSRowSet rows = nullptr;
    EXPECT_EQ(t->QueryRows(1000, 0, &rows), S_OK);
    std::vector<std::vector<SPropValue>> out;
    if (!rows) return out;
    // The SPropValue copies made below are shallow: their strings and binaries still point into
    // this row set. It therefore goes to the caller's list instead of being freed here, and must
    // outlive the rows returned.
    keep->push_back(rows);
    for (ULONG i = 0; i < rows->cRows; ++i)
        out.emplace_back(rows->aRow[i].lpProps, rows->aRow[i].lpProps + rows->aRow[i].cValues);
    return out;
}

// Fixture for tests that work on one store file each. The helpers report unexpected results
// through EXPECT, which does not stop the test, so a test that needs a pointer afterwards asserts
// on it itself.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The counter is static, so every test run in this process gets its own file name. A child
        // process counts from 0 again, which does no harm because the child tests replace path_
        // before they open anything.
        path_ = root() + "/store" + std::to_string(counter_++) + ".pst";
    }
    void TearDown() override {
        // Runs after the test body, so no row vector that points into these sets is still in use.
        for (auto* r : keep_) FreeProws(r);
    }

    // Opens the store at path_ with a configuration built anew on each call, so a test can open
    // the same file several times with different access. A negative mask means no override, which
    // leaves 0 usable as a real mask value.
    HRESULT openStore(LPMDB* out, ULONG flags = MDB_WRITE, bool readOnly = false, LONG mask = -1) {
        ServiceContext ctx;
        ctx.serviceName = "MSPST MS";
        ctx.displayName = "Personal Folders";
        ctx.storeEntryId = {0, 0, 0, 0, 's', 't', 'o', 'r', 'e'};
        std::vector<SPropValue> cfg;
        SPropValue v{};
        v.ulPropTag = PR_PST_PATH;
        v.Value.lpszA = path_.data();
        cfg.push_back(v);
        if (readOnly) {
            v.ulPropTag = PR_PST_OPEN_READONLY;
            v.Value.b = 1;
            cfg.push_back(v);
        }
        if (mask >= 0) {
            v.ulPropTag = PR_PST_SUPPORT_MASK_OVERRIDE;
            v.Value.l = mask;
            cfg.push_back(v);
        }
        EXPECT_EQ(PropSet::Copy(static_cast<ULONG>(cfg.size()), cfg.data(), ctx.config), S_OK);
        StoreFactory f = FindStoreProvider("MSPST MS");
        // Without a registered provider *out is left as the caller set it, so callers start from a
        // null pointer and assert on the result.
        if (!f) return MAPI_E_NOT_FOUND;
        return f(ctx, flags, out);
    }

    // Entry IDs held as raw bytes in strings, which makes them easy to compare and to pass to
    // open(). A folder that the store does not report leaves its string empty.
    struct Specials {
        std::string subtree, outbox, deleted, sent, inbox;
    };
    // Collects the IDs from two places: four come from ValidateIPMSubtree on the provider's own
    // interface, the Inbox from the receive folder setting. The tests also call it on a store
    // opened read-only.
    Specials specials(IMsgStore* mdb) {
        Specials s;
        ULONG n = 0;
        LPSPropValue vals = nullptr;
        INtxStore* ntx = nullptr;
        EXPECT_EQ(mdb->QueryInterface(IID_INtxStore, reinterpret_cast<void**>(&ntx)), S_OK);
        if (!ntx) return s;
        EXPECT_EQ(ntx->ValidateIPMSubtree(MAPI_FULL_IPM_TREE, &n, &vals), S_OK);
        ntx->Release();
        for (ULONG i = 0; i < n; ++i) {
            if (vals[i].ulPropTag == PR_IPM_SUBTREE_ENTRYID) s.subtree = bin(vals[i]);
            if (vals[i].ulPropTag == PR_IPM_OUTBOX_ENTRYID) s.outbox = bin(vals[i]);
            if (vals[i].ulPropTag == PR_IPM_WASTEBASKET_ENTRYID) s.deleted = bin(vals[i]);
            if (vals[i].ulPropTag == PR_IPM_SENTMAIL_ENTRYID) s.sent = bin(vals[i]);
        }
        // One free is enough for the whole array, and it can happen here because bin() has already
        // copied the bytes out.
        MAPIFreeBuffer(vals);
        ULONG cb = 0;
        LPENTRYID eid = nullptr;
        // A null message class asks for the default receive folder.
        // FirstOpenCreatesSpecialFoldersOnce checks that particular classes lead to the same one.
        EXPECT_EQ(mdb->GetReceiveFolder(nullptr, 0, &cb, &eid, nullptr), S_OK);
        s.inbox.assign(reinterpret_cast<char*>(eid), cb);
        MAPIFreeBuffer(eid);
        return s;
    }

    // Opens an entry and checks both the result code and the object type. When the open fails, the
    // result is an empty reference, so a test that expects an error can call this as a statement
    // and drop the return value.
    template <class T>
    R<T> open(IMsgStore* mdb, const std::string& eid, ULONG flags, ULONG expectType, HRESULT expect = S_OK) {
        ULONG type = 0;
        LPUNKNOWN unk = nullptr;
        HRESULT hr = mdb->OpenEntry(static_cast<ULONG>(eid.size()), (LPENTRYID)eid.data(), nullptr, flags, &type, &unk);
        EXPECT_EQ(hr, expect);
        if (FAILED(hr)) return R<T>();
        EXPECT_EQ(type, expectType);
        // The cast is not checked at run time, so T and expectType must name the same kind of
        // object: IMAPIFolder with MAPI_FOLDER, IMessage with MAPI_MESSAGE.
        return R<T>(static_cast<T*>(static_cast<IUnknown*>(unk)));
    }

    // No problem array is requested, so the caller sees only the HRESULT of the call as a whole.
    // PropertiesOfEveryType looks at problems for single properties.
    static HRESULT setString(IMAPIProp* p, ULONG tag, const char* s) {
        SPropValue v{};
        v.ulPropTag = tag;
        v.Value.lpszA = const_cast<char*>(s);
        return p->SetProps(1, &v, nullptr);
    }
    // Any failed read gives "<missing>", whatever the error code was. Binary properties come back
    // as raw bytes, so entry IDs can be fetched this way; any other tag must be of an 8-bit string
    // type.
    static std::string getString(IMAPIProp* p, ULONG tag) {
        LPSPropValue v = nullptr;
        if (FAILED(HrGetOneProp(p, tag, &v))) return "<missing>";
        std::string s = PROP_TYPE(tag) == PT_BINARY ? bin(*v) : v->Value.lpszA;
        MAPIFreeBuffer(v);
        return s;
    }
    static LONG getLong(IMAPIProp* p, ULONG tag) {
        LPSPropValue v = nullptr;
        // Marker for any failed read, chosen to differ from the values that the tests compare for
        // equality.
        if (FAILED(HrGetOneProp(p, tag, &v))) return -12345;
        LONG l = v->Value.l;
        MAPIFreeBuffer(v);
        return l;
    }
    // Lists the folder names in the table's own order, without sorting, so comparisons against a
    // list also check that order. The flags go to GetHierarchyTable: with CONVENIENT_DEPTH the
    // subfolders at every level are listed, not just the direct children.
    std::vector<std::string> names(IMAPIFolder* f, ULONG flags = 0) {
        LPMAPITABLE t = nullptr;
        EXPECT_EQ(f->GetHierarchyTable(flags, &t), S_OK);
        R<IMAPITable> table(t);
        std::vector<std::string> out;
        for (auto& r : rowsOf(t, {PR_DISPLAY_NAME}, &keep_))
            out.push_back(r[0].ulPropTag == PR_DISPLAY_NAME ? r[0].Value.lpszA : "?");
        return out;
    }
    // The same for messages. A message that was created but not yet saved does not appear, which
    // TransactedMessages uses to show that nothing was stored.
    std::vector<std::string> subjects(IMAPIFolder* f) {
        LPMAPITABLE t = nullptr;
        EXPECT_EQ(f->GetContentsTable(0, &t), S_OK);
        R<IMAPITable> table(t);
        std::vector<std::string> out;
        for (auto& r : rowsOf(t, {PR_SUBJECT}, &keep_))
            out.push_back(r[0].ulPropTag == PR_SUBJECT ? r[0].Value.lpszA : "?");
        return out;
    }
    // With save set to false the message exists only in memory: it has no entry ID and is in no
    // contents table until the caller saves or submits it.
    R<IMessage> newMessage(IMAPIFolder* f, const char* subject, bool save = true) {
        LPMESSAGE m = nullptr;
        EXPECT_EQ(f->CreateMessage(nullptr, 0, &m), S_OK);
        EXPECT_EQ(setString(m, PR_SUBJECT, subject), S_OK);
        if (save) {
            // The keep-open flag matters: a save without one closes the object, and the callers go
            // on setting properties and saving through it.
            EXPECT_EQ(m->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
        }
        return R<IMessage>(m);
    }
    // Appends one recipient and leaves those already there alone, so adding "Sales" twice gives
    // two rows.
    static HRESULT addRecipient(IMessage* m, const char* name, LONG type) {
        SPropValue* v = nullptr;
        MAPIAllocateBuffer(3 * sizeof(SPropValue), reinterpret_cast<void**>(&v));
        v[0].ulPropTag = PR_DISPLAY_NAME;
        // Both strings are duplicated with v as their parent block, so the single
        // MAPIFreeBuffer(v) below releases them together with the array.
        DupString(name, v, &v[0].Value.lpszA);
        v[1].ulPropTag = PR_RECIPIENT_TYPE;
        v[1].Value.l = type;
        v[2].ulPropTag = PR_ADDRTYPE;
        DupString("NORVEL", v, &v[2].Value.lpszA);
        // ADRLIST declares room for one entry, so a list on the stack is enough here; a second
        // recipient in the same call would need a larger buffer.
        ADRLIST list{};
        list.cEntries = 1;
        list.aEntries[0].cValues = 3;
        list.aEntries[0].rgPropVals = v;
        HRESULT hr = m->ModifyRecipients(MODRECIP_ADD, &list);
        MAPIFreeBuffer(v);
        return hr;
    }

    // Store file of the current test. Child tests overwrite it with the path handed over by the
    // parent, so that both processes open the same file.
    std::string path_;
    // Row sets that returned rows still point into; TearDown frees them.
    std::vector<LPSRowSet> keep_;
    static int counter_;
};
int StoreTest::counter_ = 0;

TEST_F(StoreTest, FirstOpenCreatesSpecialFoldersOnce) {
    // Declared outside the block so that the IDs outlive the first store object and can be
    // compared with those found after the file is opened again.
    Specials first;
    {
        LPMDB m = nullptr;
        ASSERT_EQ(openStore(&m), S_OK);
        R<IMsgStore> mdb(m);
        first = specials(m);
        // Idempotent, and the receive folder is the Inbox for every class.
        Specials again = specials(m);
        EXPECT_EQ(again.subtree, first.subtree);
        EXPECT_EQ(again.sent, first.sent);
        // An ordinary class, one below IPM and a report class. None has a setting of its own,
        // which the empty explicit class confirms: the default answered each time.
        for (const char* cls : {"IPM", "IPM.ORB.VOICE", "REPORT.IPM.NOTE.NDR"}) {
            ULONG cb = 0;
            LPENTRYID eid = nullptr;
            LPSTR expl = nullptr;
            ASSERT_EQ(m->GetReceiveFolder(const_cast<LPSTR>(cls), 0, &cb, &eid, &expl), S_OK);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(eid), cb), first.inbox) << cls;
            EXPECT_STREQ(expl, "");
            MAPIFreeBuffer(eid);
            MAPIFreeBuffer(expl);
        }
        // Wrapped before use, and opened by the ID from specials(), so this also checks that the
        // reported subtree ID leads to a real folder.
        auto top = open<IMAPIFolder>(m, first.subtree, MAPI_MODIFY, MAPI_FOLDER);
        EXPECT_EQ(names(top.get()),
                  (std::vector<std::string>{"Inbox", "Outbox", "Sent Items", "Deleted Items"}));
        EXPECT_EQ(getLong(m, PR_STORE_SUPPORT_MASK) & (STORE_SORT_OK | STORE_RTF_OK | STORE_SUBMIT_OK),
                  static_cast<LONG>(STORE_SORT_OK | STORE_RTF_OK | STORE_SUBMIT_OK));
        // The root (entry ID of no bytes) holds the IPM subtree.
        auto rootFolder = open<IMAPIFolder>(m, std::string(), 0, MAPI_FOLDER);
        EXPECT_EQ(names(rootFolder.get()), (std::vector<std::string>{"Top of Personal Folders"}));
        // Five is the subtree itself plus the four folders inside it.
        EXPECT_EQ(names(rootFolder.get(), CONVENIENT_DEPTH).size(), 5u);
    }
    LPMDB m = nullptr;
    ASSERT_EQ(openStore(&m), S_OK);
    R<IMsgStore> mdb(m);
    Specials later = specials(m);
    EXPECT_EQ(later.inbox, first.inbox);
    EXPECT_EQ(later.deleted, first.deleted);
    auto top = open<IMAPIFolder>(m, later.subtree, 0, MAPI_FOLDER);
    EXPECT_EQ(names(top.get()).size(), 4u);  // not created twice
}

TEST_F(StoreTest, ReadOnlyStoreAndSupportMaskOverride) {
    {
        LPMDB m = nullptr;
        ASSERT_EQ(openStore(&m), S_OK);  // lays the file out
        // The store is closed before it is reopened read-only. This first, writable open is needed
        // because the folders have to exist already: a read-only store has no way to create them.
        m->Release();
    }
    LPMDB m = nullptr;
    // Asking for write access to a read-only store fails outright, while MAPI_BEST_ACCESS settles
    // for reading. The folder opens below follow the same rule with a different code,
    // MAPI_E_NO_ACCESS.
    EXPECT_EQ(openStore(&m, MDB_WRITE, true), E_ACCESSDENIED);
    ASSERT_EQ(openStore(&m, MAPI_BEST_ACCESS, true), S_OK);
    R<IMsgStore> mdb(m);
    Specials s = specials(m);
    open<IMAPIFolder>(m, s.inbox, MAPI_MODIFY, MAPI_FOLDER, MAPI_E_NO_ACCESS);
    auto inbox = open<IMAPIFolder>(m, s.inbox, MAPI_BEST_ACCESS, MAPI_FOLDER);
    LPMESSAGE msg = nullptr;
    // The folder did open, so the refusal has to come from the create call itself and not from the
    // open.
    EXPECT_EQ(inbox->CreateMessage(nullptr, 0, &msg), MAPI_E_NO_ACCESS);
    EXPECT_EQ(inbox->CreateFolder(FOLDER_GENERIC, const_cast<LPSTR>("x"), nullptr, nullptr, 0, nullptr),
              MAPI_E_NO_ACCESS);
    EXPECT_TRUE(getLong(m, PR_STORE_SUPPORT_MASK) & STORE_READONLY);

    // A store whose mask lacks STORE_SORT_OK refuses to sort its tables.
    LPMDB m2 = nullptr;
    // The override is part of the configuration of this one open, so it applies to m2 although the
    // file was laid out with the default mask and is still open through mdb.
    ASSERT_EQ(openStore(&m2, MDB_WRITE, false, STORE_MODIFY_OK | STORE_CREATE_OK), S_OK);
    R<IMsgStore> mdb2(m2);
    EXPECT_EQ(getLong(m2, PR_STORE_SUPPORT_MASK) & STORE_SORT_OK, 0);
    auto top = open<IMAPIFolder>(m2, specials(m2).subtree, 0, MAPI_FOLDER);
    LPMAPITABLE t = nullptr;
    ASSERT_EQ(top->GetHierarchyTable(0, &t), S_OK);
    R<IMAPITable> table(t);
    // One sort key and no categories, which is about the simplest order there is; the refusal is
    // thus due to the missing support bit and not to the request.
    SizedSSortOrderSet(1, sort) = {1, 0, 0, {{PR_DISPLAY_NAME, TABLE_SORT_ASCEND}}};
    EXPECT_EQ(t->SortTable(reinterpret_cast<LPSSortOrderSet>(&sort), TBL_BATCH), MAPI_E_NO_SUPPORT);
}

TEST_F(StoreTest, FolderOperationsAndCollisions) {
    LPMDB m = nullptr;
    ASSERT_EQ(openStore(&m), S_OK);
    R<IMsgStore> mdb(m);
    Specials s = specials(m);
    auto top = open<IMAPIFolder>(m, s.subtree, MAPI_MODIFY, MAPI_FOLDER);
    LPMAPIFOLDER f = nullptr;
    ASSERT_EQ(top->CreateFolder(FOLDER_GENERIC, const_cast<LPSTR>("Projects"), nullptr, nullptr, 0, &f), S_OK);
    R<IMAPIFolder> projects(f);
    // Names are compared without regard to case: "projects" collides with "Projects", and
    // OPEN_IF_EXISTS with "PROJECTS" returns the existing folder instead of making another.
    EXPECT_EQ(top->CreateFolder(FOLDER_GENERIC, const_cast<LPSTR>("projects"), nullptr, nullptr, 0, &f),
              MAPI_E_COLLISION);
    ASSERT_EQ(top->CreateFolder(FOLDER_GENERIC, const_cast<LPSTR>("PROJECTS"), nullptr, nullptr, OPEN_IF_EXISTS, &f),
              S_OK);
    R<IMAPIFolder> same(f);
    EXPECT_EQ(getString(same.get(), PR_ENTRYID), getString(projects.get(), PR_ENTRYID));
    // Renaming onto a sibling's name collides; a free name is written at once.
    EXPECT_EQ(setString(projects.get(), PR_DISPLAY_NAME, "inbox"), MAPI_E_COLLISION);
    EXPECT_EQ(setString(projects.get(), PR_DISPLAY_NAME, "Work"), S_OK);
    // Read through the second object while the rename went through the first. Folder properties
    // are not transacted, so there is no SaveChanges between the two lines.
    EXPECT_EQ(getString(same.get(), PR_DISPLAY_NAME), "Work");

    newMessage(projects.get(), "m1");
    // The ID is taken once and used through the copy, the move and the delete below, since a
    // folder keeps it when it is renamed or moved.
    std::string work = getString(projects.get(), PR_ENTRYID);
    // Part of the suite deletes with the value 5: a folder with messages stays.
    EXPECT_EQ(top->DeleteFolder(static_cast<ULONG>(work.size()), (LPENTRYID)work.data(), 0, nullptr, 5),
              MAPI_E_HAS_MESSAGES);
    // Special folders are not deleted or moved.
    EXPECT_EQ(top->DeleteFolder(static_cast<ULONG>(s.inbox.size()), (LPENTRYID)s.inbox.data(), 0, nullptr,
                                DEL_MESSAGES | DEL_FOLDERS),
              MAPI_E_NO_ACCESS);

    // Copy into the Deleted Items, then a second copy under the same name collides.
    auto deleted = open<IMAPIFolder>(m, s.deleted, MAPI_MODIFY, MAPI_FOLDER);
    // The null name keeps the source's name, so Deleted Items now holds a separate folder "Work"
    // with a new ID, and the original stays where it was.
    EXPECT_EQ(top->CopyFolder(static_cast<ULONG>(work.size()), (LPENTRYID)work.data(), nullptr, deleted.get(),
                              nullptr, 0, nullptr, COPY_SUBFOLDERS),
              S_OK);
    // The copy already has the name "Work" in the destination. The refused move leaves the source
    // in place, which is why the next call can repeat it with a new name.
    EXPECT_EQ(top->CopyFolder(static_cast<ULONG>(work.size()), (LPENTRYID)work.data(), nullptr, deleted.get(),
                              nullptr, 0, nullptr, FOLDER_MOVE | COPY_SUBFOLDERS),
              MAPI_E_COLLISION);
    EXPECT_EQ(top->CopyFolder(static_cast<ULONG>(work.size()), (LPENTRYID)work.data(), nullptr, deleted.get(),
                              const_cast<LPSTR>("Old work"), 0, nullptr, FOLDER_MOVE | COPY_SUBFOLDERS),
              S_OK);
    // "Old work" comes first although it arrived last: it is the original folder, created before
    // its copy.
    EXPECT_EQ(names(deleted.get()), (std::vector<std::string>{"Old work", "Work"}));  // creation order
    EXPECT_EQ(names(top.get()).size(), 4u);
    // The moved folder keeps its identity and its message; the copy has its own.
    auto moved = open<IMAPIFolder>(m, work, 0, MAPI_FOLDER);
    // Opened with the ID from before the move, so this checks two things at once: the ID still
    // leads to the folder, and the message went along.
    EXPECT_EQ(subjects(moved.get()), (std::vector<std::string>{"m1"}));
    // A folder cannot move into itself.
    EXPECT_EQ(deleted->CopyFolder(static_cast<ULONG>(work.size()), (LPENTRYID)work.data(), nullptr, moved.get(),
                                  nullptr, 0, nullptr, FOLDER_MOVE),
              MAPI_E_FOLDER_CYCLE);
    // With both flags the folder goes although it still holds "m1". The copy named "Work" is a
    // different folder and must survive.
    EXPECT_EQ(deleted->DeleteFolder(static_cast<ULONG>(work.size()), (LPENTRYID)work.data(), 0, nullptr,
                                    DEL_MESSAGES | DEL_FOLDERS),
              S_OK);
    EXPECT_EQ(names(deleted.get()), (std::vector<std::string>{"Work"}));
    open<IMAPIFolder>(m, work, 0, MAPI_FOLDER, MAPI_E_NOT_FOUND);

    // Messages: copy, move, delete; unknown IDs give partial completion.
    auto inbox = open<IMAPIFolder>(m, s.inbox, MAPI_MODIFY, MAPI_FOLDER);
    auto a = newMessage(inbox.get(), "a");
    auto b = newMessage(inbox.get(), "b");
    std::string ea = getString(a.get(), PR_ENTRYID), eb = getString(b.get(), PR_ENTRYID);
    std::string bogus = ea;
    // Flipping bits in the last byte gives an ID of the right length and form that belongs to no
    // message.
    bogus[bogus.size() - 1] ^= 0x7F;
    // The unknown ID sits between the two good ones, so the checks below show that an entry that
    // fails does not stop the later ones. The structures borrow the bytes of the three strings,
    // which must therefore outlive the list.
    SBinary ids[3] = {{static_cast<ULONG>(ea.size()), (LPBYTE)ea.data()},
                      {static_cast<ULONG>(bogus.size()), (LPBYTE)bogus.data()},
                      {static_cast<ULONG>(eb.size()), (LPBYTE)eb.data()}};
    ENTRYLIST list{3, ids};
    auto sent = open<IMAPIFolder>(m, s.sent, MAPI_MODIFY, MAPI_FOLDER);
    EXPECT_EQ(inbox->CopyMessages(&list, nullptr, sent.get(), 0, nullptr, 0), MAPI_W_PARTIAL_COMPLETION);
    EXPECT_EQ(subjects(sent.get()), (std::vector<std::string>{"a", "b"}));
    // The list still names the originals in the Inbox, because the copies in Sent Items were given
    // IDs of their own. A move keeps the IDs, so the same list serves again for the delete from
    // Deleted Items.
    EXPECT_EQ(inbox->CopyMessages(&list, nullptr, deleted.get(), 0, nullptr, MESSAGE_MOVE), MAPI_W_PARTIAL_COMPLETION);
    EXPECT_TRUE(subjects(inbox.get()).empty());
    EXPECT_EQ(subjects(deleted.get()), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(deleted->DeleteMessages(&list, 0, nullptr, MESSAGE_DIALOG), MAPI_W_PARTIAL_COMPLETION);
    EXPECT_TRUE(subjects(deleted.get()).empty());
}

TEST_F(StoreTest, TransactedMessages) {
    LPMDB m = nullptr;
    ASSERT_EQ(openStore(&m), S_OK);
    R<IMsgStore> mdb(m);
    Specials s = specials(m);
    auto inbox = open<IMAPIFolder>(m, s.inbox, MAPI_MODIFY, MAPI_FOLDER);

    // Nothing reaches the store before SaveChanges; PR_ENTRYID comes with it.
    auto msg = newMessage(inbox.get(), "draft", false);
    EXPECT_EQ(getString(msg.get(), PR_ENTRYID), "<missing>");
    EXPECT_TRUE(subjects(inbox.get()).empty());
    ASSERT_EQ(msg->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    std::string eid = getString(msg.get(), PR_ENTRYID);
    // Pins the length of a message entry ID, so a change to the ID layout shows up here.
    EXPECT_EQ(eid.size(), 29u);
    EXPECT_EQ(getString(msg.get(), PR_PARENT_ENTRYID), s.inbox);
    EXPECT_EQ(subjects(inbox.get()), (std::vector<std::string>{"draft"}));

    // A second opener sees only saved changes; released changes are lost.
    EXPECT_EQ(setString(msg.get(), PR_SUBJECT, "edited"), S_OK);
    // Opened while msg holds an unsaved edit, so it starts from the stored "draft". It also
    // becomes the stale copy for the conflict below, as msg is saved after this open.
    auto other = open<IMessage>(m, eid, MAPI_MODIFY, MAPI_MESSAGE);
    EXPECT_EQ(getString(other.get(), PR_SUBJECT), "draft");
    {
        auto third = open<IMessage>(m, eid, MAPI_MODIFY, MAPI_MESSAGE);
        EXPECT_EQ(setString(third.get(), PR_SUBJECT, "never saved"), S_OK);
    }
    // Another process does not see the unsaved edit either.
    EXPECT_EQ(store_test::RunChild("StoreChild.ReadSubject", "NTX_STORE_CHILD",
                                   path_ + "|" + store_test::Hex(eid) + "|draft"),
              0);

    // The first saver wins; the other answers MAPI_E_OBJECT_CHANGED unless forced.
    ASSERT_EQ(msg->SaveChanges(KEEP_OPEN_READONLY), S_OK);
    EXPECT_EQ(setString(msg.get(), PR_SUBJECT, "after read-only keep"), MAPI_E_NO_ACCESS);
    SPropValue imp{};
    imp.ulPropTag = PR_IMPORTANCE;
    imp.Value.l = 2;
    // The stale copy changes only the importance and leaves the subject alone, so the forced save
    // can show what happens to a property that it did not touch.
    EXPECT_EQ(other->SetProps(1, &imp, nullptr), S_OK);
    // The refused save keeps the object open and its change pending; without that the forced save
    // on the next line would have nothing to write.
    EXPECT_EQ(other->SaveChanges(KEEP_OPEN_READWRITE), MAPI_E_OBJECT_CHANGED);
    EXPECT_EQ(other->SaveChanges(FORCE_SAVE), S_OK);
    EXPECT_EQ(other->SaveChanges(0), MAPI_E_NO_ACCESS);  // closed by a save without KEEP_OPEN_*
    auto fresh = open<IMessage>(m, eid, 0, MAPI_MESSAGE);
    // The forced save wrote the importance but did not bring back the "draft" that this object had
    // read: the stored message now combines both savers' changes.
    EXPECT_EQ(getString(fresh.get(), PR_SUBJECT), "edited");
    EXPECT_EQ(getLong(fresh.get(), PR_IMPORTANCE), 2);

    // Saving a message deleted meanwhile.
    auto doomed = open<IMessage>(m, eid, MAPI_MODIFY, MAPI_MESSAGE);
    SBinary one{static_cast<ULONG>(eid.size()), (LPBYTE)eid.data()};
    ENTRYLIST list{1, &one};
    ASSERT_EQ(inbox->DeleteMessages(&list, 0, nullptr, 0), S_OK);
    // Setting a property touches only the working copy, so it succeeds although the message is
    // already gone. The save is the first step that notices.
    EXPECT_EQ(setString(doomed.get(), PR_SUBJECT, "x"), S_OK);
    EXPECT_EQ(doomed->SaveChanges(0), MAPI_E_OBJECT_DELETED);

    // An attachment reaches the store only with its message.
    auto withAtt = newMessage(inbox.get(), "with attachment");
    // A start value that CreateAttach should never produce here, so the 0 checked below must have
    // been written by the call.
    ULONG num = 99;
    LPATTACH att = nullptr;
    ASSERT_EQ(withAtt->CreateAttach(nullptr, 0, &num, &att), S_OK);
    R<IAttach> attach(att);
    EXPECT_EQ(num, 0u);
    EXPECT_EQ(setString(att, PR_ATTACH_FILENAME, "a.txt"), S_OK);
    // This saves the attachment into the working copy of withAtt and no further. The peek that
    // follows opens the stored message and still finds no attachment.
    ASSERT_EQ(att->SaveChanges(0), S_OK);
    std::string weid = getString(withAtt.get(), PR_ENTRYID);
    {
        auto peek = open<IMessage>(m, weid, 0, MAPI_MESSAGE);
        LPMAPITABLE t = nullptr;
        ASSERT_EQ(peek->GetAttachmentTable(0, &t), S_OK);
        R<IMAPITable> table(t);
        EXPECT_TRUE(rowsOf(t, {PR_ATTACH_NUM}, &keep_).empty());
    }
    LPMAPITABLE t = nullptr;
    ASSERT_EQ(withAtt->GetAttachmentTable(0, &t), S_OK);
    R<IMAPITable> table(t);
    auto rows = rowsOf(t, {PR_ATTACH_NUM, PR_ATTACH_FILENAME}, &keep_);
    // Compare with the peek above: same message, same moment, but this table belongs to the object
    // that holds the unsaved attachment.
    ASSERT_EQ(rows.size(), 1u);  // the working copy's table shows it before the save
    ASSERT_EQ(withAtt->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    auto peek = open<IMessage>(m, weid, 0, MAPI_MESSAGE);
    LPATTACH again = nullptr;
    ASSERT_EQ(peek->OpenAttach(0, nullptr, MAPI_BEST_ACCESS, &again), S_OK);
    R<IAttach> againRef(again);
    EXPECT_EQ(getString(again, PR_ATTACH_FILENAME), "a.txt");
    EXPECT_TRUE(getLong(peek.get(), PR_MESSAGE_FLAGS) & MSGFLAG_HASATTACH);
    {
        LPMAPITABLE ct = nullptr;
        ASSERT_EQ(inbox->GetContentsTable(0, &ct), S_OK);
        R<IMAPITable> ctable(ct);
        auto crows = rowsOf(ct, {PR_SUBJECT, PR_HASATTACH, PR_MESSAGE_FLAGS}, &keep_);
        // One row only, as "draft" was deleted earlier in this test. The attachment state is
        // checked in the table row as well as on the message, because readers of a folder list do
        // not open each message.
        ASSERT_EQ(crows.size(), 1u);
        EXPECT_EQ(crows[0][1].Value.b, 1);
        EXPECT_TRUE(crows[0][2].Value.l & MSGFLAG_HASATTACH);
    }
    // Numbers are not reused after a delete.
    ASSERT_EQ(withAtt->DeleteAttach(0, 0, nullptr, 0), S_OK);
    // Reusing att is fine because the first attachment is owned by attach. The new one is released
    // without a save, since the number is assigned when it is created.
    ASSERT_EQ(withAtt->CreateAttach(nullptr, 0, &num, &att), S_OK);
    att->Release();
    EXPECT_EQ(num, 1u);
}

// The other process of TransactedMessages: reads a message's subject.
class StoreChild : public StoreTest {};
TEST_F(StoreChild, ReadSubject) {
    // The parent sets this variable when it starts the child. In an ordinary run of the whole
    // suite it is absent and the test skips itself.
    const char* what = std::getenv("NTX_STORE_CHILD");
    if (!what) GTEST_SKIP() << "run by TransactedMessages";
    std::string w = what;
    // The argument has the form path|hex ID|subject. It is split at the first and the last bar, so
    // neither the path nor the subject may contain one.
    size_t a = w.find('|'), b = w.rfind('|');
    path_ = w.substr(0, a);
    std::string eid = store_test::Unhex(w.substr(a + 1, b - a - 1));
    LPMDB m = nullptr;
    ASSERT_EQ(openStore(&m), S_OK);
    R<IMsgStore> mdb(m);
    auto msg = open<IMessage>(m, eid, 0, MAPI_MESSAGE);
    // open() has recorded a failure by now but goes on, so this assert is what keeps the next line
    // from using an empty reference.
    ASSERT_TRUE(msg);
    EXPECT_EQ(getString(msg.get(), PR_SUBJECT), w.substr(b + 1));
}

// Records new-mail notifications by the message's entry ID.
class MailSink final : public IMAPIAdviseSink {
public:
    // Offers no other interface: the provider gets the sink through Advise and must use it as the
    // type it is.
    HRESULT QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        // The new count is kept in a local, because the object and its counter may be gone after
        // the delete.
        ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }
    ULONG OnNotify(ULONG n, LPNOTIFICATION notifs) override {
        // Callbacks need not arrive on the thread that runs the test, so the list is locked here
        // and in Count.
        std::lock_guard<std::mutex> g(mu_);
        for (ULONG i = 0; i < n; ++i) {
            if (notifs[i].ulEventType != fnevNewMail) continue;
            const auto& m = notifs[i].info.newmail;
            // The key is the raw entry ID, a bar and the message class. Without a class the key
            // ends at the bar, so a notification that lost its class matches none of the keys that
            // the test looks for.
            seen_.push_back(std::string(reinterpret_cast<char*>(m.lpEntryID), m.cbEntryID) + "|" +
                            (m.lpszMessageClass ? m.lpszMessageClass : ""));
        }
        return 0;
    }
    // Returns how often a message was announced, not just whether, so the test can tell one
    // delivery from two.
    size_t Count(const std::string& key) {
        std::lock_guard<std::mutex> g(mu_);
        return static_cast<size_t>(std::count(seen_.begin(), seen_.end(), key));
    }

private:
    // Starts at one for whoever creates the sink with new; that reference is given up by the
    // Release at the end of the test.
    std::atomic<ULONG> refs_{1};
    std::mutex mu_;
    std::vector<std::string> seen_;
};

// New mail announced in any process reaches every process's store sinks, once.
TEST_F(StoreTest, NewMailReachesOtherProcesses) {
    LPMDB m = nullptr;
    ASSERT_EQ(openStore(&m), S_OK);
    R<IMsgStore> mdb(m);
    Specials s = specials(m);
    auto inbox = open<IMAPIFolder>(m, s.inbox, MAPI_MODIFY, MAPI_FOLDER);
    auto* sink = new MailSink();
    ULONG conn = 0;
    // No entry ID is passed, so the sink is registered for the whole store and not for one folder
    // or message.
    ASSERT_EQ(m->Advise(0, nullptr, fnevNewMail, sink, &conn), S_OK);

    auto mine = newMessage(inbox.get(), "here");
    ASSERT_EQ(setString(mine.get(), PR_MESSAGE_CLASS, "IPM.ORB.FAX"), S_OK);
    ASSERT_EQ(mine->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    std::string e1 = getString(mine.get(), PR_ENTRYID);
    // Only the entry ID is filled in; the class stays null. The sink is still expected to see
    // "IPM.ORB.FAX", so the store has to supply the class from the saved message.
    NOTIFICATION n{};
    n.ulEventType = fnevNewMail;
    n.info.newmail.cbEntryID = static_cast<ULONG>(e1.size());
    n.info.newmail.lpEntryID = (LPENTRYID)e1.data();
    ASSERT_EQ(m->NotifyNewMail(&n), S_OK);
    // Delivers what is pending before the count is read; otherwise the check could run ahead of
    // the callback.
    FlushNotifications();
    EXPECT_EQ(sink->Count(e1 + "|IPM.ORB.FAX"), 1u);

    // RunChild waits for the child and returns its exit code, so the message is stored and
    // announced by the time the polling starts.
    ASSERT_EQ(store_test::RunChild("StoreChild.DeliverMail", "NTX_STORE_CHILD", path_), 0);
    // The child's message: found by its class, as this process does not know its ID.
    std::string e2;
    for (int i = 0; i < 400 && e2.empty(); ++i) {  // up to 20 s
        FlushNotifications();
        LPMAPITABLE t = nullptr;
        ASSERT_EQ(inbox->GetContentsTable(0, &t), S_OK);
        R<IMAPITable> table(t);
        // A message is accepted only when it is in the table with the right class and the sink has
        // been told about the same entry ID. Seeing it in the table alone would prove the save,
        // not the notification.
        for (auto& r : rowsOf(t, {PR_ENTRYID, PR_MESSAGE_CLASS}, &keep_))
            if (r[1].ulPropTag == PR_MESSAGE_CLASS && std::string(r[1].Value.lpszA) == "IPM.ORB.VOICE" &&
                sink->Count(bin(r[0]) + "|IPM.ORB.VOICE") > 0)
                e2 = bin(r[0]);
        if (e2.empty()) ::usleep(50000);
    }
    ASSERT_FALSE(e2.empty());
    // A last flush gives a second delivery of either message the chance to arrive before the exact
    // counts are checked.
    FlushNotifications();
    EXPECT_EQ(sink->Count(e2 + "|IPM.ORB.VOICE"), 1u);
    EXPECT_EQ(sink->Count(e1 + "|IPM.ORB.FAX"), 1u);  // not delivered twice
    // The sink is unregistered before the test gives up its own reference, so no callback is set
    // up for an object that is about to go away.
    ASSERT_EQ(m->Unadvise(conn), S_OK);
    sink->Release();
}

// The other process of the case above: files a message and announces it.
TEST_F(StoreChild, DeliverMail) {
    const char* what = std::getenv("NTX_STORE_CHILD");
    if (!what) GTEST_SKIP() << "run by NewMailReachesOtherProcesses";
    path_ = what;
    LPMDB m = nullptr;
    ASSERT_EQ(openStore(&m), S_OK);
    R<IMsgStore> mdb(m);
    auto inbox = open<IMAPIFolder>(m, specials(m).inbox, MAPI_MODIFY, MAPI_FOLDER);
    auto msg = newMessage(inbox.get(), "voice", false);
    ASSERT_EQ(setString(msg.get(), PR_MESSAGE_CLASS, "IPM.ORB.VOICE"), S_OK);
    SPropValue unread{};
    unread.ulPropTag = PR_MESSAGE_FLAGS;
    // The flags are set before the first save, which is when the message can be filed as unread;
    // the check below makes sure that this took effect.
    unread.Value.l = 0;
    ASSERT_EQ(msg->SetProps(1, &unread, nullptr), S_OK);
    // Read-only is enough from here on: only the entry ID and the flags are read afterwards, and
    // the announcement goes through the store.
    ASSERT_EQ(msg->SaveChanges(KEEP_OPEN_READONLY), S_OK);
    std::string e = getString(msg.get(), PR_ENTRYID);
    EXPECT_EQ(getLong(msg.get(), PR_MESSAGE_FLAGS) & MSGFLAG_READ, 0);
    NOTIFICATION n{};
    n.ulEventType = fnevNewMail;
    n.info.newmail.cbEntryID = static_cast<ULONG>(e.size());
    n.info.newmail.lpEntryID = (LPENTRYID)e.data();
    ASSERT_EQ(m->NotifyNewMail(&n), S_OK);
}

// A process killed during a large save leaves the last committed state and a
// usable file.
TEST_F(StoreTest, KilledDuringLargeSaveLeavesLastCommit) {
    std::string eid;
    {
        LPMDB m = nullptr;
        ASSERT_EQ(openStore(&m), S_OK);
        R<IMsgStore> mdb(m);
        auto inbox = open<IMAPIFolder>(m, specials(m).inbox, MAPI_MODIFY, MAPI_FOLDER);
        auto msg = newMessage(inbox.get(), "v1");
        eid = getString(msg.get(), PR_ENTRYID);
    }
    // The marker file is the signal between the two processes: the child creates it right before
    // its large save, and its existence tells this process when to kill.
    std::string marker = path_ + ".saving";
    pid_t pid = store_test::SpawnChild("StoreChild.SaveLarge", "NTX_STORE_CHILD",
                                       path_ + "|" + store_test::Hex(eid) + "|" + marker);
    ASSERT_GT(pid, 0);
    bool saving = false;
    for (int i = 0; i < 1200 && !saving; ++i) {  // up to 60 s
        saving = ::access(marker.c_str(), F_OK) == 0;
        if (!saving) ::usleep(50000);
    }
    ASSERT_TRUE(saving);
    ::kill(pid, SIGKILL);
    // The signal may land before, during or after the child's commit; nothing here controls which.
    // That is why two outcomes are accepted further down.
    int status = 0;
    // Waiting for the exit before reopening makes sure that the child's descriptors and locks on
    // the file are gone. The status then confirms that it was killed and did not end by itself on
    // a failed assert.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));

    LPMDB m = nullptr;
    ASSERT_EQ(openStore(&m), S_OK);
    R<IMsgStore> mdb(m);
    auto msg = open<IMessage>(m, eid, MAPI_MODIFY, MAPI_MESSAGE);
    ASSERT_TRUE(msg);
    std::string subject = getString(msg.get(), PR_SUBJECT);
    LPUNKNOWN unk = nullptr;
    HRESULT body = msg->OpenProperty(PR_BODY, &IID_IStream, 0, 0, &unk);
    // The subject and the body were part of one save, so they must agree: "v2" with the full body,
    // or "v1" with none. Any mix means that half a save got through.
    if (subject == "v2") {
        // The whole save or nothing of it.
        ASSERT_EQ(body, S_OK);
        R<IStream> s(static_cast<IStream*>(unk));
        STATSTG st{};
        ASSERT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
        // 24 times 2^20 is 25165824 bytes, the 24 writes of 1 MiB each made by the child.
        EXPECT_EQ(st.cbSize.QuadPart, 24u << 20);
    } else {
        EXPECT_EQ(subject, "v1");
        EXPECT_EQ(body, MAPI_E_NOT_FOUND);
    }
    // Reading alone would not show that the file is usable; a full change, save and reopen does.
    EXPECT_EQ(setString(msg.get(), PR_SUBJECT, "v3"), S_OK);
    EXPECT_EQ(msg->SaveChanges(0), S_OK);
    auto again = open<IMessage>(m, eid, 0, MAPI_MESSAGE);
    EXPECT_EQ(getString(again.get(), PR_SUBJECT), "v3");
}

// The process of the case above: a large save, then waiting to be killed.
TEST_F(StoreChild, SaveLarge) {
    const char* what = std::getenv("NTX_STORE_CHILD");
    if (!what) GTEST_SKIP() << "run by KilledDuringLargeSaveLeavesLastCommit";
    std::string w = what;
    size_t a = w.find('|'), b = w.rfind('|');
    path_ = w.substr(0, a);
    std::string eid = store_test::Unhex(w.substr(a + 1, b - a - 1));
    std::string marker = w.substr(b + 1);
    LPMDB m = nullptr;
    ASSERT_EQ(openStore(&m), S_OK);
    auto msg = open<IMessage>(m, eid, MAPI_MODIFY, MAPI_MESSAGE);
    ASSERT_TRUE(msg);
    ASSERT_EQ(setString(msg.get(), PR_SUBJECT, "v2"), S_OK);
    LPUNKNOWN unk = nullptr;
    ASSERT_EQ(msg->OpenProperty(PR_BODY, &IID_IStream, STGM_READWRITE, MAPI_CREATE | MAPI_MODIFY, &unk), S_OK);
    R<IStream> s(static_cast<IStream*>(unk));
    std::string chunk(1 << 20, 'b');
    // The body is made large so that the save takes long enough for the kill to have a chance of
    // hitting it midway.
    for (int i = 0; i < 24; ++i) ASSERT_EQ(s->Write(chunk.data(), static_cast<ULONG>(chunk.size()), nullptr), S_OK);
    // Committing the stream only passes the body to the open message. The store file gets it with
    // SaveChanges, together with the new subject.
    ASSERT_EQ(s->Commit(0), S_OK);
    // The order counts: the marker comes after the commit and before the save. Any earlier, and
    // the kill would mostly hit the preparation instead of the save.
    int fd = ::open(marker.c_str(), O_CREAT | O_WRONLY, 0600);
    ::close(fd);
    // The result is not checked, as the process may die inside this call.
    msg->SaveChanges(KEEP_OPEN_READWRITE);
    // If the save finishes before the signal comes, the process must still be there to be killed,
    // because the parent insists on an exit by signal.
    for (;;) ::pause();
}

TEST_F(StoreTest, PropertiesOfEveryType) {
    LPMDB m = nullptr;
    ASSERT_EQ(openStore(&m), S_OK);
    R<IMsgStore> mdb(m);
    auto inbox = open<IMAPIFolder>(m, specials(m).inbox, MAPI_MODIFY, MAPI_FOLDER);
    auto msg = newMessage(inbox.get(), "types", false);

    GUID g;
    std::memset(&g, 0x5A, sizeof g);
    LPSTR strs[] = {const_cast<LPSTR>("one"), const_cast<LPSTR>(""), const_cast<LPSTR>("three")};
    // Zero bytes at both ends show up any code that treats binary values as strings: such a value
    // would come back empty or cut short.
    BYTE raw[] = {0, 1, 2, 0};
    SBinary bins[] = {{4, raw}, {0, nullptr}};
    std::vector<SPropValue> vals(10);
    // Each type gets its own property ID, 0x6700 to 0x6709, and the values sit at its edges:
    // negative numbers, an empty string and an empty binary inside the arrays, text with a
    // two-byte UTF-8 character.
    vals[0].ulPropTag = PROP_TAG(PT_I2, 0x6700);
    vals[0].Value.i = -12;
    vals[1].ulPropTag = PROP_TAG(PT_LONG, 0x6701);
    vals[1].Value.l = -7;
    vals[2].ulPropTag = PROP_TAG(PT_BOOLEAN, 0x6702);
    vals[2].Value.b = 1;
    vals[3].ulPropTag = PROP_TAG(PT_I8, 0x6703);
    // Minus 2^40 does not fit into 32 bits, so a path that narrows the value or drops the sign is
    // caught.
    vals[3].Value.li.QuadPart = -(1LL << 40);
    vals[4].ulPropTag = PROP_TAG(PT_SYSTIME, 0x6704);
    vals[4].Value.ft.dwHighDateTime = 0x01D00000;
    vals[4].Value.ft.dwLowDateTime = 0x12345678;
    vals[5].ulPropTag = PROP_TAG(PT_STRING8, 0x6705);
    vals[5].Value.lpszA = const_cast<LPSTR>("caf\xc3\xa9");
    vals[6].ulPropTag = PROP_TAG(PT_BINARY, 0x6706);
    vals[6].Value.bin = {4, raw};
    vals[7].ulPropTag = PROP_TAG(PT_CLSID, 0x6707);
    vals[7].Value.lpguid = &g;
    vals[8].ulPropTag = PROP_TAG(PT_MV_STRING8, 0x6708);
    vals[8].Value.MVszA = {3, strs};
    vals[9].ulPropTag = PROP_TAG(PT_MV_BINARY, 0x6709);
    vals[9].Value.MVbin = {2, bins};
    LPSPropProblemArray probs = nullptr;
    ASSERT_EQ(msg->SetProps(static_cast<ULONG>(vals.size()), vals.data(), &probs), S_OK);
    EXPECT_TRUE(probs == nullptr || probs->cProblem == 0);
    MAPIFreeBuffer(probs);

    // Computed tags, PR_NULL and a mistyped value in one call.
    SPropValue odd[3] = {};
    odd[0].ulPropTag = PR_ENTRYID;
    odd[0].Value.bin = {4, raw};
    odd[1].ulPropTag = PR_NULL;
    odd[2].ulPropTag = PROP_TAG(PT_UNICODE, 0x670A);
    // The call as a whole succeeds although two of the three values are refused; the refusals are
    // listed in the problem array by their index in the input. PR_NULL at index 1 is passed over
    // without a problem, hence 0 and 2.
    ASSERT_EQ(msg->SetProps(3, odd, &probs), S_OK);
    ASSERT_NE(probs, nullptr);
    ASSERT_EQ(probs->cProblem, 2u);
    EXPECT_EQ(probs->aProblem[0].ulIndex, 0u);
    EXPECT_EQ(probs->aProblem[0].scode, MAPI_E_COMPUTED);
    EXPECT_EQ(probs->aProblem[1].ulIndex, 2u);
    MAPIFreeBuffer(probs);
    // This save closes the message. The values below are read through a newly opened object, so
    // they come from the store and not from the working copy.
    ASSERT_EQ(msg->SaveChanges(0), S_OK);

    LPMAPITABLE t = nullptr;
    ASSERT_EQ(inbox->GetContentsTable(0, &t), S_OK);
    R<IMAPITable> table(t);
    auto rows = rowsOf(t, {PR_ENTRYID}, &keep_);
    ASSERT_EQ(rows.size(), 1u);
    auto back = open<IMessage>(m, bin(rows[0][0]), 0, MAPI_MESSAGE);
    std::vector<BYTE> buf(CbNewSPropTagArray(vals.size() + 1));
    auto* tags = reinterpret_cast<SPropTagArray*>(buf.data());
    tags->cValues = static_cast<ULONG>(vals.size() + 1);
    for (size_t i = 0; i < vals.size(); ++i) tags->aulPropTag[i] = vals[i].ulPropTag;
    tags->aulPropTag[vals.size()] = PROP_TAG(PT_LONG, 0x67AA);  // never set
    ULONG n = 0;
    LPSPropValue got = nullptr;
    // One missing property turns the result into a warning, not a failure. The output keeps the
    // order and number of the requested tags, so got[i] belongs to vals[i] and the missing one is
    // last.
    ASSERT_EQ(back->GetProps(tags, 0, &n, &got), MAPI_W_ERRORS_RETURNED);
    ASSERT_EQ(n, vals.size() + 1);
    EXPECT_EQ(got[0].Value.i, -12);
    EXPECT_EQ(got[1].Value.l, -7);
    EXPECT_EQ(got[2].Value.b, 1);
    EXPECT_EQ(got[3].Value.li.QuadPart, -(1LL << 40));
    EXPECT_EQ(got[4].Value.ft.dwLowDateTime, 0x12345678u);
    EXPECT_STREQ(got[5].Value.lpszA, "caf\xc3\xa9");
    // The length is given explicitly, because the literal starts with a zero byte and would
    // otherwise make an empty string.
    EXPECT_EQ(bin(got[6]), std::string("\0\1\2\0", 4));
    EXPECT_EQ(std::memcmp(got[7].Value.lpguid, &g, sizeof g), 0);
    ASSERT_EQ(got[8].Value.MVszA.cValues, 3u);
    EXPECT_STREQ(got[8].Value.MVszA.lppszA[2], "three");
    ASSERT_EQ(got[9].Value.MVbin.cValues, 2u);
    EXPECT_EQ(got[9].Value.MVbin.lpbin[1].cb, 0u);
    // A property that could not be read keeps its ID and changes its type to PT_ERROR; the reason
    // is then in Value.err.
    EXPECT_EQ(got[10].ulPropTag, PROP_TAG(PT_ERROR, 0x67AA));
    EXPECT_EQ(got[10].Value.err, MAPI_E_NOT_FOUND);
    for (size_t i = 0; i < vals.size(); ++i) EXPECT_EQ(got[i].ulPropTag, vals[i].ulPropTag) << i;
    MAPIFreeBuffer(got);
}

TEST_F(StoreTest, StreamsSpillAndLargeValues) {
    LPMDB m = nullptr;
    ASSERT_EQ(openStore(&m), S_OK);
    R<IMsgStore> mdb(m);
    auto inbox = open<IMAPIFolder>(m, specials(m).inbox, MAPI_MODIFY, MAPI_FOLDER);
    auto msg = newMessage(inbox.get(), "big", false);

    // 3145733 bytes, a multiple of neither block size used below. Writing takes 31 full blocks of
    // 100000 and one of 45733, so the short last block is tested too.
    const size_t size = 3 * 1024 * 1024 + 5;
    std::string data(size, '\0');
    // The term i / 777 shifts the pattern every 777 bytes, so it does not simply repeat every 26.
    // A block that is lost, doubled or put in the wrong place changes the text and fails the
    // comparison.
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>('a' + (i * 31 + i / 777) % 26);
    LPUNKNOWN unk = nullptr;
    // Without MAPI_CREATE, opening a stream on a property that does not exist is an error and adds
    // nothing to the message.
    EXPECT_EQ(msg->OpenProperty(PR_BODY, &IID_IStream, 0, 0, &unk), MAPI_E_NOT_FOUND);
    ASSERT_EQ(msg->OpenProperty(PR_BODY, &IID_IStream, STGM_READWRITE, MAPI_CREATE | MAPI_MODIFY, &unk), S_OK);
    {
        R<IStream> s(static_cast<IStream*>(unk));
        for (size_t off = 0; off < size; off += 100000) {
            ULONG n = static_cast<ULONG>(std::min<size_t>(100000, size - off)), w = 0;
            ASSERT_EQ(s->Write(data.data() + off, n, &w), S_OK);
            ASSERT_EQ(w, n);
        }
        STATSTG st{};
        ASSERT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
        EXPECT_EQ(st.cbSize.QuadPart, size);
        // Not committed yet: the message has no body.
        EXPECT_EQ(getString(msg.get(), PR_BODY), "<missing>");
        ASSERT_EQ(s->Commit(0), S_OK);
    }
    // A stream released without Commit changes nothing.
    ASSERT_EQ(msg->OpenProperty(PR_SUBJECT, &IID_IStream, 0, MAPI_MODIFY, &unk), S_OK);
    {
        R<IStream> s(static_cast<IStream*>(unk));
        ULONG w;
        // Had this reached the message, the three bytes would have replaced "big" exactly; the
        // check after the block shows the old subject.
        ASSERT_EQ(s->Write("XYZ", 3, &w), S_OK);
    }
    EXPECT_EQ(getString(msg.get(), PR_SUBJECT), "big");
    ASSERT_EQ(msg->SaveChanges(0), S_OK);

    LPMAPITABLE t = nullptr;
    ASSERT_EQ(inbox->GetContentsTable(0, &t), S_OK);
    R<IMAPITable> table(t);
    auto rows = rowsOf(t, {PR_ENTRYID, PR_BODY}, &keep_);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NE(rows[0][1].ulPropTag, PR_BODY);  // large values stay out of tables
    auto back = open<IMessage>(m, bin(rows[0][0]), 0, MAPI_MESSAGE);
    SizedSPropTagArray(1, one) = {1, {PR_BODY}};
    ULONG n = 0;
    LPSPropValue got = nullptr;
    // The value is too large to be returned whole, so GetProps gives an error entry with
    // MAPI_E_NOT_ENOUGH_MEMORY. That tells the caller that the property exists and has to be read
    // through a stream, unlike MAPI_E_NOT_FOUND.
    ASSERT_EQ(back->GetProps(reinterpret_cast<LPSPropTagArray>(&one), 0, &n, &got), MAPI_W_ERRORS_RETURNED);
    EXPECT_EQ(got[0].ulPropTag, PROP_TAG(PT_ERROR, PROP_ID(PR_BODY)));
    EXPECT_EQ(got[0].Value.err, MAPI_E_NOT_ENOUGH_MEMORY);
    MAPIFreeBuffer(got);

    EXPECT_GE(getLong(back.get(), PR_MESSAGE_SIZE), static_cast<LONG>(size));  // the large value counts
    ASSERT_EQ(back->OpenProperty(PR_BODY, &IID_IStream, 0, 0, &unk), S_OK);
    R<IStream> s(static_cast<IStream*>(unk));
    // Read back through CopyTo into a second property stream.
    auto target = newMessage(inbox.get(), "target", false);
    LPUNKNOWN dst = nullptr;
    ASSERT_EQ(target->OpenProperty(PR_BODY, &IID_IStream, STGM_READWRITE, MAPI_CREATE | MAPI_MODIFY, &dst), S_OK);
    R<IStream> copy(static_cast<IStream*>(dst));
    ULARGE_INTEGER all, read, written;
    // The largest possible count, meaning everything up to the end of the source. The two counts
    // returned show how much that really was.
    all.QuadPart = ~0ull;
    ASSERT_EQ(s->CopyTo(copy.get(), all, &read, &written), S_OK);
    EXPECT_EQ(read.QuadPart, size);
    EXPECT_EQ(written.QuadPart, size);
    LARGE_INTEGER zero{};
    // The copy left the target's position at its end, so it goes back to the start before reading.
    // The data is read from the stream itself, which has not been committed.
    ASSERT_EQ(copy->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
    std::string back2;
    for (;;) {
        char chunk[65536];
        ULONG r = 0;
        ASSERT_EQ(copy->Read(chunk, sizeof chunk, &r), S_OK);
        // The end of the stream is a successful read of zero bytes, not an error code, so the
        // count is what ends the loop.
        if (r == 0) break;
        back2.append(chunk, r);
    }
    EXPECT_EQ(back2.size(), size);
    // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 3 MB each.
    EXPECT_TRUE(back2 == data);
    EXPECT_EQ(s->Write("x", 1, nullptr), MAPI_E_NO_ACCESS);  // opened for reading
}

TEST_F(StoreTest, SubmitQueueAndFinishedMessages) {
    LPMDB m = nullptr;
    ASSERT_EQ(openStore(&m), S_OK);
    R<IMsgStore> mdb(m);
    Specials s = specials(m);
    auto outbox = open<IMAPIFolder>(m, s.outbox, MAPI_MODIFY, MAPI_FOLDER);

    // Saved and never submitted, so it stays in the Outbox for the whole test and is the third row
    // in the folder table further down.
    auto none = newMessage(outbox.get(), "nobody");
    EXPECT_EQ(none->SubmitMessage(0), MAPI_E_NO_RECIPIENTS);

    // Not saved here: submitting stores the message, and its entry ID can be read after that.
    auto first = newMessage(outbox.get(), "first", false);
    ASSERT_EQ(addRecipient(first.get(), "Sales", MAPI_TO), S_OK);
    ASSERT_EQ(addRecipient(first.get(), "Boss", MAPI_CC), S_OK);
    ASSERT_EQ(addRecipient(first.get(), "Sales", MAPI_TO), S_OK);  // duplicates are kept
    // The display lists are derived from the recipients of the working copy, before any save. Each
    // holds one recipient type, in the order added and joined by "; ".
    EXPECT_EQ(getString(first.get(), PR_DISPLAY_TO), "Sales; Sales");
    EXPECT_EQ(getString(first.get(), PR_DISPLAY_CC), "Boss");
    SPropValue del{};
    // The two messages differ in what should happen after sending: this one asks to be deleted,
    // the second names a folder to be moved to. FinishedMsg acts on these properties later.
    del.ulPropTag = PR_DELETE_AFTER_SUBMIT;
    del.Value.b = 1;
    ASSERT_EQ(first->SetProps(1, &del, nullptr), S_OK);
    auto second = newMessage(outbox.get(), "second", false);
    ASSERT_EQ(addRecipient(second.get(), "Boss", MAPI_TO), S_OK);
    SPropValue sentTo{};
    sentTo.ulPropTag = PR_SENTMAIL_ENTRYID;
    sentTo.Value.bin = {static_cast<ULONG>(s.sent.size()), (LPBYTE)s.sent.data()};
    ASSERT_EQ(second->SetProps(1, &sentTo, nullptr), S_OK);

    // Submitted in the reverse of the order in which they were created, so the queue check below
    // can tell submit order from creation order.
    ASSERT_EQ(second->SubmitMessage(0), S_OK);
    ASSERT_EQ(first->SubmitMessage(0), S_OK);
    EXPECT_EQ(setString(first.get(), PR_SUBJECT, "late"), MAPI_E_NO_ACCESS);
    std::string e1 = getString(first.get(), PR_ENTRYID), e2 = getString(second.get(), PR_ENTRYID);
    // The lock is on the stored message, not only on the object that submitted it: a new open for
    // writing is refused, while best access gets a read-only object.
    open<IMessage>(m, e1, MAPI_MODIFY, MAPI_MESSAGE, MAPI_E_SUBMITTED);
    auto ro = open<IMessage>(m, e1, MAPI_BEST_ACCESS, MAPI_MESSAGE);
    EXPECT_EQ(getLong(ro.get(), PR_MESSAGE_FLAGS) & (MSGFLAG_SUBMIT | MSGFLAG_UNSENT),
              static_cast<LONG>(MSGFLAG_SUBMIT | MSGFLAG_UNSENT));
    LPSPropValue when = nullptr;
    EXPECT_EQ(HrGetOneProp(ro.get(), PR_CLIENT_SUBMIT_TIME, &when), S_OK);
    MAPIFreeBuffer(when);
    LPMAPITABLE rt = nullptr;
    ASSERT_EQ(ro->GetRecipientTable(0, &rt), S_OK);
    R<IMAPITable> rtable(rt);
    EXPECT_EQ(rowsOf(rt, {PR_ROWID, PR_DISPLAY_NAME}, &keep_).size(), 3u);

    // The folder's table shows the recipients and the attachment state without opening.
    {
        LPMAPITABLE ot = nullptr;
        ASSERT_EQ(outbox->GetContentsTable(0, &ot), S_OK);
        R<IMAPITable> otable(ot);
        // A null restriction removes any filter, so all the rows are expected.
        ASSERT_EQ(otable->Restrict(nullptr, 0), S_OK);
        auto orows = rowsOf(ot, {PR_SUBJECT, PR_DISPLAY_TO, PR_DISPLAY_CC, PR_HASATTACH, PR_MESSAGE_SIZE}, &keep_);
        ASSERT_EQ(orows.size(), 3u);
        // Looked up by subject, since the order of rows in the Outbox is not what is tested here.
        auto it = std::find_if(orows.begin(), orows.end(),
                               [](const auto& r) { return std::string(r[0].Value.lpszA) == "first"; });
        ASSERT_NE(it, orows.end());
        EXPECT_STREQ((*it)[1].Value.lpszA, "Sales; Sales");
        EXPECT_STREQ((*it)[2].Value.lpszA, "Boss");
        EXPECT_EQ((*it)[3].Value.b, 0);
        EXPECT_GT((*it)[4].Value.l, 0);
    }

    // The queue is in submit order.
    LPMAPITABLE q = nullptr;
    // This table stays open to the end of the test. The later rowsOf calls read it again and must
    // see submissions, aborts and finished messages as they happen.
    ASSERT_EQ(m->GetOutgoingQueue(0, &q), S_OK);
    R<IMAPITable> queue(q);
    auto rows = rowsOf(q, {PR_ENTRYID, PR_SUBJECT}, &keep_);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_STREQ(rows[0][1].Value.lpszA, "second");
    EXPECT_STREQ(rows[1][1].Value.lpszA, "first");

    // An aborted submission leaves the queue and can be edited again.
    {
        auto third = newMessage(outbox.get(), "third", false);
        ASSERT_EQ(addRecipient(third.get(), "Boss", MAPI_TO), S_OK);
        ASSERT_EQ(third->SubmitMessage(0), S_OK);
        std::string e3 = getString(third.get(), PR_ENTRYID);
        EXPECT_EQ(rowsOf(q, {PR_ENTRYID}, &keep_).size(), 3u);
        ASSERT_EQ(m->AbortSubmit(static_cast<ULONG>(e3.size()), (LPENTRYID)e3.data(), 0), S_OK);
        // A second abort finds the message but no queue entry for it, and says so with a code of
        // its own.
        EXPECT_EQ(m->AbortSubmit(static_cast<ULONG>(e3.size()), (LPENTRYID)e3.data(), 0), MAPI_E_NOT_IN_QUEUE);
        EXPECT_EQ(rowsOf(q, {PR_ENTRYID}, &keep_).size(), 2u);
        auto editable = open<IMessage>(m, e3, MAPI_MODIFY, MAPI_MESSAGE);
        EXPECT_EQ(getLong(editable.get(), PR_MESSAGE_FLAGS) & MSGFLAG_SUBMIT, 0);
        SBinary one{static_cast<ULONG>(e3.size()), (LPBYTE)e3.data()};
        ENTRYLIST list{1, &one};
        // Removes the extra message again, so that only the two submitted ones are left for the
        // FinishedMsg steps.
        ASSERT_EQ(outbox->DeleteMessages(&list, 0, nullptr, 0), S_OK);
    }

    // Finished: deleted after submit, or moved to the sent items and read.
    ASSERT_EQ(m->FinishedMsg(0, static_cast<ULONG>(e1.size()), (LPENTRYID)e1.data()), S_OK);
    ASSERT_EQ(m->FinishedMsg(0, static_cast<ULONG>(e2.size()), (LPENTRYID)e2.data()), S_OK);
    open<IMessage>(m, e1, 0, MAPI_MESSAGE, MAPI_E_NOT_FOUND);
    // The ID from before the move still opens the message, now in Sent Items.
    auto done = open<IMessage>(m, e2, MAPI_MODIFY, MAPI_MESSAGE);
    EXPECT_EQ(getString(done.get(), PR_PARENT_ENTRYID), s.sent);
    LONG flags = getLong(done.get(), PR_MESSAGE_FLAGS);
    EXPECT_EQ(flags & (MSGFLAG_SUBMIT | MSGFLAG_UNSENT), 0);
    EXPECT_TRUE(flags & MSGFLAG_READ);
    EXPECT_TRUE(rowsOf(q, {PR_ENTRYID}, &keep_).empty());

    // SetReadFlag writes at once, without SaveChanges, and keeps the opener's save valid.
    ASSERT_EQ(done->SetReadFlag(CLEAR_READ_FLAG), S_OK);
    auto sent = open<IMAPIFolder>(m, s.sent, 0, MAPI_FOLDER);
    LPMAPITABLE ct = nullptr;
    ASSERT_EQ(sent->GetContentsTable(0, &ct), S_OK);
    R<IMAPITable> ctable(ct);
    auto crow = rowsOf(ct, {PR_MESSAGE_FLAGS}, &keep_);
    ASSERT_EQ(crow.size(), 1u);
    EXPECT_EQ(crow[0][0].Value.l & MSGFLAG_READ, 0);
    // The folder's unread count follows the flag at once: one message, now marked unread.
    EXPECT_EQ(getLong(sent.get(), PR_CONTENT_UNREAD), 1);
    EXPECT_EQ(setString(done.get(), PR_SUBJECT, "kept"), S_OK);
    // done was opened before the flag changed in the store. Unlike the property save in
    // TransactedMessages, that change does not make its copy stale, so no FORCE_SAVE is needed.
    EXPECT_EQ(done->SaveChanges(0), S_OK);
}

}  // namespace
