// The data program's copy of the flat tool bar.
#include "../mapi/ToolBarEx.cpp"
