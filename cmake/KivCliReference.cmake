# Writes the bash and zsh completions and the manual page of a built kiv:
#   cmake -DKIV=path/to/kiv -DOUT_DIR=dir -P KivCliReference.cmake
# They describe the program itself, so channel names come from the documented
# device, whatever KIV_LAYOUT says in the building shell.
unset(ENV{KIV_LAYOUT})

function(kiv_output file)
  execute_process(COMMAND ${KIV} ${ARGN} OUTPUT_FILE ${OUT_DIR}/${file} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${KIV} ${ARGN} failed (${status})")
  endif()
endfunction()

kiv_output(kiv.bash completion bash)
kiv_output(_kiv completion zsh)
kiv_output(kiv.1 --man)
