#include "DialApp.h"

CDialApp* DialGetApp() { return dynamic_cast<CDialApp*>(AfxGetApp()); }

CHost* (*CDialApp::s_pfnConnectHost)() = &CHost::Connect;

BEGIN_MESSAGE_MAP(CDialApp, CWinApp)
END_MESSAGE_MAP()

CDialApp::CDialApp()
    : CWinApp(NULL),
      m_hHandoffEvent(NULL),
      m_pDialDlg(NULL),
      m_pAddrBook(NULL),
      m_pOptions(NULL),
      m_hAccel(NULL),
      m_hMutex(NULL),
      m_nSystemType(-1),
      m_pHost(NULL),
      m_pHostReg(NULL),
      m_fUserMode(FALSE),
      m_fLinesVerified(FALSE),
      m_fAM(FALSE),
      m_fDND(FALSE),
      m_hIconAmOn(NULL),
      m_hIconAmOnDnd(NULL),
      m_hIconAmOff(NULL),
      m_pPropSheet(NULL),
      m_pAppBar(NULL),
      m_fAppBarShown(FALSE),
      m_evUserXp(FALSE, TRUE, "NTXUserXp"),
      m_evUserSync(FALSE, TRUE, "NTXUserSync"),
      m_evJobsDelivered(FALSE, TRUE, "NTXJobsDelivered") {}

CDialApp::~CDialApp() {}
BOOL CDialApp::InitInstance() { return FALSE; }
int CDialApp::ExitInstance() { return CWinApp::ExitInstance(); }
BOOL CDialApp::PreTranslateMessage(MSG* pMsg) { return CWinApp::PreTranslateMessage(pMsg); }
void CDialApp::_AcceptHandoff(CDialCall*, BOOL) {}
void CDialApp::_Drop(CDialCall*, BOOL) {}
void CDialApp::_SetSpeakerOff(CDialLine*) {}
void CDialApp::_Request(LINEREQMAKECALL*, BOOL) {}
