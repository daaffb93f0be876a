# cmake -DGZIP=... -DIN=... -DOUT=... -P gzip.cmake
# Compresses IN into OUT the way Debian wants documents: best compression, no
# name and no time stamp in the header, so that equal input gives equal bytes.
execute_process(COMMAND "${GZIP}" -9n -c "${IN}" OUTPUT_FILE "${OUT}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${OUT}")
  message(FATAL_ERROR "gzip of ${IN} failed: ${status}")
endif()
