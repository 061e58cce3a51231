/*
 * Runs TAPI on a thread of its own and turns its callbacks into calls on line and phone objects.
 * QueryTapi starts the thread and waits until InitInstance has opened TAPI and built an object for
 * each device it could set up. Release posts the quit message, and ExitInstance then deletes the
 * devices and shuts TAPI down. CallBackProc sends replies and device messages to the object whose
 * pointer arrives as the callback instance, and handles requests and new devices through
 * s_pTapiApp. Other threads may read the device arrays, so they are touched under m_csDevices.
 */
#include "TapiApp.h"

#include "Call.h"
#include "DebugTrace.h"
#include "Phone.h"
#include "TapiDevice.h"
#include "TapiStruct.h"
#include "Util.h"

#include <cstring>

#include "TapiDll.h"

// ---------------------------------------------------------------------------
// The error names.
namespace {

struct TapiErrorRow {
    LONG lCode;
    const char* szText;
};

// The cast to LONG makes the codes comparable with TAPI results: a value such as 0x80000001
// becomes a negative number.
#define NTX_LINEERR_ROW(name, value) {LONG(value), "LINEERR_" #name},
#define NTX_PHONEERR_ROW(name, value) {LONG(value), "PHONEERR_" #name},
// The -1 row serves CTapiDevice::WaitCompletion, which returns -1 when it is called on the TAPI
// thread.
const TapiErrorRow kTapiErrors[] = {
    {-1, "Cannot make this call on the TAPI thread"},
    NTX_TAPI_LINEERRORS(NTX_LINEERR_ROW) NTX_TAPI_PHONEERRORS(NTX_PHONEERR_ROW)};
#undef NTX_LINEERR_ROW
#undef NTX_PHONEERR_ROW

}  // namespace

// Searches from the top, so if two rows share a code the earlier one gives the name. The text is a
// string literal, so callers may keep the pointer.
const char* TapiErrorName(LONG lResult) {
    for (const TapiErrorRow& row : kTapiErrors)
        if (row.lCode == lResult) return row.szText;
    return NULL;
}

int TapiErrorNameCount() { return int(sizeof(kTapiErrors) / sizeof(kTapiErrors[0])); }

// Zero and positive results pass through without a trace; a positive one is the ID of a request
// still under way, which WaitCompletion needs unchanged. A negative result is returned as well, so
// TAPICHECK can sit inside a condition.
LONG ReportTapiError(const char* szFile, int nLine, const char* szExpression, LONG lResult) {
    if (lResult >= 0) return lResult;
    const char* szName = TapiErrorName(lResult);
    // Declared outside the if because szName may point into it until the trace is written. A code
    // without a row is shown in hexadecimal: -5 would give Error:0xFFFFFFFB, 16 characters.
    char szCode[32];
    if (szName == NULL) {
        snprintf(szCode, sizeof(szCode), "Error:0x%08X", unsigned(lResult));
        szName = szCode;
    }
    DebugTrace("ERROR File %hs, Line %d\r\n\t\t\t%s\r\n\t\t\t%s", szFile, nLine, szExpression, szName);
    return lResult;
}

// ---------------------------------------------------------------------------
IMPLEMENT_DYNCREATE(CTapiApp, CWinThread)

CTapiApp* CTapiApp::s_pTapiApp = NULL;

// The handles start at 0 because ExitInstance takes a nonzero handle as the sign that there is
// something to shut down.
CTapiApp::CTapiApp()
    : m_pLineClass(RUNTIME_CLASS(CLine)),
      m_pAddressClass(RUNTIME_CLASS(CAddress)),
      m_pCallClass(RUNTIME_CLASS(CCall)),
      m_pPhoneClass(RUNTIME_CLASS(CPhone)),
      m_pRequestRecipient(NULL),
      m_hInitEvent(NULL),
      m_hLineApp(0),
      m_dwLineAPIVersion(0),
      m_hPhoneApp(0) {}

CTapiApp::~CTapiApp() = default;

CTapiApp* CTapiApp::GetRunning() { return s_pTapiApp; }

// The classes must be in place before the thread runs, since InitInstance creates objects from
// them; hence the suspended start. Success is read from s_pTapiApp, which InitInstance sets just
// before it signals the event and leaves alone when it fails. The caller ends the returned object
// with Release.
CTapiApp* CTapiApp::QueryTapi(CRuntimeClass* pLineClass, CRuntimeClass* pAddressClass, CRuntimeClass* pCallClass,
                              CRuntimeClass* pPhoneClass) {
    if (s_pTapiApp != NULL) return NULL;
    CTapiApp* pApp = new CTapiApp;
    // The starter deletes the object once the thread has ended (Release, or
    // here after a failed initialisation), so that no one waits on a thread
    // object that has gone.
    pApp->m_bAutoDelete = FALSE;
    if (pLineClass) pApp->m_pLineClass = pLineClass;
    if (pAddressClass) pApp->m_pAddressClass = pAddressClass;
    if (pCallClass) pApp->m_pCallClass = pCallClass;
    if (pPhoneClass) pApp->m_pPhoneClass = pPhoneClass;
    HANDLE hInit = ::CreateEvent(NULL, FALSE, FALSE, NULL);
    pApp->m_hInitEvent = hInit;
    if (hInit == NULL || !pApp->CreateThread(CREATE_SUSPENDED)) {
        DebugTrace("CTapiApp::QueryTapi()\tERROR - cannot create CTapiApp");
        if (hInit) ::CloseHandle(hInit);
        delete pApp;
        return NULL;
    }
    HANDLE hThread = pApp->m_hThread;
    pApp->ResumeThread();
    ::WaitForSingleObject(hInit, INFINITE);
    ::CloseHandle(hInit);
    if (s_pTapiApp == pApp) return pApp;
    // The initialisation failed: the thread runs its exit and ends.
    ::WaitForSingleObject(hThread, INFINITE);
    delete pApp;
    return NULL;
}

// Clearing s_pTapiApp first makes GetRunning return NULL and CallBackProc drop requests and new
// devices while the thread winds down. Call it from another thread: on the TAPI thread the wait
// would block the very thread it waits for until the ten seconds are over.
void CTapiApp::Release() {
    if (s_pTapiApp == this) s_pTapiApp = NULL;
    PostThreadMessage(WM_QUIT, 0, 0);
    if (::WaitForSingleObject(m_hThread, 10000) != WAIT_OBJECT_0) {
        // The thread is still inside a handler: its object must stay.
        DebugTrace("CTapiApp::Release()\tERROR - cannot delete TAPI thread");
        return;
    }
    delete this;
}

// Each way out signals m_hInitEvent, or QueryTapi would wait forever. Having no lines counts as a
// failure, while a failed phone start is tolerated. After FALSE, MFC goes straight to
// ExitInstance, which shuts down a line handle opened here.
BOOL CTapiApp::InitInstance() {
    DebugTrace("CTapiApp::InitInstance()");
    DWORD dwNumLines = 0;
    CString strName = GetTapiAppDisplayName();
    HINSTANCE hInstance = ::GetModuleHandle(NULL);
    if (TAPICHECK(lineInitialize( &m_hLineApp, hInstance, CallBackProc, strName, &dwNumLines )) < 0) {
        m_hLineApp = 0;
        ::SetEvent(m_hInitEvent);
        return FALSE;
    }
    if (dwNumLines == 0) {
        DebugTrace("CTapiApp::InitInstance()\tERROR - No lines are found.");
        ::SetEvent(m_hInitEvent);
        return FALSE;
    }
    // TAPI numbers devices from 0, so a count of 3 gives the IDs 0, 1 and 2. A device that
    // InitLine cannot set up is left out and the loop goes on.
    for (DWORD dwDeviceID = 0; dwDeviceID < dwNumLines; ++dwDeviceID) InitLine(dwDeviceID);

    DWORD dwNumPhones = 0;
    if (TAPICHECK(phoneInitialize( &m_hPhoneApp, hInstance, CallBackProc, strName, &dwNumPhones )) >= 0) {
        for (DWORD dwDeviceID = 0; dwDeviceID < dwNumPhones; ++dwDeviceID) InitPhone(dwDeviceID);
    } else {
        m_hPhoneApp = 0;
    }
    // Published last, so that a thread calling GetRunning finds the arrays already filled.
    s_pTapiApp = this;
    ::SetEvent(m_hInitEvent);
    return TRUE;
}

// The arrays are emptied under the lock, but the objects are deleted outside it, so readers are
// not held up by the closing of devices. A pointer obtained earlier from GetLine or GetPhone is
// dead after this.
int CTapiApp::ExitInstance() {
    DebugTrace("CTapiApp::ExitInstance()");
    CArray<CLine*, CLine*> lines;
    CArray<CPhone*, CPhone*> phones;
    {
        CSingleLock lock(&m_csDevices, TRUE);
        lines.Copy(m_lines);
        phones.Copy(m_phones);
        m_lines.RemoveAll();
        m_phones.RemoveAll();
    }
    for (INT_PTR i = 0; i < lines.GetSize(); ++i) delete lines[i];
    // The lines are deleted before this call because CLine's destructor still closes an open line.
    if (m_hLineApp) TAPICHECK(lineShutdown( m_hLineApp ));
    m_hLineApp = 0;
    for (INT_PTR i = 0; i < phones.GetSize(); ++i) delete phones[i];
    if (m_hPhoneApp) TAPICHECK(phoneShutdown( m_hPhoneApp ));
    m_hPhoneApp = 0;
    int nResult = CWinThread::ExitInstance();
    DebugTrace("CTapiApp::~ExitInstance()");
    return nResult;
}

// The pointer is stored before the registration, so that a request arriving at once finds its
// recipient. The recipient is not owned here and must live as long as requests can arrive.
LONG CTapiApp::RegisterRequestRecipient(IRequestRecipient* pRecipient) {
    m_pRequestRecipient = pRecipient;
    // The registration instance is 32 bits wide, too narrow for a pointer:
    // it carries this thread's id, and LINE_REQUEST goes to the running
    // application with that id.
    return TAPICHECK(lineRegisterRequestRecipient( m_hLineApp, m_nThreadID, LINEREQUESTMODE_MAKECALL, TRUE ));
}

// ---------------------------------------------------------------------------
CLine* CTapiApp::CreateNewLine() {
    // The program supplies the class at run time, so the object's type is checked before the cast.
    // An object of the wrong class is deleted, and delete does nothing when CreateObject returned
    // NULL.
    CObject* p = m_pLineClass->CreateObject();
    if (p == NULL || !p->IsKindOf(RUNTIME_CLASS(CLine))) {
        delete p;
        DebugTrace("CTapiApp::CreateNewLine()\tWarning: Dynamic create of object %hs failed.", m_pLineClass->m_lpszClassName);
        return NULL;
    }
    return static_cast<CLine*>(p);
}

// CLine::Initialize keeps a NULL result as an empty slot, so the other addresses stay at the index
// of their ID.
CAddress* CTapiApp::CreateNewAddress() {
    CObject* p = m_pAddressClass->CreateObject();
    if (p == NULL || !p->IsKindOf(RUNTIME_CLASS(CAddress))) {
        delete p;
        DebugTrace("CTapiApp::CreateNewAddress()\tWarning: Dynamic create of object %hs failed.",
                   m_pAddressClass->m_lpszClassName);
        return NULL;
    }
    return static_cast<CAddress*>(p);
}

// FindCall and FindCallRef call this while holding the line's m_csCalls, so the constructor of a
// call class must not wait for a thread that needs that lock.
CCall* CTapiApp::CreateNewCall() {
    CObject* p = m_pCallClass->CreateObject();
    if (p == NULL || !p->IsKindOf(RUNTIME_CLASS(CCall))) {
        delete p;
        DebugTrace("CTapiApp::CreateNewCall()\tWarning: Dynamic create of object %hs failed.\n",
                   m_pCallClass->m_lpszClassName);
        return NULL;
    }
    return static_cast<CCall*>(p);
}

CPhone* CTapiApp::CreateNewPhone() {
    CObject* p = m_pPhoneClass->CreateObject();
    if (p == NULL || !p->IsKindOf(RUNTIME_CLASS(CPhone))) {
        delete p;
        DebugTrace("CTapiApp::CreateNewPhone()\tWarning: Dynamic create of object %hs failed.",
                   m_pPhoneClass->m_lpszClassName);
        return NULL;
    }
    return static_cast<CPhone*>(p);
}

// The position in m_lines is not the device ID. If device 1 of 0, 1 and 2 fails its negotiation,
// GetLine(1) returns device 2. Also called from CallBackProc for a line added later, which goes to
// the end.
void CTapiApp::InitLine(DWORD dwDeviceID) {
    DWORD dwVersion = 0;
    LINEEXTENSIONID ext;
    memset(&ext, 0, sizeof(ext));
    if (TAPICHECK(lineNegotiateAPIVersion( m_hLineApp, dwDeviceID, 0x00010000, 0x10000000, &dwVersion, &ext )) < 0)
        return;
    // The first version negotiated stays, and GetTranslateCaps uses it, as that query belongs to
    // no single line.
    if (m_dwLineAPIVersion == 0) m_dwLineAPIVersion = dwVersion;
    CLine* pLine = CreateNewLine();
    if (pLine == NULL) return;
    pLine->m_pTapiApp = this;
    pLine->m_dwDeviceID = dwDeviceID;
    pLine->m_dwAPIVersion = dwVersion;
    pLine->m_ExtensionID = ext;
    // Initialize reads the application, device ID and version set above. The line joins the array
    // only afterwards, so readers never see it without its addresses.
    pLine->Initialize();
    CSingleLock lock(&m_csDevices, TRUE);
    m_lines.Add(pLine);
}

void CTapiApp::InitPhone(DWORD dwDeviceID) {
    DWORD dwVersion = 0;
    PHONEEXTENSIONID ext;
    memset(&ext, 0, sizeof(ext));
    if (TAPICHECK(phoneNegotiateAPIVersion( m_hPhoneApp, dwDeviceID, 0x00010000, 0x10000000, &dwVersion, &ext )) < 0)
        return;
    CPhone* pPhone = CreateNewPhone();
    if (pPhone == NULL) return;
    pPhone->m_pTapiApp = this;
    pPhone->m_dwDeviceID = dwDeviceID;
    pPhone->m_dwAPIVersion = dwVersion;
    pPhone->m_ExtensionID = ext;
    CSingleLock lock(&m_csDevices, TRUE);
    m_phones.Add(pPhone);
}

int CTapiApp::GetLineCount() {
    CSingleLock lock(&m_csDevices, TRUE);
    return int(m_lines.GetSize());
}

// An index out of range gives NULL. The lock covers the lookup alone: the object stays owned by
// this class and lives until ExitInstance.
CLine* CTapiApp::GetLine(int nIndex) {
    CSingleLock lock(&m_csDevices, TRUE);
    return nIndex >= 0 && nIndex < m_lines.GetSize() ? m_lines[nIndex] : NULL;
}

int CTapiApp::GetPhoneCount() {
    CSingleLock lock(&m_csDevices, TRUE);
    return int(m_phones.GetSize());
}

CPhone* CTapiApp::GetPhone(int nIndex) {
    CSingleLock lock(&m_csDevices, TRUE);
    return nIndex >= 0 && nIndex < m_phones.GetSize() ? m_phones[nIndex] : NULL;
}

CTranslateCaps* CTapiApp::GetTranslateCaps() {
    return TAPI_FETCH(CTranslateCaps, pCaps, lineGetTranslateCaps( m_hLineApp, m_dwLineAPIVersion, pCaps ));
}

// ---------------------------------------------------------------------------
LPLINECALLPARAMS CTapiApp::CreateCallParams(const char* szOrigAddress, const char* szDisplayableAddress,
                                            const char* szCalledParty, const char* szComment,
                                            const char* szUserUserInfo) {
    DebugTrace("szOrigAddress=%s, szDisplayableAddress=%s, szCalledParty=%s, szComment=%s, szUserUserInfo=%s",
               szOrigAddress ? szOrigAddress : "", szDisplayableAddress ? szDisplayableAddress : "",
               szCalledParty ? szCalledParty : "", szComment ? szComment : "", szUserUserInfo ? szUserUserInfo : "");
    const char* strings[5] = {szOrigAddress, szDisplayableAddress, szCalledParty, szComment, szUserUserInfo};
    // One block holds everything. With only a called party "Bob" and a comment "Hi", it is the
    // fixed part plus 4 and 3 bytes, the strings starting at sizeof(LINECALLPARAMS) and 4 bytes
    // after that.
    size_t cbTotal = sizeof(LINECALLPARAMS);
    for (const char* s : strings)
        if (s) cbTotal += strlen(s) + 1;
    BYTE* pBlock = new BYTE[cbTotal];
    // Clearing the fixed part is enough, because the copies below fill the rest completely.
    memset(pBlock, 0, sizeof(LINECALLPARAMS));
    LPLINECALLPARAMS p = reinterpret_cast<LPLINECALLPARAMS>(pBlock);
    p->dwTotalSize = DWORD(cbTotal);
    // The rows must stand in the same order as strings, since one index serves both.
    DWORD* fields[5][2] = {{&p->dwOrigAddressSize, &p->dwOrigAddressOffset},
                           {&p->dwDisplayableAddressSize, &p->dwDisplayableAddressOffset},
                           {&p->dwCalledPartySize, &p->dwCalledPartyOffset},
                           {&p->dwCommentSize, &p->dwCommentOffset},
                           {&p->dwUserUserInfoSize, &p->dwUserUserInfoOffset}};
    DWORD dwOffset = sizeof(LINECALLPARAMS);
    for (int i = 0; i < 5; ++i) {
        // A NULL string leaves its size and offset at 0, while an empty one takes a byte for its
        // terminator.
        if (strings[i] == NULL) continue;
        DWORD cb = DWORD(strlen(strings[i]) + 1);
        memcpy(pBlock + dwOffset, strings[i], cb);
        *fields[i][0] = cb;
        *fields[i][1] = dwOffset;
        dwOffset += cb;
    }
    return p;
}

// ---------------------------------------------------------------------------
void CALLBACK CTapiApp::CallBackProc(DWORD hDevice, DWORD dwMsg, DWORD_PTR dwCallbackInstance, DWORD_PTR dwParam1,
                                     DWORD_PTR dwParam2, DWORD_PTR dwParam3) {
    // Messages numbered above PHONE_CREATE are dropped before their instance value could be taken
    // for a device pointer.
    if (dwMsg > PHONE_CREATE) return;
    switch (dwMsg) {
        case LINE_REPLY:
        case PHONE_REPLY:
            if (dwCallbackInstance)
                reinterpret_cast<CTapiDevice*>(dwCallbackInstance)->OnReply(LONG(dwParam1), LONG(dwParam2));
            return;
        case LINE_REQUEST:
            // The instance here is the thread ID given at registration, not a pointer, so this
            // case must not fall through to the dispatch at the end.
            if (s_pTapiApp && dwCallbackInstance == s_pTapiApp->m_nThreadID) s_pTapiApp->OnRequest();
            return;
        case LINE_CREATE:
            if (s_pTapiApp) s_pTapiApp->InitLine(DWORD(dwParam1));
            return;
        case PHONE_CREATE:
            if (s_pTapiApp) s_pTapiApp->InitPhone(DWORD(dwParam1));
            return;
        case LINE_LINEDEVSTATE:
            if (dwParam1 == LINEDEVSTATE_REINIT) return;
            break;
        case PHONE_STATE:
            if (dwParam1 == PHONESTATE_REINIT) return;
            break;
        default:
            break;
    }
    // The instance is the CTapiDevice pointer that CLine::Open handed to lineOpen, so the cast
    // must name that same base class.
    if (dwCallbackInstance)
        reinterpret_cast<CTapiDevice*>(dwCallbackInstance)
            ->OnMessage(hDevice, dwMsg, DWORD(dwParam1), DWORD(dwParam2), DWORD(dwParam3));
}

// The request lives on this stack frame, so the recipient must copy what it wants to keep after
// its OnRequest returns.
void CTapiApp::OnRequest() {
    if (m_pRequestRecipient == NULL) return;
    LINEREQMAKECALL request;
    memset(&request, 0, sizeof(request));
    if (TAPICHECK(lineGetRequest( m_hLineApp, LINEREQUESTMODE_MAKECALL, &request )) != 0) return;
    // Each field is NUL-terminated within its array, whatever TAPI wrote.
    request.szDestAddress[sizeof(request.szDestAddress) - 1] = 0;
    request.szAppName[sizeof(request.szAppName) - 1] = 0;
    request.szCalledParty[sizeof(request.szCalledParty) - 1] = 0;
    request.szComment[sizeof(request.szComment) - 1] = 0;
    DebugTrace("CTapiApp::OnRequest():\nszDestAddress = '%s', szAppName = '%s', szCalledParty = '%s', szComment = '%s'",
               request.szDestAddress, request.szAppName, request.szCalledParty, request.szComment);
    m_pRequestRecipient->OnRequest(&request);
}

// ---------------------------------------------------------------------------
CString CTapiApp::GetTapiAppDisplayName() {
    CString strPath = ::GetModuleFileName();
    int nSlash = strPath.ReverseFind('/');
    int nBackslash = strPath.ReverseFind('\\');
    // The later separator wins: for C:\bin\app.exe the slash gives -1 and the backslash 6, so the
    // name starts at 7. Without a separator the whole path is the name.
    int nCut = nSlash > nBackslash ? nSlash : nBackslash;
    CString strFile = nCut >= 0 ? strPath.Mid(nCut + 1) : strPath;
    UINT nId = 0;
    if (strFile.CompareNoCase("NTXAttn") == 0 || strFile.CompareNoCase("NTXAttn.exe") == 0)
        nId = 407;
    else if (strFile.CompareNoCase("NTXDial") == 0 || strFile.CompareNoCase("NTXDial.exe") == 0)
        nId = 406;
    if (nId != 0) {
        CString strName;
        if (strName.LoadString(nId) && !strName.IsEmpty()) return strName;
    }
    // Also reached when the string resource is absent or empty, so the file name is the fallback.
    return strFile;
}
