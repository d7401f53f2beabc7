# The Windows app, run under wine: the backend's own logic, the executable's resources,
# and the missing-runtime dialog (wine has no web-view runtime).

if(NOT WIN32 OR NOT TARGET host_windows)
  return()
endif()

set(_app_dir ${CMAKE_CURRENT_LIST_DIR})
set(_host_windows ${PROJECT_SOURCE_DIR}/native/src/host/windows)

# Stands in for the runtime's client library in the loader tests; beside the tests.
add_library(fake_runtime_test_dll SHARED ${_host_windows}/fake_runtime_test_dll.cc)
target_link_libraries(fake_runtime_test_dll PRIVATE webview2_sdk)
# Loaded from a folder of its own: it must need no library beside the system's.
target_link_options(fake_runtime_test_dll PRIVATE -static)
set_target_properties(fake_runtime_test_dll PROPERTIES PREFIX "" RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})

file(GLOB _unit_sources CONFIGURE_DEPENDS ${_host_windows}/*_test.cc)
add_executable(host_windows_tests ${_unit_sources})
target_link_libraries(host_windows_tests PRIVATE vellumet::host_windows GTest::gtest_main)
set_target_properties(host_windows_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
add_dependencies(host_windows_tests fake_runtime_test_dll)
gtest_discover_tests(host_windows_tests PROPERTIES LABELS "unit;windows" DISCOVERY_TIMEOUT 120)

# The open and save dialogs, driven in-process: they need a display.
add_executable(app_file_dialogs_test ${_app_dir}/file_dialogs_test.cc)
target_link_libraries(app_file_dialogs_test PRIVATE vellumet::host_windows GTest::gtest_main)
set_target_properties(app_file_dialogs_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
add_test(NAME app_file_dialogs
         COMMAND xvfb-run -a ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:app_file_dialogs_test>)
set_tests_properties(app_file_dialogs PROPERTIES LABELS "windows;app" TIMEOUT 300)

if(TARGET vellumet)
  file(RELATIVE_PATH _app_relative ${CMAKE_CURRENT_BINARY_DIR} ${PROJECT_BINARY_DIR}/vellumet.exe)
  foreach(test resources_test missing_runtime_test window_test)
    add_executable(app_${test} ${_app_dir}/${test}.cc)
    target_compile_definitions(app_${test} PRIVATE VELLUMET_APP_RELATIVE=L"${_app_relative}")
    target_link_libraries(app_${test} PRIVATE vellumet::host_core GTest::gtest_main gdi32 user32 version shell32 ole32 advapi32 uuid)
    set_target_properties(app_${test} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    add_dependencies(app_${test} vellumet fake_runtime_test_dll)
  endforeach()
  add_test(NAME app_resources COMMAND app_resources_test)
  # Windows need a display: a private one each, so the tests run anywhere.
  add_test(NAME app_missing_runtime_dialog
           COMMAND xvfb-run -a ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:app_missing_runtime_test>)
  add_test(NAME app_window COMMAND xvfb-run -a ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:app_window_test>)
  set_tests_properties(app_resources app_missing_runtime_dialog app_window PROPERTIES LABELS "windows;app" TIMEOUT 300)
  # The window test records a stand-in runtime for the user, which the dialog test must
  # never see.
  set_tests_properties(app_missing_runtime_dialog app_window PROPERTIES RESOURCE_LOCK webview2_runtime_registry)
endif()
