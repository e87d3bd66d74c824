# Which of Linux's own calls the program links. Run by CTest as
#   cmake -DNM=... -DOBJDUMP=... -DPROGRAM=... -DOBJECT=... -DPLATFORM=linux|posix|windows
#     -P platform_calls.cmake
# with OBJECT the compiled platform file. The build of the POSIX calls alone asks for none of them,
# neither in the platform file's undefined symbols nor in the program's undefined dynamic ones;
# the Linux build's platform file asks for ppoll and fallocate, which also shows that the symbols
# were read at all. (The program's own symbols say less there: a sanitizer's runtime, linked into
# it, defines ppoll itself.) The Windows program, linked statically, imports from Windows' own DLLs
# alone (its C runtime among them), and at least from KERNEL32, which shows that its import table
# was read.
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
# The names among `linux_only` that nm, given the arguments after `out`, lists as undefined.
function(undefined_linux_calls out)
  execute_process(COMMAND ${NM} ${ARGN} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} ${ARGN} failed")
  endif()
  set(found "")
  foreach(name IN LISTS linux_only)
    if(symbols MATCHES "[ \t\n]U ${name}(@[^\n]*)?\n")
      list(APPEND found ${name})
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

undefined_linux_calls(in_object --undefined-only ${OBJECT})
undefined_linux_calls(in_program -D --undefined-only ${PROGRAM})
if(PLATFORM STREQUAL "posix")
  if(in_object OR in_program)
    message(FATAL_ERROR "the POSIX build asks for Linux's own calls: ${in_object} in "
      "${OBJECT}, ${in_program} in ${PROGRAM}")
  endif()
else()
  foreach(name ppoll fallocate)
    if(NOT name IN_LIST in_object)
      message(FATAL_ERROR "the Linux build's platform file does not call ${name} "
        "(it calls: ${in_object})")
    endif()
  endforeach()
endif()
message(STATUS "Linux's own calls: ${in_object} in the platform file, ${in_program} in the program")
