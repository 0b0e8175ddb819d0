# The client's libraries: `zelmor_core` (QML module Zelmor.Core) and one static library with its own
# QML module per feature folder. A feature links only the core; the boundary check below makes
# the build fail when a library's sources reach past what it may use (features/README.md).

set(ZELMOR_BOUNDARY_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/ZelmorBoundaryCheck.cmake")

# "smart_connect" -> "SmartConnect": a feature folder's name in its QML module URI.
function(_zelmor_camel_case out name)
  string(REPLACE "_" ";" words "${name}")
  set(result "")
  foreach(word IN LISTS words)
    string(SUBSTRING "${word}" 0 1 first)
    string(SUBSTRING "${word}" 1 -1 rest)
    string(TOUPPER "${first}" first)
    string(APPEND result "${first}${rest}")
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# Fails the build of `target` when one of `files` includes a project header outside
# `cpp_prefixes` or imports a Zelmor QML module outside `qml_modules`. Runs again whenever one of
# the files changes.
function(zelmor_boundary_check target)
  cmake_parse_arguments(arg "" "" "FILES;CPP_PREFIXES;QML_MODULES" ${ARGN})
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_boundary_files.txt")
  set(abs_files "")
  foreach(file IN LISTS arg_FILES)
    get_filename_component(abs "${file}" ABSOLUTE)
    list(APPEND abs_files "${abs}")
  endforeach()
  string(REPLACE ";" "\n" lines "${abs_files}")
  file(CONFIGURE OUTPUT "${list_file}" CONTENT "${lines}\n")
  string(REPLACE ";" "," cpp "${arg_CPP_PREFIXES}")
  string(REPLACE ";" "," qml "${arg_QML_MODULES}")
  set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${target}_boundary.stamp")
  add_custom_command(OUTPUT "${stamp}"
    COMMAND ${CMAKE_COMMAND} -DLIBRARY=${target} -DFILE_LIST=${list_file}
      -DCPP_PREFIXES=${cpp} -DQML_MODULES=${qml} -DSTAMP=${stamp} -P ${ZELMOR_BOUNDARY_SCRIPT}
    DEPENDS ${abs_files} "${list_file}" "${ZELMOR_BOUNDARY_SCRIPT}"
    COMMENT "Checking what ${target} includes and imports"
    VERBATIM)
  target_sources(${target} PRIVATE "${stamp}")
endfunction()

# The generated QML type registrations include every registered header by its bare file name, so
# each folder with headers among `sources` becomes a private include directory of `target`.
function(zelmor_registration_include_dirs target)
  set(header_dirs "")
  foreach(src IN LISTS ARGN)
    if(src MATCHES "\\.(hpp|h)$")
      get_filename_component(dir "${src}" ABSOLUTE)
      get_filename_component(dir "${dir}" DIRECTORY)
      list(APPEND header_dirs "${dir}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES header_dirs)
  target_include_directories(${target} PRIVATE ${header_dirs})
endfunction()

# Optional keyword arguments: appends KEYWORD and the values to `out` when there are values.
macro(_zelmor_keyword_args out keyword)
  if(NOT "${ARGN}" STREQUAL "")
    list(APPEND ${out} ${keyword} ${ARGN})
  endif()
endmacro()

# Makes `target` (a static library created in the calling directory) a QML module. QML files and
# resources may sit in subfolders (presentation/, widgets/, ...): the first folder is left out of
# their resource path, so "presentation/icons/key.svg" is "icons/key.svg" next to the module's
# QML files.
function(zelmor_qml_module target)
  cmake_parse_arguments(arg "" "URI" "SOURCES;QML_FILES;SINGLETONS;RESOURCES;DEPENDENCIES" ${ARGN})
  foreach(file IN LISTS arg_QML_FILES arg_RESOURCES)
    # REGEX REPLACE would strip every folder ("^" matches again after each replacement).
    if(file MATCHES "^[^/]+/(.+)$")
      set_source_files_properties("${file}" PROPERTIES QT_RESOURCE_ALIAS "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  foreach(file IN LISTS arg_SINGLETONS)
    set_source_files_properties("${file}" PROPERTIES QT_QML_SINGLETON_TYPE TRUE)
  endforeach()
  # No plugin: the app links every module's library, whose generated type registrations register
  # the module when the library's registration function is linked in (app/qml_modules.cpp.in).
  # A plugin and its import object would cost two more compiled files per module.
  set(module_args URI ${arg_URI} VERSION 1.0 RESOURCE_PREFIX /qt/qml NO_PLUGIN)
  _zelmor_keyword_args(module_args DEPENDENCIES ${arg_DEPENDENCIES})
  _zelmor_keyword_args(module_args QML_FILES ${arg_QML_FILES})
  _zelmor_keyword_args(module_args RESOURCES ${arg_RESOURCES})
  qt_add_qml_module(${target} ${module_args})
  target_sources(${target} PRIVATE ${arg_SOURCES})
  zelmor_registration_include_dirs(${target} ${arg_SOURCES})
  zelmor_warnings(${target})
  string(REPLACE "." "_" uri_name "${arg_URI}")
  set_property(GLOBAL APPEND PROPERTY ZELMOR_CLIENT_QML_MODULES "${uri_name}")
endfunction()

# One feature: call from features/<name>/CMakeLists.txt with the feature's sources, QML files and
# resources (paths relative to that folder). Builds the static library zelmor_feature_<name>
# with the QML module Zelmor.<Name> (e.g. features/smart_connect is Zelmor.SmartConnect); it
# links the core and nothing else, and includes and imports only the core and itself.
function(zelmor_add_feature name)
  cmake_parse_arguments(arg "" "" "SOURCES;QML_FILES;RESOURCES" ${ARGN})
  _zelmor_camel_case(camel "${name}")
  set(target zelmor_feature_${name})
  qt_add_library(${target} STATIC)
  target_link_libraries(${target} PUBLIC zelmor_core)
  zelmor_qml_module(${target} URI Zelmor.${camel}
    SOURCES ${arg_SOURCES} QML_FILES ${arg_QML_FILES} RESOURCES ${arg_RESOURCES}
    DEPENDENCIES QtQuick Zelmor.Core)
  # A feature's few sources compile as one batch.
  zelmor_unity_build(${target} 8)
  zelmor_boundary_check(${target} FILES ${arg_SOURCES} ${arg_QML_FILES}
    CPP_PREFIXES core/ features/${name}/ QML_MODULES Zelmor.Core Zelmor.${camel})
  set_property(GLOBAL APPEND PROPERTY ZELMOR_CLIENT_FEATURES ${target})
endfunction()

# Precompiled Qt headers for a client target with many sources: nearly every file of the client
# includes QtCore, the QML registration macros and QCoro, and parsing them is most of a small
# file's compile time. ccache caches objects built with a precompiled header only when told to
# look past its timestamps; the launcher of this target says so.
set(ZELMOR_CLIENT_PCH_HEADERS
  <QObject> <QString> <QStringList> <QUrl> <QVariant> <QVariantMap> <QPointer> <QDateTime>
  <QJsonObject> <QJsonDocument> <QtQml/qqmlregistration.h> <qcoro/qcorotask.h>
  <functional> <memory> <optional> <utility> <vector>)
function(zelmor_client_pch target)
  target_precompile_headers(${target} PRIVATE ${ZELMOR_CLIENT_PCH_HEADERS} ${ARGN})
  if(CCACHE)
    set_property(TARGET ${target} PROPERTY CXX_COMPILER_LAUNCHER
      ${CMAKE_COMMAND} -E env ${ZELMOR_CCACHE_ENV}
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      ${CCACHE})
  endif()
endfunction()
