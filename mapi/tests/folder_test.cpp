// Folder and message objects over a real store: counts, paging, sorting,
// filters, the unread counts by kind, message kinds, read state, deletion,
// and bodies into a rich-edit control and into a file.
#include "ClientFolder.h"
#include "OrbSession.h"

#include <afxext.h>
#include <afxtest.h>
#include <mapiutil.h>
#include <ntx_mapi_testing.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace mt = ntx::mapi::testing;

namespace {

// Falls back to /tmp when NTX_USER_ROOT is unset; the store and the files written by the body
// tests lie in this folder.
std::string Root() {
    const char* r = std::getenv("NTX_USER_ROOT");
    return r ? r : "/tmp";
}

// A null cls leaves the class property out of the message altogether.
struct Msg {
    const char* cls;
    bool read;
    const char* subject;
};

// Opens a real store through the session wrapper and offers Add to put messages into its inbox.
// The fixture owns one reference on store_, and the reference counts checked in the tests build on
// that one.
class FolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
        mt::DeleteAllProfiles();
        mt::ProfileSpec spec;
        spec.name = "Orb";
        spec.storePaths = {Root() + "/main.pst"};
        spec.pabPath = Root() + "/orb.pab";
        ASSERT_EQ(mt::MakeProfile(spec), S_OK);
        ASSERT_TRUE(session_.Logon(nullptr, "Orb"));
        ASSERT_EQ(session_.StartQueryStores(), 1);
        store_ = session_.GetClientStore((HWND)NULL, 0);
        session_.EndQueryStores();
        ASSERT_NE(store_, nullptr);
        ASSERT_NE(Inbox()->cb, 0u);
    }
    void TearDown() override {
        mt::ClearFaults();
        // The guard covers a SetUp that stopped early and a test that gave up the store itself.
        // The store is released before its session logs off.
        if (store_) store_->Release();
        session_.Logoff();
        MAPIUninitialize();
    }
    SBinary* Inbox() { return store_->GetSpecialEID(CClientStore::EID_INBOX); }

    // A saved message in the inbox; its entry ID is returned.
    std::string Add(const Msg& m, const std::string& body = {}, const std::string& rtf = {}) {
        // The checks in here use EXPECT because ASSERT cannot leave a function that returns a
        // value.
        IMAPIFolder* f = nullptr;
        EXPECT_TRUE(store_->GetFolderObject(Inbox(), &f));
        IMessage* msg = nullptr;
        EXPECT_EQ(f->CreateMessage(nullptr, 0, &msg), S_OK);
        SPropValue v[4] = {};
        ULONG n = 0;
        // MAPI lets the read flag be set through PR_MESSAGE_FLAGS only until the first save, so it
        // goes in with the initial properties.
        v[n].ulPropTag = PR_MESSAGE_FLAGS;
        v[n++].Value.ul = m.read ? MSGFLAG_READ : 0;
        v[n].ulPropTag = PR_SUBJECT;
        v[n++].Value.lpszA = (LPSTR)m.subject;
        if (m.cls) {
            v[n].ulPropTag = PR_MESSAGE_CLASS;
            v[n++].Value.lpszA = (LPSTR)m.cls;
        }
        if (!body.empty()) {
            v[n].ulPropTag = PR_BODY;
            v[n++].Value.lpszA = (LPSTR)body.c_str();
        }
        EXPECT_EQ(msg->SetProps(n, v, nullptr), S_OK);
        if (!rtf.empty()) {
            LPUNKNOWN unk = nullptr;
            EXPECT_EQ(msg->OpenProperty(PR_RTF_COMPRESSED, &IID_IStream, STGM_READWRITE, MAPI_CREATE | MAPI_MODIFY, &unk),
                      S_OK);
            IStream* s = (IStream*)unk;
            IStream* raw = nullptr;
            // What is written to raw is compressed and passed on to s. Hence the order of the
            // commits: raw first, so that its last data reach s, and then s.
            EXPECT_EQ(WrapCompressedRTFStream(s, MAPI_MODIFY, &raw), S_OK);
            ULONG w = 0;
            EXPECT_EQ(raw->Write(rtf.data(), (ULONG)rtf.size(), &w), S_OK);
            EXPECT_EQ(raw->Commit(0), S_OK);
            EXPECT_EQ(s->Commit(0), S_OK);
            raw->Release();
            s->Release();
        }
        EXPECT_EQ(msg->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
        // The entry ID is read once the message is saved, which KEEP_OPEN_READWRITE allows. It is
        // copied by length, since a binary ID may contain zero bytes.
        LPSPropValue eid = nullptr;
        EXPECT_EQ(HrGetOneProp(msg, PR_ENTRYID, &eid), S_OK);
        std::string id((const char*)eid->Value.bin.lpb, eid->Value.bin.cb);
        MAPIFreeBuffer(eid);
        msg->Release();
        f->Release();
        return id;
    }
    // The result points into s and owns nothing, so s must stay alive and unchanged while it is
    // used. The non-const reference keeps temporaries out.
    static SBinary Bin(std::string& s) { return SBinary{(ULONG)s.size(), (LPBYTE)s.data()}; }

    COrbSession session_;
    CClientStore* store_ = nullptr;
};

// A folder that failed to open must still answer: counts are 0, row and folder requests fail and
// FindRow gives -1. It holds its store reference until the destructor runs, so the count goes from
// 1 to 2 and back to 1.
TEST_F(FolderTest, AFolderThatCannotBeOpenedIsInvalidAndHoldsOnlyTheStoreReference) {
    BYTE junk[] = {0, 0, 0, 0, 1, 2, 3};
    SBinary bad = {sizeof(junk), junk};
    {
        CClientFolder f(store_, &bad);
        EXPECT_FALSE(f.IsValid());
        EXPECT_EQ(store_->m_ulRefCount, 2u);
        EXPECT_EQ(f.GetMessageCount(), 0u);
        EXPECT_EQ(f.GetSubFolderCount(), 0u);
        SRowSet* rows = nullptr;
        EXPECT_FALSE(f.GetMessages(0, 0, &rows));
        EXPECT_FALSE(f.GetOneSubFolder(0, &rows));
        EXPECT_EQ(f.FindRow(nullptr), -1);
        EXPECT_EQ(f.GetNewMsgCount(0, 0, 0), 0);
        IMAPIFolder* mf = nullptr;
        EXPECT_FALSE(f.GetMAPIFolderObj(&mf));
    }
    EXPECT_EQ(store_->m_ulRefCount, 1u);
}

// GetMessages takes the first and last row, both included. With three messages 1 to 2 is valid,
// while 1 to 3 is refused and hands back no rows. Sorted descending the table reads c, b, a, so
// rows 1 and 2 are b and a.
TEST_F(FolderTest, CountsPagingSortingAndFilters) {
    Add({"IPM.Note", true, "b"});
    Add({"IPM.Note", true, "c"});
    Add({"IPM.Note", false, "a"});
    CClientFolder f(store_, Inbox());
    ASSERT_TRUE(f.IsValid());
    EXPECT_EQ(f.GetMessageCount(), 3u);
    SRowSet* rows = nullptr;
    EXPECT_FALSE(f.GetMessages(1, 3, &rows)) << "one past the end";
    EXPECT_EQ(rows, nullptr);
    ASSERT_TRUE(f.SetMsgTableSort(PR_SUBJECT, TABLE_SORT_DESCEND));
    EXPECT_FALSE(f.SetMsgTableSort(PR_SUBJECT, 2));
    ASSERT_TRUE(f.GetMessages(1, 2, &rows));
    ASSERT_EQ(rows->cRows, 2u);
    ASSERT_EQ(rows->aRow[0].cValues, (ULONG)MSG_COL_COUNT);
    EXPECT_EQ(rows->aRow[0].lpProps[MSG_COL_SUBJECT].ulPropTag, PR_SUBJECT);
    EXPECT_STREQ(rows->aRow[0].lpProps[MSG_COL_SUBJECT].Value.lpszA, "b");
    EXPECT_STREQ(rows->aRow[1].lpProps[MSG_COL_SUBJECT].Value.lpszA, "a");
    f.FreeRowSet(&rows);
    EXPECT_EQ(rows, nullptr);

    // The same restriction serves as search and as filter. The search reports a position in the
    // current sort order; the filter changes the message count until a null restriction lifts it.
    SPropValue subj = {};
    subj.ulPropTag = PR_SUBJECT;
    subj.Value.lpszA = (LPSTR)"a";
    SRestriction r = {};
    r.rt = RES_PROPERTY;
    r.res.resProperty = {RELOP_EQ, PR_SUBJECT, &subj};
    EXPECT_EQ(f.FindRow(&r), 2) << "descending: c, b, a";
    ASSERT_TRUE(f.SetMsgTableFilter(&r));
    EXPECT_EQ(f.GetMessageCount(), 1u);
    ASSERT_TRUE(f.SetMsgTableFilter(nullptr));
    EXPECT_EQ(f.GetMessageCount(), 3u);
}

TEST_F(FolderTest, UnreadCountsByKind) {
    // Unread: 2 voice, 1 fax, 1 note, 1 without class; read ones never count.
    Add({"IPM.ORB.VOICE", false, "v1"});
    Add({"IPM.ORB.VOICE", false, "v2"});
    Add({"IPM.ORB.VOICE", true, "v3"});
    Add({"IPM.ORB.FAX", false, "f1"});
    Add({"IPM.ORB.FAX", true, "f2"});
    Add({"IPM.Note", false, "n1"});
    CClientFolder f(store_, Inbox());
    ASSERT_TRUE(f.IsValid());
    // The four unread messages are two voice, one fax and one note. So 0, 1, 0 leaves out the fax
    // and expects 4 - 1 = 3, and 1, 0, 0 leaves out the voice messages and expects 4 - 2 = 2.
    struct Case {
        int a, b, c, want;
    } cases[] = {
        {0, 0, 0, 4},  // every unread
        {1, 1, 1, 2}, {0, 1, 1, 2},  // voice
        {1, 0, 1, 1},                // fax
        {1, 1, 0, 1},                // neither fax nor voice
        {0, 1, 0, 3},                // not fax
        {1, 0, 0, 2},                // not voice
        {0, 0, 1, 0},                // no query
    };
    for (const Case& k : cases)
        EXPECT_EQ(f.GetNewMsgCount(k.a, k.b, k.c), k.want) << k.a << k.b << k.c;
}

// Checks how classes map to kinds, then takes one voice message through viewing and deletion. The
// message is reopened by its entry ID in between, so the later checks see what the store kept and
// not what an object remembered.
TEST_F(FolderTest, MessageKindsReadStateAndDeletion) {
    // Letter case counts for some classes only: ipm.orb.fax is expected as unknown, yet
    // ipm.orb.voice as voice. IPM.QuilloMsg shares the voice kind.
    struct Kind {
        const char* cls;
        int type;
    } kinds[] = {{"IPM.ORB.FAX", ORB_MSG_FAX},      {"ipm.orb.fax", ORB_MSG_UNKNOWN},
                 {"ipm.orb.voice", ORB_MSG_VOICE},  {"IPM.ORB.PAGER", ORB_MSG_PAGER},
                 {"IPM.ORB.LOG", ORB_MSG_LOG},      {"IPM.NOTE", ORB_MSG_NOTE},
                 {"REPORT.IPM.Note.NDR", ORB_MSG_NDR}, {"report.ipm.note.dr", ORB_MSG_DR},
                 {"IPM.Document.MSPhone", ORB_MSG_PHONE}, {"IPM.QuilloMsg", ORB_MSG_VOICE},
                 {"IPM.Other", ORB_MSG_UNKNOWN}};
    for (const Kind& k : kinds) {
        std::string id = Add({k.cls, false, "s"});
        SBinary eid = Bin(id);
        CClientMessage m(store_, &eid);
        ASSERT_NE(m.GetMAPIMessage(), nullptr);
        EXPECT_EQ(m.GetMessageType(), k.type) << k.cls;
    }
    EXPECT_EQ(CClientMessage().GetMessageType(), ORB_MSG_UNKNOWN);

    std::string id = Add({"IPM.ORB.VOICE", false, "new"});
    SBinary eid = Bin(id);
    {
        CClientMessage m(store_, &eid);
        EXPECT_TRUE(m.IsNew());
        EXPECT_EQ(m.IsAnyAttachment(), 0);
        EXPECT_TRUE(m.SetViewed());
        EXPECT_FALSE(m.IsNew());
    }
    CClientFolder f(store_, Inbox());
    ULONG before = f.GetMessageCount();
    {
        CClientMessage m(store_, &eid);
        EXPECT_FALSE(m.IsNew()) << "the read state is stored";
        // A message object made from the bare MAPI message has no store to delete from. The
        // refusal leaves the message in place for the deletion that follows.
        EXPECT_FALSE(CClientMessage(m.GetMAPIMessage()).DeleteMessageObj()) << "no store";
        EXPECT_TRUE(m.DeleteMessageObj());
    }
    // f was opened before the deletion; a new folder object makes the count independent of what
    // the old one still holds.
    CClientFolder after(store_, Inbox());
    EXPECT_EQ(after.GetMessageCount(), before - 1);
    CClientMessage gone(store_, &eid);
    EXPECT_EQ(gone.GetMAPIMessage(), nullptr);
}

// Adds a frame with a rich-edit control that receives the bodies. The window part is set up after
// the store and taken down before it.
class BodyTest : public FolderTest {
protected:
    void SetUp() override {
        FolderTest::SetUp();
        afx::test::Init();
        afx::test::Reset();
        frame_ = new CFrameWnd;  // deletes itself when destroyed
        ASSERT_TRUE(frame_->Create(NULL, "body"));
        ASSERT_TRUE(edit_.Create(WS_CHILD | WS_VISIBLE | ES_MULTILINE, CRect(0, 0, 300, 200), frame_, 100));
    }
    void TearDown() override {
        // Destroying the frame also destroys its child edit_ and deletes the frame object, so
        // frame_ is not used again.
        if (frame_) frame_->DestroyWindow();
        afx::test::PumpUntilIdle();
        FolderTest::TearDown();
    }
    CString Text() {
        CString s;
        edit_.GetWindowText(s);
        return s;
    }
    CFrameWnd* frame_ = nullptr;
    CRichEditCtrl edit_;
};

TEST_F(BodyTest, PlainBodyArrivesWholeAcrossChunksWithoutTheTrailingNul) {
    // Long enough to take several stream chunks, every character distinct in place.
    std::string body;
    // The text runs 0,1,2, and so on up to at least 20000 characters, so a lost, repeated or
    // swapped chunk shows up in the comparison.
    for (int i = 0; body.size() < 20000; ++i) body += std::to_string(i) + ",";
    std::string id = Add({"IPM.Note", false, "s"}, body);
    SBinary eid = Bin(id);
    CClientMessage m(store_, &eid);
    ASSERT_TRUE(m.SetMsgBodyToRTFControl(&edit_, nullptr));
    EXPECT_EQ(std::string(Text()), body);
}

TEST_F(BodyTest, RichBodyGoesInAsRichTextWithTheFontApplied) {
    // Add leaves out an empty plain body, so the compressed rich text is the only body the test
    // supplies.
    std::string id = Add({"IPM.ORB.FAX", false, "s"}, "",
                         "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}plain \\b bold\\b0  end}");
    SBinary eid = Bin(id);
    CClientMessage m(store_, &eid);
    CFont font;
    LOGFONT lf = {};
    lf.lfHeight = -16;
    lf.lfWeight = FW_NORMAL;
    std::strcpy(lf.lfFaceName, "Courier");
    ASSERT_TRUE(font.CreateFontIndirect(&lf));
    ASSERT_TRUE(m.SetMsgBodyToRTFControl(&edit_, &font));
    EXPECT_STREQ(Text(), "plain bold end");
    // In "plain bold end" the range 7 to 8 is the o of bold. It must still be bold although the
    // font asks for normal weight.
    edit_.SetSel(7, 8);
    CHARFORMAT cf = {};
    edit_.GetSelectionCharFormat(cf);
    EXPECT_TRUE(cf.dwEffects & CFE_BOLD) << "the rich text's own bold run";
    CHARFORMAT def = {};
    edit_.GetDefaultCharFormat(def);
    EXPECT_STREQ(def.szFaceName, "Courier");
}

TEST_F(BodyTest, DeliveryReportShowsItsSubjectOnly) {
    // The message is given a body too, to show that for this class the subject takes its place.
    std::string id = Add({"REPORT.IPM.NOTE.NDR", false, "Undeliverable: fax"}, "the body");
    SBinary eid = Bin(id);
    CClientMessage m(store_, &eid);
    ASSERT_TRUE(m.SetMsgBodyToRTFControl(&edit_, nullptr));
    EXPECT_STREQ(Text(), "Undeliverable: fax");
}

TEST_F(BodyTest, BodyStreamedOutToAFile) {
    std::string id = Add({"IPM.Note", false, "s"}, "line one\r\nline two");
    SBinary eid = Bin(id);
    CClientMessage m(store_, &eid);
    CString path = (Root() + "/body.txt").c_str();
    ASSERT_TRUE(m.StreamOutMessageBody(path));
    // Binary mode keeps the carriage returns, which a text-mode read on Windows would drop.
    std::ifstream in(Root() + "/body.txt", std::ios::binary);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), "line one\r\nline two");
    // Without any body there is nothing to write.
    std::string none = Add({"IPM.Note", false, "s"});
    SBinary eid2 = Bin(none);
    CClientMessage empty(store_, &eid2);
    CString path2 = (Root() + "/none.txt").c_str();
    EXPECT_FALSE(empty.StreamOutMessageBody(path2));
}

}  // namespace

namespace {

// Saves a message in a writable store, then opens the same store file through a read-only profile.
// Streaming the rich body out must work without write access and give back the exact text that was
// put in.
TEST_F(FolderTest, AMessageOfAReadOnlyStoreStillGivesItsRichBody) {
    const std::string rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}kept \\b text\\b0}";
    std::string id = Add({"IPM.Note", false, "s"}, "", rtf);
    store_->Release();
    // TearDown releases a non-null store_, so the pointer is cleared in case an assertion ends the
    // test before the new store is fetched.
    store_ = nullptr;
    session_.Logoff();
    mt::ProfileSpec spec;
    spec.name = "Orb";
    spec.storePaths = {Root() + "/main.pst"};
    spec.readOnlyStores = {0};
    ASSERT_EQ(mt::MakeProfile(spec), S_OK);
    ASSERT_TRUE(session_.Logon(nullptr, "Orb"));
    ASSERT_EQ(session_.StartQueryStores(), 1);
    store_ = session_.GetClientStore((HWND)NULL, 0);
    session_.EndQueryStores();
    ASSERT_NE(store_, nullptr);
    ASSERT_TRUE(store_->GetSupportMask() & STORE_READONLY);
    // The entry ID from the first session has to open the same message in the second one.
    SBinary eid = Bin(id);
    CClientMessage m(store_, &eid);
    ASSERT_NE(m.GetMAPIMessage(), nullptr);
    CString path = (Root() + "/ro.rtf").c_str();
    ASSERT_TRUE(m.StreamOutMessageBody(path));
    std::ifstream in(Root() + "/ro.rtf", std::ios::binary);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), rtf) << "the rich text, not the plain body";
}

}  // namespace
