// The mail client's extension interfaces: the extension object an add-in
// exports (IExchExt with commands and user events) and the client's
// callback (IExchExtCallback).
#pragma once

#include "mapix.h"
#include "objbase.h"

// QueryButtonInfo needs only a pointer to it, so this declaration spares users of the header the
// tool bar definitions.
struct _TBBUTTON;  // platform/afx's tool-bar button

extern const IID IID_IExchExt;
extern const IID IID_IExchExtCommands;
extern const IID IID_IExchExtUserEvents;
extern const IID IID_IExchExtCallback;

// Contexts of IExchExt::Install.
#define EECONTEXT_SESSION 0x00000001u
// Contexts are consecutive numbers, not bits: 3 is the remote viewer, not session and viewer
// together. Compare them with ==, never with &.
#define EECONTEXT_VIEWER 0x00000002u
#define EECONTEXT_REMOTEVIEWER 0x00000003u
#define EECONTEXT_SEARCHVIEWER 0x00000004u
#define EECONTEXT_ADDRBOOK 0x00000005u
#define EECONTEXT_SENDNOTEMESSAGE 0x00000006u
#define EECONTEXT_READNOTEMESSAGE 0x00000007u
#define EECONTEXT_SENDPOSTMESSAGE 0x00000008u
#define EECONTEXT_READPOSTMESSAGE 0x00000009u
#define EECONTEXT_READREPORTMESSAGE 0x0000000Au
#define EECONTEXT_SENDRESENDMESSAGE 0x0000000Bu
#define EECONTEXT_PROPERTYSHEETS 0x0000000Cu
#define EECONTEXT_ADVANCEDCRITERIA 0x0000000Du
#define EECONTEXT_TASK 0x0000000Eu

#define EE_MODAL 0x00000040u

// IExchExtCallback::GetVersion.
#define EECBGV_GETBUILDVERSION 0x00000001u
#define EECBGV_GETACTUALVERSION 0x00000002u
#define EECBGV_GETVIRTUALVERSION 0x00000004u
#define EECBGV_BUILDVERSION_MAJOR 0x000d0000u
// Keeps the upper 16 bits, where the major number sits: 0x000D1234 & 0xFFFF0000 gives 0x000D0000,
// which equals EECBGV_BUILDVERSION_MAJOR.
#define EECBGV_BUILDVERSION_MAJOR_MASK 0xFFFF0000u

// IExchExtCommands::QueryHelpText.
#define EECQHT_STATUS 0x00000001u
#define EECQHT_TOOLTIP 0x00000002u

// Tool bars.
#define EETBID_STANDARD 0x00000001u

// One tool bar in the array given to InstallCommands, whose ctbe is the number of entries.
typedef struct TBENTRY {
    HWND hwnd;
    ULONG tbid;
    ULONG ulFlags;
    UINT itbbBase;
} TBENTRY, *LPTBENTRY;

// What the client offers to an extension. Add-ins are built separately and call through the
// virtual table, so the order and signatures of the methods are a binary contract: inserting or
// moving one would send existing add-ins to the wrong method. The same holds for the interfaces
// below.
class IExchExtCallback : public IUnknown {
public:
    virtual HRESULT GetVersion(ULONG* lpulVersion, ULONG ulFlags) = 0;
    virtual HRESULT GetWindow(HWND* lphwnd) = 0;
    virtual HRESULT GetMenu(HMENU* lphmenu) = 0;
    virtual HRESULT GetToolbar(ULONG tbid, HWND* lphwndTb) = 0;
    virtual HRESULT GetSession(LPMAPISESSION* lppses, LPADRBOOK* lppab) = 0;
    virtual HRESULT GetObject(LPMDB* lppmdb, LPMAPIPROP* lppmp) = 0;
    virtual HRESULT GetSelectionCount(ULONG* lpceid) = 0;
    // ieid counts from 0 up to one less than the result of GetSelectionCount. The message class is
    // written into the caller's buffer, whose size is cbMsgClass.
    virtual HRESULT GetSelectionItem(ULONG ieid, ULONG* lpcbEid, LPENTRYID* lppeid, ULONG* lpulType,
                                     LPSTR lpszMsgClass, ULONG cbMsgClass, ULONG* lpulMsgFlags, ULONG ulFlags) = 0;
    virtual HRESULT GetMenuPos(ULONG cmdid, HMENU* lphmenu, ULONG* lpmposMin, ULONG* lpmposMax, ULONG ulFlags) = 0;
    virtual HRESULT GetSharedExtsDir(LPSTR lpszDir, ULONG cchDir, ULONG ulFlags) = 0;
    virtual HRESULT GetRecipients(LPADRLIST* lppal) = 0;
    virtual HRESULT SetRecipients(LPADRLIST lpal) = 0;
    virtual HRESULT GetNewMessageSite(ULONG fComposeInFolder, LPMAPIFOLDER pfldFocus, LPUNKNOWN ppermsg,
                                      LPMESSAGE* ppmsg, LPUNKNOWN* ppmms, LPUNKNOWN* ppmvc, ULONG ulFlags) = 0;
    virtual HRESULT RegisterModeless(LPUNKNOWN peemcl, ULONG_PTR hwnd) = 0;
    virtual HRESULT ChooseFolder(LPMAPIFOLDER* lppfld) = 0;
};
typedef IExchExtCallback* LPEXCHEXTCALLBACK;

class IExchExt : public IUnknown {
public:
    // An extension declines a context by returning S_FALSE, which SUCCEEDED accepts as well, so
    // the client has to compare with S_OK.
    virtual HRESULT Install(LPEXCHEXTCALLBACK lpExchangeCallback, ULONG mcontext, ULONG ulFlags) = 0;
};
typedef IExchExt* LPEXCHEXT;

class IExchExtCommands : public IUnknown {
public:
    // cmdidBase goes in and out: an extension takes its ids from there and advances it, so with
    // 100 on entry and three commands it leaves 103 for the next extension.
    virtual HRESULT InstallCommands(LPEXCHEXTCALLBACK lpExchangeCallback, HWND hWnd, HMENU hMenu, UINT* cmdidBase,
                                    LPTBENTRY lptbeArray, UINT ctbe, ULONG ulFlags) = 0;
    virtual void InitMenu(LPEXCHEXTCALLBACK lpExchangeCallback) = 0;
    // Ids are those handed out by InstallCommands; S_FALSE says that the command is not this
    // extension's, so the client can go on looking.
    virtual HRESULT DoCommand(LPEXCHEXTCALLBACK lpExchangeCallback, UINT cmdid) = 0;
    virtual HRESULT Help(LPEXCHEXTCALLBACK lpExchangeCallback, UINT cmdid) = 0;
    virtual HRESULT QueryHelpText(UINT cmdid, ULONG ulFlags, LPSTR sz, UINT cch) = 0;
    virtual HRESULT QueryButtonInfo(ULONG tbid, UINT itbb, struct _TBBUTTON* ptbb, LPSTR lpsz, UINT cch,
                                    ULONG ulFlags) = 0;
    virtual HRESULT ResetToolbar(ULONG tbid, ULONG ulFlags) = 0;
};
typedef IExchExtCommands* LPEXCHEXTCOMMANDS;

// These calls return nothing, so an extension can neither refuse nor report a failure. They carry
// no details either; it asks the callback for the current selection or object.
class IExchExtUserEvents : public IUnknown {
public:
    virtual void OnSelectionChange(LPEXCHEXTCALLBACK lpExchangeCallback) = 0;
    virtual void OnObjectChange(LPEXCHEXTCALLBACK lpExchangeCallback) = 0;
};
typedef IExchExtUserEvents* LPEXCHEXTUSEREVENTS;

// The entry point an extension library exports by name.
typedef LPEXCHEXT (*LPFNEXCHEXTENTRY)();
