# The application shell: the download sequence, the application object, the
# progress dialog and its worker thread; and the kestrun executable.
set(_app_sources
  ${CMAKE_CURRENT_SOURCE_DIR}/command_line.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/download_sequence.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/download_services.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/kestrun_app.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/kestrun_dlg.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/kestrun_resources.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/win_thread_kestrun.cpp
)

add_library(kestrun_app STATIC ${_app_sources})
target_link_libraries(kestrun_app PUBLIC
  kestrun_card kestrun_ui kestrun_registry kestrun_devices kestrun_platform)
if(TARGET kestrun_bank)
  target_link_libraries(kestrun_app PUBLIC kestrun_bank)
endif()
target_compile_definitions(kestrun_app PRIVATE
  KESTRUN_VERSION="${PROJECT_VERSION}")

add_executable(kestrun ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
target_link_libraries(kestrun PRIVATE kestrun_app)
if(TARGET kestrun_ui_qt)
  # Not linked: loaded when a window is shown; built along with kestrun.
  add_dependencies(kestrun kestrun_ui_qt)
endif()
install(TARGETS kestrun RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

kestrun_add_test(app_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/command_line_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/download_sequence_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/kestrun_app_test.cpp
  LIBS kestrun_app kestrun_card_testing kestrun_registry
)
if(TARGET app_tests)
  target_compile_definitions(app_tests PRIVATE
    KESTRUN_VERSION="${PROJECT_VERSION}")
endif()
