# End-to-end tests of kestrun-card unload and of kestrun-card reaching a card
# through its driver: the real tools and the real kestrun.
if(TARGET kestrun AND TARGET kestrun-card AND TARGET kestrun-bank)
  find_package(nlohmann_json 3.11 REQUIRED)
  kestrun_add_test(card_unload_tests
    SOURCES
      ${CMAKE_CURRENT_SOURCE_DIR}/card_unload_test.cpp
      ${CMAKE_CURRENT_SOURCE_DIR}/e2e_process.cpp
    LIBS kestrun_emulator nlohmann_json::nlohmann_json)
  if(TARGET card_unload_tests)
    target_compile_definitions(card_unload_tests PRIVATE
      KESTRUN_BIN="$<TARGET_FILE:kestrun>"
      KESTRUN_CARD_BIN="$<TARGET_FILE:kestrun-card>"
      KESTRUN_BANK_BIN="$<TARGET_FILE:kestrun-bank>")
    add_dependencies(card_unload_tests kestrun kestrun-card kestrun-bank)
  endif()
endif()
