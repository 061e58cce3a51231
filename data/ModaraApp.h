// CModaraApp: the data program's application object. It loads the resource
// library NTXDRes, keeps the user's folders, window placement and display
// settings under HKCU "Software\NorvelTelvix\NTXDATA\Settings", registers the
// single-document template of the main frame, and saves the settings at exit.
#pragma once

#include <afxwin.h>

class CConnectionController;

// The main window's placement as the settings keep it ("WindowPos").
struct DataWindowPlacement {
    UINT length;
    UINT flags;
    UINT showCmd;
    POINT ptMinPosition;
    POINT ptMaxPosition;
    RECT rcNormalPosition;
};
static_assert(sizeof(DataWindowPlacement) == 44);

enum { DISPLAY_STATE_COUNT = 20 };

class CModaraApp : public CWinApp {
public:
    CModaraApp();
    ~CModaraApp() override;

    BOOL InitInstance() override;
    int ExitInstance() override;
    BOOL PreTranslateMessage(MSG* pMsg) override;

    // Settings load and save on the given controller (the program's own by
    // default). The registry key must be set (SetRegistryKey).
    void LoadSettings(CConnectionController& controller);
    void SaveSettings(CConnectionController& controller);

    // Members, in the order the program keeps them.
    char m_szInstallPath[260] = {};
    char m_szUploadFolder[260] = {};
    char m_szDownloadFolder[260] = {};
    char m_szCaptureFolder[260] = {};
    char m_szScriptFolder[260] = {};
    char m_szViewFolder[260] = {};
    DataWindowPlacement m_wpWindow{};
    int m_nDisplayState[DISPLAY_STATE_COUNT] = {};
    HINSTANCE m_hResources = NULL;

protected:
    HMODULE m_hGridLibrary = NULL;
    DECLARE_MESSAGE_MAP()
};

// The program's application object.
CModaraApp* GetModaraApp();

// The settings section and its values.
#define DATA_SETTINGS_SECTION "Settings"
