# afxui: the window layer on Qt 6 Widgets (windows, controls, dialogs, GDI,
# message boxes). Shared, so that one process has one window table for the
# program and all its libraries.
# afxtest: the test controls (drivers, pump, input, grabs); tests only.
find_package(Qt6 REQUIRED COMPONENTS Widgets Test)

file(GLOB AFXUI_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/ui/*.cpp)
add_library(afxui SHARED ${AFXUI_SOURCES})
target_link_libraries(afxui PUBLIC afxcore ntx_res_format PRIVATE Qt6::Widgets)
# Dialog templates come from the resource layer's loader when it is built.
if(EXISTS ${CMAKE_SOURCE_DIR}/platform/res/src/loader.cpp)
  target_link_libraries(afxui PUBLIC ntx_res ntx_res_afx)
  target_compile_definitions(afxui PRIVATE NTX_AFX_HAVE_RES=1)
endif()
# Window handles and Qt objects cross the library boundary only as opaque
# values; Qt's headers are private to the layer except for afxtest.

file(GLOB AFXTEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/test/*.cpp)
add_library(afxtest STATIC ${AFXTEST_SOURCES})
target_link_libraries(afxtest PUBLIC afxui Qt6::Widgets Qt6::Test GTest::gtest)

# The window layer's tests: tests/ui_*_test.cpp.
file(GLOB AFX_UI_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/ui_*_test.cpp)
foreach(src IN LISTS AFX_UI_TESTS)
  get_filename_component(n ${src} NAME_WE)
  ntx_add_test(afx_${n} LABEL afx SOURCES ${src} LIBS afxtest)
endforeach()

# The utility library's window half lives in Util/ui. Until Util adds it
# itself (add_subdirectory(ui)), it is added from here; its own file returns
# early when the target exists, so both may stay.
if(EXISTS ${CMAKE_SOURCE_DIR}/Util/ui/CMakeLists.txt)
  add_subdirectory(${CMAKE_SOURCE_DIR}/Util/ui ${CMAKE_BINARY_DIR}/afx-util-ui)
endif()

# Second processes of the window layer's tests.
file(GLOB AFX_UI_PROBES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/ui_probes/*.cpp)
foreach(src IN LISTS AFX_UI_PROBES)
  get_filename_component(n ${src} NAME_WE)
  add_executable(afx_${n} ${src})
  target_link_libraries(afx_${n} PRIVATE afxui)
  if(TARGET afx_ui_session_test)
    add_dependencies(afx_ui_session_test afx_${n})
  endif()
endforeach()

# A window layer test with resources of its own: tests/<test>.ntxr.
if(COMMAND ntx_target_resources)
  foreach(src IN LISTS AFX_UI_TESTS)
    get_filename_component(n ${src} NAME_WE)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/${n}.ntxr AND TARGET afx_${n})
      ntx_target_resources(afx_${n} SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/${n}.ntxr)
    endif()
  endforeach()
endif()
