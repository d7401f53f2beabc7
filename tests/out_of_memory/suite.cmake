# Running out of memory at every allocation of a conversion, one at a time. A binary
# of its own: it replaces the global operator new.
add_executable(out_of_memory_tests ${CMAKE_CURRENT_LIST_DIR}/out_of_memory_test.cc ${CMAKE_CURRENT_SOURCE_DIR}/test_util.cc)
target_include_directories(out_of_memory_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/native/src/icon_converter)
target_compile_definitions(out_of_memory_tests PRIVATE VELLUMET_TEST_DATA="${VELLUMET_TEST_DATA}")
target_link_libraries(out_of_memory_tests PRIVATE vellumet::warnings)
target_link_libraries(out_of_memory_tests PRIVATE vellumet::engine GTest::gtest_main PNG::PNG JPEG::JPEG)
gtest_discover_tests(out_of_memory_tests PROPERTIES LABELS unit TIMEOUT 300 DISCOVERY_TIMEOUT 60)
