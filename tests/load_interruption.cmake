# End-to-end tests of a load cut short: every driver call failing in turn,
# termination signals during the commit, and SIGKILL at chosen moments. The
# sanitizer build runs a sample of the fault matrix.
if(TARGET kestrun AND TARGET kestrun-card AND TARGET kestrun-bank)
  find_package(nlohmann_json 3.11 REQUIRED)
  kestrun_add_test(load_interruption_tests
    SOURCES
      ${CMAKE_CURRENT_SOURCE_DIR}/load_interruption_test.cpp
      ${CMAKE_CURRENT_SOURCE_DIR}/live_process.cpp
      ${CMAKE_CURRENT_SOURCE_DIR}/e2e_process.cpp
    LIBS kestrun_emulator nlohmann_json::nlohmann_json
  )
  target_compile_definitions(load_interruption_tests PRIVATE
    KESTRUN_BIN="$<TARGET_FILE:kestrun>"
    KESTRUN_CARD_BIN="$<TARGET_FILE:kestrun-card>"
    KESTRUN_BANK_BIN="$<TARGET_FILE:kestrun-bank>"
    KESTRUN_FAULT_MATRIX_SAMPLE=$<BOOL:${KESTRUN_SANITIZE}>)
  add_dependencies(load_interruption_tests kestrun kestrun-card kestrun-bank)
endif()
