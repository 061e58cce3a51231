# Tests of the message-store and address-book providers (platform/mapi/store).
if(TARGET ntx_mapi)
  ntx_add_test(mapi_store_db_test LABEL mapi
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/store_db_test.cpp ${CMAKE_CURRENT_LIST_DIR}/store_address_test.cpp
    LIBS ntx_mapi SQLite::SQLite3)
  target_include_directories(mapi_store_db_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../store)
  ntx_add_test(mapi_store_msg_test LABEL mapi
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/store_msg_test.cpp
    LIBS ntx_mapi)
endif()
if(TARGET ntx_mapi)
  ntx_add_test(mapi_store_ab_test LABEL mapi
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/store_ab_test.cpp
    LIBS ntx_mapi)
  target_include_directories(mapi_store_ab_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../store)
endif()
if(TARGET ntx_mapi)
  ntx_add_test(mapi_store_session_test LABEL mapi
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/store_session_test.cpp
    LIBS ntx_mapi)
endif()
if(TARGET ntx_mapi)
  ntx_add_test(mapi_store_rtf_test LABEL mapi
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/store_rtf_test.cpp
    LIBS ntx_mapi)
endif()
