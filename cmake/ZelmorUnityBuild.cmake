# Unity builds: a target's sources are compiled a batch at a time, each batch as one file that
# includes them. Most of a file's compile time here is spent on the same headers and the same
# template instantiations (Asio, Beast, nlohmann-json, GoogleTest, Qt) that its neighbours
# compile again; a batch pays for them once. Files in one batch share one translation unit, so
# names in anonymous namespaces must differ between the files of a target.
#
# Batches are sized per target, relative to each other, and the scale below multiplies them all:
# large enough that the headers are paid rarely, small enough that the two cores stay busy and
# that a change recompiles its batch in well under a minute. Twice the sizes given (the
# default) compiled the engine, its tests and the client's core in 331 CPU-s against 431 and the
# Windows build in 223 against 254; -DZELMOR_UNITY_BATCH_SCALE=1 halves the batches for quicker
# rebuilds while working on one file. The fuzz build keeps the sizes given: under the sanitizers
# a large batch costs more than it saves (173 CPU-s against 152). Sources with options of their
# own (the fuzz build's instrumented parsers, files with their own defines) are compiled on their
# own, as CMake leaves them out of batches.
#
# -DZELMOR_UNITY_BUILD=OFF compiles every file on its own (to check that each still includes what
# it uses).
option(ZELMOR_UNITY_BUILD "Compile each target's sources in batches" ON)
if(ZELMOR_BUILD_FUZZ)
  set(ZELMOR_UNITY_BATCH_SCALE 1 CACHE STRING "Multiplies every target's batch size")
else()
  set(ZELMOR_UNITY_BATCH_SCALE 2 CACHE STRING "Multiplies every target's batch size")
endif()

# zelmor_unity_build(<target> <batch size>)
#
# In the Windows cross build the Windows-only files compile on their own: every *_windows.cpp
# and any other source that includes a Windows header itself. In a batch, its <windows.h> would
# come before Asio's <winsock2.h> in the files after it (Asio stops at the old <winsock.h> that
# <windows.h> brings in), and its macros would reach them. The rest batches as on Linux. The
# sources are sorted at the end of the calling folder, so those its subfolders add count too.
function(zelmor_unity_build target batch)
  if(NOT ZELMOR_UNITY_BUILD)
    return()
  endif()
  math(EXPR batch "${batch} * ${ZELMOR_UNITY_BATCH_SCALE}")
  set_target_properties(${target} PROPERTIES
    UNITY_BUILD ON UNITY_BUILD_MODE BATCH UNITY_BUILD_BATCH_SIZE ${batch})
  # g++ takes every file after the first of a batch for a header, and warns when a type of a
  # header holds a type of an anonymous namespace (a coroutine's frame holding a local helper
  # is one): that is sound in a source file, which each of them is.
  # With more code in view it also inlines further into coroutine frames, and then reports
  # their allocator's delete as mismatched with a new it cannot see (the false report that
  # tools/protocol_peer silences); the build without batches keeps that check.
  target_compile_options(${target} PRIVATE
    $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage -Wno-mismatched-new-delete>)
  # Generated sources (the QML compiler's output has batches of its own), and in the Windows
  # build the Windows-only ones, stay out of the batches; which they are is known once every
  # source of the folder is, hence deferred calls (a deferred call reads its arguments when it
  # runs: the target's name goes in as written now).
  cmake_language(EVAL CODE
    "cmake_language(DEFER CALL _zelmor_unity_skip_generated [[${target}]])")
  if(WIN32)
    cmake_language(EVAL CODE
      "cmake_language(DEFER CALL zelmor_unity_build_windows_alone [[${target}]])")
  endif()
endfunction()

# Marks the target's Windows-only sources (see above) to compile outside its batches.
function(zelmor_unity_build_windows_alone target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(alone)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.(c|cc|cpp|cxx)$" OR source MATCHES "^\\$<")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${source_dir}" OUTPUT_VARIABLE path)
    if(NOT EXISTS "${path}")
      continue()
    endif()
    if(path MATCHES "_windows\\.cpp$")
      list(APPEND alone "${path}")
      continue()
    endif()
    file(STRINGS "${path}" windows_includes LIMIT_COUNT 1 REGEX
      "^[ \t]*#[ \t]*include[ \t]*<(win[a-z0-9]*|ws2[a-z0-9]*|iphlp[a-z]*|netioapi|shellapi|shlobj|objbase|aclapi|sddl|mstcpip|ntstatus|bcrypt|ncrypt)\\.h>")
    if(windows_includes)
      list(APPEND alone "${path}")
    endif()
  endforeach()
  if(alone)
    set_source_files_properties(${alone} TARGET_DIRECTORY ${target}
      PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endfunction()

# Qt's generated sources stay out of the target's batches: the QML type registrations declare
# names of their own at file scope, and a change to one QML file would recompile a batch of C++.
# CMake already leaves out AUTOMOC's mocs_compilation.cpp and Qt leaves out rcc's output; this
# covers the rest: every source of the target that lies in the build tree. The QML compiler's
# output is batched on its own (below).
function(_zelmor_unity_skip_generated target)
  get_target_property(sources ${target} SOURCES)
  foreach(source IN LISTS sources)
    cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${source}" NORMALIZE in_build_tree)
    if(in_build_tree)
      set_source_files_properties("${source}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
  _zelmor_unity_qmlcache(${target})
  _zelmor_unity_qt_glue(${target})
endfunction()

# A QML module's moc output (AUTOMOC's mocs_compilation.cpp) and its type registrations compile
# as one file: alone, each spends most of its time on the same Qt headers (one feature's two
# took 8.4 CPU-s, together 4.8). They share no names: moc's code is named after each class, the
# registrations after the module. Both stay sources of the target, so their generators run
# before the file that includes them is compiled.
function(_zelmor_unity_qt_glue target)
  get_target_property(binary_dir ${target} BINARY_DIR)
  get_target_property(automoc ${target} AUTOMOC)
  get_target_property(sources ${target} SOURCES)
  set(registrations "${binary_dir}/${target}_qmltyperegistrations.cpp")
  if(NOT automoc OR NOT registrations IN_LIST sources)
    return()
  endif()
  get_target_property(autogen_dir ${target} AUTOGEN_BUILD_DIR)
  if(NOT autogen_dir)
    set(autogen_dir "${binary_dir}/${target}_autogen")
  endif()
  set(mocs "${autogen_dir}/mocs_compilation.cpp")
  set(glue "${binary_dir}/${target}_qt_glue.cpp")
  file(CONFIGURE OUTPUT "${glue}" CONTENT
    "// Generated by zelmor_unity_build: ${target}'s moc output and QML type registrations.\n#include \"${mocs}\"\n#include \"${registrations}\"\n"
    @ONLY)
  set_source_files_properties("${mocs}" "${registrations}" PROPERTIES HEADER_FILE_ONLY ON)
  target_sources(${target} PRIVATE "${glue}")
  set_source_files_properties("${glue}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# The QML compiler writes one .cpp per QML file (the compiled file and its bindings as C++
# functions) and a loader that registers them; compiled one by one, each spends most of its
# time on the same Qt QML headers. A QML module's files are compiled as one file together with
# its loader, in the object library Qt made for the loader (<target>_qmlcache, linked whole
# into the programs). Their names do not meet: each file's code lives in a namespace named
# after its resource path, and the loader's own helpers sit in an anonymous namespace that
# the compiled files do not use. The files stay sources of the target (their generator runs
# there) and become sources of the object library too, so that its compile waits for them; they
# are compiled only through the batch. The object library needs no moc.
function(_zelmor_unity_qmlcache target)
  if(NOT TARGET ${target}_qmlcache)
    return()
  endif()
  get_target_property(binary_dir ${target} BINARY_DIR)
  set(qmlcache_dir "${binary_dir}/.rcc/qmlcache")
  set(loader "${qmlcache_dir}/${target}_qmlcache_loader.cpp")
  get_target_property(sources ${target} SOURCES)
  set(compiled "")
  set(includes "")
  foreach(source IN LISTS sources)
    cmake_path(IS_PREFIX qmlcache_dir "${source}" NORMALIZE in_qmlcache)
    if(in_qmlcache AND source MATCHES "_(qml|js|mjs)\\.cpp$")
      list(APPEND compiled "${source}")
      file(RELATIVE_PATH relative "${qmlcache_dir}" "${source}")
      string(APPEND includes "#include \"${relative}\"\n")
    endif()
  endforeach()
  if(NOT compiled)
    return()
  endif()
  set(batch "${qmlcache_dir}/${target}_qmlcache_batch.cpp")
  file(CONFIGURE OUTPUT "${batch}" CONTENT
    "// Generated by zelmor_unity_build: ${target}'s compiled QML and its cache loader.\n${includes}#include \"${target}_qmlcache_loader.cpp\"\n"
    @ONLY)
  set_source_files_properties(${compiled} "${loader}" PROPERTIES HEADER_FILE_ONLY ON)
  target_sources(${target}_qmlcache PRIVATE ${compiled} "${batch}")
  set_target_properties(${target}_qmlcache PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
endfunction()
