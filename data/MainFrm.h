// CMainFrame: the data program's single-document frame (window class
// "NTXDataClass", menu 128). It creates and docks the bars, turns the menu,
// tool-bar and context-menu commands into calls on the connection controller
// and the TAPI layer, and takes the program's private window messages.
#pragma once

#include "Controller.h"
#include "FileXferDlg.h"
#include "MainToolBar.h"
#include "PhBkSettings.h"
#include "ScrBuf.h"
#include "StatusBars.h"

#include <afxext.h>

class CModaraView;

// The frame's private messages.
enum {
    WM_FRAME_TERM_MENU = 0x464,       // terminal context menu; lParam = x * 65536 + y (screen)
    WM_FRAME_SCRIPT_SEND = 0x465,     // wParam file name, lParam protocol text
    WM_FRAME_SCRIPT_RECEIVE = 0x466,  // same parameters
    WM_FRAME_AUTOANSWER_ON = 0x468,
    WM_FRAME_AUTOANSWER_OFF = 0x469,
    WM_FRAME_START_DOWNLOAD = 0x46a,
    WM_FRAME_TRANSFER_END = 0x52c,    // wParam the transfer's result
};

// Commands of menu 128 and the bars the frame handles.
enum {
    ID_CONNECT_DIAL = 32797,
    ID_TB_DIAL = 32783,
    ID_CTX_DIAL = 32866,
    ID_CONNECT_ANSWER = 32798,
    ID_TB_ANSWER = 32859,
    ID_CTX_ANSWER = 32867,
    ID_CONNECT_HANGUP = 32799,
    ID_TB_HANGUP = 32790,
    ID_CTX_HANGUP = 32868,
    ID_CONNECT_AUTOANSWER = 32800,
    ID_TRANSFER_SEND = 32801,
    ID_TB_SEND = 32784,
    ID_CTX_SEND = 32874,
    ID_TRANSFER_RECEIVE = 32802,
    ID_TB_RECEIVE = 32785,
    ID_CTX_RECEIVE = 32870,
    ID_FILE_CAPTURE = 32803,
    ID_STATUS_CAPTURE = 32897,
    ID_STATUS_CAPTURE2 = 32898,
    ID_CONNECT_INITMODEM = 32805,
    ID_OPTIONS = 32807,
    ID_CONNECT_DETACH = 32806,
    ID_EDIT_CLEANSCREEN = 32857,
    ID_VIEW_SCRBUF = 32891,
    ID_TB_SCRBUF = 32791,
    ID_VIEW_TIMEBAR = 32860,
    ID_VIEW_QUICKBAR = 32861,
    ID_VIEW_MODEMBAR = 32862,
    ID_EMU_ANSI = 32821,
    ID_EMU_VT100 = 32819,
    ID_EMU_VT52 = 32820,
    ID_EMU_TTY = 32875,
    ID_BAUD_FIRST = 32826,  // 300 ... 115200: 32826 to 32836
    ID_BAUD_LAST = 32836,
    ID_DATABITS_FIRST = 32837,  // 5 to 8
    ID_DATABITS_LAST = 32840,
    ID_STOPBITS_1 = 32841,
    ID_STOPBITS_2 = 32842,
    ID_PARITY_NONE = 32843,
    ID_PARITY_ODD = 32844,
    ID_PARITY_EVEN = 32845,
    ID_PARITY_SPACE = 32846,
    ID_PARITY_MARK = 32849,
};

enum { TIMER_STARTUP_DIAL = 9 };

class CMainFrame : public CFrameWnd {
    DECLARE_DYNCREATE(CMainFrame)
public:
    CMainFrame();
    ~CMainFrame() override;

    BOOL PreCreateWindow(CREATESTRUCT& cs) override;

    // The hang-up question: 0 when nothing is connected or the line was
    // hung up, -1 when the user kept the connection.
    int AskHangUp();
    // The frame's Dial command.
    void DoDial();

    // What the start-up dial, the Dial command and the scripts take apart.
    // Name before the first ':'; number after the first ':' (start-up) or
    // after the last one (dial-list entry); no ':' is a number alone.
    static void SplitNameNumber(const CString& text, bool numberAfterLastColon, CString* name, CString* number);
    // Letters as the keypad's digits (ABC 2 ... WXY 9; Q, Z and the rest
    // unchanged) after conversion to upper case.
    static CString KeypadDigits(const CString& number);
    // The protocol index a script names: "1".."5" as they are, "6" Zmodem,
    // "7" Kermit, anything else ASCII.
    static int ScriptProtocol(LPCSTR text);
    // The COM index of a "Direct to COMn" command, or -1.
    static int ComPortOfCommand(UINT id);
    // The baud rate of a baud-rate command, or 0.
    static int BaudOfCommand(UINT id);

    // Members, in the order the program keeps them (bars and windows whose
    // classes the program does not have are left out).
    int m_nQuickGroup = 0;
    int m_bNumberFromPhoneBook = 0;
    int m_bShowToolBar = 1;
    int m_bShowTimeBar = 1;
    int m_bShowQuickBar = 1;
    int m_bShowModemBar = 1;
    int m_bShowStatusBar = 1;
    CModaraView* m_pView = nullptr;
    int m_nQuickKey = 0;
    CMainToolBar m_wndToolBar;
    CTimeBar m_wndTimeBar;
    CModemStatusBar m_wndModemBar;
    CDataStatusBar m_wndStatusBar;
    CScrBufWnd m_wndScrBuf;
    PhoneBookSettings m_PhoneBookSettings;
    int m_bSvdMode = 0;

    // The modeless File Transfer dialog: its window is made anew for each
    // transfer, and its status part is the transfer's status object.
    CFileTransferDlg m_dlgTransfer;

    // The controller the frame works on (the program's one by default).
    static CConnectionController* s_pController;

protected:
    DECLARE_MESSAGE_MAP()
    afx_msg int OnCreate(LPCREATESTRUCT lpcs);
    afx_msg void OnSize(UINT nType, int cx, int cy);
    afx_msg void OnTimer(UINT_PTR nIDEvent);
    afx_msg void OnClose();
    afx_msg LRESULT OnSysColorChange(WPARAM, LPARAM);
    afx_msg LRESULT OnTermMenu(WPARAM, LPARAM);
    afx_msg LRESULT OnScriptSend(WPARAM, LPARAM);
    afx_msg LRESULT OnScriptReceive(WPARAM, LPARAM);
    afx_msg LRESULT OnAutoAnswerOn(WPARAM, LPARAM);
    afx_msg LRESULT OnAutoAnswerOff(WPARAM, LPARAM);
    afx_msg LRESULT OnStartDownload(WPARAM, LPARAM);
    afx_msg LRESULT OnTransferEnd(WPARAM, LPARAM);
    afx_msg void OnDial();
    afx_msg void OnOptions();
    afx_msg void OnAnswer();
    afx_msg void OnHangUp();
    afx_msg void OnAutoAnswer();
    afx_msg void OnUpdateAutoAnswer(CCmdUI* pCmdUI);
    afx_msg void OnSendFile();
    afx_msg void OnReceiveFile();
    afx_msg void OnCapture();
    afx_msg void OnInitModem();
    afx_msg void OnDetach();
    afx_msg void OnCleanScreen();
    afx_msg void OnScreenBuffer();
    afx_msg BOOL OnToggleBar(UINT nID);
    afx_msg void OnUpdateBar(CCmdUI* pCmdUI);
    afx_msg void OnEmulation(UINT nID);
    afx_msg void OnEmulationTty();
    afx_msg void OnParityMark();
    afx_msg void OnComPort(UINT nID);
    afx_msg void OnBaud(UINT nID);
    afx_msg void OnDataBits(UINT nID);
    afx_msg void OnStopBits(UINT nID);
    afx_msg void OnParity(UINT nID);

    CConnectionController& Ctl() const { return *s_pController; }
    CControlBar* BarOf(UINT nID, int** visible);
    void DockRightOf(CControlBar* pBar, CControlBar* pLeftOf);
    void HangUpLine();
    // Starts a send (TRUE) or a receive with the current request in the
    // File Transfer dialog.
    void StartTransfer(BOOL bSend);
    // A script's request: the transfer runs before the message returns.
    void RunScriptTransfer(BOOL bSend);
    // The Dialing dialog for the number and name in the controller.
    int RunDialing();
};
