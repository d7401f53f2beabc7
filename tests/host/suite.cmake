# The host: its portable core without a window (label unit, so it also runs under the
# sanitizers), and the real window under a virtual X display (label host).
find_package(nlohmann_json 3 REQUIRED)
pkg_check_modules(HOST_TEST_BROTLI REQUIRED IMPORTED_TARGET libbrotlienc)

file(GLOB HOST_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_test.cc)
add_executable(host_tests ${HOST_TEST_SOURCES} ${CMAKE_CURRENT_LIST_DIR}/../test_util.cc)
target_include_directories(host_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
target_compile_definitions(host_tests PRIVATE VELLUMET_TEST_DATA="${VELLUMET_TEST_DATA}"
  VELLUMET_PAGE_DIR="${PROJECT_SOURCE_DIR}/ui")
target_link_libraries(host_tests PRIVATE vellumet::host_core GTest::gtest_main nlohmann_json::nlohmann_json
  PkgConfig::HOST_TEST_BROTLI PNG::PNG JPEG::JPEG)
gtest_discover_tests(host_tests PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
