# The call-screening side of the phone program: the live-audio player, the
# screening status, the callback servers and the connect-status panel.
if(TARGET orbdial_core)
  ntx_add_test(orbdial_screen_sound_test LABEL orbdial
               SOURCES ${CMAKE_CURRENT_LIST_DIR}/screen_sound_test.cpp
               LIBS orbdial_core)
endif()
# The screening status with a site of the test's own, the resource library's
# texts and panel template, and an attendant served in the test process.
if(TARGET orbdial_core AND TARGET afxtest)
  ntx_add_test(orbdial_screen_status_test LABEL orbdial
               SOURCES ${CMAKE_CURRENT_LIST_DIR}/screen_status_test.cpp
               LIBS orbdial_core afxtest)
  if(TARGET NTXRes)
    add_dependencies(orbdial_screen_status_test NTXRes)
  endif()
endif()
# The callback servers through the real link, in the test process.
if(TARGET orbdial_core AND TARGET afxtest)
  ntx_add_test(orbdial_screen_server_test LABEL orbdial
               SOURCES ${CMAKE_CURRENT_LIST_DIR}/screen_server_test.cpp
               LIBS orbdial_core afxtest)
  if(TARGET NTXRes)
    add_dependencies(orbdial_screen_server_test NTXRes)
  endif()
endif()
# The connect-status panel on its template from the resource library.
if(TARGET orbdial_core AND TARGET afxtest)
  ntx_add_test(orbdial_screen_panel_test LABEL orbdial
               SOURCES ${CMAKE_CURRENT_LIST_DIR}/screen_panel_test.cpp
               LIBS orbdial_core afxtest)
  if(TARGET NTXRes)
    add_dependencies(orbdial_screen_panel_test NTXRes)
  endif()
endif()
# The screening side as a program of its own, and the end-to-end test that
# runs it with the host, the telephony server and the attendant.
if(TARGET orbdial_core)
  add_executable(orbdial_screen_phone ${CMAKE_CURRENT_LIST_DIR}/screen_phone.cpp)
  target_link_libraries(orbdial_screen_phone PRIVATE orbdial_core)
  set_target_properties(orbdial_screen_phone PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  ntx_add_test(orbdial_screen_e2e_test LABEL orbdial
               SOURCES ${CMAKE_CURRENT_LIST_DIR}/screen_e2e_test.cpp
               LIBS NTXLink ntxutil ntxswitchctl TIMEOUT 300)
  add_dependencies(orbdial_screen_e2e_test orbdial_screen_phone NTXHost NTXRes ntxsetup ntxreg ntxtapisrv ntxsim NTXAttn)
endif()
