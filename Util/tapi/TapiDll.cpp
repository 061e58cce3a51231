#include "TapiDll.h"

#include <windows.h>

// The client library registers "TAPI32.DLL" when it is loaded; one direct
// reference keeps it among the program's libraries.
#undef lineInitialize
extern "C" {
__attribute__((used)) void* const g_pNtxTapiKeep = reinterpret_cast<void*>(&::lineInitialize);
}

namespace TapiDll {
namespace {

std::mutex g_mutex;
int g_nGeneration = 0;
bool g_fLoadTried = false;
HMODULE g_hModule = NULL;

}  // namespace

void* Resolve(const char* szName, void** ppCache, int* pnGeneration) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (*pnGeneration == g_nGeneration) return *ppCache;
    if (!g_fLoadTried) {
        g_fLoadTried = true;
        g_hModule = ::LoadLibrary("TAPI32.DLL");
    }
    *ppCache = g_hModule ? reinterpret_cast<void*>(::GetProcAddress(g_hModule, szName)) : nullptr;
    *pnGeneration = g_nGeneration;
    return *ppCache;
}

void Reset() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_hModule) ::FreeLibrary(g_hModule);
    g_hModule = NULL;
    g_fLoadTried = false;
    ++g_nGeneration;
}

}  // namespace TapiDll
