# End-to-end tests of kestrun-bank: they run the built executable.
if(TARGET kestrun-bank)
  find_package(nlohmann_json 3.11 REQUIRED)
  kestrun_add_test(kestrun_bank_tests
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/kestrun_bank_test.cpp
    LIBS nlohmann_json::nlohmann_json)
  if(TARGET kestrun_bank_tests)
    target_compile_definitions(kestrun_bank_tests PRIVATE
      KESTRUN_BANK_BIN="$<TARGET_FILE:kestrun-bank>")
    add_dependencies(kestrun_bank_tests kestrun-bank)
  endif()
endif()
