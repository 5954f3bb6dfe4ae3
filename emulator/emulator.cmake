# The emulated Zorvex card: its image file, its MPU, its driver.
add_library(kestrun_emulator STATIC
  card_driver.cpp
  card_files.cpp
  card_folder.cpp
  card_image.cpp
  card_layout.cpp
  faults.cpp
  format_text.cpp
  mpu.cpp
)
target_link_libraries(kestrun_emulator PUBLIC kestrun_platform)

kestrun_add_test(emulator_tests
  SOURCES
    card_driver_test.cpp
    card_folder_test.cpp
    card_image_test.cpp
    card_layout_test.cpp
    faults_test.cpp
    mpu_test.cpp
  LIBS kestrun_emulator
)
