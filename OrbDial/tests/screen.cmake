# The call-screening side of the phone program: the live-audio player, the
# screening status, the callback servers and the connect-status panel.
if(TARGET orbdial_core)
  ntx_add_test(orbdial_screen_sound_test LABEL orbdial
               SOURCES ${CMAKE_CURRENT_LIST_DIR}/screen_sound_test.cpp
               LIBS orbdial_core)
endif()
