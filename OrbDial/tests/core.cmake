# The phone program's own core: settings, TAPI objects, the application's
# start-up and options. Tests that need the telephony server or the host
# start them for real.
if(TARGET orbdial_core)
  ntx_add_test(orbdial_core_settings_test LABEL orbdial
               SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_settings_test.cpp
               LIBS orbdial_core)
endif()
if(TARGET orbdial_core AND TARGET ntxswitchctl)
  ntx_add_test(orbdial_core_tapi_test LABEL orbdial
               SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_tapi_test.cpp
               LIBS orbdial_core ntxswitchctl)
  add_dependencies(orbdial_core_tapi_test ntxtapisrv)
endif()
if(TARGET orbdial_core AND TARGET ntxswitchctl AND TARGET afxtest)
  ntx_add_test(orbdial_core_app_test LABEL orbdial
               SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_app_test.cpp
               LIBS "$<LINK_LIBRARY:WHOLE_ARCHIVE,orbdial_core>" afxtest ntxswitchctl)
  add_dependencies(orbdial_core_app_test ntxtapisrv NTXRes)
endif()
if(TARGET orbdial_core AND TARGET ntxswitchctl AND TARGET afxtest)
  ntx_add_test(orbdial_core_options_test LABEL orbdial
               SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_options_test.cpp
               LIBS "$<LINK_LIBRARY:WHOLE_ARCHIVE,orbdial_core>" afxtest ntxswitchctl
               TIMEOUT 180)
  target_include_directories(orbdial_core_options_test PRIVATE ${CMAKE_SOURCE_DIR}/OrbHost/tests)
  add_dependencies(orbdial_core_options_test ntxtapisrv NTXRes NTXHost ntxsetup)
endif()
if(TARGET orbdial_core AND TARGET ntxswitchctl AND TARGET afxtest)
  ntx_add_test(orbdial_core_host_test LABEL orbdial
               SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_host_test.cpp
               LIBS "$<LINK_LIBRARY:WHOLE_ARCHIVE,orbdial_core>" afxtest ntxswitchctl
               TIMEOUT 180)
  target_include_directories(orbdial_core_host_test PRIVATE ${CMAKE_SOURCE_DIR}/OrbHost/tests)
  target_compile_definitions(orbdial_core_host_test PRIVATE $<$<TARGET_EXISTS:orbdial_admin>:NTX_TEST_HAVE_ADMIN=1>)
  add_dependencies(orbdial_core_host_test ntxtapisrv NTXRes NTXHost ntxsetup)
endif()
if(TARGET orbdial_core AND TARGET ntxswitchctl AND TARGET afxtest)
  ntx_add_test(orbdial_core_frame_test LABEL orbdial
               SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_frame_test.cpp
               LIBS "$<LINK_LIBRARY:WHOLE_ARCHIVE,orbdial_core>" afxtest ntxswitchctl)
  add_dependencies(orbdial_core_frame_test ntxtapisrv NTXRes)
endif()
