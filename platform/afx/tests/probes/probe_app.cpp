// A program on afxmain: InitInstance answers what argv[1] says ("run" or
// "fail"); ExitInstance prints the command line and the app's names and
// answers 40 + the number of steps seen, which becomes the exit code.
#include <afx.h>

#include <cstdio>
#include <cstring>

class CProbeApp : public CWinApp {
public:
    CProbeApp() : CWinApp("Probe App") {}
    BOOL InitApplication() override {
        ++m_steps;
        return TRUE;
    }
    BOOL InitInstance() override {
        ++m_steps;
        return __argc > 1 && std::strcmp(__argv[1], "run") == 0;
    }
    int Run() override {
        ++m_steps;
        return CWinApp::Run();
    }
    int ExitInstance() override {
        ++m_steps;
        printf("cmdline=[%s] app=[%s] exe=[%s]\n", m_lpCmdLine, m_pszAppName, m_pszExeName);
        return 40 + m_steps;
    }
    int m_steps = 0;
};

CProbeApp theApp;
