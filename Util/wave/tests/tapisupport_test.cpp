// CTapiSupport against a telephony server on a thread of the test (two lines,
// a phone on the first): the shared instance, the handset's wave ids and the
// advice a sound gets about them.
#include "Bin.h"
#include "Phone.h"
#include "TapiDevice.h"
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

const char kFaxBlock[] = "class 1, 2 and 2.0; 14400 bit/s";

struct FakeFax {
    static LONG result;
    static HANDLE seen;
    static LONG WINAPI Get(HANDLE hComm, LPVOID* ppCfg, DWORD* pcb) {
        seen = hComm;
        if (result) return result;
        *ppCfg = (LPVOID)kFaxBlock;
        *pcb = sizeof(kFaxBlock);
        return 0;
    }
};
LONG FakeFax::result = 0;
HANDLE FakeFax::seen = NULL;

TEST_F(TapiSupportTest, LineFaxConfigurationComesThroughAPassthroughCall) {
    EnableTrace();
    g_pfnTapiGetFaxModemConfiguration = &FakeFax::Get;
    struct Case {
        const char* name;
        int line;
        LONG result;
        BOOL ok;
    } cases[] = {
        {"configuration", 0, 0, TRUE},
        {"library refuses", 0, (LONG)0x80004005, FALSE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CTapiApp* app = CTapiApp::QueryTapi();
        ASSERT_NE(nullptr, app);
        CLine* line = app->GetLine(c.line);
        ASSERT_NE(nullptr, line);
        ASSERT_EQ(0, line->Open(LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_DATAMODEM));
        CBin bin;
        const BYTE old[] = {1, 2, 3};
        ASSERT_EQ(0u, bin.SetData(old, sizeof(old)));
        FakeFax::result = c.result;
        FakeFax::seen = NULL;
        EXPECT_EQ(c.ok, CTapiSupport::GetLineFaxCfg(line, &bin));
        EXPECT_NE((HANDLE)NULL, FakeFax::seen);  // the modem's comm handle
        if (c.ok) {
            ASSERT_EQ(sizeof(kFaxBlock), bin.GetSize());
            EXPECT_EQ(0, std::memcmp(kFaxBlock, bin.GetBuffer(), sizeof(kFaxBlock)));
        } else {
            ASSERT_EQ(sizeof(old), bin.GetSize());  // untouched
            EXPECT_EQ(0, std::memcmp(old, bin.GetBuffer(), sizeof(old)));
        }
        line->Close();
        app->Release();
    }
    g_pfnTapiGetFaxModemConfiguration = NULL;
}

TEST_F(TapiSupportTest, LineFaxConfigurationNeedsTheLinesModem) {
    // The switch again, with one line that has no modem.
    sw.reset();
    ASSERT_EQ(0u, dwRegSetValue(HKEY_LOCAL_MACHINE, "Software\\NorvelTelvix\\Telephony", "LineCount", DWORD(1)));
    ASSERT_EQ(0u, dwRegSetValue(HKEY_LOCAL_MACHINE, "Software\\NorvelTelvix\\Telephony\\Line1", "Modem", DWORD(0)));
    std::string e;
    sw = Switch::startInProcess(&e);
    ASSERT_TRUE(sw) << e;
    EnableTrace();
    g_pfnTapiGetFaxModemConfiguration = &FakeFax::Get;
    FakeFax::result = 0;
    FakeFax::seen = NULL;
    CTapiApp* app = CTapiApp::QueryTapi();
    ASSERT_NE(nullptr, app);
    CLine* line = app->GetLine(0);
    ASSERT_NE(nullptr, line);
    ASSERT_EQ(0, line->Open(LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_DATAMODEM));
    CBin bin;
    EXPECT_FALSE(CTapiSupport::GetLineFaxCfg(line, &bin));
    EXPECT_EQ(0u, bin.GetSize());
    EXPECT_EQ((HANDLE)NULL, FakeFax::seen);  // the fax library was never asked
    // The switch refuses a passthrough call on a line without a modem.
    EXPECT_NE(std::string::npos, ReadLog().find("TAPI_SUCCEEDED( pLine->MakeCall( \"#\", 0, pcp ) )"));
    line->Close();
    app->Release();
    g_pfnTapiGetFaxModemConfiguration = NULL;
}

}  // namespace
