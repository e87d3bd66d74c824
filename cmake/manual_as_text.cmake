# The manual page as plain text for the Windows package: its `.ds Dd` line set to the package's
# own folder, where the README lies, the page set by groff for a terminal of 80 columns in UTF-8
# without overstrikes or escapes, and its lines ended by CR LF, as Windows' plain text is. Run as
#   cmake -DGROFF=groff -DPAGE=man/quorvel.1 -DOUT=quorvel.txt -P manual_as_text.cmake
cmake_minimum_required(VERSION 3.25)
file(READ "${PAGE}" page)
if(NOT page MATCHES "\n\\.ds Dd [^\n]*\n")
  message(FATAL_ERROR "${PAGE} has no `.ds Dd` line for the README's folder")
endif()
string(REGEX REPLACE "\n\\.ds Dd [^\n]*\n" "\n.ds Dd .\n" page "${page}")
get_filename_component(out_dir "${OUT}" DIRECTORY)
file(MAKE_DIRECTORY "${out_dir}")
file(WRITE "${OUT}.1" "${page}")
execute_process(COMMAND "${GROFF}" -man -Tutf8 -P-cbou -rLL=80n "${OUT}.1"
  OUTPUT_VARIABLE text ERROR_VARIABLE problems RESULT_VARIABLE status)
file(REMOVE "${OUT}.1")
if(NOT status EQUAL 0 OR problems)
  message(FATAL_ERROR "groff could not set ${PAGE}: ${problems}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUT}" "${text}")
