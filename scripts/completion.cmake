# Writes the completion script of one shell from a built vmer:
#   cmake -DVMER=<vmer> -DSHELL=<bash|zsh|fish> -DOUTPUT=<file> -P completion.cmake
get_filename_component(dir ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${dir})
execute_process(COMMAND ${VMER} completion ${SHELL} OUTPUT_FILE ${OUTPUT}.tmp
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE ${OUTPUT}.tmp)
  message(FATAL_ERROR "${VMER} completion ${SHELL} failed: ${result}")
endif()
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
