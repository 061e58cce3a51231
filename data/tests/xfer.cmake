# The data program's file transfers: the Send File, Receive File and
# Receive File Name dialogs, the protocol settings sheet and the progress
# texts (xfer_dialogs); real transfers through the frame's commands and the
# File Transfer dialog against lrzsz over a pty (xfer_transfer).
ntx_add_test(data_xfer_dialogs LABEL data
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/xfer_dialogs_test.cpp ${CMAKE_SOURCE_DIR}/commlib/tests/grid_driver.cpp
  LIBS ntxdata_core afxui afxtest)
target_include_directories(data_xfer_dialogs PRIVATE ${CMAKE_SOURCE_DIR}/commlib/tests)
add_dependencies(data_xfer_dialogs NTXDRes)

ntx_add_test(data_xfer_transfer LABEL data
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/xfer_transfer_test.cpp ${CMAKE_SOURCE_DIR}/commlib/tests/grid_driver.cpp
  LIBS ntxdata_core afxui afxtest)
target_include_directories(data_xfer_transfer PRIVATE ${CMAKE_SOURCE_DIR}/commlib/tests)
add_dependencies(data_xfer_transfer NTXDRes commlib_peer_shim)
target_compile_definitions(data_xfer_transfer PRIVATE NTX_PEER_SHIM="$<TARGET_FILE:commlib_peer_shim>")
if(TARGET ntxgrid)
  add_dependencies(data_xfer_transfer ntxgrid)
endif()
