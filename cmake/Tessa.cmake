# Build helpers shared by every component.

function(tessa_setup_flags)
  add_compile_options(-Wall -Wextra -Werror -fno-omit-frame-pointer)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # Lets ccache reuse objects built against a precompiled header.
    add_compile_options("SHELL:-Xclang -fno-pch-timestamp")
  endif()
  if(TESSA_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
  endif()
  if(TESSA_FUZZ)
    # Coverage for libFuzzer in every library a fuzzer links.
    add_compile_options(-fsanitize=fuzzer-no-link)
  endif()
  if(TESSA_TSAN)
    add_compile_options(-fsanitize=thread)
    add_link_options(-fsanitize=thread)
  endif()
endfunction()

# Adds every immediate subfolder that has a CMakeLists.txt.
function(tessa_add_subdirs)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# tessa_test(<name> SOURCES ... [LIBS ...] [ENV k=v ...] [TIMEOUT s] [LABELS ...])
# A GoogleTest binary registered with CTest. Each test gets TESSA_BIN pointing
# at the build's bin folder so it can start the real programs.
function(tessa_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;ENV;LABELS;DEPENDS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} tessa_testsupport GTest::gtest GTest::gtest_main Threads::Threads)
  # One precompiled GoogleTest header serves every test's C++ sources.
  target_precompile_headers(${name} REUSE_FROM tessa_gtest_pch)
  foreach(src ${T_SOURCES})
    if(src MATCHES "\\.c$")
      set_source_files_properties(${src} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "TESSA_BIN=${CMAKE_BINARY_DIR}/bin;TESSA_SRC=${CMAKE_SOURCE_DIR};${T_ENV}")
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# tessa_fuzzer(<name> SOURCES ... [LIBS ...] CORPUS <dir>)
# With TESSA_FUZZ (clang) a libFuzzer binary joining the `fuzzers` target and
# replaying its corpus as a CTest test;
# otherwise a replay binary that runs the committed corpus as a CTest test.
function(tessa_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  get_filename_component(F_CORPUS "${F_CORPUS}" ABSOLUTE)
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  if(TESSA_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    add_dependencies(fuzzers ${name})
    set_property(GLOBAL APPEND PROPERTY TESSA_FUZZERS "${name}|${F_CORPUS}")
    # The same binary replays the committed corpus once as a test.
    add_test(NAME ${name}_replay COMMAND ${name} -runs=0 ${F_CORPUS})
  else()
    target_link_libraries(${name} PRIVATE tessa_fuzz_replay)
    add_test(NAME ${name}_replay COMMAND ${name} ${F_CORPUS})
  endif()
endfunction()

# tessa_proto_unity(<out-var> <name> <per-file> <generated .pb.cc files>...)
# Compiles generated protocol-buffer sources a few per translation unit: each
# file repeats the same heavy headers, so batching cuts their compile time by
# about four. Two file-local tables carry the same name in every generated
# file; they are renamed per file so the files can share a unit.
function(tessa_proto_unity out name per)
  set(srcs ${ARGN})
  list(LENGTH srcs n)
  set(units)
  set(i 0)
  set(k 0)
  set(body "")
  foreach(src ${srcs})
    string(APPEND body "#define schemas tessa_unity_schemas_${i}\n"
      "#define file_default_instances tessa_unity_default_instances_${i}\n"
      "#include \"${src}\"\n#undef schemas\n#undef file_default_instances\n")
    math(EXPR i "${i} + 1")
    math(EXPR left "${i} % ${per}")
    if(left EQUAL 0 OR i EQUAL n)
      set(unit ${CMAKE_CURRENT_BINARY_DIR}/unity/${name}_${k}.cc)
      file(GENERATE OUTPUT ${unit} CONTENT "${body}")
      list(APPEND units ${unit})
      set(body "")
      math(EXPR k "${k} + 1")
    endif()
  endforeach()
  # The generated files stay listed (not compiled) so the build orders their
  # generation before the units that include them.
  set_source_files_properties(${srcs} PROPERTIES HEADER_FILE_ONLY ON)
  set(${out} ${units} ${srcs} PARENT_SCOPE)
endfunction()
