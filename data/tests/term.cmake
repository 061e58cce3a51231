# The terminal side of the data program: flat tool bar, screen driver,
# terminal window, document view, screen buffer view and status bars.
ntx_add_test(data_term_toolbar LABEL data
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/term_toolbar_test.cpp
  LIBS ntxdata_core afxui afxtest)
