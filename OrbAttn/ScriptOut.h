// The outbound job script: one thread per job the host's spooler hands to a
// free line. It reads the job, carries it out by its media type (a voice
// message delivered by a call, a page through the line's modem), writes the
// job's row into the job log and gives the job back to the host with the
// result that decides whether the host tries it again.
#pragma once

#include "Pager.h"
#include "Script.h"

#include <atomic>


class CScriptOut : public CScriptIn {
    DECLARE_DYNCREATE(CScriptOut)

public:
    // Media types of a job (RD_JOB_MEDIA_TYPE).
    enum { MEDIA_VOICE = 1, MEDIA_FAX = 2, MEDIA_PAGER = 8 };
    // The kinds of a passthrough call.
    enum { CALLTYPE_FAX = 1, CALLTYPE_PAGE = 2 };
    // Pager protocols (RD_JOB_PAGER_PROTOCOL).
    enum { PAGER_TAP = 1, PAGER_NUMERIC = 2 };
    // Results given to the host for a job that failed without a code of its
    // own, and for one the screening user aborted.
    static const DWORD kResultFailed = DWORD(-1);
    static const DWORD kResultAborted = DWORD(-4);

    CScriptOut();
    ~CScriptOut() override;

    BOOL InitInstance() override;

    // Each answers 0 or the failing step's code (VoiceSend throws event codes).
    DWORD VoiceSend();
    DWORD FaxSend();
    DWORD MakeTAPIVoiceCall();
    DWORD MakePassThroughCall(const char* szDialable, const char* szDisplayable, int nCallType);
    // The number to dial for an address: the line's translation, checked to
    // hold dial characters only; "" when there is none.
    CString GetDialable(const char* szAddress);

    void OnPagerStatus(int nStatus);
    void OnUserReply(DWORD dwReply, const char* szText) override;
    // The service stops: the job ends at its next step or wait, as failed.
    void OnServiceStop();

    // --- pure parts, used by the script and by its tests ---

    // The text of a page for a job with a message.
    static CString PagerMessageText(LONG lProtocol, const char* szSender, const char* szString03,
                                    const char* szBody, const char* szCallback, const char* szUser);
    // The text of a new-mail notification page ("" when nothing is to be
    // sent: flag bit 0 clear, or no new messages). szFormat is the
    // installation's text with %d (voice), %d (fax) and %s (user) in that
    // order; any other form falls back to the built-in text.
    static CString PagerNotificationText(LONG lProtocol, DWORD dwFlags, LONG lNewVoice, LONG lNewFax,
                                         const char* szUser, const char* szCallback, const char* szFormat);
    // Keypad digits of a text for a numeric pager: letters become their keys,
    // anything that is no key (0-9, * and #) is left out.
    static CString NumericPagerText(const char* szText);
    // TRUE when the text is a dial string: 1 to 60 characters of
    // 0-9 * # , W P T ! (visual separators - . ( ) and blanks are removed
    // first into *pstrClean when given).
    static BOOL CheckDialable(const char* szAddress, CString* pstrClean);

    // The job log: its header, one row's fields (tabs, line ends and other
    // control characters in a field become blanks) and its result column.
    static const char* JobLogHeader();
    static CString JobLogField(const char* szText);
    static CString JobLogTypeName(DWORD dwMediaType);
    // A FILETIME (UTC, 100 ns) as local time in the locale's form ("%c").
    static CString JobLogTime(ULONGLONG ullFileTime);
    static CString JobLogRowStart(const char* szNow, const char* szJob, DWORD dwMediaType, const char* szTo,
                                  const char* szToName, LONG lRetryWas, LONG lRetryTimes, const char* szSubmit,
                                  const char* szScheduled);
    static CString JobLogRowEnd(DWORD dwError, DWORD dwSendResult);
    // Appends the text to the log file (an absolute path), writing the header
    // first when the file is new. FALSE (traced) when the path is unusable
    // or the file can't be written.
    static BOOL AppendJobLog(const char* szPath, const CString& strRow);

    // The embedded pager: its status reports reach this script.
    class CScriptPager : public CPager {
    public:
        CScriptOut* m_pOwner = NULL;
        void OnPagerStatus(int nStatus) override;
    };

    CScriptPager m_pager;
    CString m_sJob;
    DWORD m_dwMediaType = 0;
    DWORD m_dwSendResult = 0;
    HANDLE m_hComm = NULL;
    std::atomic<BOOL> m_fServiceStop{FALSE};

protected:
    // The body of the job (inside InitInstance's handler): 0, or a code
    // thrown. *pfGiveBack: the job is handed back untouched (no engine for
    // its media here).
    void RunJob(BOOL* pfGiveBack);
    void PagerJob();
    // Waits until the call is connected, ends early when it is busy or gone.
    BOOL WaitCallConnected(DWORD dwMs);
    void WrapUp(DWORD dwError, BOOL fGiveBack);

    // The job log row, begun when the log is configured (empty otherwise).
    CString m_strLogPath;
    CString m_strLogRow;
};
