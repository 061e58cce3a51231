/*
 * Defines the global application object and hands main to CServiceApp.
 */
#include "OrbHostApp.h"

COrbHostApp theApp;

int main(int argc, char** argv) { return CServiceApp::main(argc, argv); }
