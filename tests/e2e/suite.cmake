# Every user flow in the real window under a virtual X display, driven as a person would:
# the page through WebKitWebDriver, the native dialogs with the keyboard through xdotool.
# Each flow is one test with its own display, home folder and app; the screenshots of
# every step are left in screenshots/e2e of the build folder for a person to look at.
if(TARGET vellumet AND NOT WIN32)
  # The host suite adds vellumet-automation unless the app itself is built for automation.
  if(VELLUMET_AUTOMATION)
    set(E2E_APP vellumet)
  else()
    set(E2E_APP vellumet-automation)
  endif()
  set(E2E_FLOWS start choose convert save failure language paths link close)
  foreach(flow ${E2E_FLOWS})
    add_test(NAME e2e_${flow} COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/e2e_test.py ${flow}
      $<TARGET_FILE:${E2E_APP}> ${PROJECT_BINARY_DIR}/screenshots/e2e)
  endforeach()
  list(TRANSFORM E2E_FLOWS PREPEND e2e_)
  # Serial: a web view, its web process and a virtual display each want a core, and a flow
  # starved of them waits out its timeouts instead of failing on what it checks. The time
  # limit only ends a hung flow: on a busy machine a sound one takes several minutes.
  set_tests_properties(${E2E_FLOWS} PROPERTIES LABELS e2e RUN_SERIAL TRUE TIMEOUT 900)
endif()
