// The Options sheet: the Devices page (TAPI data lines and the twelve COM
// ports, with Configure), the Display page (terminal type, rows, columns,
// colours, font, cursor and chat modes) and the Directory page (capture,
// receive and send folders). The pages exchange values with their
// controls; RunOptionsSheet copies the settings in and, on OK, back.
#pragma once

#include "Controller.h"

#include <afxcmn.h>
#include <afxdlgs.h>

class CModaraApp;
class CModaraView;

enum {
    IDD_SET_DEVICE = 215,
    IDC_DEVICE_LIST = 1152,
    IDC_DEVICE_CONFIGURE = 1153,
    IDC_DEVICE_LABEL = 1154,
    IDI_TAPI_LINE = 216,
    IDI_COM_PORT = 217,

    IDD_SET_DISPLAY = 207,
    IDC_DISPLAY_TERMINAL = 1138,
    IDC_DISPLAY_ROWS = 1139,
    IDC_DISPLAY_COLUMNS = 1140,
    IDC_DISPLAY_FOREGROUND = 1144,
    IDC_DISPLAY_BACKGROUND = 1145,
    IDC_DISPLAY_FACE = 1142,
    IDC_DISPLAY_FONT = 1143,
    IDC_DISPLAY_CURSOR = 1147,  // first of two radio buttons
    IDC_DISPLAY_CHAT = 1146,    // first of two radio buttons

    IDD_SET_DIRECTORY = 208,
    IDC_DIR_CAPTURE = 1134,
    IDC_DIR_RECEIVE = 1133,
    IDC_DIR_SEND = 1148,
    IDC_DIR_BROWSE_SEND = 1135,
    IDC_DIR_BROWSE_RECEIVE = 1136,
    IDC_DIR_BROWSE_CAPTURE = 1137,

    IDS_DIRECT_TO_COM = 61269,
    IDS_SAMPLE_TEXT = 61271,
    IDS_OPTIONS_SELECT_FOLDER = 61272,

    OPTIONS_COM_PORTS = 12,
};

// The terminal's sixteen colours, index 0 to 15.
COLORREF TerminalColor(int index);

// An owner-drawn list of colours: each item's data is its colour.
class CColorComboBox : public CComboBox {
public:
    int AddColor(COLORREF color);
    void DrawItem(LPDRAWITEMSTRUCT lpDrawItemStruct) override;
    void MeasureItem(LPMEASUREITEMSTRUCT lpMeasureItemStruct) override;
};

class CSetDevicePage : public CPropertyPage {
public:
    explicit CSetDevicePage(CConnectionController& c = g_Controller);
    int m_nDevice = -1;  // TAPI data lines first, then COM1 to COM12

protected:
    BOOL OnInitDialog() override;
    afx_msg void OnItemChanged(NMHDR* pNMHDR, LRESULT* pResult);
    afx_msg void OnConfigure();
    afx_msg void OnDestroy();
    DECLARE_MESSAGE_MAP()
    void ShowLabel();

    CConnectionController& m_c;
    CImageList m_imageList;
    CString m_strPrefix;
};

class CSetDisplayPage : public CPropertyPage {
public:
    explicit CSetDisplayPage(CConnectionController& c = g_Controller);
    CString m_strFace;
    int m_nCharWidth = 0, m_nCharHeight = 0;
    int m_nForeground = 0, m_nBackground = 0;
    LOGFONT m_lfFont{};
    int m_nTerminal = -1;
    CString m_strColumns, m_strRows;
    int m_nCursor = -1, m_nChat = -1;

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    afx_msg void OnFont();
    afx_msg void OnForeground();
    afx_msg void OnBackground();
    DECLARE_MESSAGE_MAP()

    CColorComboBox m_cbForeground, m_cbBackground;
};

class CSetDirectoryPage : public CPropertyPage {
public:
    CSetDirectoryPage();
    CString m_strCapture, m_strReceive, m_strSend;

    // A folder the settings may take: an absolute path of an existing
    // folder, shorter than 260 characters, without control characters.
    static bool IsUsableFolder(const CString& path);

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    afx_msg void OnBrowseSend();
    afx_msg void OnBrowseReceive();
    afx_msg void OnBrowseCapture();
    DECLARE_MESSAGE_MAP()
    void Browse(int editId);
};

class CSetSystemSheet : public CPropertySheet {
public:
    CSetSystemSheet(LPCSTR caption, CWnd* pParent = NULL, CConnectionController& c = g_Controller);
    CSetDevicePage m_pageDevice;
    CSetDisplayPage m_pageDisplay;
    CSetDirectoryPage m_pageDirectory;
};

// The Options command: the sheet filled from the controller and the
// application, and on OK the values stored back, the device switched and
// the terminal told. IDOK or IDCANCEL.
int RunOptionsSheet(CWnd* parent, CModaraView* view, CConnectionController& c = g_Controller,
                    CModaraApp* app = nullptr);
