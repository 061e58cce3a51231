// The main frame's state bars: the status bar (capture, connection state,
// emulation, port), the modem status bar with its six lamps, and the time
// bar with the elapsed online time. All three poll the connection
// controller on their timers; the status bar's timer also carries out the
// automatic Zmodem download and the hang-up that other threads ask for.
#pragma once

#include "Controller.h"

#include <afxext.h>

enum {
    IDW_DATA_STATUSBAR = 59393,
    IDW_DATA_BARS = 59392,  // the modem status bar and the time bar
    STATUS_TIMER = 6,
    STATUS_TIMER_MS = 500,
    MODEMBAR_TIMER = 4,
    MODEMBAR_TIMER_MS = 100,
    TIMEBAR_TIMER = 1,
    TIMEBAR_TIMER_MS = 1000,
    IDB_MODEM_LAMPS = 142,
    IDC_TIMEBAR_ELAPSED = 130,
    IDR_STATUS_POPUPS = 172,
    ID_SB_OPTIONS = 32807,
    WM_SB_START_DOWNLOAD = 0x46a,
};

// Strings of the bars.
enum {
    IDS_SB_DISCONNECTED = 61259,
    IDS_SB_CONNECTED = 61260,
    IDS_SB_ONLINE = 61261,
    IDS_SB_COM = 61262,
    IDS_SB_EMU_ANSI = 61263,  // then VT100, VT52, TTY
    IDS_SB_CAPTURE_OFF = 61267,
    IDS_SB_CAPTURE = 61268,
    IDS_SB_ELAPSED = 59394,
};

class CDataStatusBar : public CStatusBar {
public:
    explicit CDataStatusBar(CConnectionController& controller = g_Controller) : m_controller(controller) {}
    BOOL Create(CWnd* pParentWnd);
    // One tick of the timer: the four panes, then the two hand-offs.
    void Update();
    // The text pane 4 shows for the port.
    CString PortText() const;

    enum { PANE_MESSAGE, PANE_CAPTURE, PANE_STATE, PANE_EMULATION, PANE_PORT, PANE_COUNT };
    CString m_strTexts[10];  // 61259 to 61268

protected:
    DECLARE_MESSAGE_MAP()
    afx_msg void OnTimer(UINT_PTR nIDEvent);
    afx_msg void OnRButtonDown(UINT nFlags, CPoint point);
    afx_msg void OnDestroy();
    void SetPane(int nIndex, const CString& text);
    void ShowPopup(int nPopup, CPoint screen);
    CWnd* Frame() const;

    CConnectionController& m_controller;
    CFont m_font;
};

class CModemStatusBar : public CToolBar {
public:
    explicit CModemStatusBar(CConnectionController& controller = g_Controller) : m_controller(controller) {}
    ~CModemStatusBar() override;
    BOOL Create(CWnd* pParentWnd);
    // One tick: the lamps redrawn when a value changed; TRUE when redrawn.
    BOOL Update();
    // The colour of lamp i on the lamp bitmap now.
    COLORREF LampColor(int i);

    int m_nBitmapWidth = 0, m_nBitmapHeight = 0;
    CDC m_dcLamps;
    CDC m_dcSpare;
    CBitmap m_bmLamps;
    int m_nValue[LAMP_COUNT] = {};
    int m_bPhase[LAMP_COUNT] = {};
    int m_nPrevious[LAMP_COUNT] = {-1, -1, -1, -1, -1, -1};

protected:
    DECLARE_MESSAGE_MAP()
    afx_msg void OnPaint();
    afx_msg void OnTimer(UINT_PTR nIDEvent);
    afx_msg void OnDestroy();
    BOOL LoadLamps();
    void FillLamp(int i, COLORREF c);

    CConnectionController& m_controller;
    CBitmap* m_pOldBitmap = nullptr;
};

class CTimeBar : public CToolBar {
public:
    explicit CTimeBar(CConnectionController& controller = g_Controller) : m_controller(controller) {}
    BOOL Create(CWnd* pParentWnd);
    // One tick of the second timer.
    void Update();
    // "Elapsed:" and the time as the bar shows it.
    static CString ElapsedText(const CString& label, CTimeSpan elapsed);

    CStatic m_wndLabel;
    CStatic m_wndTime;
    CTime m_timeStart;
    int m_bOnline = 0;

protected:
    DECLARE_MESSAGE_MAP()
    afx_msg int OnCreate(LPCREATESTRUCT lpcs);
    afx_msg void OnTimer(UINT_PTR nIDEvent);
    afx_msg void OnDestroy();

    CConnectionController& m_controller;
    CFont m_font;
    CString m_strLabel;
};
