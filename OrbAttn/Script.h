// The call scripts: one thread per answered call, written as a machine of
// states. A state plays prompts, waits for keys and returns the next state;
// it leaves early by throwing an event code (an int).
#pragma once

#include <afx.h>
#include <afxapp.h>
#include <afxcoll.h>

#include "../OrbLink/Attn.h"
#include "../OrbLink/User.h"
#include "SmartSound.h"

#include <vector>

class CDynamicLine;
class CDynamicPhone;
class CDynamicCall;
class CUser;
class CCallScreen;
class CScriptIn;
class CHost;
struct ORBFAX_CONFIG;
struct ORBFAX_RX_BLOCK;
struct ORBFAX_TX_BLOCK;
struct ORBFAX_HEADER;

// The fax library's progress callback: `context` is the script, `status`
// the library's status record.
void FaxCallback(DWORD dwLineState, DWORD dwPage, DWORD dwProgress, DWORD dwTotal, DWORD dwPages, DWORD dwReserved,
                 void* pContext, BYTE* pbStatus);

class CScript : public CWinThread {
    DECLARE_DYNCREATE(CScript)

public:
    // Event codes: the results of Wait and what a state throws to leave.
    enum EEvent {
        eeTimeout = -1,
        eeCritical = -2,
        eeUser = 0,
        eeCallState = 1,
        eeHookSwitch = 2,
        eeFax = 3,
        eeDigit = 4,
        eeMediaMode = 5,
        eeRing = 6,
        eeWave = 7,
        eeNoHost = 8,
        eeCount = 8  // the waitable events are 0 to 7
    };
    // "call state", "hook switch", ... "unknown signal".
    static const char* EventLogName(int nEvent);

    CScript();

    CDynamicCall* m_pCall = NULL;
    CDynamicLine* m_pLine = NULL;
    CDynamicPhone* m_pPhone = NULL;
    DWORD m_dwSystemType = 0;
    CString m_sCallerID;
    CString m_sCallerName;
    CCallScreen* m_pCallScreen = NULL;
    DWORD m_dwUserReply = 0;
    int m_nLastFaxPage = -1;
    BOOL m_fAbort = FALSE;
};

// A state of the machine: a member function returning the next state (NULL
// ends the machine).
struct SState;
typedef SState (CScriptIn::*PSTATE)();
struct SState {
    PSTATE pfn = nullptr;
    SState() = default;
    SState(PSTATE p) : pfn(p) {}
    explicit operator bool() const { return pfn != nullptr; }
};

// One item of a menu: its key, the prompt that announces it, the state it
// leads to. Items are announced in their order.
struct SMenuItem {
    LONG chKey;
    LONG nPromptId;
    PSTATE pfnNext;
};

// The dial-by-name directory of one round: the mailboxes to announce, kept
// in order by name (case-insensitive) or by the extension's numeric value;
// an entry goes after every entry equal to it.
struct SDirectoryEntry {
    CString strUser;
    CString strName;
    CString strExtension;
};
class CDirectoryArray {
public:
    explicit CDirectoryArray(BOOL fByName) : m_fByName(fByName) {}
    void Add(const char* szUser, const char* szName, const char* szExtension);
    int GetSize() const { return (int)m_entries.size(); }
    const SDirectoryEntry& operator[](int i) const { return m_entries[(size_t)i]; }

private:
    BOOL Less(const SDirectoryEntry& a, const SDirectoryEntry& b) const;
    BOOL m_fByName;
    std::vector<SDirectoryEntry> m_entries;
};

class CScriptIn : public CScript {
    DECLARE_DYNCREATE(CScriptIn)

public:
    CScriptIn();
    ~CScriptIn() override;

    BOOL InitInstance() override;
    int ExitInstance() override;

    // Hand-over from the starting thread, before the thread is resumed.
    void Setup(int nStartValue, CDynamicCall* pCall, CDynamicLine* pLine, CDynamicPhone* pPhone, WORD wWaveFormat,
               DWORD dwWaveIn, DWORD dwWaveOut);

    // --- waiting and sound primitives (script thread) ---
    int Wait(DWORD dwMs);
    int Play(BOOL fUninterruptible);
    int Record(DWORD dwMaxMs, DWORD dwSilenceMs, CSound& out);
    CString GatherDigits(int nDigits, const char* szTerminators = NULL);
    // The same for a password: the keys are neither traced nor reported to
    // the screening window.
    CString GatherSecretDigits(int nDigits, const char* szTerminators = NULL);
    // While set, keys are kept out of the trace and the screening window
    // (set it before the prompt that asks for a secret, clear it after).
    void SetSecretKeys(BOOL fSecret);
    BOOL WaitConnectedState(DWORD dwMs);
    BOOL WaitFax(DWORD dwMs);
    // Sends a state to the screening window when the link is open.
    void SetCallState(CCallScreen::CALL_SCREEN_STATE lState, LONG lParam = 0);

    // --- prompt sequences ---
    void AddPrompts(const char* szFormat, ...);
    void AddPromptsV(const char* szFormat, va_list args);
    int PlayPrompts(const char* szFormat, ...);
    int PlayWaveFile(const char* szPath);
    void ResetQueue();  // an empty sound of standard format 0
    void SoundAddAttnPrompt(int nPromptId);
    void SoundAddSystemPrompt(const char* szName);
    void SoundAddCurUserPrompt(const char* szName);
    void SayNumber(int n);
    void SayDigits(const char* szText);
    void SayTime(const SYSTEMTIME& st);
    static int DigitPrompt(char chKey);
    static int DaysAgo(const SYSTEMTIME& st);
    static BOOL Is24HourClock();

    // --- menus and playback ---
    SState PlayMenu(const SMenuItem* pItems, int nCount, char chRepeatKey, int nIntroPrompt);
    int PlayMessage(const char* szMsgId, BOOL fWithBody);
    BOOL PlayDirectory();
    BOOL PlayGreeting();
    BOOL PlayDocCount();
    CString EnterNumber();

    // --- mailbox choice ---
    BOOL SetUser(const char* szMailbox);
    BOOL SetExt(const char* szExtension);
    int GetRingsToWait();
    BOOL CheckTakeMessageExit(SState& next);

    // --- receivers (TAPI, RPC and wave threads): store a value, set an event ---
    void OnRing(int nRings);
    void OnCallState(CDynamicCall* pCall);
    void OnCallInfo(CDynamicCall* pCall, DWORD dwInfoStates);
    void OnMediaMode(CDynamicCall* pCall);
    void OnDigit(CDynamicCall* pCall);
    void OnHookSwitch(BOOL fOffHook);
    virtual void OnUserReply(DWORD dwReply, const char* szText);
    void OnWaveFinished();
    void OnWaveData(const BYTE* pbData, DWORD cbData);

    void SubmitVoiceMessage();

    // --- fax ---
    // 0 when the fax was sent on this call (the script then ends), 1 else.
    int SendFaxMenu(int nItemType);
    // Sends the items on the connected call: 0 sent or nothing to send,
    // 1 the fax library failed. Event codes are thrown.
    int FaxBackNow(int nItemType, const CStringArray& ids);
    // Receives a fax on the call into szBuffer's folder (MAX_PATH bytes):
    // 0 with the received file's path in szBuffer, 1 the library failed.
    int FaxReceive(char* szBuffer);
    DWORD PrepareFaxBackJob(const char* szFaxNumber, int nItemType, const CStringArray& ids);
    // The files of documents (item type 1) or fax messages (2), in order;
    // ids without a file are left out.
    void GetDocFiles(const char* szMailbox, int nItemType, const CStringArray& ids, CStringArray& files);
    // Clears the new flag of fax messages (item type 2) of the mailbox.
    void ClearNewFlags(const char* szMailbox, int nItemType, const CStringArray& ids);
    // The line's fax configuration (RD_LINE_FAX_CONFIG), zero when unset.
    void GetLineFaxConfig(ORBFAX_CONFIG& cfg);
    // The library's progress: screening states, the caller name from the
    // remote station id, the abort request.
    void OnFaxProgress(BYTE* pbStatus);

    // --- fax: pure parts ---
    // The pages of a DCX file; -1 when it can't be read or is no DCX.
    static int GetDcxPageCount(const char* szPath);
    static CString GetInstallPath();
    // A configuration blob copied into cfg: at most its 584 bytes, the rest
    // zero.
    static void CopyFaxConfig(const BYTE* pb, DWORD cb, ORBFAX_CONFIG& cfg);
    // The blocks, zeroed and filled; FALSE when a text does not fit.
    // dwCoverFlag 0 keeps the configuration's.
    static BOOL FillRxBlock(ORBFAX_RX_BLOCK& rx, const char* szFolder, const ORBFAX_CONFIG& cfg,
                            const char* szStationId, void* pContext);
    static BOOL FillTxBlock(ORBFAX_TX_BLOCK& tx, const char* szNumber, BOOL fJob, const ORBFAX_CONFIG& cfg,
                            DWORD dwCoverFlag, const char* szStationId, const ORBFAX_HEADER* pHeader, void* pContext);
    // The received file named by the block: a file directly inside szFolder
    // (which ends with a separator); "" otherwise.
    static CString ReceivedFilePath(const ORBFAX_RX_BLOCK& rx, const char* szFolder);
    // The screening state of a line state and its value; FALSE for none.
    static BOOL FaxScreenState(DWORD dwLineState, DWORD dwProgress, DWORD dwTotal, CCallScreen::CALL_SCREEN_STATE* pState,
                               LONG* plValue);

    // --- states of the inbound script ---
    SState OnStart();
    SState OnTopMenu();
    SState OnSelectExt();
    SState OnGuestAccess();
    SState OnTakeMessage();
    SState OnTransfer();
    SState OnOwnerAccess();
    SState OnNoHost();
    SState OnBye();
    SState OnExitRemoteAccess();
    SState ReceiveFax();
    // owner access
    SState OnOwnerMenu();
    SState OnMsgListMenu();
    SState OnMsgMenu();
    SState OnSettings();
    SState OnGetNewVoiceMsgs();
    SState OnGetAllVoiceMsgs();
    SState OnListMsgs();
    SState OnReadMsgs();
    SState OnFirstMsg();
    SState OnLastMsg();
    SState OnReadMsg();
    SState OnDeleteMsg();
    SState OnNextMsg();
    SState OnPrevMsg();
    SState OnGetNewFaxMsgs();
    SState OnGetAllFaxMsgs();
    SState OnChangePassword();
    // fax-on-demand
    SState OnFOD();
    SState OnFODMenu();
    SState OnFODCatalog();
    SState OnFODEnterCode();
    SState OnFODList();
    SState OnFODSend();
    // voice-on-demand
    SState OnVOD();
    SState OnVODMenu();
    SState OnVODList();
    SState OnVODEnterCode();

    // The host link (throws the no-host event without one), the
    // attendant's name, the line's id and capability bits.
    CHost* HostLink();
    static CString AttnName();
    CString LineId() const;
    BOOL LineHasCap(DWORD dwBit) const;
    // The screening user's reply, read and reset under the replies' lock.
    DWORD GetUserReply();
    void SetUserReplyValue(DWORD dwReply);
    // The greeting prompt name, which a screening reply's text may replace
    // at any moment (read it through this, not m_strGreeting).
    CString GetGreetingName();

    // --- members ---
    CSmartSound m_sound;
    WORD m_wWaveFormat = 34;
    DWORD m_dwWaveIn = (DWORD)-1;
    DWORD m_dwWaveOut = (DWORD)-1;
    CString m_strUserName;
    BOOL m_fWaitingForReply = FALSE;
    BOOL m_fListen = FALSE;
    int m_nRingsCounted = 0;
    int m_nRingsToWait = -1;
    int m_nStartValue = 0;
    BOOL m_fTransferAvailable = FALSE;
    BOOL m_fOffHook = FALSE;
    BOOL m_fNeedSubmit = FALSE;
    HANDLE m_hEvents[eeCount] = {};
    BOOL m_fDnd = FALSE;
    LONG m_lMailboxKind = 1;  // 1 messages, 2 voice-on-demand, 3 fax-on-demand
    CString m_strExtension;
    CString m_strGreeting;
    CStringArray m_saDocs;
    CStringArray m_saAllVoice;
    CStringArray m_saNewVoice;
    CStringArray m_saNewFax;
    CStringArray m_saAllFax;
    CStringArray* m_pSendList = NULL;
    CStringArray* m_pCurList = NULL;
    int m_nMsgIndex = -1;
    CString m_strDocAnnouncement;
    CStringArray m_saSelectedDocs;
    CSound m_sndCallerName;
    CSound m_sndMessage;
    CUser* m_pUser = NULL;
    // When set, the id of every prompt file put into the queue is appended
    // (whether or not its file could be loaded): what a caller was told.
    std::vector<int>* m_pQueuedPrompts = NULL;
    BOOL m_fAnswered = FALSE;  // the call reached CONNECTED for this script
    int m_nLastRings = 0;      // the ring count of the last ring report
    BOOL m_fSecretKeys = FALSE;

protected:
    void RunStates();
    // The end of the call: links released, the handset waited for, the call
    // dropped or left to its new owner, the message submitted.
    void EndCall();
    void SubmitRecordedMessage();
    CString GatherKeys(int nDigits, const char* szTerminators, BOOL fSecret);
};
