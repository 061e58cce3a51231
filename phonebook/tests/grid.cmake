ntx_add_test(phonebook_grid_test LABEL phonebook
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/grid_test.cpp $<TARGET_OBJECTS:ntxphbk_settings>
  LIBS NTXPhBk afxtest)
target_link_options(phonebook_grid_test PRIVATE -Wl,--gc-sections)
