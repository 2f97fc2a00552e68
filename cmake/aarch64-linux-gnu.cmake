# Cross-compiling for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu, against Debian's
# arm64 Qt Core and GoogleTest unpacked into a folder (scripts/test-aarch64 makes it):
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DORVANNE_AARCH64_ROOT=DIR ...
# The compiler keeps its own C and C++ runtime (/usr/aarch64-linux-gnu): Debian's cross
# compiler finds its C++ headers relative to its sysroot, so it is not given DIR as one. DIR only
# lends the libraries and their CMake packages. Programs run under qemu-aarch64 with DIR as the
# root their loader and libraries are found in.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# CMake reads this file again for each compiler check, where only the variables named here
# are passed on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORVANNE_AARCH64_ROOT)
if(NOT ORVANNE_AARCH64_ROOT)
  message(FATAL_ERROR "Set ORVANNE_AARCH64_ROOT to the folder the arm64 packages are unpacked in")
endif()

# Libraries, headers and packages come from the arm64 folder only, programs from this machine.
set(CMAKE_FIND_ROOT_PATH ${ORVANNE_AARCH64_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Qt's build tools (moc) are this machine's; Qt checks they are of the same version.
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/${CMAKE_HOST_SYSTEM_PROCESSOR}-linux-gnu/cmake)

# Qt Core's own dependencies (ICU, GLib, ...) are found at link time in the arm64 folder.
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT
    "-Wl,-rpath-link,${ORVANNE_AARCH64_ROOT}/usr/lib/aarch64-linux-gnu -Wl,-rpath-link,${ORVANNE_AARCH64_ROOT}/lib/aarch64-linux-gnu")
endforeach()

# CTest (and GoogleTest's discovery of cases) start each test program through qemu.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L ${ORVANNE_AARCH64_ROOT})
