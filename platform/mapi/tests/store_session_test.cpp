// The providers as a session reaches them: a profile with a message store and
// a personal address book, logon, the stores table, OpenMsgStore with its
// access retry, entry routing by provider, the address book's PAB.
#include "mapitags.h"
#include "mapiutil.h"
#include "mapix.h"
#include "provider.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace ntx::mapi;

namespace {

// Takes a message store and an address book through the session layer, from a profile on disk to a
// logged-on session. makeProfile has to run before logon, which finds the profile by name, and
// storeEid then supplies the entry ID that OpenMsgStore needs. One test follows a saved message
// and an address book entry through the session's lookups; the other logs on twice to one store
// file, the second time read only. Both use the same profile name and the same file paths under
// root().
std::string root() {
    const char* r = std::getenv("NTX_USER_ROOT");
    return r ? r : "/tmp";
}

// MAPI is initialized and uninitialized around each test. The interfaces are held by locals of the
// test body, so they are released before TearDown runs.
class StoreSession : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(MAPIInitialize(nullptr), S_OK); }
    void TearDown() override { MAPIUninitialize(); }

    // A profile "Main" with the store (and optionally its read-only switch) and a PAB.
    void makeProfile(bool readOnly) {
        LPPROFADMIN pa = nullptr;
        ASSERT_EQ(MAPIAdminProfiles(0, &pa), S_OK);
        Ref<IProfAdmin> admin(pa);
        ASSERT_EQ(admin->CreateProfile(const_cast<LPSTR>("Main"), nullptr, 0, 0), S_OK);
        LPSERVICEADMIN sa = nullptr;
        ASSERT_EQ(admin->AdminServices(const_cast<LPSTR>("Main"), nullptr, 0, 0, &sa), S_OK);
        Ref<IMsgServiceAdmin> svc(sa);
        ASSERT_EQ(svc->CreateMsgService(const_cast<LPSTR>("MSPST MS"), nullptr, 0, 0), S_OK);
        ASSERT_EQ(svc->CreateMsgService(const_cast<LPSTR>("MSPST AB"), nullptr, 0, 0), S_OK);
        // CreateMsgService hands back no UID, yet ConfigureMsgService needs one, so the UIDs are
        // looked up in the service table by service name.
        LPMAPITABLE t = nullptr;
        ASSERT_EQ(svc->GetMsgServiceTable(0, &t), S_OK);
        Ref<IMAPITable> table(t);
        // The column order fixes the row layout used below: lpProps[0] is the name, lpProps[1] the
        // UID.
        SizedSPropTagArray(2, cols) = {2, {PR_SERVICE_NAME, PR_SERVICE_UID}};
        ASSERT_EQ(t->SetColumns(reinterpret_cast<LPSPropTagArray>(&cols), 0), S_OK);
        LPSRowSet rows = nullptr;
        ASSERT_EQ(t->QueryRows(10, 0, &rows), S_OK);
        std::string pst = root() + "/main.pst", pab = root() + "/main.pab";
        for (ULONG i = 0; i < rows->cRows; ++i) {
            std::string name = rows->aRow[i].lpProps[0].Value.lpszA;
            MAPIUID uid;
            std::memcpy(uid.ab, rows->aRow[i].lpProps[1].Value.bin.lpb, 16);
            SPropValue v[2] = {};
            // Counts the entries of v that are passed on: 2 for a read-only store, otherwise 1, so
            // the zeroed v[1] is never sent.
            ULONG n = 1;
            if (name == "MSPST MS") {
                v[0].ulPropTag = PR_PST_PATH;
                v[0].Value.lpszA = pst.data();
                if (readOnly) {
                    v[1].ulPropTag = PR_PST_OPEN_READONLY;
                    v[1].Value.b = 1;
                    n = 2;
                }
            } else {
                v[0].ulPropTag = PR_PAB_PATH;
                v[0].Value.lpszA = pab.data();
            }
            ASSERT_EQ(svc->ConfigureMsgService(&uid, 0, 0, n, v), S_OK) << name;
        }
        FreeProws(rows);
    }

    Ref<IMAPISession> logon() {
        LPMAPISESSION s = nullptr;
        // MAPI_NEW_SESSION avoids joining an existing shared session, so each logon works from the
        // profile as it is now. EXPECT is used because ASSERT can't return from a function with a
        // result; a failed logon yields an empty Ref.
        EXPECT_EQ(MAPILogonEx(0, const_cast<LPSTR>("Main"), nullptr, MAPI_EXTENDED | MAPI_NO_MAIL | MAPI_NEW_SESSION, &s),
                  S_OK);
        return Ref<IMAPISession>(s);
    }

    // The default store's entry ID from the stores table.
    std::string storeEid(IMAPISession* s) {
        LPMAPITABLE t = nullptr;
        EXPECT_EQ(s->GetMsgStoresTable(0, &t), S_OK);
        Ref<IMAPITable> table(t);
        SizedSPropTagArray(2, cols) = {2, {PR_ENTRYID, PR_DEFAULT_STORE}};
        EXPECT_EQ(t->SetColumns(reinterpret_cast<LPSPropTagArray>(&cols), 0), S_OK);
        LPSRowSet rows = nullptr;
        EXPECT_EQ(t->QueryRows(10, 0, &rows), S_OK);
        std::string eid;
        // The profile holds one store, so any other row count leaves the result empty. The bytes
        // are copied because FreeProws releases the row they sit in.
        if (rows && rows->cRows == 1)
            eid.assign(reinterpret_cast<char*>(rows->aRow[0].lpProps[0].Value.bin.lpb), rows->aRow[0].lpProps[0].Value.bin.cb);
        FreeProws(rows);
        return eid;
    }
};

TEST_F(StoreSession, StoreAndAddressBookThroughTheSession) {
    makeProfile(false);
    auto session = logon();
    ASSERT_TRUE(session);
    std::string se = storeEid(session.get());
    ASSERT_FALSE(se.empty());
    LPMDB m = nullptr;
    ASSERT_EQ(session->OpenMsgStore(0, static_cast<ULONG>(se.size()), (LPENTRYID)se.data(), nullptr, MDB_WRITE, &m), S_OK);
    // mdb owns the reference from here on; m stays usable as a plain pointer while mdb lives.
    Ref<IMsgStore> mdb(m);

    // The store answers its own entry ID and the special folders.
    LPSPropValue v = nullptr;
    ASSERT_EQ(HrGetOneProp(m, PR_ENTRYID, &v), S_OK);
    // The stores table and the opened store must give the same entry ID, byte for byte.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(v->Value.bin.lpb), v->Value.bin.cb), se);
    MAPIFreeBuffer(v);
    ULONG n = 0;
    LPSPropValue special = nullptr;
    // Asks for the full set of standard folders, creating those that are absent, and returns their
    // entry IDs as properties, which the loop searches by tag rather than by position.
    ASSERT_EQ(HrValidateIPMSubtree(m, MAPI_FULL_IPM_TREE, &n, &special, nullptr), S_OK);
    std::string outbox;
    for (ULONG i = 0; i < n; ++i)
        if (special[i].ulPropTag == PR_IPM_OUTBOX_ENTRYID)
            outbox.assign(reinterpret_cast<char*>(special[i].Value.bin.lpb), special[i].Value.bin.cb);
    MAPIFreeBuffer(special);
    ASSERT_FALSE(outbox.empty());

    // A message saved in the outbox opens through the session by its entry ID.
    ULONG type = 0;
    LPUNKNOWN unk = nullptr;
    ASSERT_EQ(m->OpenEntry(static_cast<ULONG>(outbox.size()), (LPENTRYID)outbox.data(), nullptr, MAPI_MODIFY, &type, &unk),
              S_OK);
    Ref<IMAPIFolder> folder(static_cast<IMAPIFolder*>(unk));
    LPMESSAGE msg = nullptr;
    ASSERT_EQ(folder->CreateMessage(nullptr, 0, &msg), S_OK);
    Ref<IMessage> message(msg);
    SPropValue subj{};
    subj.ulPropTag = PR_SUBJECT;
    subj.Value.lpszA = const_cast<LPSTR>("routed");
    ASSERT_EQ(msg->SetProps(1, &subj, nullptr), S_OK);
    // The message must be saved before it can be opened by entry ID. KEEP_OPEN_READWRITE keeps msg
    // usable for reading that ID afterwards.
    ASSERT_EQ(msg->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    ASSERT_EQ(HrGetOneProp(msg, PR_ENTRYID, &v), S_OK);
    std::string me(reinterpret_cast<char*>(v->Value.bin.lpb), v->Value.bin.cb);
    MAPIFreeBuffer(v);
    // The session gets nothing but the entry ID, so it has to work out from the ID which provider
    // to ask. Flags of 0 request read-only access.
    ASSERT_EQ(session->OpenEntry(static_cast<ULONG>(me.size()), (LPENTRYID)me.data(), nullptr, 0, &type, &unk), S_OK);
    EXPECT_EQ(type, MAPI_MESSAGE);
    Ref<IMessage> again(static_cast<IMessage*>(unk));
    ASSERT_EQ(HrGetOneProp(again.get(), PR_SUBJECT, &v), S_OK);
    EXPECT_STREQ(v->Value.lpszA, "routed");
    MAPIFreeBuffer(v);
    ULONG equal = 0;
    ASSERT_EQ(session->CompareEntryIDs(static_cast<ULONG>(me.size()), (LPENTRYID)me.data(), static_cast<ULONG>(me.size()),
                                       (LPENTRYID)me.data(), 0, &equal),
              S_OK);
    EXPECT_TRUE(equal);

    // The address book has the PAB, which resolves what it holds.
    LPADRBOOK a = nullptr;
    ASSERT_EQ(session->OpenAddressBook(0, nullptr, 0, &a), S_OK);
    Ref<IAddrBook> ab(a);
    ULONG cb = 0;
    LPENTRYID pabEid = nullptr;
    ASSERT_EQ(ab->GetPAB(&cb, &pabEid), S_OK);
    EXPECT_GT(cb, 0u);
    // The PAB must be opened before CreateOneOff, which reuses cb for the length of its own entry
    // ID.
    ASSERT_EQ(ab->OpenEntry(cb, pabEid, nullptr, MAPI_MODIFY, &type, &unk), S_OK);
    MAPIFreeBuffer(pabEid);
    EXPECT_EQ(type, MAPI_ABCONT);
    Ref<IABContainer> pab(static_cast<IABContainer*>(unk));
    LPENTRYID oneOff = nullptr;
    ASSERT_EQ(ab->CreateOneOff(const_cast<LPSTR>("Front Desk"), const_cast<LPSTR>("NORVEL"),
                               const_cast<LPSTR>("5550100@VOICE"), 0, &cb, &oneOff),
              S_OK);
    LPMAPIPROP entry = nullptr;
    // The one-off's entry ID serves as the template for the new entry, which joins the container
    // only at SaveChanges; without that save ResolveName would have nothing to find.
    ASSERT_EQ(pab->CreateEntry(cb, oneOff, CREATE_CHECK_DUP_STRICT, &entry), S_OK);
    MAPIFreeBuffer(oneOff);
    ASSERT_EQ(entry->SaveChanges(0), S_OK);
    entry->Release();
    LPADRLIST list = nullptr;
    ASSERT_EQ(MAPIAllocateBuffer(CbNewADRLIST(1), reinterpret_cast<void**>(&list)), S_OK);
    list->cEntries = 1;
    // The property array needs an allocation of its own, not one chained to the list: ResolveName
    // may free and replace it, and FreePadrlist frees each array separately.
    ASSERT_EQ(MAPIAllocateBuffer(sizeof(SPropValue), reinterpret_cast<void**>(&list->aEntries[0].rgPropVals)), S_OK);
    list->aEntries[0].cValues = 1;
    list->aEntries[0].rgPropVals[0].ulPropTag = PR_DISPLAY_NAME;
    DupString("front", list->aEntries[0].rgPropVals, &list->aEntries[0].rgPropVals[0].Value.lpszA);
    // "front" has to match "Front Desk" despite the difference in case and length. Without
    // MAPI_DIALOG, an ambiguous or unknown name gives an error, not a prompt.
    ASSERT_EQ(ab->ResolveName(0, 0, nullptr, list), S_OK);
    // A resolved row carries more properties than the single name put in, so the address is
    // searched for by tag up to the updated cValues.
    bool found = false;
    for (ULONG i = 0; i < list->aEntries[0].cValues; ++i)
        if (list->aEntries[0].rgPropVals[i].ulPropTag == PR_EMAIL_ADDRESS)
            found = std::string(list->aEntries[0].rgPropVals[i].Value.lpszA) == "5550100@VOICE";
    EXPECT_TRUE(found);
    FreePadrlist(list);
    EXPECT_EQ(session->Logoff(0, 0, 0), S_OK);
}

TEST_F(StoreSession, ReadOnlyStoreIsOpenedWithBestAccess) {
    makeProfile(false);
    {
        auto first = logon();  // lays the store file out
        std::string se = storeEid(first.get());
        LPMDB m = nullptr;
        ASSERT_EQ(first->OpenMsgStore(0, static_cast<ULONG>(se.size()), (LPENTRYID)se.data(), nullptr, MDB_WRITE, &m),
                  S_OK);
        // This m has no Ref around it, so it is released by hand before the logoff. The session
        // itself is released at the end of the block, before its profile is deleted.
        m->Release();
        first->Logoff(0, 0, 0);
    }
    // The same profile switched to read only.
    LPPROFADMIN pa = nullptr;
    ASSERT_EQ(MAPIAdminProfiles(0, &pa), S_OK);
    Ref<IProfAdmin> admin(pa);
    // makeProfile creates "Main" anew, so the old profile must go first. The store path stays the
    // same, which lets the read-only logon find the file laid out above.
    ASSERT_EQ(admin->DeleteProfile(const_cast<LPSTR>("Main"), 0), S_OK);
    makeProfile(true);
    auto session = logon();
    std::string se = storeEid(session.get());
    LPMDB m = nullptr;
    // An explicit request for write access is refused outright, not quietly lowered to read
    // access.
    EXPECT_EQ(session->OpenMsgStore(0, static_cast<ULONG>(se.size()), (LPENTRYID)se.data(), nullptr, MDB_WRITE, &m),
              E_ACCESSDENIED);
    // MAPI_BEST_ACCESS leaves the level to the provider, so the same store now opens read only.
    ASSERT_EQ(session->OpenMsgStore(0, static_cast<ULONG>(se.size()), (LPENTRYID)se.data(), nullptr, MAPI_BEST_ACCESS,
                                    &m),
              S_OK);
    Ref<IMsgStore> mdb(m);
    LPSPropValue v = nullptr;
    ASSERT_EQ(HrGetOneProp(m, PR_STORE_SUPPORT_MASK, &v), S_OK);
    // S_OK doesn't tell the caller which access was granted; this bit in the support mask does.
    EXPECT_TRUE(v->Value.ul & STORE_READONLY);
    MAPIFreeBuffer(v);
    ULONG cb = 0;
    LPENTRYID inbox = nullptr;
    ASSERT_EQ(m->GetReceiveFolder(const_cast<LPSTR>("IPM"), 0, &cb, &inbox, nullptr), S_OK);
    ULONG type = 0;
    LPUNKNOWN unk = nullptr;
    // MAPI_DEFERRED_ERRORS would allow the provider to report the failure on a later call; the
    // test expects the refusal at the open itself.
    EXPECT_EQ(m->OpenEntry(cb, inbox, nullptr, MAPI_MODIFY | MAPI_DEFERRED_ERRORS, &type, &unk), MAPI_E_NO_ACCESS);
    MAPIFreeBuffer(inbox);
    session->Logoff(0, 0, 0);
}

}  // namespace
