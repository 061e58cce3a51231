// The attendant service: answers the telephone lines the host assigns to it,
// runs one script thread per call and works the host's spooler.
#pragma once

#include <afx.h>
#include <afxcoll.h>
#include <afxmt.h>

#include "../Util/ServiceApp.h"
#include "../OrbLink/RpcClient.h"

#include <atomic>

class CTapiApp;
class CHost;
class CHostReg;
class CDynamicLine;
class CDynamicCall;
class CScriptIn;

// System types (Util's GetSystemType).
#ifndef ORB_FOR_SOLVO
#define ORB_FOR_SOLVO 0
#define ORB_FOR_PLEXA 1
#endif

// Capability bits of a line's host record (RD_LINE_CAPS).
enum {
    LINECAP_ANSWER_VOICE = 0x01,
    LINECAP_DELIVER_VOICE = 0x02,
    LINECAP_RECEIVE_FAX = 0x04,
    LINECAP_SEND_FAX = 0x08,
    LINECAP_PAGER = 0x10,
};

class COrbAttnMain : public CServiceApp {
public:
    COrbAttnMain();
    ~COrbAttnMain() override;

    // The one application object of the process (NULL before it is built).
    static COrbAttnMain* Get() { return s_pApp; }

    DWORD OnStart() override;
    DWORD OnTimer() override;
    DWORD OnStop() override;

    void CheckHostConnection();
    void ServiceLines();
    void DoLineRefresh(CDynamicLine* pLine);

    // Called on the TAPI thread, under the call's lock. nStartValue 0: an
    // offered call; 1: a connected call handed to us for fax reception.
    virtual void StartScriptIn(CDynamicLine* pLine, CDynamicCall* pCall, int nStartValue);
    virtual void StartScriptOut(CDynamicLine* pLine, const char* szJobId);

    // Targets of the IAttnLink routines (RPC threads).
    DWORD OnChangeSystemProperties();
    DWORD OnChangeLineProperties(const char* szLineId);
    DWORD OnSpoolerQueueReady();
    DWORD SetUserReply(const char* szLineId, DWORD dwUserReply, const char* szText);

    CDynamicLine* FindLine(const char* szLineId);
    void AttachPhone(CDynamicLine* pLine);

    // The host link's use count: one while the connection counts as up, one
    // per running script. The last release frees both links.
    void AddRefHost();
    void ReleaseHost();
    // The host link when connected, else throws the scripts' no-host event
    // (int 8). A caller holds a reference (AddRefHost) for as long as it uses
    // the pointer.
    CHost* Host();
    BOOL IsConnected();

    CString GetAttnName();
    DWORD GetSystemTypeValue() const { return m_dwSystemType; }
    WORD GetWaveFormat() const { return m_wWaveFormat; }
    CTapiApp* GetTapiApp() const { return m_pTapiApp; }

    // Guards every line's script pointers and the hand-over of a reply into
    // a script. A call's own lock may be held when this one is taken, never
    // the other way round.
    CCriticalSection& LineScriptsLock() { return m_csLineScripts; }

    // Scripts register while they run so that the stop can wait for them.
    void ScriptStarted();
    void ScriptEnded();
    int GetScriptCount() const { return m_nScripts.load(); }

    // The result of a job that could not be given to the host (its link was
    // down): given on the first tick the link is up again, before any line
    // polls for jobs.
    void KeepJobRelease(const char* szJobId, DWORD dwResult);
    int GetKeptReleaseCount();
    // A fax job was given back for want of a fax engine: from now on the
    // lines leave fax jobs in the spooler, so that the job at the head of
    // the queue does not come back every tick ahead of the others.
    void HoldBackFaxJobs() { m_fFaxHeldBack = TRUE; }

    // TRUE once the attendant is registered on the current host link.
    BOOL IsRegistered();

    // How long the stop waits for running scripts.
    enum : DWORD { kStopWaitMs = 30000 };

protected:
    // The script threads, made suspended; NULL when the thread can't be
    // made. The outbound one gets the job, the line and its devices here.
    virtual CScriptIn* CreateScriptIn();
    virtual CScriptIn* CreateScriptOut(CDynamicLine* pLine, const char* szJobId, DWORD dwWaveIn, DWORD dwWaveOut);

    // Registers the attendant on the host's registration link when it is not
    // registered yet (service thread, host link up).
    void RegisterWithHost();
    // Voice messages recorded while the host could not be reached.
    void SubmitKeptMessages();
    void ReleaseKeptJobs();
    // Tells every running outbound script that the service stops.
    void StopOutboundScripts();
    // Waits (bounded) until no script runs on any line.
    void WaitForScripts(DWORD dwMs);
    BOOL AnyLineScript();
    // The wave devices of TAPI's lines and phones in the id space of the
    // wave layer.
    void InstallWaveDevices();

    CTapiApp* m_pTapiApp = NULL;
    CString m_strHostComputer;
    CHost* m_pHost = NULL;
    CHostReg* m_pHostReg = NULL;
    DWORD m_dwSystemType = ORB_FOR_SOLVO;
    CString m_strAttnName;
    WORD m_wWaveFormat = 34;
    CRpcServer m_rs;
    int m_nHostRefs = 0;
    BOOL m_fConnected = FALSE;
    BOOL m_fRegistered = FALSE;
    std::atomic<BOOL> m_fStopping{FALSE};
    std::atomic<BOOL> m_fFaxHeldBack{FALSE};

    CCriticalSection m_csHost;
    CCriticalSection m_csLineScripts;
    std::atomic<int> m_nScripts{0};
    CStringArray m_saKeptJobs;  // under m_csHost, with their results
    CDWordArray m_adwKeptResults;
    HANDLE m_hNoScripts = NULL;

private:
    static COrbAttnMain* s_pApp;
};

// The IAttnLink server of the attendant.
RPC_IF_HANDLE AttnLinkServerIf();
