/*
 * Tracks which module's handles are current and decides the order in which modules are searched
 * for resources. The current state is chosen per thread and falls back to one application-wide
 * state, while the extension list, layer bundle and finder are shared and guarded by one lock.
 * AfxResourceChain merges the handles into an ordered list, which AfxFindResourceHandle probes
 * with the installed finder.
 */
#include <afx.h>

#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <mutex>

namespace {

AFX_MODULE_STATE g_appState;
// Null stands for the application's state, so a new thread starts there without any set-up.
thread_local AFX_MODULE_STATE* t_state = nullptr;

std::mutex g_chainLock;
std::vector<HINSTANCE> g_extensions;
HINSTANCE g_layerBundle = NULL;
AFX_RESOURCE_FINDER g_finder = nullptr;

}  // namespace

AFX_MODULE_STATE* AFXAPI AfxGetAppModuleState() { return &g_appState; }

AFX_MODULE_STATE* AFXAPI AfxGetModuleState() { return t_state ? t_state : &g_appState; }

// The result is never null, so a caller can switch state and later pass the old value back to
// restore it. The state is kept by pointer and must live as long as a thread has it selected.
AFX_MODULE_STATE* AFXAPI AfxSetModuleState(AFX_MODULE_STATE* pState) {
    AFX_MODULE_STATE* prev = AfxGetModuleState();
    t_state = (pState == &g_appState) ? nullptr : pState;
    return prev;
}

void AFXAPI AfxInitStaticModuleState(AFX_MODULE_STATE* pState, const void* pAddress) {
    // A shared library's state carries its own handles; the executable's copy
    // stays empty and so answers the application's.
    Dl_info info{};
    // Stays true when the address or either path cannot be resolved, which leaves the handles
    // untouched and lets lookups fall back to the application's.
    bool inExecutable = true;
    if (dladdr(pAddress, &info) && info.dli_fname && info.dli_fname[0]) {
        char mod[PATH_MAX], exe[PATH_MAX];
        // Both paths are made canonical first, so a symbolic link or relative path to the
        // executable still compares equal.
        if (realpath(info.dli_fname, mod) && realpath("/proc/self/exe", exe)) inExecutable = strcmp(mod, exe) == 0;
        if (!inExecutable) {
            HINSTANCE h = GetModuleHandle(info.dli_fname);
            pState->m_hCurrentInstanceHandle = h;
            pState->m_hCurrentResourceHandle = h;
        }
    }
    pState->m_bDLL = inExecutable ? FALSE : TRUE;
    pState->m_bInitialized = TRUE;
}

HINSTANCE AFXAPI AfxGetInstanceHandle() {
    AFX_MODULE_STATE* s = AfxGetModuleState();
    return s->m_hCurrentInstanceHandle ? s->m_hCurrentInstanceHandle : g_appState.m_hCurrentInstanceHandle;
}

// Falls back from the current state's resource handle to the application's, then to the
// application's instance handle. The result is NULL if none of the three is set.
HINSTANCE AFXAPI AfxGetResourceHandle() {
    AFX_MODULE_STATE* s = AfxGetModuleState();
    if (s->m_hCurrentResourceHandle) return s->m_hCurrentResourceHandle;
    if (g_appState.m_hCurrentResourceHandle) return g_appState.m_hCurrentResourceHandle;
    return g_appState.m_hCurrentInstanceHandle;
}

void AFXAPI AfxSetResourceHandle(HINSTANCE hInstResource) { AfxGetModuleState()->m_hCurrentResourceHandle = hInstResource; }

void AFXAPI AfxSetInstanceHandle(HINSTANCE hInstance) { AfxGetModuleState()->m_hCurrentInstanceHandle = hInstance; }

std::vector<HINSTANCE> AFXAPI AfxResourceChain() {
    std::vector<HINSTANCE> chain;
    // Skips null and repeated handles, so a module keeps its earliest place. With the
    // application's state current and no extensions, its resource handle is offered twice but
    // listed once.
    auto add = [&chain](HINSTANCE h) {
        if (h && std::find(chain.begin(), chain.end(), h) == chain.end()) chain.push_back(h);
    };
    add(AfxGetResourceHandle());
    // Covers the shared list and layer handle while they are copied. The caller gets its own
    // vector and can walk it while other threads add or remove modules.
    std::lock_guard<std::mutex> lock(g_chainLock);
    for (HINSTANCE h : g_extensions) add(h);
    add(g_appState.m_hCurrentResourceHandle);
    add(g_appState.m_hCurrentInstanceHandle);
    add(g_layerBundle);
    return chain;
}

void AFXAPI AfxAddResourceModule(HINSTANCE hModule) {
    if (!hModule) return;
    std::lock_guard<std::mutex> lock(g_chainLock);
    if (std::find(g_extensions.begin(), g_extensions.end(), hModule) == g_extensions.end()) g_extensions.push_back(hModule);
}

void AFXAPI AfxRemoveResourceModule(HINSTANCE hModule) {
    std::lock_guard<std::mutex> lock(g_chainLock);
    g_extensions.erase(std::remove(g_extensions.begin(), g_extensions.end(), hModule), g_extensions.end());
}

void AFXAPI AfxSetLayerResourceHandle(HINSTANCE hModule) {
    std::lock_guard<std::mutex> lock(g_chainLock);
    g_layerBundle = hModule;
}

AFX_RESOURCE_FINDER AFXAPI AfxSetResourceFinder(AFX_RESOURCE_FINDER pfnFinder) {
    std::lock_guard<std::mutex> lock(g_chainLock);
    AFX_RESOURCE_FINDER old = g_finder;
    g_finder = pfnFinder;
    return old;
}

HINSTANCE AFXAPI AfxFindResourceHandle(LPCSTR lpszName, LPCSTR lpszType) {
    AFX_RESOURCE_FINDER finder;
    {
        // The lock is released before the search because AfxResourceChain takes the same
        // non-recursive mutex; holding it here would deadlock. It also means the finder runs
        // unlocked and may itself call functions that take the lock.
        std::lock_guard<std::mutex> lock(g_chainLock);
        finder = g_finder;
    }
    if (finder)
        for (HINSTANCE h : AfxResourceChain())
            if (finder(h, lpszName, lpszType)) return h;
    // Reached when no finder is installed or no module has the resource, so a non-null result does
    // not prove that the resource exists.
    return AfxGetResourceHandle();
}
