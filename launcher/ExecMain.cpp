// The launcher's application object; afxmain's main runs it.
#include "ExecApp.h"

CExecApp theApp;
