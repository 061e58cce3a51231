// Pages sent through the modem of an attendant line: numeric pagers by
// direct dialling (the message keyed as DTMF, one dial command a digit) and
// alphanumeric pagers with the Telocator Alphanumeric Protocol (one block to
// the paging service's modem). The outbound script makes a passthrough call,
// takes its comm handle from the line and lends it for one page.
#pragma once

#include <afx.h>

class CPager {
public:
    enum EStatus { PAGER_DIALING = 0, PAGER_SENDING_MSG = 1, PAGER_MSG_SENT = 2 };

    CPager() = default;
    virtual ~CPager() = default;

    // Progress of the current page; called on the sending thread.
    virtual void OnPagerStatus(int nStatus) = 0;

    // Each returns 0, 1223 when aborted, 1121 when an expected answer did
    // not come, 87 for a pager id with a character TAP forbids, E_ABORT
    // when the service refused or ended the session, E_FAIL when the dial
    // did not connect, or the Win32 error of a comm function.
    DWORD PagerSendTAP(HANDLE hComm, LPCSTR szNumber, LPCSTR szPagerId, LPCSTR szMessage);
    DWORD PagerSendDirect(HANDLE hComm, LPCSTR szNumber, LPCSTR szMessage);
    // Stops the page at its next read or write (from any thread).
    void Abort() { m_fAbort = TRUE; }

protected:
    // The steps; each throws its failure code as a DWORD.
    void Init();
    void PagerWrite(LPCSTR szText);
    void PagerWrite(const CString& strText) { PagerWrite((LPCSTR)strText); }
    int PagerLookForAnswer(const LPCSTR* aszAnswer);   // NULL-ended list
    int PagerWaitAnswer(const LPCSTR* aszAnswer, int nReads);
    void PagerPurge();
    void PagerHangup();
    void PagerDial(LPCSTR szNumber);
    void PagerConnect(LPCSTR szNumber);
    void PagerDrop();
    void PagerWaitPrompt();
    void PagerLogon(LPCSTR szPassword);
    void PagerSendData(LPCSTR szPagerId, LPCSTR szMessage);
    void PagerFinish();

public:
    // The block check of a TAP block: three characters '0' + each 4-bit
    // group of the low 12 bits of the sum, the most significant first.
    static CString PagerChecksum(LPCSTR szPagerId, LPCSTR szMessage);
    // Characters TAP text may not carry: strict gives 87 (thrown), else each
    // becomes a blank.
    static void PagerCleanText(CString& strText, BOOL fStrict);

protected:
    HANDLE m_hComm = NULL;
    CString m_strReceived;
    volatile BOOL m_fAbort = FALSE;
    CString m_strLastAnswer;
};
