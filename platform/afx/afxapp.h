// Command targets and message maps, the thread and application classes
// without windows, the command line and the profile API. The window layer
// builds its CWnd family on these and fills the hooks at the end.
#pragma once

#include "afxcoll.h"
#include "afxstate.h"
#include "afxstr.h"

class CCmdTarget;
class CCmdUI;
class CWinThread;
class CWinApp;
class CWnd;
class CDocument;
class CDocTemplate;

// ---------------------------------------------------------------------------
// Message maps.

typedef void (CCmdTarget::*AFX_PMSG)(void);

// Handler signatures. The core dispatches the ones below AfxSig_window;
// the window layer owns the values from AfxSig_window on.
enum AfxSig : UINT_PTR {
    AfxSig_end = 0,
    AfxSigCmd_v,        // void ()                      ON_COMMAND
    AfxSigCmd_b,        // BOOL ()                      (answer kept in the command info)
    AfxSigCmd_RANGE,    // void (UINT)                  ON_COMMAND_RANGE
    AfxSigCmd_EX,       // BOOL (UINT)                  ON_COMMAND_EX, ON_COMMAND_EX_RANGE
    AfxSigCmdUI,        // void (CCmdUI*)               ON_UPDATE_COMMAND_UI
    AfxSigCmdUI_RANGE,  // void (CCmdUI*, UINT)         ON_UPDATE_COMMAND_UI_RANGE with the id
    AfxSig_vwl,         // void (WPARAM, LPARAM)        ON_THREAD_MESSAGE
    AfxSig_lwl,         // LRESULT (WPARAM, LPARAM)     ON_MESSAGE
    AfxSig_window = 100,
};

struct AFX_MSGMAP_ENTRY {
    UINT nMessage;   // WM_COMMAND, a message id, or 0xC000 for registered messages
    UINT nCode;      // control code or notification
    UINT nID;        // first command id
    UINT nLastID;    // last command id of a range
    UINT_PTR nSig;   // AfxSig, or for registered messages the address of the message's UINT
    AFX_PMSG pfn;
};

struct AFX_MSGMAP {
    const AFX_MSGMAP* (*pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY* lpEntries;
};

// What a command lookup found (OnCmdMsg with a handler info asks only).
struct AFX_CMDHANDLERINFO {
    CCmdTarget* pTarget;
    AFX_PMSG pmf;
};

// A handler of any signature as the map stores it.
template <class F>
inline AFX_PMSG AfxPmsg(F pfn) {
    static_assert(sizeof(F) == sizeof(AFX_PMSG));
    union {
        F typed;
        AFX_PMSG generic;
    } u;
    u.typed = pfn;
    return u.generic;
}

#define DECLARE_MESSAGE_MAP()                                  \
protected:                                                     \
    static const AFX_MSGMAP* PASCAL GetThisMessageMap();       \
    const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                              \
    const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
    const AFX_MSGMAP* PASCAL theClass::GetThisMessageMap() {                \
        typedef theClass ThisClass;                                         \
        typedef baseClass TheBaseClass;                                     \
        (void)sizeof(ThisClass);                                            \
        static const AFX_MSGMAP_ENTRY _messageEntries[] = {

#define END_MESSAGE_MAP()                                                   \
    {0, 0, 0, 0, AfxSig_end, (AFX_PMSG)0}                                   \
    };                                                                      \
    static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &_messageEntries[0]}; \
    return &messageMap;                                                     \
    }

#ifndef WM_COMMAND
#define WM_COMMAND 0x0111
#endif
#ifndef WM_NOTIFY
#define WM_NOTIFY 0x004E
#endif
#define CN_COMMAND 0
#define CN_UPDATE_COMMAND_UI ((UINT)(-1))
#define WM_KICKIDLE 0x036A
#define WM_IDLEUPDATECMDUI 0x0363

#define ON_COMMAND(id, memberFxn) \
    {WM_COMMAND, CN_COMMAND, (UINT)(id), (UINT)(id), AfxSigCmd_v, static_cast<AFX_PMSG>(&ThisClass::memberFxn)},
#define ON_COMMAND_RANGE(id, idLast, memberFxn)                               \
    {WM_COMMAND, CN_COMMAND, (UINT)(id), (UINT)(idLast), AfxSigCmd_RANGE,     \
     AfxPmsg(static_cast<void (CCmdTarget::*)(UINT)>(&ThisClass::memberFxn))},
#define ON_COMMAND_EX(id, memberFxn)                                          \
    {WM_COMMAND, CN_COMMAND, (UINT)(id), (UINT)(id), AfxSigCmd_EX,            \
     AfxPmsg(static_cast<BOOL (CCmdTarget::*)(UINT)>(&ThisClass::memberFxn))},
#define ON_COMMAND_EX_RANGE(id, idLast, memberFxn)                            \
    {WM_COMMAND, CN_COMMAND, (UINT)(id), (UINT)(idLast), AfxSigCmd_EX,        \
     AfxPmsg(static_cast<BOOL (CCmdTarget::*)(UINT)>(&ThisClass::memberFxn))},
#define ON_UPDATE_COMMAND_UI(id, memberFxn)                                   \
    {WM_COMMAND, CN_UPDATE_COMMAND_UI, (UINT)(id), (UINT)(id), AfxSigCmdUI,   \
     AfxPmsg(static_cast<void (CCmdTarget::*)(CCmdUI*)>(&ThisClass::memberFxn))},
#define ON_UPDATE_COMMAND_UI_RANGE(id, idLast, memberFxn)                     \
    {WM_COMMAND, CN_UPDATE_COMMAND_UI, (UINT)(id), (UINT)(idLast), AfxSigCmdUI, \
     AfxPmsg(static_cast<void (CCmdTarget::*)(CCmdUI*)>(&ThisClass::memberFxn))},
#define ON_THREAD_MESSAGE(message, memberFxn)                                 \
    {(UINT)(message), 0, 0, 0, AfxSig_vwl,                                    \
     AfxPmsg(static_cast<void (CWinThread::*)(WPARAM, LPARAM)>(&ThisClass::memberFxn))},
#define ON_REGISTERED_THREAD_MESSAGE(nMessageVariable, memberFxn)             \
    {0xC000, 0, 0, 0, (UINT_PTR)(&nMessageVariable),                          \
     AfxPmsg(static_cast<void (CWinThread::*)(WPARAM, LPARAM)>(&ThisClass::memberFxn))},

// The first entry of a map chain that handles (nMsg, nCode, nID), or NULL.
const AFX_MSGMAP_ENTRY* AFXAPI AfxFindMessageEntry(const AFX_MSGMAP_ENTRY* lpEntry, UINT nMsg, UINT nCode, UINT nID);

// Calls one command handler; signatures the core does not know go to the
// dispatcher the window layer installs (FALSE without one).
typedef BOOL (*AFX_CMDMSG_DISPATCHER)(CCmdTarget* pTarget, UINT nID, int nCode, AFX_PMSG pfn, void* pExtra,
                                      UINT_PTR nSig);
AFX_CMDMSG_DISPATCHER AFXAPI AfxSetCmdMsgDispatcher(AFX_CMDMSG_DISPATCHER pfn);

// ---------------------------------------------------------------------------
// Interface maps: COM interfaces implemented by nested classes of a command
// target. The interface types themselves come from the COM part.

struct AFX_INTERFACEMAP_ENTRY {
    const void* piid;  // the IID; NULL ends the map
    size_t nOffset;    // offset of the nested interface object in the class
};

struct AFX_INTERFACEMAP {
    const AFX_INTERFACEMAP* (*pfnGetBaseMap)();
    const AFX_INTERFACEMAP_ENTRY* pEntry;
};

#define DECLARE_INTERFACE_MAP()                                \
protected:                                                     \
    static const AFX_INTERFACEMAP* PASCAL GetThisInterfaceMap(); \
    const AFX_INTERFACEMAP* GetInterfaceMap() const override;

// The nested classes sit in classes with virtual functions, where offsetof
// is conditionally supported; the compiler supports it for single,
// non-virtual inheritance, which is all these classes use.
#define BEGIN_INTERFACE_MAP(theClass, theBase)                                  \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Winvalid-offsetof\"") \
    const AFX_INTERFACEMAP* theClass::GetInterfaceMap() const { return GetThisInterfaceMap(); } \
    const AFX_INTERFACEMAP* PASCAL theClass::GetThisInterfaceMap() {              \
        typedef theClass ThisClass;                                             \
        typedef theBase TheBase;                                                \
        (void)sizeof(ThisClass);                                                \
        static const AFX_INTERFACEMAP_ENTRY _interfaceEntries[] = {

#define INTERFACE_PART(theClass, iid, localClass) {&(iid), offsetof(theClass, m_x##localClass)},

#define END_INTERFACE_MAP()                                                     \
    {NULL, (size_t)-1}                                                          \
    };                                                                          \
    static const AFX_INTERFACEMAP interfaceMap = {&TheBase::GetThisInterfaceMap, &_interfaceEntries[0]}; \
    return &interfaceMap;                                                       \
    }                                                                           \
    _Pragma("GCC diagnostic pop")

// A nested class implementing baseClass (an interface with QueryInterface,
// AddRef and Release); its methods are defined with METHOD_PROLOGUE.
#define BEGIN_INTERFACE_PART(localClass, baseClass)            \
    class X##localClass : public baseClass {                   \
    public:                                                    \
        ULONG AddRef() override;                               \
        ULONG Release() override;                              \
        HRESULT QueryInterface(const IID& iid, void** ppvObj) override;

#define INIT_INTERFACE_PART(theClass, localClass)
#define END_INTERFACE_PART(localClass) \
    }                                  \
    m_x##localClass;                   \
    friend class X##localClass;

// pThis: the object that holds the nested interface object.
#define METHOD_PROLOGUE(theClass, localClass)                                      \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Winvalid-offsetof\"") \
    theClass* pThis = reinterpret_cast<theClass*>(reinterpret_cast<BYTE*>(this) -   \
                                                  offsetof(theClass, m_x##localClass)); \
    _Pragma("GCC diagnostic pop")(void) pThis;
#define METHOD_PROLOGUE_EX(theClass, localClass) METHOD_PROLOGUE(theClass, localClass)
#define METHOD_PROLOGUE_EX_(theClass, localClass) METHOD_PROLOGUE(theClass, localClass)

class CCmdTarget : public CObject {
    DECLARE_DYNAMIC(CCmdTarget)
public:
    CCmdTarget() = default;
    ~CCmdTarget() override = default;

    // Reference counting of the object behind its interfaces. The count
    // starts at 1 (the creator's); the release that reaches 0 calls
    // OnFinalRelease, which deletes the object.
    DWORD InternalAddRef();
    DWORD InternalRelease();
    // S_OK with an AddRef'd interface, or E_NOINTERFACE with *ppvObj NULL.
    // IID_IUnknown answers the first interface of the map.
    DWORD InternalQueryInterface(const void* iid, LPVOID* ppvObj);
    DWORD ExternalAddRef() { return InternalAddRef(); }
    DWORD ExternalRelease() { return InternalRelease(); }
    DWORD ExternalQueryInterface(const void* iid, LPVOID* ppvObj) { return InternalQueryInterface(iid, ppvObj); }
    // The interface for iid without a new reference, or NULL.
    LPVOID GetInterface(const void* iid);
    virtual void OnFinalRelease();

    LONG m_dwRef = 1;

    // Routes command nID (nCode: CN_COMMAND, CN_UPDATE_COMMAND_UI, or a
    // notification code with the message in the high word) to this
    // object's map. With pHandlerInfo it only reports the handler.
    virtual BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo);

    void BeginWaitCursor();
    void EndWaitCursor();
    void RestoreWaitCursor();

protected:
    static const AFX_MSGMAP* PASCAL GetThisMessageMap();
    virtual const AFX_MSGMAP* GetMessageMap() const;
    static const AFX_INTERFACEMAP* PASCAL GetThisInterfaceMap();
    virtual const AFX_INTERFACEMAP* GetInterfaceMap() const;
    friend struct AfxMessageMapAccess;
};

// Read access to a target's message map, for the window layer.
struct AfxMessageMapAccess {
    static const AFX_MSGMAP* Get(const CCmdTarget* p) { return p->GetMessageMap(); }
};

// ---------------------------------------------------------------------------
// Threads.

typedef UINT(AFX_CDECL* AFX_THREADPROC)(LPVOID);

class CWinThread : public CCmdTarget {
    DECLARE_DYNAMIC(CWinThread)
public:
    CWinThread();
    CWinThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam);
    ~CWinThread() override;

    // Starts the thread: it gets its message queue and, unless
    // CREATE_SUSPENDED, has started before this returns.
    BOOL CreateThread(DWORD dwCreateFlags = 0, UINT nStackSize = 0, LPSECURITY_ATTRIBUTES lpSecurityAttrs = NULL);

    virtual BOOL InitInstance();
    // The message loop: GetMessage, PreTranslateMessage, DispatchMessage,
    // OnIdle while the queue is empty; WM_QUIT ends it with ExitInstance.
    virtual int Run();
    virtual BOOL PreTranslateMessage(MSG* pMsg);
    virtual BOOL PumpMessage();
    virtual BOOL OnIdle(LONG lCount);
    virtual BOOL IsIdleMessage(MSG* pMsg);
    virtual int ExitInstance();
    virtual CWnd* GetMainWnd();
    // Deletes the object when m_bAutoDelete is set.
    virtual void Delete();

    // ON_THREAD_MESSAGE handlers for pMsg; TRUE when one ran.
    BOOL DispatchThreadMessageEx(MSG* pMsg);

    DWORD SuspendThread();
    DWORD ResumeThread();
    int GetThreadPriority();
    // Normal and below are honoured; above normal is accepted and ignored.
    BOOL SetThreadPriority(int nPriority);
    BOOL PostThreadMessage(UINT message, WPARAM wParam, LPARAM lParam);

    operator HANDLE() const { return m_hThread; }

    CWnd* m_pMainWnd = nullptr;
    CWnd* m_pActiveWnd = nullptr;
    BOOL m_bAutoDelete = TRUE;
    HANDLE m_hThread = NULL;
    DWORD m_nThreadID = 0;
    MSG m_msgCur{};
    LPVOID m_pThreadParams = nullptr;
    AFX_THREADPROC m_pfnThreadProc = nullptr;

protected:
    DECLARE_MESSAGE_MAP()
    friend DWORD WINAPI AfxThreadEntry(LPVOID);
    friend struct AfxThreadStart;
    MSG m_msgLast{};
};

// The CWinThread of the calling thread: its own object, or the
// application for the main thread (and for threads the layer did not start).
CWinThread* AFXAPI AfxGetThread();

CWinThread* AFXAPI AfxBeginThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam,
                                  int nPriority = THREAD_PRIORITY_NORMAL, UINT nStackSize = 0,
                                  DWORD dwCreateFlags = 0, LPSECURITY_ATTRIBUTES lpSecurityAttrs = NULL);
CWinThread* AFXAPI AfxBeginThread(CRuntimeClass* pThreadClass, int nPriority = THREAD_PRIORITY_NORMAL,
                                  UINT nStackSize = 0, DWORD dwCreateFlags = 0,
                                  LPSECURITY_ATTRIBUTES lpSecurityAttrs = NULL);
// The CWinThread AfxGetThread answers on the calling thread from now on;
// the window layer switches it while a GUI-hosted thread's code runs.
void AfxSetCurrentThread(CWinThread* p);
// Ends the calling thread started by the layer, from any depth.
[[noreturn]] void AFXAPI AfxEndThread(UINT nExitCode, BOOL bDelete = TRUE);

// The window layer starts some thread classes itself (GUI-hosted threads):
// the hook answers TRUE when it took pThread over.
typedef BOOL (*AFX_THREAD_START_HOOK)(CWinThread* pThread, int nPriority, UINT nStackSize, DWORD dwCreateFlags);
AFX_THREAD_START_HOOK AFXAPI AfxSetThreadStartHook(AFX_THREAD_START_HOOK pfn);

// Window pre-translation (the window layer): TRUE when pMsg was consumed.
typedef BOOL (*AFX_PRETRANSLATE_HOOK)(CWinThread* pThread, MSG* pMsg);
AFX_PRETRANSLATE_HOOK AFXAPI AfxSetPreTranslateHook(AFX_PRETRANSLATE_HOOK pfn);
// Idle work of the window layer for a thread; TRUE while more remains.
typedef BOOL (*AFX_IDLE_HOOK)(CWinThread* pThread, LONG lCount);
AFX_IDLE_HOOK AFXAPI AfxSetIdleHook(AFX_IDLE_HOOK pfn);

// ---------------------------------------------------------------------------
// The command line.

class CCommandLineInfo : public CObject {
public:
    enum {
        FileNew,
        FileOpen,
        FilePrint,
        FilePrintTo,
        FileDDE,
        AppRegister,
        AppUnregister,
        FileNothing = -1,
    } m_nShellCommand;

    CCommandLineInfo();
    ~CCommandLineInfo() override = default;

    // One argument: bFlag when it started with "-" (or "/" followed by no
    // further "/", so that absolute paths stay file names), without that
    // character; bLast for the last argument.
    virtual void ParseParam(const char* pszParam, BOOL bFlag, BOOL bLast);

    BOOL m_bShowSplash;
    BOOL m_bRunEmbedded;
    BOOL m_bRunAutomated;
    CString m_strFileName;
    CString m_strPrinterName;
    CString m_strDriverName;
    CString m_strPortName;
};

// ---------------------------------------------------------------------------
// Documents, for the application's shell commands; the window layer
// provides the manager.
class CDocManager : public CObject {
public:
    virtual void AddDocTemplate(CDocTemplate* pTemplate) = 0;
    virtual void OnFileNew() = 0;
    virtual void OnFileOpen() = 0;
    virtual CDocument* OpenDocumentFile(LPCSTR lpszFileName) = 0;
    virtual BOOL SaveAllModified() = 0;
    virtual void CloseAllDocuments(BOOL bEndSession) = 0;
    virtual int GetOpenDocumentCount() = 0;
};
typedef CDocManager* (*AFX_DOCMANAGER_FACTORY)();
AFX_DOCMANAGER_FACTORY AFXAPI AfxSetDocManagerFactory(AFX_DOCMANAGER_FACTORY pfn);

// ---------------------------------------------------------------------------
// The application.

class CWinApp : public CWinThread {
    DECLARE_DYNAMIC(CWinApp)
public:
    // One application object per process, made before main runs.
    explicit CWinApp(LPCSTR lpszAppName = NULL);
    ~CWinApp() override;

    virtual BOOL InitApplication();
    BOOL InitInstance() override;
    int ExitInstance() override;
    // Without a main window there is nothing to run: the loop ends at once.
    int Run() override;
    BOOL OnIdle(LONG lCount) override;
    virtual void DoWaitCursor(int nCode);
    virtual void WinHelp(DWORD_PTR dwData, UINT nCmd = 0x0001 /* HELP_CONTEXT */);
    virtual BOOL SaveAllModified();
    virtual CDocument* OpenDocumentFile(LPCSTR lpszFileName);
    void AddDocTemplate(CDocTemplate* pTemplate);
    void OnFileNew();
    void OnFileOpen();

    void ParseCommandLine(CCommandLineInfo& rCmdInfo);
    // FileNew runs OnFileNew; FileOpen runs OpenDocumentFile and answers
    // FALSE when that fails; FileNothing answers TRUE.
    BOOL ProcessShellCommand(CCommandLineInfo& rCmdInfo);

    // The profile lives in HKCU "Software\<key>\<profile name>" once a key
    // is set (sections are subkeys), else in the ini file m_pszProfileName.
    void SetRegistryKey(LPCSTR lpszRegistryKey);
    void SetRegistryKey(UINT nIDRegistryKey);
    HKEY GetAppRegistryKey();
    HKEY GetSectionKey(LPCSTR lpszSection);
    CString GetProfileString(LPCSTR lpszSection, LPCSTR lpszEntry, LPCSTR lpszDefault = NULL);
    BOOL WriteProfileString(LPCSTR lpszSection, LPCSTR lpszEntry, LPCSTR lpszValue);
    UINT GetProfileInt(LPCSTR lpszSection, LPCSTR lpszEntry, int nDefault);
    BOOL WriteProfileInt(LPCSTR lpszSection, LPCSTR lpszEntry, int nValue);

    BOOL Enable3dControls() { return TRUE; }
    BOOL Enable3dControlsStatic() { return TRUE; }
    void SetDialogBkColor(DWORD = 0, DWORD = 0) {}
    void LoadStdProfileSettings(UINT = 4) {}

    HINSTANCE m_hInstance = NULL;
    LPSTR m_lpCmdLine = nullptr;
    int m_nCmdShow = 1;  // SW_SHOWNORMAL
    LPCSTR m_pszAppName = nullptr;
    LPCSTR m_pszRegistryKey = nullptr;
    LPCSTR m_pszExeName = nullptr;
    LPCSTR m_pszHelpFilePath = nullptr;
    LPCSTR m_pszProfileName = nullptr;
    CDocManager* m_pDocManager = nullptr;
    BOOL m_bHelpMode = FALSE;

protected:
    int m_nWaitCursorCount = 0;
    CString m_strCmdLine;
};

CWinApp* AFXAPI AfxGetApp();
CWnd* AFXAPI AfxGetMainWnd();
LPCSTR AFXAPI AfxGetAppName();

// Initialises the application object's members for this process.
BOOL AFXAPI AfxWinInit(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nCmdShow);
// The same for a program with its own main (the service frame): keeps argv
// as __argc/__argv, joins the command line and takes the start-up show state.
BOOL AFXAPI AfxWinInit(int argc, char** argv);
// The arguments as the process got them.
extern int __argc;
extern char** __argv;
// What afxmain's main runs: keeps argv, AfxWinInit, InitApplication,
// InitInstance, then Run when it succeeded; the answer is ExitInstance's.
int AFXAPI AfxWinMain(int argc, char** argv);
// The command line text of argv[1..]: joined with blanks, an argument that
// holds a blank or a quote (or is empty) quoted.
CString AFXAPI AfxJoinCommandLine(int argc, char** argv);
