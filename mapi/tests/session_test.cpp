// The session and store objects against the real messaging layer: logon and
// identity, the stores query, special folders, the folder walk, folder and
// message operations, with faults injected where the layer would not fail.
#include "AddrBook.h"
#include "ClientFolder.h"
#include "OrbSession.h"

#include <mapiutil.h>
#include <ntx_mapi_testing.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace mt = ntx::mapi::testing;

namespace {

// A null result from getenv must not reach std::string, whose construction from a null pointer is
// undefined, so an unset NTX_USER_ROOT falls back to /tmp. The store and address book paths in
// MakeProfile are built on this.
std::string Root() {
    const char* r = std::getenv("NTX_USER_ROOT");
    return r ? r : "/tmp";
}

// A profile "Orb" with two stores (the second the default, optionally read
// only) and a personal address book; the mailbox gives the identity.
class SessionTest : public ::testing::Test {
protected:
    // Profiles and faults live in the messaging layer, not in the fixture, so both are cleared
    // before a test makes its own profile "Orb". An armed fault left over from another test would
    // otherwise hit the first matching call here.
    void SetUp() override {
        ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
        mt::DeleteAllProfiles();
        mt::ClearFaults();
    }
    // MAPIUninitialize balances the MAPIInitialize of SetUp. Sessions in the tests are locals of
    // the test body, so they are already destroyed when this runs.
    void TearDown() override {
        mt::ClearFaults();
        MAPIUninitialize();
    }
    // The empty mailbox is a case of its own: the tests use it for a profile without the mail
    // service. A failed assertion in here leaves only this helper, and the calling test goes on to
    // its own Logon check.
    void MakeProfile(const std::string& mailbox, bool secondReadOnly = false) {
        mt::ProfileSpec spec;
        spec.name = "Orb";
        spec.storePaths = {Root() + "/archive.pst", Root() + "/main.pst"};
        // Index into storePaths: main.pst is the default store and archive.pst, at 0, is the other
        // one.
        spec.defaultStore = 1;
        // The store made read only is index 0, the archive, so the default store stays writable
        // and Store(s, false) is the way to reach the read-only one.
        if (secondReadOnly) spec.readOnlyStores = {0};
        spec.pabPath = Root() + "/orb.pab";
        spec.mailbox = mailbox;
        ASSERT_EQ(mt::MakeProfile(spec), S_OK);
    }
    // The store whose default flag is as asked, from an open query.
    CClientStore* Store(COrbSession& s, bool wantDefault) {
        // A logged-on session is needed here. When the query fails the count is 0, the loop is
        // skipped and the caller gets nullptr.
        int n = s.StartQueryStores();
        for (int i = 0; i < n; ++i) {
            CClientStore* st = s.GetClientStore((HWND)NULL, i);
            // The flag is turned into a bool by the comparison with 0 before it is matched, so a
            // nonzero value other than 1 still counts as default.
            if (st && (st->IsDefaultStore() != 0) == wantDefault) {
                // The query is closed on both ways out. The store returned stays usable after
                // that, and the caller owns its reference and must Release it.
                s.EndQueryStores();
                return st;
            }
            // A store that does not match was opened all the same, so its reference is given back
            // before the next index is tried.
            if (st) st->Release();
        }
        s.EndQueryStores();
        return nullptr;
    }
};

// Runs one session through its whole life: identity after Logon, two stores opened by index inside
// a query, then the state after EndQueryStores and after Logoff. The order matters, since
// GetClientStore gives a store only while a query is open.
TEST_F(SessionTest, LogonReadsTheIdentityAndFindsEveryStoreWithItsSpecialFolders) {
    MakeProfile("jsmith");
    COrbSession s;
    ASSERT_TRUE(s.Logon(nullptr, "Orb"));
    EXPECT_EQ(s.GetLastError(), 0u);
    EXPECT_STREQ(s.m_strIdentityName, "jsmith");
    EXPECT_NE(s.m_IdentityEID.cb, 0u);
    ASSERT_NE(s.m_pAddrBook, nullptr);
    EXPECT_NE(s.m_pAddrBook->m_pAddrBook, nullptr);

    ASSERT_EQ(s.StartQueryStores(), 2);
    EXPECT_EQ(s.GetCountStore(), 2u);
    // Out-of-range indexes give nothing and leave the last error alone.
    EXPECT_EQ(s.GetClientStore((HWND)NULL, -1), nullptr);
    EXPECT_EQ(s.GetClientStore((HWND)NULL, 2), nullptr);
    EXPECT_EQ(s.GetLastError(), 0u);
    int defaults = 0;
    for (int i = 0; i < 2; ++i) {
        // The cast picks the CWnd* overload, while the other calls in this test go through the
        // HWND one.
        CClientStore* st = s.GetClientStore((CWnd*)nullptr, i);
        ASSERT_NE(st, nullptr);
        // The caller holds the only reference, which is why the Release at the end of the loop
        // body must return 0.
        EXPECT_EQ(st->m_ulRefCount, 1u);
        EXPECT_NE(st->m_StoreEID.cb, 0u);
        EXPECT_FALSE(st->GetStoreTitle().IsEmpty());
        // The loop relies on the slot constants being consecutive. EID_INBOX has to lie outside
        // this range, because the check below expects that slot to be empty in the store that is
        // not the default.
        for (int k = CClientStore::EID_IPM_SUBTREE; k <= CClientStore::EID_WASTEBASKET; ++k)
            EXPECT_NE(st->GetSpecialEID(k)->cb, 0u) << "slot " << k;
        // Only the default store knows its inbox.
        EXPECT_EQ(st->GetSpecialEID(CClientStore::EID_INBOX)->cb != 0, st->IsDefaultStore() != 0);
        EXPECT_TRUE(st->GetSupportMask() & STORE_MODIFY_OK);
        defaults += st->IsDefaultStore() ? 1 : 0;
        EXPECT_EQ(st->GetLastError(), 0u);
        EXPECT_EQ(st->Release(), 0u);
    }
    EXPECT_EQ(defaults, 1);
    EXPECT_TRUE(s.EndQueryStores());
    EXPECT_EQ(s.GetClientStore((HWND)NULL, 0), nullptr) << "no query open";
    EXPECT_TRUE(s.Logoff());
    // Logoff itself must clear these fields; the destructor has not run yet when they are read.
    EXPECT_EQ(s.m_pSession, nullptr);
    EXPECT_EQ(s.m_pAddrBook, nullptr);
    EXPECT_EQ(s.m_IdentityEID.cb, 0u);
}

// Each block has its own session, so an error code or a half-finished logon from one case cannot
// colour the next. An injected fault is armed just before the call that should meet it.
TEST_F(SessionTest, LogonFailuresAndIdentityWithoutTheMailService) {
    MakeProfile("");
    {
        // No mail service: logged on, no name, the profile's entry kept.
        COrbSession s;
        ASSERT_TRUE(s.Logon(nullptr, "Orb"));
        EXPECT_TRUE(s.m_strIdentityName.IsEmpty());
        EXPECT_NE(s.m_IdentityEID.cb, 0u);
        EXPECT_EQ(s.GetLastError(), 0u);
    }
    {
        COrbSession s;
        mt::InjectFault("QueryIdentity", 1, MAPI_E_CALL_FAILED);
        // A failing identity query does not fail the logon: the session is usable, and only the
        // error code and the empty entry ID tell of it.
        ASSERT_TRUE(s.Logon(nullptr, "Orb"));
        EXPECT_EQ(s.GetLastError(), (ULONG)ORB_ERR_QUERY_IDENTITY);
        EXPECT_EQ(s.m_IdentityEID.cb, 0u);
    }
    {
        // A cancel leaves the code as it was; another failure sets 3.
        COrbSession s;
        // 77 is an arbitrary marker. Starting from 0 would not show whether a cancel leaves the
        // code alone or resets it.
        s.m_ulLastError = 77;
        mt::InjectFault("MAPILogonEx", 1, MAPI_E_USER_CANCEL);
        EXPECT_FALSE(s.Logon(nullptr, "Orb"));
        EXPECT_EQ(s.GetLastError(), 77u);
        // The same object is used again after the cancel, so a failed Logon must leave it in a
        // state from which another can be tried.
        mt::InjectFault("MAPILogonEx", 1, MAPI_E_LOGON_FAILED);
        EXPECT_FALSE(s.Logon(nullptr, "Orb"));
        EXPECT_EQ(s.GetLastError(), (ULONG)ORB_ERR_LOGON);
        EXPECT_EQ(s.m_pSession, nullptr);
    }
    {
        COrbSession s;
        // SetUp has already initialized MAPI, so the call that fails here is the one Logon makes
        // for itself. m_bMapiInitialized must then stay false, as there is nothing for the session
        // to undo.
        mt::InjectFault("MAPIInitialize", 1, MAPI_E_CALL_FAILED);
        EXPECT_FALSE(s.Logon(nullptr, "Orb"));
        EXPECT_EQ(s.GetLastError(), (ULONG)ORB_ERR_MAPI_INITIALIZE);
        EXPECT_FALSE(s.m_bMapiInitialized);
    }
    {
        COrbSession s;
        ASSERT_TRUE(s.Logon(nullptr, "Orb"));
        mt::InjectFault("GetMsgStoresTable", 1, MAPI_E_CALL_FAILED);
        EXPECT_EQ(s.StartQueryStores(), 0);
        EXPECT_EQ(s.GetLastError(), (ULONG)ORB_ERR_STORES_TABLE);
        // The fault is armed before the query starts but is met only in GetClientStore.
        // StartQueryStores still reports 2, which shows that counting the stores does not open
        // them.
        mt::InjectFault("OpenMsgStore", 1, MAPI_E_CALL_FAILED);
        ASSERT_EQ(s.StartQueryStores(), 2);
        EXPECT_EQ(s.GetClientStore((HWND)NULL, 0), nullptr);
        EXPECT_EQ(s.GetLastError(), (ULONG)ORB_ERR_OPEN_STORE);
        s.EndQueryStores();
    }
}

// Opens the stores once with write access, then makes the profile again with the archive read only
// and expects it to open all the same, with its support mask telling the difference.
TEST_F(SessionTest, AStoreRefusingWriteAccessIsOpenedWithBestAccess) {
    MakeProfile("jsmith");
    {
        // The first opening creates the store files.
        COrbSession first;
        ASSERT_TRUE(first.Logon(nullptr, "Orb"));
        // Both values are needed to have the archive and the default store opened, since Store
        // returns one of the two at a time.
        for (bool d : {false, true}) {
            CClientStore* st = Store(first, d);
            ASSERT_NE(st, nullptr);
            st->Release();
        }
    }
    // The block above has ended, so its session is gone before the profile is made a second time.
    MakeProfile("jsmith", /*secondReadOnly=*/true);
    COrbSession s;
    ASSERT_TRUE(s.Logon(nullptr, "Orb"));
    CClientStore* st = Store(s, false);
    ASSERT_NE(st, nullptr);
    EXPECT_TRUE(st->GetSupportMask() & STORE_READONLY);
    // Special folders must be found without write access too, so a read-only store still has its
    // subtree entry ID.
    EXPECT_NE(st->GetSpecialEID(CClientStore::EID_IPM_SUBTREE)->cb, 0u);
    st->Release();
    // The same refusal injected on a writable store.
    mt::InjectFault("OpenMsgStore", 1, E_ACCESSDENIED);
    st = Store(s, true);
    ASSERT_NE(st, nullptr);
    EXPECT_FALSE(st->GetSupportMask() & STORE_READONLY);
    st->Release();
}

// Records every folder handed to it; each folder's item is its index + 1.
struct Recorder : CProcessNode {
    // The parent and after items are kept as they were passed in, so the tests can check how the
    // walk nests folders and chains siblings.
    struct Call {
        HTREEITEM parent, after;
        std::string name;
    };
    std::vector<Call> calls;
    std::string skip;  // the folder whose subfolders are not wanted
    // The item returned is the number of calls so far, counted after this one is stored: the first
    // folder gives 1, the third gives 3. Starting at 1 keeps a recorded item apart from NULL,
    // which means that the subfolders are not wanted. The item can therefore be turned back into
    // an index by subtracting 1.
    HTREEITEM Process(HTREEITEM parent, HTREEITEM after, const char* name, SBinary* eid, CClientStore* st) override {
        EXPECT_NE(eid, nullptr);
        EXPECT_NE(st, nullptr);
        calls.push_back({parent, after, name});
        // The refused folder has already been recorded, so it still shows in Names and still uses
        // up a number.
        if (skip == name) return NULL;
        return (HTREEITEM)(ULONG_PTR)calls.size();
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> v;
        for (auto& c : calls) v.push_back(c.name);
        return v;
    }
};

// The entry ID of the IPM subtree's child of that name.
static SBinary* ChildEID(CClientFolder& parent, const std::string& name, SRowSet** keep) {
    // Looks at direct children only; a folder deeper down is not found.
    for (ULONG i = 0; i < parent.GetSubFolderCount(); ++i) {
        SRowSet* row = nullptr;
        if (!parent.GetOneSubFolder((int)i, &row)) return nullptr;
        // The code relies on the row's column order: entry ID at 0, display name at 1. The tag is
        // checked before the string is read, because MAPI can put an error value in a column whose
        // property is missing.
        if (row->cRows == 1 && row->aRow[0].lpProps[1].ulPropTag == PR_DISPLAY_NAME &&
            name == row->aRow[0].lpProps[1].Value.lpszA) {
            *keep = row;
            // The result points into the row, so the caller must not free keep until it has
            // finished with the entry ID.
            return &row->aRow[0].lpProps[0].Value.bin;
        }
        FreeProws(row);
    }
    // keep is left untouched when there is no match, so a caller that set it to null can tell
    // whether there is a row to free.
    return nullptr;
}

// Builds a small tree with one nested folder, then walks it four times: plainly, with one folder
// refused, with sorting failing, and with sorting switched off in the support mask.
TEST_F(SessionTest, FolderWalkSortsByNameNestsAndSkipsWhatTheCallerRefuses) {
    MakeProfile("jsmith");
    COrbSession s;
    ASSERT_TRUE(s.Logon(nullptr, "Orb"));
    CClientStore* st = Store(s, true);
    ASSERT_NE(st, nullptr);
    SBinary* top = st->GetSpecialEID(CClientStore::EID_IPM_SUBTREE);
    ASSERT_TRUE(st->AddFolder(top, "zeta"));
    ASSERT_TRUE(st->AddFolder(top, "Alpha"));
    ASSERT_TRUE(st->AddFolder(top, "Alpha")) << "an existing folder is opened";
    {
        CClientFolder root(st, top);
        SRowSet* keep = nullptr;
        SBinary* alpha = ChildEID(root, "Alpha", &keep);
        ASSERT_NE(alpha, nullptr);
        ASSERT_TRUE(st->AddFolder(alpha, "inner"));
        // Freed only after AddFolder, because alpha points into this row.
        FreeProws(keep);
    }

    Recorder rec;
    ASSERT_TRUE(st->FindAllFolders(&rec, TVI_ROOT));
    std::vector<std::string> names = rec.Names();
    // Alpha comes before its child, and the child's parent is Alpha's item.
    auto at = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
    // at gives names.size() for a missing name. This check has to stop the test before that value
    // is used as an index into calls.
    ASSERT_LT(at("inner"), (long)names.size());
    // The walk goes down before it goes on: a folder's children are reported before its next
    // sibling.
    EXPECT_EQ(at("inner"), at("Alpha") + 1);
    // An item is the index plus 1, so with Alpha at index 0 the parent expected here is item 1.
    EXPECT_EQ(rec.calls[at("inner")].parent, (HTREEITEM)(ULONG_PTR)(at("Alpha") + 1));
    EXPECT_EQ(rec.calls[at("inner")].after, TVI_FIRST);
    EXPECT_EQ(rec.calls[0].after, TVI_FIRST);
    EXPECT_EQ(rec.calls[0].parent, TVI_ROOT);
    // Top-level names ascending without regard to case; each after the one before.
    std::vector<std::string> top_;
    // prev is the item of the last top-level folder. Nested folders have another parent and are
    // passed over, so they do not break the chain of siblings.
    HTREEITEM prev = TVI_FIRST;
    for (size_t i = 0; i < rec.calls.size(); ++i)
        if (rec.calls[i].parent == TVI_ROOT) {
            EXPECT_EQ(rec.calls[i].after, prev);
            prev = (HTREEITEM)(ULONG_PTR)(i + 1);
            top_.push_back(rec.calls[i].name);
        }
    for (size_t i = 1; i < top_.size(); ++i) EXPECT_LE(strcasecmp(top_[i - 1].c_str(), top_[i].c_str()), 0);

    Recorder skipping;
    skipping.skip = "Alpha";
    ASSERT_TRUE(st->FindAllFolders(&skipping, TVI_ROOT));
    std::vector<std::string> n2 = skipping.Names();
    EXPECT_EQ(std::find(n2.begin(), n2.end(), "inner"), n2.end());
    // Only "inner" is missing, since Alpha itself is still recorded. The difference of 1 depends
    // on Alpha having a single subfolder.
    EXPECT_EQ(n2.size(), names.size() - 1);

    // The store refuses sorting: code 48, the walk still goes on.
    mt::InjectFault("SortTable", 1, MAPI_E_NO_SUPPORT, /*every=*/true);
    Recorder unsorted;
    EXPECT_TRUE(st->FindAllFolders(&unsorted, TVI_ROOT));
    EXPECT_EQ(unsorted.calls.size(), names.size());
    // The walk succeeds and the code still stays behind, so here a nonzero last error does not
    // mean that the call failed.
    EXPECT_EQ(st->GetLastError(), (ULONG)ORB_ERR_SORT_NO_SUPPORT);
    // Without STORE_SORT_OK no SortTable call is made at all.
    st->m_ulLastError = 0;
    st->m_ulSupportMask &= ~STORE_SORT_OK;
    Recorder noSort;
    // The SortTable fault is still armed for every call, so a single attempt to sort would set the
    // code again. The 0 below is therefore proof that none was made.
    EXPECT_TRUE(st->FindAllFolders(&noSort, TVI_ROOT));
    EXPECT_EQ(st->GetLastError(), 0u);
    st->Release();
}

// The guard on special folders is tried first, for renaming and both ways of deleting. Ordinary
// folders then go through rename, move and removal, and the last block checks where they ended up.
TEST_F(SessionTest, SpecialFoldersAreNeitherRenamedNorDeletedOthersAre) {
    MakeProfile("jsmith");
    COrbSession s;
    ASSERT_TRUE(s.Logon(nullptr, "Orb"));
    CClientStore* st = Store(s, true);
    ASSERT_NE(st, nullptr);
    SBinary* top = st->GetSpecialEID(CClientStore::EID_IPM_SUBTREE);
    IMAPIFolder* topFolder = nullptr;
    ASSERT_TRUE(st->GetFolderObject(top, &topFolder));
    for (int k = 0; k < CClientStore::EID_SPECIAL_COUNT; ++k) {
        EXPECT_FALSE(st->RenameFolder(st->GetSpecialEID(k), "x")) << k;
        EXPECT_FALSE(st->DeleteFolder(st->GetSpecialEID(k), topFolder, 0, nullptr)) << k;
        // The third argument chooses the way of deleting: 1 moves the folder to the deleted items
        // under the name given, 0 removes it and needs no name. The guard must hold for both.
        EXPECT_FALSE(st->DeleteFolder(st->GetSpecialEID(k), topFolder, 1, (char*)"x")) << k;
    }
    ASSERT_TRUE(st->AddFolder(top, "Projects"));
    ASSERT_TRUE(st->AddFolder(top, "Old"));
    {
        CClientFolder root(st, top);
        SRowSet* keep = nullptr;
        SBinary* projects = ChildEID(root, "Projects", &keep);
        ASSERT_NE(projects, nullptr);
        EXPECT_TRUE(st->RenameFolder(projects, "Plans"));
        FreeProws(keep);
    }
    {
        // A fresh CClientFolder is made for each stage, so the lookups do not depend on how an
        // older one shows the changes.
        CClientFolder root(st, top);
        SRowSet* keep = nullptr;
        EXPECT_EQ(ChildEID(root, "Projects", &keep), nullptr);
        SBinary* plans = ChildEID(root, "Plans", &keep);
        ASSERT_NE(plans, nullptr);
        // Into the deleted items under a new name.
        EXPECT_TRUE(st->DeleteFolder(plans, topFolder, 1, (char*)"Plans 1"));
        // ChildEID overwrites keep on its next match, so this row has to be freed before "Old" is
        // looked up.
        FreeProws(keep);
        SBinary* old = ChildEID(root, "Old", &keep);
        ASSERT_NE(old, nullptr);
        EXPECT_TRUE(st->DeleteFolder(old, &root, 0, nullptr));
        FreeProws(keep);
    }
    {
        CClientFolder root(st, top);
        SRowSet* keep = nullptr;
        EXPECT_EQ(ChildEID(root, "Plans", &keep), nullptr);
        EXPECT_EQ(ChildEID(root, "Old", &keep), nullptr);
        CClientFolder bin(st, st->GetSpecialEID(CClientStore::EID_WASTEBASKET));
        // The constructor has no return value, so IsValid is the way to learn whether the folder
        // was opened.
        ASSERT_TRUE(bin.IsValid());
        SBinary* moved = ChildEID(bin, "Plans 1", &keep);
        EXPECT_NE(moved, nullptr);
        // The lookup is checked with EXPECT, so a miss gets this far with keep still null.
        if (keep) FreeProws(keep);
    }
    // Opening something that is not a folder: the store's own entry.
    IMAPIFolder* f = nullptr;
    EXPECT_FALSE(st->GetFolderObject(nullptr, &f));
    EXPECT_EQ(f, nullptr);
    topFolder->Release();
    st->Release();
}

// Adds three recipients in mixed order and case to a new message in the outbox, then reads them
// back through GetRecipientAdrlist.
TEST_F(SessionTest, RecipientsOfAMessageComeSortedByDisplayName) {
    MakeProfile("jsmith");
    COrbSession s;
    ASSERT_TRUE(s.Logon(nullptr, "Orb"));
    CClientStore* st = Store(s, true);
    ASSERT_NE(st, nullptr);
    IMAPIFolder* outbox = nullptr;
    ASSERT_TRUE(st->GetFolderObject(st->GetSpecialEID(CClientStore::EID_OUTBOX), &outbox));
    IMessage* msg = nullptr;
    ASSERT_EQ(outbox->CreateMessage(nullptr, 0, &msg), S_OK);
    const char* names[] = {"Zoe", "adam", "Mia"};
    LPADRLIST list = nullptr;
    ASSERT_EQ(MAPIAllocateBuffer(CbNewADRLIST(3), (void**)&list), S_OK);
    list->cEntries = 3;
    for (int i = 0; i < 3; ++i) {
        LPSPropValue v = nullptr;
        // Each entry's property array needs its own allocation, because FreePadrlist frees them
        // one by one and then the list. The strings are literals and are not freed with them.
        ASSERT_EQ(MAPIAllocateBuffer(4 * sizeof(SPropValue), (void**)&v), S_OK);
        v[0].ulPropTag = PR_DISPLAY_NAME;
        v[0].Value.lpszA = (LPSTR)names[i];
        v[1].ulPropTag = PR_RECIPIENT_TYPE;
        v[1].Value.l = i + 1;
        v[2].ulPropTag = PR_ADDRTYPE;
        v[2].Value.lpszA = (LPSTR)"NORVEL";
        v[3].ulPropTag = PR_EMAIL_ADDRESS;
        v[3].Value.lpszA = (LPSTR)"5551234@FAX";
        list->aEntries[i].cValues = 4;
        list->aEntries[i].rgPropVals = v;
    }
    ASSERT_EQ(msg->ModifyRecipients(0, list), S_OK);
    FreePadrlist(list);
    ADRLIST* got = nullptr;
    ASSERT_TRUE(st->GetRecipientAdrlist(msg, &got));
    ASSERT_EQ(got->cEntries, 3u);
    // The order ignores case. By character code it would be "Mia", "Zoe", "adam", as capitals come
    // before small letters.
    const char* want[] = {"adam", "Mia", "Zoe"};
    for (int i = 0; i < 3; ++i) {
        // Four properties went in but six come back: the reader returns a fixed set of columns, so
        // properties can be found by position, the name at 0 and the address type at 3.
        ASSERT_EQ(got->aEntries[i].cValues, 6u);
        EXPECT_EQ(got->aEntries[i].rgPropVals[0].ulPropTag, PR_DISPLAY_NAME);
        EXPECT_STREQ(got->aEntries[i].rgPropVals[0].Value.lpszA, want[i]);
        EXPECT_EQ(got->aEntries[i].rgPropVals[3].ulPropTag, PR_ADDRTYPE);
    }
    FreePadrlist(got);
    msg->Release();
    outbox->Release();
    st->Release();
}

// The first half works on a session that has not logged on: copying and freeing entry IDs need
// none, comparing them does.
TEST_F(SessionTest, EntryIdCopiesAndComparison) {
    MakeProfile("jsmith");
    COrbSession s;
    BYTE bytes[] = {1, 2, 3};
    SBinary from = {3, bytes}, to = {};
    ASSERT_TRUE(s.CopyEntryID(&to, &from));
    EXPECT_EQ(to.cb, 3u);
    // The copy must have its own memory; sharing the bytes would have FreeEntryID free an array on
    // the stack.
    EXPECT_NE(to.lpb, bytes);
    EXPECT_EQ(memcmp(to.lpb, bytes, 3), 0);
    s.FreeEntryID(&to);
    EXPECT_EQ(to.cb, 0u);
    EXPECT_EQ(to.lpb, nullptr);
    SBinary empty = {0, nullptr};
    // Copying an empty entry ID counts as success and gives an empty one, with no allocation to
    // free.
    EXPECT_TRUE(s.CopyEntryID(&to, &empty));
    EXPECT_EQ(to.lpb, nullptr);
    EXPECT_TRUE(s.IsBadEID(nullptr));
    // Even the same pointer passed twice is not the same without a session, so a false answer here
    // does not prove that two entry IDs differ.
    EXPECT_FALSE(s.IsSameEID(&from, &from)) << "no session to compare with";

    ASSERT_TRUE(s.Logon(nullptr, "Orb"));
    CClientStore* st = Store(s, true);
    ASSERT_NE(st, nullptr);
    EXPECT_TRUE(s.IsSameEID(st->GetSpecialEID(0), st->GetSpecialEID(0)));
    EXPECT_FALSE(s.IsSameEID(st->GetSpecialEID(0), st->GetSpecialEID(1)));
    EXPECT_FALSE(s.IsSameEID(st->GetSpecialEID(0), nullptr));
    st->Release();

    SRowSet* rows = nullptr;
    ASSERT_TRUE(s.GetProfileTable(&rows));
    ASSERT_NE(rows, nullptr);
    // SetUp removed the other profiles, so "Orb" is the single row.
    EXPECT_EQ(rows->cRows, 1u);
    FreeProws(rows);
}

}  // namespace
