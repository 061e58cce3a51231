/*
 * Wraps a TAPI phone device: Open obtains the handle that most other methods work on, and Close, a
 * PHONE_CLOSE message or the destructor ends its use. Messages come in through OnMessage and go to
 * virtual handlers, of which OnClose also clears the handle. Reading methods answer directly,
 * while the setters and DevSpecific wait for their asynchronous reply through the inherited
 * WaitCompletion.
 */
#include "Phone.h"

#include "DebugTrace.h"

#include <cstring>

#include "TapiDll.h"

IMPLEMENT_DYNCREATE(CPhone, CTapiDevice)

CPhone::CPhone() : m_hPhone(0), m_dwPrivilege(PHONEPRIVILEGE_MONITOR) {
    memset(&m_ExtensionID, 0, sizeof(m_ExtensionID));
    // Replaces the inherited value with a phone error code, as phone requests report PHONEERR
    // values.
    m_lTimeoutResult = PHONEERR_OPERATIONFAILED;
}

CPhone::~CPhone() {
    if (m_hPhone) {
        DebugTrace("CPhone::~CPhone()\tClosing phone");
        // The qualified call shows what happens in a destructor anyway: an override in a derived
        // class no longer runs. Call Close beforehand if it must.
        if (TAPICHECK(phoneClose( m_hPhone )) >= 0) CPhone::OnClose();
        m_hPhone = 0;
    }
}

void CPhone::OnMessage(DWORD, DWORD dwMsg, DWORD dwParam1, DWORD dwParam2, DWORD dwParam3) {
    switch (dwMsg) {
        case PHONE_BUTTON: OnButton(dwParam1, dwParam2, dwParam3); break;
        // The phone is already closed at this point, so the handle is only cleared and phoneClose
        // is not called.
        case PHONE_CLOSE: OnClose(); break;
        case PHONE_STATE: OnState(dwParam1, dwParam2); break;
        default: break;
    }
}

void CPhone::OnState(DWORD, DWORD) {}
void CPhone::OnButton(DWORD, DWORD, DWORD) {}

void CPhone::OnClose() {
    DebugTrace("CPhone::OnClose()\tm_dwDeviceID = %i, m_hPhone = %08X", int(m_dwDeviceID), unsigned(m_hPhone));
    // Must come after the trace, which prints the old handle. An override has to call this
    // version, or the destructor would try to close the phone again.
    m_hPhone = 0;
}

LONG CPhone::Open(DWORD dwPrivilege) {
    HPHONE hPhone = 0;
    // The cast to CTapiDevice comes first because TAPI returns this value as a bare number with
    // each message, and it must convert back to a base pointer. m_pTapiApp must be set before the
    // call.
    LONG l = TAPICHECK(phoneOpen( m_pTapiApp->m_hPhoneApp, m_dwDeviceID, &hPhone, m_dwAPIVersion, 0, reinterpret_cast<DWORD_PTR>(static_cast<CTapiDevice*>(this)), dwPrivilege ));
    if (l != 0) return l;
    m_hPhone = hPhone;
    DebugTrace("CPhone::Open()\tm_dwDeviceID = %i, m_hPhone = %08X", int(m_dwDeviceID), unsigned(m_hPhone));
    m_dwPrivilege = dwPrivilege;
    CPhoneCaps* pCaps = GetDevCaps();
    if (pCaps) {
        // Asks for every state the device says it can report. A failure here or in GetDevCaps does
        // not change the result, so the phone stays open without these notices.
        DWORD dwStates = pCaps->Get()->dwPhoneStates;
        TAPICHECK(phoneSetStatusMessages( m_hPhone, dwStates, 0, 0 ));
        delete pCaps;
    }
    return l;
}

LONG CPhone::Close() {
    if (m_hPhone == 0) return 0;
    LONG l = TAPICHECK(phoneClose( m_hPhone ));
    // If closing fails, the handle is kept and Close can be tried again.
    if (l >= 0) OnClose();
    return l;
}

LONG CPhone::ConfigDialog() {
    // Works by device ID, so the phone need not be open.
    return TAPICHECK(phoneConfigDialog( m_dwDeviceID, NULL, NULL ));
}

CVarString* CPhone::GetID(const char* szDeviceClass) {
    return TAPI_FETCH(CVarString, pID, phoneGetID( m_hPhone, pID, szDeviceClass ));
}

CPhoneCaps* CPhone::GetDevCaps() {
    // Also needs no open phone, only the application. The caller deletes the result, as Open does,
    // and must expect NULL.
    if (m_pTapiApp == NULL) return NULL;
    return TAPI_FETCH(CPhoneCaps, pCaps, phoneGetDevCaps( m_pTapiApp->m_hPhoneApp, m_dwDeviceID, m_dwAPIVersion, 0, pCaps ));
}

CPhoneStatus* CPhone::GetStatus() {
    return TAPI_FETCH(CPhoneStatus, pStatus, phoneGetStatus( m_hPhone, pStatus ));
}

LONG CPhone::DevSpecific(LPVOID pParams, DWORD dwSize) {
    // The caller's buffer must stay valid until the request completes.
    return TAPICHECK(WaitCompletion( phoneDevSpecific( m_hPhone, pParams, dwSize ) ));
}

LONG CPhone::GetHookSwitch(DWORD* pdwHookSwitchDevs) {
    return TAPICHECK(phoneGetHookSwitch( m_hPhone, pdwHookSwitchDevs ));
}

LONG CPhone::SetHookSwitch(DWORD dwHookSwitchDevs, DWORD dwHookSwitchMode) {
    return TAPICHECK(WaitCompletion( phoneSetHookSwitch( m_hPhone, dwHookSwitchDevs, dwHookSwitchMode ) ));
}

LONG CPhone::GetVolume(DWORD dwHookSwitchDev, DWORD* pdwVolume) {
    return TAPICHECK(phoneGetVolume( m_hPhone, dwHookSwitchDev, pdwVolume ));
}

LONG CPhone::SetVolume(DWORD dwHookSwitchDev, DWORD dwVolume) {
    return TAPICHECK(WaitCompletion( phoneSetVolume( m_hPhone, dwHookSwitchDev, dwVolume ) ));
}

LONG CPhone::GetGain(DWORD dwHookSwitchDev, DWORD* pdwGain) {
    return TAPICHECK(phoneGetGain( m_hPhone, dwHookSwitchDev, pdwGain ));
}

LONG CPhone::SetGain(DWORD dwHookSwitchDev, DWORD dwGain) {
    return TAPICHECK(WaitCompletion( phoneSetGain( m_hPhone, dwHookSwitchDev, dwGain ) ));
}
