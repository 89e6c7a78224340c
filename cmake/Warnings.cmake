# Warnings apply to our own targets only; fetched grammar sources keep their own.
function(vesk_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()
