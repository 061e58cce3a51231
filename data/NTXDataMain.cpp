// The data program: its one application object (the class library's main
// runs it).
#include "ModaraApp.h"

CModaraApp theApp;
