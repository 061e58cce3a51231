// The MAPI profile and service helpers against the messaging layer's real
// profile database (a fresh user root per test program run).
#include "MapiSupport.h"

#include <mapiutil.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Runs the helpers end to end: tests create profiles through AddNewProfile, change them and read
// the result back through MAPI tables and profile sections. The fixture starts MAPI for each test
// and, before shutting it down, deletes the profiles whose names went through Profile().
// Services() and OpenServiceSection() look at a profile by way of the administration interfaces,
// so service lists and stored properties are checked apart from the helper that wrote them. A new
// test should take its profile names from Profile(), or they stay in the database for later tests.
class MapiSupportTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(MAPIInitialize(nullptr), S_OK); }
    void TearDown() override {
        // Deleting needs a running MAPI, so this loop comes before MAPIUninitialize. Results are
        // ignored because a test may have stopped before its profile was created.
        for (const std::string& p : made_) {
            IProfAdmin* admin = nullptr;
            if (SUCCEEDED(MAPIAdminProfiles(0, &admin))) {
                admin->DeleteProfile(const_cast<LPSTR>(p.c_str()), 0);
                admin->Release();
            }
        }
        MAPIUninitialize();
    }
    // Notes the name before the profile exists, so one left by a test that fails halfway is
    // removed as well.
    std::string Profile(const char* name) {
        made_.push_back(name);
        return name;
    }
    std::string Pst(const char* name) { return std::string(::testing::TempDir()) + name + ".pst"; }
    std::string Pab(const char* name) { return std::string(::testing::TempDir()) + name + ".pab"; }

    // The names of the services in a profile, in table order.
    static std::vector<std::string> Services(const char* profile) {
        // Stays empty when any step fails, so a comparison with the expected names fails too.
        std::vector<std::string> names;
        IProfAdmin* admin = nullptr;
        IMsgServiceAdmin* services = nullptr;
        IMAPITable* table = nullptr;
        LPSRowSet rows = nullptr;
        // The chain stops at the first failure and leaves the later pointers null, which is why
        // each release below tests its pointer first.
        if (SUCCEEDED(MAPIAdminProfiles(0, &admin)) &&
            SUCCEEDED(admin->AdminServices(const_cast<LPSTR>(profile), NULL, 0, 0, &services)) &&
            SUCCEEDED(services->GetMsgServiceTable(0, &table))) {
            SizedSPropTagArray(1, cols) = {1, {PR_SERVICE_NAME}};
            if (SUCCEEDED(HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &rows)))
                for (ULONG i = 0; i < rows->cRows; ++i) names.push_back(rows->aRow[i].lpProps[0].Value.lpszA);
        }
        if (rows) FreeProws(rows);
        if (table) table->Release();
        if (services) services->Release();
        if (admin) admin->Release();
        return names;
    }

    // The service administration and the profile section of one service.
    struct Section {
        IProfAdmin* admin = nullptr;
        IMsgServiceAdmin* services = nullptr;
        IProfSect* section = nullptr;
        // Releases in the reverse order of opening, and copes with a section that was opened only
        // in part.
        ~Section() {
            if (section) section->Release();
            if (services) services->Release();
            if (admin) admin->Release();
        }
    };
    // ASSERT_EQ needs a void function and leaves only this helper, not the calling test. The
    // result therefore goes out through s, whose destructor cleans up in either case.
    static void OpenServiceSection(const char* profile, const char* service, Section* s) {
        ASSERT_EQ(MAPIAdminProfiles(0, &s->admin), S_OK);
        ASSERT_EQ(s->admin->AdminServices(const_cast<LPSTR>(profile), NULL, 0, 0, &s->services), S_OK);
        LPMAPIUID uid = nullptr;
        ASSERT_EQ(hrGetMAPIServiceUID(s->services, service, &uid), S_OK);
        ASSERT_EQ(s->services->OpenProfileSection(uid, NULL, MAPI_MODIFY, &s->section), S_OK);
        MAPIFreeBuffer(uid);
    }

private:
    // Names handed out by Profile(), read again in TearDown. Each test gets a fresh fixture, so
    // the list starts empty.
    std::vector<std::string> made_;
};

TEST_F(MapiSupportTest, ANewProfileHasPersonalFoldersAndAnAddressBookAndReplacesAnOldOne) {
    std::string p = Profile("alice");
    ASSERT_EQ(AddNewProfile(p.c_str(), Pst("alice").c_str(), Pab("alice").c_str()), S_OK);
    // Compares order as well as content: the folders are installed before the address book.
    EXPECT_EQ(Services(p.c_str()), (std::vector<std::string>{"MSPST MS", "MSPST AB"}));
    {
        Section s;
        OpenServiceSection(p.c_str(), "MSPST MS", &s);
        CString path;
        // Both variables start with the opposite of what is expected, since a property that is not
        // found would leave them untouched and still answer S_OK.
        DWORD encryption = 0;
        BOOL remember = TRUE;
        ASSERT_EQ(hrGetMAPIProps(s.section, 3, PR_PST_PATH, &path, PR_PST_ENCRYPTION, &encryption, PR_PST_REMEMBER_PW,
                                 &remember),
                  S_OK);
        EXPECT_STREQ(path, Pst("alice").c_str());
        EXPECT_EQ(encryption, 0x80000000u);
        EXPECT_FALSE(remember);
    }
    // The suite's service added, then the profile made anew: it is gone.
    ASSERT_EQ(hrAddOrbService(p.c_str(), "alice", ""), S_OK);
    EXPECT_TRUE(hrIsOrbServiceInstalled(p.c_str()));
    ASSERT_EQ(AddNewProfile(p.c_str(), Pst("alice2").c_str(), Pab("alice2").c_str()), S_OK);
    EXPECT_FALSE(hrIsOrbServiceInstalled(p.c_str()));
    // Exactly the two standard services again, so the old ones were replaced and not added to.
    EXPECT_EQ(Services(p.c_str()).size(), 2u);
}

TEST_F(MapiSupportTest, ProfilesAreListedAndTheDefaultOneIsFound) {
    std::string a = Profile("bob"), b = Profile("carol-with-a-rather-long-name");
    ASSERT_EQ(AddNewProfile(a.c_str(), Pst("bob").c_str(), Pab("bob").c_str()), S_OK);
    ASSERT_EQ(AddNewProfile(b.c_str(), Pst("carol").c_str(), Pab("carol").c_str()), S_OK);
    CStringArray names;
    // An entry that must be gone afterwards, which shows that the list is cleared and not appended
    // to.
    names.Add("stale");
    ASSERT_EQ(hrGetProfiles(&names), S_OK);
    std::vector<std::string> got;
    for (int i = 0; i < names.GetSize(); ++i) got.push_back(static_cast<const char*>(names[i]));
    // Looks for single names and not for an exact list, so other profiles in the database do no
    // harm.
    EXPECT_NE(std::find(got.begin(), got.end(), a), got.end());
    EXPECT_NE(std::find(got.begin(), got.end(), b), got.end());
    EXPECT_EQ(std::find(got.begin(), got.end(), "stale"), got.end());

    IProfAdmin* admin = nullptr;
    ASSERT_EQ(MAPIAdminProfiles(0, &admin), S_OK);
    ASSERT_EQ(admin->SetDefaultProfile(const_cast<LPSTR>(b.c_str()), 0), S_OK);
    admin->Release();
    char name[ORB_PROFILE_NAME_BUFFER];
    ASSERT_EQ(hrGetDefaultProfile(name), S_OK);
    EXPECT_EQ(std::string(name), b);
    // A buffer too short for the name gets as much of it as fits.
    char shortName[6];
    // Six bytes hold five characters and the terminator, so "carol-with-a-rather-long-name" comes
    // back as "carol", and cutting it is not an error.
    ASSERT_EQ(hrGetDefaultProfile(shortName, sizeof shortName), S_OK);
    EXPECT_STREQ(shortName, "carol");
}

TEST_F(MapiSupportTest, ServicesAreInstalledOnceReconfiguredFoundAndRemoved) {
    std::string p = Profile("dave");
    ASSERT_EQ(AddNewProfile(p.c_str(), Pst("dave").c_str(), Pab("dave").c_str()), S_OK);
    EXPECT_FALSE(hrIsOrbServiceInstalled(p.c_str()));
    // An unknown profile fails at AdminServices, which the helper also answers with FALSE.
    EXPECT_FALSE(hrIsOrbServiceInstalled("no such profile"));
    EXPECT_EQ(hrDeleteOrbService(p.c_str()), MAPI_E_NOT_FOUND);

    ASSERT_EQ(hrAddOrbService(p.c_str(), "dave", ""), S_OK);
    ASSERT_EQ(hrAddOrbService(p.c_str(), "dave2", "x"), S_OK);  // the second time only reconfigures
    std::vector<std::string> names = Services(p.c_str());
    // Counts table rows: one entry after two installs means the second call found the service and
    // did not create another.
    EXPECT_EQ(std::count(names.begin(), names.end(), std::string(STR_ORB)), 1);
    {
        Section s;
        OpenServiceSection(p.c_str(), STR_ORB, &s);
        CString mailbox, second;
        ASSERT_EQ(hrGetMAPIProps(s.section, 2, PR_ORB_MAILBOX, &mailbox, PR_ORB_VALUE2, &second), S_OK);
        // The values of the second call must have replaced "dave" and the empty text of the first.
        EXPECT_STREQ(mailbox, "dave2");
        EXPECT_STREQ(second, "x");
    }
    ASSERT_EQ(hrDeleteOrbService(p.c_str()), S_OK);
    EXPECT_FALSE(hrIsOrbServiceInstalled(p.c_str()));

    Section s;
    OpenServiceSection(p.c_str(), "MSPST MS", &s);
    // A non-null start value makes the last check meaningful: the helper must clear the pointer
    // even when it finds nothing.
    LPMAPIUID uid = reinterpret_cast<LPMAPIUID>(1);
    EXPECT_EQ(hrGetMAPIServiceUID(s.services, "No Such Service", &uid), MAPI_E_NOT_FOUND);
    EXPECT_EQ(uid, nullptr);
}

TEST_F(MapiSupportTest, ArgumentListsReadAndWriteTheirTypesAndRefuseTheOthers) {
    std::string p = Profile("erin");
    ASSERT_EQ(AddNewProfile(p.c_str(), Pst("erin").c_str(), Pab("erin").c_str()), S_OK);
    Section s;
    OpenServiceSection(p.c_str(), "MSPST AB", &s);

    const ULONG kLong = PROP_TAG(PT_LONG, 0x6650), kBool = PROP_TAG(PT_BOOLEAN, 0x6651),
                kText = PROP_TAG(PT_STRING8, 0x6652), kTime = PROP_TAG(PT_SYSTIME, 0x6653),
                kBin = PROP_TAG(PT_BINARY, 0x6654), kMissing = PROP_TAG(PT_LONG, 0x6655);
    FILETIME when{0x12345678u, 0x01D00000u};
    BYTE bytes[3] = {1, 2, 3};
    SBinary bin{3, bytes};
    // Variable arguments are not converted to the type the reader expects, so the DWORD is cast
    // explicitly. The boolean 0x10001 has a bit above its low word to show that the low word alone
    // is kept.
    ASSERT_EQ(hrSetMAPIProps(s.section, 5, kLong, static_cast<DWORD>(42), kBool, 0x10001, kText, "hello", kTime, &when,
                             kBin, &bin),
              S_OK);

    // The 7 is a marker: kMissing is never written, so the read must leave it alone.
    DWORD l = 0, missing = 7;
    BOOL b = FALSE;
    CString text;
    FILETIME t{};
    // One missing property among five neither fails the call nor keeps the other four from being
    // filled.
    ASSERT_EQ(hrGetMAPIProps(s.section, 5, kLong, &l, kBool, &b, kText, &text, kTime, &t, kMissing, &missing), S_OK);
    EXPECT_EQ(l, 42u);
    EXPECT_EQ(b, 1);  // the low word of the value written
    EXPECT_STREQ(text, "hello");
    EXPECT_EQ(t.dwLowDateTime, when.dwLowDateTime);
    EXPECT_EQ(t.dwHighDateTime, when.dwHighDateTime);
    EXPECT_EQ(missing, 7u);  // not there: the variable keeps its value

    // Reading has no binary type; writing has. A count of 0 is refused.
    std::vector<BYTE> got;
    // The tag is refused while the tag list is built, before GetProps, so the vector's address is
    // never written through.
    EXPECT_EQ(hrGetMAPIProps(s.section, 1, kBin, &got), static_cast<HRESULT>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(hrGetMAPIProps(s.section, 0), E_INVALIDARG);
    EXPECT_EQ(hrSetMAPIProps(s.section, 0), E_INVALIDARG);
    // The type is rejected before its value is fetched from the list, so the double is never read.
    EXPECT_EQ(hrSetMAPIProps(s.section, 1, PROP_TAG(PT_DOUBLE, 0x6656), 1.0),
              static_cast<HRESULT>(ERROR_INVALID_PARAMETER));
}

TEST_F(MapiSupportTest, ASessionNamesItsProfileAndUserAndOpensTheDefaultStoreAndItsFolders) {
    std::string p = Profile("frank");
    ASSERT_EQ(AddNewProfile(p.c_str(), Pst("frank").c_str(), Pab("frank").c_str()), S_OK);
    ASSERT_EQ(hrAddOrbService(p.c_str(), "frank", ""), S_OK);
    IMAPISession* session = nullptr;
    // MAPI_NEW_SESSION keeps the test from sharing an existing session of another profile.
    ASSERT_EQ(MAPILogonEx(0, const_cast<LPSTR>(p.c_str()), NULL, MAPI_EXTENDED | MAPI_NEW_SESSION | MAPI_NO_MAIL,
                          &session),
              S_OK);
    char name[ORB_PROFILE_NAME_BUFFER];
    EXPECT_EQ(hrGetSessionProfileName(session, name), S_OK);
    EXPECT_STREQ(name, "frank");
    CString user;
    EXPECT_EQ(hrGetProfileUser(session, &user), S_OK);
    EXPECT_STREQ(user, "frank");

    LPMDB store = nullptr;
    ASSERT_EQ(hrOpenDefaultStore(session, &store), S_OK);
    LPMAPIFOLDER subtree = nullptr, inbox = nullptr;
    EXPECT_EQ(hrOpenStoreFolder(store, PR_IPM_SUBTREE_ENTRYID, &subtree), S_OK);
    EXPECT_EQ(hrOpenReceiveFolder(store, &inbox), S_OK);
    CString inboxName;
    // EXPECT does not end the test, so a folder that failed to open is skipped here and then
    // caught by the empty name below.
    if (inbox) EXPECT_EQ(hrGetMAPIProps(inbox, 1, PR_DISPLAY_NAME, &inboxName), S_OK);
    EXPECT_FALSE(inboxName.IsEmpty());
    // A property the store does not hold is no folder.
    LPMAPIFOLDER none = reinterpret_cast<LPMAPIFOLDER>(1);
    // The property lookup fails before any folder is opened, and the marker pointer must have been
    // cleared by then.
    EXPECT_NE(hrOpenStoreFolder(store, PROP_TAG(PT_BINARY, 0x6690), &none), S_OK);
    EXPECT_EQ(none, nullptr);
    // Folders are released before their store, and the store before the session logs off.
    if (inbox) inbox->Release();
    if (subtree) subtree->Release();
    store->Release();
    session->Logoff(0, 0, 0);
    session->Release();
}

TEST_F(MapiSupportTest, FormsWaitForTheLocalFormContainer) {
    EXPECT_FALSE(IsFormContainerAvailable());
    // The path need not exist: the helper tests it for null and does not open it.
    EXPECT_EQ(hrInstallForm("/nonexistent/voice.cfg"), MAPI_E_NO_SUPPORT);
    EXPECT_EQ(hrRemoveForm("IPM.ORB.VOICE"), MAPI_E_NO_SUPPORT);
}

}  // namespace
