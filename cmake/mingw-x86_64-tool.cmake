# Cross build of the publisher's tool for 64-bit Windows: the posix-thread
# compilers, whose runtime has std::thread for the workers, and the
# libraries that Debian ships for Linux only, built for MinGW-w64 by
# scripts/mingw-libraries.sh into build/mingw-libraries/x86_64.
set(MINGW_TRIPLE x86_64-w64-mingw32)
set(MINGW_THREADS posix)
get_filename_component(MINGW_LIBRARIES ${CMAKE_CURRENT_LIST_DIR}/../build/mingw-libraries/${MINGW_TRIPLE} ABSOLUTE)
list(APPEND CMAKE_FIND_ROOT_PATH ${MINGW_LIBRARIES})
# pkg-config reads those libraries' .pc files and no host one.
set(ENV{PKG_CONFIG_LIBDIR} ${MINGW_LIBRARIES}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
