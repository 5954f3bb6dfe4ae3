# Parameter relocation and the MIDI mapping table.
list(APPEND KESTRUN_BANK_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/relocation.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/midi_mapping.cpp
)
kestrun_add_test(bank_relocation_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/relocation_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/midi_mapping_test.cpp
  LIBS kestrun_bank
)
