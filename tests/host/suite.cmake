# The host: its portable core without a window (label unit, so it also runs under the
# sanitizers), and the real window under a virtual X display (label host).
if(WIN32)
  return()
endif()
find_package(nlohmann_json 3 REQUIRED)
pkg_check_modules(HOST_TEST_BROTLI REQUIRED IMPORTED_TARGET libbrotlienc)
# The page side of the call path runs in JavaScriptCore, which needs no window.
pkg_check_modules(HOST_TEST_JSC REQUIRED IMPORTED_TARGET javascriptcoregtk-4.1)

file(GLOB HOST_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_test.cc)
add_executable(host_tests ${HOST_TEST_SOURCES} ${CMAKE_CURRENT_LIST_DIR}/../test_util.cc)
target_include_directories(host_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
target_compile_definitions(host_tests PRIVATE VELLUMET_TEST_DATA="${VELLUMET_TEST_DATA}"
  VELLUMET_PAGE_DIR="${PROJECT_SOURCE_DIR}/ui")
target_link_libraries(host_tests PRIVATE vellumet::host_core vellumet::commands GTest::gtest_main
  nlohmann_json::nlohmann_json PkgConfig::HOST_TEST_BROTLI PkgConfig::HOST_TEST_JSC PNG::PNG JPEG::JPEG)
gtest_discover_tests(host_tests PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)

# The real window. `vellumet-automation` is the same program built to accept a WebDriver
# session; it exists only for these tests and is never shipped.
if(TARGET vellumet)
  set(HOST_WINDOW_TEST ${CMAKE_CURRENT_LIST_DIR}/window_test.py)
  add_test(NAME host_window COMMAND /usr/bin/python3 ${HOST_WINDOW_TEST} window $<TARGET_FILE:vellumet>)
  add_test(NAME host_no_display COMMAND /usr/bin/python3 ${HOST_WINDOW_TEST} no-display $<TARGET_FILE:vellumet>
    ${PROJECT_SOURCE_DIR}/scripts/run.sh)
  # The window is started alone (a web view competing with other tests for two cores can
  # take minutes); the time limit only guards against a hang.
  set_tests_properties(host_window host_no_display PROPERTIES LABELS host TIMEOUT 900)
  set_tests_properties(host_window PROPERTIES RUN_SERIAL TRUE)
  if(NOT VELLUMET_AUTOMATION)
    set(HOST_AUTOMATION_APP vellumet-automation)
  else()
    set(HOST_AUTOMATION_APP vellumet)
  endif()
  add_test(NAME host_page COMMAND /usr/bin/python3 ${HOST_WINDOW_TEST} page $<TARGET_FILE:${HOST_AUTOMATION_APP}>)
  set_tests_properties(host_page PROPERTIES LABELS host TIMEOUT 900 RUN_SERIAL TRUE)
endif()
