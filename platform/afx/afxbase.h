// Foundation of the class layer: build macros, diagnostics, CObject and its
// run-time classes, and the exception classes. Included through <afx.h>.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdio>
#include <new>
#include <type_traits>

#define AFXAPI
#define AFX_CDECL
#define AFX_DATA
#define AFX_CORE_DATA
#define AFX_NOVTABLE
#define AFX_EXT_CLASS __attribute__((visibility("default")))
#define AFX_INLINE inline
#define afx_msg
#define AFX_STATIC static
#define AFX_STATIC_DATA static

#ifndef _countof
#define _countof(a) (sizeof(a) / sizeof((a)[0]))
#endif

// Opaque iteration position of the lists and maps.
struct __POSITION {};
typedef __POSITION* POSITION;
#define BEFORE_START_POSITION ((POSITION)-1L)

class CArchive;
class CDumpContext;
class CObject;
class CString;

// ---------------------------------------------------------------------------
// Diagnostics. ASSERT and TRACE are active in debug builds only (no NDEBUG);
// VERIFY always evaluates its argument.
void AFXAPI AfxAssertFailedLine(LPCSTR file, int line);
void AFX_CDECL AfxTraceImpl(LPCTSTR fmt, ...);

// Arguments of the printf-style calls pass unchanged, except CString (its
// text, see afxstr.h); any other class object would reach the formatter as
// garbage, so it is refused here.
template <class T>
inline const T& AfxFormatArg(const T& v) {
    static_assert(std::is_trivially_copyable_v<T>,
                  "pass strings to printf-style calls as LPCSTR (std::string: c_str())");
    return v;
}
LPCSTR AfxFormatArg(const CString& s);

template <class... Args>
inline void AfxTrace(LPCTSTR fmt, const Args&... args) {
    AfxTraceImpl(fmt, AfxFormatArg(args)...);
}
void AFXAPI AfxAssertValidObject(const CObject* p, LPCSTR file, int line);

#ifndef NDEBUG
#define ASSERT(f) ((f) ? (void)0 : AfxAssertFailedLine(__FILE__, __LINE__))
#define VERIFY(f) ASSERT(f)
#define ASSERT_VALID(p) AfxAssertValidObject((const CObject*)(p), __FILE__, __LINE__)
#define TRACE AfxTrace
#define DEBUG_ONLY(f) (f)
#else
#define ASSERT(f) ((void)0)
#define VERIFY(f) ((void)(f))
#define ASSERT_VALID(p) ((void)0)
#define TRACE(...) ((void)0)
#define DEBUG_ONLY(f) ((void)0)
#endif
#define TRACE0(s) TRACE("%s", s)
#define TRACE1(s, a) TRACE(s, a)
#define TRACE2(s, a, b) TRACE(s, a, b)
#define TRACE3(s, a, b, c) TRACE(s, a, b, c)
#define ASSERT_KINDOF(cls, p) ASSERT((p)->IsKindOf(RUNTIME_CLASS(cls)))
#define ASSERT_POINTER(p, type) ASSERT((p) != NULL)
#define ASSERT_NULL_OR_POINTER(p, type) ((void)0)
#define UNUSED(x) ((void)(x))
#define UNUSED_ALWAYS(x) ((void)(x))

// The debug dump context; output goes to stderr.
class CDumpContext {
public:
    CDumpContext& operator<<(LPCTSTR s);
    CDumpContext& operator<<(const void* p);
    CDumpContext& operator<<(int n);
    CDumpContext& operator<<(unsigned n);
    CDumpContext& operator<<(long n);
    CDumpContext& operator<<(unsigned long n);
    CDumpContext& operator<<(const CObject* p);
    CDumpContext& operator<<(const CObject& o);
    int GetDepth() const { return 0; }
    void SetDepth(int) {}
    void Flush() { fflush(stderr); }
};
extern CDumpContext afxDump;

// ---------------------------------------------------------------------------
// Run-time classes.
struct CRuntimeClass {
    LPCSTR m_lpszClassName;
    int m_nObjectSize;
    UINT m_wSchema;  // 0xFFFF: not serialisable
    CObject* (*m_pfnCreateObject)();
    const CRuntimeClass* m_pBaseClass;
    CRuntimeClass* m_pNextClass;  // chain of every registered class

    // A new object of the class, or NULL when the class cannot be created
    // dynamically (or the allocation failed).
    CObject* CreateObject() const;
    BOOL IsDerivedFrom(const CRuntimeClass* pBaseClass) const;

    // Registered classes by name (case-sensitive), or NULL.
    static CRuntimeClass* FromName(LPCSTR lpszClassName);
    static CObject* CreateObject(LPCSTR lpszClassName);
};

// Registers a run-time class in the process-wide chain at static
// construction; one per IMPLEMENT_DYNAMIC.
struct AFX_CLASSINIT {
    explicit AFX_CLASSINIT(CRuntimeClass* pNewClass);
};

#define RUNTIME_CLASS(class_name) ((CRuntimeClass*)(&class_name::class##class_name))

#define DECLARE_DYNAMIC(class_name) \
public:                             \
    static CRuntimeClass class##class_name; \
    CRuntimeClass* GetRuntimeClass() const override;

#define DECLARE_DYNCREATE(class_name) \
    DECLARE_DYNAMIC(class_name)       \
    static CObject* PASCAL CreateObject();

#define DECLARE_SERIAL(class_name) DECLARE_DYNCREATE(class_name)

#define AFX_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, wSchema, pfnNew)                   \
    CRuntimeClass class_name::class##class_name = {#class_name, (int)sizeof(class class_name),       \
                                                   wSchema, pfnNew, RUNTIME_CLASS(base_class_name),  \
                                                   NULL};                                            \
    static AFX_CLASSINIT _init_##class_name(&class_name::class##class_name);                         \
    CRuntimeClass* class_name::GetRuntimeClass() const { return RUNTIME_CLASS(class_name); }

#define IMPLEMENT_DYNAMIC(class_name, base_class_name) \
    AFX_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, 0xFFFF, NULL)

#define IMPLEMENT_DYNCREATE(class_name, base_class_name)                     \
    CObject* PASCAL class_name::CreateObject() { return new class_name; }   \
    AFX_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, 0xFFFF, class_name::CreateObject)

#define IMPLEMENT_SERIAL(class_name, base_class_name, wSchema)              \
    CObject* PASCAL class_name::CreateObject() { return new class_name; }   \
    AFX_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, wSchema, class_name::CreateObject)

// ---------------------------------------------------------------------------
// CObject: the root of the run-time class tree. Not copyable.
class CObject {
public:
    static CRuntimeClass classCObject;
    virtual CRuntimeClass* GetRuntimeClass() const;
    virtual ~CObject() = default;

    BOOL IsKindOf(const CRuntimeClass* pClass) const;
    BOOL IsSerializable() const;

    // Archives are not supported; Serialize does nothing.
    virtual void Serialize(CArchive& ar);
    virtual void AssertValid() const;
    virtual void Dump(CDumpContext& dc) const;

protected:
    CObject() = default;

public:
    CObject(const CObject&) = delete;
    CObject& operator=(const CObject&) = delete;
};

// ---------------------------------------------------------------------------
// Exceptions. They are thrown as pointers (`throw new CFileException(...)`),
// caught as pointers and released with Delete(). CATCH blocks of the TRY
// macros delete the exception on the way out unless THROW_LAST rethrows it.
class CException : public CObject {
    DECLARE_DYNAMIC(CException)
public:
    CException() : m_bAutoDelete(TRUE) {}
    explicit CException(BOOL bAutoDelete) : m_bAutoDelete(bAutoDelete) {}
    ~CException() override = default;

    void Delete();
    // Copies the text (at most nMaxError - 1 bytes, NUL-terminated, never
    // cutting a UTF-8 sequence). FALSE when no text is available.
    virtual BOOL GetErrorMessage(LPTSTR lpszError, UINT nMaxError, UINT* pnHelpContext = NULL) const;
    virtual int ReportError(UINT nType = 0, UINT nMessageID = 0);

    BOOL m_bAutoDelete;
};

class CSimpleException : public CException {
    DECLARE_DYNAMIC(CSimpleException)
public:
    CSimpleException() = default;
    explicit CSimpleException(BOOL bAutoDelete) : CException(bAutoDelete) {}
    BOOL GetErrorMessage(LPTSTR lpszError, UINT nMaxError, UINT* pnHelpContext = NULL) const override;

protected:
    virtual LPCTSTR MessageText() const;
};

// A failed allocation. `new` throws std::bad_alloc; the CATCH macro below
// turns it into this class, so CATCH(CMemoryException, e) sees both.
class CMemoryException : public CSimpleException {
    DECLARE_DYNAMIC(CMemoryException)
public:
    CMemoryException() = default;
    explicit CMemoryException(BOOL bAutoDelete) : CSimpleException(bAutoDelete) {}

protected:
    LPCTSTR MessageText() const override;
};

class CNotSupportedException : public CSimpleException {
    DECLARE_DYNAMIC(CNotSupportedException)
public:
    CNotSupportedException() = default;
    explicit CNotSupportedException(BOOL bAutoDelete) : CSimpleException(bAutoDelete) {}

protected:
    LPCTSTR MessageText() const override;
};

class CInvalidArgException : public CSimpleException {
    DECLARE_DYNAMIC(CInvalidArgException)
public:
    CInvalidArgException() = default;
    explicit CInvalidArgException(BOOL bAutoDelete) : CSimpleException(bAutoDelete) {}

protected:
    LPCTSTR MessageText() const override;
};

// Thrown after the user was told what is wrong (data exchange failures).
class CUserException : public CSimpleException {
    DECLARE_DYNAMIC(CUserException)
public:
    CUserException() = default;
    explicit CUserException(BOOL bAutoDelete) : CSimpleException(bAutoDelete) {}
};

class CResourceException : public CSimpleException {
    DECLARE_DYNAMIC(CResourceException)
public:
    CResourceException() = default;
    explicit CResourceException(BOOL bAutoDelete) : CSimpleException(bAutoDelete) {}

protected:
    LPCTSTR MessageText() const override;
};

[[noreturn]] void AFXAPI AfxThrowMemoryException();
[[noreturn]] void AFXAPI AfxThrowNotSupportedException();
[[noreturn]] void AFXAPI AfxThrowInvalidArgException();
[[noreturn]] void AFXAPI AfxThrowUserException();
[[noreturn]] void AFXAPI AfxThrowResourceException();

// Support of the TRY macros: the link owns the exception a CATCH block
// caught and deletes it when the block is left.
struct AFX_EXCEPTION_LINK {
    CException* m_pException = nullptr;
    AFX_EXCEPTION_LINK() = default;
    ~AFX_EXCEPTION_LINK() {
        if (m_pException) m_pException->Delete();
    }
    AFX_EXCEPTION_LINK(const AFX_EXCEPTION_LINK&) = delete;
    AFX_EXCEPTION_LINK& operator=(const AFX_EXCEPTION_LINK&) = delete;
};

// What a CATCH clause catches for a class: a pointer, except for
// CMemoryException, which catches std::bad_alloc.
template <class T>
struct AfxCatchTraits {
    typedef T* catch_type;
    static T* Convert(T* p) { return p; }
};
CMemoryException* AFXAPI AfxGetStaticMemoryException();
template <>
struct AfxCatchTraits<CMemoryException> {
    typedef const std::bad_alloc& catch_type;
    static CMemoryException* Convert(const std::bad_alloc&) { return AfxGetStaticMemoryException(); }
};

#define TRY                          \
    {                                \
        AFX_EXCEPTION_LINK _afxExceptionLink; \
        try {

#define CATCH(class_name, e)                                                         \
    }                                                                                \
    catch (AfxCatchTraits<class_name>::catch_type _afx_caught_##e) {                 \
        class_name* e = AfxCatchTraits<class_name>::Convert(_afx_caught_##e);        \
        _afxExceptionLink.m_pException = e;

#define AND_CATCH(class_name, e) CATCH(class_name, e)
#define END_CATCH \
    }             \
    }
#define CATCH_ALL(e)                          \
    }                                         \
    catch (CException * e) {                  \
        _afxExceptionLink.m_pException = e;
#define AND_CATCH_ALL(e) CATCH_ALL(e)
#define END_CATCH_ALL END_CATCH
#define THROW(e) throw e
#define THROW_LAST()                                \
    do {                                            \
        _afxExceptionLink.m_pException = nullptr;   \
        throw;                                      \
    } while (0)
