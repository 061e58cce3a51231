// Fills afxcore's resource hooks: CString::LoadString, AfxLoadString and the
// resource chain's finder answer from the modules' bundles.
#include "afxstate.h"
#include "afxstr.h"
#include "ntx_res.h"

namespace {

int loadString(HINSTANCE h, UINT id, LPSTR buf, int cch) {
    DWORD saved = GetLastError();
    int n = ::LoadString(h, id, buf, cch);
    SetLastError(saved);
    return n;
}

BOOL findResource(HINSTANCE h, LPCSTR name, LPCSTR type) {
    DWORD saved = GetLastError();
    BOOL found = ::FindResource(h, name, type) != nullptr;
    SetLastError(saved);
    return found;
}

struct Install {
    Install() {
        AfxSetStringLoader(loadString);
        AfxSetResourceFinder(findResource);
    }
} install;

}  // namespace
