# End-to-end tests of the bank load: the real kestrun loading banks made with
# the real kestrun-bank into cards made with the real kestrun-card.
if(TARGET kestrun AND TARGET kestrun-card AND TARGET kestrun-bank)
  find_package(nlohmann_json 3.11 REQUIRED)
  kestrun_add_test(bank_load_e2e_tests
    SOURCES
      ${CMAKE_CURRENT_SOURCE_DIR}/bank_load_test.cpp
      ${CMAKE_CURRENT_SOURCE_DIR}/e2e_process.cpp
    LIBS nlohmann_json::nlohmann_json kestrun_platform
  )
  target_compile_definitions(bank_load_e2e_tests PRIVATE
    KESTRUN_BIN="$<TARGET_FILE:kestrun>"
    KESTRUN_CARD_BIN="$<TARGET_FILE:kestrun-card>"
    KESTRUN_BANK_BIN="$<TARGET_FILE:kestrun-bank>")
  add_dependencies(bank_load_e2e_tests kestrun kestrun-card kestrun-bank)
endif()
