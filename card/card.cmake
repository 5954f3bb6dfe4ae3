# The card access layer: driver calls, MPU port operations, card memory
# transfer; and what tests of every folder hand to it in place of the
# card's driver: the emulated card, a script, a recorder of the calls.
add_library(kestrun_card STATIC
  card_memory.cpp
  driver.cpp
  mpu_port.cpp
)
target_link_libraries(kestrun_card PUBLIC kestrun_platform)

add_library(kestrun_card_testing STATIC
  emulated_card.cpp
  recording_device.cpp
  scripted_device.cpp
)
target_link_libraries(kestrun_card_testing
  PUBLIC kestrun_card kestrun_emulator kestrun_platform)

kestrun_add_test(card_tests
  SOURCES
    card_memory_test.cpp
    card_rig_test.cpp
    driver_test.cpp
    mpu_port_test.cpp
  LIBS kestrun_card kestrun_card_testing
)
