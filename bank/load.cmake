# The bank load procedure: preparation, block upload and commit.
list(APPEND KESTRUN_BANK_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/transfer_buffer.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/load_checks.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/prepare_bank_load.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/send_bank_blocks.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/commit_bank_load.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/download_user_bank.cpp
)

kestrun_add_test(bank_load_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/load_checks_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/prepare_bank_load_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/send_bank_blocks_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/commit_bank_load_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/download_user_bank_test.cpp
  LIBS kestrun_bank kestrun_card_testing)
