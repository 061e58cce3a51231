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

namespace {
// How long the host waits for one notice. The notified programs only record
// a notice and return. Each call of the notice's link is bounded to the same
// time, and the whole notice (connect included) runs on a thread of its own
// that the host stops waiting for after it, so a program that hangs or is
// stopped holds the host, which sends under its lock, no longer than this.
constexpr DWORD kNoticeWaitMs = 5000;
}  // namespace

COrbHostApp* GetHostApp() {
    CServiceApp* p = CServiceApp::GetApp();
    if (!p || !p->IsKindOf(RUNTIME_CLASS(COrbHostApp))) return NULL;
    return static_cast<COrbHostApp*>(p);
}

COrbHostApp::COrbHostApp()
    : CServiceApp("NTXHost", NULL, "RpcSs\0"), m_pCurrentLink(NULL) {}

// The interfaces are unregistered by m_rs as it goes.
COrbHostApp::~COrbHostApp() {
    StopPrintThread();
    for (HANDLE h : {m_PrintBlock.hStart, m_PrintBlock.hIdle, m_PrintBlock.hStop, m_PrintBlock.hExit})
        if (h) CloseHandle(h);
}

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
    if (!m_PrintBlock.fRunning && SearchForNewJob(strJobFile)) StartPrintThread(strJobFile);
    DWORD dwResult = 0;
    try {
        if (CountNewDueJobs()) AdviseAttn(EATTNE_SpoolerQueueReady);
    } catch (...) {
        DebugTrace("COrbHostApp::OnTimer() \t !!!");
        dwResult = (DWORD)E_FAIL;
    }
    m_pCurrentLink = NULL;
    return dwResult;
}

DWORD COrbHostApp::OnStop() {
    if (m_rs.IsRegistered()) m_rs.StopListen();
    // A print thread still starting the viewer finishes first, and so do the
    // notices given up on (each of their calls is bounded).
    JoinPrintThread();
    WaitForNotices(4 * kNoticeWaitMs);
    DebugTrace("COrbHostApp::OnStop()\t<<< Host Exited >>>");
    return 0;
}

namespace {

struct CNoticeState {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
};

// The notice threads still running (some may outlive the wait for them);
// the stop waits for them so that none is cut off at the program's end.
struct CNoticeThreads {
    std::mutex m;
    std::condition_variable cv;
    int n = 0;
};
CNoticeThreads& NoticeThreads() {
    static CNoticeThreads* p = new CNoticeThreads;  // outlives every thread
    return *p;
}

void DeliverNotice(const char* szWhat, std::function<void()> call) {
    auto state = std::make_shared<CNoticeState>();
    CNoticeThreads& threads = NoticeThreads();
    {
        std::lock_guard<std::mutex> g(threads.m);
        ++threads.n;
    }
    try {
        std::thread([state, call = std::move(call), &threads] {
            call();
            {
                std::lock_guard<std::mutex> g(state->m);
                state->done = true;
                state->cv.notify_all();
            }
            std::lock_guard<std::mutex> g(threads.m);
            --threads.n;
            threads.cv.notify_all();
        }).detach();
    } catch (...) {
        {
            std::lock_guard<std::mutex> g(threads.m);
            --threads.n;
        }
        DebugTrace("COrbHostApp::DeliverNotice( %s ) \t no thread for the notice, dropped", szWhat);
        return;
    }
    std::unique_lock<std::mutex> lk(state->m);
    if (!state->cv.wait_for(lk, std::chrono::milliseconds(kNoticeWaitMs), [&] { return state->done; }))
        DebugTrace("COrbHostApp::DeliverNotice( %s ) \t no answer, given up", szWhat);
}

// One call on a fresh client of the program; a program that is not
// listening fails at the connect and the notice is lost.
template <class C, class F>
void Notify(const char* szWhat, F f) {
    DeliverNotice(szWhat, [f, szWhat] {
        C* p = C::Connect(kNoticeWaitMs);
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

const char* AdminEventName(int n) {
    switch (n) {
    case EAE_Attn: return "EAE_Attn";
    case EAE_ChangeLineProperties: return "EAE_ChangeLineProperties";
    case EAE_User: return "EAE_User";
    default: return "unknown";
    }
}
}  // namespace

// On a single-machine system the phone program hears about every user; on a
// server system (type 1) only a registered one: its property changes when
// a computer takes the user's calls, the rest when one takes the user's mail.
void COrbHostApp::AdviseUser(const char* szUserName, int nEvent) {
    DebugTrace("CAccessObject::AdviseUser( szUserName = %s, eue = %s )", HOST_SZ(szUserName), UserEventName(nEvent));
    if (GetSystemType() == ORB_FOR_PLEXA) {
        std::string key = UserKey(szUserName);
        const auto& map = nEvent == EUE_ChangeProperties ? m_mapCallUsers : m_mapMailUsers;
        if (!map.count(key)) return;
    }
    switch (nEvent) {
    case EUE_ChangeProperties: Notify<CUser>("OnChangeProperties", [](CUser* p) { p->OnChangeProperties(); }); break;
    case EUE_NewMail: Notify<CUser>("OnNewMail", [](CUser* p) { p->OnNewMail(); }); break;
    case EUE_ChangeMessages: Notify<CUser>("OnChangeMessages", [](CUser* p) { p->OnChangeMessages(); }); break;
    case EUE_JobsDelivered: Notify<CUser>("OnJobsDelivered", [](CUser* p) { p->OnJobsDelivered(); }); break;
    default: DebugTrace("CAccessObject::AdviseUser() \t ERROR - invalid eue )"); break;
    }
}

// One notice on a single-machine system; on a server system one for each
// registered attendant (all through the local binding), none without one.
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
    std::string strLine = szLineId ? szLineId : "";
    if (GetSystemType() != ORB_FOR_PLEXA || FindAttnAccess(szAttnComputer))
        Notify<CAttn>("OnChangeLineProperties", [strLine](CAttn* p) { p->OnChangeLineProperties(strLine.c_str()); });
    AdviseAdmin(EAE_ChangeLineProperties, szAttnComputer, szLineId);
}

// One notice for each computer that asked for them, in the map's order.
void COrbHostApp::AdviseAdmin(int nEvent, const char* szName, const char* szLineId) {
    DebugTrace("CAccessObject::AdviseAdmin( eae = %s )", AdminEventName(nEvent));
    std::string strName = szName ? szName : "";
    std::string strLine = szLineId ? szLineId : "";
    for (size_t i = 0, n = m_mapAdmins.size(); i < n; ++i) {
        switch (nEvent) {
        case EAE_Attn: Notify<CAdmin>("OnAttn", [strName](CAdmin* p) { p->OnAttn(strName.c_str()); }); break;
        case EAE_ChangeLineProperties:
            Notify<CAdmin>("OnChangeLineProperties", [strName, strLine](CAdmin* p) {
                p->OnChangeLineProperties(strName.c_str(), strLine.c_str());
            });
            break;
        case EAE_User: Notify<CAdmin>("OnUser", [strName](CAdmin* p) { p->OnUser(strName.c_str()); }); break;
        default: DebugTrace("CAccessObject::AdviseAdmin() \t ERROR - invalid eae )"); break;
        }
    }
}

void COrbHostApp::AdviseLogoff(const char* szUserName, const char* szComputer, BOOL fDeleted) {
    DebugTrace("CAccessObject::AdviseLogoff( szUserName = %s, szComputer = %s )", HOST_SZ(szUserName),
               HOST_SZ(szComputer));
    std::string strUser = szUserName ? szUserName : "";
    std::string strComputer = szComputer ? szComputer : "";
    Notify<CUser>("Logoff", [strUser, strComputer, fDeleted](CUser* p) {
        p->Logoff(strUser.c_str(), strComputer.c_str(), fDeleted);
    });
}

BOOL COrbHostApp::WaitForNotices(DWORD dwMs) {
    CNoticeThreads& threads = NoticeThreads();
    std::unique_lock<std::mutex> lk(threads.m);
    return threads.cv.wait_for(lk, std::chrono::milliseconds(dwMs), [&] { return threads.n == 0; });
}
