// Fax reception end to end: a fax machine calls the attendant's line on the
// simulated switch and sends two pages; the attendant answers it as a fax,
// receives through the line's modem and submits the fax to the system's fax
// mailbox. Without a fax mailbox the received fax is kept, not thrown away.
#include "e2e_util.h"

#ifdef NTX_HAVE_FAX_IMAGE
#include "fax_image.h"
#endif

#include <dcx.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <string>
#include <vector>

using namespace attne2e;

namespace {

std::vector<ntxdcx::Page> TwoPages() {
    std::vector<ntxdcx::Page> pages;
    for (int n = 0; n < 2; ++n) {
        ntxdcx::Page page(ntxdcx::kFaxWidth, 200);
        for (int y = 20 + 40 * n; y < 30 + 40 * n; ++y)
            for (int x = 100; x < 1600; ++x) page.setInk(x, y, true);
        pages.push_back(page);
    }
    return pages;
}

class FaxInTest : public ::testing::Test {
protected:
    static System* sys;
    static std::string tiff;

    static void SetUpTestSuite() {
        sys = new System;
        SystemOptions o;
        o.lines = 1;
        if (!sys->Start(o)) return;
        const std::string dcx = sys->root + "/sent.dcx";
        tiff = sys->root + "/sent.tif";
        std::string why;
        std::vector<uint32_t> bytes;
#ifdef NTX_HAVE_FAX_IMAGE
        if (!ntxdcx::WriteDcxFile(dcx, TwoPages(), &why) || !orbfax::BuildSendTiff({dcx}, tiff, &bytes, &why))
            sys->error = "no fax image: " + why;
#else
        sys->error = "no fax library in this build";
#endif
    }
    static void TearDownTestSuite() {
        delete sys;
        sys = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(sys->error.empty()) << sys->error; }

    // A fax machine calls line 0 and sends the two pages.
    bool FaxCall(const std::string& from) {
        std::string a;
        return sys->sw->ctl.Command("call 0 --from " + from + " --name " + Control::Quote("Fax Caller") +
                                        " --kind fax --send " + Control::Quote(tiff),
                                    &a);
    }
    std::string Party() {
        std::string a;
        sys->sw->ctl.Command("party 5552000", &a);
        return a;
    }
    static size_t Traced(const std::string& what) { return CountOf(ReadText(sys->root + "/log/debug.log"), what); }
};
System* FaxInTest::sys = nullptr;
std::string FaxInTest::tiff;

TEST_F(FaxInTest, AFaxCallIsReceivedAndSubmittedToTheFaxMailbox) {
    ASSERT_EQ(0u, sys->link->SetSystemProps({{RD_SYS_FAX_MAILBOX, "bob"}}));
    ASSERT_EQ(0u, sys->link->SetUserProps("bob", {{RD_FAX_ID, "ORB ATTN"}}));
    ASSERT_TRUE(sys->sw->ctl.Command("party 5552000 clear"));
    ASSERT_TRUE(FaxCall("5550123"));

    CStringArray msgs;
    ASSERT_TRUE(WaitUntil([&] {
        msgs.RemoveAll();
        return sys->link->GetUserMsgs("bob", 8, 2, &msgs) == 0 && msgs.GetSize() > 0;
    }, 120000)) << sys->AttnTrace() << Party();
    ASSERT_EQ(1, msgs.GetSize());
    CString strCallerId, strCallerName, strFile;
    LONG lMedia = 0;
    ASSERT_EQ(0u, sys->link->GetMessageProps(msgs[0], {{RD_CALLER_ID, &strCallerId},
                                                       {RD_CALLER_NAME, &strCallerName},
                                                       {RD_MEDIA_TYPE, &lMedia},
                                                       {RD_DATA_FILE, &strFile}}));
    EXPECT_EQ("5550123", std::string(strCallerId));
    EXPECT_EQ("Fax Caller", std::string(strCallerName));
    EXPECT_EQ(2, lMedia);
    std::vector<ntxdcx::Page> got;
    std::string why;
    ASSERT_TRUE(ntxdcx::ReadDcxFile(std::string(strFile), got, &why)) << why;
    ASSERT_EQ(2u, got.size());
    const std::vector<ntxdcx::Page> sent = TwoPages();
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(sent[i].width, got[i].width);
        bool inked = false;
        for (int y = 0; y < got[i].height && !inked; ++y) inked = got[i].ink(150, y);
        EXPECT_TRUE(inked) << "page " << i;
    }
    ::DeleteFile(strFile);
    // The fax machine was told the attendant's station id; the attendant's
    // copy of the fax is gone once the host has it.
    ASSERT_TRUE(WaitUntil([&] { return Party().find("role=send") != std::string::npos; }, 20000)) << Party();
    EXPECT_NE(std::string::npos, Party().find("remote=\"ORB ATTN\"")) << Party();
    EXPECT_EQ(1u, Traced("FAX message submited"));
}

TEST_F(FaxInTest, WithoutAFaxMailboxTheReceivedFaxIsKept) {
    ASSERT_EQ(0u, sys->link->SetSystemProps({{RD_SYS_FAX_MAILBOX, ""}}));
    ASSERT_TRUE(FaxCall("5550124"));
    const std::string mark = "fail to submit FAX message; the fax is kept in ";
    // The trace line is read once it is whole (the log may be caught
    // mid-write).
    std::string trace;
    auto whole = [&] {
        trace = ReadText(sys->root + "/log/debug.log");
        size_t m = trace.find(mark);
        return m != std::string::npos && trace.find('\n', m) != std::string::npos;
    };
    ASSERT_TRUE(WaitUntil(whole, 120000)) << sys->AttnTrace();
    const size_t at = trace.find(mark) + mark.size();
    std::string kept = trace.substr(at, trace.find('\n', at) - at);
    while (!kept.empty() && (kept.back() == '\r' || kept.back() == ' ')) kept.pop_back();
    std::vector<ntxdcx::Page> got;
    std::string why;
    EXPECT_TRUE(ntxdcx::ReadDcxFile(kept, got, &why)) << kept << ": " << why;
    EXPECT_EQ(2u, got.size());
}

}  // namespace
