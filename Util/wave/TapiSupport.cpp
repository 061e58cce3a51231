// CTapiSupport: the process-wide telephony access object of the sound panels.
#include "TapiSupport.h"

#include "Bin.h"
#include "DebugTrace.h"
#include "Phone.h"
#include "TapiApp.h"
#include "TapiDevice.h"
#include "TapiStruct.h"
#include "Util.h"

#include <afxwin.h>

#include <memory>
#include <new>

// Gives sound code one shared, counted entry to TAPI and answers its questions about wave devices
// that belong to handsets. QueryAccess builds the object, starts TAPI and tries to open the lines
// and phones; Release undoes this when the count reaches zero. In between, the advisor calls pass
// a wave device id to FindPhoneByWaveID, which asks the open phones for theirs, and a match
// decides on a message or a retry. GetLineFaxCfg stands apart: it is static and works only on the
// line and blob it is given.
IMPLEMENT_DYNAMIC(CTapiSupport, CObject)

namespace {

const UINT IDS_HANDSET_DEVICE_BUSY = 2255;
const UINT IDS_HANDSET_ON_HOOK = 2289;
const UINT IDS_FAX_CONFIG_CALLED_PARTY = 20113;

void ShowSystemModal(const char* szText) { ::MessageBox(NULL, szText, NULL, MB_OK | MB_ICONEXCLAMATION | MB_SYSTEMMODAL); }

}  // namespace

PFN_TAPIGETFAXMODEMCONFIGURATION g_pfnTapiGetFaxModemConfiguration = NULL;

namespace {

// Looks the function up only while the pointer is NULL, so one set beforehand is used as it is. A
// failed lookup is not remembered and is tried again on the next call. The library stays loaded
// because the pointer leads into it.
PFN_TAPIGETFAXMODEMCONFIGURATION ResolveFaxConfiguration() {
    if (!g_pfnTapiGetFaxModemConfiguration) {
        if (HMODULE hFax = ::LoadLibrary("orbfax"))
            g_pfnTapiGetFaxModemConfiguration =
                (PFN_TAPIGETFAXMODEMCONFIGURATION)::GetProcAddress(hFax, "TapiGetFaxModemConfiguration");
    }
    return g_pfnTapiGetFaxModemConfiguration;
}

}  // namespace

void (*g_pfnTapiSupportMessage)(const char* szText) = &ShowSystemModal;

CTapiSupport* CTapiSupport::s_pInstance = NULL;

CTapiSupport::CTapiSupport()
    : m_nRef(0),
      m_pTapiApp(NULL),
      m_strDeviceBusy(GetResString(IDS_HANDSET_DEVICE_BUSY)),
      m_strOnHook(GetResString(IDS_HANDSET_ON_HOOK)) {}

CTapiSupport::~CTapiSupport() {}

CTapiSupport* CTapiSupport::QueryAccess() {
    if (s_pInstance) {
        ++s_pInstance->m_nRef;
        return s_pInstance;
    }
    CTapiSupport* pSupport = new (std::nothrow) CTapiSupport;
    if (!pSupport) {
        DebugTrace("CTapiSupport::QueryAccess()\tERROR - 'new CTapiSupport' failed");
        return NULL;
    }
    pSupport->m_pTapiApp = CTapiApp::QueryTapi(NULL, NULL, NULL, NULL);
    if (!pSupport->m_pTapiApp) {
        DebugTrace("CTapiSupport::QueryAccess()\tERROR - 'CTapiApp::QueryTapi()' failed");
        delete pSupport;
        return NULL;
    }
    CTapiApp* pApp = pSupport->m_pTapiApp;
    for (int i = 0; i < pApp->GetLineCount(); ++i) {
        CLine* pLine = pApp->GetLine(i);
        // A line that does not open is only traced, so one bad device does not keep the others
        // from being used. The phones below are treated the same way.
        LONG l = pLine ? pLine->Open(LINECALLPRIVILEGE_OWNER | LINECALLPRIVILEGE_MONITOR, LINEMEDIAMODE_INTERACTIVEVOICE)
                       : LINEERR_BADDEVICEID;
        if (l != 0) DebugTrace("CTapiSupport::QueryAccess()\tline %d not opened (0x%08lX)", i, (unsigned long)l);
    }
    for (int i = 0; i < pApp->GetPhoneCount(); ++i) {
        CPhone* pPhone = pApp->GetPhone(i);
        LONG l = pPhone ? pPhone->Open(PHONEPRIVILEGE_MONITOR) : PHONEERR_BADDEVICEID;
        if (l != 0) DebugTrace("CTapiSupport::QueryAccess()\tphone %d not opened (0x%08lX)", i, (unsigned long)l);
    }
    // Published only once it is complete, so a failed start leaves s_pInstance NULL and the next
    // call begins afresh. Two QueryAccess calls give a count of 2: the first Release brings it to
    // 1, the second to 0, which closes TAPI and deletes the object.
    pSupport->m_nRef = 1;
    s_pInstance = pSupport;
    return pSupport;
}

void CTapiSupport::Release() {
    if (--m_nRef > 0) return;
    if (m_pTapiApp) m_pTapiApp->Release();  // closes the lines and phones
    m_pTapiApp = NULL;
    if (s_pInstance == this) s_pInstance = NULL;
    delete this;
}

DWORD CTapiSupport::GetWaveID(const char* szDeviceClass) {
    for (int i = 0; m_pTapiApp && i < m_pTapiApp->GetPhoneCount(); ++i) {
        CPhone* pPhone = m_pTapiApp->GetPhone(i);
        if (!pPhone || !pPhone->m_hPhone) continue;
        std::unique_ptr<CVarString> pID(pPhone->GetID(szDeviceClass));
        // 0 is a real device id, so 0xFFFFFFFF marks a phone without one and the search goes on.
        if (pID && pID->GetDWORD() != 0xFFFFFFFF) return pID->GetDWORD();
    }
    return (DWORD)-1;
}

// The class is part of the key: wave-in and wave-out devices are numbered separately, so the same
// id can be a handset in one class and a sound card in the other.
CPhone* CTapiSupport::FindPhoneByWaveID(const char* szDeviceClass, UINT uDeviceID) {
    for (int i = 0; m_pTapiApp && i < m_pTapiApp->GetPhoneCount(); ++i) {
        CPhone* pPhone = m_pTapiApp->GetPhone(i);
        if (!pPhone || !pPhone->m_hPhone) continue;
        std::unique_ptr<CVarString> pID(pPhone->GetID(szDeviceClass));
        if (pID && pID->GetDWORD() == uDeviceID) return pPhone;
    }
    return NULL;
}

// The message comes before the TRUE that asks for a retry, so with the default box the user can
// free the handset first. A device of no open phone gives FALSE and no message.
BOOL CTapiSupport::OnOpenFailed(const char* szDeviceClass, UINT uDeviceID) {
    if (!FindPhoneByWaveID(szDeviceClass, uDeviceID)) return FALSE;
    g_pfnTapiSupportMessage(m_strDeviceBusy);
    return TRUE;
}

BOOL CTapiSupport::OnOpened(const char* szDeviceClass, UINT uDeviceID) {
    CPhone* pPhone = FindPhoneByWaveID(szDeviceClass, uDeviceID);
    DWORD dwDevs = 0;
    // The mask has a bit for each device that is off hook. With only the handset lifted it is 1
    // and nothing is shown; 0 means all three are on hook. A failed query shows nothing.
    if (pPhone && pPhone->GetHookSwitch(&dwDevs) == 0 &&
        (dwDevs & (PHONEHOOKSWITCHDEV_HANDSET | PHONEHOOKSWITCHDEV_SPEAKER | PHONEHOOKSWITCHDEV_HEADSET)) == 0)
        g_pfnTapiSupportMessage(m_strOnHook);
    return TRUE;
}

BOOL CTapiSupport::OnPlayOpenFailed(UINT uDeviceID) { return OnOpenFailed("wave/out", uDeviceID); }
BOOL CTapiSupport::OnPlayOpened(UINT uDeviceID) { return OnOpened("wave/out", uDeviceID); }
BOOL CTapiSupport::OnRecordOpenFailed(UINT uDeviceID) { return OnOpenFailed("wave/in", uDeviceID); }
BOOL CTapiSupport::OnRecordOpened(UINT uDeviceID) { return OnOpened("wave/in", uDeviceID); }

BOOL CTapiSupport::GetLineFaxCfg(CLine* pLine, IBin* pBin) {
    if (!pLine || !pBin) return FALSE;
    // Both are declared outside the try block so that the cleanup at the end can see them after a
    // break or an exception.
    LPLINECALLPARAMS pcp = NULL;
    HANDLE hCommHandle = NULL;
    BOOL fOk = FALSE;
    try {
        do {
            CString str = GetResString(IDS_FAX_CONFIG_CALLED_PARTY);
            pcp = pLine->CreateCallParams(NULL, NULL, str, NULL, NULL);
            if (!pcp) {
                ReportError(__FILE__, __LINE__, "pcp = pLine->CreateCallParams( 0, 0, str )", (DWORD)E_OUTOFMEMORY);
                break;
            }
            pcp->dwBearerMode = LINEBEARERMODE_PASSTHROUGH;
            pcp->dwMediaMode = LINEMEDIAMODE_DATAMODEM;
            pcp->dwAddressMode = LINEADDRESSMODE_ADDRESSID;
            if (!TAPI_SUCCEEDED(pLine->MakeCall("#", 0, pcp, NULL))) {
                ReportError(__FILE__, __LINE__, "TAPI_SUCCEEDED( pLine->MakeCall( \"#\", 0, pcp ) )", (DWORD)E_FAIL);
                break;
            }
            hCommHandle = HANDLE((UINT_PTR)pLine->GetID_UINT("comm/datamodem"));
            // GetID_UINT yields 32 bits, so on a 64-bit build an all-ones result widens to
            // 0x00000000FFFFFFFF, which differs from INVALID_HANDLE_VALUE with its 64 set bits;
            // hence the third test.
            if (hCommHandle == NULL || hCommHandle == INVALID_HANDLE_VALUE ||
                (UINT_PTR)hCommHandle == (UINT_PTR)0xFFFFFFFFu) {
                hCommHandle = NULL;
                ReportError(__FILE__, __LINE__, "hCommHandle = HANDLE( pLine->GetID_UINT( \"comm/datamodem\" ) )",
                            (DWORD)E_FAIL);
                break;
            }
            PFN_TAPIGETFAXMODEMCONFIGURATION pfn = ResolveFaxConfiguration();
            LPVOID pFaxCfg = NULL;
            DWORD cb = 0;
            LONG lResult = pfn ? pfn(hCommHandle, &pFaxCfg, &cb) : (LONG)E_FAIL;
            if (lResult != 0) {
                ReportError(__FILE__, __LINE__, "TapiGetFaxModemConfiguration( hCommHandle, &pFaxCfg, &cb )", (DWORD)lResult);
                break;
            }
            if (pBin->SetData((const BYTE*)pFaxCfg, cb) != 0) {
                ReportError(__FILE__, __LINE__, "pBin->SetData( pFaxCfg, cb )", (DWORD)E_OUTOFMEMORY);
                break;
            }
            fOk = TRUE;
        } while (false);
    } catch (...) {
        DebugTrace("GetLineFaxCfg() \t  EXCEPTION !!!");
        ReportError(__FILE__, __LINE__, "GetLineFaxCfg()", (DWORD)E_FAIL);
        fOk = FALSE;
    }
    if (pcp) CTapiApp::FreeCallParams(pcp);
    // The application has to close the comm handle TAPI gave it; doing so does not drop the call.
    if (hCommHandle) ::CloseHandle(hCommHandle);
    return fOk;
}
