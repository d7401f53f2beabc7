# What `make install` and `make deb` produce: installed into a scratch folder,
# checked with the desktop's own validators, and the package installed into a
# scratch root with dpkg.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND TARGET vellumet)
  add_test(NAME packaging_install
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/packaging_test.py install ${PROJECT_BINARY_DIR})
  add_test(NAME packaging_deb
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/packaging_test.py deb ${PROJECT_BINARY_DIR})
  # Both read the same build tree; the package step runs the install rules again.
  set_tests_properties(packaging_install packaging_deb PROPERTIES LABELS packaging TIMEOUT 600 RUN_SERIAL ON)
endif()
