# Cross-compiling the Windows x64 host with Debian's mingw-w64:
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# The "-posix" compilers: the default "-win32" threading model has no
# std::thread or std::mutex.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VETRIO_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VETRIO_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VETRIO_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${VETRIO_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VETRIO_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Self-contained executables and DLLs: the C and C++ runtimes and winpthreads
# linked in, so nothing but system DLLs is needed beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
