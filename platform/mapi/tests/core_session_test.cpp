// A session over the layer's own providers: a profile made as the suite's
// utility makes it (personal folders, personal address book, the suite's
// service), then the calls of the session and store objects of the
// messaging library, end to end.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "mapix.h"
#include "ntx_roots.h"
#include "provider.h"

using namespace ntx::mapi;

namespace {

// Gives each test its own directory and profile, both named after the test. MakeProfile is left to
// the test body because one test needs it twice with different settings.
class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
        dir = ntx::UserRoot() + "/session-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // mkdir fails on an existing directory, so the user root must not hold one left by an
        // earlier run of the same test.
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        profile = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    // Pairs with MAPIInitialize. Interfaces held in a test body's local Refs are released when the
    // body returns, which is before this runs.
    void TearDown() override { MAPIUninitialize(); }

    // Finds a service's UID by restricting the service table to rows whose name equals the given
    // one. If no row comes back, the test is marked as failed and an all-zero UID is returned.
    MAPIUID ServiceUid(IMsgServiceAdmin* svc, const char* name) {
        Ref<IMAPITable> t;
        EXPECT_EQ(svc->GetMsgServiceTable(0, t.put()), S_OK);
        SPropValue v{};
        v.ulPropTag = PR_SERVICE_NAME;
        v.Value.lpszA = const_cast<char*>(name);
        SRestriction r{};
        r.rt = RES_PROPERTY;
        r.res.resProperty = {RELOP_EQ, PR_SERVICE_NAME, &v};
        EXPECT_EQ(t->Restrict(&r, 0), S_OK);
        // With a single column set, the UID is at lpProps[0] below.
        SizedSPropTagArray(1, cols) = {1, {PR_SERVICE_UID}};
        EXPECT_EQ(t->SetColumns((LPSPropTagArray)&cols, 0), S_OK);
        LPSRowSet rows = nullptr;
        EXPECT_EQ(t->QueryRows(1, 0, &rows), S_OK);
        MAPIUID uid{};
        // The 16 bytes are copied out because the row's memory goes away with FreeProws.
        if (rows && rows->cRows == 1) std::memcpy(uid.ab, rows->aRow[0].lpProps[0].Value.bin.lpb, 16);
        else ADD_FAILURE() << "no service " << name;
        FreeProws(rows);
        return uid;
    }

    // CreateMsgService hands back no UID here, so the new service is looked up by name before it
    // is configured. The strings that props points to must live until this returns.
    void Install(IMsgServiceAdmin* svc, const char* name, std::vector<SPropValue> props) {
        ASSERT_EQ(svc->CreateMsgService((LPSTR)name, nullptr, 0, 0), S_OK);
        MAPIUID uid = ServiceUid(svc, name);
        ASSERT_EQ(svc->ConfigureMsgService(&uid, 0, 0, (ULONG)props.size(), props.data()), S_OK);
    }

    // As the utility's AddNewProfile and hrAddOrbService do.
    void MakeProfile(bool readOnlyStore = false) {
        Ref<IProfAdmin> admin;
        ASSERT_EQ(MAPIAdminProfiles(0, admin.put()), S_OK);
        // The result is ignored because there may be no such profile yet; on a second call in the
        // same test this removes the one made before.
        admin->DeleteProfile((LPSTR)profile.c_str(), 0);
        ASSERT_EQ(admin->CreateProfile((LPSTR)profile.c_str(), nullptr, 0, 0), S_OK);
        Ref<IMsgServiceAdmin> svc;
        ASSERT_EQ(admin->AdminServices((LPSTR)profile.c_str(), nullptr, 0, 0, svc.put()), S_OK);
        // Both paths depend only on the test's directory, so a profile made again refers to the
        // same files.
        pst = dir + "/user.pst";
        pab = dir + "/user.pab";
        std::vector<SPropValue> ms(4);
        ms[0].ulPropTag = PR_PST_PATH;
        ms[0].Value.lpszA = pst.data();
        ms[1].ulPropTag = PR_PST_REMEMBER_PW;
        ms[1].Value.b = 0;
        ms[2].ulPropTag = PR_PST_ENCRYPTION;
        ms[2].Value.ul = PSTF_NO_ENCRYPTION;
        ms[3].ulPropTag = PR_PST_OPEN_READONLY;
        // The one setting that differs between the two kinds of profile.
        ms[3].Value.b = readOnlyStore;
        Install(svc.get(), "MSPST MS", ms);
        std::vector<SPropValue> ab(2);
        ab[0].ulPropTag = PR_PAB_PATH;
        ab[0].Value.lpszA = pab.data();
        ab[1].ulPropTag = PR_PAB_DET_DIR_VIEW_BY;
        ab[1].Value.l = 0;
        Install(svc.get(), "MSPST AB", ab);
        std::vector<SPropValue> orb(2);
        orb[0].ulPropTag = PR_NORVEL_MAILBOX;
        // The identity test expects this value back as the display name of the session's own user.
        orb[0].Value.lpszA = const_cast<char*>("jsmith");
        orb[1].ulPropTag = PR_NORVEL_SECOND_VALUE;
        orb[1].Value.lpszA = const_cast<char*>("");
        Install(svc.get(), "Norvel Telvix", orb);
    }

    // The default store's entry ID, as the messaging library reads it.
    std::vector<BYTE> DefaultStore(IMAPISession* s) {
        Ref<IMAPITable> t;
        EXPECT_EQ(s->GetMsgStoresTable(0, t.put()), S_OK);
        // The order fixes the indexes used below: 1 is the display name, 2 the default flag, 3 the
        // entry ID.
        SizedSPropTagArray(4, cols) = {4, {PR_INSTANCE_KEY, PR_DISPLAY_NAME, PR_DEFAULT_STORE, PR_ENTRYID}};
        EXPECT_EQ(t->SetColumns((LPSPropTagArray)&cols, 0), S_OK);
        LPSRowSet rows = nullptr;
        EXPECT_EQ(t->QueryRows(10, 0, &rows), S_OK);
        std::vector<BYTE> eid;
        // The null check matters because a failed EXPECT above does not stop the function. With no
        // default store among the rows, the result stays empty.
        for (ULONG i = 0; rows && i < rows->cRows; ++i)
            if (rows->aRow[i].lpProps[2].Value.b) {
                EXPECT_STREQ(rows->aRow[i].lpProps[1].Value.lpszA, "Personal Folders");
                const SBinary& b = rows->aRow[i].lpProps[3].Value.bin;
                // Copied so that the ID outlives the row set freed below.
                eid.assign(b.lpb, b.lpb + b.cb);
            }
        FreeProws(rows);
        return eid;
    }

    // The paths are members because the property values made in MakeProfile point straight into
    // their characters.
    std::string dir, profile, pst, pab;
};

TEST_F(SessionTest, StoreFoldersAndEntriesThroughTheSession) {
    MakeProfile();
    Ref<IMAPISession> s;
    ASSERT_EQ(MAPILogonEx(0, (LPSTR)profile.c_str(), nullptr, 0x39 | MAPI_NO_MAIL, s.put()), S_OK);
    std::vector<BYTE> storeEid = DefaultStore(s.get());
    ASSERT_FALSE(storeEid.empty());
    Ref<IMsgStore> mdb;
    // Opened with MDB_WRITE because the folder-tree check that follows may have to create folders.
    ASSERT_EQ(s->OpenMsgStore(0, (ULONG)storeEid.size(), (LPENTRYID)storeEid.data(), nullptr, MDB_WRITE, mdb.put()),
              S_OK);
    ULONG n = 0;
    LPSPropValue vals = nullptr;
    ASSERT_EQ(HrValidateIPMSubtree(mdb.get(), MAPI_FULL_IPM_TREE, &n, &vals, nullptr), S_OK);
    ASSERT_NE(PpropFindProp(vals, n, PR_IPM_OUTBOX_ENTRYID), nullptr);
    // This points into vals, which therefore has to stay allocated until the last comparison with
    // the subtree is done.
    const SPropValue* subtree = PpropFindProp(vals, n, PR_IPM_SUBTREE_ENTRYID);
    ASSERT_NE(subtree, nullptr);

    // The store's folders open through the session by their entry IDs.
    ULONG type = 0;
    LPUNKNOWN obj = nullptr;
    ASSERT_EQ(s->OpenEntry(subtree->Value.bin.cb, (LPENTRYID)subtree->Value.bin.lpb, nullptr, MAPI_BEST_ACCESS, &type,
                           &obj),
              S_OK);
    EXPECT_EQ(type, (ULONG)MAPI_FOLDER);
    obj->Release();
    ULONG cb = 0;
    LPENTRYID inbox = nullptr;
    LPSTR explicitClass = nullptr;
    ASSERT_EQ(mdb->GetReceiveFolder((LPSTR) "IPM", 0, &cb, &inbox, &explicitClass), S_OK);
    // Starts as the opposite of the expected answer, so a call that succeeds without setting it is
    // caught. The second comparison gets the same effect from the FALSE left by the first.
    ULONG equal = TRUE;
    ASSERT_EQ(s->CompareEntryIDs(cb, inbox, subtree->Value.bin.cb, (LPENTRYID)subtree->Value.bin.lpb, 0, &equal), S_OK);
    EXPECT_FALSE(equal);
    ASSERT_EQ(s->CompareEntryIDs(cb, inbox, cb, inbox, 0, &equal), S_OK);
    EXPECT_TRUE(equal);
    // The store allocated both results of GetReceiveFolder, and the caller has to free them.
    MAPIFreeBuffer(inbox);
    MAPIFreeBuffer(explicitClass);
    MAPIFreeBuffer(vals);

    // The store object itself opens again by its own entry ID.
    ASSERT_EQ(s->OpenEntry((ULONG)storeEid.size(), (LPENTRYID)storeEid.data(), nullptr, 0, &type, &obj), S_OK);
    // The type is what tells the caller which interface came back, as OpenEntry returns a bare
    // IUnknown for stores and folders alike.
    EXPECT_EQ(type, (ULONG)MAPI_STORE);
    obj->Release();
}

TEST_F(SessionTest, AReadOnlyStoreOpensWithBestAccess) {
    MakeProfile();
    {
        // The store file exists once the store has been opened for writing.
        Ref<IMAPISession> s;
        ASSERT_EQ(MAPILogonEx(0, (LPSTR)profile.c_str(), nullptr, MAPI_EXTENDED | MAPI_NO_MAIL, s.put()), S_OK);
        std::vector<BYTE> eid = DefaultStore(s.get());
        Ref<IMsgStore> mdb;
        // The session and store references are dropped at the end of this block, before the
        // profile is replaced.
        ASSERT_EQ(s->OpenMsgStore(0, (ULONG)eid.size(), (LPENTRYID)eid.data(), nullptr, MDB_WRITE, mdb.put()), S_OK);
    }
    // Replaces the profile with one of the same name that points to the file just created, now
    // marked read-only.
    MakeProfile(true);
    Ref<IMAPISession> s;
    ASSERT_EQ(MAPILogonEx(0, (LPSTR)profile.c_str(), nullptr, MAPI_EXTENDED | MAPI_NO_MAIL, s.put()), S_OK);
    // Read again because the store now belongs to a newly made profile.
    std::vector<BYTE> eid = DefaultStore(s.get());
    Ref<IMsgStore> mdb;
    EXPECT_EQ(s->OpenMsgStore(0, (ULONG)eid.size(), (LPENTRYID)eid.data(), nullptr, MDB_WRITE, mdb.put()),
              E_ACCESSDENIED);
    // MAPI_BEST_ACCESS lets the provider settle for less than write access, so the open that was
    // refused with MDB_WRITE succeeds.
    ASSERT_EQ(s->OpenMsgStore(0, (ULONG)eid.size(), (LPENTRYID)eid.data(), nullptr, MAPI_BEST_ACCESS, mdb.put()), S_OK);
    LPSPropValue mask = nullptr;
    ASSERT_EQ(HrGetOneProp(mdb.get(), PR_STORE_SUPPORT_MASK, &mask), S_OK);
    // The granted level is visible only here, since the open itself returns plain S_OK.
    EXPECT_TRUE(mask->Value.ul & STORE_READONLY);
    MAPIFreeBuffer(mask);
    EXPECT_EQ(s->OpenMsgStore(0, (ULONG)eid.size(), (LPENTRYID)eid.data(), nullptr, MDB_WRITE, mdb.put()),
              E_ACCESSDENIED)
        << "the read-only store the session holds is not handed out for writing";
}

TEST_F(SessionTest, AddressBookAndIdentityThroughTheSession) {
    MakeProfile();
    Ref<IMAPISession> s;
    ASSERT_EQ(MAPILogonEx(0, (LPSTR)profile.c_str(), nullptr, MAPI_LOGON_UI | MAPI_NEW_SESSION | MAPI_EXTENDED |
                                                                  MAPI_NO_MAIL,
                          s.put()),
              S_OK);
    Ref<IAddrBook> ab, again;
    ASSERT_EQ(s->OpenAddressBook(0, nullptr, 0, ab.put()), S_OK);
    ASSERT_EQ(s->OpenAddressBook(0, nullptr, 0, again.put()), S_OK);
    // Compares pointers, so a second object with equal contents would fail.
    EXPECT_EQ(ab.get(), again.get()) << "one address book per session";
    ULONG type = 0;
    LPUNKNOWN root = nullptr;
    // An empty entry ID asks for the root container of the address book.
    ASSERT_EQ(ab->OpenEntry(0, nullptr, nullptr, MAPI_BEST_ACCESS, &type, &root), S_OK);
    EXPECT_EQ(type, (ULONG)MAPI_ABCONT);
    root->Release();
    ULONG cb = 0;
    LPENTRYID pabEid = nullptr;
    ASSERT_EQ(ab->GetPAB(&cb, &pabEid), S_OK);
    EXPECT_GT(cb, 0u) << "the profile has a personal address book";
    LPUNKNOWN pabObj = nullptr;
    // Opened through the session, not through ab, so the session must recognise from the ID alone
    // that it does not belong to a message store.
    ASSERT_EQ(s->OpenEntry(cb, pabEid, nullptr, MAPI_BEST_ACCESS, &type, &pabObj), S_OK)
        << "address-book entry IDs route to the address book";
    EXPECT_EQ(type, (ULONG)MAPI_ABCONT);
    pabObj->Release();
    MAPIFreeBuffer(pabEid);

    // Reuses cb and pabEid, which is why the earlier ID is freed first; from here on they hold the
    // user's own entry.
    ASSERT_EQ(s->QueryIdentity(&cb, &pabEid), S_OK);
    LPUNKNOWN me = nullptr;
    ASSERT_EQ(s->OpenEntry(cb, pabEid, nullptr, 0, &type, &me), S_OK);
    EXPECT_EQ(type, (ULONG)MAPI_MAILUSER);
    LPSPropValue name = nullptr;
    // The cast down from IUnknown relies on the object being a mail user, as the type just checked
    // reports.
    ASSERT_EQ(HrGetOneProp(static_cast<IMailUser*>(me), PR_DISPLAY_NAME, &name), S_OK);
    EXPECT_STREQ(name->Value.lpszA, "jsmith");
    MAPIFreeBuffer(name);
    me->Release();
    MAPIFreeBuffer(pabEid);
    ASSERT_EQ(s->Logoff(0, 0, 0), S_OK);
    // The Ref still keeps the session object alive after Logoff, but the call must fail even
    // though this session had already opened an address book.
    EXPECT_EQ(s->OpenAddressBook(0, nullptr, 0, again.put()), MAPI_E_END_OF_SESSION);
}

}  // namespace
