# The tests hold the record's defaults as the data program does (its
# source's objects; what else is in them is dropped at link).
ntx_add_test(phonebook_data_test LABEL phonebook
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/data_test.cpp $<TARGET_OBJECTS:ntxphbk_settings>
  LIBS NTXPhBk afxtest)
target_link_options(phonebook_data_test PRIVATE -Wl,--gc-sections)
