# The version of the Boost header tree in the Windows prefix, read from boost/version.hpp.
file(STRINGS "${ZELMOR_WINDOWS_PREFIX}/include/boost/version.hpp" _zelmor_boost_line
     REGEX "^#define BOOST_VERSION [0-9]+")
string(REGEX REPLACE "^#define BOOST_VERSION ([0-9]+).*" "\\1" _zelmor_boost_number
       "${_zelmor_boost_line}")
math(EXPR _zelmor_major "${_zelmor_boost_number} / 100000")
math(EXPR _zelmor_minor "${_zelmor_boost_number} / 100 % 1000")
math(EXPR _zelmor_patch "${_zelmor_boost_number} % 100")
set(PACKAGE_VERSION "${_zelmor_major}.${_zelmor_minor}.${_zelmor_patch}")
set(PACKAGE_VERSION_COMPATIBLE FALSE)
set(PACKAGE_VERSION_EXACT FALSE)
if(PACKAGE_VERSION VERSION_EQUAL PACKAGE_FIND_VERSION)
  set(PACKAGE_VERSION_EXACT TRUE)
  set(PACKAGE_VERSION_COMPATIBLE TRUE)
elseif(PACKAGE_VERSION VERSION_GREATER PACKAGE_FIND_VERSION AND
       _zelmor_major EQUAL PACKAGE_FIND_VERSION_MAJOR)
  set(PACKAGE_VERSION_COMPATIBLE TRUE)
endif()
