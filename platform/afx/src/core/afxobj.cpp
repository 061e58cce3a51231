/*
 * Keeps a linked list of run-time class records and supplies the object, dump, assertion and
 * exception behaviour built on them. Static AFX_CLASSINIT objects push a record on the list as
 * they are constructed; FromName later searches that list by name, and CreateObject calls the
 * factory stored in the record it finds. IsKindOf follows base-class links instead, so it needs
 * neither the list nor its lock. Simple exceptions get their text through MessageText, and
 * ReportError writes the result to stderr.
 */
#include <afx.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>

// ---------------------------------------------------------------------------
// Run-time classes.

namespace {
// A function-local static is built on first use. Registration runs during static initialisation,
// where the order between source files is not fixed, so a namespace-scope mutex with a run-time
// constructor could be needed before it existed.
std::mutex& ClassChainLock() {
    static std::mutex m;
    return m;
}
CRuntimeClass* g_firstClass = nullptr;
}  // namespace

// The null base pointer ends the walk in IsDerivedFrom, and 0xFFFF is the schema value that
// IsSerializable reads as "no".
CRuntimeClass CObject::classCObject = {"CObject", (int)sizeof(CObject), 0xFFFF, NULL, NULL, NULL};
static AFX_CLASSINIT _init_CObject(&CObject::classCObject);

// Links the record at the head, so if two classes share a name FromName finds the one registered
// last. The record is linked, not copied, and must outlive every lookup.
AFX_CLASSINIT::AFX_CLASSINIT(CRuntimeClass* pNewClass) {
    std::lock_guard<std::mutex> lock(ClassChainLock());
    pNewClass->m_pNextClass = g_firstClass;
    g_firstClass = pNewClass;
}

// Turns a lack of memory into NULL, the same answer as for a class without a factory. Other
// exceptions from the constructor pass through to the caller.
CObject* CRuntimeClass::CreateObject() const {
    if (!m_pfnCreateObject) return NULL;
    try {
        return m_pfnCreateObject();
    } catch (const std::bad_alloc&) {
        return NULL;
    }
}

// The walk starts at this record, so a class counts as derived from itself. A null pBaseClass
// gives FALSE, because the loop ends before null is compared.
BOOL CRuntimeClass::IsDerivedFrom(const CRuntimeClass* pBaseClass) const {
    for (const CRuntimeClass* c = this; c; c = c->m_pBaseClass)
        if (c == pBaseClass) return TRUE;
    return FALSE;
}

CRuntimeClass* CRuntimeClass::FromName(LPCSTR lpszClassName) {
    if (!lpszClassName) return NULL;
    std::lock_guard<std::mutex> lock(ClassChainLock());
    for (CRuntimeClass* c = g_firstClass; c; c = c->m_pNextClass)
        if (std::strcmp(c->m_lpszClassName, lpszClassName) == 0) return c;
    return NULL;
}

CObject* CRuntimeClass::CreateObject(LPCSTR lpszClassName) {
    CRuntimeClass* c = FromName(lpszClassName);
    return c ? c->CreateObject() : NULL;
}

CRuntimeClass* CObject::GetRuntimeClass() const { return RUNTIME_CLASS(CObject); }

BOOL CObject::IsKindOf(const CRuntimeClass* pClass) const { return GetRuntimeClass()->IsDerivedFrom(pClass); }

BOOL CObject::IsSerializable() const { return GetRuntimeClass()->m_wSchema != 0xFFFF; }

void CObject::Serialize(CArchive&) {}
void CObject::AssertValid() const {}
void CObject::Dump(CDumpContext& dc) const {
    dc << "a " << GetRuntimeClass()->m_lpszClassName << " at " << static_cast<const void*>(this) << "\n";
}

// ---------------------------------------------------------------------------
// Diagnostics.

CDumpContext afxDump;

CDumpContext& CDumpContext::operator<<(LPCTSTR s) {
    fputs(s ? s : "(null)", stderr);
    return *this;
}
CDumpContext& CDumpContext::operator<<(const void* p) {
    fprintf(stderr, "%p", p);
    return *this;
}
CDumpContext& CDumpContext::operator<<(int n) {
    fprintf(stderr, "%d", n);
    return *this;
}
CDumpContext& CDumpContext::operator<<(unsigned n) {
    fprintf(stderr, "%u", n);
    return *this;
}
CDumpContext& CDumpContext::operator<<(long n) {
    fprintf(stderr, "%ld", n);
    return *this;
}
CDumpContext& CDumpContext::operator<<(unsigned long n) {
    fprintf(stderr, "%lu", n);
    return *this;
}
CDumpContext& CDumpContext::operator<<(const CObject* p) {
    if (p) p->Dump(*this); else *this << "NULL";
    return *this;
}
CDumpContext& CDumpContext::operator<<(const CObject& o) {
    o.Dump(*this);
    return *this;
}

// Does not return. The flush comes first because abort() does not promise to write out buffered
// streams.
void AFXAPI AfxAssertFailedLine(LPCSTR file, int line) {
    fprintf(stderr, "assertion failed: %s(%d)\n", file ? file : "?", line);
    fflush(stderr);
    abort();
}

// A null pointer stops the program inside AfxAssertFailedLine, so the AssertValid call below runs
// on a real object.
void AFXAPI AfxAssertValidObject(const CObject* p, LPCSTR file, int line) {
    if (!p) AfxAssertFailedLine(file, line);
    p->AssertValid();
}

void AFX_CDECL AfxTraceImpl(LPCTSTR fmt, ...) {
    if (!fmt) return;
    CString s;
    va_list args;
    va_start(args, fmt);
    s.FormatV(fmt, args);
    va_end(args);
    fputs(s, stderr);
}

// ---------------------------------------------------------------------------
// Exceptions.

IMPLEMENT_DYNAMIC(CException, CObject)
IMPLEMENT_DYNAMIC(CSimpleException, CException)
IMPLEMENT_DYNAMIC(CMemoryException, CSimpleException)
IMPLEMENT_DYNAMIC(CNotSupportedException, CSimpleException)
IMPLEMENT_DYNAMIC(CInvalidArgException, CSimpleException)
IMPLEMENT_DYNAMIC(CUserException, CSimpleException)
IMPLEMENT_DYNAMIC(CResourceException, CSimpleException)

void CException::Delete() {
    // Lets a handler call Delete on whatever it caught: an object built with auto-delete off, such
    // as the static memory exception, survives the call.
    if (m_bAutoDelete) delete this;
}

BOOL CException::GetErrorMessage(LPTSTR lpszError, UINT nMaxError, UINT* pnHelpContext) const {
    if (pnHelpContext) *pnHelpContext = 0;
    if (lpszError && nMaxError) lpszError[0] = '\0';
    return FALSE;
}

int CException::ReportError(UINT, UINT) {
    char text[512];
    // A FALSE answer means no usable text was written, so the generic sentence replaces whatever
    // the buffer holds.
    if (!GetErrorMessage(text, sizeof text)) AfxCopyBounded(text, sizeof text, "An unknown error has occurred.");
    fprintf(stderr, "%s\n", text);
    return 1;  // IDOK
}

LPCTSTR CSimpleException::MessageText() const { return nullptr; }

// The help context is cleared before the buffer is checked, so the caller gets a defined value
// even on failure. A null MessageText yields an empty string and FALSE, which makes ReportError
// use its generic text.
BOOL CSimpleException::GetErrorMessage(LPTSTR lpszError, UINT nMaxError, UINT* pnHelpContext) const {
    if (pnHelpContext) *pnHelpContext = 0;
    LPCTSTR text = MessageText();
    if (!lpszError || nMaxError == 0) return FALSE;
    if (!text) {
        lpszError[0] = '\0';
        return FALSE;
    }
    AfxCopyBounded(lpszError, nMaxError, text);
    return TRUE;
}

LPCTSTR CMemoryException::MessageText() const { return "Out of memory."; }
LPCTSTR CNotSupportedException::MessageText() const { return "An unsupported operation was attempted."; }
LPCTSTR CInvalidArgException::MessageText() const { return "Encountered an improper argument."; }
LPCTSTR CResourceException::MessageText() const { return "A required resource was unavailable."; }

CMemoryException* AFXAPI AfxGetStaticMemoryException() {
    // Never deleted: reporting a lack of memory must not need any.
    static CMemoryException s(FALSE);
    return &s;
}

// Thrown by value as std::bad_alloc, the type CreateObject catches, so it matches a failed
// operator new. The four functions below throw heap objects by pointer, which a handler must catch
// as pointers and release through Delete.
void AFXAPI AfxThrowMemoryException() { throw std::bad_alloc(); }
void AFXAPI AfxThrowNotSupportedException() { throw new CNotSupportedException; }
void AFXAPI AfxThrowInvalidArgException() { throw new CInvalidArgException; }
void AFXAPI AfxThrowUserException() { throw new CUserException; }
void AFXAPI AfxThrowResourceException() { throw new CResourceException; }
