# The program's system calls go through one seam (src/io/platform.hpp): system headers
# (<unistd.h>, <fcntl.h>, <poll.h>, <signal.h>, <termios.h>, <sys/...>, <windows.h>, ...) are
# included by the files of a system family alone, src/*/platform_<family>.cpp. Every other file
# of src/ and include/ takes the C++ standard library and the compilers' vector intrinsics only.
# Run by CTest as
#   cmake -DSOURCE_DIR=... -P system_headers.cmake
cmake_minimum_required(VERSION 3.25)
set(standard
  algorithm any array atomic barrier bit bitset cassert cctype cerrno cfenv cfloat charconv
  chrono cinttypes climits clocale cmath compare complex concepts condition_variable coroutine
  csetjmp csignal cstdarg cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype
  deque exception execution filesystem format forward_list fstream functional future
  initializer_list iomanip ios iosfwd iostream istream iterator latch limits list locale map
  memory memory_resource mutex new numbers numeric optional ostream queue random ranges ratio
  regex scoped_allocator semaphore set shared_mutex source_location span sstream stack stdexcept
  stop_token streambuf string string_view syncstream system_error thread tuple type_traits
  typeindex typeinfo unordered_map unordered_set utility valarray variant vector version)
# The instruction sets' intrinsics, which the compiler ships, in the files of src/simd/ and the
# kernels named for a unit.
set(intrinsics emmintrin.h immintrin.h arm_neon.h)
# The one place that asks the processor what it has: 32-bit ARM Linux says whether it has NEON only
# through the kernel's hardware capabilities (getauxval).
set(processor_question src/simd/vector_unit.cpp)
set(processor_question_headers sys/auxv.h)
file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}
  ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/src/*.hpp ${SOURCE_DIR}/include/*.hpp)
set(problems "")
set(checked 0)
foreach(source IN LISTS sources)
  if(source MATCHES "^src/.*/platform_[a-z0-9]+\\.cpp$")
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  file(STRINGS ${SOURCE_DIR}/${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*<")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*<([^>]*)>.*$" "\\1" header "${line}")
    if(source STREQUAL processor_question AND header IN_LIST processor_question_headers)
      continue()
    endif()
    if(NOT header IN_LIST standard AND NOT header IN_LIST intrinsics)
      list(APPEND problems "${source}: <${header}>")
    endif()
  endforeach()
endforeach()
if(checked EQUAL 0)
  message(FATAL_ERROR "no source found under ${SOURCE_DIR}/src")
endif()
if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "system headers outside the platform files "
    "(their calls belong behind src/io/platform.hpp):\n  ${text}")
endif()
message(STATUS "${checked} files, no system header outside the platform files")
