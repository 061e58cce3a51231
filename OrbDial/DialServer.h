// The phone program's callback servers: IUserLink (the host's notices for the
// user), ICallScreenLink (the attendant screening a call) and the server side
// of IAdminLink, which the program holds but never registers. The first two
// interfaces' handles are declared with the application
// (DialUserLinkServerIf, DialCallScreenLinkServerIf).
#pragma once

#include <afx.h>
#include <rpc.h>

class CDialStatus;

RPC_IF_HANDLE DialAdminLinkServerIf();

// How a run-down screening context's status object goes: sent to the main
// window as 0x8002 (deleted there, on the user-interface thread); deleted at
// once when the program has no main window. Tests replace it.
extern void (*g_pfnDialDeleteStatus)(CDialStatus* pStatus);
void DialDeleteStatusDefault(CDialStatus* pStatus);
