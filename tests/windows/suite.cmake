# The Windows platform layer's own tests; they run under wine (scripts/windows/test.sh).
if(WIN32)
  add_executable(windows_platform_tests ${CMAKE_CURRENT_LIST_DIR}/platform_test.cc ${CMAKE_CURRENT_SOURCE_DIR}/test_util.cc)
  target_include_directories(windows_platform_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(windows_platform_tests PRIVATE VELLUMET_TEST_DATA="${VELLUMET_TEST_DATA}")
  target_link_libraries(windows_platform_tests PRIVATE vellumet::platform GTest::gtest_main PNG::PNG JPEG::JPEG)
  gtest_discover_tests(windows_platform_tests PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
endif()
