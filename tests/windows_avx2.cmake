# The AVX2 route of a Windows program, as the instructions show it.
#
# The processor's answer for AVX2 (__builtin_cpu_supports, in src/simd/vector_unit.cpp) covers
# the operating system only if libgcc asks it whether it saves the 256-bit registers (XGETBV, the
# YMM bits of XCR0): the program (PROGRAMS' first) must hold that instruction.
#
# No aligned move of a 256-bit register to or from the stack in a Windows program. The Windows
# x64 ABI keeps the stack aligned to 16 bytes only; a compiler that spills AVX registers with
# vmovaps or vmovdqa there (GCC bug 54412) makes the AVX2 kernels fault on every processor that
# has AVX2. Debian's MinGW-w64 g++ spills with unaligned moves; this holds any other toolchain to
# the same. Run by CTest as
#   cmake -DOBJDUMP=... -DPROGRAMS="quorvel.exe;b.exe" -P windows_avx2.cmake
cmake_minimum_required(VERSION 3.25)
set(problems "")
set(wide 0)
set(asks_the_system OFF)
list(GET PROGRAMS 0 program_itself)
foreach(program IN LISTS PROGRAMS)
  execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${program}
    OUTPUT_VARIABLE code RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} could not read ${program}")
  endif()
  if(program STREQUAL program_itself AND code MATCHES "[ \t]xgetbv")
    set(asks_the_system ON)
  endif()
  string(REGEX MATCHALL "[^\n]*%ymm[^\n]*" lines "${code}")
  list(LENGTH lines count)
  math(EXPR wide "${wide} + ${count}")
  foreach(line IN LISTS lines)
    if(line MATCHES "vmov(aps|apd|dqa|dqa32|dqa64)[ \t]" AND line MATCHES "\\(%r[sb]p")
      string(STRIP "${line}" line)
      list(APPEND problems "${program}: ${line}")
    endif()
  endforeach()
endforeach()
if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "aligned 256-bit moves on the stack:\n  ${text}")
endif()
if(NOT asks_the_system)
  message(FATAL_ERROR "${program_itself} asks the processor for AVX2 without asking the system "
    "(no xgetbv): a Windows that does not save the 256-bit registers would run the AVX2 kernels")
endif()
message(STATUS "instructions on 256-bit registers read: ${wide}, none an aligned move on the stack")
