# Warnings apply to our own targets only; fetched grammar sources keep their own, and system and
# fetched headers are included as system headers so their warnings stay theirs.
# The project's scripts and CI build with VESK_WERROR on, so our code stays free of warnings; a plain
# configure leaves it off, so a compiler's false positive cannot stop someone else's build.
option(VESK_WERROR "Treat warnings in our own targets as errors" OFF)

set(VESK_WARNING_FLAGS
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wold-style-cast
  -Wnon-virtual-dtor -Woverloaded-virtual -Wcast-qual -Wformat=2)
if(VESK_WERROR)
  list(APPEND VESK_WARNING_FLAGS -Werror)
endif()

# libstdc++ 12 marks get_temporary_buffer deprecated and calls it inside its own stable_sort, and
# clang reports that use in the library's header. Where it does, every file reads that header first
# with the one diagnostic off for the header's lines alone, so deprecated uses in our code still warn.
include(CheckCXXSourceCompiles)
set(vesk_stable_sort_probe "#include <algorithm>
#include <vector>
int main() { std::vector<int> v{2, 1}; std::stable_sort(v.begin(), v.end()); return v[0]; }")
set(CMAKE_REQUIRED_FLAGS "-std=c++23 -Werror=deprecated-declarations")
check_cxx_source_compiles("${vesk_stable_sort_probe}" VESK_STABLE_SORT_WITHOUT_DEPRECATION)
set(VESK_TEMPORARY_BUFFER_FLAGS "")
if(NOT VESK_STABLE_SORT_WITHOUT_DEPRECATION)
  set(VESK_TEMPORARY_BUFFER_FLAGS -include "${CMAKE_CURRENT_LIST_DIR}/temporary_buffer.hpp")
endif()
unset(CMAKE_REQUIRED_FLAGS)

function(vesk_warnings target)
  target_compile_options(${target} PRIVATE ${VESK_WARNING_FLAGS} ${VESK_TEMPORARY_BUFFER_FLAGS})
endfunction()
