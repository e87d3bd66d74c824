# Which of Linux's own calls the program links, read from its undefined dynamic symbols. Run by
# CTest as
#   cmake -DNM=... -DOBJDUMP=... -DPROGRAM=... -DPLATFORM=linux|posix|windows -P platform_calls.cmake
# The build of the POSIX calls alone links none of them; the Linux build links ppoll and
# fallocate, which also shows that the symbols were read at all. The Windows program, linked
# statically, imports from Windows' own DLLs alone (its C runtime among them), and at least from
# KERNEL32, which shows that its import table was read.
cmake_minimum_required(VERSION 3.25)
if(PLATFORM STREQUAL "windows")
  execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE headers RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} could not read ${PROGRAM}")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\n]+" names "${headers}")
  set(dlls "")
  set(foreign "")
  foreach(name IN LISTS names)
    string(REGEX REPLACE "^DLL Name: " "" dll "${name}")
    string(STRIP "${dll}" dll)
    string(TOUPPER "${dll}" dll)
    list(APPEND dlls ${dll})
    if(NOT dll MATCHES "^(KERNEL32|KERNELBASE|NTDLL|ADVAPI32|USER32|MSVCRT|UCRTBASE|API-MS-WIN-[A-Z0-9-]+)\\.DLL$")
      list(APPEND foreign ${dll})
    endif()
  endforeach()
  if(NOT "KERNEL32.DLL" IN_LIST dlls)
    message(FATAL_ERROR "no import of KERNEL32 read from ${PROGRAM} (imports: ${dlls})")
  endif()
  if(foreign)
    message(FATAL_ERROR "the program needs DLLs that Windows does not have: ${foreign}")
  endif()
  message(STATUS "DLLs imported: ${dlls}")
  return()
endif()
set(linux_only
  ppoll fallocate fallocate64 memfd_create pipe2 dup3 accept4 syscall splice tee vmsplice
  sendfile sendfile64 copy_file_range sync_file_range statx signalfd eventfd timerfd_create
  epoll_create epoll_create1 epoll_ctl epoll_wait epoll_pwait inotify_init inotify_init1
  inotify_add_watch renameat2 mremap prctl getrandom)
execute_process(COMMAND ${NM} -D --undefined-only ${PROGRAM}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} could not read ${PROGRAM}")
endif()
set(linked "")
foreach(name IN LISTS linux_only)
  if(symbols MATCHES "[ \t\n]${name}(@[^\n]*)?\n")
    list(APPEND linked ${name})
  endif()
endforeach()
if(PLATFORM STREQUAL "posix")
  if(linked)
    message(FATAL_ERROR "the POSIX build links Linux's own calls: ${linked}")
  endif()
else()
  foreach(name ppoll fallocate)
    if(NOT name IN_LIST linked)
      message(FATAL_ERROR "the Linux build does not link ${name} (linked: ${linked})")
    endif()
  endforeach()
endif()
message(STATUS "Linux's own calls linked: ${linked}")
