// Telephony for programs that only need it for sound: one reference-counted
// access object per process that runs the TAPI thread, opens every line and
// phone for monitoring, finds a handset's wave devices and advises sounds
// about them (a busy handset device, a handset on hook).
#pragma once

#include <afx.h>

#include "WaveAdvisor.h"

class CTapiApp;
class CPhone;
class CLine;
class IBin;

// The fax library's configuration call: the modem configuration behind the
// comm handle of a passthrough data-modem call; 0 with a block the library
// keeps (the caller copies it), else an error code.
typedef LONG(WINAPI* PFN_TAPIGETFAXMODEMCONFIGURATION)(HANDLE hComm, LPVOID* ppFaxCfg, DWORD* pcb);

class CTapiSupport : public CObject, public IWaveAdvisor {
    DECLARE_DYNAMIC(CTapiSupport)
public:
    // The process's instance with one more reference, built (and TAPI
    // started) on first use; NULL when TAPI cannot be started or another
    // owner holds the TAPI thread.
    static CTapiSupport* QueryAccess();

    // The device id of that class ("wave/in", "wave/out") of the first open
    // phone that has one; (DWORD)-1 when none has.
    DWORD GetWaveID(const char* szDeviceClass);
    CPhone* FindPhoneByWaveID(const char* szDeviceClass, UINT uDeviceID);

    // IWaveAdvisor.
    BOOL OnPlayOpenFailed(UINT uDeviceID) override;
    BOOL OnPlayOpened(UINT uDeviceID) override;
    BOOL OnRecordOpenFailed(UINT uDeviceID) override;
    BOOL OnRecordOpened(UINT uDeviceID) override;
    void Release() override;

    int GetRefCount() const { return m_nRef; }

    // Reads the fax-modem configuration of an open line into the blob
    // through a passthrough data-modem call; the blob is untouched on any
    // failure. The call stays on the line until the caller closes it.
    static BOOL GetLineFaxCfg(CLine* pLine, IBin* pBin);

protected:
    CTapiSupport();
    ~CTapiSupport() override;

private:
    BOOL OnOpenFailed(const char* szDeviceClass, UINT uDeviceID);
    BOOL OnOpened(const char* szDeviceClass, UINT uDeviceID);

    int m_nRef;
    CTapiApp* m_pTapiApp;
    CString m_strDeviceBusy;  // string 2255
    CString m_strOnHook;      // string 2289
    static CTapiSupport* s_pInstance;
};

// The fax library's configuration call; NULL until it is first resolved from
// the fax library ("orbfax"). Tests set it.
extern PFN_TAPIGETFAXMODEMCONFIGURATION g_pfnTapiGetFaxModemConfiguration;

// Shows the advisor's messages; a system-modal message box unless a test
// replaces it.
extern void (*g_pfnTapiSupportMessage)(const char* szText);
