// The Win32 window functions of the window layer (afxui): classes, windows,
// procedures, geometry, painting and the GDI handles. Drawing is done with
// Qt; see src/ui/ for how each family is realised.
#pragma once

#include <windows.h>

#include "afxgeom.h"

// Declares the char-based Win32 surface that windowing code compiles against: types, constants and
// functions, with a few inline wrappers over the wider calls. A class record gives a name its
// procedure, CreateWindowEx makes a window from that name, and messages then go to the procedure,
// which hands what it does not treat to DefWindowProc. Painting takes a device context between
// BeginPaint and EndPaint and draws with objects selected into it. Control families reuse the same
// message numbers and style bits, so such a value has a meaning only together with the class of
// the window it is used on.
NTX_DECLARE_HANDLE(HGDIOBJ__);
typedef HGDIOBJ__* HGDIOBJ;
// These handle kinds are one and the same type, so SelectObject and DeleteObject take them without
// casts. The compiler will not notice a pen passed as a brush, and functions cannot be overloaded
// on them.
typedef HGDIOBJ HBITMAP;
typedef HGDIOBJ HBRUSH;
typedef HGDIOBJ HPEN;
typedef HGDIOBJ HFONT;
typedef HGDIOBJ HPALETTE;
typedef HGDIOBJ HRGN;

// Error codes of the window functions.
#ifndef ERROR_INVALID_INDEX
#define ERROR_INVALID_INDEX 1413L
#endif
#ifndef ERROR_CONTROL_ID_NOT_FOUND
// The guards let a definition made earlier stand, so this header adds no conflicting second one.
#define ERROR_CONTROL_ID_NOT_FOUND 1421L
#endif
#ifndef ERROR_TLW_WITH_WSCHILD
// CreateWindowEx sets this when WS_CHILD is given with a null parent.
#define ERROR_TLW_WITH_WSCHILD 1406L
#endif
#ifndef ERROR_CANNOT_FIND_WND_CLASS
#define ERROR_CANNOT_FIND_WND_CLASS 1407L
#endif
#ifndef ERROR_CLASS_ALREADY_EXISTS
// Class names compare without case, so "traceclass" collides with a registered "TraceClass".
#define ERROR_CLASS_ALREADY_EXISTS 1410L
#endif
#ifndef ERROR_CLASS_DOES_NOT_EXIST
#define ERROR_CLASS_DOES_NOT_EXIST 1411L
#endif
#ifndef ERROR_CLASS_HAS_WINDOWS
// Destroy the windows of a class before UnregisterClass, which fails with this code while one
// exists.
#define ERROR_CLASS_HAS_WINDOWS 1412L
#endif
#ifndef ERROR_MESSAGE_SYNC_ONLY
// PostMessage to a FindWindow proxy also fails with this code for messages outside the ranges
// listed at FindWindow.
#define ERROR_MESSAGE_SYNC_ONLY 1159L
#endif
#ifndef ERROR_INVALID_MENU_HANDLE
#define ERROR_INVALID_MENU_HANDLE 1401L
#endif

// ---------------------------------------------------------------------------
// Messages.
#define WM_MOVE 0x0003
// During creation this comes after WM_CREATE and before WM_MOVE, so a handler can count on what
// WM_CREATE set up.
#define WM_SIZE 0x0005
#define WM_ACTIVATE 0x0006
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_ENABLE 0x000A
#define WM_SETREDRAW 0x000B
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_ERASEBKGND 0x0014
// A window created with WS_VISIBLE gets this after its first WM_SIZE and WM_MOVE; one created
// hidden gets none during creation.
#define WM_SHOWWINDOW 0x0018
#define WM_SETCURSOR 0x0020
#define WM_WINDOWPOSCHANGED 0x0047
// The first of the creation messages. Its lParam points to the CREATESTRUCT, valid for the length
// of the call.
#define WM_NCCREATE 0x0081
// The last message of a window, and the place to let go of data tied to the handle. Children get
// theirs before the parent, the reverse of WM_DESTROY.
#define WM_NCDESTROY 0x0082
#define WM_NCCALCSIZE 0x0083
#define WM_GETDLGCODE 0x0087
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_INITDIALOG 0x0110
#define WM_HSCROLL 0x0114
#define WM_VSCROLL 0x0115
#define WM_CTLCOLORBTN 0x0135
#define WM_CTLCOLORDLG 0x0136
#define WM_CTLCOLORSTATIC 0x0138
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_LBUTTONDBLCLK 0x0203
#define WM_RBUTTONDOWN 0x0204
#define WM_RBUTTONUP 0x0205
#define WM_PARENTNOTIFY 0x0210
#define WM_DROPFILES 0x0233
#define WM_QUERYNEWPALETTE 0x030F
#define WM_PALETTECHANGED 0x0311
#define WM_SETFONT 0x0030
#define WM_GETFONT 0x0031

// Buttons.
#define BM_GETCHECK 0x00F0
#define BM_SETCHECK 0x00F1
#define BM_GETSTATE 0x00F2
#define BM_SETSTATE 0x00F3
#define BM_SETSTYLE 0x00F4
#define BM_CLICK 0x00F5
#define BST_UNCHECKED 0
#define BST_CHECKED 1
#define BST_INDETERMINATE 2
// Notification codes travel in the high word of WM_COMMAND's wParam, with the id in the low word.
// As this one is 0, a click on button 40001 has the same wParam as menu command 40001; the lParam,
// a control's handle or zero, tells them apart.
#define BN_CLICKED 0
// Edits.
#define EM_GETSEL 0x00B0
#define EM_SETSEL 0x00B1
#define EM_SETREADONLY 0x00CF
#define EM_LIMITTEXT 0x00C5
// Both names are one number, so they cannot both be case labels of the same switch.
#define EM_SETLIMITTEXT EM_LIMITTEXT
#define EM_GETLIMITTEXT 0x00D5
#define EN_SETFOCUS 0x0100
#define EN_KILLFOCUS 0x0200
#define EN_CHANGE 0x0300
#define EN_UPDATE 0x0400
// List boxes.
#define LB_ADDSTRING 0x0180
#define LB_INSERTSTRING 0x0181
#define LB_DELETESTRING 0x0182
#define LB_RESETCONTENT 0x0184
#define LB_SETCURSEL 0x0186
#define LB_GETCURSEL 0x0188
#define LB_GETTEXT 0x0189
#define LB_GETTEXTLEN 0x018A
#define LB_GETCOUNT 0x018B
#define LB_SELECTSTRING 0x018C
#define LB_GETITEMDATA 0x0199
#define LB_SETITEMDATA 0x019A
#define LB_FINDSTRING 0x018F
#define LB_FINDSTRINGEXACT 0x01A2
// Index 0 is a valid item, so compare answers with this value instead of testing them for zero.
// CB_ERR plays the same part for combo boxes.
#define LB_ERR (-1)
#define LBN_SELCHANGE 1
#define LBN_DBLCLK 2
// Combo boxes.
#define CB_GETEDITSEL 0x0140
#define CB_LIMITTEXT 0x0141
#define CB_ADDSTRING 0x0143
#define CB_DELETESTRING 0x0144
#define CB_GETCOUNT 0x0146
#define CB_GETCURSEL 0x0147
#define CB_GETLBTEXT 0x0148
#define CB_GETLBTEXTLEN 0x0149
#define CB_INSERTSTRING 0x014A
#define CB_RESETCONTENT 0x014B
#define CB_FINDSTRING 0x014C
#define CB_SELECTSTRING 0x014D
#define CB_SETCURSEL 0x014E
#define CB_GETITEMDATA 0x0150
#define CB_SETITEMDATA 0x0151
#define CB_FINDSTRINGEXACT 0x0158
#define CB_ERR (-1)
#define CBN_SELCHANGE 1
#define CBN_EDITCHANGE 5
// Statics.
#define STN_CLICKED 0
// Trackbars ("msctls_trackbar32").
#define TRACKBAR_CLASS "msctls_trackbar32"
#define TBS_HORZ 0x0000
#define TBS_VERT 0x0002
#define TBS_NOTICKS 0x0010
#define TBM_GETPOS (WM_USER)
// WM_USER + 1 is also PBM_SETRANGE, DM_SETDEFID, TB_ENABLEBUTTON, SB_SETTEXT and RB_INSERTBAND.
// Sent to a window of the wrong class, the number is taken as another request, not refused as
// unknown.
#define TBM_GETRANGEMIN (WM_USER + 1)
#define TBM_GETRANGEMAX (WM_USER + 2)
#define TBM_SETPOS (WM_USER + 5)
#define TBM_SETRANGE (WM_USER + 6)
#define TBM_SETRANGEMIN (WM_USER + 7)
#define TBM_SETRANGEMAX (WM_USER + 8)
#define TBM_SETPAGESIZE (WM_USER + 21)
#define TBM_GETPAGESIZE (WM_USER + 22)
#define TBM_SETLINESIZE (WM_USER + 23)
#define TBM_GETLINESIZE (WM_USER + 24)
// These are codes a trackbar puts in the low word of WM_HSCROLL or WM_VSCROLL, not messages like
// the TB_ names of the tool bar. They match the SB_ scroll codes number for number, so one switch
// can serve both.
#define TB_LINEUP 0
#define TB_LINEDOWN 1
#define TB_PAGEUP 2
#define TB_PAGEDOWN 3
#define TB_THUMBPOSITION 4
#define TB_THUMBTRACK 5
#define TB_TOP 6
#define TB_BOTTOM 7
#define TB_ENDTRACK 8
// Progress bars ("msctls_progress32").
#define PROGRESS_CLASS "msctls_progress32"
// Both limits are packed into the 16-bit halves of lParam, so a limit above 65535 needs
// PBM_SETRANGE32, which passes them separately.
#define PBM_SETRANGE (WM_USER + 1)
#define PBM_SETPOS (WM_USER + 2)
#define PBM_DELTAPOS (WM_USER + 3)
#define PBM_SETSTEP (WM_USER + 4)
#define PBM_STEPIT (WM_USER + 5)
#define PBM_SETRANGE32 (WM_USER + 6)
#define PBM_GETRANGE (WM_USER + 7)
#define PBM_GETPOS (WM_USER + 8)

// Dialog manager.
#define DM_GETDEFID (WM_USER + 0)
#define DM_SETDEFID (WM_USER + 1)
// DM_GETDEFID answers this in the high word and the button id in the low word: id 1 gives
// 0x534B0001. Check the high word first, as an answer of zero means there is no default button.
#define DC_HASDEFID 0x534B

// ---------------------------------------------------------------------------
// Styles.
#define WS_OVERLAPPED 0x00000000L
// The top bit of the style. Where LONG is 32 bits wide, a popup's style read with GetWindowLong is
// negative, so cast it to DWORD before masking or widening.
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_MINIMIZE 0x20000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CLIPSIBLINGS 0x04000000L
#define WS_CLIPCHILDREN 0x02000000L
#define WS_MAXIMIZE 0x01000000L
// This is WS_BORDER and WS_DLGFRAME together: 0x00800000 | 0x00400000. Test with (style &
// WS_CAPTION) == WS_CAPTION, or a window with a plain border passes as having a caption.
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_DLGFRAME 0x00400000L
#define WS_VSCROLL 0x00200000L
#define WS_HSCROLL 0x00100000L
#define WS_SYSMENU 0x00080000L
#define WS_THICKFRAME 0x00040000L
#define WS_GROUP 0x00020000L
#define WS_TABSTOP 0x00010000L
// The same bit as WS_GROUP, just as WS_MAXIMIZEBOX is the same bit as WS_TABSTOP. On a control
// they steer keyboard movement, on a framed top-level window they ask for the boxes.
#define WS_MINIMIZEBOX 0x00020000L
#define WS_MAXIMIZEBOX 0x00010000L
// The parts add up to 0x00CF0000.
#define WS_OVERLAPPEDWINDOW (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)
#define WS_POPUPWINDOW (WS_POPUP | WS_BORDER | WS_SYSMENU)
#define WS_EX_DLGMODALFRAME 0x00000001L
#define WS_EX_TOPMOST 0x00000008L
#define WS_EX_ACCEPTFILES 0x00000010L
#ifndef WS_EX_TOOLWINDOW
#define WS_EX_TOOLWINDOW 0x00000080L
#endif
#define WS_EX_CLIENTEDGE 0x00000200L
#define WS_EX_CONTROLPARENT 0x00010000L

#define BS_PUSHBUTTON 0x00000000L
#define BS_DEFPUSHBUTTON 0x00000001L
#define BS_CHECKBOX 0x00000002L
#define BS_AUTOCHECKBOX 0x00000003L
#define BS_RADIOBUTTON 0x00000004L
#define BS_3STATE 0x00000005L
#define BS_AUTO3STATE 0x00000006L
#define BS_GROUPBOX 0x00000007L
#define BS_AUTORADIOBUTTON 0x00000009L
#define BS_OWNERDRAW 0x0000000BL
// The button types are numbers in the low four bits, not flags. BS_AUTORADIOBUTTON is 9 and so
// contains the bit of BS_DEFPUSHBUTTON; mask with this and compare for equality.
#define BS_TYPEMASK 0x0000000FL
#define ES_LEFT 0x0000L
#define ES_MULTILINE 0x0004L
#define ES_PASSWORD 0x0020L
#define ES_AUTOHSCROLL 0x0080L
#define ES_READONLY 0x0800L
#define ES_NUMBER 0x2000L
#define SS_LEFT 0x00000000L
#define SS_CENTER 0x00000001L
#define SS_RIGHT 0x00000002L
#define SS_ICON 0x00000003L
// Static types are numbers too: 0x0E contains the bits of SS_RIGHT, so a single-bit test mistakes
// a bitmap for right-aligned text.
#define SS_BITMAP 0x0000000EL
// Without this style a list box does not send LBN_SELCHANGE or LBN_DBLCLK to its parent.
#define LBS_NOTIFY 0x0001L
#define LBS_SORT 0x0002L
#define CBS_SIMPLE 0x0001L
#define CBS_DROPDOWN 0x0002L
// The value 3 equals CBS_SIMPLE | CBS_DROPDOWN, so compare the low two bits as a whole.
#define CBS_DROPDOWNLIST 0x0003L
#define CBS_SORT 0x0100L
#define DS_SETFONT 0x40L
#define DS_MODALFRAME 0x80L
#define DS_CONTROL 0x0400L
// The low half of a style belongs to the window class: 0x0800 centres a dialog but makes an edit
// read-only.
#define DS_CENTER 0x0800L

// Virtual keys the layer produces (letters and digits are their ASCII upper case).
#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_MENU 0x12
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_PRIOR 0x21
#define VK_NEXT 0x22
#define VK_END 0x23
#define VK_HOME 0x24
#define VK_F1 0x70
// The answer is negative while the key is down, and its lowest bit is the toggle state. Test for
// less than zero, not for nonzero.
SHORT GetKeyState(int nVirtKey);
// Tab, Enter and Escape in a dialog, as the platform's dialog manager
// handles them; TRUE when the message was taken.
BOOL IsDialogMessage(HWND hDlg, LPMSG lpMsg);

// Dialog codes (WM_GETDLGCODE).
#define DLGC_WANTARROWS 0x0001
// A control ORs these together as its answer to WM_GETDLGCODE, which is how it keeps keys the
// dialog manager would otherwise use for moving the focus.
#define DLGC_WANTTAB 0x0002
#define DLGC_WANTALLKEYS 0x0004
#define DLGC_HASSETSEL 0x0008
#define DLGC_DEFPUSHBUTTON 0x0010
#define DLGC_UNDEFPUSHBUTTON 0x0020
#define DLGC_RADIOBUTTON 0x0040
#define DLGC_WANTCHARS 0x0080
#define DLGC_STATIC 0x0100
#define DLGC_BUTTON 0x2000

// Command ids.
#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7
// Many labels share this id, so GetDlgItem cannot pick out a particular one. Give a static that
// code has to reach an id of its own.
#define IDC_STATIC (-1)

// ---------------------------------------------------------------------------
// Classes and creation.
#define CS_VREDRAW 0x0001
#define CS_HREDRAW 0x0002
// Without this style the second press of a double click arrives as another WM_LBUTTONDOWN and no
// WM_LBUTTONDBLCLK is sent.
#define CS_DBLCLKS 0x0008
#define CS_OWNDC 0x0020
#define CS_CLASSDC 0x0040
#define CS_PARENTDC 0x0080
#define CS_NOCLOSE 0x0200
#define CS_SAVEBITS 0x0800
#define CS_GLOBALCLASS 0x4000

// As an int this is the smallest value, -2147483648. It is a marker and has to be recognised
// before any arithmetic on the position or size.
#define CW_USEDEFAULT ((int)0x80000000)
#define HWND_MESSAGE ((HWND)(LONG_PTR)-3)
// This is also the null handle, so a null insert-after argument to SetWindowPos means the top of
// the order unless SWP_NOZORDER is given.
#define HWND_TOP ((HWND)0)
#define HWND_BOTTOM ((HWND)1)
// The cast through LONG_PTR widens -1 to the full width of a pointer, so the marker compares equal
// on 64-bit builds as well.
#define HWND_TOPMOST ((HWND)(LONG_PTR)-1)
#define HWND_NOTOPMOST ((HWND)(LONG_PTR)-2)

// Zero the structure before filling it; fields left as they were would otherwise be read as
// styles, sizes and handles.
typedef struct tagWNDCLASSA {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    // Either a brush or a system colour index plus one cast to a handle, for example COLOR_WINDOW
    // + 1 = 6.
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
} WNDCLASS, WNDCLASSA, *LPWNDCLASS;

typedef struct tagWNDCLASSEXA {
    // Set this to sizeof(WNDCLASSEX) before the call. WNDCLASS has neither this field nor the
    // small icon, so the two layouts cannot be cast into each other.
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
    HICON hIconSm;
} WNDCLASSEX, WNDCLASSEXA, *LPWNDCLASSEX;

typedef struct tagCREATESTRUCTA {
    // The last argument of CreateWindowEx, unchanged. It lets a procedure receive its object
    // during creation, before the caller has the handle.
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    // For a WS_CHILD window this is the control id and not a menu.
    HMENU hMenu;
    HWND hwndParent;
    // Height comes before width and y before x, the reverse of CreateWindowEx's arguments, so
    // filling the structure by position in argument order swaps them.
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCSTR lpszName;
    LPCSTR lpszClass;
    DWORD dwExStyle;
} CREATESTRUCT, CREATESTRUCTA, *LPCREATESTRUCT;

typedef struct tagWINDOWPOS {
    HWND hwnd;
    HWND hwndInsertAfter;
    int x;
    int y;
    int cx;
    int cy;
    UINT flags;
} WINDOWPOS, *LPWINDOWPOS;

// Notification structures begin with this header, as NMTTDISPINFO does, because the receiver is
// given a pointer to it and casts to the larger type once the code is known.
typedef struct tagNMHDR {
    HWND hwndFrom;
    UINT_PTR idFrom;
    // Codes are mostly small negative numbers held in an unsigned field: -12 is stored as
    // 0xFFFFFFF4. Cast the constant to UINT when filling or comparing it.
    UINT code;
} NMHDR, *LPNMHDR;

// Zero means failure, with the reason in GetLastError, such as a name that is already taken.
ATOM RegisterClass(const WNDCLASS* lpWndClass);
ATOM RegisterClassEx(const WNDCLASSEX* lpWndClass);
BOOL UnregisterClass(LPCSTR lpClassName, HINSTANCE hInstance);
BOOL GetClassInfo(HINSTANCE hInstance, LPCSTR lpClassName, LPWNDCLASS lpWndClass);
BOOL GetClassInfoEx(HINSTANCE hInstance, LPCSTR lpClassName, LPWNDCLASSEX lpWndClass);
// Gives the name as it was registered, which can differ in case from the name used to create the
// window. Compare it without case.
int GetClassName(HWND hWnd, LPSTR lpClassName, int nMaxCount);

// The creation messages are sent before this returns, so the procedure runs while the caller has
// no handle yet. An answer of -1 to WM_CREATE destroys the window again and the call gives null.
// With WS_CHILD, hMenu is the control id.
HWND CreateWindowEx(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle, int X, int Y,
                    int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam);
// A function here, where the platform has a macro, so methods that happen to be called
// CreateWindow keep their name. It passes an extended style of 0.
inline HWND CreateWindow(LPCSTR cls, LPCSTR name, DWORD style, int x, int y, int w, int h, HWND parent, HMENU menu,
                         HINSTANCE inst, LPVOID param) {
    return CreateWindowEx(0, cls, name, style, x, y, w, h, parent, menu, inst, param);
}
// Takes the children along: WM_DESTROY goes to the parent first and WM_NCDESTROY to the children
// first. A thread that does not own the window is refused and gets FALSE.
BOOL DestroyWindow(HWND hWnd);
LRESULT DefWindowProc(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// A subclass procedure uses this to reach the procedure it replaced; sending the message again
// would come back to itself.
LRESULT CallWindowProc(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);

#define GWLP_WNDPROC (-4)
#define GWLP_HINSTANCE (-6)
#define GWLP_HWNDPARENT (-8)
#define GWLP_ID (-12)
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWLP_USERDATA (-21)
// The older names have the same values, so they work with the LONG_PTR calls. Through
// GetWindowLong a pointer kept under them would be narrowed.
#define GWL_WNDPROC GWLP_WNDPROC
#define GWL_ID GWLP_ID
#define GWL_USERDATA GWLP_USERDATA
// Negative indexes name fields of the window itself, while those from 0 up are offsets into the
// extra bytes. This one is the slot where a dialog procedure leaves the answer of a message.
#define DWLP_MSGRESULT 0
#define DWL_MSGRESULT DWLP_MSGRESULT
LONG_PTR GetWindowLongPtr(HWND hWnd, int nIndex);
// Answers the previous value, which is how a subclass gets the procedure to chain to. The previous
// value can itself be zero, so clear the last error first if failure has to be told apart.
LONG_PTR SetWindowLongPtr(HWND hWnd, int nIndex, LONG_PTR dwNewLong);
// The cast drops the upper half where LONG_PTR is wider than LONG. That is fine for styles and
// ids, but pointers in GWLP_WNDPROC or GWLP_USERDATA need the LONG_PTR call.
inline LONG GetWindowLong(HWND h, int i) { return (LONG)GetWindowLongPtr(h, i); }
inline LONG SetWindowLong(HWND h, int i, LONG v) { return (LONG)SetWindowLongPtr(h, i, v); }

// Hierarchy.
#define GW_HWNDFIRST 0
#define GW_HWNDLAST 1
#define GW_HWNDNEXT 2
#define GW_HWNDPREV 3
#define GW_OWNER 4
// Gives the first child; follow with GW_HWNDNEXT to visit its siblings. Children stand in creation
// order until something changes the z-order.
#define GW_CHILD 5
#define GA_PARENT 1
#define GA_ROOT 2
HWND GetParent(HWND hWnd);
HWND SetParent(HWND hWndChild, HWND hWndNewParent);
HWND GetWindow(HWND hWnd, UINT uCmd);
HWND GetAncestor(HWND hWnd, UINT gaFlags);
// Works on any parent window, not just dialogs; a frame finds its view by id this way.
HWND GetDlgItem(HWND hDlg, int nIDDlgItem);
int GetDlgCtrlID(HWND hWnd);
BOOL IsChild(HWND hWndParent, HWND hWnd);
HWND GetDesktopWindow();
typedef BOOL(CALLBACK* WNDENUMPROC)(HWND, LPARAM);
// The callback returns TRUE to go on and FALSE to stop the walk.
BOOL EnumChildWindows(HWND hWndParent, WNDENUMPROC lpEnumFunc, LPARAM lParam);
// Top-level windows of this process first, then those of the suite's other
// processes of this session (same user): a remote one is answered as a local
// proxy handle for IsWindowVisible, GetClassName, GetWindowText, ShowWindow,
// BringWindowToTop, SetForegroundWindow, PostMessage (WM_USER..0xBFFF,
// WM_CLOSE, WM_COMMAND; others fail with 1159) and NtxSendMessageToProxy.
HWND FindWindow(LPCSTR lpClassName, LPCSTR lpWindowName);
// SendMessageTimeout to a proxy of FindWindow, integers only (the queue core
// refuses sends to another process's window); 0 with the error on failure.
LRESULT NtxSendMessageToProxy(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, UINT uTimeout, PDWORD_PTR lpdwResult);
HWND FindWindowEx(HWND hWndParent, HWND hWndChildAfter, LPCSTR lpszClass, LPCSTR lpszWindow);

// Text.
BOOL SetWindowText(HWND hWnd, LPCSTR lpString);
// nMaxCount includes the terminator and the answer does not. A text that is too long is cut at a
// whole character: "ab" plus a two-byte character in a buffer of 4 gives 2, not 3.
int GetWindowText(HWND hWnd, LPSTR lpString, int nMaxCount);
// The terminator is not counted, so the buffer for GetWindowText needs one more byte.
int GetWindowTextLength(HWND hWnd);
BOOL SetDlgItemText(HWND hDlg, int nIDDlgItem, LPCSTR lpString);
UINT GetDlgItemText(HWND hDlg, int nIDDlgItem, LPSTR lpString, int cchMax);
BOOL SetDlgItemInt(HWND hDlg, int nIDDlgItem, UINT uValue, BOOL bSigned);
// Zero is both a valid value and the answer on failure; lpTranslated tells which.
UINT GetDlgItemInt(HWND hDlg, int nIDDlgItem, BOOL* lpTranslated, BOOL bSigned);
LRESULT SendDlgItemMessage(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam);
BOOL CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck);
UINT IsDlgButtonChecked(HWND hDlg, int nIDButton);
// Checks one button and clears the others from the first id to the last, so the ids of a group
// have to be consecutive and hold no unrelated button.
BOOL CheckRadioButton(HWND hDlg, int nIDFirstButton, int nIDLastButton, int nIDCheckButton);

// Geometry.
#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define SWP_NOREDRAW 0x0008
#define SWP_NOACTIVATE 0x0010
#define SWP_FRAMECHANGED 0x0020
#define SWP_SHOWWINDOW 0x0040
#define SWP_HIDEWINDOW 0x0080
// The SWP_NO flags say which arguments to ignore. Without SWP_NOSIZE a cx and cy of 0 really
// shrink the window, and without SWP_NOMOVE an X and Y of 0 move it.
BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags);
BOOL MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint);
BOOL GetWindowRect(HWND hWnd, LPRECT lpRect);
// The client rectangle starts at (0,0), so right and bottom are its width and height.
// GetWindowRect gives screen coordinates, where the size is the difference of the edges.
BOOL GetClientRect(HWND hWnd, LPRECT lpRect);
BOOL ClientToScreen(HWND hWnd, LPPOINT lpPoint);
BOOL ScreenToClient(HWND hWnd, LPPOINT lpPoint);
// Takes the wanted client rectangle and grows it in place to the window rectangle. Starting from
// (0,0), left and top can turn negative, so take the size from the differences.
BOOL AdjustWindowRectEx(LPRECT lpRect, DWORD dwStyle, BOOL bMenu, DWORD dwExStyle);
#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_CXICON 11
#define SM_CYICON 12
#define SM_CXSMICON 49
#define SM_CXVSCROLL 2
#define SM_CYHSCROLL 3
int GetSystemMetrics(int nIndex);
// Dialog units follow the dialog's font: four horizontal units are one average character width and
// eight vertical units one character height. With an 8 pixel wide character, 40 units across are
// 80 pixels.
BOOL MapDialogRect(HWND hDlg, LPRECT lpRect);
LONG GetDialogBaseUnits();

// Show and enable.
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_MAXIMIZE 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWMINNOACTIVE 7
#define SW_SHOWNA 8
#define SW_RESTORE 9
// Answers whether the window was visible before, not whether the call worked: showing a hidden
// window gives FALSE. A call from another thread is carried out by the owning thread.
BOOL ShowWindow(HWND hWnd, int nCmdShow);
BOOL IsWindowVisible(HWND hWnd);
BOOL EnableWindow(HWND hWnd, BOOL bEnable);
BOOL IsWindowEnabled(HWND hWnd);
// Answers the window that had the focus before, or null. A thread that does not own the window is
// refused and also gets null.
HWND SetFocus(HWND hWnd);
HWND GetFocus();
HWND GetActiveWindow();
BOOL SetForegroundWindow(HWND hWnd);
BOOL BringWindowToTop(HWND hWnd);

// Painting.
typedef struct tagPAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
} PAINTSTRUCT, *LPPAINTSTRUCT;
// This marks an area and draws nothing; WM_PAINT comes later from the message loop, after posted
// messages and before timer ticks. A null rectangle means the whole client area. UpdateWindow is
// the way to have it painted at once.
BOOL InvalidateRect(HWND hWnd, const RECT* lpRect, BOOL bErase);
BOOL ValidateRect(HWND hWnd, const RECT* lpRect);
BOOL UpdateWindow(HWND hWnd);
BOOL GetUpdateRect(HWND hWnd, LPRECT lpRect, BOOL bErase);
// This validates the update area. A WM_PAINT handler that skips it leaves the area invalid and is
// asked to paint again and again.
HDC BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint);
BOOL EndPaint(HWND hWnd, const PAINTSTRUCT* lpPaint);
HDC GetDC(HWND hWnd);
// Pair this with each GetDC; a context from BeginPaint goes back through EndPaint instead.
int ReleaseDC(HWND hWnd, HDC hDC);

// ---------------------------------------------------------------------------
// GDI.
#define TRANSPARENT 1
#define OPAQUE 2
#define SRCCOPY 0x00CC0020
#define FW_NORMAL 400
#define FW_BOLD 700
#define DEFAULT_CHARSET 1
#define ANSI_CHARSET 0
#define OEM_CHARSET 255
#define PROOF_QUALITY 2
#define DEFAULT_QUALITY 0
#define FIXED_PITCH 1
// The family sits in the high four bits and the pitch in the low ones, so FIXED_PITCH | FF_MODERN
// is 0x31 in lfPitchAndFamily.
#define FF_MODERN (3 << 4)
#define LF_FACESIZE 32
#define LOGPIXELSX 88
#define LOGPIXELSY 90
#define BITSPIXEL 12
#define PLANES 14
#define NUMCOLORS 24
#define SIZEPALETTE 104
#define RASTERCAPS 38
#define HORZRES 8
#define VERTRES 10
#define RC_PALETTE 0x0100
#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define WHITE_PEN 6
#define BLACK_PEN 7
#define NULL_PEN 8
#define SYSTEM_FONT 13
#define DEFAULT_GUI_FONT 17
#define PS_SOLID 0
#define PS_DOT 2
#define PS_NULL 5
#define DT_LEFT 0x0000
#define DT_CENTER 0x0001
#define DT_RIGHT 0x0002
// Vertical centring, like DT_BOTTOM, takes effect together with DT_SINGLELINE.
#define DT_VCENTER 0x0004
#define DT_BOTTOM 0x0008
#define DT_WORDBREAK 0x0010
#define DT_SINGLELINE 0x0020
#define DT_NOPREFIX 0x0800
// With this flag DrawText draws nothing and changes the rectangle to the size the text needs, so a
// second call without it does the drawing.
#define DT_CALCRECT 0x0400
#define CBM_INIT 0x04L
#define DIB_RGB_COLORS 0
#define BI_RGB 0L
#define BI_BITFIELDS 3L
#define COLOR_WINDOW 5
#define COLOR_WINDOWTEXT 8
#define COLOR_BTNFACE 15
#define COLOR_BTNTEXT 18
#ifndef COLOR_BTNSHADOW
#define COLOR_BTNSHADOW 16
#endif
#ifndef COLOR_BTNHIGHLIGHT
#define COLOR_BTNHIGHLIGHT 20
#endif

typedef struct tagLOGFONTA {
    // Negative values give the character height and positive ones the cell height, leading
    // included; 0 asks for a default. For 12 points at 96 dots an inch use -(12 * 96 / 72) = -16.
    LONG lfHeight;
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    // The terminator takes one place, so a face name has at most 31 bytes.
    CHAR lfFaceName[LF_FACESIZE];
} LOGFONT, LOGFONTA, *LPLOGFONT;

typedef struct tagBITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    LPVOID bmBits;
} BITMAP, *LPBITMAP;

#pragma pack(push, 2)
// This mirrors the header on disk, 14 bytes long. Without the packing of 2 the compiler would pad
// after bfType and make it 16, and each later field would be read from the wrong place.
typedef struct tagBITMAPFILEHEADER {
    WORD bfType;
    DWORD bfSize;
    WORD bfReserved1;
    WORD bfReserved2;
    DWORD bfOffBits;
} BITMAPFILEHEADER;
#pragma pack(pop)

typedef struct tagBITMAPINFOHEADER {
    DWORD biSize;
    // Positive means the rows are stored bottom-up, negative means top-down. Take the absolute
    // value before computing sizes.
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    // Zero means the full table for the depth, 256 entries at 8 bits a pixel, so a size computed
    // from this field alone comes out too small.
    DWORD biClrUsed;
    DWORD biClrImportant;
} BITMAPINFOHEADER, *LPBITMAPINFOHEADER;
typedef struct tagRGBQUAD {
    // Blue comes first, while a COLORREF has red in its lowest byte. Convert field by field, not
    // by copying the four bytes.
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
} RGBQUAD;
typedef struct tagBITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    // Declared with one entry but followed in memory by the whole table. A 256 colour DIB needs 40
    // + 256 * 4 = 1064 bytes, so sizeof(BITMAPINFO) is not the size to allocate.
    RGBQUAD bmiColors[1];
} BITMAPINFO, *LPBITMAPINFO;

typedef struct tagPALETTEENTRY {
    BYTE peRed;
    BYTE peGreen;
    BYTE peBlue;
    BYTE peFlags;
} PALETTEENTRY;
typedef struct tagLOGPALETTE {
    WORD palVersion;
    WORD palNumEntries;
    // Also a variable tail: allocate room for palNumEntries entries, one of which is already
    // inside sizeof(LOGPALETTE).
    PALETTEENTRY palPalEntry[1];
} LOGPALETTE, *LPLOGPALETTE;

typedef struct tagTEXTMETRICA {
    LONG tmHeight;
    LONG tmAscent;
    LONG tmDescent;
    LONG tmInternalLeading;
    LONG tmExternalLeading;
    LONG tmAveCharWidth;
    LONG tmMaxCharWidth;
    LONG tmWeight;
    BYTE tmPitchAndFamily;
} TEXTMETRIC, *LPTEXTMETRIC;

HDC CreateCompatibleDC(HDC hdc);
BOOL DeleteDC(HDC hdc);
// Answers the object that was selected before. Keep it and select it back before deleting your own
// object, which must not be deleted while a context uses it.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h);
BOOL DeleteObject(HGDIOBJ ho);
HGDIOBJ GetStockObject(int i);
int GetObject(HGDIOBJ h, int c, LPVOID pv);
HPEN CreatePen(int iStyle, int cWidth, COLORREF color);
HBRUSH CreateSolidBrush(COLORREF color);
HFONT CreateFontIndirect(const LOGFONT* lplf);
HBITMAP CreateCompatibleBitmap(HDC hdc, int cx, int cy);
// DIBs are decoded with every size checked against `cbBits` when it is given
// (the layer's bounded form): a header, colour table or pixel block that does
// not fit fails the call.
HBITMAP CreateDIBitmap(HDC hdc, const BITMAPINFOHEADER* pbmih, DWORD flInit, const void* pjBits,
                       const BITMAPINFO* pbmi, UINT iUsage);
// CreateDIBitmap has no length argument and trusts the sizes in the header, so this is the one to
// use for a block whose length is known, such as file contents.
HBITMAP NtxCreateDIBitmapBounded(const void* dib, size_t size);
HPALETTE CreatePalette(const LOGPALETTE* plpal);
HPALETTE SelectPalette(HDC hdc, HPALETTE hPal, BOOL bForceBkgd);
UINT RealizePalette(HDC hdc);
COLORREF SetTextColor(HDC hdc, COLORREF color);
COLORREF SetBkColor(HDC hdc, COLORREF color);
int SetBkMode(HDC hdc, int mode);
int GetBkMode(HDC hdc);
BOOL TextOut(HDC hdc, int x, int y, LPCSTR lpString, int c);
// A cchText of -1 means the text is terminated. An ampersand marks the next character as
// underlined unless DT_NOPREFIX is given.
int DrawText(HDC hdc, LPCSTR lpchText, int cchText, LPRECT lprc, UINT format);
BOOL GetTextExtentPoint32(HDC hdc, LPCSTR lpString, int c, LPSIZE psizl);
BOOL GetTextMetrics(HDC hdc, LPTEXTMETRIC lptm);
int FillRect(HDC hDC, const RECT* lprc, HBRUSH hbr);
BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom);
BOOL MoveToEx(HDC hdc, int x, int y, LPPOINT lppt);
BOOL LineTo(HDC hdc, int x, int y);
COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color);
COLORREF GetPixel(HDC hdc, int x, int y);
BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop);
int GetDeviceCaps(HDC hdc, int index);
int SaveDC(HDC hdc);
// Takes the level SaveDC answered, or -1 for the latest one. Going back to an outer level drops
// the levels saved after it.
BOOL RestoreDC(HDC hdc, int nSavedDC);
DWORD GetSysColor(int nIndex);
// The brush belongs to the system, so callers do not delete it.
HBRUSH GetSysColorBrush(int nIndex);

// ---------------------------------------------------------------------------
// Menus.
#define WM_INITMENUPOPUP 0x0117
#define MF_BYCOMMAND 0x00000000L
#define MF_BYPOSITION 0x00000400L
#define MF_STRING 0x00000000L
// Zero, like MF_STRING, MF_UNCHECKED and MF_BYCOMMAND, so it cannot be found with a mask; test for
// the absence of MF_GRAYED and MF_DISABLED instead.
#define MF_ENABLED 0x00000000L
#define MF_GRAYED 0x00000001L
#define MF_DISABLED 0x00000002L
#define MF_UNCHECKED 0x00000000L
#define MF_CHECKED 0x00000008L
#define MF_POPUP 0x00000010L
#define MF_SEPARATOR 0x00000800L
#define TPM_LEFTALIGN 0x0000L
#define TPM_RIGHTBUTTON 0x0002L
#define TPM_RIGHTALIGN 0x0008L
#define TPM_NONOTIFY 0x0080L
#define TPM_RETURNCMD 0x0100L
HMENU CreateMenu();
HMENU CreatePopupMenu();
BOOL DestroyMenu(HMENU hMenu);
HMENU LoadMenu(HINSTANCE hInstance, LPCSTR lpMenuName);
// With MF_POPUP the id argument is the handle of the submenu, which is why it is as wide as a
// pointer. The submenu then belongs to this menu and goes with it.
BOOL AppendMenu(HMENU hMenu, UINT uFlags, UINT_PTR uIDNewItem, LPCSTR lpNewItem);
BOOL InsertMenu(HMENU hMenu, UINT uPosition, UINT uFlags, UINT_PTR uIDNewItem, LPCSTR lpNewItem);
BOOL ModifyMenu(HMENU hMnu, UINT uPosition, UINT uFlags, UINT_PTR uIDNewItem, LPCSTR lpNewItem);
BOOL DeleteMenu(HMENU hMenu, UINT uPosition, UINT uFlags);
// Detaches a submenu without destroying it, so the caller has to keep or destroy the handle.
// DeleteMenu destroys the submenu along with the item.
BOOL RemoveMenu(HMENU hMenu, UINT uPosition, UINT uFlags);
int GetMenuItemCount(HMENU hMenu);
// An item that opens a submenu has no command id and answers (UINT)-1.
UINT GetMenuItemID(HMENU hMenu, int nPos);
HMENU GetSubMenu(HMENU hMenu, int nPos);
UINT GetMenuState(HMENU hMenu, UINT uId, UINT uFlags);
int GetMenuString(HMENU hMenu, UINT uIDItem, LPSTR lpString, int cchMax, UINT flags);
UINT EnableMenuItem(HMENU hMenu, UINT uIDEnableItem, UINT uEnable);
DWORD CheckMenuItem(HMENU hMenu, UINT uIDCheckItem, UINT uCheck);
// With TPM_RETURNCMD the answer is the chosen command id, 0 when nothing was chosen, and not a
// plain success flag.
BOOL TrackPopupMenu(HMENU hMenu, UINT uFlags, int x, int y, int nReserved, HWND hWnd, const RECT* prcRect);

// ---------------------------------------------------------------------------
// Message boxes.
#define MB_OK 0x00000000L
#define MB_OKCANCEL 0x00000001L
#define MB_ABORTRETRYIGNORE 0x00000002L
#define MB_YESNOCANCEL 0x00000003L
#define MB_YESNO 0x00000004L
#define MB_RETRYCANCEL 0x00000005L
#define MB_TYPEMASK 0x0000000FL
#define MB_ICONHAND 0x00000010L
#define MB_ICONQUESTION 0x00000020L
// The icons are numbers in one field: 0x30 contains the bits of both MB_ICONHAND and
// MB_ICONQUESTION. Mask with MB_ICONMASK and compare. The button sets work the same way with
// MB_TYPEMASK.
#define MB_ICONEXCLAMATION 0x00000030L
#define MB_ICONASTERISK 0x00000040L
#define MB_ICONMASK 0x000000F0L
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_DEFBUTTON1 0x00000000L
#define MB_DEFBUTTON2 0x00000100L
#define MB_DEFBUTTON3 0x00000200L
#define MB_DEFMASK 0x00000F00L
#define MB_APPLMODAL 0x00000000L
#define MB_SYSTEMMODAL 0x00001000L
#define MB_TASKMODAL 0x00002000L
#define MB_SETFOREGROUND 0x00010000L
#define MB_TOPMOST 0x00040000L
int MessageBox(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType);

// ---------------------------------------------------------------------------
// Menu bars and accelerators.
#define WM_INITMENU 0x0116
#define WM_SYSKEYDOWN 0x0104
#define WM_SYSKEYUP 0x0105
#define WM_SYSCHAR 0x0106
#define VK_INSERT 0x2D
#define VK_DELETE 0x2E
#define VK_F2 0x71
#define VK_F3 0x72
#define VK_F4 0x73
#define VK_F5 0x74
#define VK_F6 0x75
#define VK_F7 0x76
#define VK_F8 0x77
#define VK_F9 0x78
#define VK_F10 0x79
#define VK_F11 0x7A
#define VK_F12 0x7B
// The menu bar of a top-level window; the old one is not destroyed.
BOOL SetMenu(HWND hWnd, HMENU hMenu);
// Read the current bar here before SetMenu replaces it, or its handle is lost and nobody destroys
// it.
HMENU GetMenu(HWND hWnd);
BOOL DrawMenuBar(HWND hWnd);

NTX_DECLARE_HANDLE(HACCEL);
#define FVIRTKEY 0x01
#define FNOINVERT 0x02
#define FSHIFT 0x04
#define FCONTROL 0x08
#define FALT 0x10
typedef struct tagACCEL {
    // With FVIRTKEY the key field is a virtual key code, otherwise a character code. Ctrl+F4 is
    // FVIRTKEY | FCONTROL = 0x09 with key 0x73.
    BYTE fVirt;
    WORD key;
    WORD cmd;
} ACCEL, *LPACCEL;
HACCEL LoadAccelerators(HINSTANCE hInstance, LPCSTR lpTableName);
HACCEL CreateAcceleratorTable(LPACCEL paccel, int cAccel);
BOOL DestroyAcceleratorTable(HACCEL hAccel);
// With a null destination it answers the number of entries, which gives the size to allocate for a
// second call.
int CopyAcceleratorTable(HACCEL hAccelSrc, LPACCEL lpAccelDst, int cAccelEntries);
// A key message matching an entry becomes WM_COMMAND(MAKEWPARAM(cmd, 1))
// sent to hWnd (WM_SYSCOMMAND for ids of 0xF000 and up); TRUE when taken.
int TranslateAccelerator(HWND hWnd, HACCEL hAccTable, LPMSG lpMsg);

// ---------------------------------------------------------------------------
// Tool bars ("ToolbarWindow32").
#define TB_ENABLEBUTTON (WM_USER + 1)
#define TB_CHECKBUTTON (WM_USER + 2)
#define TB_PRESSBUTTON (WM_USER + 3)
#define TB_HIDEBUTTON (WM_USER + 4)
#define TB_ISBUTTONENABLED (WM_USER + 9)
#define TB_ISBUTTONCHECKED (WM_USER + 10)
#define TB_ISBUTTONHIDDEN (WM_USER + 12)
#define TB_SETSTATE (WM_USER + 17)
#define TB_GETSTATE (WM_USER + 18)
#define TB_ADDBITMAP (WM_USER + 19)
#define TB_ADDBUTTONS (WM_USER + 20)
#define TB_INSERTBUTTON (WM_USER + 21)
#define TB_DELETEBUTTON (WM_USER + 22)
#define TB_GETBUTTON (WM_USER + 23)
#define TB_BUTTONCOUNT (WM_USER + 24)
// Turns a command id into a position. The state messages, such as TB_ENABLEBUTTON, name a button
// by id, while TB_GETBUTTON, TB_DELETEBUTTON and TB_GETITEMRECT take the position.
#define TB_COMMANDTOINDEX (WM_USER + 25)
#define TB_GETITEMRECT (WM_USER + 29)
// Send this with sizeof(TBBUTTON) before adding buttons, so that the bar knows the layout of the
// entries it is given.
#define TB_BUTTONSTRUCTSIZE (WM_USER + 30)
#define TB_SETBUTTONSIZE (WM_USER + 31)
#define TB_SETBITMAPSIZE (WM_USER + 32)
#define TB_AUTOSIZE (WM_USER + 33)
#define TB_SETBUTTONWIDTH (WM_USER + 59)  // lParam MAKELONG(min, max) of the button width
#define TB_GETBUTTONSIZE (WM_USER + 58)
// Image lists (HIMAGELIST) for the buttons' images; the previous list is
// answered. With a list the bitmaps of TB_ADDBITMAP are not drawn.
#define TB_SETIMAGELIST (WM_USER + 48)
#define TB_GETIMAGELIST (WM_USER + 49)
#define TB_SETHOTIMAGELIST (WM_USER + 52)
#define TB_GETHOTIMAGELIST (WM_USER + 53)
#define TB_SETDISABLEDIMAGELIST (WM_USER + 54)
#define TB_GETDISABLEDIMAGELIST (WM_USER + 55)
#define TBSTATE_CHECKED 0x01
#define TBSTATE_PRESSED 0x02
// Enabled is a bit that has to be set: a button added with fsState 0 is greyed. A new state for
// TB_SETSTATE must include it as well.
#define TBSTATE_ENABLED 0x04
#define TBSTATE_HIDDEN 0x08
#define TBSTATE_INDETERMINATE 0x10
#define TBSTYLE_BUTTON 0x0000
#define TBSTYLE_SEP 0x0001
#define TBSTYLE_CHECK 0x0002
#define TBSTYLE_GROUP 0x0004
#define TBSTYLE_CHECKGROUP (TBSTYLE_GROUP | TBSTYLE_CHECK)
// From here on the values are styles of the whole bar. They do not fit the one-byte fsStyle of a
// button, which takes the values above.
#define TBSTYLE_TOOLTIPS 0x0100
#define TBSTYLE_WRAPABLE 0x0200
#define TBSTYLE_FLAT 0x0800
#define CCS_TOP 0x00000001L
#define CCS_NOPARENTALIGN 0x00000008L
#define CCS_NORESIZE 0x00000004L
// The value 3 contains the CCS_TOP bit, so compare the low two bits as a number to tell top from
// bottom.
#define CCS_BOTTOM 0x00000003L
#define CCS_NODIVIDER 0x00000040L
typedef struct _TBBUTTON {
    int iBitmap;
    int idCommand;
    BYTE fsState;
    BYTE fsStyle;
    // With the ten bytes before it this fills 16, so dwData is aligned to 8 on 64-bit builds.
    BYTE bReserved[6];
    DWORD_PTR dwData;
    INT_PTR iString;
} TBBUTTON, *PTBBUTTON, *LPTBBUTTON;
typedef const TBBUTTON* LPCTBBUTTON;
typedef struct tagTBADDBITMAP {
    HINSTANCE hInst;  // the module of the bitmap resource nID
    UINT_PTR nID;
} TBADDBITMAP, *LPTBADDBITMAP;

// Rebars ("ReBarWindow32"): bands in one row, left to right, each holding a
// child window; the bar is as high as its tallest band and tells its
// parent RBN_HEIGHTCHANGE when that changes.
#define RB_INSERTBAND (WM_USER + 1)
#define RB_DELETEBAND (WM_USER + 2)
#define RB_SETBANDINFO (WM_USER + 6)
#define RB_GETBANDCOUNT (WM_USER + 12)
#define RB_GETROWCOUNT (WM_USER + 13)
#define RB_GETROWHEIGHT (WM_USER + 14)
#define RB_GETBARHEIGHT (WM_USER + 27)
#define RB_GETRECT (WM_USER + 9)
#define RBS_TOOLTIPS 0x0100
#define RBS_VARHEIGHT 0x0200
#define RBS_BANDBORDERS 0x0400
#define RBBIM_STYLE 0x0001
#define RBBIM_COLORS 0x0002
#define RBBIM_TEXT 0x0004
#define RBBIM_IMAGE 0x0008
#define RBBIM_CHILD 0x0010
#define RBBIM_CHILDSIZE 0x0020
#define RBBIM_SIZE 0x0040
#define RBBIM_BACKGROUND 0x0080
#define RBBIM_ID 0x0100
#define RBBS_BREAK 0x0001
#define RBBS_FIXEDSIZE 0x0002
#define RBBS_CHILDEDGE 0x0004
#define RBBS_HIDDEN 0x0008
#define RBBS_NOGRIPPER 0x0100
// Unsigned subtraction wraps by design: the result is 4294966465, which is -831 seen as an int and
// matches the unsigned code of NMHDR.
#define RBN_FIRST (0U - 831U)
#define RBN_HEIGHTCHANGE (RBN_FIRST - 0)
typedef struct tagREBARBANDINFO {
    UINT cbSize;
    // The RBBIM_ bits say which of the fields below are to be read or filled. A field set without
    // its bit is ignored.
    UINT fMask;
    UINT fStyle;
    COLORREF clrFore;
    COLORREF clrBack;
    LPSTR lpText;
    UINT cch;
    int iImage;
    HWND hwndChild;
    UINT cxMinChild;
    UINT cyMinChild;
    UINT cx;
    HBITMAP hbmBack;
    UINT wID;
} REBARBANDINFO, *LPREBARBANDINFO;
// The fields up to wID; the platform's 32-bit size of that version, 56, is
// taken as the same.
#define REBARBANDINFO_V3_SIZE sizeof(REBARBANDINFO)

// Status bars ("msctls_statusbar32").
#define SB_SETTEXT (WM_USER + 1)
// The low byte of wParam is the part and the SBT_ flags are ORed above it: part 1 without borders
// is 0x0101.
#define SB_GETTEXT (WM_USER + 2)
#define SB_GETTEXTLENGTH (WM_USER + 3)
// Passes the number of parts and an array of their right edges in client coordinates, not widths.
// An edge of -1 runs to the end of the bar.
#define SB_SETPARTS (WM_USER + 4)
#define SB_GETPARTS (WM_USER + 6)
#define SB_GETRECT (WM_USER + 10)
#define SBT_NOBORDERS 0x0100
#define SBT_POPOUT 0x0200

// Tool tips: the text of a tool asked from its owner.
#define TTN_FIRST (0U - 520U)
#define TTN_NEEDTEXT (TTN_FIRST - 0)
#define TTF_IDISHWND 0x0001
typedef struct tagNMTTDISPINFO {
    NMHDR hdr;
    LPSTR lpszText;   // the text, a string id with hinst, or szText
    // Holds 79 bytes and a terminator. A longer text goes through lpszText and has to live on
    // after the handler returns, so a local buffer will not do.
    char szText[80];
    HINSTANCE hinst;
    UINT uFlags;
    LPARAM lParam;
} NMTTDISPINFO, *LPNMTTDISPINFO, TOOLTIPTEXT, *LPTOOLTIPTEXT;

// ---------------------------------------------------------------------------
// The clipboard. Blocks are HGLOBALs; the clipboard owns what it is given.
#define CF_TEXT 1
#define CF_OEMTEXT 7
#define CF_UNICODETEXT 13
#define CF_HDROP 15
UINT RegisterClipboardFormat(LPCSTR lpszFormat);
int GetClipboardFormatName(UINT format, LPSTR lpszFormatName, int cchMaxCount);
// Open, empty, set, close is the order for writing; emptying is what makes the opener the owner.
// Close on each path out, because no other window can open the clipboard in the meantime.
BOOL OpenClipboard(HWND hWndNewOwner);
BOOL CloseClipboard();
BOOL EmptyClipboard();
HANDLE SetClipboardData(UINT uFormat, HANDLE hMem);
// The block still belongs to the clipboard. Copy what is needed before closing, and do not free
// it.
HANDLE GetClipboardData(UINT uFormat);
BOOL IsClipboardFormatAvailable(UINT format);
int CountClipboardFormats();
// Start with 0 and pass each answer back in; 0 ends the walk.
UINT EnumClipboardFormats(UINT format);
HWND GetClipboardOwner();

// ---------------------------------------------------------------------------
// Shell: dropped files, the tray, app bars, starting programs.
typedef struct HDROP__* HDROP;
void DragAcceptFiles(HWND hWnd, BOOL fAccept);
// An iFile of 0xFFFFFFFF answers the number of files, and a null buffer the length of a name
// without its terminator.
UINT DragQueryFile(HDROP hDrop, UINT iFile, LPSTR lpszFile, UINT cch);
BOOL DragQueryPoint(HDROP hDrop, LPPOINT lppt);
// Releases the memory of the drop, so take the names and the point first.
void DragFinish(HDROP hDrop);

#define NIM_ADD 0x00000000
#define NIM_MODIFY 0x00000001
#define NIM_DELETE 0x00000002
#define NIF_MESSAGE 0x00000001
#define NIF_ICON 0x00000002
#define NIF_TIP 0x00000004
typedef struct _NOTIFYICONDATA {
    DWORD cbSize;
    HWND hWnd;
    // Together with hWnd this identifies the icon, so NIM_MODIFY and NIM_DELETE need the same pair
    // that NIM_ADD was given.
    UINT uID;
    // The NIF_ bits tell which of the message, icon and tip fields hold something; the others are
    // ignored.
    UINT uFlags;
    UINT uCallbackMessage;
    HICON hIcon;
    char szTip[64];
} NOTIFYICONDATA, *PNOTIFYICONDATA;
BOOL Shell_NotifyIcon(DWORD dwMessage, PNOTIFYICONDATA lpData);

#define ABM_NEW 0x00000000
#define ABM_REMOVE 0x00000001
#define ABM_QUERYPOS 0x00000002
// An app bar first registers with ABM_NEW, proposes a rectangle with ABM_QUERYPOS, and then sets
// the adjusted one with this. Read rc back after the call, as it may have been changed.
#define ABM_SETPOS 0x00000003
#define ABM_GETSTATE 0x00000004
#define ABM_GETTASKBARPOS 0x00000005
#define ABM_ACTIVATE 0x00000006
#define ABM_GETAUTOHIDEBAR 0x00000007
#define ABM_SETAUTOHIDEBAR 0x00000008
#define ABM_WINDOWPOSCHANGED 0x0000009
#define ABN_STATECHANGE 0x0000000
#define ABN_POSCHANGED 0x0000001
#define ABN_FULLSCREENAPP 0x0000002
#define ABN_WINDOWARRANGE 0x0000003
#define ABS_AUTOHIDE 0x0000001
#define ABS_ALWAYSONTOP 0x0000002
#define ABE_LEFT 0
#define ABE_TOP 1
#define ABE_RIGHT 2
#define ABE_BOTTOM 3
typedef struct _AppBarData {
    DWORD cbSize;
    HWND hWnd;
    UINT uCallbackMessage;
    UINT uEdge;
    RECT rc;
    LPARAM lParam;
} APPBARDATA, *PAPPBARDATA;
UINT_PTR SHAppBarMessage(DWORD dwMessage, PAPPBARDATA pData);

#define SE_ERR_FNF 2
#define SE_ERR_PNF 3
#define SE_ERR_ACCESSDENIED 5
// Error numbers come back cast to an HINSTANCE. They stay at or below 32, so convert the answer to
// an integer and compare it with 32 instead of testing for null.
#define SE_ERR_NOASSOC 31
// A program is started with lpParameters split by the platform's command
// line rules (never through a shell); a document is handed to the
// desktop's opener. Above 32 on success.
HINSTANCE ShellExecute(HWND hwnd, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters, LPCSTR lpDirectory,
                       INT nShowCmd);

#define ERROR_INVALID_ACCEL_HANDLE 1403L
#define ERROR_CLIPBOARD_NOT_OPEN 1418L
// The screen less the edges app bars hold.
#define SPI_GETWORKAREA 0x0030
// For SPI_GETWORKAREA pvParam points to a RECT that receives the area.
BOOL SystemParametersInfo(UINT uiAction, UINT uiParam, PVOID pvParam, UINT fWinIni);

// Mouse leave notification, once per request.
#define WM_MOUSELEAVE 0x02A3
#define TME_LEAVE 0x00000002
// Combined with TME_LEAVE this withdraws an earlier request.
#define TME_CANCEL 0x80000000
typedef struct tagTRACKMOUSEEVENT {
    DWORD cbSize;
    DWORD dwFlags;
    HWND hwndTrack;
    DWORD dwHoverTime;
} TRACKMOUSEEVENT, *LPTRACKMOUSEEVENT;
// TME_LEAVE: WM_MOUSELEAVE is posted when the pointer next leaves the window.
BOOL TrackMouseEvent(LPTRACKMOUSEEVENT lpEventTrack);

// Owner-drawn controls: what the parent (or, reflected, the control's
// wrapper) is asked to draw, measure, order and let go of.
#ifndef WM_DRAWITEM
#define WM_DRAWITEM 0x002B
#define WM_MEASUREITEM 0x002C
#endif
#ifndef WM_DELETEITEM
#define WM_DELETEITEM 0x002D
#define WM_COMPAREITEM 0x0039
#endif
typedef struct tagDRAWITEMSTRUCT {
    UINT CtlType;
    UINT CtlID;
    UINT itemID;
    UINT itemAction;
    UINT itemState;
    HWND hwndItem;
    HDC hDC;
    RECT rcItem;
    ULONG_PTR itemData;
} DRAWITEMSTRUCT, *LPDRAWITEMSTRUCT;
typedef struct tagMEASUREITEMSTRUCT {
    UINT CtlType;
    UINT CtlID;
    UINT itemID;
    // The width and height are the answer: the handler writes them, and the other fields tell it
    // which item is meant.
    UINT itemWidth;
    UINT itemHeight;
    ULONG_PTR itemData;
} MEASUREITEMSTRUCT, *LPMEASUREITEMSTRUCT;
// itemID1 is (UINT)-1 for an item not in the list yet; the answer is -1
// when item 1 goes before item 2, 0 when they are equal, 1 when after.
typedef struct tagCOMPAREITEMSTRUCT {
    UINT CtlType;
    UINT CtlID;
    HWND hwndItem;
    UINT itemID1;
    ULONG_PTR itemData1;
    UINT itemID2;
    ULONG_PTR itemData2;
    DWORD dwLocaleId;
} COMPAREITEMSTRUCT, *LPCOMPAREITEMSTRUCT;
typedef struct tagDELETEITEMSTRUCT {
    UINT CtlType;
    UINT CtlID;
    UINT itemID;
    HWND hwndItem;
    // The value the program attached to the item. Memory it points to is to be freed while
    // handling this message, the last chance to see it.
    ULONG_PTR itemData;
} DELETEITEMSTRUCT, *LPDELETEITEMSTRUCT;
// The old single colour message, for ON_WM_CTLCOLOR_REFLECT, and the kinds
// it passes (the WM_CTLCOLOR* message less WM_CTLCOLORMSGBOX).
#define WM_CTLCOLOR 0x0019
#ifndef CTLCOLOR_MSGBOX
// Worked out from the message numbers: WM_CTLCOLORMSGBOX is 0x0132, so WM_CTLCOLORBTN, 0x0135,
// gives 3 and WM_CTLCOLORSTATIC, 0x0138, gives 6.
#define CTLCOLOR_MSGBOX 0
#define CTLCOLOR_EDIT 1
#define CTLCOLOR_LISTBOX 2
#define CTLCOLOR_BTN 3
#define CTLCOLOR_DLG 4
#define CTLCOLOR_SCROLLBAR 5
#define CTLCOLOR_STATIC 6
#endif
// The selection of list boxes of several selected items.
#define LB_SETSEL 0x0185
#define LB_GETSEL 0x0187
#define LB_GETSELCOUNT 0x0190
// Ask LB_GETSELCOUNT first to size the array of ints. Both answer LB_ERR on a list box with single
// selection.
#define LB_GETSELITEMS 0x0191

// ---------------------------------------------------------------------------
// Window scroll bars (WS_HSCROLL / WS_VSCROLL): the bars take room from the
// client area while they are shown; a person's use of them comes to the
// window as WM_HSCROLL / WM_VSCROLL with a zero lParam.
#define SB_HORZ 0
#define SB_VERT 1
#define SB_CTL 2
#define SB_BOTH 3
#define SB_LINEUP 0
// The horizontal names repeat the vertical values, so the message, WM_HSCROLL or WM_VSCROLL, is
// what tells the direction.
#define SB_LINELEFT 0
#define SB_LINEDOWN 1
#define SB_LINERIGHT 1
#define SB_PAGEUP 2
#define SB_PAGELEFT 2
#define SB_PAGEDOWN 3
#define SB_PAGERIGHT 3
#ifndef SB_THUMBPOSITION
#define SB_THUMBPOSITION 4
#endif
// The message carries the thumb position in 16 bits. For longer ranges read nTrackPos through
// GetScrollInfo with SIF_TRACKPOS.
#define SB_THUMBTRACK 5
#define SB_TOP 6
#define SB_LEFT 6
#define SB_BOTTOM 7
#define SB_RIGHT 7
#ifndef SB_ENDSCROLL
#define SB_ENDSCROLL 8
#endif
#define SIF_RANGE 0x0001
#define SIF_PAGE 0x0002
#define SIF_POS 0x0004
#define SIF_DISABLENOSCROLL 0x0008
#define SIF_TRACKPOS 0x0010
// The value is 0x17. SIF_DISABLENOSCROLL is left out because it is an option for setting, which
// greys a bar that is not needed instead of hiding it, and names no field.
#define SIF_ALL (SIF_RANGE | SIF_PAGE | SIF_POS | SIF_TRACKPOS)
#define ESB_ENABLE_BOTH 0x0000
#define ESB_DISABLE_BOTH 0x0003
typedef struct tagSCROLLINFO {
    UINT cbSize;
    UINT fMask;
    int nMin;
    int nMax;
    // The page shortens the travel of the thumb: the highest position is nMax - nPage + 1. A range
    // of 0 to 99 with a page of 10 ends at 90.
    UINT nPage;
    int nPos;
    int nTrackPos;
} SCROLLINFO, *LPSCROLLINFO;
typedef const SCROLLINFO* LPCSCROLLINFO;
int SetScrollInfo(HWND hwnd, int nBar, LPCSCROLLINFO lpsi, BOOL redraw);
BOOL GetScrollInfo(HWND hwnd, int nBar, LPSCROLLINFO lpsi);
int SetScrollPos(HWND hWnd, int nBar, int nPos, BOOL bRedraw);
int GetScrollPos(HWND hWnd, int nBar);
BOOL SetScrollRange(HWND hWnd, int nBar, int nMinPos, int nMaxPos, BOOL bRedraw);
BOOL GetScrollRange(HWND hWnd, int nBar, LPINT lpMinPos, LPINT lpMaxPos);
BOOL ShowScrollBar(HWND hWnd, int wBar, BOOL bShow);
BOOL EnableScrollBar(HWND hWnd, UINT wSBflags, UINT wArrows);

// Scrolling a window's content: the pixels move, the area they leave is
// invalidated, and (ScrollWindow without a scroll rectangle, or
// SW_SCROLLCHILDREN) the child windows move with them.
#define SW_SCROLLCHILDREN 0x0001
#define SW_INVALIDATE 0x0002
#define SW_ERASE 0x0004
BOOL ScrollWindow(HWND hWnd, int XAmount, int YAmount, const RECT* lpRect, const RECT* lpClipRect);
int ScrollWindowEx(HWND hWnd, int dx, int dy, const RECT* prcScroll, const RECT* prcClip, HRGN hrgnUpdate,
                   LPRECT prcUpdate, UINT flags);

// The caret: one per thread, shown over its window's painting (it does not
// blink). Created hidden; ShowCaret and HideCaret nest.
BOOL CreateCaret(HWND hWnd, HBITMAP hBitmap, int nWidth, int nHeight);
BOOL DestroyCaret();
BOOL ShowCaret(HWND hWnd);
// Calls are counted, so a caret hidden twice needs ShowCaret twice before it is seen again.
BOOL HideCaret(HWND hWnd);
BOOL SetCaretPos(int X, int Y);
BOOL GetCaretPos(LPPOINT lpPoint);
UINT GetCaretBlinkTime();
BOOL SetCaretBlinkTime(UINT uMSeconds);

// The pointer position, in screen coordinates, and the window under a point.
BOOL GetCursorPos(LPPOINT lpPoint);
BOOL SetCursorPos(int X, int Y);
HWND WindowFromPoint(POINT Point);
// Takes the point in the parent's client coordinates, unlike WindowFromPoint, which takes screen
// coordinates.
HWND ChildWindowFromPoint(HWND hWndParent, POINT Point);

// The system colours of this process can be changed: the system colour
// brushes follow, and every top-level window of the process gets
// WM_SYSCOLORCHANGE and is repainted.
#define WM_SYSCOLORCHANGE 0x0015
#define COLOR_SCROLLBAR 0
#define COLOR_BACKGROUND 1
#define COLOR_ACTIVECAPTION 2
#define COLOR_INACTIVECAPTION 3
#define COLOR_MENU 4
#define COLOR_WINDOWFRAME 6
#define COLOR_MENUTEXT 7
#define COLOR_CAPTIONTEXT 9
#define COLOR_HIGHLIGHT 13
#define COLOR_HIGHLIGHTTEXT 14
#define COLOR_GRAYTEXT 17
#define COLOR_3DDKSHADOW 21
#define COLOR_3DLIGHT 22
#define COLOR_INFOTEXT 23
#define COLOR_INFOBK 24
// The 3D names are aliases of the button colours, so both names of a pair cannot be case labels in
// one switch.
#define COLOR_3DFACE COLOR_BTNFACE
#define COLOR_3DSHADOW COLOR_BTNSHADOW
#define COLOR_3DHIGHLIGHT COLOR_BTNHIGHLIGHT
#define COLOR_3DHILIGHT COLOR_BTNHIGHLIGHT
#define COLOR_BTNHILIGHT COLOR_BTNHIGHLIGHT
// The two arrays run in parallel and each must have cElements entries: the colour at position i
// goes to the index at position i.
BOOL SetSysColors(int cElements, const INT* lpaElements, const COLORREF* lpaRgbValues);

// Device context origins (logical point (0,0) at the viewport origin; the
// window origin is subtracted). Only the text mapping mode: one logical
// unit a pixel.
#define MM_TEXT 1
int SetMapMode(HDC hdc, int iMode);
int GetMapMode(HDC hdc);
BOOL SetViewportOrgEx(HDC hdc, int x, int y, LPPOINT lppt);
BOOL GetViewportOrgEx(HDC hdc, LPPOINT lppoint);
BOOL OffsetViewportOrgEx(HDC hdc, int x, int y, LPPOINT lppt);
// A point is mapped by subtracting the window origin and adding the viewport origin. With window
// origin (3,4) and viewport origin (10,20), logical (5,5) lands on pixel (12,21).
BOOL SetWindowOrgEx(HDC hdc, int x, int y, LPPOINT lppt);
BOOL GetWindowOrgEx(HDC hdc, LPPOINT lppoint);
BOOL Ellipse(HDC hdc, int left, int top, int right, int bottom);

// Bitmaps from a module's resources. LoadMappedBitmap maps the four greys of
// a button face picture (black, dark grey, light grey, white) to the button
// text, shadow, face and highlight colours of the moment.
HBITMAP LoadBitmap(HINSTANCE hInstance, LPCSTR lpBitmapName);
typedef struct _COLORMAP {
    COLORREF from;
    COLORREF to;
} COLORMAP, *LPCOLORMAP;
// lpColorMap NULL: the four greys; else exactly the pairs given.
HBITMAP NtxLoadMappedBitmap(HINSTANCE hInstance, LPCSTR lpBitmapName, const COLORMAP* lpColorMap, int nMapSize);
