// The small controls of the transmission page: an edit of one or two digits
// that refuses values above its maximum, and a spin button that works on
// whichever of its three time edits (hours, minutes, seconds) has the focus.
#pragma once

#include <afxcmn.h>

class CTwoDigitEdit : public CEdit {
public:
    CTwoDigitEdit() = default;
    ~CTwoDigitEdit() override = default;

    // 1: the value is shown as "%d"; 0: with two digits, "%02d".
    void SetPlain(int nPlain) { m_nPlain = nPlain; }
    void SetMax(int nMax) { m_nMax = nMax; }
    int GetMax() const { return m_nMax; }
    // The number in the first two characters (0 when there is none).
    int GetValue() const;
    static int ValueOf(const char* sz);

protected:
    afx_msg BOOL OnChange();
    afx_msg BOOL OnKillFocus();
    DECLARE_MESSAGE_MAP()

    int m_nPlain = 0;
    int m_nMin = 0;  // kept for the record; values below it cannot be typed
    int m_nMax = 59;
    CString m_strAccepted;  // the text before the last change
    BOOL m_bUndoing = FALSE;
};

class CTimeSpinButton : public CSpinButtonCtrl {
public:
    CTimeSpinButton() = default;
    ~CTimeSpinButton() override = default;

protected:
    void PreSubclassWindow() override;
    afx_msg void OnLButtonDown(UINT nFlags, CPoint point);
    DECLARE_MESSAGE_MAP()

    // Makes the focused one of the spin's time edits its buddy, with its
    // range and value.
    void TakeTarget();
};
