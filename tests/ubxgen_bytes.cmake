# The generator writes the same bytes for a seed on every processor: the logs of the tests, the
# benchmarks and the cross builds' comparisons are then the same logs everywhere. Run by CTest as
#   cmake -DUBXGEN=... -DEMULATOR=... -DOUT=... -P ubxgen_bytes.cmake
# (EMULATOR empty unless the build is a cross build), it makes the 2 MB log of seed 9 and holds
# it to the digest of the log x86-64 makes.
set(expected 99648d9c0912fd4db58424ce2d766a6177d8c7bb13e4b63d68350429277fe93b)
execute_process(
  COMMAND ${EMULATOR} ${UBXGEN} --seed 9 --bytes 2M --min-ch 10 --max-ch 16 -o ${OUT}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ubxgen ended with ${status}")
endif()
file(SHA256 ${OUT} digest)
file(REMOVE ${OUT})
if(NOT digest STREQUAL expected)
  message(FATAL_ERROR "ubxgen --seed 9 --bytes 2M --min-ch 10 --max-ch 16 wrote other bytes: "
    "SHA-256 ${digest}, not ${expected}")
endif()
