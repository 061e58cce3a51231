ntx_add_test(phonebook_dialog_test LABEL phonebook
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dialog_test.cpp $<TARGET_OBJECTS:ntxphbk_settings>
  LIBS NTXPhBk afxtest)
target_link_options(phonebook_dialog_test PRIVATE -Wl,--gc-sections)
add_dependencies(phonebook_dialog_test NTXDRes)
