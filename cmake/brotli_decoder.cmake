# Brotli's decoder for the Windows tree, built from the source of Debian's
# package that cmake/brotli/fetch-source put into the build tree: the target
# `brotli_decoder`, the library Linux gets from libbrotlidec.
enable_language(C)
file(GLOB QV_BROTLI_TREE LIST_DIRECTORIES true ${CMAKE_BINARY_DIR}/brotli-source/brotli-*)
if(NOT QV_BROTLI_TREE OR NOT EXISTS ${QV_BROTLI_TREE}/c/include/brotli/decode.h)
  message(FATAL_ERROR "Brotli's source is not in ${CMAKE_BINARY_DIR}/brotli-source: "
                      "run cmake/brotli/fetch-source ${CMAKE_BINARY_DIR} (scripts/build-windows does)")
endif()
file(GLOB QV_BROTLI_DECODER_SOURCES ${QV_BROTLI_TREE}/c/common/*.c ${QV_BROTLI_TREE}/c/dec/*.c)
add_library(brotli_decoder STATIC ${QV_BROTLI_DECODER_SOURCES})
target_include_directories(brotli_decoder SYSTEM PUBLIC ${QV_BROTLI_TREE}/c/include)
# Someone else's code: its warnings are not ours to mend.
target_compile_options(brotli_decoder PRIVATE -w)
