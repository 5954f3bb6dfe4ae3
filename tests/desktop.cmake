# kestrun on a desktop: the real programs under an X server of the tests'
# own (Xvfb), the backend choice, and the installation; and the real dialog
# and worker on the Qt backend in the test's own process (on the offscreen
# platform, which the test sets itself).

# One variable only: gtest_discover_tests would cut a list of several apart.
# Qt, fontconfig and D-Bus keep some allocations to the end (in the programs
# the tests run too); the suppressions name only theirs.
set(_desktop_env
  "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/lsan.supp:print_suppressions=0")

if(TARGET kestrun AND TARGET kestrun-card AND TARGET kestrun-bank)
  find_package(nlohmann_json 3.11 REQUIRED)
  find_path(KESTRUN_XCB_INCLUDE_DIR xcb/xcb.h REQUIRED)
  find_library(KESTRUN_XCB_LIBRARY xcb REQUIRED)

  # Reports the windows an X server shows and hides (tests only).
  add_executable(window_watch ${CMAKE_CURRENT_SOURCE_DIR}/window_watch.cpp)
  target_include_directories(window_watch PRIVATE ${KESTRUN_XCB_INCLUDE_DIR})
  target_link_libraries(window_watch PRIVATE ${KESTRUN_XCB_LIBRARY})
  set_target_properties(window_watch PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})

  add_executable(desktop_tests
    ${CMAKE_CURRENT_SOURCE_DIR}/desktop_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/e2e_process.cpp)
  target_link_libraries(desktop_tests PRIVATE
    nlohmann_json::nlohmann_json GTest::gmock GTest::gtest_main)
  target_compile_definitions(desktop_tests PRIVATE
    KESTRUN_BIN="$<TARGET_FILE:kestrun>"
    KESTRUN_CARD_BIN="$<TARGET_FILE:kestrun-card>"
    KESTRUN_BANK_BIN="$<TARGET_FILE:kestrun-bank>"
    WINDOW_WATCH_BIN="$<TARGET_FILE:window_watch>"
    KESTRUN_CMAKE="${CMAKE_COMMAND}"
    KESTRUN_BUILD_DIR="${CMAKE_BINARY_DIR}"
    KESTRUN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  # What kestrun does on a display depends on whether the Qt window backend
  # is built in: without it there is no window to wait for, and the choice of
  # the terminal is told differently.
  if(TARGET kestrun_ui_qt)
    target_compile_definitions(desktop_tests PRIVATE KESTRUN_QT_BACKEND=1)
  else()
    target_compile_definitions(desktop_tests PRIVATE KESTRUN_QT_BACKEND=0)
  endif()
  add_dependencies(desktop_tests kestrun kestrun-card kestrun-bank window_watch)
  if(TARGET kestrun_ui_qt)
    # kestrun loads it when it shows a window.
    add_dependencies(desktop_tests kestrun_ui_qt)
  endif()
  gtest_discover_tests(desktop_tests DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "${_desktop_env}" TIMEOUT 300)
endif()

if(TARGET kestrun_ui_qt)
  find_package(Qt6 QUIET COMPONENTS Widgets Test)
endif()
if(TARGET kestrun_app AND TARGET kestrun_ui_qt AND TARGET Qt6::Test)
  add_executable(desktop_dialog_tests
    ${CMAKE_CURRENT_SOURCE_DIR}/desktop_dialog_test.cpp)
  target_link_libraries(desktop_dialog_tests PRIVATE
    kestrun_app kestrun_ui_qt kestrun_card_testing kestrun_registry Qt6::Test
    GTest::gmock GTest::gtest_main)
  gtest_discover_tests(desktop_dialog_tests DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "${_desktop_env}"
    TIMEOUT 120)
endif()
