# End-to-end tests of kestrun-card verify and map and kestrun-bank plan: the
# real tools against cards loaded by the real kestrun. The checker's own
# unit tests sit beside it in tools/check/ and run in the same executable.
if(TARGET kestrun AND TARGET kestrun-card AND TARGET kestrun-bank)
  find_package(nlohmann_json 3.11 REQUIRED)
  kestrun_add_test(card_verify_tests
    SOURCES
      ${CMAKE_CURRENT_SOURCE_DIR}/card_verify_test.cpp
      ${CMAKE_CURRENT_SOURCE_DIR}/e2e_process.cpp
      ${PROJECT_SOURCE_DIR}/tools/check/expected_parameters_test.cpp
    LIBS kestrun_card_check nlohmann_json::nlohmann_json)
  if(TARGET card_verify_tests)
    target_compile_definitions(card_verify_tests PRIVATE
      KESTRUN_BIN="$<TARGET_FILE:kestrun>"
      KESTRUN_CARD_BIN="$<TARGET_FILE:kestrun-card>"
      KESTRUN_BANK_BIN="$<TARGET_FILE:kestrun-bank>")
    add_dependencies(card_verify_tests kestrun kestrun-card kestrun-bank)
  endif()
endif()
