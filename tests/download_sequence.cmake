# End-to-end tests of the download sequence: the real kestrun against cards
# made with the real kestrun-card and banks made with the real kestrun-bank.
if(TARGET kestrun AND TARGET kestrun-card AND TARGET kestrun-bank)
  find_package(nlohmann_json 3.11 REQUIRED)
  kestrun_add_test(download_sequence_tests
    SOURCES
      ${CMAKE_CURRENT_SOURCE_DIR}/download_sequence_test.cpp
      ${CMAKE_CURRENT_SOURCE_DIR}/e2e_process.cpp
    LIBS nlohmann_json::nlohmann_json
  )
  target_compile_definitions(download_sequence_tests PRIVATE
    KESTRUN_BIN="$<TARGET_FILE:kestrun>"
    KESTRUN_CARD_BIN="$<TARGET_FILE:kestrun-card>"
    KESTRUN_BANK_BIN="$<TARGET_FILE:kestrun-bank>")
  add_dependencies(download_sequence_tests kestrun kestrun-card kestrun-bank)
endif()
