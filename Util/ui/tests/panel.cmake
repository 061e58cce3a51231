# The sound panel's test: the suite's resource library (template 261, its
# icons and texts), the null sound card and a simulated switch in process.
if(TARGET ntxswitchctl AND TARGET ntx_mm_tapi AND TARGET afxtest)
  ntx_add_test(util_audio_panel_test LABEL util
               SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_panel_test.cpp
               LIBS ntxutil_ui ntxutil_wave afxtest ntxswitchctl ntx_mm_tapi)
  target_include_directories(util_audio_panel_test PRIVATE ${CMAKE_SOURCE_DIR}/platform/tapi)
  if(TARGET NTXRes)
    add_dependencies(util_audio_panel_test NTXRes)
  endif()
endif()
# The same panel on the manual clock (a recording of more than a minute).
if(TARGET afxtest AND TARGET ntxutil_wave)
  ntx_add_test(util_audio_panel_clock_test LABEL util
               SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_panel_clock_test.cpp
               LIBS ntxutil_ui ntxutil_wave afxtest)
  if(TARGET NTXRes)
    add_dependencies(util_audio_panel_clock_test NTXRes)
  endif()
endif()
