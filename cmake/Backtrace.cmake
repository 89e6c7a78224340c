# Stack traces for errors come from Boost.Stacktrace over GCC's libbacktrace, which reads the
# program's own debug information in process. (Boost 1.74's addr2line backend cannot place the
# addresses of a position-independent executable, and its basic backend names exported symbols
# only.) libbacktrace ships with GCC itself: the library and its header sit in GCC's own folder,
# which clang finds as well.
execute_process(
  COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libbacktrace.a
  OUTPUT_VARIABLE VESK_LIBBACKTRACE
  OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(VESK_LIBBACKTRACE_DIR "${VESK_LIBBACKTRACE}" DIRECTORY)
if(NOT IS_ABSOLUTE "${VESK_LIBBACKTRACE}" OR NOT EXISTS "${VESK_LIBBACKTRACE_DIR}/include/backtrace.h")
  message(FATAL_ERROR "GCC's libbacktrace (libbacktrace.a and include/backtrace.h) was not found "
                      "beside the compiler; got '${VESK_LIBBACKTRACE}'")
endif()

# Compiles `source` (a file of `target`) against Boost.Stacktrace's libbacktrace backend. GCC's
# include folder is searched after every other one, so that clang keeps its own built-in headers.
function(vesk_use_backtrace target source)
  set_source_files_properties("${source}" TARGET_DIRECTORY ${target} PROPERTIES
    COMPILE_DEFINITIONS BOOST_STACKTRACE_USE_BACKTRACE
    COMPILE_OPTIONS "-idirafter;${VESK_LIBBACKTRACE_DIR}/include")
  target_link_libraries(${target} PUBLIC "${VESK_LIBBACKTRACE}" ${CMAKE_DL_LIBS})
endfunction()
