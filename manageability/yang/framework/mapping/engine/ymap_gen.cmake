# ymap_generate(<target> DECL <file> LIB <library> MODULES <module-name>...)
# Runs ymap_gen.py at build time and adds the generated module sources to
# <target>; <library>.exports lists the names the module exports.
set(YMAP_GEN_PY ${CMAKE_CURRENT_LIST_DIR}/gen/ymap_gen.py CACHE INTERNAL "")
function(ymap_generate target)
  cmake_parse_arguments(G "" "DECL;LIB" "MODULES" ${ARGN})
  get_filename_component(decl ${G_DECL} ABSOLUTE)
  set(outdir ${CMAKE_CURRENT_BINARY_DIR}/ymap_gen_${target})
  set(outs ${outdir}/${G_LIB}.exports)
  foreach(m ${G_MODULES})
    string(TOLOWER ${m} ml)
    string(REPLACE "-" "_" mu ${ml})
    list(APPEND outs ${outdir}/ymap_${G_LIB}_${mu}_parser.cc ${outdir}/ymap_${G_LIB}_${mu}_auto.cc)
  endforeach()
  add_custom_command(OUTPUT ${outs}
    COMMAND ${Python3_EXECUTABLE} ${YMAP_GEN_PY} ${decl} ${outdir}
    DEPENDS ${decl} ${YMAP_GEN_PY}
    COMMENT "Generating mapping tables of ${target}")
  target_sources(${target} PRIVATE ${outs})
  # Generated files define weak defaults that hand-written files override,
  # and each declares the same file-local tables (namespaces, rows,
  # children) under the same names, so each keeps its own unit.
  set_source_files_properties(${outs} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  set_property(TARGET ${target} PROPERTY YMAP_EXPORTS ${outdir}/${G_LIB}.exports)
endfunction()
