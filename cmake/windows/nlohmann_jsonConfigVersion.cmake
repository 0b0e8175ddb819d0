# The version of the nlohmann-json header tree in the Windows prefix, read from its macros.
file(STRINGS "${ZELMOR_WINDOWS_PREFIX}/include/nlohmann/detail/abi_macros.hpp" _zelmor_json_lines
     REGEX "^#define NLOHMANN_JSON_VERSION_(MAJOR|MINOR|PATCH) [0-9]+")
foreach(_zelmor_part MAJOR MINOR PATCH)
  string(REGEX MATCH "NLOHMANN_JSON_VERSION_${_zelmor_part} ([0-9]+)" _zelmor_match
         "${_zelmor_json_lines}")
  set(_zelmor_${_zelmor_part} "${CMAKE_MATCH_1}")
endforeach()
set(PACKAGE_VERSION "${_zelmor_MAJOR}.${_zelmor_MINOR}.${_zelmor_PATCH}")
set(PACKAGE_VERSION_COMPATIBLE FALSE)
if(PACKAGE_VERSION VERSION_GREATER_EQUAL PACKAGE_FIND_VERSION AND
   _zelmor_MAJOR EQUAL PACKAGE_FIND_VERSION_MAJOR)
  set(PACKAGE_VERSION_COMPATIBLE TRUE)
endif()
if(PACKAGE_VERSION VERSION_EQUAL PACKAGE_FIND_VERSION)
  set(PACKAGE_VERSION_EXACT TRUE)
endif()
