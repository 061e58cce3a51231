// Send File, Receive File, Receive File Name and the File Transfer progress
// dialog with its transfer status.
#include "FileXferDlg.h"

#include "DataStrings.h"
#include "MainFrm.h"
#include "ModaraApp.h"

#include "ntx_kernel_ext.h"

#include <afxdlgs.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <vector>

// Collects the user's protocol and file choices, then runs a transfer and shows its progress. The
// Send and Receive dialogs store their choices in the shared connection controller, where the File
// Transfer dialog finds them. That modeless dialog starts the transfer from a one-shot timer, and
// the timer handler does not return until the engine has finished. Meanwhile the engine's abort
// test dispatches window messages, so the progress timer and the Abort button still work. Ending
// clears the controller's running flag, destroys the window and, outside host mode, posts the
// result to the owner window.
const char* const g_szProtocolNames[8] = {"Zmodem", "Xmodem", "Xmodem1K", "Xmodem1KG",
                                          "Ymodem", "YmodemG", "Kermit", "ASCII"};

namespace {

// Control ids need to be unique within one dialog, not across this list: 1031 is both the protocol
// box of Send File and the total-remaining field of File Transfer. Lookups therefore have to go
// through the dialog that owns the control.
enum {
    IDC_SEND_PROTOCOL = 1031,
    IDC_SEND_SETTING = 1032,
    IDC_SEND_REMOVE = 1034,
    IDC_SEND_REMOVEALL = 1035,
    IDC_SEND_NAME = 1036,
    IDC_SEND_BROWSE = 1037,
    IDC_SEND_ADD = 1038,
    IDC_SEND_LIST = 1044,
    IDC_RECV_FOLDER = 1043,
    IDC_RECV_BROWSE = 1045,
    IDC_RECV_PROTOCOL = 1046,
    IDC_RECV_SETTING = 1047,
    IDC_RECV_SCAN = 1159,
    IDC_NAME_FOLDER = 1128,
    IDC_NAME_EDIT = 1129,
    // File Transfer
    IDC_XF_PROTOCOL = 1021,
    IDC_XF_FILE = 1022,
    IDC_XF_OPERATION = 1023,
    IDC_XF_PROGRESS = 1024,
    IDC_XF_PERCENT = 1025,
    IDC_XF_ELAPSED = 1026,
    IDC_XF_RATE = 1027,
    IDC_XF_REMAIN_SEND = 1028,
    IDC_XF_ERRORS = 1029,
    IDC_XF_TOTAL_ELAPSED = 1030,
    IDC_XF_TOTAL_REMAIN = 1031,
    IDC_XF_XMODEM_NOTE = 1040,
    IDC_XF_REMAIN_LABEL1 = 2001,
    IDC_XF_TOTAL_ELAPSED_LABEL = 2002,
    IDC_XF_TOTAL_REMAIN_LABEL = 2003,
    IDC_XF_REMAIN_LABEL2 = 2004,
    IDC_XF_REMAIN_RECV = 2005,
    IDC_XF_PERCENT_LABEL = 61280,
};

// Buffers built from this limit add one byte for the terminating zero.
const int kNameMax = 260;
// Size of the stack array in OnRemove, and so the largest number of entries one press of Remove
// takes out.
const int kRemoveAtOnce = 128;
// This is the room for a whole multiple selection in the browse dialog, not for one path.
const int kBrowseBuffer = 1024;

// Writes the bell directly to descriptor 2, and just when that is a terminal, so that redirected
// error output gets no control characters.
void DefaultBeep() {
    if (isatty(2)) {
        ssize_t r = write(2, "\a", 1);
        (void)r;
    }
}
// Not null at any time: it starts with the default and SetXferBeepHook replaces null by the
// default. OnCancel relies on this and calls it without a test.
XferBeepHook g_beep = &DefaultBeep;

// Gives NtxTime the argument-free form that m_pfnNow needs.
time_t ProcessClockNow() { return NtxTime(nullptr); }

// Adds the names in protocol order, so that the position in the box equals the protocol index. The
// handlers pass GetCurSel straight to SetProtocol, so a sorted combo box would select the wrong
// protocol. An index out of range selects Zmodem.
void FillProtocols(CComboBox& combo, int current) {
    combo.ResetContent();
    for (const char* name : g_szProtocolNames) combo.AddString(name);
    combo.SetCurSel(current >= PROTO_ZMODEM && current <= PROTO_ASCII ? current : PROTO_ZMODEM);
}

// Follows symbolic links, so a link to a file passes while a directory or device does not. OnAdd
// needs this before fopen, because opening a directory for reading can succeed.
bool IsRegularFile(const char* path) {
    struct stat st{};
    return ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// A name the send list can carry: its entries are separated by blanks and
// may be patterns, so a blank or a pattern character would send another file.
bool FitsSendList(const CString& path) {
    for (int i = 0; i < path.GetLength(); ++i) {
        // Without the cast, bytes above 127 would be negative where char is signed and would fail
        // the blank test. With it a UTF-8 name such as C3 A9 passes, while tabs and line ends are
        // still refused.
        unsigned char c = static_cast<unsigned char>(path[i]);
        if (c <= ' ' || c == '*' || c == '?' || c == 127) return false;
    }
    return !path.IsEmpty();
}

// Gives an empty string while there is no application object.
CString DownloadFolder() {
    CModaraApp* app = GetModaraApp();
    return app ? CString(app->m_szDownloadFolder) : CString();
}

// A control of the dialog through its wrapper class for one use (the
// window layer hands out plain CWnd objects for dialog items).
template <class T>
class CItem {
public:
    // A missing parent or control leaves the wrapper empty instead of failing, so users test it
    // with operator bool before they use it.
    CItem(const CWnd* parent, int id) {
        HWND h = parent && parent->m_hWnd ? ::GetDlgItem(parent->m_hWnd, id) : NULL;
        if (h) m_w.Attach(h);
    }
    // The handle must be given back here: the destructor of an attached CWnd destroys its window,
    // which would remove the control from the dialog.
    ~CItem() {
        if (m_w.m_hWnd) m_w.Detach();
    }
    // A copy would hold the same handle twice, and both copies would try to release it.
    CItem(const CItem&) = delete;
    CItem& operator=(const CItem&) = delete;
    T* operator->() { return &m_w; }
    T& operator*() { return m_w; }
    explicit operator bool() const { return m_w.m_hWnd != NULL; }

private:
    T m_w;
};

}  // namespace

// Returns the previous hook so that a caller can put it back later.
XferBeepHook SetXferBeepHook(XferBeepHook hook) {
    XferBeepHook old = g_beep;
    g_beep = hook ? hook : &DefaultBeep;
    return old;
}

// Hours are not wrapped at a day and may take more than two digits: 3725 gives 01:02:05 and 360000
// gives 100:00:00.
CString FormatTransferTime(long long seconds) {
    if (seconds < 0) seconds = 0;
    CString s;
    s.Format("%02lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return s;
}

// ---------------------------------------------------------------------------
// Send File

BEGIN_MESSAGE_MAP(CSendFileDlg, CDialog)
    ON_BN_CLICKED(IDC_SEND_BROWSE, OnBrowse)
    ON_BN_CLICKED(IDC_SEND_ADD, OnAdd)
    ON_BN_CLICKED(IDC_SEND_REMOVE, OnRemove)
    ON_BN_CLICKED(IDC_SEND_REMOVEALL, OnRemoveAll)
    ON_BN_CLICKED(IDC_SEND_SETTING, OnSetting)
    ON_CBN_SELCHANGE(IDC_SEND_PROTOCOL, OnProtocolChange)
END_MESSAGE_MAP()

CSendFileDlg::CSendFileDlg(CWnd* pParent, CConnectionController* controller)
    : CDialog(IDD_SEND_FILE, pParent), m_ProtocolSheet(""), m_c(*controller) {}

void CSendFileDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_CBString(pDX, IDC_SEND_PROTOCOL, m_strProtocol);
}

// The base call runs the data exchange while the combo box is not yet filled. The protocol text is
// therefore read back after filling, so that m_strProtocol agrees with the selection.
BOOL CSendFileDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    CItem<CComboBox> combo(this, IDC_SEND_PROTOCOL);
    if (combo) {
        FillProtocols(*combo, m_c.m_nProtocol);
        combo->GetLBText(combo->GetCurSel(), m_strProtocol);
    }
    if (CWnd* setting = GetDlgItem(IDC_SEND_SETTING)) setting->EnableWindow(!IsXmodemFamily(m_c.m_nProtocol));
    SetDlgItemText(IDC_SEND_NAME, "");
    return TRUE;
}

// The choice goes to the controller at once, not at OK, so cancelling the dialog does not take it
// back. OnSetting depends on this, since it opens the sheet for the controller's protocol.
void CSendFileDlg::OnProtocolChange() {
    CItem<CComboBox> combo(this, IDC_SEND_PROTOCOL);
    int index = combo ? combo->GetCurSel() : -1;
    // Also covers the -1 of a missing combo box, so the GetLBText call below needs no test of its
    // own.
    if (index < PROTO_ZMODEM || index > PROTO_ASCII) return;
    m_c.SetProtocol(index);
    combo->GetLBText(index, m_strProtocol);
    if (CWnd* setting = GetDlgItem(IDC_SEND_SETTING)) setting->EnableWindow(!IsXmodemFamily(index));
}

void CSendFileDlg::OnSetting() { m_ProtocolSheet.RunFor(m_c.m_nProtocol, m_c.m_Options); }

// A list box does not work out its horizontal scroll range itself, so the widest text so far is
// kept in m_nExtent. The range grows here and goes back to zero in OnRemoveAll; removing single
// entries leaves it as it is.
void CSendFileDlg::AddToList(const CString& path) {
    CItem<CListBox> list(this, IDC_SEND_LIST);
    if (!list) return;
    list->AddString(path);
    CClientDC dc(&*list);
    int cx = dc.GetTextExtent(path).cx;
    if (cx > m_nExtent) {
        m_nExtent = cx;
        list->SendMessage(LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(m_nExtent));
    }
}

void CSendFileDlg::OnAdd() {
    CString name;
    GetDlgItemText(IDC_SEND_NAME, name);
    if (name.GetLength() > kNameMax) name = name.Left(kNameMax);
    // The trial open checks that the file can be read now. A directory, a missing file and an
    // unreadable one all end in the same message, and the typed name stays in the field for
    // correction.
    std::FILE* f = IsRegularFile(name) ? std::fopen(name, "rb") : nullptr;
    if (!f) {
        MessageBox("File does not exist.", "Warning", MB_OK | MB_ICONERROR);
        return;
    }
    std::fclose(f);
    AddToList(name);
    SetDlgItemText(IDC_SEND_NAME, "");
}

void CSendFileDlg::OnBrowse() {
    CFileDialog dlg(TRUE, NULL, NULL, OFN_ALLOWMULTISELECT | OFN_HIDEREADONLY | OFN_FILEMUSTEXIST,
                    "All Files (*.*)|*.*||", this);
    // The dialog keeps the selected paths in this buffer, so it has to live until the last
    // GetNextPathName call, not just until DoModal returns.
    std::vector<char> buffer(kBrowseBuffer, '\0');
    dlg.m_ofn.lpstrFile = buffer.data();
    dlg.m_ofn.nMaxFile = kBrowseBuffer;
    CString title = DataString(IDS_SELECT_SEND_FILE);
    dlg.m_ofn.lpstrTitle = title;
    CModaraApp* app = GetModaraApp();
    if (app) dlg.m_ofn.lpstrInitialDir = app->m_szUploadFolder;
    if (dlg.DoModal() != IDOK) return;
    HWND list = ::GetDlgItem(m_hWnd, IDC_SEND_LIST);
    POSITION pos = dlg.GetStartPosition();
    while (pos) {
        CString path = dlg.GetNextPathName(pos);
        LPCSTR text = path;
        // The start index -1 makes the search cover the list from its first entry, and LB_ERR
        // means nothing was found.
        if (list && ::SendMessage(list, LB_FINDSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(text)) == LB_ERR)
            AddToList(path);
    }
    SetDlgItemText(IDC_SEND_NAME, "");
}

void CSendFileDlg::OnRemove() {
    CItem<CListBox> list(this, IDC_SEND_LIST);
    if (!list) return;
    int selected[kRemoveAtOnce];
    // A negative count means that the selection could not be read. The sort then gets an empty
    // range and the delete loop does not run.
    int n = list->GetSelItems(kRemoveAtOnce, selected);
    // From the last one, so that the indexes still to go stay valid.
    std::sort(selected, selected + std::max(n, 0));
    for (int i = n - 1; i >= 0; --i) list->DeleteString(static_cast<UINT>(selected[i]));
}

void CSendFileDlg::OnRemoveAll() {
    CItem<CListBox> list(this, IDC_SEND_LIST);
    if (!list) return;
    list->ResetContent();
    // Without this reset AddToList would compare new entries with the old width and leave the
    // scroll range at zero.
    m_nExtent = 0;
    list->SendMessage(LB_SETHORIZONTALEXTENT, 0);
}

// Checks the whole list before the send list and size reach the controller, so a refused entry
// leaves both unchanged. An empty list passes and gives an empty send list, which
// CMainFrame::OnSendFile treats as nothing to send.
void CSendFileDlg::OnOK() {
    CItem<CListBox> list(this, IDC_SEND_LIST);
    if (!list) return;
    CString sendList;
    long long total = 0;
    for (int i = 0; i < list->GetCount(); ++i) {
        CString path;
        list->GetText(i, path);
        char shortPath[kNameMax + 1] = {};
        // The short form is what gets checked and sent, as it may be free of blanks where the long
        // one is not. A result of zero is a failure, and one not below the buffer size means the
        // path did not fit.
        DWORD n = GetShortPathName(path, shortPath, sizeof shortPath);
        struct stat st{};
        // A file that went away since it was added, or that the list cannot
        // carry, is named and the dialog stays open.
        if (n == 0 || n >= sizeof shortPath || ::stat(shortPath, &st) != 0 || !S_ISREG(st.st_mode)) {
            // Clears the whole selection first, so that the entry named in the message is the one
            // left marked.
            list->SetSel(-1, FALSE);
            list->SetSel(i, TRUE);
            MessageBox(CString("File does not exist.\n") + path, "Warning", MB_OK | MB_ICONERROR);
            return;
        }
        if (!FitsSendList(shortPath)) {
            list->SetSel(-1, FALSE);
            list->SetSel(i, TRUE);
            MessageBox(CString("A file name with blanks or wildcards cannot be sent.\n") + path, "Warning",
                       MB_OK | MB_ICONERROR);
            return;
        }
        sendList += shortPath;
        // Each path is followed by a blank, the separator of the send list: two files give "a.txt
        // b.txt ".
        sendList += " ";
        total += st.st_size;
    }
    CItem<CComboBox> combo(this, IDC_SEND_PROTOCOL);
    int index = combo ? combo->GetCurSel() : -1;
    if (index >= PROTO_ZMODEM && index <= PROTO_ASCII) m_c.SetProtocol(index);
    m_c.m_strSendList = sendList;
    // The sum is built in 64 bits and capped, as the controller's field is given an int:
    // 3000000000 bytes become 2147483647. RefreshProgress uses this size to estimate the total
    // time left.
    m_c.m_nSendListSize = total > INT_MAX ? INT_MAX : static_cast<int>(total);
    CDialog::OnOK();
}

// ---------------------------------------------------------------------------
// Receive File

BEGIN_MESSAGE_MAP(CReceiveFileDlg, CDialog)
    ON_BN_CLICKED(IDC_RECV_BROWSE, OnBrowse)
    ON_BN_CLICKED(IDC_RECV_SETTING, OnSetting)
    ON_CBN_SELCHANGE(IDC_RECV_PROTOCOL, OnProtocolChange)
END_MESSAGE_MAP()

CReceiveFileDlg::CReceiveFileDlg(CWnd* pParent, CConnectionController* controller)
    : CDialog(IDD_RECEIVE_FILE, pParent), m_ProtocolSheet(""), m_c(*controller) {}

// m_bScan is set by the caller before DoModal and read back by the exchange that CDialog::OnOK
// runs.
void CReceiveFileDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_CBString(pDX, IDC_RECV_PROTOCOL, m_strProtocol);
    DDX_Check(pDX, IDC_RECV_SCAN, m_bScan);
}

BOOL CReceiveFileDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    SetDlgItemText(IDC_RECV_FOLDER, DownloadFolder());
    CItem<CComboBox> combo(this, IDC_RECV_PROTOCOL);
    if (combo) {
        FillProtocols(*combo, m_c.m_nProtocol);
        combo->GetLBText(combo->GetCurSel(), m_strProtocol);
    }
    if (CWnd* setting = GetDlgItem(IDC_RECV_SETTING)) setting->EnableWindow(!IsXmodemFamily(m_c.m_nProtocol));
    return TRUE;
}

void CReceiveFileDlg::OnProtocolChange() {
    CItem<CComboBox> combo(this, IDC_RECV_PROTOCOL);
    int index = combo ? combo->GetCurSel() : -1;
    if (index < PROTO_ZMODEM || index > PROTO_ASCII) return;
    m_c.SetProtocol(index);
    combo->GetLBText(index, m_strProtocol);
    if (CWnd* setting = GetDlgItem(IDC_RECV_SETTING)) setting->EnableWindow(!IsXmodemFamily(index));
}

void CReceiveFileDlg::OnSetting() { m_ProtocolSheet.RunFor(m_c.m_nProtocol, m_c.m_Options); }

void CReceiveFileDlg::OnBrowse() {
    CString title = DataString(IDS_SELECT_FOLDER);
    char display[MAX_PATH] = {};
    BROWSEINFO bi{};
    bi.hwndOwner = m_hWnd;
    bi.pidlRoot = NULL;
    bi.pszDisplayName = display;
    bi.lpszTitle = title;
    bi.ulFlags = BIF_RETURNONLYFSDIRS;
    LPITEMIDLIST pidl = SHBrowseForFolder(&bi);
    if (!pidl) return;
    char path[MAX_PATH] = {};
    BOOL ok = SHGetPathFromIDList(pidl, path);
    // The id list belongs to the caller and has to be freed on success and failure alike, hence
    // before the result is tested.
    ILFree(pidl);
    // A folder without a file system path ends here, leaving the field and the download folder
    // unchanged.
    if (!ok || !path[0]) return;
    SetDlgItemText(IDC_RECV_FOLDER, path);
    // Takes effect without waiting for OK. The name dialog opened from OnOK gets the new folder
    // through DownloadFolder.
    if (CModaraApp* app = GetModaraApp())
        std::snprintf(app->m_szDownloadFolder, sizeof app->m_szDownloadFolder, "%s", path);
}

void CReceiveFileDlg::OnOK() {
    CItem<CComboBox> combo(this, IDC_RECV_PROTOCOL);
    int index = combo ? combo->GetCurSel() : m_c.m_nProtocol;
    if (index >= PROTO_ZMODEM && index <= PROTO_ASCII) m_c.SetProtocol(index);
    // Xmodem transfers carry no file name, so those protocols go on to ask for one; the others
    // finish here.
    if (!IsXmodemFamily(m_c.m_nProtocol)) {
        CDialog::OnOK();
        return;
    }
    CReceiveNameDlg name(this);
    name.m_strFolder = DownloadFolder();
    // Cancelling the name dialog returns to Receive File, which stays open.
    if (name.DoModal() != IDOK) return;
    m_c.m_strReceiveName = name.m_strFileName;
    CDialog::OnOK();
}

// ---------------------------------------------------------------------------
// Receive File Name

void CReceiveNameDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Text(pDX, IDC_NAME_EDIT, m_strFileName);
    DDX_Text(pDX, IDC_NAME_FOLDER, m_strFolder);
}

// The name lands in the download folder: a name that would lead elsewhere
// (a folder part, "..") is refused.
void CReceiveNameDlg::OnOK() {
    CString name;
    GetDlgItemText(IDC_NAME_EDIT, name);
    // An empty name keeps the dialog open without a message.
    if (name.IsEmpty()) return;
    char safe[kNameMax + 1] = {};
    CXferProtocol::SafeName(name, safe, sizeof safe);
    // A name that SafeName would alter is refused rather than changed silently, so the user knows
    // the name the file will get.
    if (name != safe) {
        MessageBox("Please enter a file name without a folder.", "Warning", MB_OK | MB_ICONERROR);
        return;
    }
    CDialog::OnOK();
}

// ---------------------------------------------------------------------------
// Transfer status and the File Transfer dialog

int CTransferStatusUI::CheckAbort() { return m_pController->CheckTransferAbort(); }

BEGIN_MESSAGE_MAP(CFileTransferDlg, CDialog)
    ON_WM_TIMER()
END_MESSAGE_MAP()

CFileTransferDlg::CFileTransferDlg(CConnectionController* controller)
    : CDialog(IDD_FILE_TRANSFER, NULL), CTransferStatusUI(controller), m_pfnNow(&ProcessClockNow) {}

BOOL CFileTransferDlg::CreateFor(CWnd* owner) {
    m_pOwner = owner;
    // The bare handle is kept so that the end of the transfer can test with IsWindow whether the
    // owner still exists, without touching its object.
    m_hOwner = owner ? owner->m_hWnd : NULL;
    return Create(IDD_FILE_TRANSFER, owner);
}

time_t CFileTransferDlg::Now() const { return m_pfnNow ? m_pfnNow() : ProcessClockNow(); }

BOOL CFileTransferDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    // The delay lets CreateFor return and the caller show the window before the transfer occupies
    // the timer handler.
    SetTimer(TIMER_XFER_START, 500, NULL);
    // For other protocols this string collects the names received, so it starts empty. For the
    // Xmodem family it holds the name just typed in Receive File Name and must survive.
    if (!IsXmodemFamily(Ctl().m_nProtocol)) Ctl().m_strReceiveName.Empty();
    if (CItem<CProgressCtrl> bar(this, IDC_XF_PROGRESS); bar) bar->SetRange(0, 100);
    CenterWindow();
    // The dialog object is reused for later transfers, so the marks of the previous run have to be
    // cleared.
    m_bClosed = 0;
    m_nTransferResult = 0;
    return TRUE;
}

void CFileTransferDlg::ClearStatus() {
    // Placeholder for "no file under way". RefreshProgress and NoteReceivedName recognise it in
    // lower case.
    m_pszFileName = "<None>";
    m_nFiles = 0;
    m_nFileSize = 0;
    m_nBytes = 0;
    m_nErrors = 0;
    m_nResult = 0;
    m_nRetries = 0;
}

void CFileTransferDlg::ResetStatistics() {
    // No file number of a run equals -1, so the first refresh with data starts the file clock.
    m_nLastFile = -1;
    m_tFileStart = 0;
    m_tTotalStart = 0;
    m_bTotalStarted = 0;
    m_nMaxElapsed = 0;
    m_nMaxTotalElapsed = 0;
}

void CFileTransferDlg::ArrangeFields() {
    auto show = [this](int id, bool on) {
        if (CWnd* w = GetDlgItem(id)) w->ShowWindow(on ? SW_SHOW : SW_HIDE);
    };
    int protocol = Ctl().m_nProtocol;
    bool xmodem = IsXmodemFamily(protocol);
    // Total times need the size of the whole list, which exists just for sending, and Xmodem shows
    // no totals either. A Zmodem receive thus shows the percentage without totals, and an Xmodem
    // send shows the note without both.
    bool totals = Ctl().m_bSend && !xmodem;
    show(IDC_XF_TOTAL_ELAPSED_LABEL, totals);
    show(IDC_XF_TOTAL_REMAIN_LABEL, totals);
    show(IDC_XF_REMAIN_LABEL1, totals);
    show(IDC_XF_REMAIN_LABEL2, !totals);
    show(IDC_XF_PERCENT_LABEL, !xmodem);
    show(IDC_XF_PROGRESS, !xmodem);
    show(IDC_XF_PERCENT, !xmodem);
    show(IDC_XF_XMODEM_NOTE, xmodem);
}

void CFileTransferDlg::OnTimer(UINT_PTR nIDEvent) {
    if (nIDEvent == TIMER_XFER_START) {
        RunTimerStart();
    } else if (nIDEvent == TIMER_XFER_PROGRESS) {
        RefreshProgress();
    } else {
        CDialog::OnTimer(nIDEvent);
    }
}

// The transfer, run once from the start timer; everything else the user
// does meanwhile is dispatched from the abort test.
void CFileTransferDlg::RunTimerStart() {
    // Must come before RunTransfer: messages are dispatched during the transfer, and a start timer
    // still alive would begin a second transfer inside the first.
    KillTimer(TIMER_XFER_START);
    SetTimer(TIMER_XFER_PROGRESS, 100, NULL);
    ResetStatistics();
    ArrangeFields();
    ClearStatus();
    CConnectionController& c = Ctl();
    c.m_pTransferStatus = this;
    // Has to be set before the engine runs, since the abort test answers with this flag.
    c.m_bTransferGoOn = 1;
    int result = c.RunTransfer();
    c.m_bTransferGoOn = 0;
    // The engine and its names are gone.
    ClearStatus();
    m_nTransferResult = result;
    // If the user aborted, OnCancel has already run from a message dispatched inside RunTransfer,
    // and a second call would repeat the beeps. Destroying the window leaves this object alive, so
    // its members can still be read below.
    if (!m_bClosed) OnCancel();
    // The window is gone now.
    if (!c.m_bHostMode && m_hOwner && ::IsWindow(m_hOwner))
        ::PostMessage(m_hOwner, WM_FRAME_TRANSFER_END, static_cast<WPARAM>(m_nTransferResult), 0);
}

void CFileTransferDlg::CloseWait() {
    if (m_nCloseWaitMs <= 0) return;
    CLinkLock lock(Ctl());
    if (Ctl().m_pTerminal)
        ChannelIdleWait(Ctl().m_pTerminal, m_nCloseWaitMs);
    else
        Sleep(static_cast<DWORD>(m_nCloseWaitMs));
}

// "Abort Transfer", also the normal end: the next abort test stops the
// engine.
void CFileTransferDlg::OnCancel() {
    // Both flags change before the beeps: the first tells RunTimerStart that closing is done, the
    // second stops the engine at its next test. With the default wait the two pauses take about a
    // second.
    m_bClosed = 1;
    Ctl().m_bTransferGoOn = 0;
    g_beep();
    CloseWait();
    g_beep();
    CloseWait();
    g_beep();
    // A modeless dialog has to be destroyed; the base class OnCancel would just end a modal loop.
    if (m_hWnd) DestroyWindow();
}

int CFileTransferDlg::CheckAbort() {
    // Comes before the base test, because that test may dispatch an Abort, and once the running
    // flag is cleared no name is added.
    if (!Ctl().m_bSend) NoteReceivedName();
    return CTransferStatusUI::CheckAbort();
}

// The file under way joins the received-files list unless the list holds
// its name already (also as part of a longer one).
void CFileTransferDlg::NoteReceivedName() {
    CConnectionController& c = Ctl();
    if (!c.m_bTransferGoOn || !m_pszFileName) return;
    CString name = m_pszFileName;
    CString lower = name;
    lower.MakeLower();
    if (lower == "<none>" || name.IsEmpty()) return;
    if (c.m_strReceiveName.Find(name) >= 0) return;
    // The blank separates names and also leads the first one; CMainFrame::OnTransferEnd trims it.
    c.m_strReceiveName += " ";
    c.m_strReceiveName += name;
}

void CFileTransferDlg::RefreshProgress() {
    CConnectionController& c = Ctl();
    // An Abort destroys the window while the engine is still returning, so a refresh may find no
    // window to write to.
    if (!c.m_bTransferGoOn || !m_hWnd) return;
    int protocol = c.m_nProtocol;
    SetDlgItemText(IDC_XF_PROTOCOL, protocol >= PROTO_ZMODEM && protocol <= PROTO_ASCII ? g_szProtocolNames[protocol] : "");
    CString name = m_pszFileName ? m_pszFileName : "<none>";
    // Shown in lower case; the list keeps the name as it is on disk.
    CString shown = name;
    shown.MakeLower();
    bool none = shown == "<none>";
    SetDlgItemText(IDC_XF_FILE, shown);
    bool sending = c.m_bSend != 0;
    if (none) {
        SetDlgItemText(IDC_XF_OPERATION, DataString(IDS_XFER_WAITING));
    } else if (sending) {
        SetDlgItemText(IDC_XF_OPERATION, DataString(IDS_XFER_SENDING));
    } else {
        SetDlgItemText(IDC_XF_OPERATION, DataString(IDS_XFER_RECEIVING));
        NoteReceivedName();
    }

    // Read as unsigned, a 32-bit count that went negative past 2147483647 comes out right:
    // -1294967296 gives 3000000000. The wider type also leaves room for the multiplication by 100
    // below.
    unsigned long long size = static_cast<unsigned int>(m_nFileSize);
    unsigned long long done = static_cast<unsigned int>(m_nBytes);
    // Zero means that the size is not known, so the percentage is left alone.
    if (size != 0) {
        unsigned long long pct = done * 100 / size;
        if (CItem<CProgressCtrl> bar(this, IDC_XF_PROGRESS); bar)
            bar->SetPos(static_cast<int>(pct > 100 ? 100 : pct));
        CString t;
        t.Format("%llu%%", pct);
        SetDlgItemText(IDC_XF_PERCENT, t);
    }
    // The clocks start with the first data, so the time spent waiting for the other side does not
    // lower the rate.
    if (done == 0) return;
    time_t now = Now();
    if (!m_bTotalStarted) {
        m_bTotalStarted = 1;
        m_tTotalStart = now;
    }
    if (m_nFiles != m_nLastFile) {
        m_tFileStart = now;
        m_nLastFile = m_nFiles;
    }
    long long elapsed = static_cast<long long>(now - m_tFileStart);
    if (elapsed < m_nMaxElapsed) elapsed = m_nMaxElapsed;
    m_nMaxElapsed = elapsed;
    // In the first second there is nothing to divide by, so the line speed stands in: 9600 baud
    // counts as 1200 bytes per second.
    unsigned long long rate = elapsed > 0 ? done / static_cast<unsigned long long>(elapsed)
                                          : static_cast<unsigned long long>(c.m_nBaud > 0 ? c.m_nBaud : 0) / 8;
    // Keeps the divisions by the rate below from dividing by zero.
    if (rate < 1) rate = 1;
    CString t;
    t.Format("%llu", rate);
    SetDlgItemText(IDC_XF_RATE, t);
    t.Format("%d", m_nErrors);
    SetDlgItemText(IDC_XF_ERRORS, t);
    SetDlgItemText(IDC_XF_ELAPSED, FormatTransferTime(elapsed));
    // Estimated time for the whole file less the time used. With 100000 bytes, 20000 done in 10
    // seconds, the rate is 2000 and 50 - 10 leaves 40 seconds. A negative result is shown as zero.
    long long remain = static_cast<long long>(size / rate) - elapsed;
    SetDlgItemText(sending ? IDC_XF_REMAIN_SEND : IDC_XF_REMAIN_RECV, FormatTransferTime(remain));
    if (sending) {
        long long total = static_cast<long long>(now - m_tTotalStart);
        // Keeps the total time from running backwards when the clock is set back.
        if (total < m_nMaxTotalElapsed) total = m_nMaxTotalElapsed;
        m_nMaxTotalElapsed = total;
        SetDlgItemText(IDC_XF_TOTAL_ELAPSED, FormatTransferTime(total));
        unsigned long long all = static_cast<unsigned int>(c.m_nSendListSize);
        // Applies the current file's rate to the whole list: 300000 bytes at 2000 per second, 60
        // seconds in, leave 90.
        SetDlgItemText(IDC_XF_TOTAL_REMAIN, FormatTransferTime(static_cast<long long>(all / rate) - total));
    }
}
