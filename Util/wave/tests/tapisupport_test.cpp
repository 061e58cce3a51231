// CTapiSupport against a telephony server on a thread of the test (two lines,
// a phone on the first): the shared instance, the handset's wave ids and the
// advice a sound gets about them.
#include "Phone.h"
#include "Sound.h"
#include "TapiApp.h"
#include "TapiSupport.h"

#include "WaveTestSupport.h"
#include "control/switchctl.h"

#include <tapi.h>

namespace {

using namespace wavetest;
using ntx::switchctl::Switch;

std::vector<std::string>& Shown() {
    static std::vector<std::string> shown;
    return shown;
}
void RecordMessage(const char* szText) { Shown().push_back(szText ? szText : ""); }

class TapiSupportTest : public NullCardTest {
protected:
    void SetUp() override {
        NullCardTest::SetUp();
        std::string e;
        sw = Switch::startInProcess(&e);
        ASSERT_TRUE(sw) << e;
        Shown().clear();
        g_pfnTapiSupportMessage = &RecordMessage;
    }
    void TearDown() override {
        sw.reset();
        NullCardTest::TearDown();
    }
    std::unique_ptr<Switch> sw;
};

TEST_F(TapiSupportTest, HoldersShareOneInstanceAndTheLastReleaseEndsTapi) {
    CTapiSupport* first = CTapiSupport::QueryAccess();
    ASSERT_NE(nullptr, first);
    CTapiSupport* second = CTapiSupport::QueryAccess();
    EXPECT_EQ(first, second);
    EXPECT_EQ(2, first->GetRefCount());
    ASSERT_NE(nullptr, CTapiApp::GetRunning());
    EXPECT_EQ(nullptr, CTapiApp::QueryTapi());  // the TAPI thread is the instance's
    // Every line and phone is open for monitoring.
    CTapiApp* app = CTapiApp::GetRunning();
    ASSERT_EQ(2, app->GetLineCount());
    ASSERT_EQ(1, app->GetPhoneCount());
    EXPECT_EQ(DWORD(PHONEPRIVILEGE_MONITOR), app->GetPhone(0)->m_dwPrivilege);

    second->Release();
    EXPECT_NE(nullptr, CTapiApp::GetRunning());
    first->Release();
    EXPECT_EQ(nullptr, CTapiApp::GetRunning());

    // Someone else's TAPI thread keeps the instance from being built.
    CTapiApp* other = CTapiApp::QueryTapi();
    ASSERT_NE(nullptr, other);
    EXPECT_EQ(nullptr, CTapiSupport::QueryAccess());
    other->Release();
    CTapiSupport* again = CTapiSupport::QueryAccess();
    ASSERT_NE(nullptr, again);
    again->Release();
}

TEST_F(TapiSupportTest, FindsTheHandsetsWaveDevicesAndAdvisesAboutThem) {
    CTapiSupport* support = CTapiSupport::QueryAccess();
    ASSERT_NE(nullptr, support);
    // Lines first, then phones: the phone of two lines has wave id 3.
    const DWORD out = support->GetWaveID("wave/out");
    const DWORD in = support->GetWaveID("wave/in");
    EXPECT_EQ(3u, out);
    EXPECT_EQ(3u, in);
    CPhone* phone = support->FindPhoneByWaveID("wave/out", out);
    ASSERT_NE(nullptr, phone);
    EXPECT_EQ(CTapiApp::GetRunning()->GetPhone(0), phone);
    EXPECT_EQ(nullptr, support->FindPhoneByWaveID("wave/out", 0));  // the sound card
    EXPECT_EQ((DWORD)-1, support->GetWaveID("comm/datamodem"));

    const std::string busy = (const char*)GetResString(2255);
    const std::string onHook = (const char*)GetResString(2289);
    // A busy handset device: the user is told, and the sound tries again.
    EXPECT_TRUE(support->OnPlayOpenFailed(out));
    EXPECT_TRUE(support->OnRecordOpenFailed(in));
    EXPECT_FALSE(support->OnPlayOpenFailed(0));
    EXPECT_EQ((std::vector<std::string>{busy, busy}), Shown());
    Shown().clear();

    // The handset on hook: told once per open, the open goes on.
    EXPECT_TRUE(support->OnPlayOpened(out));
    EXPECT_TRUE(support->OnPlayOpened(0));
    EXPECT_EQ(std::vector<std::string>{onHook}, Shown());
    Shown().clear();
    ASSERT_TRUE(sw->handset(0, true));
    ASSERT_TRUE(WaitUntil([&] {
        DWORD devs = 0;
        return phone->GetHookSwitch(&devs) == 0 && (devs & PHONEHOOKSWITCHDEV_HANDSET);
    }));
    EXPECT_TRUE(support->OnRecordOpened(in));
    EXPECT_TRUE(Shown().empty());

    // A sound holds the advisor part and gives it back when it goes.
    {
        CSound s;
        CTapiSupport::QueryAccess();
        s.SetAdvisor(support);
        EXPECT_EQ(2, support->GetRefCount());
    }
    EXPECT_EQ(1, support->GetRefCount());
    support->Release();
    EXPECT_EQ(nullptr, CTapiApp::GetRunning());
}

}  // namespace
