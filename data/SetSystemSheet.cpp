// The Options sheet and its pages.
#include "SetSystemSheet.h"

#include "DataDoc.h"
#include "DataStrings.h"
#include "ModaraApp.h"
#include "ModaraTapi.h"
#include "SetCommSheet.h"
#include "TermView.h"

#include <cstdio>
#include <cstdlib>

namespace {

// A colour setting is a position in this table. The Display page adds the colours to its lists in
// this order and takes the list position back as the setting, so reordering the table changes what
// a stored number means.
const COLORREF kPalette[16] = {
    RGB(0, 0, 0),     RGB(0, 0, 128),   RGB(0, 128, 0),   RGB(0, 128, 128), RGB(128, 0, 0),   RGB(128, 0, 128),
    RGB(128, 128, 0), RGB(192, 192, 192), RGB(128, 128, 128), RGB(0, 0, 255), RGB(0, 255, 0),   RGB(0, 255, 255),
    RGB(255, 0, 0),   RGB(255, 0, 255), RGB(255, 255, 0), RGB(255, 255, 255),
};

CString Decimal(int v) {
    CString s;
    s.Format("%d", v);
    return s;
}

// The destination must hold 260 bytes. snprintf ends the text within that size, and a path that
// passed IsUsableFolder has at most 259 characters, so it fits whole.
void CopyFolder(char* dst, const CString& src) { std::snprintf(dst, 260, "%s", static_cast<LPCSTR>(src)); }

}  // namespace

// Masking keeps the lookup inside the table for any int: 16 gives entry 0 and -1 gives entry 15.
COLORREF TerminalColor(int index) { return kPalette[index & 15]; }

// ---------------------------------------------------------------------------
// Colour list

int CColorComboBox::AddColor(COLORREF color) {
    // In an owner-drawn list that keeps no strings, CB_ADDSTRING stores the value passed in place
    // of a text pointer as the item's data, which is where DrawItem reads it.
    return static_cast<int>(SendMessage(CB_ADDSTRING, 0, static_cast<LPARAM>(color)));
}

void CColorComboBox::MeasureItem(LPMEASUREITEMSTRUCT lpMeasureItemStruct) { lpMeasureItemStruct->itemHeight = 15; }

void CColorComboBox::DrawItem(LPDRAWITEMSTRUCT dis) {
    // An item number of -1 means there is no item to draw, as in an empty list.
    if (!dis || static_cast<int>(dis->itemID) < 0) return;
    CDC* dc = CDC::FromHandle(dis->hDC);
    COLORREF color = static_cast<COLORREF>(dis->itemData);
    if (dis->itemAction & ODA_DRAWENTIRE) dc->FillSolidRect(&dis->rcItem, color);
    bool selected = (dis->itemState & ODS_SELECTED) != 0;
    // The selection is a one-pixel frame in the inverse colour, so it shows on the fill: RGB(0, 0,
    // 128) is framed in RGB(255, 255, 127).
    if (selected && (dis->itemAction & (ODA_DRAWENTIRE | ODA_SELECT))) {
        COLORREF inverse = RGB(255 - GetRValue(color), 255 - GetGValue(color), 255 - GetBValue(color));
        dc->Draw3dRect(&dis->rcItem, inverse, inverse);
    } else if (!selected && (dis->itemAction & ODA_SELECT)) {
        // Losing the selection repaints only the frame, in the item's own colour, which restores
        // the plain block without filling it again.
        dc->Draw3dRect(&dis->rcItem, color, color);
    }
}

// ---------------------------------------------------------------------------
// Devices page

BEGIN_MESSAGE_MAP(CSetDevicePage, CPropertyPage)
    ON_NOTIFY(LVN_ITEMCHANGED, IDC_DEVICE_LIST, OnItemChanged)
    ON_BN_CLICKED(IDC_DEVICE_CONFIGURE, OnConfigure)
    ON_WM_DESTROY()
END_MESSAGE_MAP()

CSetDevicePage::CSetDevicePage(CConnectionController& c) : CPropertyPage(IDD_SET_DEVICE), m_c(c) {}

// Rows go in with the lines first and the ports after them, so a row's index is the device number
// used throughout the sheet. With 2 lines, rows 0 and 1 are lines, COM1 is row 2 and COM12 is row
// 13. The prefix is loaded first because both the port rows and ShowLabel build on it.
BOOL CSetDevicePage::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    m_strPrefix = DataString(IDS_DIRECT_TO_COM);
    HWND list = ::GetDlgItem(m_hWnd, IDC_DEVICE_LIST);
    if (m_imageList.Create(16, 16, ILC_MASK | ILC_COLOR, 0, 5)) {
        HINSTANCE res = AfxGetResourceHandle();
        if (HICON i = ::LoadIcon(res, MAKEINTRESOURCE(IDI_TAPI_LINE))) m_imageList.Add(i);
        if (HICON i = ::LoadIcon(res, MAKEINTRESOURCE(IDI_COM_PORT))) m_imageList.Add(i);
        ::SendMessage(list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(m_imageList.GetSafeHandle()));
    }
    auto insert = [&](int at, const CString& text, int image) {
        LVITEM item{};
        item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_STATE;
        item.iItem = at;
        item.pszText = const_cast<LPSTR>(static_cast<LPCSTR>(text));
        item.iImage = image;
        item.state = INDEXTOSTATEIMAGEMASK(1);
        item.stateMask = LVIS_STATEIMAGEMASK;
        ::SendMessage(list, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&item));
    };
    int lines = g_Tapi.nLineCount;
    for (int i = 0; i < lines; ++i) insert(i, g_Tapi.lines[i].szLineName, 0);
    for (int p = 1; p <= OPTIONS_COM_PORTS; ++p) insert(lines + p - 1, m_strPrefix + Decimal(p), 1);
    // A selected line outside the list falls back to the first line. Without TAPI mode, or with no
    // lines at all, the choice is the port: m_nComPort counts from 0, so with 2 lines port 0 gives
    // device 2.
    if (m_c.m_bTapiMode && lines > 0)
        m_nDevice = g_Tapi.nSelectedLine >= 0 && g_Tapi.nSelectedLine < lines ? g_Tapi.nSelectedLine : 0;
    else
        m_nDevice = lines + m_c.m_nComPort;
    ShowLabel();
    return TRUE;
}

// Turns the device number back into the text of its row: with 2 lines, device 4 is 4 - 2 + 1, port
// 3. A negative number leaves the label empty.
void CSetDevicePage::ShowLabel() {
    int lines = g_Tapi.nLineCount;
    CString label;
    if (m_nDevice >= 0 && m_nDevice < lines)
        label = g_Tapi.lines[m_nDevice].szLineName;
    else if (m_nDevice >= lines)
        label = m_strPrefix + Decimal(m_nDevice - lines + 1);
    SetDlgItemText(IDC_DEVICE_LABEL, label);
}

void CSetDevicePage::OnItemChanged(NMHDR* pNMHDR, LRESULT* pResult) {
    const NMLISTVIEW* nm = reinterpret_cast<const NMLISTVIEW*>(pNMHDR);
    int count = g_Tapi.nLineCount + OPTIONS_COM_PORTS;
    // A change that applies to all items arrives with item -1, and the current choice is then
    // kept.
    if (nm && nm->iItem >= 0 && nm->iItem < count) {
        m_nDevice = nm->iItem;
        ShowLabel();
    }
    if (pResult) *pResult = 0;
}

// A line is configured by its TAPI device ID, not by its row. For a port, the settings are one set
// for the controller, whichever port is chosen, and they are stored when that inner sheet is
// accepted, so cancelling Options afterwards does not take them back.
void CSetDevicePage::OnConfigure() {
    int lines = g_Tapi.nLineCount;
    if (m_nDevice >= 0 && m_nDevice < lines) {
        ShowLineConfig(g_Tapi.lines[m_nDevice].dwDeviceID, m_hWnd);
    } else if (m_nDevice >= lines) {
        RunCommSettings(this, m_c);
    }
}

void CSetDevicePage::OnDestroy() {
    m_imageList.DeleteImageList();
    CPropertyPage::OnDestroy();
}

// ---------------------------------------------------------------------------
// Display page

BEGIN_MESSAGE_MAP(CSetDisplayPage, CPropertyPage)
    ON_BN_CLICKED(IDC_DISPLAY_FONT, OnFont)
    ON_CBN_SELCHANGE(IDC_DISPLAY_FOREGROUND, OnForeground)
    ON_CBN_SELCHANGE(IDC_DISPLAY_BACKGROUND, OnBackground)
END_MESSAGE_MAP()

CSetDisplayPage::CSetDisplayPage(CConnectionController& c) : CPropertyPage(IDD_SET_DISPLAY) {
    // A property page's window is made only when the page is first shown. Filling these here means
    // that a page the user never opens still hands valid values back to RunOptionsSheet.
    m_lfFont = c.m_lfFont;
    m_nForeground = c.m_chForeground & 15;
    m_nBackground = c.m_chBackground & 15;
}

BOOL CSetDisplayPage::OnInitDialog() {
    // The list objects must be tied to their controls before AddColor, which sends its message to
    // the control's window.
    m_cbForeground.SubclassDlgItem(IDC_DISPLAY_FOREGROUND, this);
    m_cbBackground.SubclassDlgItem(IDC_DISPLAY_BACKGROUND, this);
    CPropertyPage::OnInitDialog();
    for (COLORREF color : kPalette) {
        m_cbForeground.AddColor(color);
        m_cbBackground.AddColor(color);
    }
    m_cbForeground.SetCurSel(m_nForeground);
    m_cbBackground.SetCurSel(m_nBackground);
    SetDlgItemText(IDC_DISPLAY_FACE, m_lfFont.lfFaceName);
    return TRUE;
}

// The colours and the font are absent because their handlers update the members directly. A radio
// group with no button set gives -1, which RunOptionsSheet ignores when it stores the values.
void CSetDisplayPage::DoDataExchange(CDataExchange* pDX) {
    CPropertyPage::DoDataExchange(pDX);
    DDX_CBIndex(pDX, IDC_DISPLAY_TERMINAL, m_nTerminal);
    DDX_CBString(pDX, IDC_DISPLAY_COLUMNS, m_strColumns);
    DDX_CBString(pDX, IDC_DISPLAY_ROWS, m_strRows);
    DDX_Radio(pDX, IDC_DISPLAY_CURSOR, m_nCursor);
    DDX_Radio(pDX, IDC_DISPLAY_CHAT, m_nChat);
}

// The dialog starts from the page's current font. The new one stays on the page until the whole
// sheet is accepted; cancelling here keeps both the font and the face name shown.
void CSetDisplayPage::OnFont() {
    CFontDialog dlg(&m_lfFont, CF_SCREENFONTS | CF_FIXEDPITCHONLY | CF_EFFECTS | CF_NOSCRIPTSEL |
                                   CF_INITTOLOGFONTSTRUCT, nullptr, this);
    if (dlg.DoModal() == IDOK) {
        dlg.GetCurrentFont(&m_lfFont);
        SetDlgItemText(IDC_DISPLAY_FACE, m_lfFont.lfFaceName);
    }
}

void CSetDisplayPage::OnForeground() {
    int i = m_cbForeground.GetCurSel();
    // GetCurSel returns -1 when nothing is selected, and the last valid colour then stays.
    if (i >= 0 && i < 16) m_nForeground = i;
}

void CSetDisplayPage::OnBackground() {
    int i = m_cbBackground.GetCurSel();
    if (i >= 0 && i < 16) m_nBackground = i;
}

// ---------------------------------------------------------------------------
// Directory page

BEGIN_MESSAGE_MAP(CSetDirectoryPage, CPropertyPage)
    ON_BN_CLICKED(IDC_DIR_BROWSE_SEND, OnBrowseSend)
    ON_BN_CLICKED(IDC_DIR_BROWSE_RECEIVE, OnBrowseReceive)
    ON_BN_CLICKED(IDC_DIR_BROWSE_CAPTURE, OnBrowseCapture)
END_MESSAGE_MAP()

CSetDirectoryPage::CSetDirectoryPage() : CPropertyPage(IDD_SET_DIRECTORY) {}

bool CSetDirectoryPage::IsUsableFolder(const CString& path) {
    // Absolute means starting with a slash, so a relative name is refused. The length limit leaves
    // room for the terminator in a 260-byte buffer.
    if (path.IsEmpty() || path.GetLength() >= 260 || path[0] != '/') return false;
    for (int i = 0; i < path.GetLength(); ++i) {
        // Plain char may be signed. Without the cast a byte such as 0xE9 could be negative and be
        // refused as a control character; as unsigned it is 233 and passes.
        unsigned char ch = static_cast<unsigned char>(path[i]);
        if (ch < 32 || ch == 127) return false;
    }
    DWORD a = GetFileAttributes(path);
    // The failure value has every bit set, so the directory bit alone would make a missing path
    // look like a folder.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

void CSetDirectoryPage::DoDataExchange(CDataExchange* pDX) {
    CPropertyPage::DoDataExchange(pDX);
    struct {
        int id;
        CString* value;
    } fields[] = {{IDC_DIR_CAPTURE, &m_strCapture}, {IDC_DIR_RECEIVE, &m_strReceive}, {IDC_DIR_SEND, &m_strSend}};
    for (auto& f : fields) {
        DDX_Text(pDX, f.id, *f.value);
        // Only an existing folder is taken; none is ever created from here.
        if (pDX->m_bSaveAndValidate && !IsUsableFolder(*f.value)) {
            MessageBox("\"" + *f.value + "\" is not an existing folder.", DataString(IDS_MODARA),
                       MB_OK | MB_ICONWARNING);
            // Fail throws, so it must come after the message. The first unusable folder ends the
            // exchange, the remaining fields are not read and the page stays open.
            pDX->Fail();
        }
    }
}

void CSetDirectoryPage::Browse(int editId) {
    char name[MAX_PATH] = {};
    CString title = DataString(IDS_OPTIONS_SELECT_FOLDER);
    BROWSEINFO bi{};
    bi.hwndOwner = m_hWnd;
    bi.pszDisplayName = name;
    bi.lpszTitle = title;
    LPITEMIDLIST id = SHBrowseForFolder(&bi);
    if (!id) return;
    char path[MAX_PATH] = {};
    // The choice must pass the same test as typed text and goes only into the edit control. The
    // member takes it at the next exchange.
    if (SHGetPathFromIDList(id, path) && IsUsableFolder(path)) SetDlgItemText(editId, path);
    // The caller owns the item list, so it is freed whether or not its path was used.
    ILFree(id);
}

void CSetDirectoryPage::OnBrowseSend() { Browse(IDC_DIR_SEND); }
void CSetDirectoryPage::OnBrowseReceive() { Browse(IDC_DIR_RECEIVE); }
void CSetDirectoryPage::OnBrowseCapture() { Browse(IDC_DIR_CAPTURE); }

// ---------------------------------------------------------------------------
// The sheet and the Options command

CSetSystemSheet::CSetSystemSheet(LPCSTR caption, CWnd* pParent, CConnectionController& c)
    : CPropertySheet(caption, pParent), m_pageDevice(c), m_pageDisplay(c) {
    // Without an Apply button, OK is the one way the settings are written back.
    m_dwFlags |= PSH_NOAPPLYNOW;
    // The sheet keeps pointers to the pages, which works because they are its own members and live
    // as long as it does.
    AddPage(&m_pageDevice);
    AddPage(&m_pageDisplay);
    AddPage(&m_pageDirectory);
}

int RunOptionsSheet(CWnd* parent, CModaraView* view, CConnectionController& c, CModaraApp* app) {
    if (!app) app = GetModaraApp();
    CSetSystemSheet sheet("", parent, c);
    sheet.SetTitle(DataString(IDS_OPTIONS));
    CSetDisplayPage& d = sheet.m_pageDisplay;
    d.m_nTerminal = c.m_nEmulation;
    d.m_strRows = Decimal(c.m_nRows);
    d.m_strColumns = Decimal(c.m_nColumns);
    d.m_nChat = c.m_nChatSendMode;
    d.m_nCursor = c.m_nCursorShape;
    if (app) {
        sheet.m_pageDirectory.m_strCapture = app->m_szCaptureFolder;
        sheet.m_pageDirectory.m_strReceive = app->m_szDownloadFolder;
        sheet.m_pageDirectory.m_strSend = app->m_szUploadFolder;
    }
    if (sheet.DoModal() != IDOK) return IDCANCEL;

    // Display values: only those the terminal window can use.
    if (d.m_nTerminal >= 0 && d.m_nTerminal <= 3) c.m_nEmulation = d.m_nTerminal;
    // Text that is not a number reads as 0 and matches no allowed size. Columns "132" is taken,
    // while "100" leaves the old width in place.
    int rows = std::atoi(d.m_strRows), columns = std::atoi(d.m_strColumns);
    if (rows == 24 || rows == 25 || rows == 48) c.m_nRows = rows;
    if (columns == 80 || columns == 132) c.m_nColumns = columns;
    if (d.m_nChat == 0 || d.m_nChat == 1) c.m_nChatSendMode = d.m_nChat;
    if (d.m_nCursor == 0 || d.m_nCursor == 1) c.m_nCursorShape = d.m_nCursor;
    // All display values must be stored before WM_TERM_REBUILD is sent below: SendMessage returns
    // only when the terminal has handled it, so a later change would come too late.
    c.m_lfFont = d.m_lfFont;
    c.m_chForeground = static_cast<char>(d.m_nForeground);
    c.m_chBackground = static_cast<char>(d.m_nBackground);

    // The device.
    int lines = g_Tapi.nLineCount;
    // This is still -1 if the Devices page was never created; neither branch then runs and the
    // connection is left as it was.
    int device = sheet.m_pageDevice.m_nDevice;
    if (device >= 0 && device < lines) {
        // Only a change from port to TAPI mode takes the port down, with the reader stopped before
        // the port is closed. Choosing another line while already in TAPI mode just changes the
        // selected line.
        if (!c.m_bTapiMode) {
            c.StopReader();
            c.DetachModem();
            c.Close();
        }
        c.m_bTapiMode = 1;
        c.m_bOpenFailed = 0;
        g_Tapi.nSelectedLine = device;
    } else if (device >= lines && device < lines + OPTIONS_COM_PORTS) {
        if (c.m_bTapiMode) {
            DropDataCall();
            StopTapi();
        }
        c.m_bTapiMode = 0;
        // The mode and port are set before Reconnect, which takes no arguments. Old and new port
        // are not compared, so accepting the sheet with the same port runs this sequence again.
        c.m_nComPort = device - lines;
        c.Reconnect();
        c.ApplyPortSettings();
        c.SendText("\r\n");
        c.SetFlowControl(c.m_nFlowControl);
    }

    // The terminal and the folders.
    if (view && view->m_pTermWnd && view->m_pTermWnd->m_hWnd) view->m_pTermWnd->SendMessage(WM_TERM_REBUILD);
    if (view && view->m_hWnd) view->Invalidate();
    if (app) {
        CopyFolder(app->m_szCaptureFolder, sheet.m_pageDirectory.m_strCapture);
        CopyFolder(app->m_szDownloadFolder, sheet.m_pageDirectory.m_strReceive);
        CopyFolder(app->m_szUploadFolder, sheet.m_pageDirectory.m_strSend);
    }
    return IDOK;
}
