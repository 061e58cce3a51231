// The TAPI thread of a process: it initialises TAPI for lines and phones,
// owns one object per line and per phone, receives every TAPI callback and
// hands it to those objects. Programs give it the run-time classes of their
// own line, address, call and phone classes at first use.
#pragma once

#include <afx.h>
#include <afxmt.h>
#include <afxtempl.h>

#include "tapi.h"

class CLine;
class CAddress;
class CCall;
class CPhone;
class CTranslateCaps;

#define TAPI_SUCCEEDED(x) ((LONG)(x) >= 0)

// The check around every TAPI call of the TAPI classes: returns lResult, and
// when it is negative writes the error line with the code's name.
LONG ReportTapiError(const char* szFile, int nLine, const char* szExpression, LONG lResult);
#define TAPICHECK(expr) ReportTapiError(__FILE__, __LINE__, #expr, (expr))

// The name of a TAPI result from the table of error names, NULL without a row.
const char* TapiErrorName(LONG lResult);
// The number of rows of that table.
int TapiErrorNameCount();

// Receives assisted-telephony make-call requests.
class IRequestRecipient {
public:
    virtual ~IRequestRecipient() = default;
    virtual void OnRequest(LINEREQMAKECALL* pRequest) = 0;
};

class CTapiApp : public CWinThread {
    DECLARE_DYNCREATE(CTapiApp)
public:
    CTapiApp();
    ~CTapiApp() override;

    // Starts the one TAPI thread of the process and returns it; NULL when one
    // runs already, when the thread cannot be created or when its
    // initialisation failed. A NULL class is the default class.
    static CTapiApp* QueryTapi(CRuntimeClass* pLineClass = NULL, CRuntimeClass* pAddressClass = NULL,
                               CRuntimeClass* pCallClass = NULL, CRuntimeClass* pPhoneClass = NULL);
    // Ends the TAPI thread; the owner calls it once. The object is gone
    // afterwards.
    void Release();

    // The running TAPI thread of the process, or NULL.
    static CTapiApp* GetRunning();

    LONG RegisterRequestRecipient(IRequestRecipient* pRecipient);

    CLine* CreateNewLine();
    CAddress* CreateNewAddress();
    CCall* CreateNewCall();
    CPhone* CreateNewPhone();

    void InitLine(DWORD dwDeviceID);
    void InitPhone(DWORD dwDeviceID);

    int GetLineCount();
    CLine* GetLine(int nIndex);
    int GetPhoneCount();
    CPhone* GetPhone(int nIndex);
    HLINEAPP GetLineApp() const { return m_hLineApp; }
    HPHONEAPP GetPhoneApp() const { return m_hPhoneApp; }
    DWORD GetLineAPIVersion() const { return m_dwLineAPIVersion; }

    // TRUE on the TAPI thread itself.
    BOOL IsTapiThread() const { return ::GetCurrentThreadId() == m_nThreadID; }

    CTranslateCaps* GetTranslateCaps();

    // A LINECALLPARAMS block with the given strings behind its fixed part;
    // any string may be NULL. The caller frees it with delete[] of the bytes.
    static LPLINECALLPARAMS CreateCallParams(const char* szOrigAddress, const char* szDisplayableAddress,
                                             const char* szCalledParty, const char* szComment,
                                             const char* szUserUserInfo);
    static void FreeCallParams(LPLINECALLPARAMS pParams) { delete[] reinterpret_cast<BYTE*>(pParams); }

    static void CALLBACK CallBackProc(DWORD hDevice, DWORD dwMsg, DWORD_PTR dwCallbackInstance, DWORD_PTR dwParam1,
                                      DWORD_PTR dwParam2, DWORD_PTR dwParam3);

    static CString GetTapiAppDisplayName();

    BOOL InitInstance() override;
    int ExitInstance() override;

    CRuntimeClass* m_pLineClass;
    CRuntimeClass* m_pAddressClass;
    CRuntimeClass* m_pCallClass;
    CRuntimeClass* m_pPhoneClass;
    IRequestRecipient* m_pRequestRecipient;
    HANDLE m_hInitEvent;
    HLINEAPP m_hLineApp;
    DWORD m_dwLineAPIVersion;
    CArray<CLine*, CLine*> m_lines;
    HPHONEAPP m_hPhoneApp;
    CArray<CPhone*, CPhone*> m_phones;

protected:
    void OnRequest();

    // Guards the line and phone arrays against readers on other threads.
    CCriticalSection m_csDevices;
    static CTapiApp* s_pTapiApp;
};
