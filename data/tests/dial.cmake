# The data program's dialing: the Connect and Dialing dialogs in modem mode
# (a pty modem and the modem emulator) and against the telephony server.
ntx_add_test(data_dial_dialing LABEL data
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dial_dialing_test.cpp ${CMAKE_SOURCE_DIR}/commlib/tests/grid_driver.cpp
  LIBS ntxdata_core afxtest TIMEOUT 120)
target_include_directories(data_dial_dialing PRIVATE ${CMAKE_SOURCE_DIR}/commlib/tests)
add_dependencies(data_dial_dialing NTXDRes ntxmodem)

ntx_add_test(data_dial_tapi LABEL data
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dial_tapi_test.cpp ${CMAKE_SOURCE_DIR}/commlib/tests/grid_driver.cpp
  LIBS ntxdata_core afxtest ntxswitchctl TIMEOUT 120)
target_include_directories(data_dial_tapi PRIVATE ${CMAKE_SOURCE_DIR}/commlib/tests)
add_dependencies(data_dial_tapi NTXDRes ntxtapisrv)

# The settings sheets.
ntx_add_test(data_dial_settings LABEL data
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dial_settings_test.cpp ${CMAKE_SOURCE_DIR}/commlib/tests/grid_driver.cpp
  LIBS ntxdata_core afxtest)
target_include_directories(data_dial_settings PRIVATE ${CMAKE_SOURCE_DIR}/commlib/tests)
add_dependencies(data_dial_settings NTXDRes)

# The quick buttons' file and commands.
ntx_add_test(data_dial_quick LABEL data
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dial_quick_test.cpp ${CMAKE_SOURCE_DIR}/commlib/tests/grid_driver.cpp
  LIBS ntxdata_core afxtest)
target_include_directories(data_dial_quick PRIVATE ${CMAKE_SOURCE_DIR}/commlib/tests)
