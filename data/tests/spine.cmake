# The data program's spine: the connection controller, the reader thread,
# the application's settings, the phone-book record and the TAPI layer.
foreach(n controller reader settings frame)
  ntx_add_test(data_spine_${n} LABEL data
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/spine_${n}_test.cpp ${CMAKE_SOURCE_DIR}/commlib/tests/grid_driver.cpp
    LIBS ntxdata_core afxtest)
  target_include_directories(data_spine_${n} PRIVATE ${CMAKE_SOURCE_DIR}/commlib/tests)
  add_dependencies(data_spine_${n} NTXDRes)
endforeach()
if(TARGET ntxgrid)
  add_dependencies(data_spine_frame ntxgrid)
endif()

# The TAPI layer against the telephony server it starts.
ntx_add_test(data_spine_tapi LABEL data
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/spine_tapi_test.cpp ${CMAKE_SOURCE_DIR}/commlib/tests/grid_driver.cpp
  LIBS ntxdata_core afxtest ntxswitchctl)
target_include_directories(data_spine_tapi PRIVATE ${CMAKE_SOURCE_DIR}/commlib/tests)
add_dependencies(data_spine_tapi NTXDRes ntxtapisrv)
