# Bank planning: chunk lookup, the memory mapping table operations, free space
# and block placement, sample and parameter block planning.
list(APPEND KESTRUN_BANK_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/chunks.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/memory_table.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/free_space.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/block_planning.cpp
)

kestrun_add_test(bank_planning_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/chunks_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/memory_table_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/free_space_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/block_planning_test.cpp
  LIBS kestrun_bank)
