# Cross build for 64-bit Windows with Debian's MinGW-w64 (the posix thread model, for std::thread
# and std::mutex). scripts/build-windows.sh passes it; ZELMOR_WINDOWS_PREFIX names the folder that
# holds the Windows builds of OpenSSL, nghttp2 and GoogleTest and the Boost and nlohmann-json
# header trees.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZELMOR_MINGW_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZELMOR_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZELMOR_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${ZELMOR_MINGW_HOST}-windres)

# The prefix reaches try_compile projects (which CMake configures with this file again) too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZELMOR_WINDOWS_PREFIX)
if(NOT ZELMOR_WINDOWS_PREFIX AND DEFINED ENV{ZELMOR_WINDOWS_PREFIX})
  set(ZELMOR_WINDOWS_PREFIX "$ENV{ZELMOR_WINDOWS_PREFIX}")
endif()

# Libraries, headers and packages come only from the MinGW sysroot and the prefix; programs the
# build runs come from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${ZELMOR_MINGW_HOST} ${ZELMOR_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${ZELMOR_WINDOWS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Boost and nlohmann-json: their header trees in the prefix, described by the small package
# files beside this one (Debian's own would put /usr/include on the include path).
set(Boost_DIR "${CMAKE_CURRENT_LIST_DIR}/windows" CACHE PATH "")
set(nlohmann_json_DIR "${CMAKE_CURRENT_LIST_DIR}/windows" CACHE PATH "")
set(OPENSSL_ROOT_DIR "${ZELMOR_WINDOWS_PREFIX}" CACHE PATH "")
set(OPENSSL_USE_STATIC_LIBS TRUE)

# Windows 10 is the oldest system the product supports (SetInterfaceDnsSettings, Asio's choice of
# Windows API).
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00")

# Static programs: no MinGW runtime DLLs to ship beside the .exe.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Programs the build itself runs (the domestic data generator, test discovery, the tests) run
# under Wine.
find_program(ZELMOR_WINE wine)
if(ZELMOR_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${ZELMOR_WINE}")
endif()
