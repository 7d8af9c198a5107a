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
  # A test's own code never runs under libFuzzer: without the coverage
  # hooks it compiles about a fifth faster (tessa_test_code_options gives
  # its precompiled headers the same options).
  if(TESSA_FUZZ)
    target_compile_options(${name} PRIVATE -fno-sanitize=fuzzer-no-link)
  endif()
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
    # Compiled as every library is (fuzzer-no-link), so it shares their
    # precompiled header; linking brings in libFuzzer.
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

# tessa_share_std_pch(<dir>)
# Gives every C++ target under <dir> that has no precompiled header of its
# own the shared standard-library one. C sources keep compiling without it.
function(tessa_share_std_pch dir)
  # GCC refuses a header built before a different -D; only clang shares.
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    tessa_share_std_pch(${sub})
  endforeach()
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(t MATCHES "^tessa_(std|gtest)_pch|^tessal_(test|exe)_pch$" OR NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    # A header compiled with other options (visibility, sanitizers) is
    # refused by the compiler, so such targets keep parsing their own.
    get_target_property(own ${t} PRECOMPILE_HEADERS)
    get_target_property(reuse ${t} PRECOMPILE_HEADERS_REUSE_FROM)
    get_target_property(opts ${t} COMPILE_OPTIONS)
    get_target_property(vis ${t} CXX_VISIBILITY_PRESET)
    get_target_property(libs ${t} LINK_LIBRARIES)
    # Programs on the daemon's core parse gRPC's headers in every file.
    set(tessal FALSE)
    if(type STREQUAL "EXECUTABLE" AND TARGET tessal_test_pch AND libs MATCHES "(^|;|,)tessal_core(>|;|$)")
      set(tessal TRUE)
      if(reuse STREQUAL "tessa_gtest_pch")
        set_target_properties(${t} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM tessal_test_pch)
        continue()
      endif()
    endif()
    if(own OR reuse OR vis OR opts MATCHES "-fno-sanitize=|-fvisibility")
      continue()
    endif()
    get_target_property(srcs ${t} SOURCES)
    get_target_property(sdir ${t} SOURCE_DIR)
    set(cxx FALSE)
    set(csrcs)
    foreach(src ${srcs})
      if(src MATCHES "\\.(cc|cpp|cxx)$")
        set(cxx TRUE)
      elseif(src MATCHES "\\.c$")
        if(NOT IS_ABSOLUTE ${src})
          set(src ${sdir}/${src})
        endif()
        list(APPEND csrcs ${src})
      endif()
    endforeach()
    if(NOT cxx)
      continue()
    endif()
    if(tessal)
      set_target_properties(${t} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM tessal_exe_pch)
    elseif(type STREQUAL "EXECUTABLE")
      set_target_properties(${t} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM tessa_std_pch_exe)
    else()
      set_target_properties(${t} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM tessa_std_pch_lib)
    endif()
    if(csrcs)
      set_source_files_properties(${csrcs} TARGET_DIRECTORY ${t} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
endfunction()

# tessa_test_code_options(<target>...)
# The precompiled headers that only tests reuse are built with the options
# tessa_test gives test code.
function(tessa_test_code_options)
  if(TESSA_FUZZ)
    foreach(t ${ARGN})
      if(TARGET ${t})
        target_compile_options(${t} PRIVATE -fno-sanitize=fuzzer-no-link)
      endif()
    endforeach()
  endif()
endfunction()
