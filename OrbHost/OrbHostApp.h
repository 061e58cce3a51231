// The host server's application object: the service frame, the host lock,
// the registry object store and every data operation that the links serve.
#pragma once

#include "HostJobs.h"
#include "ServiceApp.h"

#include <afxmt.h>
#include <afxcoll.h>

#include <LinkTypes.h>
#include <RpcClient.h>
#include <winreg.h>

#include <atomic>
#include <initializer_list>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

class CBindObject;
class CAccessObject;

// Store layout below HKLM "Software\NorvelTelvix\Host".
extern const char g_szHostRoot[];  // "Software\NorvelTelvix\Host"
#define HOST_KEY_SPOOLER "Spooler"
#define HOST_KEY_USERS "Users"
#define HOST_KEY_MESSAGES "Messages"
#define HOST_KEY_PROMPTS "Prompts"
#define HOST_KEY_DOCUMENTS "Documents"
#define HOST_KEY_ATTENDANTS "Attendants"

// Reserved value names: the message's reference count, a job's message.
#define REGSTR_VAL_CN_RECIP "00010000"
#define REGSTR_VAL_MESSAGE "00020000"

// Message status bits in a user's queue.
#define MSGSTATUS_PENDING 0x1
#define MSGSTATUS_NEW 0x8
#define MSGSTATUS_ANY 0x11111111
#define MSGSTATUS_SYNC 16

// Blobs of this many bytes or more are kept in work-folder files.
#define HOST_MAX_REG_BINARY 2048
// The readers' fixed buffer for strings and paths (259 characters and a zero).
#define HOST_MAX_STRING 260

// An open registry key, closed when it goes.
class CHostKey {
public:
    CHostKey() : m_hkey(NULL) {}
    ~CHostKey() { Close(); }
    CHostKey(const CHostKey&) = delete;
    CHostKey& operator=(const CHostKey&) = delete;
    HKEY* operator&() { return &m_hkey; }
    operator HKEY() const { return m_hkey; }
    void Close() {
        if (m_hkey) RegCloseKey(m_hkey);
        m_hkey = NULL;
    }

private:
    HKEY m_hkey;
};

// One pending read or delete event of a message, for the mail service.
struct CHostSyncEntry {
    LONG lOperation;  // 0 read, 1 delete
    LONG lStatus;
    CString strUser;
    CString strMsg;
    std::vector<BYTE> entryId;
};

// What the tick and an auto-print thread share. The thread waits for the
// start event, gives up when the stop event is set, resets the idle event
// while it starts the viewer (set again when the viewer could not start) and
// sets the exit event when it ends without printing. Only the thread touches
// the control file; a file printed but not deletable is remembered here so
// that it is not printed again.
struct CHostPrintBlock {
    HANDLE hStart = NULL;  // auto-reset, created signalled
    HANDLE hIdle = NULL;   // manual-reset, created signalled
    HANDLE hStop = NULL;   // auto-reset
    HANDLE hExit = NULL;   // auto-reset
    CString strJobFile;
    std::atomic<bool> fRunning{false};
    std::mutex m;  // guards setPrinted
    std::set<std::string> setPrinted;
    BOOL WasPrinted(const std::string& strPath);
};

class COrbHostApp : public CServiceApp {
    DECLARE_DYNAMIC(COrbHostApp)

public:
    COrbHostApp();
    ~COrbHostApp() override;

    DWORD OnStart() override;
    DWORD OnTimer() override;
    DWORD OnStop() override;

    // The host lock and the link of the call being served (under the lock).
    CCriticalSection m_csHost;
    CBindObject* m_pCurrentLink;
    CString m_strWorkDir;
    std::vector<CHostSyncEntry> m_HostSyncList;

    // ---- Store --------------------------------------------------------------
    DWORD GetObjectProps(HKEY hkey, tagSTagArray* pTags, tagSDataArray** ppProps);
    DWORD SetObjectProps(HKEY hkey, tagSDataArray* pProps);
    DWORD DeleteObject(HKEY hkeyParent, const char* szName);
    BOOL MatchFilter(HKEY hkeyParent, const char* szSubkey, tagSDataArray* pFilter);
    DWORD GetSubkeys(HKEY hkey, tagSDataArray* pFilter, tagSStringArray** ppNames);
    DWORD GetValueNames(HKEY hkey, tagSStringArray** ppNames);

    DWORD GetValueLong(HKEY hkey, const char* szName, LONG* pl);
    DWORD SetValueLong(HKEY hkey, const char* szName, LONG l);
    DWORD GetValueBool(HKEY hkey, const char* szName, BOOL* pb);
    DWORD SetValueBool(HKEY hkey, const char* szName, BOOL b);
    DWORD GetValueString(HKEY hkey, const char* szName, char** psz);
    DWORD SetValueString(HKEY hkey, const char* szName, const char* sz);
    DWORD GetValueFT(HKEY hkey, const char* szName, FILETIME* pft);
    DWORD SetValueFT(HKEY hkey, const char* szName, const FILETIME* pft);
    DWORD GetValueBinary(HKEY hkey, const char* szName, tagSBin* pbin);
    DWORD SetValueBinary(HKEY hkey, const char* szName, const tagSBin* pbin);
    DWORD GetValueFile(HKEY hkey, const char* szName, char** pszPath);
    DWORD SetValueFile(HKEY hkey, const char* szName, const char* szCallerPath);
    DWORD DeleteValueFile(HKEY hkey, const char* szName);

    DWORD CreateSubKey(HKEY* phkey, DWORD* pdwDisp, std::initializer_list<const char*> parts);
    DWORD OpenSubKey(HKEY* phkey, std::initializer_list<const char*> parts);
    DWORD DeleteSubKey(std::initializer_list<const char*> parts);
    // A new key "%08X%08X" of the current UTC time below the parts; its name
    // in szId (17 bytes).
    DWORD CreateNewObject(HKEY* phkey, char* szId, std::initializer_list<const char*> parts);

    // Mends what an interrupted change left behind; run at start.
    DWORD RepairStore();

    DWORD MsgAddRef(const char* szMsg);
    DWORD MsgRelease(const char* szMsg);
    // A message's reference count, its key left open in *phkey.
    DWORD ReadMsgCount(const char* szMsg, HKEY* phkey, LONG* pl);

    static CString Tag2ValueName(ULONG ulTag);
    static ULONG ValueName2Tag(const char* szName);
    static DWORD AllocRpcString(const char* sz, char** psz);
    // An empty binary of the call's pool in *ppbin; the pool's status when
    // there is no room (not logged here).
    static DWORD AllocRpcBin(tagSBin** ppbin);

    // ---- System (procedures 2-7) ---------------------------------------------
    DWORD GetSystemProps(tagSTagArray* pTags, tagSDataArray** ppProps);
    DWORD SetSystemProps(tagSDataArray* pProps);
    DWORD GetSystemPrompts(tagSStringArray** ppNames);
    DWORD GetSystemPrompt(const char* szPromptName, tagSBin** ppbin);
    DWORD SetSystemPrompt(const char* szPromptName, tagSBin* pbin);
    DWORD DeleteSystemPrompt(const char* szPromptName);

    // ---- Attendant lines (10-14) ---------------------------------------------
    DWORD GetAttns(tagSStringArray** ppNames);
    DWORD GetAttnLines(const char* szAttnComputer, tagSStringArray** ppLineIds);
    DWORD GetAttnProps(const char* szAttnComputer, const char* szLineId, tagSTagArray* pTags,
                       tagSDataArray** ppProps);
    DWORD SetAttnProps(const char* szAttnComputer, const char* szLineId, tagSDataArray* pProps);
    DWORD AttnUninstall(const char* szAttnComputer);

    // ---- Users (15-28) --------------------------------------------------------
    DWORD ValidateUser(const char* szUserName);
    DWORD GetUsers(tagSDataArray* pFilter, tagSStringArray** ppNames);
    DWORD AddUser(const char* szUserName);
    DWORD DeleteUser(const char* szUserName);
    DWORD GetUserProps(const char* szUserName, tagSTagArray* pTags, tagSDataArray** ppProps);
    DWORD SetUserProps(const char* szUserName, tagSDataArray* pProps);
    DWORD GetUserPrompts(const char* szUserName, tagSStringArray** ppNames);
    DWORD GetUserPrompt(const char* szUserName, const char* szPromptName, tagSBin** ppbin);
    DWORD SetUserPrompt(const char* szUserName, const char* szPromptName, tagSBin* pbin);
    DWORD DeleteUserPrompt(const char* szUserName, const char* szPromptName);
    DWORD CreateUserDoc(const char* szUserName, char** pszDocId);
    DWORD GetUserDocs(const char* szUserName, tagSDataArray* pFilter, tagSStringArray** ppDocIds);
    DWORD GetUserDocProps(const char* szUserName, const char* szDocID, tagSTagArray* pTags, tagSDataArray** ppProps);
    DWORD SetUserDocProps(const char* szUserName, const char* szDocID, tagSDataArray* pProps);
    DWORD DeleteUserDoc(const char* szUserName, const char* szDocID);
    DWORD AdviseNewMail(const char* szUserName);

    // ---- Messages (29-36) -----------------------------------------------------
    DWORD CreateMessage(char** pszMsg);
    DWORD SubmitMessage(const char* szMsg, const char* szUserName);
    DWORD DeleteMessage(const char* szMsg, const char* szUserName);
    DWORD GetMessages(const char* szUserName, LONG lStatus, tagSDataArray* pFilter, tagSStringArray** ppMsgs);
    DWORD GetMessageProps(const char* szMsg, tagSTagArray* pTags, tagSDataArray** ppProps);
    DWORD SetMessageProps(const char* szMsg, tagSDataArray* pProps);
    DWORD GetMessageStatus(const char* szMsg, const char* szUserName, LONG* plStatus);
    DWORD SetMessageStatus(const char* szMsg, const char* szUserName, LONG lStatus);
    DWORD DeleteOldMessages(const char* szUserName);
    // The oldest submit time in each user's queue (by upper-case name), known
    // since the last full expiry pass: a submission whose cutoff lies before
    // it has nothing to expire and skips the pass. In memory only.
    std::map<std::string, ULONGLONG> m_mapOldestSubmit;
    BOOL IsOldMessage(const char* szMsg, const FILETIME& ftCutoff, ULONGLONG* pullSubmit = NULL);
    static std::string UserKey(const char* szUserName);

    // ---- Job spooler (37-46) ---------------------------------------------------
    DWORD CreateJob(const char* szMsg, char** pszJob);
    DWORD SpoolJob(const char* szJob);
    DWORD DeleteJob(const char* szJob);
    DWORD QueryJob(const char* szAttnComputer, LONG lMediaMask, char** pszJob);
    DWORD GetJobProps(const char* szJob, tagSTagArray* pTags, tagSDataArray** ppProps);
    DWORD SetJobProps(const char* szJob, tagSDataArray* pProps);
    DWORD GetJobMessage(const char* szJob, char** pszMsg);
    DWORD ReleaseJob(const char* szJob, LONG lResult);
    DWORD FindJob(const char* szMsg, const char* szRecipient, char** pszJob);
    DWORD GetJobsDelivery(tagSStringArray* pJobs, tagSBin** ppbin);
    // Due jobs not announced nor taken yet, marked announced by the count.
    int CountNewDueJobs();
    DWORD PageUser(const char* szUserName);
    BOOL HasQueuedPage(const char* szUser);
    void ClearPagePending(const char* szUser);
    CJobQueue m_JobQueue;

    // ---- Auto print ------------------------------------------------------------
    DWORD GetTagValuesoFNewMsg(const char* szMsg);
    void WriteJobControlFile(const char* szDataFile);
    BOOL SearchForNewJob(CString& strPath);
    static std::string ReadFileText(const char* szPath);

    // ---- Registrations ----------------------------------------------------------
    // Who is told, by upper-case name (the objects are not owned): the
    // registered attendants, the computers that take a user's calls or mail,
    // and the computers that hear the administration notices.
    std::map<std::string, CAccessObject*> m_mapAttns;
    std::map<std::string, CAccessObject*> m_mapCallUsers;
    std::map<std::string, CAccessObject*> m_mapMailUsers;
    std::map<std::string, CAccessObject*> m_mapAdmins;
    CAccessObject* FindAttnAccess(const char* szAttnComputer);
    CAccessObject* FindCallUser(const char* szUserName);
    DWORD AttnQuery(const char* szAttnComputer, char** pszProtocol, char** pszAddress);
    DWORD UserQuery(const char* szUserName, char** pszComputer, char** pszProtocol, char** pszAddress);
    DWORD AnswerAddress(CAccessObject* pao, char** pszProtocol, char** pszAddress);

    // ---- Sync list -------------------------------------------------------------
    // The entry id read beforehand, when given, is taken over.
    void SyncDeleteMessage(const char* szMsg, const char* szUser, std::vector<BYTE>* pEntryId = NULL);
    void SyncReadMessage(const char* szMsg, const char* szUser, LONG lStatus);
    BOOL GetSyncMessages(const char* szUser, LONG lStatus, tagSStringArray** ppMsgs, DWORD* pdwResult);
    BOOL GetSyncMessageProps(const char* szMsg, tagSTagArray* pTags, tagSDataArray** ppProps, DWORD* pdwResult);
    DWORD GetMsgMapiEntryID(const char* szMsg, std::vector<BYTE>& entryId);
    int FindSyncEntry(const char* szMsg);

    // ---- Notices -----------------------------------------------------------
    // Each goes out after the change it reports, as one bounded call on a
    // fresh client of the program; its outcome never changes a result. The
    // tests override them to see what is sent.
    virtual void AdviseUser(const char* szUserName, int nEvent);
    virtual void AdviseAttn(int nEvent);
    virtual void AdviseLineChange(const char* szAttnComputer, const char* szLineId);
    virtual void AdviseAdmin(int nEvent, const char* szName, const char* szLineId = "");
    // CUser::Logoff to the phone program: the user was deleted ("" and TRUE)
    // or another computer took the user's calls (its name and FALSE).
    virtual void AdviseLogoff(const char* szUserName, const char* szComputer, BOOL fDeleted);
    // Waits (bounded) until no notice is under way; FALSE when some still is.
    static BOOL WaitForNotices(DWORD dwMs);

    // ---- Auto-print thread --------------------------------------------------
    // Started by the tick for one control file; ended (waited for) by the stop
    // and by the destructor.
    void StartPrintThread(const char* szJobFile);
    // Waits until the last print thread has ended.
    void JoinPrintThread();
    // Tells a print thread still waiting for its start to end unprinted, and
    // waits for it.
    void StopPrintThread();
    CHostPrintBlock m_PrintBlock;
    // The last print thread started; joined before the next one starts.
    std::thread m_PrintThread;

    // The server object holding the registered interfaces.
    CRpcServer m_rs;
};

// Kinds of the notices.
enum { EUE_ChangeProperties = 0, EUE_NewMail = 1, EUE_ChangeMessages = 2, EUE_JobsDelivered = 3 };
enum { EATTNE_ChangeSystemProperties = 0, EATTNE_SpoolerQueueReady = 1 };
enum { EAE_Attn = 0, EAE_ChangeLineProperties = 1, EAE_User = 2 };

// A name given by a caller that becomes one key or value name: 0, or 87 for
// an empty name, one with "\", "/" or a control character, "." or "..", or
// one longer than the registry keeps.
DWORD CheckHostName(const char* szName);

// A printer setting "<printer> on <port>" cut into its printer and port.
void SplitPrinterName(const std::string& strName, std::string& strPrinter, std::string& strPort);

#ifndef TYPE_E_ELEMENTNOTFOUND
#define TYPE_E_ELEMENTNOTFOUND 0x8002802BL
#endif

// The one application object of the program (or of a test).
COrbHostApp* GetHostApp();
