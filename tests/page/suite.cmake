# Page tests: the four files of ui/ in Debian's chromium (headless, driven by
# playwright-core from the root package-lock.json) against a stand-in host.
# Only *.test.mjs files are test files; the other modules are their helpers.
file(GLOB VELLUMET_PAGE_TEST_FILES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.test.mjs)
add_test(NAME page_tests
  COMMAND node --test ${VELLUMET_PAGE_TEST_FILES}
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
set_tests_properties(page_tests PROPERTIES
  LABELS page
  ENVIRONMENT "VELLUMET_SCREENSHOT_DIR=${PROJECT_BINARY_DIR}/screenshots/page"
  TIMEOUT 300)
