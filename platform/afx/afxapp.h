// The application and thread classes without windows.
#pragma once

#include "afxstate.h"
