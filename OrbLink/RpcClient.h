// The bases of every link: CRpcClient, the reference-counted client that
// binds to a server and holds the interface's context, and CRpcServer, which
// registers a program's interfaces and runs the listener. Also the property
// pairs of the property-list calls and the conversions between the wire types
// and the caller's strings, arrays and blobs.
#pragma once

#include "LinkTypes.h"

#include <afx.h>
#include <afxcoll.h>

#include <initializer_list>

class IBin;

#define NTXLINK_API __attribute__((visibility("default")))

// ---------------------------------------------------------------------------
// Property pairs. A Get pair names a tag and the variable that receives its
// value; a Set pair (or a filter element) names a tag and its value. The kind
// of the variable or value must suit the tag's type (2, 3: a 32-bit value;
// 4, 7: a string; 5: a FILETIME; 6: a blob), else the call is refused with 87
// before anything is sent.
enum class PropKind : unsigned char { Long, String, Filetime, Bin };

struct NTXLINK_API CPropGet {
    ULONG ulTag;
    PropKind kind;
    void* pv;
    CPropGet(ULONG tag, LONG* p) : ulTag(tag), kind(PropKind::Long), pv(p) {}
    CPropGet(ULONG tag, ULONG* p) : ulTag(tag), kind(PropKind::Long), pv(p) {}
    CPropGet(ULONG tag, CString* p) : ulTag(tag), kind(PropKind::String), pv(p) {}
    CPropGet(ULONG tag, FILETIME* p) : ulTag(tag), kind(PropKind::Filetime), pv(p) {}
    CPropGet(ULONG tag, IBin* p) : ulTag(tag), kind(PropKind::Bin), pv(p) {}
};

struct NTXLINK_API CPropSet {
    ULONG ulTag;
    PropKind kind;
    LONG l;
    const void* pv;
    CPropSet(ULONG tag, LONG v) : ulTag(tag), kind(PropKind::Long), l(v), pv(NULL) {}
    CPropSet(ULONG tag, ULONG v) : ulTag(tag), kind(PropKind::Long), l(static_cast<LONG>(v)), pv(NULL) {}
    CPropSet(ULONG tag, const char* sz) : ulTag(tag), kind(PropKind::String), l(0), pv(sz) {}
    CPropSet(ULONG tag, const FILETIME* pft) : ulTag(tag), kind(PropKind::Filetime), l(0), pv(pft) {}
    CPropSet(ULONG tag, IBin* pbin) : ulTag(tag), kind(PropKind::Bin), l(0), pv(pbin) {}
};

// A list of pairs, written in place ({{RD_DND, &fDnd}, {RD_GREETING, &str}})
// or given as a count and an array. The pairs must outlive the call.
template <class P>
class CPropList {
public:
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winit-list-lifetime"
    // The pairs live to the end of the full expression that wrote them.
    CPropList(std::initializer_list<P> pairs) : m_p(pairs.begin()), m_n(static_cast<ULONG>(pairs.size())) {}
#pragma GCC diagnostic pop
    CPropList(ULONG n, const P* p) : m_p(p), m_n(n) {}
    ULONG GetCount() const { return m_n; }
    const P* GetData() const { return m_p; }
    const P& operator[](ULONG i) const { return m_p[i]; }

private:
    const P* m_p;
    ULONG m_n;
};
typedef CPropList<CPropGet> CPropGets;
typedef CPropList<CPropSet> CPropSets;

// ---------------------------------------------------------------------------
// Conversions (wire memory from the thread's stub-allocator pool).
NTXLINK_API DWORD BinI2S(IBin* pSrc, tagSBin* pDst);
NTXLINK_API DWORD BinS2I(const tagSBin* pSrc, IBin* pDst);
// The wire array points at the strings of `src`: valid while it lives unchanged.
NTXLINK_API DWORD StringArrayC2S(const CStringArray& src, tagSStringArray** ppDst);
// Replaces what `dst` held; a NULL list gives an empty array.
NTXLINK_API DWORD StringArrayS2C(const tagSStringArray* pSrc, CStringArray& dst);

// ---------------------------------------------------------------------------
// A name argument of a link: at most 259 characters, NULL sent as "".
class NTXLINK_API CLinkName {
public:
    enum { kMax = 259 };
    explicit CLinkName(const char* sz);
    BOOL IsValid() const { return m_fValid; }
    const char* Get() const { return m_sz; }
    operator const char*() const { return m_sz; }

private:
    char m_sz[kMax + 1];
    BOOL m_fValid;
};

class NTXLINK_API CRpcClient : public CObject {
    DECLARE_DYNAMIC(CRpcClient)
public:
    LONG AddRef();
    LONG Release();
    CString GetProtocol() const { return m_strProtocol; }
    CString GetNetworkAddress() const { return m_strNetworkAddress; }

protected:
    CRpcClient();
    ~CRpcClient() override;

    // Binds to the server of `ifspec` on this machine and makes the context.
    // FALSE (the failing step logged) when any step fails.
    BOOL Connect(RPC_IF_HANDLE ifspec);
    // The same with a bound on every call of the link, procedure 0 included:
    // a call the server has not answered after `dwCallTimeoutMs` fails with
    // RPC_S_CALL_CANCELLED (1818) and the link is closed. 0: no bound.
    BOOL Connect(RPC_IF_HANDLE ifspec, DWORD dwCallTimeoutMs);

    void* GetContext() const { return m_hContext; }
    void EnableAllocate();
    void DisableAllocate();

    DWORD arglistBuildTags(ULONG ulNum, const CPropGet* arglist, tagSTagArray** ppTags);
    DWORD arglistBuildProps(ULONG ulNum, const CPropSet* arglist, tagSDataArray** ppProps);
    DWORD arglistExtractProps(ULONG ulNum, const CPropGet* arglist, const tagSDataArray* pProps);
    DWORD BuildFilter(tagSDataArray** ppFilter, CPropSets pairs);

    // Logs a non-zero result of a client method as "dwResult".
    static DWORD LogResult(const char* szFile, int nLine, DWORD dwResult);

private:
    // Calls procedure 0 of the class's interface; 0 or the exception's code.
    virtual DWORD ConstructContext(RPC_BINDING_HANDLE hBind, void** phContext) = 0;

    CString m_strProtocol;
    CString m_strNetworkAddress;
    void* m_hContext;
    volatile LONG m_cRef;
};

class NTXLINK_API CRpcServer : public CObject {
    DECLARE_DYNAMIC(CRpcServer)
public:
    CRpcServer();
    ~CRpcServer() override;

    // fSolvo does not change what is done.
    DWORD Register(RPC_IF_HANDLE hIf, BOOL fSolvo);
    BOOL CanRegister();
    DWORD StartListen();
    DWORD Wait();
    DWORD StopListen();
    BOOL IsListening();
    int IsRegistered() const { return static_cast<int>(m_aIfs.GetSize()); }

private:
    CPtrArray m_aIfs;
};

// A link method's name check: a name of more than 259 characters is refused
// with 87 (logged) before anything is sent.
#define NTXLINK_NAME(var, sz)                                                    \
    CLinkName var(sz);                                                           \
    if (!var.IsValid()) return LogResult(__FILE__, __LINE__, ERROR_INVALID_PARAMETER)
