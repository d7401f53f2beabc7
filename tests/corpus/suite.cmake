# The corpus table test (every file of tests/data/corpus against its MANIFEST.tsv row)
# and the saved fuzzer crashers, which must each fail cleanly. Both run under the
# sanitizers in CI (label unit).
add_executable(corpus_tests ${CMAKE_CURRENT_LIST_DIR}/corpus_test.cc ${CMAKE_CURRENT_SOURCE_DIR}/test_util.cc)
target_include_directories(corpus_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(corpus_tests PRIVATE VELLUMET_TEST_DATA="${VELLUMET_TEST_DATA}"
                                                 VELLUMET_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
target_link_libraries(corpus_tests PRIVATE vellumet::engine GTest::gtest_main PNG::PNG JPEG::JPEG)
gtest_discover_tests(corpus_tests PROPERTIES LABELS unit TIMEOUT 120 DISCOVERY_TIMEOUT 60)

add_executable(decode_replay_tests ${PROJECT_SOURCE_DIR}/fuzz/decode_fuzzer.cc ${PROJECT_SOURCE_DIR}/fuzz/fuzz_main.cc)
target_link_libraries(decode_replay_tests PRIVATE vellumet::engine)
add_test(NAME crashers_fail_cleanly COMMAND decode_replay_tests --must-fail ${VELLUMET_TEST_DATA}/crashers)
set_tests_properties(crashers_fail_cleanly PROPERTIES LABELS unit TIMEOUT 300)
