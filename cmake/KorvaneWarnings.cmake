# Our own code builds with every common warning. Warnings are errors in the developers' builds
# (the Makefile and CI turn KORVANE_WERROR on); someone who just builds the package is not
# stopped by a warning that a newer or older compiler finds.
option(KORVANE_WERROR "Treat warnings in our own code as errors" OFF)
function(korvane_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(KORVANE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
