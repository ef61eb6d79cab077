# The LZMA SDK's encoder, for the publisher's tools, compiled for each build
# from the sources that Debian's lzma-dev installs under /usr/include/lzma
# (scripts/install-deps.sh installs it): the same C for the native and the
# Windows tools, so that both make the same bytes, and none of it kept in
# this tree. The folder also holds liblzma's headers, so only this library
# and its users see it. The programs decode with their own decoder
# (src/package/lzma_decoder.h), which takes the release less than half the bytes the SDK's does.
find_path(LZMA_SDK_DIR LzmaEnc.c PATHS /usr/include/lzma NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)

if(QUORVANE_PUBLISHER_TOOL)
  # One thread per encoder: --diff's workers are the program's threads.
  add_library(lzma_sdk_encoder STATIC ${LZMA_SDK_DIR}/LzmaEnc.c ${LZMA_SDK_DIR}/LzFind.c)
  target_include_directories(lzma_sdk_encoder SYSTEM INTERFACE ${LZMA_SDK_DIR})
  target_compile_definitions(lzma_sdk_encoder PRIVATE _7ZIP_ST)
endif()
