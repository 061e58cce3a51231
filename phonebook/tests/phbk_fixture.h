// Test fixture of the phone book: a default profile with a personal address
// book, and entries made in it from the book's templates.
#pragma once

#include "PhoneBookData.h"

#include <afxtest.h>
#include <mapix.h>
#include <mapiutil.h>
#include <ntx_mapi_testing.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace phbk_test {

// Gives phone book tests a live MAPI session on a fresh default profile and a way to fill its
// personal address book. SetUp builds the profile and logs on; AddEntry then opens the book, looks
// up a template by name, creates an entry from it and saves it. Book keeps one shared address book
// pointer until TearDown, while OpenPab hands its caller a reference to release. Files go under
// NTX_USER_ROOT, or /tmp when that is not set.
inline std::string Root() {
    const char* r = std::getenv("NTX_USER_ROOT");
    return r ? r : "/tmp";
}

struct EntrySpec {
    std::string name;
    std::string company;  // "" : none
    std::string data;     // PR_BUSINESS2_TELEPHONE_NUMBER, "" : none
    std::string voice;    // PR_BUSINESS_TELEPHONE_NUMBER, "" : none
    // Pairs of property tag and value; AddEntry stores the value in Value.l, so the tags must be
    // of type PT_LONG.
    std::vector<std::pair<ULONG, LONG>> longs;
    const char* tmpl = "norvel";  // or "oneoff" (then addrType is set)
    std::string addrType;
};

class PhoneBookFixture : public ::testing::Test {
protected:
    void SetUp() override {
        afx::test::Init();
        afx::test::Reset();
        ASSERT_EQ(MAPIInitialize(NULL), S_OK);
        ntx::mapi::testing::ClearFaults();
        // Removes profiles left by earlier tests, so that "Phone" can be made again.
        ntx::mapi::testing::DeleteAllProfiles();
        ntx::mapi::SetMapiUi(&ui_);
        ntx::mapi::testing::ProfileSpec spec;
        spec.name = "Phone";
        // The counter is shared by all fixtures in the process: the first test gets phone0.pab,
        // the next phone1.pab, so entries do not carry over between them.
        spec.pabPath = Root() + "/phone" + std::to_string(counter_++) + ".pab";
        // Read during SetUp, so a derived fixture has to change withSuiteService_ before this
        // runs, for instance in its constructor.
        spec.mailbox = withSuiteService_ ? "100" : "";
        spec.makeDefault = true;
        ASSERT_EQ(ntx::mapi::testing::MakeProfile(spec), S_OK);
        ASSERT_EQ(MAPILogonEx(0, (LPSTR) "Phone", NULL, MAPI_EXTENDED | MAPI_NEW_SESSION | MAPI_NO_MAIL, &session_),
                  S_OK);
    }
    void TearDown() override {
        // The library holds a pointer to the member ui_, which must be withdrawn before the
        // fixture is destroyed.
        ntx::mapi::SetMapiUi(NULL);
        if (ab_) ab_->Release();
        // Still null when an assertion ended SetUp before the logon succeeded. The address book is
        // released before the session it came from.
        if (session_) {
            session_->Logoff(0, 0, 0);
            session_->Release();
        }
        MAPIUninitialize();
    }

    // Opened on first use and then kept; callers borrow the pointer and must not release it,
    // because TearDown does.
    IAddrBook* Book() {
        if (!ab_) {
            EXPECT_EQ(session_->OpenAddressBook(0, NULL, 0, &ab_), S_OK);
        }
        return ab_;
    }
    IABContainer* OpenPab() {
        ULONG cb = 0, type = 0;
        LPENTRYID eid = nullptr;
        EXPECT_EQ(Book()->GetPAB(&cb, &eid), S_OK);
        LPUNKNOWN unk = nullptr;
        // A NULL interface id asks for the object's default interface, which for an address book
        // container is IABContainer; the cast below depends on that. MAPI_MODIFY is needed to
        // create entries.
        EXPECT_EQ(Book()->OpenEntry(cb, eid, NULL, MAPI_MODIFY | MAPI_BEST_ACCESS, &type, &unk), S_OK);
        MAPIFreeBuffer(eid);
        return static_cast<IABContainer*>(unk);
    }
    // Answers the entry id as raw bytes, which may contain zeros, so use its size and not a C
    // string length. The result is empty when no template matches; if several do, the last one
    // wins.
    std::string TemplateId(IABContainer* pab, const char* name) {
        LPUNKNOWN unk = nullptr;
        EXPECT_EQ(pab->OpenProperty(PR_CREATE_TEMPLATES, &IID_IMAPITable, 0, 0, &unk), S_OK);
        auto* t = reinterpret_cast<IMAPITable*>(unk);
        LPSRowSet rs = nullptr;
        EXPECT_EQ(HrQueryAllRows(t, NULL, NULL, NULL, 0, &rs), S_OK);
        std::string id;
        for (ULONG i = 0; rs && i < rs->cRows; ++i) {
            std::string n, e;
            for (ULONG k = 0; k < rs->aRow[i].cValues; ++k) {
                const SPropValue& v = rs->aRow[i].lpProps[k];
                if (v.ulPropTag == PR_DISPLAY_NAME) n = v.Value.lpszA;
                if (v.ulPropTag == PR_ENTRYID) e.assign((const char*)v.Value.bin.lpb, v.Value.bin.cb);
            }
            // "oneoff" also stands for the row named "Other Address"; other names are compared
            // without regard to case.
            if (strcasecmp(n.c_str(), name) == 0 || (std::string(name) == "oneoff" && n == "Other Address")) id = e;
        }
        FreeProws(rs);
        t->Release();
        return id;
    }
    void AddEntry(const EntrySpec& s) {
        IABContainer* pab = OpenPab();
        ASSERT_TRUE(pab);
        std::string tmpl = TemplateId(pab, s.tmpl);
        ASSERT_FALSE(tmpl.empty()) << s.tmpl;
        LPMAPIPROP e = nullptr;
        ASSERT_EQ(pab->CreateEntry((ULONG)tmpl.size(), (LPENTRYID)tmpl.data(), 0, &e), S_OK);
        std::vector<SPropValue> v;
        // Skips empty texts, so such a property is not set at all. The value points into the
        // caller's string without copying it, so that string must live until SetProps returns; a
        // temporary would leave a dangling pointer.
        auto str = [&](ULONG tag, const std::string& text) {
            if (text.empty()) return;
            SPropValue p{};
            p.ulPropTag = tag;
            p.Value.lpszA = const_cast<char*>(text.c_str());
            v.push_back(p);
        };
        str(PR_DISPLAY_NAME, s.name);
        str(PR_COMPANY_NAME, s.company);
        str(PR_BUSINESS2_TELEPHONE_NUMBER, s.data);
        str(PR_BUSINESS_TELEPHONE_NUMBER, s.voice);
        str(PR_ADDRTYPE, s.addrType);
        static const std::string kAddress = "someone@example.org";
        if (!s.addrType.empty()) str(PR_EMAIL_ADDRESS, kAddress);
        for (auto& l : s.longs) {
            SPropValue p{};
            p.ulPropTag = l.first;
            p.Value.l = l.second;
            v.push_back(p);
        }
        ASSERT_EQ(e->SetProps((ULONG)v.size(), v.data(), NULL), S_OK);
        // The new entry reaches the address book with this call; SetProps alone does not commit
        // it.
        ASSERT_EQ(e->SaveChanges(0), S_OK);
        e->Release();
        pab->Release();
    }

    // Names of the rows shown, in order.
    static std::vector<std::string> Names(const CPhoneBookData& d) {
        std::vector<std::string> out;
        // ShownRows sets the limit, not the size of m_rows, so the result follows what the data
        // object counts as shown.
        for (int i = 0; i < d.ShownRows(); ++i) out.push_back(d.m_rows[i].strName.GetString());
        return out;
    }

    IMAPISession* session_ = nullptr;
    IAddrBook* ab_ = nullptr;
    ntx::mapi::testing::ScriptedUi ui_;
    bool withSuiteService_ = true;
    static inline int counter_ = 0;
};

}  // namespace phbk_test
