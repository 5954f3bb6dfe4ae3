# The device access layer over the emulated cards: SystemDevices().
add_library(kestrun_devices STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/system_devices.cpp
)
target_link_libraries(kestrun_devices PUBLIC kestrun_emulator kestrun_platform)

kestrun_add_test(device_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/system_devices_test.cpp
  LIBS kestrun_devices
)
