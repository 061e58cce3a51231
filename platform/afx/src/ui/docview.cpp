// Documents, views, single-document templates and the application's
// document manager.
#include "ui_internal.h"

#include <afxdlgs.h>
#include <afxext.h>

#include <algorithm>

namespace afxui {
// Connects documents, their views, the frames that hold them and the templates that create all
// three, and installs the application's document manager. A request to open a file goes from the
// manager to a template, which creates a document and a frame, lets the document load or reset
// itself, then sends the views their first update. During window creation a view finds its
// document through the create context; after that each side keeps a raw pointer to the other, and
// both destructors clear these links. Commands a view does not handle pass to its document and
// then to the template. Closing runs the other way: frames are destroyed first, then the document
// may delete itself.
const char* FrameClassName();  // frame.cpp
}

// ---------------------------------------------------------------------------
// CDocument.

IMPLEMENT_DYNCREATE(CDocument, CCmdTarget)

BEGIN_MESSAGE_MAP(CDocument, CCmdTarget)
END_MESSAGE_MAP()

CDocument::~CDocument() {
    // Views outliving their document forget it.
    for (CView* v : m_views) v->m_pDocument = nullptr;
    // RemoveDocument is virtual, so a derived template also drops the document from its own list
    // and cannot hand out a dead pointer later.
    if (m_pDocTemplate) m_pDocTemplate->RemoveDocument(this);
}

BOOL CDocument::OnNewDocument() {
    DeleteContents();
    m_strPathName.Empty();
    SetModifiedFlag(FALSE);
    return TRUE;
}

// The base version reads nothing from the path; it clears the contents and the modified flag.
// Loading belongs in an override.
BOOL CDocument::OnOpenDocument(LPCSTR) {
    DeleteContents();
    SetModifiedFlag(FALSE);
    return TRUE;
}

BOOL CDocument::OnSaveDocument(LPCSTR) {
    SetModifiedFlag(FALSE);
    return TRUE;
}

// Empty hook for overrides. It runs on new, open and close, so an override must cope with a
// document that is already empty.
void CDocument::DeleteContents() {}

// TRUE means the caller may go on and discard or replace the contents. Cancel gives FALSE, No
// gives TRUE with the changes left unsaved, and Yes passes on the result of OnSaveDocument, so a
// failed save also stops the caller.
BOOL CDocument::SaveModified() {
    if (!IsModified()) return TRUE;
    CString name = m_strPathName.IsEmpty() ? m_strTitle : m_strPathName;
    CString prompt;
    AfxFormatString1(prompt, 0xF009 /* AFX_IDP_ASK_TO_SAVE */, name);
    // Fallback text for when the string resource yields nothing.
    if (prompt.IsEmpty()) prompt = "Save changes to " + name + "?";
    switch (AfxMessageBox(prompt, MB_YESNOCANCEL, 0)) {
    case IDCANCEL: return FALSE;
    case IDYES: return OnSaveDocument(m_strPathName);
    default: return TRUE;
    }
}

BOOL CDocument::CanCloseFrame(CFrameWnd* frame) {
    // Another frame showing this document keeps it open.
    for (CView* v : m_views)
        if (CFrameWnd* f = v->GetParentFrame(); f && f != frame) return TRUE;
    return SaveModified();
}

// Destroys the frames showing the document, then empties it and, if auto-delete is set, deletes
// it. The caller must not touch the document afterwards.
void CDocument::OnCloseDocument() {
    BOOL autoDelete = m_bAutoDelete;
    // The flag is cleared so that code reacting to the loss of the last view cannot delete the
    // document while this method still uses it; the saved value is restored once the frames are
    // gone.
    m_bAutoDelete = FALSE;  // not while the frames go
    // Each frame once, even with several views in it.
    std::vector<HWND> frames;
    // Handles are gathered before anything is destroyed, because a dying view calls RemoveView and
    // changes m_views. Handles rather than pointers also let IsWindow skip a frame that went away
    // along with an earlier one.
    for (CView* v : m_views)
        if (CFrameWnd* f = v->GetParentFrame())
            if (std::find(frames.begin(), frames.end(), f->m_hWnd) == frames.end()) frames.push_back(f->m_hWnd);
    for (HWND f : frames)
        if (::IsWindow(f)) ::DestroyWindow(f);
    m_bAutoDelete = autoDelete;
    DeleteContents();
    if (m_bAutoDelete) delete this;
}

void CDocument::UpdateAllViews(CView* sender, LPARAM hint, CObject* pHint) {
    // Iterating over a copy keeps the loop valid if an OnUpdate adds or removes views.
    std::vector<CView*> views = m_views;
    for (CView* v : views)
        if (v != sender) v->OnUpdate(sender, hint, pHint);
}

// A POSITION here is the index plus one, since null has to mean the end of the list.
POSITION CDocument::GetFirstViewPosition() const {
    return m_views.empty() ? nullptr : reinterpret_cast<POSITION>(static_cast<uintptr_t>(1));
}

// With three views, position 1 returns m_views[0] and moves to 2; position 3 returns m_views[2]
// and becomes null. A position beyond the list, perhaps after views were removed, yields null.
CView* CDocument::GetNextView(POSITION& pos) const {
    auto i = reinterpret_cast<uintptr_t>(pos);
    if (i == 0 || i > m_views.size()) {
        pos = nullptr;
        return nullptr;
    }
    CView* v = m_views[i - 1];
    pos = i < m_views.size() ? reinterpret_cast<POSITION>(i + 1) : nullptr;
    return v;
}

// Sets both directions of the link. Null and repeated views are ignored, so a view is listed once
// and one erase in RemoveView is enough.
void CDocument::AddView(CView* view) {
    if (!view || std::find(m_views.begin(), m_views.end(), view) != m_views.end()) return;
    m_views.push_back(view);
    view->m_pDocument = this;
}

void CDocument::RemoveView(CView* view) {
    auto it = std::find(m_views.begin(), m_views.end(), view);
    if (it == m_views.end()) return;
    m_views.erase(it);
    view->m_pDocument = nullptr;
}

void CDocument::SetTitle(LPCSTR title) { m_strTitle = title ? title : ""; }

// The title becomes the part after the last '/': for "docs/notes.txt" the slash is at 4 and Mid(5)
// gives "notes.txt". Without a '/' the whole path is the title.
void CDocument::SetPathName(LPCSTR path, BOOL) {
    m_strPathName = path ? path : "";
    int slash = m_strPathName.ReverseFind('/');
    SetTitle(slash >= 0 ? m_strPathName.Mid(slash + 1) : m_strPathName);
}

BOOL CDocument::OnCmdMsg(UINT id, int code, void* extra, AFX_CMDHANDLERINFO* info) {
    if (CCmdTarget::OnCmdMsg(id, code, extra, info)) return TRUE;
    return m_pDocTemplate ? m_pDocTemplate->OnCmdMsg(id, code, extra, info) : FALSE;
}

// ---------------------------------------------------------------------------
// CView.

IMPLEMENT_DYNAMIC(CView, CWnd)

BEGIN_MESSAGE_MAP(CView, CWnd)
    ON_WM_CREATE()
    ON_WM_DESTROY()
    ON_WM_PAINT()
END_MESSAGE_MAP()

CView::~CView() {
    if (m_pDocument) m_pDocument->RemoveView(this);
}

BOOL CView::PreCreateWindow(CREATESTRUCT& cs) {
    // Fills in a class only when none was chosen, so a derived view can supply its own.
    if (!cs.lpszClass) cs.lpszClass = afxui::FrameClassName();
    return TRUE;
}

int CView::OnCreate(LPCREATESTRUCT cs) {
    if (CWnd::OnCreate(cs) == -1) return -1;
    // The creation parameter must be null or a CCreateContext, as the cast is unchecked. A view
    // created without a context starts with no document.
    auto* ctx = static_cast<CCreateContext*>(cs ? cs->lpCreateParams : nullptr);
    if (ctx && ctx->m_pCurrentDoc) ctx->m_pCurrentDoc->AddView(this);
    return 0;
}

void CView::OnDestroy() {
    // The frame must forget this view before the object is deleted. The window still exists here,
    // which GetParentFrame needs to climb from its handle.
    if (CFrameWnd* f = GetParentFrame(); f && f->GetActiveView() == this) f->SetActiveView(nullptr, FALSE);
    Default();
}

// The view owns itself and goes with its window, so it must be allocated with new.
void CView::PostNcDestroy() { delete this; }

void CView::OnPaint() {
    CPaintDC dc(this);
    OnPrepareDC(&dc);
    OnDraw(&dc);
}

void CView::OnDraw(CDC*) {}
void CView::OnInitialUpdate() { OnUpdate(nullptr, 0, nullptr); }
void CView::OnUpdate(CView*, LPARAM, CObject*) { Invalidate(TRUE); }
void CView::OnActivateView(BOOL, CView*, CView*) {}
void CView::OnPrepareDC(CDC*, void*) {}

CFrameWnd* CView::GetParentFrame() const {
    // Starts at the parent and climbs through any windows in between. FromHandlePermanent returns
    // null for windows without a lasting C++ object, and the cast lets those pass.
    for (HWND h = ::GetParent(m_hWnd); h; h = ::GetParent(h))
        if (auto* f = dynamic_cast<CFrameWnd*>(CWnd::FromHandlePermanent(h))) return f;
    return nullptr;
}

BOOL CView::OnCmdMsg(UINT id, int code, void* extra, AFX_CMDHANDLERINFO* info) {
    if (CWnd::OnCmdMsg(id, code, extra, info)) return TRUE;
    return m_pDocument ? m_pDocument->OnCmdMsg(id, code, extra, info) : FALSE;
}

// ---------------------------------------------------------------------------
// Templates.

IMPLEMENT_DYNAMIC(CDocTemplate, CCmdTarget)
IMPLEMENT_DYNAMIC(CSingleDocTemplate, CDocTemplate)

CDocTemplate::CDocTemplate(UINT id, CRuntimeClass* doc, CRuntimeClass* frame, CRuntimeClass* view)
    : m_nIDResource(id), m_pDocClass(doc), m_pFrameClass(frame), m_pViewClass(view) {
    m_strDocStrings.LoadString(id);
}

CDocTemplate::~CDocTemplate() = default;

BOOL CDocTemplate::GetDocString(CString& out, DocStringIndex index) const {
    out.Empty();
    // The resource string holds several fields separated by newlines. For "A\nB\nC", index 1
    // yields "B".
    return AfxExtractSubString(out, m_strDocStrings, static_cast<int>(index), '\n');
}

CDocument* CDocTemplate::CreateNewDocument() {
    if (!m_pDocClass) return nullptr;
    CObject* obj = m_pDocClass->CreateObject();
    // A runtime class that does not produce a CDocument is rejected and its object freed. Deleting
    // null is harmless, so a failed creation takes the same path.
    auto* doc = dynamic_cast<CDocument*>(obj);
    if (!doc) {
        delete obj;
        return nullptr;
    }
    AddDocument(doc);
    return doc;
}

CFrameWnd* CDocTemplate::CreateNewFrame(CDocument* doc, CFrameWnd* other) {
    if (!m_pFrameClass) return nullptr;
    // The context lives on the stack, which suffices because the windows are created inside
    // LoadFrame. Views must not keep a pointer to it.
    CCreateContext ctx;
    ctx.m_pCurrentFrame = other;
    ctx.m_pCurrentDoc = doc;
    ctx.m_pNewViewClass = m_pViewClass;
    ctx.m_pNewDocTemplate = this;
    CObject* obj = m_pFrameClass->CreateObject();
    auto* frame = dynamic_cast<CFrameWnd*>(obj);
    if (!frame) {
        delete obj;
        return nullptr;
    }
    // A frame whose window was made and destroyed has deleted itself.
    if (!frame->LoadFrame(m_nIDResource, WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE, nullptr, &ctx)) return nullptr;
    return frame;
}

void CDocTemplate::InitialUpdateFrame(CFrameWnd* frame, CDocument* doc, BOOL visible) {
    frame->InitialUpdateFrame(doc, visible);
}

void CDocTemplate::AddDocument(CDocument* doc) { doc->m_pDocTemplate = this; }

void CDocTemplate::RemoveDocument(CDocument* doc) {
    // The check keeps a template from detaching a document that now belongs to another one.
    if (doc->m_pDocTemplate == this) doc->m_pDocTemplate = nullptr;
}

void CDocTemplate::SetDefaultTitle(CDocument* doc) {
    CString name;
    if (!GetDocString(name, docName) || name.IsEmpty()) name = "Untitled";
    doc->SetTitle(name);
}

CSingleDocTemplate::CSingleDocTemplate(UINT id, CRuntimeClass* doc, CRuntimeClass* frame, CRuntimeClass* view)
    : CDocTemplate(id, doc, frame, view) {}

CSingleDocTemplate::~CSingleDocTemplate() {
    if (m_pOnlyDoc) {
        // Without this, the document's destructor would later call RemoveDocument on a destroyed
        // template.
        m_pOnlyDoc->m_pDocTemplate = nullptr;
        m_pOnlyDoc = nullptr;
    }
}

void CSingleDocTemplate::AddDocument(CDocument* doc) {
    CDocTemplate::AddDocument(doc);
    m_pOnlyDoc = doc;
}

void CSingleDocTemplate::RemoveDocument(CDocument* doc) {
    CDocTemplate::RemoveDocument(doc);
    if (m_pOnlyDoc == doc) m_pOnlyDoc = nullptr;
}

POSITION CSingleDocTemplate::GetFirstDocPosition() const {
    return m_pOnlyDoc ? reinterpret_cast<POSITION>(static_cast<uintptr_t>(1)) : nullptr;
}

CDocument* CSingleDocTemplate::GetNextDoc(POSITION& pos) const {
    CDocument* d = pos ? m_pOnlyDoc : nullptr;
    pos = nullptr;
    return d;
}

// Reuses the existing document and its frame if there is one, else creates both. A null path means
// a new document. Returns null if the user cancels the save prompt or a step fails.
CDocument* CSingleDocTemplate::OpenDocumentFile(LPCSTR path, BOOL visible) {
    CDocument* doc = m_pOnlyDoc;
    CFrameWnd* frame = nullptr;
    bool created = false;
    if (doc) {
        // The one document is reused in its frame.
        if (!doc->SaveModified()) return nullptr;
        POSITION pos = doc->GetFirstViewPosition();
        if (CView* v = doc->GetNextView(pos)) frame = v->GetParentFrame();
    } else {
        doc = CreateNewDocument();
        if (!doc) return nullptr;
        created = true;
        frame = CreateNewFrame(doc, nullptr);
        if (!frame) {
            delete doc;
            return nullptr;
        }
    }
    if (!path) {
        SetDefaultTitle(doc);
        if (!doc->OnNewDocument()) {
            // Only a frame made by this call is torn down; a reused one stays open.
            if (created && frame && ::IsWindow(frame->m_hWnd)) frame->DestroyWindow();
            return nullptr;
        }
    } else {
        if (!doc->OnOpenDocument(path)) {
            if (created && frame && ::IsWindow(frame->m_hWnd)) frame->DestroyWindow();
            return nullptr;
        }
        // Set after a successful load, so a failed open leaves the previous path and title in
        // place.
        doc->SetPathName(path);
    }
    CWinThread* thread = AfxGetThread();
    if (created && thread && !thread->m_pMainWnd) thread->m_pMainWnd = frame;
    // Comes after loading, so the views' first update sees the finished contents.
    if (frame) InitialUpdateFrame(frame, doc, visible);
    return doc;
}

IMPLEMENT_DYNAMIC(CMultiDocTemplate, CDocTemplate)

CMultiDocTemplate::CMultiDocTemplate(UINT id, CRuntimeClass* doc, CRuntimeClass* frame, CRuntimeClass* view)
    : CDocTemplate(id, doc, frame, view) {}

CMultiDocTemplate::~CMultiDocTemplate() {
    for (CDocument* d : m_docs) d->m_pDocTemplate = nullptr;
    m_docs.clear();
}

void CMultiDocTemplate::AddDocument(CDocument* doc) {
    CDocTemplate::AddDocument(doc);
    if (std::find(m_docs.begin(), m_docs.end(), doc) == m_docs.end()) m_docs.push_back(doc);
}

void CMultiDocTemplate::RemoveDocument(CDocument* doc) {
    CDocTemplate::RemoveDocument(doc);
    m_docs.erase(std::remove(m_docs.begin(), m_docs.end(), doc), m_docs.end());
}

POSITION CMultiDocTemplate::GetFirstDocPosition() const {
    return m_docs.empty() ? nullptr : reinterpret_cast<POSITION>(static_cast<uintptr_t>(1));
}

CDocument* CMultiDocTemplate::GetNextDoc(POSITION& pos) const {
    auto i = reinterpret_cast<uintptr_t>(pos);
    if (i == 0 || i > m_docs.size()) {
        pos = nullptr;
        return nullptr;
    }
    CDocument* d = m_docs[i - 1];
    pos = i < m_docs.size() ? reinterpret_cast<POSITION>(i + 1) : nullptr;
    return d;
}

void CMultiDocTemplate::SetDefaultTitle(CDocument* doc) {
    CString name;
    if (!GetDocString(name, docName) || name.IsEmpty()) name = "Untitled";
    CString title;
    // The counter is raised before use, so a count of 0 with the name "Untitled" gives
    // "Untitled1". It is never lowered, so numbers are not reused after a document closes.
    title.Format("%s%u", name.GetString(), ++m_nUntitledCount);
    doc->SetTitle(title);
}

// Unlike the single-document template, creates a new document and frame on each call.
CDocument* CMultiDocTemplate::OpenDocumentFile(LPCSTR path, BOOL visible) {
    CDocument* doc = CreateNewDocument();
    if (!doc) return nullptr;
    BOOL autoDelete = doc->m_bAutoDelete;
    doc->m_bAutoDelete = FALSE;  // a failed frame must not take it along
    CFrameWnd* frame = CreateNewFrame(doc, nullptr);
    // Restored before loading, so that from here on destroying the frame follows the document's
    // own setting.
    doc->m_bAutoDelete = autoDelete;
    if (!frame) {
        delete doc;
        return nullptr;
    }
    bool ok;
    if (!path) {
        SetDefaultTitle(doc);
        ok = doc->OnNewDocument() != FALSE;
    } else {
        ok = doc->OnOpenDocument(path) != FALSE;
        if (ok) doc->SetPathName(path);
    }
    if (!ok) {
        if (::IsWindow(frame->m_hWnd)) frame->DestroyWindow();
        return nullptr;
    }
    InitialUpdateFrame(frame, doc, visible);
    return doc;
}

// ---------------------------------------------------------------------------
// The application's document manager.

namespace {

// Owns the registered templates and spreads file commands over them. Registration order matters:
// the first template serves File New and files no extension matches.
class CLayerDocManager : public CDocManager {
public:
    ~CLayerDocManager() override {
        for (CDocTemplate* t : templates_) delete t;
    }
    void AddDocTemplate(CDocTemplate* t) override {
        // A template listed twice would be deleted twice by the destructor.
        if (t && std::find(templates_.begin(), templates_.end(), t) == templates_.end()) templates_.push_back(t);
    }
    void OnFileNew() override {
        if (!templates_.empty()) templates_.front()->OpenDocumentFile(nullptr);
    }
    // The file dialog with every template's filter, then the chosen file.
    void OnFileOpen() override {
        CString filter;
        for (CDocTemplate* t : templates_) {
            CString name, ext;
            // A template needs both a filter name and an extension to be listed. "Text" with
            // ".txt" adds "Text|*.txt|".
            if (t->GetDocString(name, CDocTemplate::filterName) && !name.IsEmpty() &&
                t->GetDocString(ext, CDocTemplate::filterExt) && !ext.IsEmpty())
                filter += name + "|*" + ext + "|";
        }
        filter += "All Files (*.*)|*.*||";
        CFileDialog dlg(TRUE, NULL, NULL, OFN_HIDEREADONLY | OFN_FILEMUSTEXIST, filter);
        dlg.m_ofn.lpstrTitle = "Open";
        if (dlg.DoModal() != IDOK) return;
        // Goes through the application object, so an override of its OpenDocumentFile sees files
        // chosen here too.
        if (CWinApp* app = AfxGetApp()) app->OpenDocumentFile(dlg.GetPathName());
    }
    // The template whose extension the file has, else the first.
    CDocument* OpenDocumentFile(LPCSTR path) override {
        if (templates_.empty()) return nullptr;
        CDocTemplate* chosen = templates_.front();
        CString file = path ? path : "";
        for (CDocTemplate* t : templates_) {
            CString ext;
            // Compares the end of the path, ignoring case: "REPORT.TXT" matches ".txt" because its
            // last four characters are ".TXT". The length test skips paths shorter than the
            // extension, and the first match wins.
            if (path && t->GetDocString(ext, CDocTemplate::filterExt) && !ext.IsEmpty() &&
                file.GetLength() >= ext.GetLength() && file.Right(ext.GetLength()).CompareNoCase(ext) == 0) {
                chosen = t;
                break;
            }
        }
        return chosen->OpenDocumentFile(path);
    }
    BOOL SaveAllModified() override {
        // Stops at the first refusal; documents handled before it stay saved.
        for (CDocument* d : Docs())
            if (!d->SaveModified()) return FALSE;
        return TRUE;
    }
    void CloseAllDocuments(BOOL) override {
        // Docs returns a separate list, which matters because a closing document may delete itself
        // and leave its template's list during the loop.
        for (CDocument* d : Docs()) d->OnCloseDocument();
    }
    int GetOpenDocumentCount() override { return static_cast<int>(Docs().size()); }

private:
    std::vector<CDocument*> Docs() {
        std::vector<CDocument*> out;
        for (CDocTemplate* t : templates_) {
            POSITION pos = t->GetFirstDocPosition();
            // GetNextDoc moves pos on and sets it to null at the end, which ends the loop.
            while (pos)
                if (CDocument* d = t->GetNextDoc(pos)) out.push_back(d);
        }
        return out;
    }
    std::vector<CDocTemplate*> templates_;
};

CDocManager* MakeDocManager() { return new CLayerDocManager; }

struct DocManagerInstaller {
    // The constructor of this global object registers the factory during static initialization,
    // before the program's entry function runs.
    DocManagerInstaller() { AfxSetDocManagerFactory(&MakeDocManager); }
} g_docManagerInstaller;

}  // namespace
