# Writes the manual page vmer(1) from a built vmer, compressed as Debian wants
# manual pages (gzip -9n: best compression, no name or time stamp inside):
#   cmake -DVMER=<vmer> -DGZIP=<gzip> -DOUTPUT=<vmer.1.gz> -P manual.cmake
get_filename_component(dir ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${dir})
string(REGEX REPLACE "\\.gz$" "" page ${OUTPUT})
execute_process(COMMAND ${VMER} manpage OUTPUT_FILE ${page}.tmp RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE ${page}.tmp)
  message(FATAL_ERROR "${VMER} manpage failed: ${result}")
endif()
file(RENAME ${page}.tmp ${page})
execute_process(COMMAND ${GZIP} -9nc ${page} OUTPUT_FILE ${OUTPUT}.tmp RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE ${OUTPUT}.tmp)
  message(FATAL_ERROR "gzip of ${page} failed: ${result}")
endif()
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
