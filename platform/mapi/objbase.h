// The COM part the suite uses: per-thread initialisation counts, the
// in-process class table, CoCreateInstance, and interface marshalling
// between threads of one process (layer objects are free-threaded, so the
// same pointer crosses). Activation of local servers in other processes is
// not part of this header's implementation yet: a class registered with
// CoRegisterClassObject is found by CoCreateInstance in the same process only.
#pragma once

#include "objidl.h"
#include "unknwn.h"

#define CLSCTX_INPROC_SERVER 0x1u
#define CLSCTX_INPROC_HANDLER 0x2u
#define CLSCTX_LOCAL_SERVER 0x4u
#define CLSCTX_REMOTE_SERVER 0x10u
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_SERVER (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

#define COINIT_APARTMENTTHREADED 0x2u
#define COINIT_MULTITHREADED 0x0u
#define COINIT_DISABLE_OLE1DDE 0x4u
#define COINIT_SPEED_OVER_MEMORY 0x8u

#define REGCLS_SINGLEUSE 0u
#define REGCLS_MULTIPLEUSE 1u
#define REGCLS_MULTI_SEPARATE 2u
#define REGCLS_SUSPENDED 4u

// S_OK on every call (a count per thread; S_FALSE is never answered).
HRESULT CoInitialize(LPVOID pvReserved);
HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
void CoUninitialize();
HRESULT OleInitialize(LPVOID pvReserved);
void OleUninitialize();

// In-process classes: a layer registers a factory under a CLSID (the table
// holds one reference until revoked).
HRESULT NtxRegisterInprocClass(REFCLSID rclsid, IClassFactory* factory);
HRESULT NtxRevokeInprocClass(REFCLSID rclsid);

// REGDB_E_CLASSNOTREG for a class nobody registered; CLASS_E_NOAGGREGATION
// with an outer object.
HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv);
HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved, REFIID riid, LPVOID* ppv);
HRESULT CoRegisterClassObject(REFCLSID rclsid, LPUNKNOWN pUnk, DWORD dwClsContext, DWORD flags, LPDWORD lpdwRegister);
HRESULT CoRevokeClassObject(DWORD dwRegister);
// Nothing is exported to other processes: S_OK.
HRESULT CoDisconnectObject(LPUNKNOWN pUnk, DWORD dwReserved);

// The stream holds one reference on the interface until it is unmarshalled
// or released. CoGetInterfaceAndReleaseStream releases the stream in every
// case; a stream already unmarshalled answers E_UNEXPECTED.
HRESULT CoMarshalInterThreadInterfaceInStream(REFIID riid, LPUNKNOWN pUnk, LPSTREAM* ppStm);
HRESULT CoGetInterfaceAndReleaseStream(LPSTREAM pStm, REFIID iid, LPVOID* ppv);
