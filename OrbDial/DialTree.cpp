/*
 * Shows the TAPI lines, their addresses and their calls as a tree and keeps track of which one is
 * selected. A notice on the TAPI thread goes through Marshal, which posts it; WindowProc hands it
 * to RunPosted, and the same notice method then runs again on the window's thread. An item's data
 * points to its object and the object's m_hItem points back, so both must be cleared together. A
 * call with an item is in m_held with one reference. The selection is guarded by m_mxSel and the
 * list of posts by m_mxPosted. Changes are passed on to the parent window as a posted WM_COMMAND.
 */
#include "DialTree.h"

#include "DialStatus.h"

#include <Util.h>

#include <afxstate.h>
#include <tapi.h>
#include <windows.h>

#ifndef RT_GROUP_ICON
#define RT_GROUP_ICON MAKEINTRESOURCE(14)
#endif

namespace {

// The icons of the fixed images, in image order.
const UINT kFixedIcons[CDialTree::FIXED_IMAGES] = {321, 313, 314, 309, 310, 311, 312, 315, 329, 317,
                                                   328, 325, 316, 326, 327, 332, 324, 319, 318, 320};

// A text from TAPI as an item shows it: at most MAX_ITEM_TEXT characters,
// control characters as spaces.
CString Shown(const CString& s) {
    CString out = s.GetLength() > CDialTree::MAX_ITEM_TEXT ? s.Left(CDialTree::MAX_ITEM_TEXT) : s;
    // The cast matters where char is signed: 0xE9 would be -23 there, count as below 0x20 and turn
    // into a space.
    for (int i = 0; i < out.GetLength(); ++i)
        if (static_cast<unsigned char>(out[i]) < 0x20) out.SetAt(i, ' ');
    return out;
}

// The first non-empty text wins, the caller's before the called party's and a name before its
// number. A call with only a called number and a displayable address shows the called number; one
// with no text at all gives an empty string.
CString CallDisplayName(const CDialCall* p) {
    const CString* names[] = {&p->m_strCallerIDName, &p->m_strCallerID,    &p->m_strCalledIDName,
                              &p->m_strCalledParty,  &p->m_strCalledID,    &p->m_strDisplayableAddress};
    for (const CString* s : names)
        if (!s->IsEmpty()) return *s;
    return CString();
}

// NULL when no instance exists, so callers test the result before using it.
CDialTapiApp* Dialer() { return CDialTapiApp::GetInstance(); }

HTREEITEM ItemOf(void* h) { return static_cast<HTREEITEM>(h); }

}  // namespace

CDialTree::CDialTree() : m_bShowAddresses(FALSE), m_pSelected(NULL), m_kindSelected(KIND_NONE) {
    m_images.Create(16, 16, ILC_MASK | ILC_COLOR32, FIXED_IMAGES, 0);
    // Each pass must add one image, because the IMG_ values are used directly as indexes into the
    // list. Icons of single lines come after these, from FIXED_IMAGES upwards.
    for (UINT id : kFixedIcons) {
        LPCSTR name = MAKEINTRESOURCE(id);
        HICON h = ::LoadIcon(AfxFindResourceHandle(name, RT_GROUP_ICON), name);
        if (h == NULL || m_images.Add(h) < 0) {
            // Keep the indexes right even without the icon.
            CBitmap blank;
            // A client DC of NULL is the screen's, so the blank bitmap gets the screen's colour
            // format.
            CClientDC dc(NULL);
            blank.CreateCompatibleBitmap(&dc, 16, 16);
            m_images.Add(&blank, RGB(0, 0, 0));
        }
    }
}

CDialTree::~CDialTree() {
    CDialTapiApp* pTapi = Dialer();
    // Another observer may have been registered since, and that one must stay. Unregistering comes
    // before the clean-up so that later notices no longer find this tree.
    if (pTapi && pTapi->GetObserver() == this) pTapi->SetObserver(NULL);
    DropPosted();
    // Calls may outlive the tree, so their item handles are cleared before the tree's references
    // go.
    for (CDialCall* pCall : m_held) {
        pCall->m_hItem = NULL;
        pCall->Release();
    }
    m_held.clear();
}

// ---------------------------------------------------------------------------
// Images and texts.

int CDialTree::AddressImage(const CDialAddr* pAddr) {
    // Bridged and monitored addresses can be busy through other stations, so the in-use count
    // decides. Other kinds add up their own calls: 0 active and 1 on hold give 1, hence the in-use
    // image.
    switch (pAddr->m_dwAddressSharing) {
    case LINEADDRESSSHARING_BRIDGEDEXCL:
    case LINEADDRESSSHARING_BRIDGEDNEW:
    case LINEADDRESSSHARING_BRIDGEDSHARED:
        return pAddr->m_dwNumInUse ? IMG_BRIDGED_INUSE : IMG_BRIDGED;
    case LINEADDRESSSHARING_MONITORED:
        return pAddr->m_dwNumInUse ? IMG_MONITORED_INUSE : IMG_MONITORED;
    default:
        return (pAddr->m_dwNumActiveCalls + pAddr->m_dwNumOnHoldCalls + pAddr->m_dwNumOnHoldPendCalls) != 0
                   ? IMG_PRIVATE_INUSE
                   : IMG_PRIVATE;
    }
}

// Expects a single state bit. A combination of bits matches no case and gets IMG_UNKNOWN, as does
// a state not listed.
int CDialTree::CallImage(DWORD s) {
    switch (s) {
    case LINECALLSTATE_IDLE:
    case LINECALLSTATE_DISCONNECTED: return IMG_IDLE;
    case LINECALLSTATE_OFFERING:
    case LINECALLSTATE_ACCEPTED: return IMG_OFFERING;
    case LINECALLSTATE_DIALTONE: return IMG_DIALTONE;
    case LINECALLSTATE_DIALING: return IMG_DIALING;
    case LINECALLSTATE_RINGBACK: return IMG_RINGBACK;
    case LINECALLSTATE_BUSY:
    case LINECALLSTATE_SPECIALINFO: return IMG_BUSY;
    case LINECALLSTATE_CONNECTED: return IMG_CONNECTED;
    case LINECALLSTATE_PROCEEDING: return IMG_PROCEEDING;
    case LINECALLSTATE_ONHOLD: return IMG_ONHOLD;
    case LINECALLSTATE_CONFERENCED: return IMG_CONFERENCED;
    case LINECALLSTATE_ONHOLDPENDCONF: return IMG_ONHOLDPENDCONF;
    case LINECALLSTATE_ONHOLDPENDTRANSFER: return IMG_ONHOLDPENDTRANSFER;
    default: return IMG_UNKNOWN;
    }
}

// Name "Office" with digits "12" gives "Office + 12", digits alone give "12", and with neither
// string 2071 is loaded. Shown comes last, so the length limit covers the joined text.
CString CDialTree::CallText(const CDialCall* pCall) {
    CString name = CallDisplayName(pCall);
    CString text = name;
    if (!pCall->m_strDigits.IsEmpty()) text = name.IsEmpty() ? pCall->m_strDigits : name + " + " + pCall->m_strDigits;
    if (text.IsEmpty()) text.LoadString(2071);
    return Shown(text);
}

// ---------------------------------------------------------------------------
// Hand-over from the TAPI thread.

BOOL CDialTree::Marshal(TREE_OP op, LPARAM lParam) {
    // TRUE means the notice has been dealt with and the caller must return. FALSE means this is
    // not the TAPI thread, or there is no CDialTapiApp, and the caller does the work itself. The
    // last argument of op is TRUE to do the work and FALSE only to give back what the post holds.
    CDialTapiApp* pTapi = Dialer();
    if (pTapi == NULL || !pTapi->IsTapiThread()) return FALSE;
    if (m_hWnd == NULL) {  // no window: nothing to show it in
        op(this, lParam, FALSE);
        return TRUE;
    }
    const WPARAM wParam = reinterpret_cast<WPARAM>(op);
    {
        // Recorded before posting, because the window's thread may handle the message before
        // PostMessage returns, and RunPosted ignores a message without an entry.
        std::lock_guard<std::mutex> lock(m_mxPosted);
        m_posted.insert({wParam, lParam});
    }
    if (::PostMessage(m_hWnd, WM_APP, wParam, lParam)) return TRUE;
    {
        std::lock_guard<std::mutex> lock(m_mxPosted);
        // Equal posts can be waiting at once, as when a call changes twice quickly. Erasing by
        // iterator removes one entry, where erasing by value would remove them all.
        auto it = m_posted.find({wParam, lParam});
        if (it != m_posted.end()) m_posted.erase(it);
    }
    op(this, lParam, FALSE);  // lets the body give back what was taken
    return TRUE;
}

BOOL CDialTree::RunPosted(WPARAM wParam, LPARAM lParam) {
    // Only what the tree posted runs: a WM_APP from elsewhere names no code.
    {
        std::lock_guard<std::mutex> lock(m_mxPosted);
        auto it = m_posted.find({wParam, lParam});
        if (it == m_posted.end()) return FALSE;
        m_posted.erase(it);
    }
    // Called after the lock is released, since op runs a whole notice method and m_mxPosted is not
    // recursive.
    reinterpret_cast<TREE_OP>(wParam)(this, lParam, TRUE);
    return TRUE;
}

void CDialTree::DoLineChanged(CDialTree* p, LPARAM, BOOL f) {
    if (f) p->OnSelectionChanged();
}
void CDialTree::DoAddressChanged(CDialTree* p, LPARAM l, BOOL f) {
    if (f) p->OnAddressChanged(reinterpret_cast<CDialAddr*>(l));
}
// Releases whether or not the work is done, so the AddRef in OnCallChanged is matched once on each
// path: run, failed post or dropped post.
void CDialTree::DoCallChanged(CDialTree* p, LPARAM l, BOOL f) {
    CDialCall* pCall = reinterpret_cast<CDialCall*>(l);
    if (f) p->OnCallChanged(pCall);
    pCall->Release();  // the reference taken for the post
}
void CDialTree::DoCallInfoChanged(CDialTree* p, LPARAM l, BOOL f) {
    if (f) p->OnCallInfoChanged(reinterpret_cast<CDialCall*>(l));
}
void CDialTree::DoLineRemoved(CDialTree* p, LPARAM l, BOOL f) {
    if (f) p->OnLineRemoved(reinterpret_cast<CDialLine*>(l));
}

void CDialTree::DropPosted() {
    // Posts the window will not see any more give back what they hold.
    std::multiset<std::pair<WPARAM, LPARAM>> posted;
    {
        // Once the entries are swapped out, a message still in the queue finds none and does
        // nothing, so no post is given back twice.
        std::lock_guard<std::mutex> lock(m_mxPosted);
        posted.swap(m_posted);
    }
    for (const auto& p : posted) reinterpret_cast<TREE_OP>(p.first)(this, p.second, FALSE);
}

LRESULT CDialTree::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // Swallowed even when RunPosted does not know it; the base class does not see WM_APP.
    if (message == WM_APP) {
        RunPosted(wParam, lParam);
        return 0;
    }
    if (message == WM_NCDESTROY) {
        // The base class goes first because it detaches m_hWnd. Later notices then take Marshal's
        // path without a window, and DropPosted clears what was still waiting.
        LRESULT r = CTreeCtrl::WindowProc(message, wParam, lParam);
        DropPosted();
        return r;
    }
    return CTreeCtrl::WindowProc(message, wParam, lParam);
}

// ---------------------------------------------------------------------------
// The observer's notices.

void CDialTree::OnLineChanged(CDialLine* pLine) {
    if (Marshal(&DoLineChanged, reinterpret_cast<LPARAM>(pLine))) return;
    OnSelectionChanged();
}

void CDialTree::OnAddressChanged(CDialAddr* pAddr) {
    if (pAddr == NULL) return;
    if (Marshal(&DoAddressChanged, reinterpret_cast<LPARAM>(pAddr))) return;
    // There is no item while addresses are hidden, but the parent is still told, since the state
    // behind the selection may have changed.
    if (pAddr->m_hItem && m_hWnd) {
        const int img = AddressImage(pAddr);
        SetItemImage(ItemOf(pAddr->m_hItem), img, img);
    }
    OnSelectionChanged();
}

// Leaves the tree item itself to the caller. The release may be the last one, so a caller that
// uses pCall afterwards needs its own reference. A second call for the same pCall releases
// nothing, because m_held no longer contains it.
void CDialTree::ForgetCall(CDialCall* pCall) {
    pCall->m_hItem = NULL;
    {
        std::lock_guard<std::mutex> lock(m_mxSel);
        if (m_pSelected == pCall) {
            m_pSelected = NULL;
            m_kindSelected = KIND_NONE;
        }
    }
    if (m_held.erase(pCall)) pCall->Release();
}

void CDialTree::OnCallChanged(CDialCall* pCall) {
    if (pCall == NULL) return;
    CDialTapiApp* pTapi = Dialer();
    if (pTapi && pTapi->IsTapiThread()) {
        // The reference must exist before the post, as the call could otherwise be gone when the
        // window's thread gets to it. DoCallChanged gives it back; if Marshal declines, it is
        // given back here.
        pCall->AddRef();
        if (!Marshal(&DoCallChanged, reinterpret_cast<LPARAM>(pCall))) pCall->Release();
        return;
    }
    if (m_hWnd == NULL) return;
    // An idle call leaves the tree, and one that never had an item needs no work.
    if (pCall->m_dwCallState == LINECALLSTATE_IDLE) {
        if (pCall->m_hItem) {
            HTREEITEM h = ItemOf(pCall->m_hItem);
            pCall->AddRef();  // alive through the selection notices of the deletion
            DeleteItem(h);
            ForgetCall(pCall);
            OnSelectionChanged();
            pCall->Release();
        }
        return;
    }
    // The parent is the address item when addresses are shown, else the line item. Without a
    // parent item the call stays out of the tree and unreferenced, and its next notice tries
    // again.
    if (pCall->m_hItem == NULL) {
        CDialLine* pLine = pCall->GetLine();
        void* hParent = NULL;
        if (pLine) {
            if (m_bShowAddresses) {
                CDialAddr* pAddr = dynamic_cast<CDialAddr*>(pLine->GetAddress(pCall->m_dwAddressID));
                hParent = pAddr ? pAddr->m_hItem : NULL;
            } else {
                hParent = pLine->m_hItem;
            }
        }
        if (hParent) {
            const int img = CallImage(pCall->m_dwCallState);
            HTREEITEM h = InsertItem(TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM, CallText(pCall), img,
                                     img, 0, 0, reinterpret_cast<LPARAM>(pCall), ItemOf(hParent), TVI_LAST);
            // Only a successful insert takes the reference, which keeps m_held and the items in
            // step.
            if (h) {
                pCall->m_hItem = h;
                pCall->AddRef();
                m_held.insert(pCall);
                Expand(ItemOf(hParent), TVE_EXPAND);
            }
        }
    }
    if (pCall->m_hItem) {
        const int img = CallImage(pCall->m_dwCallState);
        SetItemImage(ItemOf(pCall->m_hItem), img, img);
        OnSelectionChanged();
    }
}

void CDialTree::OnCallInfoChanged(CDialCall* pCall) {
    if (pCall == NULL) return;
    if (Marshal(&DoCallInfoChanged, reinterpret_cast<LPARAM>(pCall))) return;
    // A call without an item loses nothing here, because its text is built when the item is
    // inserted.
    if (pCall->m_hItem && m_hWnd) SetItemText(ItemOf(pCall->m_hItem), CallText(pCall));
}

void CDialTree::OnLineRemoved(CDialLine* pLine) {
    if (pLine == NULL) return;
    if (Marshal(&DoLineRemoved, reinterpret_cast<LPARAM>(pLine))) return;
    if (pLine->m_hItem == NULL || m_hWnd == NULL) return;
    // Cleared before the deletion, so that the selection notices it causes do not go back to the
    // removed line as the old selection.
    if (GetSelectedLine(FALSE) == pLine) SetSelected(NULL, KIND_NONE);
    // The line's calls and addresses lose their items with it.
    std::set<CDialCall*> calls;
    // Collected first because ForgetCall erases from m_held, which must not happen while looping
    // over it. The extra references keep the calls alive until their handles are cleared.
    for (CDialCall* pCall : m_held)
        if (pCall->GetLine() == pLine) calls.insert(pCall);
    for (CDialCall* pCall : calls) pCall->AddRef();
    // The control deletes the child items too, so the handles of the addresses and calls below are
    // stale from here on.
    DeleteItem(ItemOf(pLine->m_hItem));
    pLine->m_hItem = NULL;
    for (int a = 0; a < pLine->GetAddressCount(); ++a)
        if (CDialAddr* pAddr = dynamic_cast<CDialAddr*>(pLine->GetAddress(DWORD(a)))) pAddr->m_hItem = NULL;
    for (CDialCall* pCall : calls) {
        ForgetCall(pCall);
        pCall->Release();
    }
    BOOL bNone;
    {
        std::lock_guard<std::mutex> lock(m_mxSel);
        bNone = m_pSelected == NULL;
    }
    // If the deletion moved the selection to another item, OnSelChanged has already told the
    // parent.
    if (bNone) OnSelectionChanged();
}

void CDialTree::OnSelectionChanged() {
    if (m_hWnd == NULL) return;
    HWND hParent = ::GetParent(m_hWnd);
    // Posted, not sent, so the parent reacts after the current tree change is finished. The
    // message carries the control's id with notification code 0.
    if (hParent) ::PostMessage(hParent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(), 0), 0);
}

// ---------------------------------------------------------------------------
// The selection.

void CDialTree::SetSelected(void* pObject, Kind kind) {
    // Pointer and kind change under one lock, and a NULL pointer always goes with KIND_NONE.
    // LineOf casts by kind, so a mismatched pair would read the wrong type.
    std::lock_guard<std::mutex> lock(m_mxSel);
    m_pSelected = pObject;
    m_kindSelected = pObject ? kind : KIND_NONE;
}

CDialLine* CDialTree::LineOf(void* pObject, Kind kind) {
    switch (kind) {
    case KIND_LINE: return static_cast<CDialLine*>(pObject);
    case KIND_ADDR: return static_cast<CDialAddr*>(pObject)->GetLine();
    case KIND_CALL: return static_cast<CDialCall*>(pObject)->GetLine();
    default: return NULL;
    }
}

// Counts the parents. With addresses shown, a call has two (address and line) and an address one;
// without them, a call has one. The result is right only while m_bShowAddresses has the value the
// tree was filled with.
CDialTree::Kind CDialTree::KindOf(HTREEITEM hItem) {
    if (hItem == NULL) return KIND_NONE;
    int depth = 0;
    for (HTREEITEM h = GetParentItem(hItem); h; h = GetParentItem(h)) ++depth;
    if (depth == 0) return KIND_LINE;
    if (m_bShowAddresses) return depth == 1 ? KIND_ADDR : KIND_CALL;
    return KIND_CALL;
}

// Without fExact, a selected address or call answers with its line.
CDialLine* CDialTree::GetSelectedLine(BOOL fExact) {
    std::lock_guard<std::mutex> lock(m_mxSel);
    if (m_kindSelected == KIND_LINE) return static_cast<CDialLine*>(m_pSelected);
    if (fExact) return NULL;
    return LineOf(m_pSelected, m_kindSelected);
}

CDialAddr* CDialTree::GetSelectedAddress(BOOL fExact) {
    {
        // The lock ends with this block because GetSelectedLine below takes the same non-recursive
        // mutex.
        std::lock_guard<std::mutex> lock(m_mxSel);
        if (m_kindSelected == KIND_ADDR) return static_cast<CDialAddr*>(m_pSelected);
    }
    if (fExact) return NULL;
    CDialLine* pLine = GetSelectedLine(FALSE);
    return pLine ? pLine->GetSingleAddress() : NULL;
}

CDialCall* CDialTree::GetSelectedCall(BOOL fExact) {
    {
        std::lock_guard<std::mutex> lock(m_mxSel);
        if (m_kindSelected == KIND_CALL) return static_cast<CDialCall*>(m_pSelected);
    }
    if (fExact) return NULL;
    // With no call item selected, the active call of the selected line stands in, and NULL if it
    // has none.
    CDialLine* pLine = GetSelectedLine(FALSE);
    return pLine ? pLine->FindActiveCall() : NULL;
}

CDialStatus* CDialTree::GetSelectedStatusPanel() {
    CDialLine* pLine = GetSelectedLine(FALSE);
    return pLine ? pLine->m_pDialStatus : NULL;
}

int CDialTree::GetHeldCallCount() { return static_cast<int>(m_held.size()); }

BOOL CDialTree::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    if (message == WM_NOTIFY && lParam) {
        NMHDR* pHdr = reinterpret_cast<NMHDR*>(lParam);
        if (pHdr->hwndFrom == m_hWnd) {
            if (pHdr->code == TVN_SELCHANGED) {
                OnSelChanged(reinterpret_cast<NMTREEVIEW*>(lParam));
                if (pResult) *pResult = 0;
                return TRUE;
            }
            if (pHdr->code == TVN_ITEMEXPANDED) {
                NMTREEVIEW* pNM = reinterpret_cast<NMTREEVIEW*>(lParam);
                // Undoes a collapse, so items stay open. TVE_COLLAPSE is 1 and TVE_EXPAND is 2, so
                // a notice of the new expansion fails this test and cannot loop. ValidateRect then
                // drops the pending repaint.
                if ((pNM->action & TVE_COLLAPSE) && pNM->action != TVE_EXPAND) {
                    Expand(pNM->itemNew.hItem, TVE_EXPAND);
                    ::ValidateRect(m_hWnd, NULL);
                }
                if (pResult) *pResult = 0;
                return TRUE;
            }
        }
    }
    return CTreeCtrl::OnChildNotify(message, wParam, lParam, pResult);
}

void CDialTree::OnSelChanged(NMTREEVIEW* pNM) {
    void* pOld;
    Kind kindOld;
    {
        // Copied before SetSelected overwrites them, as the old line is needed below.
        std::lock_guard<std::mutex> lock(m_mxSel);
        pOld = m_pSelected;
        kindOld = m_kindSelected;
    }
    HTREEITEM hNew = pNM ? pNM->itemNew.hItem : GetSelectedItem();
    void* pNew = hNew ? reinterpret_cast<void*>(GetItemData(hNew)) : NULL;
    SetSelected(pNew, KindOf(hNew));
    if (pOld) {
        CDialLine* pOldLine = LineOf(pOld, kindOld);
        // Compares lines, not items: moving from a line to one of its own calls keeps the status
        // panel active, while moving to another line deactivates it.
        if (pOldLine && pOldLine != GetSelectedLine(FALSE) && pOldLine->m_pDialStatus) {
            DebugTrace("CDialTree::OnSelChanged() - Disable old status display");
            pOldLine->m_pDialStatus->Deactivate();
        }
    }
    OnSelectionChanged();
}

// ---------------------------------------------------------------------------
// Filling and clearing.

HTREEITEM CDialTree::InsertLine(CDialLine* pLine) {
    int img = IMG_LINE;
    HICON hIcon = NULL;
    LONG r = ReportTapiError(__FILE__, __LINE__, "lineGetIcon( m_dwDeviceID, NULL, &hicon )",
                             ::lineGetIcon(pLine->m_dwDeviceID, NULL, &hIcon));
    // If TAPI has no icon or the list cannot take it, the line keeps IMG_LINE.
    if (r == 0 && hIcon) {
        const int n = m_images.Add(hIcon);
        if (n >= 0) img = n;
    }
    HTREEITEM h = InsertItem(TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM, Shown(pLine->GetName()), img,
                             img, 0, 0, reinterpret_cast<LPARAM>(pLine), TVI_ROOT, TVI_LAST);
    pLine->m_hItem = h;
    return h;
}

void CDialTree::Fill(const char* szLineName, int nVolume) {
    CDialTapiApp* pTapi = Dialer();
    if (m_hWnd == NULL) return;
    // Drawing is off while items are added and must be switched on again at the end, so no return
    // may come in between.
    SendMessage(WM_SETREDRAW, FALSE);
    SetImageList(&m_images, TVSIL_NORMAL);
    HTREEITEM hSelect = NULL;
    const int nLines = pTapi ? pTapi->GetLineCount() : 0;
    for (int i = 0; i < nLines; ++i) {
        CDialLine* pLine = pTapi->GetLine(i);
        // Lines that are not open get no item.
        if (pLine == NULL || pLine->m_hLine == 0) continue;
        HTREEITEM hLine = InsertLine(pLine);
        if (hLine == NULL) continue;
        // The first line shown is the default and a line named szLineName replaces it. The saved
        // volume goes only to that line, and only if it has a phone.
        if (hSelect == NULL) hSelect = hLine;
        if (szLineName && pLine->GetName() == szLineName) {
            hSelect = hLine;
            if (pLine->HasPhone()) pLine->SetSpeakerVolume(static_cast<DWORD>(nVolume));
        }
        if (m_bShowAddresses) {
            for (int a = 0; a < pLine->GetAddressCount(); ++a) {
                CDialAddr* pAddr = dynamic_cast<CDialAddr*>(pLine->GetAddress(DWORD(a)));
                if (pAddr == NULL) continue;
                // Both updates come before the insert, which reads the address text and the call
                // counts for its image.
                pAddr->InitialUpdate();
                pAddr->UpdateStatus();
                const int img = AddressImage(pAddr);
                pAddr->m_hItem = InsertItem(TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM,
                                            Shown(pAddr->m_strAddress), img, img, 0, 0,
                                            reinterpret_cast<LPARAM>(pAddr), hLine, TVI_LAST);
            }
        }
        // The calls the line has now (they report to OnCallChanged).
        CDialCall* pCalls[2] = {pLine->FindActiveCall(), pLine->GetCall()};
        // Both entries may be the same call. The first pass gives it an item, so the m_hItem test
        // skips the second. UpdateStatus comes first because OnCallChanged decides by
        // m_dwCallState.
        for (CDialCall* pCall : pCalls)
            if (pCall && pCall->m_hItem == NULL) {
                pCall->UpdateStatus();
                OnCallChanged(pCall);
            }
        Expand(hLine, TVE_EXPAND);
    }
    if (hSelect == NULL) hSelect = GetRootItem();
    // Selecting the item raises TVN_SELCHANGED, through which OnSelChanged records the selection.
    if (hSelect) Select(hSelect, TVGN_CARET);
    SendMessage(WM_SETREDRAW, TRUE);
    Invalidate();
}

void CDialTree::Clear() {
    DebugTrace("CDialTree::Clear()");
    if (m_hWnd) SendMessage(WM_SETREDRAW, FALSE);
    // With no old selection, the notices during the deletion do not touch a former line. They may
    // select items still present, so the selection is cleared again afterwards.
    SetSelected(NULL, KIND_NONE);
    if (m_hWnd) DeleteAllItems();
    SetSelected(NULL, KIND_NONE);
    if (CDialTapiApp* pTapi = Dialer()) {
        for (int i = 0; i < pTapi->GetLineCount(); ++i) {
            CDialLine* pLine = pTapi->GetLine(i);
            if (pLine == NULL) continue;
            pLine->m_hItem = NULL;
            for (int a = 0; a < pLine->GetAddressCount(); ++a)
                if (CDialAddr* pAddr = dynamic_cast<CDialAddr*>(pLine->GetAddress(DWORD(a)))) pAddr->m_hItem = NULL;
        }
    }
    std::set<CDialCall*> held;
    // Swapped out first, so m_held is already empty while the references are released.
    held.swap(m_held);
    for (CDialCall* pCall : held) {
        pCall->m_hItem = NULL;
        pCall->Release();
    }
    // Removes the line icons that Fill adds anew each time. Going down from the end keeps the
    // remaining indexes valid: with two extra icons, FIXED_IMAGES + 1 goes first, then
    // FIXED_IMAGES.
    for (int n = m_images.GetImageCount() - 1; n >= FIXED_IMAGES; --n) m_images.Remove(n);
    if (m_hWnd) {
        SendMessage(WM_SETREDRAW, TRUE);
        Invalidate();
    }
}
