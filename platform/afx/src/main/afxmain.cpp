// The process entry point of programs built on the class layer: it runs
// the application object. A program with its own main (the service frame)
// links afxcore without this library.
#include <afx.h>

int main(int argc, char** argv) { return AfxWinMain(argc, argv); }
