// Test controls of the window layer (afxtest, linked by tests only): run
// headless, drive modal dialogs and message boxes, pump, send input to a
// control by id, and grab windows to PNG.
#pragma once

#include <afxwin.h>

#include <QImage>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace afx::test {

// Offscreen platform, test mode, the GUI thread joined; call first (the
// fixture below does).
void Init();

// What a modal handler sees and does.
class ModalContext {
public:
    HWND hwnd = NULL;
    int kind = 0;    // afx::ModalKind
    int idle = 0;    // idle passes of this loop so far
    UINT templateId = 0;
    CWnd* Wnd() const { return CWnd::FromHandle(hwnd); }
    HWND Item(int id) const { return ::GetDlgItem(hwnd, id); }
    CString Text(int id) const;
    CString Caption() const;
    void SetText(int id, LPCSTR text) const { ::SetDlgItemText(hwnd, id, text); }
    void Check(int id, int state) const { ::SendMessage(Item(id), BM_SETCHECK, static_cast<WPARAM>(state), 0); }
    // BM_CLICK on the button: it notifies its dialog as a person's click does.
    void Press(int id) const;
    // Ends the loop as the dialog's own EndDialog would.
    void End(int result) const;
};

struct ModalMatch {
    UINT templateId = 0;  // 0: any
    int kind = 0;         // 0: any
    std::string caption;  // "": any
};

// The handler runs inside the modal loop once the window is up, on every
// idle pass until it answers true. Handlers are used once, in order.
using ModalHandler = std::function<bool(ModalContext&)>;
void OnModal(const ModalMatch& match, ModalHandler handler);
// Strict mode (on by default): a modal without a handler, or one still open
// after `maxIdle` idle passes, fails the test with the window tree and ends.
void SetStrict(bool strict, int maxIdle = 50);
// Handlers not used yet (a test ends with none left).
size_t PendingModalHandlers();

// Message boxes: recorded; answered by the script, else by the default
// answer, else shown (and then matched by OnModal with kModalMessageBox).
const std::vector<afx::MessageBoxCall>& Boxes();
void ExpectBox(UINT stringId, int answer);  // 0: any id
void AnswerBoxes(int answer);               // 0: show them
size_t PendingBoxes();

// Popup menus: the handler sees the menu after WM_INITMENUPOPUP (its items'
// states as the update handlers left them) and answers the command id to
// choose, or 0 to dismiss it. Used once each, in order; a menu without a
// handler fails the test and is dismissed.
using MenuHandler = std::function<UINT(HMENU)>;
void OnMenu(MenuHandler handler);

// Runs posted, sent and paint messages and Qt's events until nothing is left.
void PumpUntilIdle();

// Real Qt input to a window's widget (the layer turns it into messages and
// notifications).
void Click(HWND hwnd);
void Type(HWND hwnd, const char* text);
// A key (VK_TAB, VK_RETURN, VK_ESCAPE, letters, digits) pressed on the window.
void Key(HWND hwnd, int vk, bool shift = false);
// A key with modifiers (accelerators: Ctrl+O, Alt+F4, Shift+F2).
void Chord(HWND hwnd, int vk, bool shift, bool ctrl, bool alt);
// A left click, or the pointer resting, at a client point of the window.
void ClickAt(HWND hwnd, int x, int y);
void MoveTo(HWND hwnd, int x, int y);
// The pointer leaves the window.
void Leave(HWND hwnd);
// The tool tip the window's widget shows now.
CString ToolTipOf(HWND hwnd);
// Whether a top-level window shows an icon of its own.
bool HasWindowIcon(HWND hwnd);
// Local files dropped at a client point, through Qt's drop event.
void Drop(HWND hwnd, const std::vector<std::string>& paths, int x = 1, int y = 1);
// The idle pass of a thread's loop for one window tree: WM_IDLEUPDATECMDUI
// to the window and all it holds, so bars follow their update handlers.
void IdleUpdate(HWND hwnd);

// Inspection.
std::string DumpWindowTree(HWND hwnd);
QImage GrabImage(HWND hwnd);
bool Grab(HWND hwnd, const std::string& pngPath);

// Clears every handler, script and record (the fixture does it per test).
void Reset();

}  // namespace afx::test
