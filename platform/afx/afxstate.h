// Module state and the resource chain.
//
// Every module (the executable and each shared library built on the layer)
// has a module state holding its instance and resource handles. A thread
// runs in one module state at a time: the application's, or the one that
// AFX_MANAGE_STATE switched to for a scope.
#pragma once

#include "afxbase.h"

#include <vector>

class CWinApp;
class CWinThread;

struct AFX_MODULE_STATE {
    HINSTANCE m_hCurrentInstanceHandle = NULL;
    HINSTANCE m_hCurrentResourceHandle = NULL;
    LPCSTR m_lpszCurrentAppName = NULL;
    BOOL m_bDLL = FALSE;
    BOOL m_bInitialized = FALSE;
};

// The application's (executable's) module state.
AFX_MODULE_STATE* AFXAPI AfxGetAppModuleState();
// The calling thread's current module state.
AFX_MODULE_STATE* AFXAPI AfxGetModuleState();
// Makes pState the thread's current state; answers the previous one.
AFX_MODULE_STATE* AFXAPI AfxSetModuleState(AFX_MODULE_STATE* pState);

// Fills a module's own state from the module that holds pAddress.
void AFXAPI AfxInitStaticModuleState(AFX_MODULE_STATE* pState, const void* pAddress);

// The module state of the module that calls it: every shared object (and the
// executable) compiles its own copy.
__attribute__((visibility("hidden"))) inline AFX_MODULE_STATE* AfxGetStaticModuleState() {
    static AFX_MODULE_STATE s;
    static const bool initialized = (AfxInitStaticModuleState(&s, &s), true);  // once, thread-safe
    (void)initialized;
    return &s;
}

// Switches the thread's module state for a scope.
class AFX_MAINTAIN_STATE2 {
public:
    explicit AFX_MAINTAIN_STATE2(AFX_MODULE_STATE* pNewState) : m_pPrev(AfxSetModuleState(pNewState)) {}
    ~AFX_MAINTAIN_STATE2() { AfxSetModuleState(m_pPrev); }
    AFX_MAINTAIN_STATE2(const AFX_MAINTAIN_STATE2&) = delete;
    AFX_MAINTAIN_STATE2& operator=(const AFX_MAINTAIN_STATE2&) = delete;

private:
    AFX_MODULE_STATE* m_pPrev;
};
typedef AFX_MAINTAIN_STATE2 AFX_MAINTAIN_STATE;
#define AFX_MANAGE_STATE(p) AFX_MAINTAIN_STATE2 _ctlState(p)

HINSTANCE AFXAPI AfxGetInstanceHandle();
// The current module's resource handle; a module without its own answers
// the application's.
HINSTANCE AFXAPI AfxGetResourceHandle();
void AFXAPI AfxSetResourceHandle(HINSTANCE hInstResource);
void AFXAPI AfxSetInstanceHandle(HINSTANCE hInstance);

// The resource chain: the current module's resource handle, then the
// extension libraries (in the order added), then the executable's, then the
// layer's own bundle of standard texts. Each handle appears once.
std::vector<HINSTANCE> AFXAPI AfxResourceChain();
void AFXAPI AfxAddResourceModule(HINSTANCE hModule);
void AFXAPI AfxRemoveResourceModule(HINSTANCE hModule);
void AFXAPI AfxSetLayerResourceHandle(HINSTANCE hModule);

// Answers whether a module holds resource (name, type); installed by the
// resource layer.
typedef BOOL (*AFX_RESOURCE_FINDER)(HINSTANCE hModule, LPCSTR lpszName, LPCSTR lpszType);
AFX_RESOURCE_FINDER AFXAPI AfxSetResourceFinder(AFX_RESOURCE_FINDER pfnFinder);
// The first module of the chain holding the resource; without a finder, or
// when none holds it, AfxGetResourceHandle().
HINSTANCE AFXAPI AfxFindResourceHandle(LPCSTR lpszName, LPCSTR lpszType);
