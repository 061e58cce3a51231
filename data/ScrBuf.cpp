// The Screen Buffer View window, its document and its edit view.
#include "ScrBuf.h"

#include "Controller.h"
#include "TermView.h"

#include <afxcmn.h>

#include <cstring>
#include <string>

#ifndef EM_SCROLLCARET
#define EM_SCROLLCARET 0x00B7
#endif
#ifndef SIZE_RESTORED
#define SIZE_RESTORED 0
#endif

namespace {
// Characters of a buffer row the view shows.
constexpr int kShownColumns = TERM_BUFFER_COLUMNS - 1;
}  // namespace

IMPLEMENT_DYNCREATE(CScrBufDoc, CDocument)

BOOL CScrBufDoc::OnNewDocument() { return CDocument::OnNewDocument(); }

IMPLEMENT_DYNCREATE(CScrBufView, CEditView)

BEGIN_MESSAGE_MAP(CScrBufView, CEditView)
    ON_WM_SIZE()
END_MESSAGE_MAP()

void CScrBufView::OnSize(UINT nType, int cx, int cy) {
    // The view sizes itself to the parent's whole client area and takes nothing from cx and cy for
    // that, so CScrBufWnd::OnSize can send it a WM_SIZE with zeros.
    CEditView::OnSize(nType, cx, cy);
    CWnd* parent = GetParent();
    if (!parent) return;
    CRect rc;
    parent->GetClientRect(&rc);
    CRect mine;
    GetWindowRect(&mine);
    parent->ScreenToClient(&mine);
    // MoveWindow sends WM_SIZE to this view again. The comparison ends that recursion, as the
    // second time both rectangles are equal.
    if (mine != rc) MoveWindow(&rc);
}

BEGIN_MESSAGE_MAP(CScrBufWnd, CWnd)
    ON_WM_CREATE()
    ON_WM_SIZE()
    ON_COMMAND(ID_SCRBUF_REFRESH, OnRefresh)
    ON_COMMAND(ID_SCRBUF_EXIT, OnExit)
    ON_COMMAND(ID_SCRBUF_COPY, OnCopy)
    ON_COMMAND(ID_SCRBUF_PASTE_TO_HOST, OnPasteToHost)
    ON_COMMAND(ID_SCRBUF_SELECT_ALL, OnSelectAll)
END_MESSAGE_MAP()

CScrBufWnd::CScrBufWnd() = default;

CScrBufWnd::~CScrBufWnd() {
    // DestroyWindow leads to PostNcDestroy, which deletes the document and clears the pointer, so
    // the delete below then does nothing. It has to happen here: in CWnd's destructor this class's
    // override would no longer be called.
    if (m_hWnd) DestroyWindow();
    delete m_pDoc;
}

BOOL CScrBufWnd::Open(CTermView* pTermView, CConnectionController& controller) {
    if (m_hWnd && ::IsWindow(m_hWnd)) {
        ShowWindow(SW_SHOW);
        ::SetForegroundWindow(m_hWnd);
        return TRUE;
    }
    // Both pointers must be set before CreateEx, because OnCreate runs inside it and already fills
    // the view from them. A window that is already open keeps the ones it was opened with.
    m_pTermView = pTermView;
    m_pController = &controller;
    HMENU menu = ::LoadMenu(AfxFindResourceHandle(MAKEINTRESOURCE(IDR_SCRBUF_MENU), MAKEINTRESOURCE(4)),
                            MAKEINTRESOURCE(IDR_SCRBUF_MENU));
    return CreateEx(0, AfxRegisterWndClass(0), "Parlix - Screen Buffer View", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40,
                    40, 640, 420, NULL, menu);
}

// The window object is the frame's member: nothing is deleted with the
// window but the document, which a new window makes again.
void CScrBufWnd::PostNcDestroy() {
    // The view is a child window and has deleted itself by now, so only the pointer is dropped.
    m_pEditView = nullptr;
    delete m_pDoc;
    m_pDoc = nullptr;
}

int CScrBufWnd::OnCreate(LPCREATESTRUCT lpcs) {
    if (CWnd::OnCreate(lpcs) == -1) return -1;
    CRect rc;
    GetClientRect(&rc);
    m_pDoc = new CScrBufDoc;
    m_pDoc->OnNewDocument();
    CCreateContext ctx;
    // No document template is involved; this context is what attaches the view to the document
    // while it is created.
    ctx.m_pCurrentDoc = m_pDoc;
    m_pEditView = new CScrBufView;
    if (!m_pEditView->Create(NULL, NULL, WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL, rc, this,
                             AFX_IDW_PANE_FIRST, &ctx)) {
        m_pEditView = nullptr;  // a view that failed deleted itself
        // Returning -1 makes the creation fail and the window go away; PostNcDestroy then deletes
        // the document.
        return -1;
    }
    m_pEditView->ShowWindow(SW_SHOW);
    m_pEditView->UpdateWindow();
    m_pEditView->SetFocus();
    if (m_pController) {
        // The same object can open its window again, so a font from the last time is released
        // before a new one is made. The edit control only borrows the font handle, which is why
        // m_font is a member.
        m_font.DeleteObject();
        m_font.CreateFontIndirect(&m_pController->m_lfFont);
        m_pEditView->SetFont(&m_font);
    }
    // Has to come before Fill: a read-only edit control ignores WM_PASTE.
    m_pEditView->GetEditCtrl().SetReadOnly(FALSE);
    Fill();
    return 0;
}

void CScrBufWnd::OnSize(UINT, int, int) {
    // WM_SIZE can arrive before OnCreate has made the view.
    if (m_pEditView && m_pEditView->m_hWnd) m_pEditView->SendMessage(WM_SIZE, SIZE_RESTORED, 0);
}

CString CScrBufWnd::BufferText(const CTermView& term) {
    std::string text;
    int top = term.m_nHistoryTop;
    if (top < 0) top = 0;
    // A NUL the host sent is shown as a blank: as text it would end the
    // clipboard's copy there and lose every line after it.
    auto shown = [&](int row, int col) {
        char c = term.m_szText[row][col];
        return c == '\0' ? ' ' : c;
    };
    for (int row = top; row < TERM_BUFFER_ROWS; ++row) {
        // Trailing blanks are trimmed, so a row holding "login:" and blanks gives 6 characters and
        // an empty row only its line end.
        int n = kShownColumns;
        while (n > 0 && shown(row, n - 1) == ' ') --n;
        for (int col = 0; col < n; ++col) text += shown(row, col);
        text += "\r\n";
    }
    return CString(text.c_str());
}

void CScrBufWnd::Fill() {
    if (!m_pTermView || !m_pEditView) return;
    CString text;
    {
        // The lock covers only the copying of the text; it is released before the clipboard calls
        // and the paste.
        CLinkLock lock(m_pController ? *m_pController : g_Controller);
        text = BufferText(*m_pTermView);
    }
    if (!::OpenClipboard(m_hWnd)) return;
    ::EmptyClipboard();
    // One more byte for the closing NUL that CF_TEXT requires.
    SIZE_T size = static_cast<SIZE_T>(text.GetLength()) + 1;
    HGLOBAL mem = ::GlobalAlloc(GMEM_MOVEABLE, size);
    if (mem) {
        if (void* p = ::GlobalLock(mem)) {
            std::memcpy(p, static_cast<LPCSTR>(text), size);
            ::GlobalUnlock(mem);
            // Once SetClipboardData succeeds the system owns the block, so it is freed here only
            // on failure.
            if (!::SetClipboardData(CF_TEXT, mem)) ::GlobalFree(mem);
        } else {
            ::GlobalFree(mem);
        }
    }
    ::CloseClipboard();
    // The clipboard must be closed by now, since the edit control opens it itself to paste. The
    // text goes in at the caret and what the user had on the clipboard is gone.
    m_pEditView->SendMessage(WM_PASTE);
}

void CScrBufWnd::OnRefresh() {
    if (!m_pEditView) return;
    // Without selecting and clearing the old text, Fill would insert a second copy. WM_CLEAR
    // leaves the clipboard alone.
    m_pEditView->SendMessage(EM_SETSEL, 0, -1);
    m_pEditView->SendMessage(WM_CLEAR);
    Fill();
}

// Only the window goes; the object remains and Open can create a new one.
void CScrBufWnd::OnExit() { DestroyWindow(); }

void CScrBufWnd::OnCopy() {
    if (m_pEditView) m_pEditView->SendMessage(WM_COPY);
}

void CScrBufWnd::OnPasteToHost() {
    std::string copy;
    if (!::OpenClipboard(m_hWnd)) return;
    // The handle belongs to the clipboard: it is not freed here, and its text must be copied
    // before CloseClipboard.
    if (HANDLE mem = ::GetClipboardData(CF_TEXT)) {
        SIZE_T size = ::GlobalSize(mem);
        if (const char* p = static_cast<const char*>(::GlobalLock(mem))) {
            // The block's size bounds the search for the NUL, as a block from another program may
            // lack one.
            copy.assign(p, strnlen(p, size));
            ::GlobalUnlock(mem);
        }
    }
    ::CloseClipboard();
    if (copy.empty() || !m_pController) return;
    CLinkLock lock(*m_pController);
    m_pController->SendText(copy.c_str());
}

void CScrBufWnd::OnSelectAll() {
    if (!m_pEditView) return;
    m_pEditView->SendMessage(EM_SETSEL, 0, -1);
    m_pEditView->SendMessage(EM_SCROLLCARET);
}
