# The configuration store: registry export files read into a Registry.
add_library(kestrun_registry STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/registry_parse.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/registry_store.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/system_registry.cpp
)
target_link_libraries(kestrun_registry PUBLIC kestrun_platform)

kestrun_add_test(registry_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/registry_store_test.cpp
  LIBS kestrun_registry)
