# The fuzz build: clang, with AddressSanitizer and UndefinedBehavior-
# Sanitizer on everything it compiles, and libFuzzer's coverage on the
# program's own rooms alone (the checks and the test doubles would send the
# fuzzer after their branches, not its). Included before any target is made.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "DORVALE_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++-14")
endif()
set(DORVALE_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=all)
add_compile_options(${DORVALE_SANITIZERS} -fno-omit-frame-pointer)
add_link_options(${DORVALE_SANITIZERS})
set(DORVALE_ROOM_OPTIONS -fsanitize=fuzzer-no-link)
