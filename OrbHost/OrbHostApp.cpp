#include "OrbHostApp.h"

#include "HostLink.h"
#include "HostStep.h"
#include "Util.h"

#include <rpc.h>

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
    if (CountNewDueJobs()) AdviseAttn(EATTNE_SpoolerQueueReady);
    return 0;
}

DWORD COrbHostApp::OnStop() {
    if (m_rs.IsRegistered()) m_rs.StopListen();
    DebugTrace("COrbHostApp::OnStop()\t<<< Host Exited >>>");
    return 0;
}

// The notices go out through the registrations of the attendants and phone
// programs; until they are registered here, each is traced only.
void COrbHostApp::AdviseUser(const char* szUserName, int nEvent) {
    DebugTrace("COrbHostApp::AdviseUser( szUserName = %s, event = %d )", HOST_SZ(szUserName), nEvent);
}

void COrbHostApp::AdviseAttn(int nEvent) { DebugTrace("COrbHostApp::AdviseAttn( event = %d )", nEvent); }

void COrbHostApp::AdviseLineChange(const char* szAttnComputer, const char* szLineId) {
    DebugTrace("COrbHostApp::AdviseLineChange( szAttnComputer = %s, szLineId = %s )", HOST_SZ(szAttnComputer),
               HOST_SZ(szLineId));
}
