// CDialTree: the dial dialog's tree of the open lines, optionally their
// addresses, and the calls on them with an icon for each state. It is the
// dialer's observer: the TAPI objects report their changes to it (on the
// TAPI thread they are posted to the tree window), and the selection in it
// is the current line, address and call of the program.
#pragma once

#include <afxcmn.h>
#include <afxwin.h>

#include "DialTapi.h"

#include <mutex>
#include <set>
#include <utility>

class CDialTree : public CTreeCtrl, public IDialObserver {
public:
    enum { IDC_TREE = 1140, FIXED_IMAGES = 20 };
    // Fixed images (the first 20 of the image list).
    enum {
        IMG_LINE = 0,
        IMG_PRIVATE = 1,
        IMG_PRIVATE_INUSE = 2,
        IMG_BRIDGED = 3,
        IMG_BRIDGED_INUSE = 4,
        IMG_MONITORED = 5,
        IMG_MONITORED_INUSE = 6,
        IMG_BUSY = 7,
        IMG_RINGBACK = 8,
        IMG_CONNECTED = 9,
        IMG_PROCEEDING = 10,
        IMG_ONHOLD = 11,
        IMG_CONFERENCED = 12,
        IMG_ONHOLDPENDCONF = 13,
        IMG_ONHOLDPENDTRANSFER = 14,
        IMG_UNKNOWN = 15,
        IMG_OFFERING = 16,
        IMG_DIALTONE = 17,
        IMG_DIALING = 18,
        IMG_IDLE = 19,
    };
    // Longest item text taken from TAPI.
    enum { MAX_ITEM_TEXT = 259 };

    CDialTree();
    ~CDialTree() override;

    // IDialObserver. The first four may come on the TAPI thread.
    void OnLineChanged(CDialLine* pLine);
    void OnAddressChanged(CDialAddr* pAddr) override;
    void OnCallChanged(CDialCall* pCall) override;
    void OnCallInfoChanged(CDialCall* pCall) override;
    void OnLineRemoved(CDialLine* pLine) override;
    void OnSelectionChanged() override;
    CDialLine* GetSelectedLine(BOOL fExact) override;
    CDialAddr* GetSelectedAddress(BOOL fExact) override;
    CDialCall* GetSelectedCall(BOOL fExact) override;
    // The call-screening status object of the selected line, or NULL.
    CDialStatus* GetSelectedStatusPanel();
    void Fill(const char* szLineName, int nVolume) override;
    void Clear() override;

    void SetShowAddresses(BOOL bShow) { m_bShowAddresses = bShow; }
    BOOL GetShowAddresses() const { return m_bShowAddresses; }
    CImageList& GetImages() { return m_images; }
    // Calls the tree holds a reference on (those with an item).
    int GetHeldCallCount();

    static int AddressImage(const CDialAddr* pAddr);
    static int CallImage(DWORD dwCallState);
    // The text of a call's item: the display name, " + " and the digits
    // typed; string 2071 when both are empty.
    static CString CallText(const CDialCall* pCall);

    // The operations posted from the TAPI thread.
    typedef void (*TREE_OP)(CDialTree* pTree, LPARAM lParam, BOOL fRelease);

protected:
    enum Kind { KIND_NONE = 0, KIND_LINE, KIND_ADDR, KIND_CALL };

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;
    void OnSelChanged(NMTREEVIEW* pNM);

    // Posts op(object) to the tree window when on the TAPI thread; TRUE when
    // posted (the caller does nothing more).
    BOOL Marshal(TREE_OP op, LPARAM lParam);
    BOOL RunPosted(WPARAM wParam, LPARAM lParam);
    void DropPosted();
    Kind KindOf(HTREEITEM hItem);
    void SetSelected(void* pObject, Kind kind);
    static CDialLine* LineOf(void* pObject, Kind kind);
    HTREEITEM InsertLine(CDialLine* pLine);
    void ForgetCall(CDialCall* pCall);

    CImageList m_images;
    BOOL m_bShowAddresses;

    std::mutex m_mxSel;  // the selection is read from other threads
    void* m_pSelected;
    Kind m_kindSelected;

    std::mutex m_mxPosted;
    std::multiset<std::pair<WPARAM, LPARAM>> m_posted;
    std::set<CDialCall*> m_held;  // user-interface thread only

public:
    // Bodies of the posted operations.
    static void DoLineChanged(CDialTree* p, LPARAM l, BOOL f);
    static void DoAddressChanged(CDialTree* p, LPARAM l, BOOL f);
    static void DoCallChanged(CDialTree* p, LPARAM l, BOOL f);
    static void DoCallInfoChanged(CDialTree* p, LPARAM l, BOOL f);
    static void DoLineRemoved(CDialTree* p, LPARAM l, BOOL f);
};
