// The phone program's main window: a frame of its own window class
// "NTXDialerWC" (the single-instance mark), created hidden; closing it with
// the close box only hides it. It is the program's message hub: the
// callback servers' messages, the tray icon's callbacks and the marshalled
// TAPI callbacks while there is no dial dialog.
#pragma once

#include <afxcmn.h>
#include <afxext.h>
#include <afxwin.h>

#include "DialCtrls.h"

#define DIAL_FRAME_CLASS "NTXDialerWC"

// Messages and styles the window layer does not name (the platform's values).
#ifndef WM_SYSCOMMAND
#define WM_SYSCOMMAND 0x0112
#endif
#ifndef SC_CLOSE
#define SC_CLOSE 0xF060
#endif
#ifndef WM_ENDSESSION
#define WM_ENDSESSION 0x0016
#endif
#ifndef WS_EX_WINDOWEDGE
#define WS_EX_WINDOWEDGE 0x00000100L
#endif

// The rebar of the main frame ("ReBarWindow32"): its bands' tool bars ask it
// for their tips, and it asks the frame.
class CRebarCtrl : public CWnd {
protected:
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;
};

class CMainFrame : public CFrameWnd {
    DECLARE_DYNCREATE(CMainFrame)
public:
    CMainFrame();
    ~CMainFrame() override;

    BOOL PreCreateWindow(CREATESTRUCT& cs) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    // The frame fits the dial dialog below the rebar.
    void RecalcLayout(BOOL bNotify = TRUE) override;

    void EnableManualFax(BOOL bEnable);
    void InitButtonStates();
    // The counts of the last recount (fax, voice).
    LONG GetFaxCount() const { return m_lFax; }
    LONG GetVoiceCount() const { return m_lVoice; }
    BOOL IsManualFaxEnabled() const { return m_fManualFax; }
    // WM_CLOSE's handling: asks before dropping the program's own calls;
    // FALSE when the user kept them.
    BOOL CloseWithConfirmation();

    // Call-screening status objects that the callback servers made: only a
    // registered one is deleted by 0x8002.
    static void RegisterStatus(void* pStatus);
    static BOOL UnregisterStatus(void* pStatus);

protected:
    afx_msg int OnCreate(LPCREATESTRUCT lpcs);
    afx_msg void OnPaint();
    afx_msg void OnClose();
    afx_msg void OnSetFocus(CWnd* pOldWnd);
    afx_msg LRESULT OnUserCreateDlg(WPARAM, LPARAM);
    afx_msg LRESULT OnUserDeleteDlg(WPARAM, LPARAM);
    afx_msg LRESULT OnRecount(WPARAM, LPARAM);
    afx_msg LRESULT OnTray(WPARAM, LPARAM);
    afx_msg LRESULT OnTrayDone(WPARAM, LPARAM);
    afx_msg LRESULT OnMarshalled(WPARAM, LPARAM);
    afx_msg void OnHide();
    afx_msg void OnRunLauncher();
    afx_msg void OnViewMessages();
    afx_msg void OnRunViewer();
    afx_msg void OnRunData();
    afx_msg void OnCallLog();
    afx_msg void OnUpdateManualFax(CCmdUI* pCmdUI);
    afx_msg void OnManualFax();

public:
    // Brings a running program's window (by class) forward, else starts
    // the program; a start that fails shows message 59394.
    static BOOL LaunchProgram(const char* szPath, const char* szClass, const char* szWindow);
    // A file of the install folder.
    static CString InstallPath(const char* szName);

protected:

    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;
    afx_msg LRESULT OnButtonState(WPARAM, LPARAM);
    BOOL CreateBars();
    BOOL FillBar(CToolBarCtrl& bar, const struct DialBarRow* pRows, int nRows, CImageList* pLists, int nLists);

    LONG m_lFax;
    LONG m_lVoice;
    BOOL m_fCreating;
    BOOL m_fManualFax;
    // The dial dialog, owned (made in OnCreate, deleted by the destructor).
    class CDialDlg* m_pDialDlg;

public:
    // The rebar (0x8008) with the command and state tool bars (0x8009).
    CRebarCtrl m_wndRebar;
    CToolBarCtrl m_wndCommandBar;
    CToolBarCtrl m_wndStateBar;
    // Normal and hot images of the command bar; normal, hot and disabled
    // images of the state bar (two spare).
    CImageList m_aImages[7];
    // The message counter (0x800B) in the third band.
    CDigitDisplay m_wndDisplay;
    // The tool-tip string of a bar's command, 0 for none.
    static UINT ToolTipOf(UINT nCommand);

    DECLARE_MESSAGE_MAP()
};
