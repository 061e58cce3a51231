// Form interfaces: the form object a form server hands out (IPersistMessage,
// IMAPIForm), and the mail client's side (message site, view context, view
// advise sink). Declared for the form program and the mail client; remote
// use across processes is a later part of the layer.
#pragma once

#include "mapix.h"
#include "objbase.h"

// The suite's form class (the voice-message form).
extern const CLSID CLSID_NtxVoiceForm;  // {C735FB60-A702-11CE-8B1F-444553540000}

// These are declarations; a program that passes one of the identifiers to QueryInterface must also
// link its definition.
extern const IID IID_IPersistMessage;
extern const IID IID_IMAPIForm;
extern const IID IID_IMAPIMessageSite;
extern const IID IID_IMAPIViewContext;
extern const IID IID_IMAPIViewAdviseSink;

// Message status flags of IPersistMessage::Load and the view status.
#define MSGSTATUS_RECTYPE_SMTP 0x00020000u
// The view status bits are distinct and combine with |, so a view that can move both ways reports
// 0x1 | 0x2 = 0x3. Keep them apart from message status: 0x00020000 is VCSTATUS_COPY here but
// MSGSTATUS_RECTYPE_SMTP in the status given to Load.
#define VCSTATUS_NEXT 0x00000001u
#define VCSTATUS_PREV 0x00000002u
#define VCSTATUS_MODAL 0x00000004u
#define VCSTATUS_INTERACTIVE 0x00000008u
#define VCSTATUS_READONLY 0x00000010u
#define VCSTATUS_DELETE 0x00010000u
#define VCSTATUS_COPY 0x00020000u
#define VCSTATUS_MOVE 0x00040000u
#define VCSTATUS_SUBMIT 0x00080000u
#define VCSTATUS_DELETE_IS_MOVE 0x00100000u
#define VCSTATUS_SAVE 0x00200000u
#define VCSTATUS_NEW_MESSAGE 0x00400000u
// The directions reuse the status values, so a caller can test a view status with the same
// constant it then passes to ActivateNext.
#define VCDIR_NEXT VCSTATUS_NEXT
#define VCDIR_PREV VCSTATUS_PREV
#define VCDIR_DELETE VCSTATUS_DELETE
#define VCDIR_MOVE VCSTATUS_MOVE

// ShutdownForm save options.
#define SAVEOPTS_SAVEIFDIRTY 0u
// Save options are plain values, not bits. SAVEOPTS_SAVEIFDIRTY is 0, so compare with ==; a test
// with & could not detect it.
#define SAVEOPTS_NOSAVE 1u
#define SAVEOPTS_PROMPTSAVE 2u

// IMAPIViewAdviseSink::OnNewMessage etc. have no flags; OnSubmitted none.
#define OLEIVERB_PRIMARY 0
#define OLEIVERB_SHOW (-1)
#define OLEIVERB_OPEN (-2)
#define OLEIVERB_HIDE (-3)

// Named ahead because the interfaces refer to one another in both directions: IPersistMessage
// takes a message site, and the site's NewMessage takes an IPersistMessage. Pointers need no more
// than the name.
class IMAPIMessageSite;
class IMAPIViewContext;
class IMAPIViewAdviseSink;

// The form's storage side, where the client hands it a message. The order of the virtual methods
// fixes the call table, so moving or inserting one breaks callers that are not rebuilt; the same
// holds for the other interfaces here.
class IPersistMessage : public IUnknown {
public:
    virtual HRESULT GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) = 0;
    virtual HRESULT GetClassID(LPCLSID lpClassID) = 0;
    // The answer is in the success code: S_OK means there are changes, S_FALSE means none.
    // SUCCEEDED() is true for both, so compare with S_OK.
    virtual HRESULT IsDirty() = 0;
    virtual HRESULT InitNew(IMAPIMessageSite* pMessageSite, LPMESSAGE pMessage) = 0;
    virtual HRESULT Load(IMAPIMessageSite* pMessageSite, LPMESSAGE pMessage, ULONG ulMessageStatus,
                         ULONG ulMessageFlags) = 0;
    // A nonzero fSameAsLoad says that pMessage is the message the form was loaded from. The client
    // follows with SaveCompleted, which ends the saving state.
    virtual HRESULT Save(LPMESSAGE pMessage, ULONG fSameAsLoad) = 0;
    virtual HRESULT SaveCompleted(LPMESSAGE pMessage) = 0;
    virtual HRESULT HandsOffMessage() = 0;
};
typedef IPersistMessage* LPPERSISTMESSAGE;

class IMAPIForm : public IUnknown {
public:
    virtual HRESULT GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) = 0;
    virtual HRESULT SetViewContext(IMAPIViewContext* pViewContext) = 0;
    virtual HRESULT GetViewContext(IMAPIViewContext** ppViewContext) = 0;
    virtual HRESULT ShutdownForm(ULONG ulSaveOptions) = 0;
    // iVerb is signed because the OLEIVERB_* values other than OLEIVERB_PRIMARY are negative. The
    // parent window travels as an integer of pointer width, so a handle fits without truncation.
    virtual HRESULT DoVerb(LONG iVerb, IMAPIViewContext* lpViewContext, ULONG_PTR hwndParent, LPCRECT lprcPosRect) = 0;
    // The number stored in *pdwStatus is the connection, despite the parameter's name; keep it,
    // since Unadvise takes that number and not the sink pointer.
    virtual HRESULT Advise(IMAPIViewAdviseSink* pAdvise, ULONG* pdwStatus) = 0;
    virtual HRESULT Unadvise(ULONG ulConnection) = 0;
};
typedef IMAPIForm* LPMAPIFORM;

class IMAPIMessageSite : public IUnknown {
public:
    virtual HRESULT GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) = 0;
    virtual HRESULT GetSession(LPMAPISESSION* ppSession) = 0;
    virtual HRESULT GetStore(LPMDB* ppStore) = 0;
    virtual HRESULT GetFolder(LPMAPIFOLDER* ppFolder) = 0;
    virtual HRESULT GetMessage(LPMESSAGE* ppmsg) = 0;
    virtual HRESULT GetFormManager(LPUNKNOWN* ppFormMgr) = 0;
    // Gives back a message together with its own site and view context through three separate
    // outputs, so a reply or forward form does not share the site of the form that asked for it.
    virtual HRESULT NewMessage(ULONG fComposeInFolder, LPMAPIFOLDER pFolderFocus, IPersistMessage* pPersistMessage,
                               LPMESSAGE* ppMessage, IMAPIMessageSite** ppMessageSite,
                               IMAPIViewContext** ppViewContext) = 0;
    virtual HRESULT CopyMessage(LPMAPIFOLDER pFolderDestination) = 0;
    virtual HRESULT MoveMessage(LPMAPIFOLDER pFolderDestination, IMAPIViewContext* pViewContext, LPCRECT prcPosRect) = 0;
    virtual HRESULT DeleteMessage(IMAPIViewContext* pViewContext, LPCRECT prcPosRect) = 0;
    virtual HRESULT SaveMessage() = 0;
    virtual HRESULT SubmitMessage(ULONG ulFlags) = 0;
    virtual HRESULT GetSiteStatus(ULONG* lpulStatus) = 0;
};
typedef IMAPIMessageSite* LPMAPIMESSAGESITE;

class IMAPIViewContext : public IUnknown {
public:
    virtual HRESULT GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) = 0;
    // Unlike IMAPIForm::Advise this returns no connection number, so there is no token with which
    // to remove one particular sink.
    virtual HRESULT SetAdviseSink(IMAPIViewAdviseSink* pmvns) = 0;
    virtual HRESULT ActivateNext(ULONG ulDir, LPCRECT prcPosRect) = 0;
    virtual HRESULT GetPrintSetup(ULONG ulFlags, LPVOID* lppFormPrintSetup) = 0;
    virtual HRESULT GetSaveStream(ULONG* pulFlags, ULONG* pulFormat, LPSTREAM* ppstm) = 0;
    virtual HRESULT GetViewStatus(ULONG* lpulStatus) = 0;
};
typedef IMAPIViewContext* LPMAPIVIEWCONTEXT;

class IMAPIViewAdviseSink : public IUnknown {
public:
    virtual HRESULT OnShutdown() = 0;
    virtual HRESULT OnNewMessage() = 0;
    virtual HRESULT OnPrint(ULONG dwPageNumber, HRESULT hrStatus) = 0;
    virtual HRESULT OnSubmitted() = 0;
    virtual HRESULT OnSaved() = 0;
};
typedef IMAPIViewAdviseSink* LPMAPIVIEWADVISESINK;
