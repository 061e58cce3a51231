// The phone program's TAPI objects: its line, address, call and phone classes
// on the utility library's TAPI classes, the observer the dial dialog
// registers, and CDialTapiApp, which starts TAPI for the program and receives
// the call events that must reach the user interface.
#pragma once

#include <afx.h>
#include <afxcoll.h>

#include <Call.h>
#include <Phone.h>
#include <TapiApp.h>
#include <TapiDevice.h>
#include <TapiStruct.h>

#include <ctime>

class CDialLine;
class CDialAddr;
class CDialCall;
class CDialPhone;
class CDialStatus;

// The dial dialog's view of the TAPI objects (the line tree). The notices
// come on the TAPI thread; the observer marshals to its window itself.
class IDialObserver {
public:
    virtual ~IDialObserver() = default;
    virtual void OnAddressChanged(CDialAddr* pAddr) = 0;
    virtual void OnCallChanged(CDialCall* pCall) = 0;
    virtual void OnCallInfoChanged(CDialCall* pCall) = 0;
    virtual void OnLineRemoved(CDialLine* pLine) = 0;
    virtual void OnSelectionChanged() = 0;
    virtual CDialLine* GetSelectedLine(BOOL fStrict) = 0;
    virtual CDialAddr* GetSelectedAddress(BOOL fStrict) = 0;
    virtual CDialCall* GetSelectedCall(BOOL fStrict) = 0;
    // Start-up: the line (by name) and volume in use when the program last closed.
    virtual void Fill(const char* szLineName, int nVolume) = 0;
    virtual void Clear() = 0;
};

// The call-state bits a call counts as active with (FindActiveCall).
#define DIAL_ACTIVE_CALL_STATES 0x37E

class CDialTapiApp : public IRequestRecipient {
public:
    CDialTapiApp();
    ~CDialTapiApp() override;

    // Assisted telephony: calls Request while TAPI is started.
    void OnRequest(LINEREQMAKECALL* pRequest) override;

    virtual void OnDialing(const char* szName, const char* szNumber);
    virtual void OnCallIdle(CDialCall* pCall);
    // Forwarded to the application (CDialApp::_AcceptHandoff, _Request,
    // _Drop, _SetSpeakerOff), which runs them on the user-interface thread.
    virtual void AcceptHandoff(CDialCall* pCall);
    virtual void Request(LINEREQMAKECALL* pRequest);
    virtual void Drop(CDialCall* pCall);
    virtual void SetSpeakerOff(CDialLine* pLine);

    BOOL Start();
    void Stop();
    BOOL IsStarted() const { return m_pTapiApp != NULL; }
    // TRUE when no call of any line is the program's own; else message 2065
    // and FALSE.
    BOOL CheckCalls();
    // Any line holding a call of the program's own (no message).
    BOOL HasOwnCalls();
    CDialLine* FindFreeLine();
    BOOL IsTapiThread();

    int GetLineCount();
    CDialLine* GetLine(int nIndex);
    int GetPhoneCount();
    CDialPhone* GetPhone(int nIndex);
    // The line with that permanent line id, or with that device id, or NULL.
    CDialLine* FindLineByPermanentID(DWORD dwPermanentLineID);
    CDialLine* FindLineByDeviceID(DWORD dwDeviceID);
    // The line whose name equals szName exactly, or NULL.
    CDialLine* FindLineByName(const char* szName);

    CDialLine* GetSelectedLine();
    CDialAddr* GetSelectedAddress();
    CDialCall* GetSelectedCall();

    void SetObserver(IDialObserver* pObserver) { m_pObserver = pObserver; }
    IDialObserver* GetObserver() const { return m_pObserver; }
    CTapiApp* GetTapiApp() const { return m_pTapiApp; }

    // The one instance of the process (NULL when none exists).
    static CDialTapiApp* GetInstance() { return s_pInstance; }

protected:
    CTapiApp* m_pTapiApp;
    IDialObserver* m_pObserver;

private:
    static CDialTapiApp* s_pInstance;
};

class CDialLine : public CLine {
    DECLARE_DYNCREATE(CDialLine)
public:
    CDialLine();
    ~CDialLine() override;

    void OnLineDevState(DWORD dwDeviceState, DWORD dwParam2, DWORD dwParam3) override;
    void OnClose() override;

    CDialCall* GetCall();
    CDialCall* FindActiveCall();
    CDialAddr* GetSingleAddress();
    BOOL HasPhone() const { return m_pPhone != NULL; }
    CDialPhone* GetPhone() const { return m_pPhone; }

    BOOL DoDial(CDialAddr* pAddr, const char* szName, const char* szNumber, BOOL fWaitForDialTone,
                BOOL bPassthrough);
    void UpdateStatus();
    void AttachPhone(CDialPhone* pPhone);

    // Any call of the line that the program dialled or answered.
    BOOL HasOwnCall();
    // Adds those calls, each with a reference for the caller to release;
    // answers their number.
    int GetOwnCalls(CArray<CDialCall*, CDialCall*>& calls);

    // Speakerphone (on the phone's speaker hook switch).
    BOOL IsSpeakerOn();
    void SetSpeaker(BOOL fOn);
    BOOL IsMuted();
    void SetMute(BOOL fMute);
    BOOL IsSpeakerOnHook();
    void SetSpeakerOnHook(BOOL fOnHook);
    DWORD GetSpeakerVolume();
    void SetSpeakerVolume(DWORD dwVolume);
    DWORD GetSpeakerGain();
    void SetSpeakerGain(DWORD dwGain);

    // The pending dial: the displayable text and name of the last DoDial;
    // the call-screening status fills empty ones with the caller's number and
    // name. Guarded: the screening status writes them from RPC threads.
    CString GetPendingDisplay();
    CString GetPendingName();
    void SetPendingDial(const char* szDisplay, const char* szName);
    // Fills the pending dial only where it is empty.
    void FillPendingDial(const char* szDisplay, const char* szName);
    void ClearPendingDial();

    const CString& GetName() const { return m_strName; }
    const CString& GetProviderInfo() const { return m_strProviderInfo; }
    const CString& GetSwitchInfo() const { return m_strSwitchInfo; }

    // Tree item of the line tree (0 when not shown).
    void* m_hItem;
    CString m_strPendingDisplay;
    CString m_strPendingName;
    // Cached device status.
    DWORD m_dwNumOpens;
    DWORD m_dwOpenMediaModes;
    DWORD m_dwNumActiveCalls;
    DWORD m_dwNumOnHoldCalls;
    DWORD m_dwNumOnHoldPendCalls;
    DWORD m_dwLineFeatures;
    CString m_strName;
    CString m_strProviderInfo;
    CString m_strSwitchInfo;
    CDialPhone* m_pPhone;
    int m_nMixerID;
    CDWordArray m_aMixerControls;
    DWORD m_dwMuteMask;
    // The mixer's mute state saved while the speakerphone is on; -1: none.
    LONG m_lSavedMute;
    // Attached by the call-screening status while the attendant works on the line.
    CDialStatus* m_pDialStatus;

private:
    CCriticalSection m_csPending;
};

class CDialAddr : public CAddress {
    DECLARE_DYNCREATE(CDialAddr)
public:
    CDialAddr();
    ~CDialAddr() override = default;

    void OnAddressState(DWORD dwAddressState) override;
    void InitialUpdate();
    void UpdateStatus();

    CDialLine* GetLine() const { return dynamic_cast<CDialLine*>(m_pLine); }

    void* m_hItem;
    DWORD m_dwNumInUse;
    DWORD m_dwNumActiveCalls;
    DWORD m_dwNumOnHoldCalls;
    DWORD m_dwNumOnHoldPendCalls;
    DWORD m_dwAddressFeatures;
    DWORD m_dwNumRingsNoAnswer;
    CString m_strAddress;
    DWORD m_dwAddressSharing;
    DWORD m_dwMaxNumActiveCalls;
    DWORD m_dwMaxNumOnHoldCalls;
    DWORD m_dwMaxNumOnHoldPendingCalls;
    DWORD m_dwMaxNumConference;
    DWORD m_dwMaxNumTransConf;
};

// Progress bits of a call (the call log logs a call that has either).
#define DIAL_PROGRESS_OFFERED 0x01
#define DIAL_PROGRESS_CONNECTED 0x02

class CDialCall : public CCall {
    DECLARE_DYNCREATE(CDialCall)
public:
    CDialCall();
    ~CDialCall() override;

    void OnCallInfo(DWORD dwInfoState) override;
    void OnCallState(DWORD dwCallState, DWORD dwStateDetail, DWORD dwPrivilege) override;

    CDialLine* GetLine() const { return dynamic_cast<CDialLine*>(m_pLine); }
    void UpdateStatus();
    void UpdateInfo();
    BOOL DoAnswer();
    void DoDrop();
    void SendDigits(const char* szDigits);
    // Writes the call to the call log (the call log's own code; nothing
    // without it).
    virtual void WriteCallLog();

    void* m_hItem;
    BOOL m_fOwn;
    DWORD m_dwCallState;
    DWORD m_dwCallStateMode;
    DWORD m_dwCallPrivilege;
    DWORD m_dwCallFeatures;
    CString m_strDigits;
    time_t m_tStart;
    DWORD m_dwAddressID;
    DWORD m_dwBearerMode;
    DWORD m_dwRate;
    DWORD m_dwMediaMode;
    DWORD m_dwCallParamFlags;
    DWORD m_dwMonitorDigitModes;
    DWORD m_dwMonitorMediaModes;
    DWORD m_dwOrigin;
    DWORD m_dwReason;
    DWORD m_dwCountryCode;
    DWORD m_dwTrunk;
    DWORD m_dwCallerIDFlags;
    CString m_strCallerID;
    CString m_strCallerIDName;
    DWORD m_dwCalledIDFlags;
    CString m_strCalledID;
    CString m_strCalledIDName;
    DWORD m_dwConnectedIDFlags;
    CString m_strConnectedID;
    CString m_strConnectedIDName;
    DWORD m_dwRedirectionIDFlags;
    CString m_strRedirectionID;
    CString m_strRedirectionIDName;
    DWORD m_dwRedirectingIDFlags;
    CString m_strRedirectingID;
    CString m_strRedirectingIDName;
    CString m_strAppName;
    CString m_strDisplayableAddress;
    CString m_strCalledParty;
    CString m_strComment;
    CString m_strDisplay;
    CString m_strUserUserInfo;
    DWORD m_dwProgress;
};

class CDialPhone : public CPhone {
    DECLARE_DYNCREATE(CDialPhone)
public:
    CDialPhone();
    ~CDialPhone() override = default;

    LONG Open(DWORD dwPrivilege);
    void OnState(DWORD dwPhoneState, DWORD dwParam2) override;

    CDialLine* m_pLine;
    DWORD m_dwSpeakerMode;
};

// Call-information accessors: one string of a LINECALLINFO each.
CString GetCallerID(const CCallInfo* pInfo);
CString GetCallerIDName(const CCallInfo* pInfo);
CString GetCalledID(const CCallInfo* pInfo);
CString GetCalledIDName(const CCallInfo* pInfo);
CString GetConnectedID(const CCallInfo* pInfo);
CString GetConnectedIDName(const CCallInfo* pInfo);
CString GetRedirectionID(const CCallInfo* pInfo);
CString GetRedirectionIDName(const CCallInfo* pInfo);
CString GetRedirectingID(const CCallInfo* pInfo);
CString GetRedirectingIDName(const CCallInfo* pInfo);
CString GetAppName(const CCallInfo* pInfo);
CString GetDisplayableAddress(const CCallInfo* pInfo);
CString GetCalledParty(const CCallInfo* pInfo);
CString GetComment(const CCallInfo* pInfo);
CString GetDisplay(const CCallInfo* pInfo);
CString GetUserUserInfo(const CCallInfo* pInfo);

// The text of a TAPI line error (strings 2090-2113; 2114 with the code for others).
CString GetLineErrorText(LONG lError);
// The string id of a line error's text (2114 for a code without a row).
UINT GetLineErrorTextID(LONG lError);
// The text of the first bit of the table set in dwValue, empty when none:
// table 0 call states, table 1 call origins.
CString GetBitText(int nTable, DWORD dwValue);
UINT GetBitTextID(int nTable, DWORD dwValue);
