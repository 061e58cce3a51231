// The attendant's line, phone and call classes: what it keeps per line and
// how TAPI's notices reach the script that owns the line.
#pragma once

#include <afx.h>
#include <afxmt.h>

#include "../Util/tapi/Call.h"
#include "../Util/tapi/Phone.h"
#include "../Util/tapi/TapiDevice.h"

#include <atomic>

class CScriptIn;
class CDynamicPhone;

class CDynamicLine : public CLine {
    DECLARE_DYNCREATE(CDynamicLine)

public:
    CDynamicLine();

    // Line id ("%08X" of the permanent line id) and media modes from the
    // device capabilities; FALSE when they can't be read.
    BOOL MakeLineId();

    void OnLineDevState(DWORD dwDeviceState, DWORD dwParam2, DWORD dwParam3) override;
    void OnClose() override;

    const CString& GetLineId() const { return m_strLineId; }
    DWORD GetCaps() const { return m_dwCaps.load(); }
    BOOL HasCap(DWORD dwBit) const { return (m_dwCaps.load() & dwBit) != 0; }

    CString m_strLineId;
    DWORD m_dwMediaModes = 0;
    std::atomic<DWORD> m_dwCaps{0};
    CDynamicPhone* m_pPhone = NULL;
    // Set by the starting thread and cleared by the script at its end, both
    // under the application's line-scripts lock. The outbound script is a
    // CScriptOut, which takes the notices through the receivers it inherits.
    CScriptIn* m_pScriptIn = NULL;
    CScriptIn* m_pScriptOut = NULL;
    std::atomic<BOOL> m_fRefresh{FALSE};
    std::atomic<BOOL> m_fPoll{TRUE};
};

class CDynamicPhone : public CPhone {
    DECLARE_DYNCREATE(CDynamicPhone)

public:
    CDynamicPhone();

    void OnState(DWORD dwPhoneState, DWORD dwParam2) override;

    CDynamicLine* m_pLine = NULL;
};

class CDynamicCall : public CCall {
    DECLARE_DYNCREATE(CDynamicCall)

public:
    CDynamicCall();

    // Keys outside szKeys are dropped from now on and from the buffer; an
    // empty text lets every key through.
    void SetDigitsOfInterest(const char* szKeys);
    BOOL GetDigit(char& chKey, BOOL fRemove);
    BOOL ClearDigits();
    DWORD GetCallState();
    DWORD GetLastMediaMode();
    // While set (a password is being keyed), keys are buffered and signalled
    // as usual but never written to the trace.
    void SetDigitsSecret(BOOL fSecret);

    CDynamicLine* GetDynamicLine() const;

    void OnCallInfo(DWORD dwInfoState) override;
    void OnCallState(DWORD dwCallState, DWORD dwStateDetail, DWORD dwPrivilege) override;
    void OnMonitorDigits(DWORD dwDigit, DWORD dwDigitMode) override;
    void OnMonitorMedia(DWORD dwMediaMode) override;

protected:
    CString m_strDigits;
    CString m_strDigitsOfInterest;
    CCriticalSection m_cs;
    DWORD m_dwLastMediaMode = 0;
    DWORD m_dwLastCallState = 0x00000001;  // LINECALLSTATE_IDLE
    BOOL m_fSecret = FALSE;
};
