# Cross-compiles kelbo2wav for 64-bit ARM Linux with Debian's
# g++-aarch64-linux-gnu; tests run under qemu-user. There long double is the
# 113-bit quad format.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The programs take their loader and C library from the cross root. Where
# Debian's own arm64 C library is installed too (multiarch, as the codec
# libraries need), qemu would otherwise pair the cross loader with that
# library, a different build of it, and threads hang: the library path
# keeps the pair together.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/aarch64-linux-gnu -E
    LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib)
# pkg-config reads Debian's arm64 packages (multiarch: dpkg --add-architecture
# arm64, then libvorbis-dev:arm64 and the others of tools/packages.sh's
# kelbo_arm64_packages); without them this build keeps WAV and FLAC. Their
# libraries lie in /usr/lib/aarch64-linux-gnu, outside the cross root, so
# the root "/" is searched too (the host's own libraries are in other
# folders and never match an arm64 search).
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
list(APPEND CMAKE_FIND_ROOT_PATH /)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# The arm64 libraries need their own dependencies at link time.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-rpath-link,/usr/lib/aarch64-linux-gnu")
