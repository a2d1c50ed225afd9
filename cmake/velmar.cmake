# velmar_library(<name> [KIND OBJECT] [DEPS <targets>...])
# One static library per source folder: every .cpp below the calling folder,
# except folders that declare a library of their own (they hold a CMakeLists.txt).
# KIND OBJECT makes position-independent objects instead, for a folder whose
# code also goes into a module that the executable opens (src/window).
function(velmar_library name)
  cmake_parse_arguments(ARG "" "KIND" "DEPS" ${ARGN})
  if(NOT ARG_KIND)
    set(ARG_KIND STATIC)
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  file(GLOB_RECURSE nested CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt")
  foreach(list_file IN LISTS nested)
    get_filename_component(sub "${list_file}" DIRECTORY)
    list(FILTER sources EXCLUDE REGEX "^${sub}/")
  endforeach()
  if(NOT sources)
    set(placeholder "${CMAKE_CURRENT_BINARY_DIR}/velmar_${name}_empty.cpp")
    file(WRITE "${placeholder}" "// no sources yet\n")
    set(sources "${placeholder}")
  endif()
  add_library(velmar_${name} ${ARG_KIND} ${sources})
  if(ARG_KIND STREQUAL "OBJECT")
    set_target_properties(velmar_${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  endif()
  target_include_directories(velmar_${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(velmar_${name} PUBLIC ${ARG_DEPS})
  if(VELMAR_WERROR)
    target_compile_options(velmar_${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Werror>)
  endif()
endfunction()

# velmar_test(<name> [DEPS <targets>...])
# One GoogleTest executable of every .cpp below the calling tests folder,
# except folders that declare a test executable of their own.
function(velmar_test name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  file(GLOB_RECURSE nested CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt")
  foreach(list_file IN LISTS nested)
    get_filename_component(sub "${list_file}" DIRECTORY)
    list(FILTER sources EXCLUDE REGEX "^${sub}/")
  endforeach()
  if(NOT sources)
    return()
  endif()
  add_executable(velmar_${name}_tests ${sources})
  # Tests carry no module bytes: the objects of the readers and sound modules
  # are linked in, so a test that reaches a PDF, a picture or a recording reads
  # it as the program does.
  target_link_libraries(velmar_${name}_tests PRIVATE ${ARG_DEPS} velmar_files_readers velmar_speech_decoder
                        velmar_testsupport GTest::gtest
                        GTest::gmock GTest::gtest_main)
  include(GoogleTest)
  gtest_discover_tests(velmar_${name}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1")
endfunction()

# Adds every direct subfolder that holds a CMakeLists.txt.
function(velmar_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*")
  foreach(dir IN LISTS children)
    if(IS_DIRECTORY "${dir}" AND EXISTS "${dir}/CMakeLists.txt")
      add_subdirectory("${dir}")
    endif()
  endforeach()
endfunction()

# velmar_test_lock(<name> <lock> <test>...)
# Gives the named tests of velmar_<name>_tests a CTest resource lock, so no
# two tests holding it run at once. The tests are found when CTest runs, so
# the properties are set by a file CTest reads after the discovery's own.
function(velmar_test_lock name lock)
  set(file "${CMAKE_CURRENT_BINARY_DIR}/velmar_${name}_tests_${lock}_lock.cmake")
  set(content "")
  foreach(test IN LISTS ARGN)
    string(APPEND content "set_tests_properties(\"${test}\" PROPERTIES RESOURCE_LOCK \"${lock}\")\n")
  endforeach()
  file(GENERATE OUTPUT "${file}" CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${file}")
endfunction()

# velmar_embed_module(<name> <file>)
# velmar_<name>_module_begin / _end around the bytes of `file`: plain assembler
# with .incbin into a read-only section (nothing to relocate, and pages a
# process never opens are never read). Appends the source to the caller's
# `embedded_modules`. No compiler cache for it: a cache keys on the source
# text, not on the file that .incbin reads (ASM_COMPILER_LAUNCHER "").
function(velmar_embed_module name file)
  set(source "${CMAKE_CURRENT_BINARY_DIR}/${name}_module_bytes.S")
  file(GENERATE OUTPUT "${source}" CONTENT
"  .section .rodata.velmar_${name}_module,\"a\"
  .balign 64
  .globl velmar_${name}_module_begin
  .hidden velmar_${name}_module_begin
velmar_${name}_module_begin:
  .incbin \"${file}\"
  .globl velmar_${name}_module_end
  .hidden velmar_${name}_module_end
velmar_${name}_module_end:
  .section .note.GNU-stack,\"\",@progbits
")
  set_source_files_properties("${source}" PROPERTIES OBJECT_DEPENDS "${file}")
  set(embedded_modules ${embedded_modules} "${source}" PARENT_SCOPE)
endfunction()
