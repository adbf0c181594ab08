# Compresses IN into OUT as Debian wants its documentation: best compression
# and no name or time stamp in the header, so the same input gives the same
# bytes.
execute_process(COMMAND gzip -9 -n -c ${IN} OUTPUT_FILE ${OUT} RESULT_VARIABLE rc)
if(rc)
  file(REMOVE ${OUT})
  message(FATAL_ERROR "gzip ${IN} failed: ${rc}")
endif()
