# The window system stand-in: the framework classes (CWinApp, CDialog,
# CWinThread, CProgressCtrl), the backend interface, the text backend, and
# the loader of the Qt backend's module.
find_package(Threads REQUIRED)

set(_ui ${CMAKE_CURRENT_SOURCE_DIR}/ui)
add_library(kestrun_ui STATIC
  ${_ui}/dialog.cpp
  ${_ui}/modal_loop.cpp
  ${_ui}/progress_ctrl.cpp
  ${_ui}/qt_backend.cpp
  ${_ui}/text_lines.cpp
  ${_ui}/text_window_system.cpp
  ${_ui}/ui_backend.cpp
  ${_ui}/win_app.cpp
  ${_ui}/win_main.cpp
  ${_ui}/win_thread.cpp
  ${_ui}/window_system.cpp
  ${_ui}/wnd.cpp
)
target_link_libraries(kestrun_ui PUBLIC kestrun_platform Threads::Threads
  ${CMAKE_DL_LIBS})

# The Qt backend is a module of its own (platform/ui/qt_backend.h), which
# kestrun_ui loads only when Qt is chosen: kestrun_ui never links Qt.
if(KESTRUN_WITH_QT)
  add_subdirectory(ui/qt)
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
if(TARGET ui_tests AND TARGET kestrun_ui_qt)
  # The tests find the module the way the programs do, and load it.
  add_dependencies(ui_tests kestrun_ui_qt)
endif()
