# QUILLON_FUZZ: the libFuzzer targets of tests/fuzz, built with clang and the
# address and undefined-behaviour sanitizers; the whole tree gets the
# fuzzer's coverage instrumentation. Use a build folder of its own:
#   CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DQUILLON_FUZZ=ON
#   cmake --build build-fuzz --target quillon_fuzzers
# Without it (the ordinary build) each target is linked with a seed driver
# instead and replays its seed folder as a test.
option(QUILLON_FUZZ "Build the libFuzzer targets (clang only)" OFF)
if(QUILLON_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QUILLON_FUZZ needs clang: CC=clang CXX=clang++ cmake ...")
  endif()
  if(QUILLON_SANITIZE)
    message(FATAL_ERROR "QUILLON_FUZZ brings its own sanitizers: leave QUILLON_SANITIZE off")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined
                      -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
