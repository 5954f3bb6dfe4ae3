# The window system stand-in: the framework classes (CWinApp, CDialog,
# CWinThread, CProgressCtrl), the backend interface, the text backend, and
# the slot of the Qt backend.
find_package(Threads REQUIRED)

set(_ui ${CMAKE_CURRENT_SOURCE_DIR}/ui)
add_library(kestrun_ui STATIC
  ${_ui}/dialog.cpp
  ${_ui}/modal_loop.cpp
  ${_ui}/progress_ctrl.cpp
  ${_ui}/text_window_system.cpp
  ${_ui}/ui_backend.cpp
  ${_ui}/win_app.cpp
  ${_ui}/win_main.cpp
  ${_ui}/win_thread.cpp
  ${_ui}/window_system.cpp
  ${_ui}/wnd.cpp
)
target_link_libraries(kestrun_ui PUBLIC kestrun_platform Threads::Threads)

# The Qt backend, when built, implements platform/ui/qt_backend.h from its own
# folder: its qt.cmake adds its sources and Qt to kestrun_ui.
if(KESTRUN_WITH_QT AND EXISTS ${_ui}/qt/qt.cmake)
  include(${_ui}/qt/qt.cmake)
else()
  target_sources(kestrun_ui PRIVATE ${_ui}/qt_backend_absent.cpp)
endif()

kestrun_add_test(ui_tests
  SOURCES
    ${_ui}/dialog_test.cpp
    ${_ui}/modal_loop_test.cpp
    ${_ui}/progress_ctrl_test.cpp
    ${_ui}/text_window_system_test.cpp
    ${_ui}/ui_backend_test.cpp
    ${_ui}/win_app_test.cpp
    ${_ui}/win_thread_test.cpp
  LIBS kestrun_ui
)
