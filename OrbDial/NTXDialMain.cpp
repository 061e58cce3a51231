// NTXDial: the user's telephone at the desk.
#include "DialApp.h"

// The program's one application object.
CDialApp theApp;

int main(int argc, char** argv) { return AfxWinMain(argc, argv); }
