// The Screen Buffer View: a top-level window with an edit view that shows
// the terminal's history and live screen as text, to read back, select,
// copy and send again to the host.
#pragma once

#include <afxext.h>

class CTermView;
class CConnectionController;

enum {
    IDR_SCRBUF_MENU = 220,
    ID_SCRBUF_REFRESH = 32892,
    ID_SCRBUF_EXIT = 32893,
    ID_SCRBUF_COPY = 32894,
    ID_SCRBUF_PASTE_TO_HOST = 32895,
    ID_SCRBUF_SELECT_ALL = 32896,
};

class CScrBufDoc : public CDocument {
    DECLARE_DYNCREATE(CScrBufDoc)
public:
    BOOL OnNewDocument() override;
    // The view goes with the window; the document with the window object.
    CScrBufDoc() { m_bAutoDelete = FALSE; }
};

class CScrBufView : public CEditView {
    DECLARE_DYNCREATE(CScrBufView)
protected:
    DECLARE_MESSAGE_MAP()
    afx_msg void OnSize(UINT nType, int cx, int cy);
};

class CScrBufWnd : public CWnd {
public:
    CScrBufWnd();
    ~CScrBufWnd() override;

    // The window over pTermView's buffers (the main frame's terminal), with
    // the title "Parlix - Screen Buffer View" and menu 220. An existing
    // window is brought to the front instead.
    BOOL Open(CTermView* pTermView, CConnectionController& controller);
    // The text of the buffers from the oldest history row: each row's first
    // 131 characters without trailing blanks, "\r\n" after each.
    static CString BufferText(const CTermView& term);
    // Puts the buffer text on the clipboard and pastes it into the view.
    void Fill();

    CScrBufView* m_pEditView = nullptr;
    CScrBufDoc* m_pDoc = nullptr;
    CTermView* m_pTermView = nullptr;

protected:
    DECLARE_MESSAGE_MAP()
    afx_msg int OnCreate(LPCREATESTRUCT lpcs);
    afx_msg void OnSize(UINT nType, int cx, int cy);
    afx_msg void OnRefresh();
    afx_msg void OnExit();
    afx_msg void OnCopy();
    afx_msg void OnPasteToHost();
    afx_msg void OnSelectAll();
    void PostNcDestroy() override;

    CConnectionController* m_pController = nullptr;
    CFont m_font;  // the terminal's, for the edit view
};
