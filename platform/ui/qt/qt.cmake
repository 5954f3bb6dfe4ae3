# The Qt 6 Widgets window system. Included by platform/ui.cmake when
# KESTRUN_WITH_QT is on: with Qt 6 Widgets found it fills the Qt backend's
# slot of kestrun_ui; without, the slot stays empty (qt_backend_absent.cpp)
# and the text backend is the only one.
find_package(Qt6 QUIET COMPONENTS Widgets Test)

if(NOT Qt6Widgets_FOUND)
  message(STATUS "Qt 6 Widgets not found: building without the Qt window backend")
  target_sources(kestrun_ui PRIVATE ${_ui}/qt_backend_absent.cpp)
  return()
endif()

set(_ui_qt ${CMAKE_CURRENT_LIST_DIR})
add_library(kestrun_ui_qt OBJECT
  ${_ui_qt}/display_probe.cpp
  ${_ui_qt}/qt_backend.cpp
  ${_ui_qt}/qt_window_system.cpp
  ${_ui_qt}/template_dialog.cpp
)
set_target_properties(kestrun_ui_qt PROPERTIES AUTOMOC ON)
target_link_libraries(kestrun_ui_qt PUBLIC Qt6::Widgets Threads::Threads)
# The objects go into kestrun_ui; Qt goes to whatever links kestrun_ui.
target_link_libraries(kestrun_ui PUBLIC kestrun_ui_qt Qt6::Widgets)

if(KESTRUN_TESTS AND TARGET Qt6::Test)
  add_executable(ui_qt_tests
    ${_ui_qt}/display_probe_test.cpp
    ${_ui_qt}/qt_window_system_test.cpp
    ${_ui_qt}/template_dialog_test.cpp
  )
  target_link_libraries(ui_qt_tests PRIVATE
    kestrun_ui Qt6::Test GTest::gmock GTest::gtest_main)
  # Widgets on the offscreen platform, which the tests set themselves: no
  # display needed. Qt and fontconfig keep some allocations to the end; the
  # suppressions name only theirs. (One variable: gtest_discover_tests would
  # cut a list of several apart.)
  gtest_discover_tests(ui_qt_tests DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT
      "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0"
      TIMEOUT 120)
endif()
