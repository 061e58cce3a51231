# Tests of the messaging layer's core: values and memory, tables and
# restrictions, profiles, services and logon.
if(TARGET ntx_mapi)
  ntx_add_test(mapi_core_values_test LABEL mapi
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_values_test.cpp LIBS ntx_mapi)
  ntx_add_test(mapi_core_tables_test LABEL mapi
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_tables_test.cpp LIBS ntx_mapi)
endif()
if(TARGET ntx_mapi)
  ntx_add_test(mapi_core_logon_test LABEL mapi
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_logon_test.cpp LIBS ntx_mapi)
endif()
if(TARGET ntx_mapi)
  ntx_add_test(mapi_core_streams_test LABEL mapi
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_streams_test.cpp LIBS ntx_mapi)
endif()
if(TARGET ntx_mapi)
  ntx_add_test(mapi_core_session_test LABEL mapi
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_session_test.cpp LIBS ntx_mapi)
endif()
if(TARGET ntx_mapi)
  ntx_add_test(mapi_core_rtf_test LABEL mapi
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_rtf_test.cpp LIBS ntx_mapi)
endif()
if(TARGET ntx_mapi)
  ntx_add_test(mapi_core_testing_test LABEL mapi
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_testing_test.cpp LIBS ntx_mapi)
endif()
if(TARGET ntx_mapi)
  ntx_add_test(mapi_core_com_test LABEL mapi
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_com_test.cpp LIBS ntx_mapi)
endif()
