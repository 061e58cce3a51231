// The About box of the phone program, the messaging library and the voice
// form: the product picture with the version in its lower right corner.
#pragma once

#include <afxwin.h>

class CAboutDlg : public CDialog {
public:
    enum { IDD = 200 };
    // Resources of the current resource module.
    enum { IDB_ABOUT = 103, IDS_VERSION_FORMAT = 2311 };

    explicit CAboutDlg(CWnd* pParent = NULL);

protected:
    CBitmap m_bitmap;
    CPalette m_palette;
    CString m_strVersion;
    CSize m_sizeBitmap;

    BOOL OnInitDialog() override;
    afx_msg int OnCreate(LPCREATESTRUCT lpCreateStruct);
    afx_msg void OnPaint();
    afx_msg void OnLButtonDown(UINT nFlags, CPoint point);
    afx_msg void OnPaletteChanged(CWnd* pFocusWnd);
    DECLARE_MESSAGE_MAP()
};
