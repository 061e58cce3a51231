# The dial dialog, its owner-drawn controls and the line tree.
if(TARGET orbdial_core AND TARGET afxtest)
  ntx_add_test(orbdial_dlg_ctrls_test LABEL orbdial
               SOURCES ${CMAKE_CURRENT_LIST_DIR}/dlg_ctrls_test.cpp
               LIBS orbdial_core afxtest)
  if(TARGET NTXRes)
    add_dependencies(orbdial_dlg_ctrls_test NTXRes)
  endif()
endif()
# The dial dialog and its line tree against the telephony server's switch.
if(TARGET orbdial_core AND TARGET afxtest AND TARGET ntxswitchctl)
  ntx_add_test(orbdial_dlg_dialog_test LABEL orbdial
               SOURCES ${CMAKE_CURRENT_LIST_DIR}/dlg_dialog_test.cpp
               LIBS orbdial_core afxtest ntxswitchctl
               TIMEOUT 120)
  add_dependencies(orbdial_dlg_dialog_test ntxtapisrv NTXRes)
endif()
