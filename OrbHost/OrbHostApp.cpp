#include "OrbHostApp.h"
#include "Util.h"

IMPLEMENT_DYNAMIC(COrbHostApp, CServiceApp)

COrbHostApp theApp;

COrbHostApp::COrbHostApp() : CServiceApp("NTXHost", NULL, "RpcSs\0") {}

DWORD COrbHostApp::OnStart() {
    DebugTrace("COrbHostApp::OnStart()");
    m_dwTimerPeriod = 60000;
    return 0;
}

DWORD COrbHostApp::OnTimer() {
    DebugTrace("COrbHostApp::OnTimer()");
    return 0;
}

DWORD COrbHostApp::OnStop() {
    DebugTrace("COrbHostApp::OnStop()");
    return 0;
}

int main(int argc, char** argv) { return CServiceApp::main(argc, argv); }
