// Umbrella header of the core class layer (no windows): objects and run-time
// classes, strings, collections, time, files, synchronisation, module state,
// and the application and thread classes.
#pragma once

#include "afxbase.h"
#include "afxstr.h"
#include "afxcoll.h"
#include "afxgeom.h"
#include "afxtime.h"
#include "afxfile.h"
#include "afxmt.h"
#include "afxstate.h"
#include "afxapp.h"
