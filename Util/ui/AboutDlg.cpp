// The About box.
#include "AboutDlg.h"
#include "PalettePicture.h"

#include <DebugTrace.h>
#include <ntx_res.h>
#if NTX_UTIL_UI_HAVE_MM
#include <mmsystem.h>
#endif

#include <cstring>
#include <vector>


// WM_CREATE arrives before WM_INITDIALOG, so OnCreate has loaded the picture, palette and size by
// the time OnInitDialog fits the window to them and builds the version text. OnPaint then draws
// from these members alone.
BEGIN_MESSAGE_MAP(CAboutDlg, CDialog)
    ON_WM_CREATE()
    ON_WM_PAINT()
    ON_WM_LBUTTONDOWN()
    ON_WM_PALETTECHANGED()
END_MESSAGE_MAP()

CAboutDlg::CAboutDlg(CWnd* pParent) : CDialog(IDD, pParent) {}

// Returning -1 makes Windows give up creating the window, so the box does not open without its
// picture.
int CAboutDlg::OnCreate(LPCREATESTRUCT lpCreateStruct) {
    // Only an 8-bit picture with its 256 colours will do.
    if (!LoadPalettePicture(AfxGetResourceHandle(), IDB_ABOUT, &m_palette, &m_bitmap, &m_sizeBitmap)) return -1;
    return CDialog::OnCreate(lpCreateStruct);
}

BOOL CAboutDlg::OnInitDialog() {
    CDialog::OnInitDialog();

    // The client area takes the picture's size.
    CRect rcWindow, rcClient;
    GetWindowRect(&rcWindow);
    GetClientRect(&rcClient);
    // Window size minus client size is the frame. With a 400 wide picture, a 206 wide window and a
    // 200 wide client area, the new width is 406.
    SetWindowPos(NULL, 0, 0, m_sizeBitmap.cx + rcWindow.Width() - rcClient.Width(),
                 m_sizeBitmap.cy + rcWindow.Height() - rcClient.Height(), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

    // The product version of the executable (also when this code lives in a
    // library).
    int nMajor = 1, nMinor = 0, nBuild = 0;
    char szPath[MAX_PATH] = "";
    ::GetModuleFileName(NULL, szPath, sizeof szPath);
    DebugTrace("CAboutDlg::OnInitDialog()\tGetting version info for %s", szPath);
    DWORD dwHandle = 0;
    DWORD dwSize = ::GetFileVersionInfoSize(szPath, &dwHandle);
    // At least one byte, so data() can be used even when there is no version block.
    std::vector<BYTE> info(dwSize ? dwSize : 1);
    VS_FIXEDFILEINFO* pFixed = NULL;
    UINT uLen = 0;
    // VerQueryValue returns a pointer into info, so pFixed is valid only as long as that buffer
    // lives.
    if (dwSize && ::GetFileVersionInfo(szPath, dwHandle, dwSize, info.data()) &&
        ::VerQueryValue(info.data(), "\\", reinterpret_cast<LPVOID*>(&pFixed), &uLen) && pFixed &&
        uLen >= sizeof(VS_FIXEDFILEINFO)) {
        // Each DWORD packs two numbers: 0x00020005 gives major 2 and minor 5.
        nMajor = HIWORD(pFixed->dwProductVersionMS);
        nMinor = LOWORD(pFixed->dwProductVersionMS);
        nBuild = HIWORD(pFixed->dwProductVersionLS);
    } else {
        // The version stays at the preset 1.0.0 and the box still opens.
        ReportError(__FILE__, __LINE__, "GetFileVersionInfo", ::GetLastError());
    }
    m_strVersion.Format(IDS_VERSION_FORMAT, nMajor, nMinor, nBuild);

#if NTX_UTIL_UI_HAVE_MM
    ::PlaySound("SystemStart", NULL, SND_ALIAS | SND_ASYNC);
#endif
    return TRUE;
}

void CAboutDlg::OnPaint() {
    CPaintDC dc(this);
    CPalette* pOldPal = dc.SelectPalette(&m_palette, FALSE);
    dc.RealizePalette();

    CDC dcMem;
    dcMem.CreateCompatibleDC(&dc);
    CBitmap* pOldBitmap = dcMem.SelectObject(&m_bitmap);
    dc.BitBlt(0, 0, m_sizeBitmap.cx, m_sizeBitmap.cy, &dcMem, 0, 0, SRCCOPY);
    dcMem.SelectObject(pOldBitmap);

    LOGFONT lf{};
    if (CFont* pFont = GetFont()) pFont->GetLogFont(&lf);
    // A negative height asks for the character height rather than the cell height.
    lf.lfHeight = -10;
    lf.lfWeight = FW_BOLD;
    lf.lfQuality = PROOF_QUALITY;
    CFont font;
    font.CreateFontIndirect(&lf);
    CFont* pOldFont = dc.SelectObject(&font);

    CSize size = dc.GetTextExtent(m_strVersion);
    // With a picture 300 wide and a text 60 wide, x is 236, leaving a margin of 4.
    int x = m_sizeBitmap.cx - 4 - size.cx;
    int y = m_sizeBitmap.cy - 4 - size.cy;
    int nOldMode = dc.SetBkMode(TRANSPARENT);
    // White text with a black shadow.
    dc.SetTextColor(RGB(0, 0, 0));
    dc.TextOut(x, y, m_strVersion);
    dc.SetTextColor(RGB(255, 255, 255));
    dc.TextOut(x - 2, y - 2, m_strVersion);

    dc.SetBkMode(nOldMode);
    // font is destroyed before dc, so it must be out of the device context by then.
    dc.SelectObject(pOldFont);
    dc.SelectPalette(pOldPal, FALSE);
}

void CAboutDlg::OnLButtonDown(UINT, CPoint) { OnOK(); }

void CAboutDlg::OnPaletteChanged(CWnd* pFocusWnd) {
    CDialog::OnPaletteChanged(pFocusWnd);
    // Realizing a palette sends this message again; answering its own change would make the window
    // loop.
    if (pFocusWnd != this) {
        CClientDC dc(this);
        CPalette* pOld = dc.SelectPalette(&m_palette, FALSE);
        dc.RealizePalette();
        dc.SelectPalette(pOld, FALSE);
        Invalidate();
    }
}
