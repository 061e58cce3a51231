// NTXAttn: the attendant service program.
#include "OrbAttnMain.h"

COrbAttnMain theApp;

int main(int argc, char** argv) { return CServiceApp::main(argc, argv); }
