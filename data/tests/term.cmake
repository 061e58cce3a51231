# The terminal side of the data program: flat tool bar, screen driver,
# terminal window, document view, screen buffer view and status bars.
ntx_add_test(data_term_toolbar LABEL data
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/term_toolbar_test.cpp
  LIBS ntxdata_core afxui afxtest)
add_dependencies(data_term_toolbar NTXDRes)

ntx_add_test(data_term_screen LABEL data
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/term_screen_test.cpp
  LIBS ntxdata_core afxui)
target_include_directories(data_term_screen PRIVATE ${CMAKE_SOURCE_DIR}/commlib/tests)

ntx_add_test(data_term_window LABEL data
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/term_window_test.cpp
  LIBS ntxdata_core afxui afxtest)
target_include_directories(data_term_window PRIVATE ${CMAKE_SOURCE_DIR}/commlib/tests)

ntx_add_test(data_term_scrbuf LABEL data
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/term_scrbuf_test.cpp
  LIBS ntxdata_core afxui afxtest)
target_include_directories(data_term_scrbuf PRIVATE ${CMAKE_SOURCE_DIR}/commlib/tests)

ntx_add_test(data_term_bars LABEL data
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/term_bars_test.cpp
  LIBS ntxdata_core afxui afxtest)
add_dependencies(data_term_bars NTXDRes)

# The first opening against the telephony server it starts.
ntx_add_test(data_term_tapi LABEL data
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/term_tapi_test.cpp
  LIBS ntxdata_core afxui afxtest ntxswitchctl)
add_dependencies(data_term_tapi NTXDRes ntxtapisrv)
