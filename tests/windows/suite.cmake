# The Windows programs' resources, read back from the built converter tool (run under
# wine by scripts/windows/test.sh).
if(WIN32)
  add_executable(windows_resource_tests ${CMAKE_CURRENT_LIST_DIR}/resources_test.cc)
  target_compile_definitions(windows_resource_tests PRIVATE VELLUMET_CONVERT_TOOL="$<TARGET_FILE:vellumet-convert>")
  target_link_libraries(windows_resource_tests PRIVATE vellumet::warnings)
  target_link_libraries(windows_resource_tests PRIVATE GTest::gtest_main version)
  add_dependencies(windows_resource_tests vellumet-convert)
  gtest_discover_tests(windows_resource_tests PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
endif()
