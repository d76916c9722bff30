# A small host program that the batch files start, confined like every tool:
# a sanitizer's run-time cannot read /proc there and would end the program
# with a status that reads as a verdict, so a sanitized build leaves the
# sanitizers out of it (its tests run the code sanitized). Otherwise it is
# linked static, since it starts in every check run, and position-independent,
# so that it is laid out anew on every run.
function(talvo_confined_tool target)
  if(TALVO_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize=all)
    target_link_options(${target} PRIVATE -fno-sanitize=all)
  else()
    target_link_options(${target} PRIVATE -static-pie)
  endif()
endfunction()
