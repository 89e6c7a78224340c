# Warnings apply to our own targets only; fetched grammar sources keep their own, and system and
# fetched headers are included as system headers so their warnings stay theirs.
set(VESK_WARNING_FLAGS
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wold-style-cast
  -Wnon-virtual-dtor -Woverloaded-virtual -Wcast-qual -Wformat=2 -Werror)

function(vesk_warnings target)
  target_compile_options(${target} PRIVATE ${VESK_WARNING_FLAGS})
endfunction()
