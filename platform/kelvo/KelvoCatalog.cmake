# kelvo_catalog(<target> <declaration file> [HEADER <name.h>])
# Generates the catalogue's records and accessors from the declaration file
# and adds them to <target>; the header (default: <declaration name>.h)
# declares them and is found on <target>'s include path.
set(KELVO_CATALOG_GEN ${CMAKE_CURRENT_LIST_DIR}/gen/kelvo_catalog.py CACHE INTERNAL "")

function(kelvo_catalog target decl)
  cmake_parse_arguments(K "" "HEADER" "" ${ARGN})
  get_filename_component(decl_abs ${decl} ABSOLUTE)
  get_filename_component(base ${decl} NAME_WE)
  if(NOT K_HEADER)
    set(K_HEADER ${base}.h)
  endif()
  get_filename_component(hbase ${K_HEADER} NAME_WE)
  set(outdir ${CMAKE_CURRENT_BINARY_DIR}/kelvo_gen/${target})
  add_custom_command(
    OUTPUT ${outdir}/${hbase}.c ${outdir}/${K_HEADER}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${outdir}
    COMMAND ${Python3_EXECUTABLE} ${KELVO_CATALOG_GEN} ${decl_abs} ${outdir}/${hbase}.c ${outdir}/${K_HEADER}
    DEPENDS ${decl_abs} ${KELVO_CATALOG_GEN}
    COMMENT "Generating message catalogue ${base}"
    VERBATIM)
  target_sources(${target} PRIVATE ${outdir}/${hbase}.c ${outdir}/${K_HEADER})
  target_include_directories(${target} PUBLIC ${outdir})
  target_link_libraries(${target} PUBLIC plat_kelvo)
endfunction()
