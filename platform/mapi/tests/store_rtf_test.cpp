// RTFSync on store messages: the plain body from the RTF and the RTF from
// the plain body, with the in-sync mark; damaged RTF is refused.
#include "mapitags.h"
#include "mapiutil.h"
#include "mapix.h"
#include "provider.h"
#include "rtf.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace ntx::mapi;

namespace {

// Drives RTFSync against a message in a store opened straight from its provider, with no profile
// or session. SetUp leaves an unsaved message in msg_; a test fills in its plain body or
// compressed RTF, runs the sync and reads the result back. The reading helpers return marker
// strings such as "<missing>" on failure, so an absent property shows up as a failed comparison.
// Members are destroyed in reverse order, so msg_ goes before the store it came from.
class RtfSyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* r = std::getenv("NTX_USER_ROOT");
        // The counter gives each test in one run its own store file, rtf0.pst, then rtf1.pst and
        // so on.
        path_ = std::string(r ? r : "/tmp") + "/rtf" + std::to_string(counter_++) + ".pst";
        ServiceContext ctx;
        ctx.serviceName = "MSPST MS";
        SPropValue v{};
        v.ulPropTag = PR_PST_PATH;
        v.Value.lpszA = path_.data();
        ASSERT_EQ(PropSet::Copy(1, &v, ctx.config), S_OK);
        LPMDB m = nullptr;
        ASSERT_EQ(FindStoreProvider("MSPST MS")(ctx, MDB_WRITE, &m), S_OK);
        mdb_ = Ref<IMsgStore>(m);
        ULONG cb = 0, type = 0;
        LPENTRYID eid = nullptr;
        // The null message class asks for the default receive folder, so no folder entry ID has to
        // be known beforehand.
        ASSERT_EQ(m->GetReceiveFolder(nullptr, 0, &cb, &eid, nullptr), S_OK);
        LPUNKNOWN unk = nullptr;
        ASSERT_EQ(m->OpenEntry(cb, eid, nullptr, MAPI_MODIFY, &type, &unk), S_OK);
        MAPIFreeBuffer(eid);
        Ref<IMAPIFolder> inbox(static_cast<IMAPIFolder*>(unk));
        LPMESSAGE msg = nullptr;
        ASSERT_EQ(inbox->CreateMessage(nullptr, 0, &msg), S_OK);
        msg_ = Ref<IMessage>(msg);
    }

    std::string readCompressedRtf() {
        LPUNKNOWN unk = nullptr;
        if (FAILED(msg_->OpenProperty(PR_RTF_COMPRESSED, &IID_IStream, 0, 0, &unk))) return "<missing>";
        Ref<IStream> s(static_cast<IStream*>(unk));
        LPSTREAM raw = nullptr;
        if (FAILED(WrapCompressedRTFStream(s.get(), 0, &raw))) return "<bad>";
        Ref<IStream> r(raw);
        std::string out;
        char buf[4096];
        ULONG got = 0;
        while (SUCCEEDED(raw->Read(buf, sizeof buf, &got)) && got) out.append(buf, got);
        return out;
    }
    void writeCompressedRtf(const std::string& rtf) {
        LPUNKNOWN unk = nullptr;
        ASSERT_EQ(msg_->OpenProperty(PR_RTF_COMPRESSED, &IID_IStream, STGM_READWRITE, MAPI_CREATE | MAPI_MODIFY, &unk), S_OK);
        Ref<IStream> s(static_cast<IStream*>(unk));
        LPSTREAM raw = nullptr;
        ASSERT_EQ(WrapCompressedRTFStream(s.get(), MAPI_MODIFY, &raw), S_OK);
        Ref<IStream> r(raw);
        ASSERT_EQ(raw->Write(rtf.data(), static_cast<ULONG>(rtf.size()), nullptr), S_OK);
        // The order matters: this commit finishes the compressed data into the inner stream, and
        // the next one commits that stream to the message property.
        ASSERT_EQ(raw->Commit(0), S_OK);
        ASSERT_EQ(s->Commit(0), S_OK);
    }
    std::string get(ULONG tag) {
        LPSPropValue v = nullptr;
        if (FAILED(HrGetOneProp(msg_.get(), tag, &v))) return "<missing>";
        // Tags other than boolean ones are read as 8-bit strings, so pass no other type. The text
        // is copied because it lives in the buffer freed below.
        std::string s = PROP_TYPE(tag) == PT_BOOLEAN ? (v->Value.b ? "TRUE" : "FALSE") : v->Value.lpszA;
        MAPIFreeBuffer(v);
        return s;
    }

    std::string path_;
    Ref<IMsgStore> mdb_;
    Ref<IMessage> msg_;
    static int counter_;
};
int RtfSyncTest::counter_ = 0;

TEST_F(RtfSyncTest, BodyFromRtf) {
    writeCompressedRtf("{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}Caf\\'e9 {\\b bold}\\par next line\\par}");
    BOOL updated = FALSE;
    ASSERT_EQ(RTFSync(msg_.get(), RTF_SYNC_RTF_CHANGED, &updated), S_OK);
    EXPECT_TRUE(updated);
    // \'e9 is é in the ANSI code page and comes out as UTF-8 C3 A9. Each \par gives CRLF, the
    // space ending a control word is dropped, and the font name stays out of the text.
    EXPECT_EQ(get(PR_BODY), "Caf\xc3\xa9 bold\r\nnext line\r\n");
    EXPECT_EQ(get(PR_RTF_IN_SYNC), "TRUE");
}

TEST_F(RtfSyncTest, RtfFromBody) {
    SPropValue v{};
    v.ulPropTag = PR_BODY;
    // Braces and the backslash are RTF syntax, so they survive only if the sync escapes them.
    v.Value.lpszA = const_cast<LPSTR>("First {line}\r\nSecond \\ line");
    ASSERT_EQ(msg_->SetProps(1, &v, nullptr), S_OK);
    // Both flags on a message without RTF, as the compose window asks when
    // the store takes no RTF: the RTF is made from the body.
    BOOL updated = FALSE;
    ASSERT_EQ(RTFSync(msg_.get(), RTF_SYNC_RTF_CHANGED | RTF_SYNC_BODY_CHANGED, &updated), S_OK);
    EXPECT_TRUE(updated);
    ntxrtf::Document doc;
    std::string why;
    ASSERT_TRUE(ntxrtf::Read(readCompressedRtf(), doc, &why)) << why;
    // The last line gains a CRLF that the body lacked, because the generated RTF closes it as a
    // paragraph too.
    EXPECT_EQ(ntxrtf::PlainText(doc), "First {line}\r\nSecond \\ line\r\n");
    EXPECT_EQ(get(PR_RTF_IN_SYNC), "TRUE");
    // The message saves what the sync wrote.
    EXPECT_EQ(msg_->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
}

TEST_F(RtfSyncTest, DamagedRtfAndFlags) {
    SPropValue v{};
    v.ulPropTag = PR_RTF_COMPRESSED;
    BYTE junk[32] = {0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3, 4, 'L', 'Z', 'F', 'u'};
    v.Value.bin = {sizeof junk, junk};
    // Storing the bytes succeeds; the damage is reported only when the sync reads them.
    ASSERT_EQ(msg_->SetProps(1, &v, nullptr), S_OK);
    // Starts as TRUE so that the check below proves a failed sync clears it.
    BOOL updated = TRUE;
    EXPECT_EQ(RTFSync(msg_.get(), RTF_SYNC_RTF_CHANGED, &updated), MAPI_E_CORRUPT_DATA);
    EXPECT_FALSE(updated);
    EXPECT_EQ(get(PR_BODY), "<missing>");
    EXPECT_EQ(RTFSync(msg_.get(), 0x80, &updated), MAPI_E_UNKNOWN_FLAGS);
    EXPECT_EQ(RTFSync(nullptr, RTF_SYNC_RTF_CHANGED, &updated), MAPI_E_INVALID_PARAMETER);
}

}  // namespace
