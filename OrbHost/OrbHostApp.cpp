#include "OrbHostApp.h"

#include "HostLink.h"
#include "HostStep.h"
#include "Util.h"

#include <Attn.h>
#include <User.h>
#include <rpc.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

IMPLEMENT_DYNAMIC(COrbHostApp, CServiceApp)

COrbHostApp* GetHostApp() {
    CServiceApp* p = CServiceApp::GetApp();
    if (!p || !p->IsKindOf(RUNTIME_CLASS(COrbHostApp))) return NULL;
    return static_cast<COrbHostApp*>(p);
}

COrbHostApp::COrbHostApp()
    : CServiceApp("NTXHost", NULL, "RpcSs\0"), m_pCurrentLink(NULL) {}

// The interfaces are unregistered by m_rs as it goes.
COrbHostApp::~COrbHostApp() {}

DWORD COrbHostApp::OnStart() {
    DebugTrace("COrbHostApp::OnStart()");
    DWORD dwResult = 0;
    try {
        CString strWorkDir;
        HOST_STEP(dwRegGetValue(HKEY_LOCAL_MACHINE, g_szOrbRegRoot, "Files", strWorkDir),
                  "dwRegGetValue( HKEY_LOCAL_MACHINE, g_szOrbRegRoot, \"Files\", m_strWorkDir )");
        while (strWorkDir.GetLength() > 1 && strWorkDir[strWorkDir.GetLength() - 1] == '/')
            strWorkDir = strWorkDir.Left(strWorkDir.GetLength() - 1);
        m_strWorkDir = strWorkDir;
        DWORD dwAttr = GetFileAttributes(m_strWorkDir);
        HOST_STEP((dwAttr != INVALID_FILE_ATTRIBUTES && (dwAttr & FILE_ATTRIBUTE_DIRECTORY)) ? 0 : ERROR_PATH_NOT_FOUND,
                  "GetFileAttributes( m_strWorkDir ) & FILE_ATTRIBUTE_DIRECTORY");
        DWORD dwType = GetSystemType();
        HOST_STEP((dwType == ORB_FOR_SOLVO || dwType == ORB_FOR_PLEXA) ? 0 : E_FAIL, "GetSystemType()");
        {
            CHostKey key;
            HOST_STEP(CreateSubKey(&key, NULL, {HOST_KEY_SPOOLER}), "CreateSubKey( & hkey, NULL, 1, \"Spooler\" )");
        }
        {
            // Before any call arrives; the store's answers live in this pool.
            ntx::rpc::RpcSmScope pool;
            DWORD dw = RepairStore();
            if (dw) ReportError(__FILE_NAME__, __LINE__, "RepairStore()", dw);
        }
        m_JobQueue.Init(this);
        BOOL fSolvo = dwType == ORB_FOR_SOLVO;
        HOST_STEP(m_rs.Register(HostLinkServerIf(), fSolvo), "m_rs.Register( IHostLink_ServerIfHandle, fSolvo )");
        HOST_STEP(m_rs.Register(HostRegLinkServerIf(), fSolvo),
                  "m_rs.Register( IHostRegLink_ServerIfHandle, fSolvo )");
        HOST_STEP(m_rs.StartListen(), "m_rs.StartListen()");
        m_dwTimerPeriod = 60000;
        DebugTrace("COrbHostApp::OnStart() \t <<< Host Started >>>");
    } catch (DWORD dw) {
        dwResult = dw;
    } catch (...) {
        DebugTrace("COrbHostApp::OnStart() \t !!!");
        dwResult = (DWORD)E_FAIL;
    }
    return dwResult;
}

DWORD COrbHostApp::OnTimer() {
    CSingleLock lock(&m_csHost, TRUE);
    m_pCurrentLink = NULL;
    CString strJobFile;
    if (SearchForNewJob(strJobFile)) PrintJobFile(strJobFile);
    if (CountNewDueJobs()) AdviseAttn(EATTNE_SpoolerQueueReady);
    return 0;
}

DWORD COrbHostApp::OnStop() {
    if (m_rs.IsRegistered()) m_rs.StopListen();
    DebugTrace("COrbHostApp::OnStop()\t<<< Host Exited >>>");
    return 0;
}

namespace {
// How long the host waits for one notice. The notified programs only record
// a notice and return; one that hangs is left behind on its own thread so
// that the host, which sends under its lock, goes on.
constexpr auto kNoticeWait = std::chrono::milliseconds(5000);

struct CNoticeState {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
};

void DeliverNotice(const char* szWhat, std::function<void()> call) {
    auto state = std::make_shared<CNoticeState>();
    try {
        std::thread([state, call = std::move(call)] {
            call();
            std::lock_guard<std::mutex> g(state->m);
            state->done = true;
            state->cv.notify_all();
        }).detach();
    } catch (...) {
        DebugTrace("COrbHostApp::DeliverNotice( %s ) \t no thread for the notice, dropped", szWhat);
        return;
    }
    std::unique_lock<std::mutex> lk(state->m);
    if (!state->cv.wait_for(lk, kNoticeWait, [&] { return state->done; }))
        DebugTrace("COrbHostApp::DeliverNotice( %s ) \t no answer, given up", szWhat);
}

// One call on a fresh client of the program; a program that is not
// listening fails at the connect and the notice is lost.
template <class C, class F>
void Notify(const char* szWhat, F f) {
    DeliverNotice(szWhat, [f, szWhat] {
        C* p = C::Connect();
        if (!p) {
            DebugTrace("COrbHostApp::Notify( %s ) \t program not listening", szWhat);
            return;
        }
        f(p);
        p->Release();
    });
}

const char* UserEventName(int n) {
    switch (n) {
    case EUE_ChangeProperties: return "EUE_ChangeProperties";
    case EUE_NewMail: return "EUE_NewMail";
    case EUE_ChangeMessages: return "EUE_ChangeMessages";
    case EUE_JobsDelivered: return "EUE_JobsDelivered";
    default: return "unknown";
    }
}
}  // namespace

// The notices go out after the change they report; their outcome is not
// looked at. On a server system (type 1) an attendant is told once per
// registration; the phone program's subscriptions come with the user
// registrations, until then a server system sends users nothing.
void COrbHostApp::AdviseUser(const char* szUserName, int nEvent) {
    DebugTrace("CAccessObject::AdviseUser( szUserName = %s, eue = %s )", HOST_SZ(szUserName), UserEventName(nEvent));
    if (GetSystemType() == ORB_FOR_PLEXA) return;
    switch (nEvent) {
    case EUE_ChangeProperties: Notify<CUser>("OnChangeProperties", [](CUser* p) { p->OnChangeProperties(); }); break;
    case EUE_NewMail: Notify<CUser>("OnNewMail", [](CUser* p) { p->OnNewMail(); }); break;
    case EUE_ChangeMessages: Notify<CUser>("OnChangeMessages", [](CUser* p) { p->OnChangeMessages(); }); break;
    case EUE_JobsDelivered: Notify<CUser>("OnJobsDelivered", [](CUser* p) { p->OnJobsDelivered(); }); break;
    default: DebugTrace("CAccessObject::AdviseUser() \t ERROR - invalid eue )"); break;
    }
}

void COrbHostApp::AdviseAttn(int nEvent) {
    const char* szName = nEvent == EATTNE_ChangeSystemProperties ? "EATTNE_ChangeSystemProperties"
                         : nEvent == EATTNE_SpoolerQueueReady    ? "EATTNE_SpoolerQueueReady"
                                                                 : "unknown";
    DebugTrace("CAccessObject::AdviseAttn( eattne = %s )", szName);
    size_t n = GetSystemType() == ORB_FOR_PLEXA ? m_mapAttns.size() : 1;
    for (size_t i = 0; i < n; ++i) {
        if (nEvent == EATTNE_ChangeSystemProperties)
            Notify<CAttn>("OnChangeSystemProperties", [](CAttn* p) { p->OnChangeSystemProperties(); });
        else if (nEvent == EATTNE_SpoolerQueueReady)
            Notify<CAttn>("OnSpoolerQueueReady", [](CAttn* p) { p->OnSpoolerQueueReady(); });
        else
            DebugTrace("CAccessObject::AdviseAttn() \t ERROR - invalid eattne )");
    }
}

void COrbHostApp::AdviseLineChange(const char* szAttnComputer, const char* szLineId) {
    DebugTrace("COrbHostApp::AdviseLineChange( szAttnComputer = %s, szLineId = %s )", HOST_SZ(szAttnComputer),
               HOST_SZ(szLineId));
    if (GetSystemType() == ORB_FOR_PLEXA && !FindAttnAccess(szAttnComputer)) return;
    std::string strLine = szLineId ? szLineId : "";
    Notify<CAttn>("OnChangeLineProperties", [strLine](CAttn* p) { p->OnChangeLineProperties(strLine.c_str()); });
}
