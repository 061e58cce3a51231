// A shared library with its own module state, as a resource or extension
// library of the suite has.
#include <afx.h>

AFX_MODULE_STATE* ModLibState() { return AfxGetStaticModuleState(); }

// Sets the library's own resource handle and answers what the library sees
// inside and what is current after its scope.
HINSTANCE ModLibSetAndRead(HINSTANCE h, HINSTANCE* inside) {
    {
        AFX_MANAGE_STATE(AfxGetStaticModuleState());
        AfxSetResourceHandle(h);
        *inside = AfxGetResourceHandle();
    }
    return AfxGetResourceHandle();
}
