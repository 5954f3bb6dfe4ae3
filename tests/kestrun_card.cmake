# Tests of kestrun-card that run the built executable.
if(TARGET kestrun-card)
  find_package(nlohmann_json 3.11 REQUIRED)
  kestrun_add_test(kestrun_card_tests
    SOURCES
      ${CMAKE_CURRENT_SOURCE_DIR}/kestrun_card_test.cpp
      ${CMAKE_CURRENT_SOURCE_DIR}/e2e_process.cpp
    LIBS kestrun_devices nlohmann_json::nlohmann_json)
  if(TARGET kestrun_card_tests)
    target_compile_definitions(kestrun_card_tests PRIVATE
      KESTRUN_CARD_BIN="$<TARGET_FILE:kestrun-card>")
    add_dependencies(kestrun_card_tests kestrun-card)
  endif()
endif()
