# Tree-sitter runtime and grammars come from their npm packages at pinned versions.
# Each tarball is checked against its SHA-256 before it is unpacked; nothing is committed. Build
# folders of other build types or compilers may share one download folder.
set(VESK_GRAMMAR_DIR "${CMAKE_BINARY_DIR}/_grammars" CACHE PATH
    "Folder the tree-sitter npm tarballs are fetched into and unpacked in")

function(vesk_fetch_npm_package package version sha256 out_dir)
  set(tarball "${VESK_GRAMMAR_DIR}/${package}-${version}.tgz")
  set(unpacked "${VESK_GRAMMAR_DIR}/${package}-${version}")
  if(EXISTS "${tarball}")
    file(SHA256 "${tarball}" have)
    if(NOT have STREQUAL sha256)
      file(REMOVE "${tarball}")
      file(REMOVE_RECURSE "${unpacked}")
    endif()
  endif()
  if(NOT EXISTS "${tarball}")
    file(MAKE_DIRECTORY "${VESK_GRAMMAR_DIR}")
    execute_process(
      COMMAND npm pack "${package}@${version}" --silent --pack-destination "${VESK_GRAMMAR_DIR}"
      WORKING_DIRECTORY "${VESK_GRAMMAR_DIR}"
      RESULT_VARIABLE rc OUTPUT_QUIET)
    if(NOT rc EQUAL 0 OR NOT EXISTS "${tarball}")
      message(FATAL_ERROR "Failed to fetch ${package}@${version} from npm")
    endif()
    file(SHA256 "${tarball}" have)
    if(NOT have STREQUAL sha256)
      file(REMOVE "${tarball}")
      message(FATAL_ERROR "Checksum mismatch for ${package}@${version}: ${have}")
    endif()
  endif()
  if(NOT EXISTS "${unpacked}/package")
    file(MAKE_DIRECTORY "${unpacked}")
    file(ARCHIVE_EXTRACT INPUT "${tarball}" DESTINATION "${unpacked}")
  endif()
  set(${out_dir} "${unpacked}/package" PARENT_SCOPE)
endfunction()

vesk_fetch_npm_package(tree-sitter 0.22.4
  50f91e305aeb80284ffdcc383ab68cebbcf4d87d02ebceafe5b21a058fb93f18 ts_runtime)
add_library(tree_sitter_runtime STATIC "${ts_runtime}/vendor/tree-sitter/lib/src/lib.c")
target_include_directories(tree_sitter_runtime SYSTEM
  PUBLIC "${ts_runtime}/vendor/tree-sitter/lib/include"
  PRIVATE "${ts_runtime}/vendor/tree-sitter/lib/src")
target_compile_options(tree_sitter_runtime PRIVATE -w)
set_target_properties(tree_sitter_runtime PROPERTIES C_STANDARD 11 POSITION_INDEPENDENT_CODE ON)

# name version sha256 subfolder-holding-src
set(VESK_GRAMMARS
  "javascript|0.23.1|90e80b25a67517a4daf6ad751557bee21efbda7b7a5a554897933245d1734398|"
  "typescript|0.23.2|0fdf63c35930a75885145d75ee63cb879da2d49db9bfe454bd8e60b08ba778a1|typescript/"
  "python|0.23.6|aab5b860d93dbf84b37fed532f7dacc0468ede5387d0c74911d68f964287662a|"
  "go|0.23.4|8779d20d322b4319ad8c833ea72ecb6d109cf1fec8979bdcdb5315a2e511dd2c|"
  "rust|0.23.2|085f2e9cedb916c466b53180d6e4287148e309593e61ea92e2c4b01904d193bb|"
  "html|0.23.2|6b024fc38fce2b4807d0ac35023487da682a15cd986ba2ee9d6c25feff9392ed|"
  "c|0.23.5|20edb0872863769947f5c10839ca5420909a991bc79eb55666b74f0c11305c89|"
  "cpp|0.23.4|615d152f70e7a6bed8f15a93c3c0c264c40dc71c1b6a1445646fff9439e776bc|"
  "java|0.23.5|6b6c1b62605f9d8bb80efd2ebe5951a87b182faafa3eeb67c460a667818551b6|")

add_library(tree_sitter_grammars INTERFACE)
foreach(entry IN LISTS VESK_GRAMMARS)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 name)
  list(GET fields 1 version)
  list(GET fields 2 sha)
  list(LENGTH fields n)
  set(sub "")
  if(n GREATER 3)
    list(GET fields 3 sub)
  endif()
  vesk_fetch_npm_package(tree-sitter-${name} ${version} ${sha} dir)
  set(src "${dir}/${sub}src")
  set(sources "${src}/parser.c")
  if(EXISTS "${src}/scanner.c")
    list(APPEND sources "${src}/scanner.c")
  endif()
  add_library(tree_sitter_${name} STATIC ${sources})
  target_include_directories(tree_sitter_${name} PRIVATE "${src}")
  target_compile_options(tree_sitter_${name} PRIVATE -w)
  set_target_properties(tree_sitter_${name} PROPERTIES C_STANDARD 11 POSITION_INDEPENDENT_CODE ON)
  target_link_libraries(tree_sitter_grammars INTERFACE tree_sitter_${name})
endforeach()
target_link_libraries(tree_sitter_grammars INTERFACE tree_sitter_runtime)
