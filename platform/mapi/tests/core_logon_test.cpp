// Profiles, message services, profile sections and logon: the profile
// database's rules, the service catalogue and configuration checks, the
// logon cases, the session's tables, identity and entry routing (over a
// stand-in store provider).
#include <gtest/gtest.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "mapix.h"
#include "mailstart.h"
#include "ntx_mapi_testing.h"
#include "ntx_roots.h"
#include "propobject.h"
#include "provider.h"
#include "windows.h"

using namespace ntx::mapi;

namespace {

// Opened twice by ProfileSectionsPersistAndNameTheirProfile, first to write and then to read back.
const MAPIUID kOrbSection = {{0x7E, 0x22, 0x4D, 0x60, 0x73, 0x2D, 0x11, 0xD0, 0x91, 0x32, 0x00, 0x80, 0x5F, 0x0E,
                              0x72, 0x3E}};

// A stand-in message store: its properties, the IID_INtxStore side, and
// the read-only rule of the real one.
class FakeStore : public PropObject<IMsgStore> {
public:
    // Takes name and entry ID from the service context, so a test can compare PR_ENTRYID with what
    // the session's stores table lists. The writable flag decides both the property object's
    // access and the support mask.
    FakeStore(const ServiceContext& ctx, bool writable)
        : PropObject<IMsgStore>({&IID_IMAPIProp, &IID_IMsgStore}, writable), inner_(this) {
        props_.SetString(PR_DISPLAY_NAME, ctx.displayName);
        props_.SetBinary(PR_ENTRYID, ctx.storeEntryId.data(), (ULONG)ctx.storeEntryId.size());
        props_.SetLong(PR_STORE_SUPPORT_MASK, writable ? STORE_MODIFY_OK | STORE_SORT_OK : STORE_SORT_OK | STORE_READONLY);
        uid_ = ctx.serviceUid;
        // Makes the UID of the store's objects differ from the service's while staying derivable:
        // a first byte of 0x10 becomes 0x4A. UidOf must apply the same change, or the routing test
        // builds entry IDs that belong to no store.
        uid_.ab[0] ^= 0x5A;
    }
    // Lets a test work out the object UID from the service UID without having a store at hand.
    static MAPIUID UidOf(const MAPIUID& service) {
        MAPIUID u = service;
        u.ab[0] ^= 0x5A;
        return u;
    }
    HRESULT Advise(ULONG, LPENTRYID, ULONG, LPMAPIADVISESINK, ULONG*) override { return MAPI_E_NO_SUPPORT; }
    HRESULT Unadvise(ULONG) override { return MAPI_E_NO_SUPPORT; }
    HRESULT CompareEntryIDs(ULONG, LPENTRYID, ULONG, LPENTRYID, ULONG, ULONG*) override { return MAPI_E_NO_SUPPORT; }
    // Opens to the store itself whatever the entry ID says, so a test can recognise which store
    // was asked by comparing pointers. The added reference is the caller's to release.
    HRESULT OpenEntry(ULONG, LPENTRYID, LPCIID, ULONG, ULONG* type, LPUNKNOWN* out) override {
        ++opened;
        if (type) *type = MAPI_FOLDER;
        AddRef();
        *out = static_cast<IMsgStore*>(this);
        return S_OK;
    }
    HRESULT SetReceiveFolder(LPSTR, ULONG, ULONG, LPENTRYID) override { return MAPI_E_NO_SUPPORT; }
    HRESULT GetReceiveFolder(LPSTR, ULONG, ULONG*, LPENTRYID*, LPSTR*) override { return MAPI_E_NO_SUPPORT; }
    HRESULT GetReceiveFolderTable(ULONG, LPMAPITABLE*) override { return MAPI_E_NO_SUPPORT; }
    HRESULT StoreLogoff(ULONG*) override { return S_OK; }
    HRESULT AbortSubmit(ULONG, LPENTRYID, ULONG) override { return MAPI_E_NO_SUPPORT; }
    HRESULT GetOutgoingQueue(ULONG, LPMAPITABLE*) override { return MAPI_E_NO_SUPPORT; }
    HRESULT SetLockState(LPMESSAGE, ULONG) override { return MAPI_E_NO_SUPPORT; }
    HRESULT FinishedMsg(ULONG, ULONG, LPENTRYID) override { return MAPI_E_NO_SUPPORT; }
    HRESULT NotifyNewMail(LPNOTIFICATION) override { return MAPI_E_NO_SUPPORT; }
    int opened = 0;

protected:
    // IID_INtxStore is answered by the embedded Inner object, and other interfaces get null from
    // here.
    void* ExtraInterface(REFIID riid) override { return IsEqualIID(riid, IID_INtxStore) ? &inner_ : nullptr; }

private:
    // A second interface on the same object: queries and reference counts go to the outer store,
    // so both share one lifetime. The back pointer holds no reference, because one would be a
    // cycle that keeps the store alive for good.
    struct Inner : INtxStore {
        explicit Inner(FakeStore* o) : outer(o) {}
        HRESULT QueryInterface(REFIID riid, void** ppv) override { return outer->QueryInterface(riid, ppv); }
        ULONG AddRef() override { return outer->AddRef(); }
        ULONG Release() override { return outer->Release(); }
        HRESULT ValidateIPMSubtree(ULONG, ULONG* n, LPSPropValue* vals) override {
            SPropValue v{};
            v.ulPropTag = PR_VALID_FOLDER_MASK;
            v.Value.ul = FOLDER_IPM_SUBTREE_VALID;
            *n = 1;
            // The value lives on the stack, so the caller gets a copy from MAPIAllocateBuffer and
            // frees it with MAPIFreeBuffer.
            return ScDupPropset(1, &v, MAPIAllocateBuffer, vals);
        }
        // Gives the derived UID and not the service's own, which is why an object's entry ID has
        // to carry the value from UidOf.
        HRESULT GetStoreUid(MAPIUID* uid) override {
            *uid = outer->uid_;
            return S_OK;
        }
        FakeStore* outer;
    } inner_;
    MAPIUID uid_;
};

// The provider function that SetUp registers. A service configured read-only refuses MDB_WRITE,
// and without that flag it opens as a read-only store; a writable service gives a writable store
// whether or not the flag is set. The new object's first reference passes to the caller.
HRESULT MakeFakeStore(const ServiceContext& ctx, ULONG flags, LPMDB* out) {
    bool readOnly = ctx.config.Bool(PR_PST_OPEN_READONLY);
    if (readOnly && (flags & MDB_WRITE)) return E_ACCESSDENIED;
    *out = new FakeStore(ctx, !readOnly);
    return S_OK;
}

// A UI that answers the profile chooser from a script and records it.
class ScriptUi : public IMapiUi {
public:
    // Records the offer before looking at pick, so a cancelled choice is recorded as well. A
    // negative pick cancels; otherwise it is used as an index into names unchecked, so with Alpha
    // and Beta offered a pick of 1 means Beta.
    HRESULT ChooseProfile(ULONG_PTR, const std::vector<std::string>& names, size_t def, size_t* chosen) override {
        offered = names;
        offeredDefault = def;
        if (pick < 0) return MAPI_E_USER_CANCEL;
        *chosen = (size_t)pick;
        return S_OK;
    }
    HRESULT ChooseName(ULONG_PTR, const std::string&, const std::string&, const std::vector<RowPtr>&, size_t*) override {
        return MAPI_E_USER_CANCEL;
    }
    HRESULT AddressDialog(ULONG_PTR, LPADRPARM, IAddrBook*, LPADRLIST*) override { return MAPI_E_USER_CANCEL; }
    HRESULT EditEntry(ULONG_PTR, const std::string&, IMAPIProp*, bool) override { return MAPI_E_USER_CANCEL; }
    HRESULT RecipientOptions(ULONG_PTR, const ADRENTRY*) override { return S_OK; }
    HRESULT ServiceProperties(ULONG_PTR, const std::string&, PropMap&) override { return MAPI_E_USER_CANCEL; }
    int pick = 0;
    std::vector<std::string> offered;
    // A value the chooser would not pass with the few profiles used here, so a later 0 must have
    // come from a call.
    size_t offeredDefault = 99;
};

// Gives each case a running MAPI, an empty profile list and FakeStore in place of the "MSPST MS"
// provider. The database and the stores directory lie under the user root and outlive a single
// case, which is why SetUp clears the profiles.
class LogonTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Any session logged on by a case opens its stores through this registration, so it comes
        // first.
        RegisterStoreProvider("MSPST MS", MakeFakeStore);
        ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
        ASSERT_EQ(MAPIAdminProfiles(0, admin.put()), S_OK);
        // Every case starts without profiles.
        for (const auto& name : Profiles()) ASSERT_EQ(admin->DeleteProfile((LPSTR)name.c_str(), 0), S_OK);
        dir = ntx::UserRoot() + "/stores";
        // The result is ignored because the directory is already there from the second case on.
        mkdir(dir.c_str(), 0700);
    }
    void TearDown() override {
        // The installed UI is a local of the test body and is gone by now, so the pointer must not
        // reach the next case. Faults are cleared for the same reason: one that was not used up
        // would hit an unrelated test.
        SetMapiUi(nullptr);
        ntx::mapi::testing::ClearFaults();
        // The admin object is released while MAPI is still initialised; the uninitialise after it
        // balances the one in SetUp.
        admin.reset();
        MAPIUninitialize();
    }

    // Walks the table one row at a time and returns the names in table order. The table's own
    // column order is relied on: name first, default flag second. The out string is written when a
    // default row is met and otherwise keeps its old value, and with two defaults the later one
    // would win.
    std::vector<std::string> Profiles(std::string* defaultName = nullptr) {
        std::vector<std::string> names;
        Ref<IMAPITable> t;
        EXPECT_EQ(admin->GetProfileTable(0, t.put()), S_OK);
        for (;;) {
            LPSRowSet rows = nullptr;
            EXPECT_EQ(t->QueryRows(1, 0, &rows), S_OK);
            if (!rows || rows->cRows == 0) {
                // The end of the table shows as an empty row set, which is still an allocation to
                // free.
                FreeProws(rows);
                break;
            }
            const SRow& r = rows->aRow[0];
            EXPECT_EQ(r.lpProps[0].ulPropTag, PR_DISPLAY_NAME);
            EXPECT_EQ(r.lpProps[1].ulPropTag, PR_DEFAULT_PROFILE);
            names.push_back(r.lpProps[0].Value.lpszA);
            if (defaultName && r.lpProps[1].Value.b) *defaultName = names.back();
            FreeProws(rows);
        }
        return names;
    }

    // The UID of the n-th service of that name (as a utility would find it).
    MAPIUID ServiceUid(IMsgServiceAdmin* svc, const char* name, int nth = 0) {
        Ref<IMAPITable> t;
        EXPECT_EQ(svc->GetMsgServiceTable(0, t.put()), S_OK);
        SPropValue v{};
        v.ulPropTag = PR_SERVICE_NAME;
        v.Value.lpszA = const_cast<char*>(name);
        SRestriction r{};
        r.rt = RES_PROPERTY;
        r.res.resProperty = {RELOP_EQ, PR_SERVICE_NAME, &v};
        // One column is asked for, so the UID is at index 0 in the rows read below.
        SizedSPropTagArray(1, cols) = {1, {PR_SERVICE_UID}};
        LPSRowSet rows = nullptr;
        MAPIUID uid{};
        EXPECT_EQ(HrQueryAllRows(t.get(), (LPSPropTagArray)&cols, &r, nullptr, 0, &rows), S_OK);
        if (rows && (int)rows->cRows > nth && rows->aRow[nth].lpProps[0].Value.bin.cb == 16)
            std::memcpy(uid.ab, rows->aRow[nth].lpProps[0].Value.bin.lpb, 16);
        else
            ADD_FAILURE() << "no service " << name;
        FreeProws(rows);
        return uid;
    }

    // A profile with n stores (the last one read-only when asked) and, when
    // mailbox is given, the suite's service.
    void MakeProfile(const char* name, int stores, const char* mailbox = nullptr, bool lastReadOnly = false) {
        // An ASSERT in this helper leaves the helper and not the test that called it; the calling
        // case goes on with a half-made profile and is reported as failed.
        ASSERT_EQ(admin->CreateProfile((LPSTR)name, nullptr, 0, 0), S_OK);
        Ref<IMsgServiceAdmin> svc;
        ASSERT_EQ(admin->AdminServices((LPSTR)name, nullptr, 0, 0, svc.put()), S_OK);
        for (int i = 0; i < stores; ++i) {
            ASSERT_EQ(svc->CreateMsgService((LPSTR) "MSPST MS", nullptr, 0, 0), S_OK);
            // The store's index goes into the file name: three stores in profile Stores give
            // Stores0.pst, Stores1.pst and Stores2.pst.
            std::string path = dir + "/" + name + std::to_string(i) + ".pst";
            SPropValue v[2] = {};
            v[0].ulPropTag = PR_PST_PATH;
            v[0].Value.lpszA = path.data();
            v[1].ulPropTag = PR_PST_OPEN_READONLY;
            // With three stores and lastReadOnly set, this is true for i = 2 alone.
            v[1].Value.b = lastReadOnly && i == stores - 1;
            // The services share one name, so the index picks the one just created; this counts on
            // the table listing them in creation order.
            MAPIUID uid = ServiceUid(svc.get(), "MSPST MS", i);
            ASSERT_EQ(svc->ConfigureMsgService(&uid, 0, 0, 2, v), S_OK);
        }
        // Without a mailbox the profile has no mail service, and QueryIdentity then falls back on
        // the profile's name.
        if (mailbox) {
            ASSERT_EQ(svc->CreateMsgService((LPSTR) "Norvel Telvix", nullptr, 0, 0), S_OK);
            SPropValue v[2] = {};
            v[0].ulPropTag = PR_NORVEL_MAILBOX;
            v[0].Value.lpszA = const_cast<char*>(mailbox);
            v[1].ulPropTag = PR_NORVEL_SECOND_VALUE;
            v[1].Value.lpszA = const_cast<char*>("");
            MAPIUID uid = ServiceUid(svc.get(), "Norvel Telvix");
            ASSERT_EQ(svc->ConfigureMsgService(&uid, 0, 0, 2, v), S_OK);
        }
    }

    Ref<IProfAdmin> admin;
    std::string dir;
};

TEST_F(LogonTest, ProfileNamesDefaultsAndFiles) {
    std::string def;
    EXPECT_TRUE(Profiles(&def).empty());
    EXPECT_EQ(admin->CreateProfile((LPSTR) "Work", nullptr, 0, 0), S_OK);
    EXPECT_EQ(admin->CreateProfile((LPSTR) "Home", nullptr, 0, 0), S_OK);
    // The longest name accepted is 64 characters; the case with one more, 65, is refused.
    std::string longest(64, 'n');
    struct Case {
        std::string name;
        HRESULT hr;
    } cases[] = {
        {"WORK", MAPI_E_NO_ACCESS},  // unique without regard to case
        {"", MAPI_E_INVALID_PARAMETER},
        {longest, S_OK},
        {longest + "n", MAPI_E_INVALID_PARAMETER},
        {"tab\there", MAPI_E_INVALID_PARAMETER},
        {"Caf\xC3\xA9 [1]", S_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(admin->CreateProfile((LPSTR)c.name.c_str(), nullptr, 0, 0), c.hr);
    }
    // The refused names left nothing behind, and the rest come back in creation order with the
    // spelling they were created with.
    EXPECT_EQ(Profiles(&def), (std::vector<std::string>{"Work", "Home", longest, "Caf\xC3\xA9 [1]"}));
    EXPECT_EQ(def, "Work") << "the first profile is the default";
    // Looked up without regard to case: "home" selects the profile stored as "Home".
    EXPECT_EQ(admin->SetDefaultProfile((LPSTR) "home", 0), S_OK);
    Profiles(&def);
    EXPECT_EQ(def, "Home");
    EXPECT_EQ(admin->SetDefaultProfile((LPSTR) "nobody", 0), MAPI_E_NOT_FOUND);
    // Home is the default at this point, so deleting it has to hand the default on to a remaining
    // profile.
    EXPECT_EQ(admin->DeleteProfile((LPSTR) "Home", 0), S_OK);
    Profiles(&def);
    EXPECT_EQ(def, "Work") << "exactly one default remains";
    EXPECT_EQ(admin->DeleteProfile((LPSTR) "Home", 0), MAPI_E_NOT_FOUND);

    struct stat st;
    ASSERT_EQ(stat((ntx::UserRoot() + "/mapi").c_str(), &st), 0);
    // The mask strips the file type from the mode. Directory and database must be open to their
    // owner and nobody else.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((ntx::UserRoot() + "/mapi/profiles.db").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LogonTest, ServicesComeFromTheCatalogueAndPathsAreChecked) {
    ASSERT_EQ(admin->CreateProfile((LPSTR) "P", nullptr, 0, 0), S_OK);
    Ref<IMsgServiceAdmin> svc;
    ASSERT_EQ(admin->AdminServices((LPSTR) "P", nullptr, 0, 0, svc.put()), S_OK);
    EXPECT_EQ(svc->CreateMsgService((LPSTR) "NO SUCH", nullptr, 0, 0), MAPI_E_NOT_FOUND);
    ASSERT_EQ(svc->CreateMsgService((LPSTR) "MSPST MS", nullptr, 0, 0), S_OK);
    ASSERT_EQ(svc->CreateMsgService((LPSTR) "MSPST AB", nullptr, 0, 0), S_OK);
    MAPIUID pst = ServiceUid(svc.get(), "MSPST MS");

    // A file of one byte that the link below points to. Its size is checked after the loop to show
    // that refusing the link did not write through it.
    std::string other = dir + "/other";
    std::ofstream(other) << "x";
    std::string link = dir + "/link.pst";
    ASSERT_EQ(symlink(other.c_str(), link.c_str()), 0);
    // A directory with the right suffix, so the refusal has to come from the file type and not
    // from the name.
    mkdir((dir + "/sub.pst").c_str(), 0700);
    struct Case {
        std::string path;
        HRESULT hr;
    } cases[] = {
        {"relative.pst", MAPI_E_INVALID_PARAMETER},
        {dir + "/../stores/x.pst", MAPI_E_INVALID_PARAMETER},
        {dir + "/missing/x.pst", MAPI_E_INVALID_PARAMETER},
        {link, MAPI_E_INVALID_PARAMETER},
        {dir + "/sub.pst", MAPI_E_INVALID_PARAMETER},
        {dir + "/bad\nname.pst", MAPI_E_INVALID_PARAMETER},
        {dir + "/good.pst", S_OK},
    };
    // The paths are tried on one and the same service, with the good one last. The ".." case leads
    // back into the stores directory itself and is refused all the same, so the check looks at the
    // path as written and not at where it ends up.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        SPropValue v{};
        v.ulPropTag = PR_PST_PATH;
        v.Value.lpszA = const_cast<char*>(c.path.c_str());
        EXPECT_EQ(svc->ConfigureMsgService(&pst, 0, 0, 1, &v), c.hr);
    }
    struct stat st;
    // Uses lstat so that a link would be seen as such instead of being followed to its target.
    ASSERT_EQ(lstat((dir + "/good.pst").c_str(), &st), 0) << "a missing store file is created";
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(lstat(other.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 1) << "the link's target is untouched";

    SPropValue enc{};
    enc.ulPropTag = PR_PST_ENCRYPTION;
    enc.Value.ul = 1;
    // The service already has an accepted path from the loop, so this refusal is about the
    // encryption value.
    EXPECT_EQ(svc->ConfigureMsgService(&pst, 0, 0, 1, &enc), MAPI_E_INVALID_PARAMETER);
    MAPIUID pab = ServiceUid(svc.get(), "MSPST AB");
    SPropValue viewBy{};
    viewBy.ulPropTag = PR_PAB_DET_DIR_VIEW_BY;
    viewBy.Value.l = 0;
    // The address book service has no path yet, and setting another property does not make it
    // complete.
    EXPECT_EQ(svc->ConfigureMsgService(&pab, 0, 0, 1, &viewBy), MAPI_E_UNCONFIGURED) << "no PR_PAB_PATH";
    EXPECT_EQ(svc->ConfigureMsgService(&pab, 0, SERVICE_UI_ALWAYS | SERVICE_UI_ALLOWED, 1, &viewBy),
              MAPI_E_USER_CANCEL)
        << "headless: the property dialog cancels";
    LPMAPIERROR err = nullptr;
    // The error structure is one allocation, so freeing it also frees the strings it points to.
    ASSERT_EQ(svc->GetLastError(MAPI_E_USER_CANCEL, 0, &err), S_OK);
    EXPECT_NE(err->lpszError, nullptr);
    MAPIFreeBuffer(err);

    MAPIUID unknown{};
    EXPECT_EQ(svc->DeleteMsgService(&unknown), MAPI_E_NOT_FOUND);
    EXPECT_EQ(svc->DeleteMsgService(&pab), S_OK);
    // The UID was valid two calls ago; a deleted service is gone at once, even for the admin
    // object that was already open.
    EXPECT_EQ(svc->ConfigureMsgService(&pab, 0, 0, 1, &viewBy), MAPI_E_NOT_FOUND);
}

TEST_F(LogonTest, ProfileSectionsPersistAndNameTheirProfile) {
    ASSERT_EQ(admin->CreateProfile((LPSTR) "Sect", nullptr, 0, 0), S_OK);
    Ref<IMsgServiceAdmin> svc;
    // Opened as "sect", yet the section below reports "Sect", the spelling stored at creation.
    ASSERT_EQ(admin->AdminServices((LPSTR) "sect", nullptr, 0, 0, svc.put()), S_OK);
    MAPIUID uid = kOrbSection;
    {
        // The block releases this section before the next open, and no SaveChanges is called in
        // between, so the value read back later must have been stored by the set itself.
        Ref<IProfSect> sect;
        ASSERT_EQ(svc->OpenProfileSection(&uid, nullptr, MAPI_MODIFY, sect.put()), S_OK);
        LPSPropValue v = nullptr;
        ASSERT_EQ(HrGetOneProp(sect.get(), PR_PROFILE_NAME, &v), S_OK);
        EXPECT_STREQ(v->Value.lpszA, "Sect");
        MAPIFreeBuffer(v);
        SPropValue s{};
        s.ulPropTag = PROP_TAG(PT_STRING8, 0x6602);
        s.Value.lpszA = const_cast<char*>("kept");
        ASSERT_EQ(HrSetOneProp(sect.get(), &s), S_OK);
        // Reuses the value with another tag: the profile's name is derived from the profile and
        // cannot be written through the section.
        s.ulPropTag = PR_PROFILE_NAME;
        EXPECT_EQ(HrSetOneProp(sect.get(), &s), MAPI_E_COMPUTED);
    }
    Ref<IProfSect> again;
    // Opened with flags 0, so it can read what was kept but refuses the write at the end.
    ASSERT_EQ(svc->OpenProfileSection(&uid, nullptr, 0, again.put()), S_OK);
    LPSPropValue v = nullptr;
    ASSERT_EQ(HrGetOneProp(again.get(), PROP_TAG(PT_STRING8, 0x6602), &v), S_OK) << "written at once";
    EXPECT_STREQ(v->Value.lpszA, "kept");
    MAPIFreeBuffer(v);
    SPropValue s{};
    s.ulPropTag = PR_SUBJECT;
    s.Value.lpszA = const_cast<char*>("x");
    EXPECT_EQ(HrSetOneProp(again.get(), &s), MAPI_E_NO_ACCESS) << "opened without MAPI_MODIFY";
}

TEST_F(LogonTest, LogonCases) {
    // Alpha is created first and so becomes the default, which the cases without a name rely on.
    MakeProfile("Alpha", 1);
    MakeProfile("Beta", 1);
    ScriptUi ui;
    struct Case {
        const char* what;
        const char* profile;
        ULONG flags;
        int pick;         // scripted chooser answer (-1 cancel); -2: headless
        HRESULT hr;
        const char* got;  // the session's profile
    } cases[] = {
        {"named", "beta", MAPI_EXTENDED | MAPI_NO_MAIL, -2, S_OK, "Beta"},
        {"named, missing, no UI", "Gamma", MAPI_EXTENDED, -2, MAPI_E_LOGON_FAILED, nullptr},
        {"no name, no UI", nullptr, MAPI_EXTENDED | MAPI_NEW_SESSION, -2, MAPI_E_LOGON_FAILED, nullptr},
        {"no name, default", "", MAPI_USE_DEFAULT | MAPI_NEW_SESSION, -2, S_OK, "Alpha"},
        {"headless chooser takes the default", "", MAPI_LOGON_UI | MAPI_NEW_SESSION, -2, S_OK, "Alpha"},
        {"chooser picks the second", "", MAPI_LOGON_UI | MAPI_NEW_SESSION, 1, S_OK, "Beta"},
        {"chooser for a missing name", "Gamma", MAPI_LOGON_UI, 1, S_OK, "Beta"},
        {"chooser cancelled", nullptr, MAPI_LOGON_UI | MAPI_NEW_SESSION, -1, MAPI_E_USER_CANCEL, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ui.pick = c.pick;
        // A pick of -2 takes the UI away altogether, which differs from -1, where a UI is present
        // and the user cancels. Without a UI the chooser settles for the default profile.
        SetMapiUi(c.pick == -2 ? nullptr : &ui);
        Ref<IMAPISession> s;
        // The name decides first: "beta" finds Beta. "Gamma" fails for lack of MAPI_LOGON_UI in
        // one case, while with the flag and pick 1 the chooser is asked and the session is Beta.
        EXPECT_EQ(MAPILogonEx(0, (LPSTR)c.profile, nullptr, c.flags, s.put()), c.hr);
        if (FAILED(c.hr)) {
            EXPECT_FALSE(s);
            continue;
        }
        ASSERT_TRUE(s);
        // The status table tells which profile was really used: its first row is the subsystem,
        // shown under the profile's name in its stored spelling.
        Ref<IMAPITable> status;
        ASSERT_EQ(s->GetStatusTable(0, status.put()), S_OK);
        SizedSPropTagArray(2, cols) = {2, {PR_RESOURCE_TYPE, PR_DISPLAY_NAME}};
        ASSERT_EQ(status->SetColumns((LPSPropTagArray)&cols, 0), S_OK);
        LPSRowSet rows = nullptr;
        ASSERT_EQ(status->QueryRows(10, 0, &rows), S_OK);
        ASSERT_GE(rows->cRows, 2u) << "the subsystem and the store";
        EXPECT_EQ(rows->aRow[0].lpProps[0].Value.ul, (ULONG)MAPI_SUBSYSTEM);
        EXPECT_STREQ(rows->aRow[0].lpProps[1].Value.lpszA, c.got);
        FreeProws(rows);
        // Ends the session before the next case, so that none of them can join a shared session
        // left over from this one.
        EXPECT_EQ(s->Logoff(0, MAPI_LOGOFF_UI, 0), S_OK);
        // The object still exists because s holds a reference, but after Logoff its methods answer
        // that the session is over.
        EXPECT_EQ(s->GetStatusTable(0, status.put()), MAPI_E_END_OF_SESSION);
    }
    // A new recorder, since the other one still holds the offers made in the loop. Its pick of 0
    // accepts the first profile.
    ScriptUi check;
    SetMapiUi(&check);
    Ref<IMAPISession> s;
    ASSERT_EQ(MAPILogonEx(0, nullptr, nullptr, MAPI_LOGON_UI | MAPI_NEW_SESSION, s.put()), S_OK);
    EXPECT_EQ(check.offered, (std::vector<std::string>{"Alpha", "Beta"}));
    EXPECT_EQ(check.offeredDefault, 0u) << "the default is preselected";

    // Makes the first call of that name fail with the given result. Alpha exists and would log on,
    // so the cancel can only come from the fault.
    ntx::mapi::testing::InjectFault("MAPILogonEx", 1, MAPI_E_USER_CANCEL);
    Ref<IMAPISession> cancelled;
    EXPECT_EQ(MAPILogonEx(0, (LPSTR) "Alpha", nullptr, MAPI_EXTENDED, cancelled.put()), MAPI_E_USER_CANCEL);
}

TEST_F(LogonTest, TheCatalogueFileListsTheServicesInOrder) {
    std::string path = dir + "/MAPISVC.INF";
    ASSERT_EQ(NtxWriteServiceCatalogueFile(path.c_str()), S_OK);
    ASSERT_EQ(NtxWriteServiceCatalogueFile(path.c_str()), S_OK) << "a second write changes nothing";
    char buf[5120] = {};
    // The section comes back as a run of NUL-terminated strings closed by one more NUL, and n is
    // the number of characters copied.
    DWORD n = GetPrivateProfileSection("Services", buf, sizeof buf, path.c_str());
    std::vector<std::string> lines;
    // Steps from string to string: "MSPST MS=Personal Folders" has 25 characters, so the next
    // entry starts at offset 26. The loop stops at the closing empty string or at n, whichever
    // comes first.
    for (const char* p = buf; p < buf + n && *p; p += std::strlen(p) + 1) lines.push_back(p);
    EXPECT_EQ(lines, (std::vector<std::string>{"MSPST MS=Personal Folders", "MSPST AB=Personal Address Book",
                                               "Norvel Telvix=Norvel Telvix Mail Service"}));

    // By default in the system folder, where the services dialog reads it.
    ASSERT_EQ(NtxWriteServiceCatalogueFile(nullptr), S_OK);
    // Asks for the system folder instead of assuming where it is, then reads one entry back
    // through the profile API.
    char sys[MAX_PATH] = {};
    ASSERT_GT(GetSystemDirectory(sys, sizeof sys), 0u);
    std::string inf = std::string(sys) + "\\MAPISVC.INF";
    char display[64] = {};
    GetPrivateProfileString("Services", "MSPST MS", "", display, sizeof display, inf.c_str());
    EXPECT_STREQ(display, "Personal Folders");
}

TEST_F(LogonTest, SharedSessionAndUnconfiguredServices) {
    MakeProfile("Shared", 1);
    Ref<IMAPISession> first, again, fresh;
    ASSERT_EQ(MAPILogonEx(0, (LPSTR) "Shared", nullptr, 0x39, first.put()), S_OK);
    // Neither a name nor MAPI_NEW_SESSION is given, so this logon joins the session opened just
    // above.
    ASSERT_EQ(MAPILogonEx(0, nullptr, nullptr, MAPI_EXTENDED, again.put()), S_OK);
    EXPECT_EQ(again.get(), first.get()) << "the shared session with a new reference";
    ASSERT_EQ(MAPILogonEx(0, (LPSTR) "Shared", nullptr, MAPI_EXTENDED | MAPI_NEW_SESSION, fresh.put()), S_OK);
    EXPECT_NE(fresh.get(), first.get());
    // This also ends again, which is the same object. The session in fresh is still logged on, so
    // the failure below shows in addition that a MAPI_NEW_SESSION session is not offered for
    // sharing.
    ASSERT_EQ(first->Logoff(0, 0, 0), S_OK);
    again.reset();
    Ref<IMAPISession> none;
    EXPECT_EQ(MAPILogonEx(0, nullptr, nullptr, MAPI_EXTENDED, none.put()), MAPI_E_LOGON_FAILED)
        << "a logged-off session is shared no more";

    ASSERT_EQ(admin->CreateProfile((LPSTR) "Half", nullptr, 0, 0), S_OK);
    Ref<IMsgServiceAdmin> svc;
    ASSERT_EQ(admin->AdminServices((LPSTR) "Half", nullptr, 0, 0, svc.put()), S_OK);
    // The service is created but gets no path, so the logon finds a profile it cannot use.
    ASSERT_EQ(svc->CreateMsgService((LPSTR) "MSPST MS", nullptr, 0, 0), S_OK);
    Ref<IMAPISession> half;
    EXPECT_EQ(MAPILogonEx(0, (LPSTR) "Half", nullptr, MAPI_EXTENDED, half.put()), MAPI_E_UNCONFIGURED);
    EXPECT_EQ(MAPILogonEx(0, (LPSTR) "Half", nullptr, MAPI_LOGON_UI, half.put()), MAPI_E_USER_CANCEL)
        << "with UI the service's dialog, cancelled headless";
}

TEST_F(LogonTest, StoresTableDefaultStoreAndOpening) {
    // Three stores with the last one read-only; the test later makes that one the default and
    // opens it.
    MakeProfile("Stores", 3, nullptr, true);
    Ref<IMAPISession> s;
    ASSERT_EQ(MAPILogonEx(0, (LPSTR) "Stores", nullptr, MAPI_EXTENDED | MAPI_NO_MAIL, s.put()), S_OK);
    // Returns the row index of the default store, or -1 if there is none, and refills eids in
    // table order. It fetches a new table on each call, so a changed default is seen.
    auto readStores = [&](std::vector<std::vector<BYTE>>& eids) {
        Ref<IMAPITable> t;
        EXPECT_EQ(s->GetMsgStoresTable(0, t.put()), S_OK);
        SizedSPropTagArray(4, cols) = {4, {PR_INSTANCE_KEY, PR_DISPLAY_NAME, PR_DEFAULT_STORE, PR_ENTRYID}};
        EXPECT_EQ(t->SetColumns((LPSPropTagArray)&cols, 0), S_OK);
        ULONG count = 0;
        EXPECT_EQ(t->GetRowCount(0, &count), S_OK);
        LPSRowSet rows = nullptr;
        EXPECT_EQ(t->QueryRows((LONG)count, 0, &rows), S_OK);
        int def = -1;
        eids.clear();
        for (ULONG i = 0; rows && i < rows->cRows; ++i) {
            // SetColumns fixed the order: index 2 is the default flag and index 3 the entry ID.
            const SPropValue* p = rows->aRow[i].lpProps;
            if (p[2].Value.b) {
                EXPECT_EQ(def, -1) << "exactly one default";
                def = (int)i;
            }
            // Copied, because the row's bytes are gone after FreeProws.
            eids.emplace_back(p[3].Value.bin.lpb, p[3].Value.bin.lpb + p[3].Value.bin.cb);
        }
        FreeProws(rows);
        return def;
    };
    std::vector<std::vector<BYTE>> eids;
    EXPECT_EQ(readStores(eids), 0) << "the first configured store";
    ASSERT_EQ(eids.size(), 3u);
    ASSERT_EQ(s->SetDefaultStore(MAPI_DEFAULT_STORE, (ULONG)eids[2].size(), (LPENTRYID)eids[2].data()), S_OK);
    // The default flag moved to row 2 while the rows kept their order.
    EXPECT_EQ(readStores(eids), 2);

    // The read-only third store: write access refused, best access granted.
    Ref<IMsgStore> mdb;
    // The same entry ID is used for both opens. MDB_WRITE is refused by MakeFakeStore, while
    // MAPI_BEST_ACCESS settles for reading.
    EXPECT_EQ(s->OpenMsgStore(0, (ULONG)eids[2].size(), (LPENTRYID)eids[2].data(), nullptr, MDB_WRITE, mdb.put()),
              E_ACCESSDENIED);
    ASSERT_EQ(s->OpenMsgStore(0, (ULONG)eids[2].size(), (LPENTRYID)eids[2].data(), nullptr, MAPI_BEST_ACCESS,
                              mdb.put()),
              S_OK);
    LPSPropValue eid = nullptr;
    ASSERT_EQ(HrGetOneProp(mdb.get(), PR_ENTRYID, &eid), S_OK);
    EXPECT_EQ(std::vector<BYTE>(eid->Value.bin.lpb, eid->Value.bin.lpb + eid->Value.bin.cb), eids[2])
        << "the store knows its entry ID from the session";
    MAPIFreeBuffer(eid);
    ULONG n = 0;
    LPSPropValue vals = nullptr;
    // Ends in the store's own ValidateIPMSubtree, whose single value is checked by its tag.
    ASSERT_EQ(HrValidateIPMSubtree(mdb.get(), MAPI_FULL_IPM_TREE, &n, &vals, nullptr), S_OK);
    EXPECT_EQ(vals[0].ulPropTag, PR_VALID_FOLDER_MASK);
    MAPIFreeBuffer(vals);

    // An injected refusal of the first write open, as the retry path needs.
    ntx::mapi::testing::InjectFault("OpenMsgStore", 1, E_ACCESSDENIED);
    EXPECT_EQ(s->OpenMsgStore(0, (ULONG)eids[0].size(), (LPENTRYID)eids[0].data(), nullptr, MDB_WRITE, mdb.put()),
              E_ACCESSDENIED);
    ASSERT_EQ(s->OpenMsgStore(0, (ULONG)eids[0].size(), (LPENTRYID)eids[0].data(), nullptr, MDB_WRITE, mdb.put()),
              S_OK);

    // Entry IDs of the store's objects route to it; malformed ones are refused.
    LPSPropValue uidEid = nullptr;
    // By now mdb is the first store, opened for writing, and no longer the read-only one.
    ASSERT_EQ(HrGetOneProp(mdb.get(), PR_ENTRYID, &uidEid), S_OK);
    std::vector<BYTE> storeEid(uidEid->Value.bin.lpb, uidEid->Value.bin.lpb + uidEid->Value.bin.cb);
    MAPIFreeBuffer(uidEid);
    MAPIUID service;
    // The service UID lies at offset 20 of a store entry ID, behind 4 flag bytes and a 16-byte
    // UID. Changing the session's layout would break this read.
    std::memcpy(service.ab, storeEid.data() + 20, 16);
    MAPIUID objUid = FakeStore::UidOf(service);
    // An object's entry ID as the session routes it: 4 flag bytes, the 16-byte UID and 8 bytes
    // left zero, 28 in all.
    std::vector<BYTE> objEid(28, 0);
    std::memcpy(objEid.data() + 4, objUid.ab, 16);
    ULONG type = 0;
    LPUNKNOWN obj = nullptr;
    ASSERT_EQ(s->OpenEntry((ULONG)objEid.size(), (LPENTRYID)objEid.data(), nullptr, 0, &type, &obj), S_OK);
    EXPECT_EQ(type, (ULONG)MAPI_FOLDER);
    // FakeStore opens to itself, so the equal pointer proves that the session asked the store
    // already open and did not create another.
    EXPECT_EQ(obj, static_cast<IUnknown*>(mdb.get())) << "opened by the first store";
    obj->Release();
    // Flags and UID need 4 + 16 = 20 bytes, so 19 is one too few to name a store.
    EXPECT_EQ(s->OpenEntry(19, (LPENTRYID)objEid.data(), nullptr, 0, &type, &obj), MAPI_E_INVALID_ENTRYID);
    std::vector<BYTE> huge(600, 0);
    EXPECT_EQ(s->OpenEntry((ULONG)huge.size(), (LPENTRYID)huge.data(), nullptr, 0, &type, &obj), MAPI_E_INVALID_ENTRYID);
    // Flips the first byte of the UID. The entry ID is still well formed but belongs to no store
    // in the session, so the answer is "not found" and not "invalid".
    objEid[4] ^= 0xFF;
    EXPECT_EQ(s->OpenEntry((ULONG)objEid.size(), (LPENTRYID)objEid.data(), nullptr, 0, &type, &obj), MAPI_E_NOT_FOUND);
}

TEST_F(LogonTest, IdentityWithAndWithoutTheMailService) {
    MakeProfile("Plain", 1);
    MakeProfile("Mail", 1, "jsmith");
    struct Case {
        const char* profile;
        HRESULT hr;
        const char *display, *type, *address;
    } cases[] = {
        {"Mail", S_OK, "jsmith", "NORVEL", "jsmith"},
        {"Plain", MAPI_W_NO_SERVICE, "Plain", "PROFILE", "Plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile);
        Ref<IMAPISession> s;
        ASSERT_EQ(MAPILogonEx(0, (LPSTR)c.profile, nullptr, MAPI_EXTENDED | MAPI_NO_MAIL, s.put()), S_OK);
        ULONG cb = 0;
        LPENTRYID eid = nullptr;
        // MAPI_W_NO_SERVICE is a warning and not a failure: an entry ID is still handed out, here
        // one made from the profile name, and it opens like the other.
        ASSERT_EQ(s->QueryIdentity(&cb, &eid), c.hr);
        ULONG type = 0;
        LPUNKNOWN unk = nullptr;
        ASSERT_EQ(s->OpenEntry(cb, eid, nullptr, 0, &type, &unk), S_OK);
        EXPECT_EQ(type, (ULONG)MAPI_MAILUSER);
        // The object came back as IUnknown; the cast relies on the type reported just above.
        auto* user = static_cast<IMailUser*>(unk);
        SizedSPropTagArray(3, tags) = {3, {PR_DISPLAY_NAME, PR_ADDRTYPE, PR_EMAIL_ADDRESS}};
        ULONG n = 0;
        LPSPropValue v = nullptr;
        // S_OK, as opposed to a warning, means that the three properties were all found.
        ASSERT_EQ(user->GetProps((LPSPropTagArray)&tags, 0, &n, &v), S_OK);
        EXPECT_STREQ(v[0].Value.lpszA, c.display);
        EXPECT_STREQ(v[1].Value.lpszA, c.type);
        EXPECT_STREQ(v[2].Value.lpszA, c.address);
        MAPIFreeBuffer(v);
        // A one-off compares equal to itself spelled in another case.
        ULONG cb2 = 0;
        // Built with another display name and the address in capitals, JSMITH for jsmith. Equality
        // therefore rests on address type and address without regard to case, and the display name
        // does not count.
        LPENTRYID upper = nullptr;
        std::string a = c.address;
        for (char& ch : a) ch = (char)toupper(ch);
        ASSERT_EQ(NtxMakeOneOffEntryID("other name", c.type, a.c_str(), 0, &cb2, &upper), S_OK);
        ULONG equal = FALSE;
        ASSERT_EQ(s->CompareEntryIDs(cb, eid, cb2, upper, 0, &equal), S_OK);
        EXPECT_TRUE(equal);
        MAPIFreeBuffer(upper);
        user->Release();
        MAPIFreeBuffer(eid);
    }
    // The Mail profile does have the service, so the warning below comes from the fault.
    ntx::mapi::testing::InjectFault("QueryIdentity", 1, MAPI_W_NO_SERVICE);
    Ref<IMAPISession> s;
    ASSERT_EQ(MAPILogonEx(0, (LPSTR) "Mail", nullptr, MAPI_EXTENDED | MAPI_NO_MAIL, s.put()), S_OK);
    ULONG cb = 0;
    LPENTRYID eid = nullptr;
    EXPECT_EQ(s->QueryIdentity(&cb, &eid), MAPI_W_NO_SERVICE) << "as if the service were missing";
    MAPIFreeBuffer(eid);
}

TEST_F(LogonTest, AProfileDeletedInUseGoesAtItsLastLogoff) {
    MakeProfile("Busy", 1);
    Ref<IMAPISession> s;
    ASSERT_EQ(MAPILogonEx(0, (LPSTR) "Busy", nullptr, MAPI_EXTENDED | MAPI_NO_MAIL, s.put()), S_OK);
    ASSERT_EQ(admin->DeleteProfile((LPSTR) "Busy", 0), S_OK);
    // The profile leaves the list at once although the session still works from it.
    EXPECT_TRUE(Profiles().empty());
    ASSERT_EQ(admin->CreateProfile((LPSTR) "Busy", nullptr, 0, 0), S_OK) << "the name is free again at once";
    Ref<IMAPITable> t;
    EXPECT_EQ(s->GetMsgStoresTable(0, t.put()), S_OK) << "the old session keeps its services";
    ULONG count = 0;
    ASSERT_EQ(t->GetRowCount(0, &count), S_OK);
    // The new Busy has no services, so a count of 1 shows that the session still reads the old
    // profile of that name.
    EXPECT_EQ(count, 1u);
    // The last logoff finishes the deletion. It must remove the old profile and not the new one
    // with the same name, which is still listed afterwards.
    ASSERT_EQ(s->Logoff(0, 0, 0), S_OK);
    EXPECT_EQ(Profiles(), std::vector<std::string>{"Busy"});
}

TEST_F(LogonTest, CallsBeforeInitialisationAreRefused) {
    // Made while MAPI is still up, so the refusal below cannot be put down to a missing profile.
    MakeProfile("Early", 0);
    // Gives back the one initialisation from SetUp, which leaves MAPI uninitialised.
    MAPIUninitialize();
    Ref<IMAPISession> s;
    EXPECT_EQ(MAPILogonEx(0, (LPSTR) "Early", nullptr, MAPI_EXTENDED, s.put()), MAPI_E_NOT_INITIALIZED);
    ASSERT_EQ(MAPIInitialize(nullptr), S_OK);  // for TearDown's count
    // Version 1 is not accepted. The refused call has no MAPIUninitialize to match it.
    MAPIINIT_0 bad = {1, 0};
    EXPECT_EQ(MAPIInitialize(&bad), MAPI_E_VERSION);
}

// Child side of the next test: run as a separate process of this program.
TEST(ProfileChild, AdministersProfiles) {
    // The variable is set by the parent test and is also this child's number; in an ordinary run
    // the test skips itself. It does not use the fixture, because SetUp deletes the existing
    // profiles and the children would wipe out each other's work.
    const char* k = std::getenv("NTX_MAPI_CHILD");
    if (!k) {
        GTEST_SKIP() << "run by TwoProcessesAdministerAtOnce";
    }
    ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
    Ref<IProfAdmin> admin;
    ASSERT_EQ(MAPIAdminProfiles(0, admin.put()), S_OK);
    for (int i = 0; i < 20; ++i) {
        std::string name = std::string("c") + k + "-" + std::to_string(i);
        ASSERT_EQ(admin->CreateProfile((LPSTR)name.c_str(), nullptr, 0, 0), S_OK);
        Ref<IMsgServiceAdmin> svc;
        ASSERT_EQ(admin->AdminServices((LPSTR)name.c_str(), nullptr, 0, 0, svc.put()), S_OK);
        ASSERT_EQ(svc->CreateMsgService((LPSTR) "MSPST AB", nullptr, 0, 0), S_OK);
        // Odd profiles go again at once, so creating and deleting overlap between processes and 10
        // of the 20 remain: 0, 2 and so on to 18.
        if (i % 2) {
            ASSERT_EQ(admin->DeleteProfile((LPSTR)name.c_str(), 0), S_OK);
        }
    }
    // Released before MAPI is shut down, as in the fixture's TearDown.
    admin.reset();
    MAPIUninitialize();
}

TEST_F(LogonTest, TwoProcessesAdministerAtOnce) {
    const int kChildren = 3;
    std::vector<pid_t> pids;
    for (int c = 0; c < kChildren; ++c) {
        // The child's environment is the parent's with this one variable replaced; an inherited
        // setting is filtered out so that it cannot shadow the new one.
        std::string env = "NTX_MAPI_CHILD=" + std::to_string(c);
        std::vector<std::string> envs = {env};
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "NTX_MAPI_CHILD=", 15) != 0) envs.push_back(*e);
        std::vector<char*> envp;
        // The pointers lead into the strings of envs, so they are taken once that vector has
        // stopped growing; adding to it later could move the strings.
        for (auto& e : envs) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string filter = "--gtest_filter=ProfileChild.AdministersProfiles";
        // Names the running program itself, so the child is this same test binary wherever it is
        // installed.
        char exe[] = "/proc/self/exe";
        char* argv[] = {exe, filter.data(), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, exe, nullptr, nullptr, argv, envp.data()), 0);
        pids.push_back(pid);
    }
    // Waiting starts after the last child was spawned, so that they run side by side; waiting
    // inside the first loop would run them one after another.
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child failed";
    }
    std::string def;
    auto names = Profiles(&def);
    // 3 children with 10 surviving profiles make 30. A lost or doubled update from overlapping
    // writes would change the number.
    EXPECT_EQ(names.size(), (size_t)kChildren * 10) << "every even profile of every child, nothing else";
    EXPECT_FALSE(def.empty()) << "exactly one default (Profiles checks the rest)";
    for (int c = 0; c < kChildren; ++c) {
        std::vector<std::string> mine;
        for (const auto& n : names)
            if (n.rfind("c" + std::to_string(c) + "-", 0) == 0) mine.push_back(n);
        std::vector<std::string> want;
        for (int i = 0; i < 20; i += 2) want.push_back("c" + std::to_string(c) + "-" + std::to_string(i));
        EXPECT_EQ(mine, want) << "in creation order";
    }
    // Counted over the whole table, because Profiles keeps just the last default it meets and
    // would not show a second one.
    int defaults = 0;
    Ref<IMAPITable> t;
    ASSERT_EQ(admin->GetProfileTable(0, t.put()), S_OK);
    LPSRowSet rows = nullptr;
    ASSERT_EQ(HrQueryAllRows(t.get(), nullptr, nullptr, nullptr, 0, &rows), S_OK);
    // The table's own column order applies here too: index 1 is the default flag.
    for (ULONG i = 0; i < rows->cRows; ++i) defaults += rows->aRow[i].lpProps[1].Value.b ? 1 : 0;
    FreeProws(rows);
    EXPECT_EQ(defaults, 1);
}

// Child side of the next test: logons with and without mail.
TEST(MailChild, StartsTheServiceUnlessNoMail) {
    // Like the other child tests it stands outside the fixture and runs when the parent has set
    // its variable.
    if (!std::getenv("NTX_MAPI_MAIL_CHILD")) {
        GTEST_SKIP() << "run by ALogonWithMailStartsTheService";
    }
    ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
    ntx::mapi::testing::ProfileSpec spec;
    // A capital, a space and a slash, so that the name cannot serve as a file name unchanged. The
    // key is lower-cased, with the space written as %20 and the slash as %2F: "mail%20box%2F1".
    spec.name = "Mail Box/1";
    spec.mailbox = "jsmith";
    ASSERT_EQ(ntx::mapi::testing::MakeProfile(spec), S_OK);
    std::string lock = ntx::RunDir() + "/mapi/" + std::to_string(geteuid()) + "/mail%20box%2F1.sessions";
    EXPECT_EQ(MailLockKey(spec.name), "mail%20box%2F1");
    {
        Ref<IMAPISession> s;
        ASSERT_EQ(MAPILogonEx(0, (LPSTR)spec.name.c_str(), nullptr, MAPI_EXTENDED | MAPI_NO_MAIL, s.put()), S_OK);
        struct stat st;
        // The lock file must not exist yet. This has to come before the logon with mail, which
        // creates it.
        EXPECT_NE(lstat(lock.c_str(), &st), 0) << "MAPI_NO_MAIL takes no lock and starts nothing";
    }
    Ref<IMAPISession> s;
    ASSERT_EQ(MAPILogonEx(0, (LPSTR)spec.name.c_str(), nullptr, 0x39, s.put()), S_OK);
    // A separate open is needed: flock ties a lock to the open file, so even within one process
    // this descriptor conflicts with the one the session holds.
    int fd = open(lock.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0) << "the session holds the sessions lock";
    ASSERT_EQ(s->Logoff(0, 0, 0), S_OK);
    // The same attempt now succeeds on the same descriptor, so the session let go at Logoff and
    // not when its object is destroyed. Closing the descriptor drops the lock taken here.
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << "released at logoff";
    close(fd);
    MAPIUninitialize();
}

TEST_F(LogonTest, ALogonWithMailStartsTheService) {
    // A stand-in service that records its arguments.
    std::string bin = dir + "/bin";
    ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
    std::string args = dir + "/mailsvc.args";
    {
        // The block closes the script before it is made executable and run, so its text is
        // complete on disk.
        std::ofstream fake(bin + "/NTXMailSvc");
        // The printf format repeats for each argument, which shows where one ends: the arguments
        // --profile and "Mail Box/1" give "--profile|Mail Box/1|". The record is written under
        // another name and then moved, so the waiting loop sees it whole or not at all.
        fake << "#!/bin/sh\nprintf '%s|' \"$@\" > '" << args << ".tmp' && mv '" << args << ".tmp' '" << args << "'\n";
    }
    ASSERT_EQ(chmod((bin + "/NTXMailSvc").c_str(), 0700), 0);
    std::vector<std::string> envs = {"NTX_MAPI_MAIL_CHILD=1"};
    const char* path = std::getenv("PATH");
    envs.push_back("PATH=" + bin + ":" + (path ? path : "/usr/bin:/bin"));
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "PATH=", 5) != 0 && std::strncmp(*e, "NTX_MAPI_MAIL_CHILD=", 20) != 0) envs.push_back(*e);
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=MailChild.*";
    char exe[] = "/proc/self/exe";
    char* argv[] = {exe, filter.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, exe, nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    // Covers the child alone. The service it started is no child of this process and cannot be
    // waited for here, hence the loop below.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The service runs detached: wait for its record (generously).
    std::string got;
    // At most 1200 rounds of 25 ms, about 30 seconds, and the loop ends with the first record
    // read. While the file is missing, got stays empty.
    for (int i = 0; i < 1200 && got.empty(); ++i) {
        std::ifstream in(args);
        std::getline(in, got);
        if (got.empty()) usleep(25000);
    }
    EXPECT_EQ(got, "--profile|Mail Box/1|");
}

// Child side of the next test: a user root whose profile database is a link.
TEST(BadDbChild, RefusesTheLinkedDatabase) {
    // Needs the prepared user root from the parent test; without it the calls below would meet the
    // ordinary database.
    if (!std::getenv("NTX_MAPI_BAD_DB_CHILD")) {
        GTEST_SKIP() << "run by AProfileDatabaseThatIsALinkIsRefused";
    }
    EXPECT_EQ(MAPIInitialize(nullptr), MAPI_E_NOT_INITIALIZED);
    Ref<IProfAdmin> admin;
    EXPECT_EQ(MAPIAdminProfiles(0, admin.put()), MAPI_E_NOT_INITIALIZED) << "every later call";
    Ref<IMAPISession> s;
    // A logon that does not go through the admin object is refused in the same way.
    EXPECT_EQ(MAPILogonEx(0, (LPSTR) "x", nullptr, MAPI_EXTENDED, s.put()), MAPI_E_NOT_INITIALIZED);
}

TEST_F(LogonTest, AProfileDatabaseThatIsALinkIsRefused) {
    // A user root of its own for the child, so the database used by the fixture is not touched.
    std::string root = dir + "/linked-root";
    ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((root + "/mapi").c_str(), 0700), 0);
    std::string target = dir + "/elsewhere.db";
    // An empty file, so any byte written through the link would show in its size at the end.
    std::ofstream(target) << "";
    ASSERT_EQ(symlink(target.c_str(), (root + "/mapi/profiles.db").c_str()), 0);
    // Points the child at the prepared root; the loop below leaves out an inherited setting of the
    // same variable.
    std::vector<std::string> envs = {"NTX_MAPI_BAD_DB_CHILD=1", "NTX_USER_ROOT=" + root};
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "NTX_USER_ROOT=", 14) != 0) envs.push_back(*e);
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=BadDbChild.*";
    char exe[] = "/proc/self/exe";
    char* argv[] = {exe, filter.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, exe, nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0) << "nothing was written through the link";
}

TEST_F(LogonTest, OneSessionServesSeveralThreadsAtOnce) {
    // Two stores for the threads to open in turn, and a mailbox so that QueryIdentity answers S_OK
    // and not the warning.
    MakeProfile("Threads", 2, "jsmith");
    Ref<IMAPISession> s;
    ASSERT_EQ(MAPILogonEx(0, (LPSTR) "Threads", nullptr, MAPI_EXTENDED | MAPI_NO_MAIL, s.put()), S_OK);
    std::vector<std::thread> threads;
    // Shared by the threads, hence atomic. Failures are added up and checked once after the join.
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        // The thread's number is captured by value because the loop goes on changing it; the rest
        // is captured by reference and stays valid until the join.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                Ref<IMAPITable> stores;
                if (s->GetMsgStoresTable(0, stores.put()) != S_OK) ++failures;
                LPSRowSet rows = nullptr;
                SizedSPropTagArray(1, cols) = {1, {PR_ENTRYID}};
                // The row count is looked at after the call succeeded; the order of the two
                // conditions keeps a failed call from reading rows.
                if (HrQueryAllRows(stores.get(), (LPSPropTagArray)&cols, nullptr, nullptr, 0, &rows) != S_OK ||
                    rows->cRows != 2) {
                    ++failures;
                } else {
                    // Alternates between the stores: threads 0 and 2 begin with row 0, threads 1
                    // and 3 with row 1, so both stores are opened from several threads at once.
                    // The reference leads into the row set, which is freed after the open.
                    const SBinary& eid = rows->aRow[(t + i) % 2].lpProps[0].Value.bin;
                    Ref<IMsgStore> mdb;
                    if (s->OpenMsgStore(0, eid.cb, (LPENTRYID)eid.lpb, nullptr, MAPI_BEST_ACCESS, mdb.put()) != S_OK)
                        ++failures;
                }
                FreeProws(rows);
                ULONG cb = 0;
                LPENTRYID id = nullptr;
                if (s->QueryIdentity(&cb, &id) != S_OK) ++failures;
                ULONG type = 0;
                LPUNKNOWN me = nullptr;
                if (s->OpenEntry(cb, id, nullptr, 0, &type, &me) != S_OK || type != MAPI_MAILUSER) ++failures;
                // On success this thread owns a reference; a failed open leaves the pointer null
                // from its initialisation.
                if (me) me->Release();
                MAPIFreeBuffer(id);
                Ref<IMAPITable> status;
                if (s->GetStatusTable(0, status.put()) != S_OK) ++failures;
            }
        });
    }
    // After the join nothing uses the session or the counter any more, so the total is final.
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
