// The registrations of user computers in one process: refusals in the wrong
// state, who holds a user's calls and mail, what a release removes, the
// address that UserQuery answers and the notices each change sends.
#include "HostLink.h"
#include "OrbHostApp.h"

#include <gtest/gtest.h>

#include <ntx_registry.h>
#include <rpc.h>

#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// The application object of this test program; it records the notices.
class CTestHostApp : public COrbHostApp {
public:
    std::vector<std::string> notices;
    void AdviseUser(const char*, int) override {}
    void AdviseAttn(int) override {}
    void AdviseAdmin(int nEvent, const char* szName, const char* szLineId) override {
        static const char* const kinds[] = {"attn", "line", "user"};
        std::string s = std::string("admin ") + (nEvent >= 0 && nEvent < 3 ? kinds[nEvent] : "?") + " " + szName;
        if (szLineId && *szLineId) s += std::string(" ") + szLineId;
        notices.push_back(s);
    }
    void AdviseLogoff(const char* szUserName, const char* szComputer, BOOL fDeleted) override {
        notices.push_back(std::string("logoff ") + szUserName + " " + szComputer + (fDeleted ? " deleted" : ""));
    }
};

CTestHostApp theApp;

// A registration context as a client's link makes it; released by the test
// or at the end.
struct Reg {
    CAccessObject* pao = new CAccessObject(NULL);
    ~Reg() {
        if (pao) pao->Release();
    }
    CAccessObject* operator->() { return pao; }
    void Release() {
        pao->Release();
        pao = nullptr;
    }
};

class RegTest : public ::testing::Test {
protected:
    void SetUp() override {
        NtxRegUseMemoryHives();
        static int n = 0;
        const char* root = getenv("NTX_ROOT");
        std::string work = std::string(root ? root : "/tmp") + "/RegFiles" + std::to_string(++n);
        ASSERT_EQ(0, mkdir(work.c_str(), 0700));
        theApp.m_strWorkDir = work.c_str();
        theApp.notices.clear();
        RpcSmEnableAllocate();
    }
    void TearDown() override {
        RpcSmDisableAllocate();
        EXPECT_TRUE(theApp.m_mapCallUsers.empty());
        EXPECT_TRUE(theApp.m_mapMailUsers.empty());
        EXPECT_TRUE(theApp.m_mapAdmins.empty());
        EXPECT_TRUE(theApp.m_mapAttns.empty());
    }

    static std::string MailHolder(const char* user) {
        auto it = theApp.m_mapMailUsers.find(user);
        return it == theApp.m_mapMailUsers.end() ? "" : (const char*)it->second->m_strComputer;
    }
    static std::string CallHolder(const char* user) {
        CAccessObject* p = theApp.FindCallUser(user);
        return p ? (const char*)p->m_strComputer : "";
    }
};

TEST_F(RegTest, AMethodInTheWrongStateChangesNothing) {
    struct Case {
        const char* what;
        std::function<void(CAccessObject*)> setUp;
    } cases[] = {
        {"never registered", [](CAccessObject*) {}},
        {"an attendant", [](CAccessObject* p) { p->RegisterAttn("lines", "", ""); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reg r;
        c.setUp(r.pao);
        theApp.notices.clear();
        r->NotifyAdmin(TRUE);
        r->NotifyCalls("ann", TRUE);
        r->NotifyMail("ann", TRUE);
        EXPECT_TRUE(theApp.m_mapAdmins.empty());
        EXPECT_EQ("", CallHolder("ann"));
        EXPECT_EQ("", MailHolder("ANN"));
        EXPECT_TRUE(theApp.notices.empty());
    }
    {
        Reg attn;
        attn->RegisterAttn("lines", "", "");
        attn->RegisterUser("pc1", "", "");
        EXPECT_EQ(CAccessObject::EAT_ATTN, attn->m_eat);
        EXPECT_EQ(CString("LINES"), attn->m_strComputer);
    }
    theApp.notices.clear();
    // A second registration keeps the first; an empty user name is refused.
    Reg r;
    r->RegisterUser("pc1", "", "");
    r->RegisterUser("pc2", "", "");
    EXPECT_EQ(CString("PC1"), r->m_strComputer);
    r->NotifyCalls("", TRUE);
    r->NotifyMail(NULL, TRUE);
    EXPECT_TRUE(theApp.m_mapCallUsers.empty());
    EXPECT_TRUE(theApp.m_mapMailUsers.empty());
    EXPECT_TRUE(theApp.notices.empty());
}

TEST_F(RegTest, CallsAndMailMoveBetweenComputersAsTheyAreTaken) {
    Reg pc1, pc2;
    pc1->RegisterUser("pc1", "", "");
    pc2->RegisterUser("pc2", "", "");
    pc1->NotifyCalls("Ann", TRUE);
    pc1->NotifyMail("ann", TRUE);
    // Mail taken alone moves only the mail, silently.
    pc2->NotifyMail("ANN", TRUE);
    EXPECT_EQ("PC1", CallHolder("ann"));
    EXPECT_EQ("PC2", MailHolder("ANN"));
    EXPECT_EQ((std::vector<std::string>{"admin user ANN"}), theApp.notices);
    // Giving up what another computer holds changes nothing.
    pc2->NotifyCalls("ann", FALSE);
    pc1->NotifyMail("ann", FALSE);
    EXPECT_EQ("PC1", CallHolder("ann"));
    EXPECT_EQ("PC2", MailHolder("ANN"));
    EXPECT_EQ(1u, theApp.notices.size());
    // Taking the calls takes the mail as well and logs the first one off.
    pc1->NotifyMail("ann", TRUE);
    pc2->NotifyCalls("ann", TRUE);
    EXPECT_EQ("PC2", CallHolder("ann"));
    EXPECT_EQ("", MailHolder("ANN"));
    EXPECT_EQ(0, pc1->m_asCallUsers.GetSize());
    EXPECT_EQ(0, pc1->m_asMailUsers.GetSize());
    EXPECT_EQ((std::vector<std::string>{"admin user ANN", "admin user ANN", "logoff ANN PC2", "admin user ANN"}),
              theApp.notices);
    pc2->NotifyCalls("ann", FALSE);
    EXPECT_EQ("", CallHolder("ann"));
    EXPECT_EQ(5u, theApp.notices.size());
}

// A computer's release ends what it holds and nothing another context holds
// under the same computer name.
TEST_F(RegTest, AReleaseRemovesOnlyItsOwnRegistrations) {
    Reg old, fresh;
    old->RegisterUser("pc1", "", "");
    old->NotifyAdmin(TRUE);
    old->NotifyCalls("ann", TRUE);
    old->NotifyCalls("bob", TRUE);
    old->NotifyMail("cid", TRUE);
    // The program restarted before its old context was run down.
    fresh->RegisterUser("PC1", "", "");
    fresh->NotifyAdmin(TRUE);
    fresh->NotifyMail("ann", TRUE);
    theApp.notices.clear();
    old.Release();
    EXPECT_EQ((std::vector<std::string>{"admin user ANN", "admin user BOB"}), theApp.notices);
    EXPECT_EQ(fresh.pao, theApp.m_mapAdmins["PC1"]);
    EXPECT_EQ("PC1", MailHolder("ANN"));
    EXPECT_EQ("", MailHolder("CID"));
    EXPECT_TRUE(theApp.m_mapCallUsers.empty());
    fresh.Release();
}

TEST_F(RegTest, QueriesDeletionsAndAttendantsTellWhoHoldsWhat) {
    char *szComputer = nullptr, *szProt = nullptr, *szAddr = nullptr;
    EXPECT_EQ((DWORD)TYPE_E_ELEMENTNOTFOUND, theApp.UserQuery("ann", &szComputer, &szProt, &szAddr));
    Reg pc, attn;
    // A computer that gave an address of its own is answered with it.
    pc->RegisterUser("desk7", "ncacn_ip_tcp", "10.0.0.7");
    pc->NotifyCalls("ann", TRUE);
    ASSERT_EQ(0u, theApp.UserQuery("ANN", &szComputer, &szProt, &szAddr));
    EXPECT_STREQ("DESK7", szComputer);
    EXPECT_STREQ("ncacn_ip_tcp", szProt);
    EXPECT_STREQ("10.0.0.7", szAddr);

    ASSERT_EQ(0u, theApp.AddUser("ann"));
    ASSERT_EQ(0u, theApp.AddUser("bob"));
    theApp.notices.clear();
    ASSERT_EQ(0u, theApp.DeleteUser("bob"));
    EXPECT_NE(0u, theApp.DeleteUser("bob"));
    ASSERT_EQ(0u, theApp.DeleteUser("ann"));
    EXPECT_EQ((std::vector<std::string>{"logoff ann  deleted"}), theApp.notices);

    theApp.notices.clear();
    attn->RegisterAttn("Lines", "", "");
    theApp.AdviseLineChange("lines", "00010002");
    attn.Release();
    EXPECT_EQ((std::vector<std::string>{"admin attn LINES", "admin line lines 00010002", "admin attn LINES"}),
              theApp.notices);
    pc.Release();
}

}  // namespace
