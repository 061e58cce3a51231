// The phone program's small owner-drawn controls: the LCD-like display
// static, the centred bitmap static, bitmap push buttons and lamp buttons
// that follow the system colours, the two-counter new-message display and
// the dialled-number display made of digit cells. Their pictures come from
// the resource library.
#pragma once

#include <afxwin.h>

// A colour static: text and background colours of its own (green on black
// at construction), given to the static's WM_CTLCOLORSTATIC.
class CColorStatic : public CStatic {
public:
    CColorStatic();
    ~CColorStatic() override;

    // FALSE without the brush record; with bRedraw the control repaints now.
    BOOL SetTextColor(COLORREF crText, BOOL bRedraw = TRUE);
    COLORREF GetTextColor() const { return m_pBrush ? m_pBrush->crText : 0; }
    COLORREF GetBkColor() const { return m_pBrush ? m_pBrush->crBack : 0; }

    BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;

protected:
    struct BrushRecord {
        CBrush brush;
        COLORREF crText;
        COLORREF crBack;
    };
    BrushRecord* m_pBrush;
};

// Loads a button picture with its greys (and, with bText, black) in the
// button colours of the moment. FALSE when the resource is missing.
BOOL DialLoadButtonBitmap(CBitmap& bitmap, UINT nID, BOOL bText);

// A static that shows one bitmap centred in its client area.
class CBitmapStatic : public CStatic {
public:
    CBitmapStatic();
    ~CBitmapStatic() override = default;

    BOOL SetBitmap(UINT nID);
    UINT GetBitmapID() const { return m_nID; }
    CBitmap& GetBitmapObject() { return m_bitmap; }
    // An SS_OWNERDRAW static is drawn here, any other in WM_PAINT.
    void DrawItem(LPDRAWITEMSTRUCT lpDIS) override;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnPaint();

    CBitmap m_bitmap;
    UINT m_nID;
};

// An owner-drawn push button with a bitmap in the button colours.
class CBitmapPushButton : public CButton {
public:
    CBitmapPushButton();
    ~CBitmapPushButton() override = default;

    BOOL SetBitmap(UINT nID);
    UINT GetBitmapID() const { return m_nID; }
    void DrawItem(LPDRAWITEMSTRUCT lpDIS) override;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    CBitmap m_bitmap;
    UINT m_nID;
};

// An owner-drawn push button with a red lamp in its left fifth.
class CLedButton : public CButton {
public:
    CLedButton();
    ~CLedButton() override = default;

    void SetLight(BOOL bOn, BOOL bRedraw = TRUE);
    BOOL GetLight() const { return m_bLight; }
    void DrawItem(LPDRAWITEMSTRUCT lpDIS) override;

    // The lamp's colours.
    enum : COLORREF { LAMP_ON = 0x0000FF, LAMP_OFF = 0x000080 };

protected:
    BOOL m_bLight;
};

// The main frame's display of new messages: the fax and the voice count in
// digit cells over a background picture.
class CDigitDisplay : public CWnd {
public:
    enum { WIDTH = 129, HEIGHT = 21, IDB_CELLS = 718, IDB_BACKGROUND = 717 };
    enum { FAX_X = 26, VOICE_X = 94, COUNT_Y = 3, CELL_CX = 8, CELL_CY = 15, CELL_BLANK = 10 };

    CDigitDisplay();
    ~CDigitDisplay() override = default;

    BOOL Create(CWnd* pParent, UINT nID, int x = 0, int y = 0);
    // A value below 0 leaves that value as it is.
    void SetValues(int nFax, int nVoice, int nThird, BOOL bRedraw = TRUE);
    int GetFax() const { return m_nFax; }
    int GetVoice() const { return m_nVoice; }
    int GetThird() const { return m_nThird; }

    // The three cells a value is drawn with (hundreds, tens, units; 10 is
    // the blank cell).
    static void CellsOf(int nValue, int cells[3]);

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnPaint();
    void DrawValue(CDC& dc, CDC& dcCells, int x, int nValue);

    int m_nFax;
    int m_nVoice;
    int m_nThird;
    CBitmap m_bmCells;
    CBitmap m_bmBackground;
};

// The dial dialog's number display: the text in digit cells, newest
// character at the right.
class CNumberDisplay : public CStatic {
public:
    enum { CELL_CX = 10, CELL_CY = 19 };

    CNumberDisplay() = default;
    ~CNumberDisplay() override = default;

    void Append(LPCTSTR lpsz);
    void Append(char ch);
    // n == -1, or n not below the length, empties the text.
    void Backspace(int n = 1);
    void Clear() { Backspace(-1); }
    const CString& GetText() const { return m_strText; }
    CBitmap& GetCells() { return m_bmCells; }

    // The cell of a character, -1 for one that is not shown.
    static int CellOf(char ch);

    void DrawItem(LPDRAWITEMSTRUCT lpDIS) override;

protected:
    void Redraw();

    CString m_strText;
    CBitmap m_bmCells;
};
