# A Linux build for another processor with one of Debian's cross compilers,
# its tests run under qemu's user-mode emulator. The including file sets
# `cross_triple` (aarch64-linux-gnu) and `cross_processor` (aarch64).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${cross_processor})

find_program(CMAKE_CXX_COMPILER NAMES ${cross_triple}-g++ REQUIRED)
# GoogleTest's own build asks for C as well.
find_program(CMAKE_C_COMPILER NAMES ${cross_triple}-gcc REQUIRED)

# Headers and libraries come from the cross sysroot only, programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${cross_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(ZORBEL_QEMU NAMES qemu-${cross_processor} NO_CMAKE_FIND_ROOT_PATH)
if(ZORBEL_QEMU)
  # The emulator finds the target's loader and libraries in the sysroot.
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZORBEL_QEMU} -L ${CMAKE_FIND_ROOT_PATH})
endif()
