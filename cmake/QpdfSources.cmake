# qpdf 11.3's headers do not compile under clang in C++20 and later: a class nested in JSON holds a
# std::vector<JSON>, and clang instantiates the vector's constexpr destructor while JSON is still
# incomplete. Where the compiler cannot read them, the files of a target that include qpdf headers
# are compiled by g++ instead, with the same standard, flags, include folders and definitions, and
# their objects go into the target. Needs QPDF_INCLUDE_DIRS from pkg-config.
set(CMAKE_REQUIRED_FLAGS "-std=c++23")
set(CMAKE_REQUIRED_INCLUDES ${QPDF_INCLUDE_DIRS})
set(CMAKE_REQUIRED_DEFINITIONS -DPOINTERHOLDER_TRANSITION=4)
check_cxx_source_compiles("#include <qpdf/QPDF.hh>
int main() { return 0; }" VESK_COMPILER_READS_QPDF)
unset(CMAKE_REQUIRED_FLAGS)
unset(CMAKE_REQUIRED_INCLUDES)
unset(CMAKE_REQUIRED_DEFINITIONS)
if(NOT VESK_COMPILER_READS_QPDF)
  find_program(VESK_QPDF_CXX NAMES g++ REQUIRED)
  message(STATUS "qpdf's headers do not compile with ${CMAKE_CXX_COMPILER}: files including them use ${VESK_QPDF_CXX}")
endif()

function(vesk_qpdf_sources target)
  if(VESK_COMPILER_READS_QPDF)
    return()
  endif()
  string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
  separate_arguments(flags UNIX_COMMAND "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${config}}")
  set(includes "$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>")
  set(definitions "$<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>")
  get_target_property(sources ${target} SOURCES)
  foreach(source IN LISTS sources)
    cmake_path(ABSOLUTE_PATH source)
    file(STRINGS "${source}" qpdf_includes REGEX "^#include <qpdf/")
    if(NOT qpdf_includes)
      continue()
    endif()
    get_filename_component(stem "${source}" NAME_WE)
    set(object "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${target}.qpdf/${stem}.o")
    add_custom_command(
      OUTPUT "${object}"
      COMMAND "${VESK_QPDF_CXX}" -std=c++23 ${flags} -fPIC ${VESK_WARNING_FLAGS}
              "$<$<BOOL:${definitions}>:-D$<JOIN:${definitions},;-D>>"
              "$<$<BOOL:${includes}>:-I$<JOIN:${includes},;-I>>"
              -MD -MF "${object}.d" -c "${source}" -o "${object}"
      DEPENDS "${source}"
      DEPFILE "${object}.d"
      COMMAND_EXPAND_LISTS VERBATIM
      COMMENT "Building CXX object ${stem}.o with ${VESK_QPDF_CXX} (qpdf headers)")
    set_source_files_properties("${source}" PROPERTIES HEADER_FILE_ONLY ON)
    target_sources(${target} PRIVATE "${object}")
  endforeach()
endfunction()
