# What every target needs when building for Windows, and the programs' resources.
enable_language(RC)

# <windows.h> without its min/max macros (they break std::min) and without the
# rarely used parts; the W functions by default, so a narrow call stands out.
add_compile_definitions(NOMINMAX WIN32_LEAN_AND_MEAN UNICODE _UNICODE)

# The version block's texts are the project's own (top-level CMakeLists.txt).
if(NOT PROJECT_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "the project version '${PROJECT_VERSION}' is not MAJOR.MINOR.PATCH")
endif()
set(VELLUMET_RC_PRODUCT ${VELLUMET_PRODUCT_NAME})
set(VELLUMET_RC_VERSION ${PROJECT_VERSION})
set(VELLUMET_RC_VERSION_COMMAS "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3},0")
set(VELLUMET_RC_VERSION_DOTS "${PROJECT_VERSION}.0")
set(VELLUMET_RC_IDENTIFIER ${VELLUMET_APP_ID})
set(VELLUMET_RC_COMPANY ${VELLUMET_AUTHORS})
set(VELLUMET_RC_ICON ${PROJECT_SOURCE_DIR}/native/icons/icon.ico)

set(_resources ${PROJECT_BINARY_DIR}/resources)
set(VELLUMET_RC_MANIFEST ${_resources}/program.manifest)
configure_file(${PROJECT_SOURCE_DIR}/native/resources/windows/program.manifest.in ${VELLUMET_RC_MANIFEST} @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/native/resources/windows/program.rc.in ${_resources}/program.rc @ONLY)
set(VELLUMET_WINDOWS_RESOURCES ${_resources}/program.rc)

# Gives a program the icon, the version block and the manifest.
function(vellumet_windows_resources target)
  target_sources(${target} PRIVATE ${VELLUMET_WINDOWS_RESOURCES})
  # Source properties belong to one folder: set here, for the folder of the target, a
  # changed icon or manifest rebuilds that program's resources.
  set_source_files_properties(${VELLUMET_WINDOWS_RESOURCES} TARGET_DIRECTORY ${target} PROPERTIES
    OBJECT_DEPENDS "${VELLUMET_RC_ICON};${VELLUMET_RC_MANIFEST}")
endfunction()
