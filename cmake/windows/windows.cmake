# What every target needs when building for Windows, and the programs' resources.
enable_language(RC)

# <windows.h> without its min/max macros (they break std::min) and without the
# rarely used parts; the W functions by default, so a narrow call stands out.
add_compile_definitions(NOMINMAX WIN32_LEAN_AND_MEAN UNICODE _UNICODE)

# The product texts come from the configuration record, so the version block and
# the app's own notion of itself cannot drift apart.
set(_config_source ${PROJECT_SOURCE_DIR}/native/src/host/config.cc)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_config_source})
file(READ ${_config_source} _config)
foreach(field product_name version identifier authors)
  if(NOT _config MATCHES "\\.${field} = \"([^\"]*)\"")
    message(FATAL_ERROR "${_config_source}: no .${field} = \"...\" found for the Windows resources")
  endif()
  set(_config_${field} ${CMAKE_MATCH_1})
endforeach()
if(NOT _config_version MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "the configuration's version '${_config_version}' is not MAJOR.MINOR.PATCH")
endif()
set(VELLUMET_RC_PRODUCT ${_config_product_name})
set(VELLUMET_RC_VERSION ${_config_version})
set(VELLUMET_RC_VERSION_COMMAS "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3},0")
set(VELLUMET_RC_VERSION_DOTS "${_config_version}.0")
set(VELLUMET_RC_IDENTIFIER ${_config_identifier})
set(VELLUMET_RC_COMPANY ${_config_authors})
set(VELLUMET_RC_ICON ${PROJECT_SOURCE_DIR}/native/icons/icon.ico)

set(_resources ${PROJECT_BINARY_DIR}/resources)
set(VELLUMET_RC_MANIFEST ${_resources}/program.manifest)
configure_file(${PROJECT_SOURCE_DIR}/native/resources/windows/program.manifest.in ${VELLUMET_RC_MANIFEST} @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/native/resources/windows/program.rc.in ${_resources}/program.rc @ONLY)
set(VELLUMET_WINDOWS_RESOURCES ${_resources}/program.rc)
set_source_files_properties(${VELLUMET_WINDOWS_RESOURCES} PROPERTIES
  OBJECT_DEPENDS "${VELLUMET_RC_ICON};${VELLUMET_RC_MANIFEST}")

# Gives a program the icon, the version block and the manifest.
function(vellumet_windows_resources target)
  target_sources(${target} PRIVATE ${VELLUMET_WINDOWS_RESOURCES})
endfunction()
