// A second GUI process for the session lookup tests: shows one window of
// class "NTXDialerWC" titled "Dialer" and records what reaches it.
//   findwin_probe <record file>
// Posted WM_APP+7 (wParam) is written to the file; WM_APP+8 is answered with
// wParam + 1 when sent; WM_CLOSE ends the program.
#include <afxwin.h>

#include <cstdio>
#include <cstdlib>

namespace {
const char* g_record = nullptr;

LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_APP + 7) {
        if (FILE* f = std::fopen(g_record, "a")) {
            std::fprintf(f, "%lu\n", static_cast<unsigned long>(w));
            std::fclose(f);
        }
        return 0;
    }
    if (m == WM_APP + 8) return static_cast<LRESULT>(w + 1);
    if (m == WM_DESTROY) PostQuitMessage(3);
    return DefWindowProc(h, m, w, l);
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    g_record = argv[1];
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    WNDCLASS wc{};
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = "NTXDialerWC";
    if (!RegisterClass(&wc)) return 2;
    HWND h = CreateWindowEx(0, "NTXDialerWC", "Dialer", WS_POPUP | WS_VISIBLE, 0, 0, 50, 40, NULL, NULL, NULL, NULL);
    if (!h) return 2;
    // Ready: the window is findable from now on.
    if (FILE* f = std::fopen(g_record, "a")) {
        std::fprintf(f, "ready\n");
        std::fclose(f);
    }
    MSG msg;
    while (GetMessage(&msg, NULL, 0, 0) > 0) DispatchMessage(&msg);
    return static_cast<int>(msg.wParam);
}
