// Inside the window layer: what the common controls, icons, image lists and
// common dialogs share with the controls and GDI files. Not installed.
#pragma once

#include "ui_internal.h"

#include <afxcmn.h>

#include <QIcon>
#include <QImage>
#include <QPainter>

#include <functional>
#include <string>

namespace afxui {

// GDI (gdi.cpp): the image of a bitmap (null for other handles), a bitmap
// made from an image, and drawing on whatever a DC draws on (nothing for the
// screen DC); `touched` is the rectangle to copy to the window.
QImage BitmapImage(HBITMAP h);
HBITMAP NewBitmap(const QImage& img);
bool PaintOnDc(HDC hdc, const QRect& touched, const std::function<void(QPainter&)>& fn);
// The COLORREF as a Qt colour.
QColor QtColor(COLORREF c);
// What a DC holds (false for no DC), and a solid brush's colour.
bool DcColours(HDC hdc, COLORREF* text, COLORREF* bk, int* bkMode);
bool BrushColour(HBRUSH h, QColor* out);

// Owner draw (controls.cpp): WM_DRAWITEM to the control's parent with a DC
// over `canvas` (the control's client area); the parent's drawing lands in
// it. WM_CTLCOLOR* asked of the parent: the colours it chose (false: none).
void SendDrawItem(HWND hCtl, UINT ctlType, UINT itemID, UINT state, ULONG_PTR itemData, const QRect& rcItem,
                  QImage* canvas);
struct CtlColours {
    QColor text, background;
    bool hasBackground = false;
};
bool AskColours(HWND hCtl, UINT msg, CtlColours* out);
// The control a parent's owner-draw or colour message is about (NULL for
// other messages and for menus).
HWND ControlOfMessage(HWND hParent, UINT msg, WPARAM wp, LPARAM lp);

// Icons (cmn_image.cpp): the images of an icon handle, every size it has.
QIcon IconOf(HICON h);
QImage IconImage(HICON h, int cx, int cy);

// A built-in class of the common controls: registered with the layer's
// class procedure, input filter and focus rule (controls.cpp).
void AddControlClass(const char* name, bool takesFocus,
                     std::function<Control*(HWND, const CREATESTRUCT&)> make);
void RegisterCommonControls();
void RegisterToolTips();
void RegisterUpDown();
void RegisterTabs();
void RegisterListViews();
void RegisterTreeViews();
// The image i of an image list (null when there is none).
QImage ImageListImage(HIMAGELIST himl, int i);

// WM_NOTIFY to the parent with the control's id; the answer of the parent
// (a dialog's DWLP_MSGRESULT included).
LRESULT SendNotify(HWND hCtl, NMHDR* hdr, UINT code);

// Posts a mouse message to the control as input, so that a person's click
// reaches the control's procedure inside a dispatch (notifications then go
// out at once, in order).
void PostInputMessage(HWND hCtl, UINT msg, WPARAM wp, LPARAM lp);

// The string of a resource id from the chain ("" when missing).
std::string ChainString(UINT id);

}  // namespace afxui
