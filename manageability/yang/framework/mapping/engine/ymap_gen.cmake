# ymap_generate(<target> DECL <file> LIB <library> MODULES <module-name>...)
# Runs ymap_gen.py at build time and adds the generated module sources to
# <target>; <library>.exports lists the names the module exports.
set(YMAP_GEN_PY ${CMAKE_CURRENT_LIST_DIR}/gen/ymap_gen.py CACHE INTERNAL "")
# Module bodies that several libraries include (include lines).
file(GLOB YMAP_SHARED_DECLS ${CMAKE_CURRENT_LIST_DIR}/decl/*.ymap)
set(YMAP_SHARED_DECLS ${YMAP_SHARED_DECLS} CACHE INTERNAL "")
function(ymap_generate target)
  cmake_parse_arguments(G "" "DECL;LIB" "MODULES" ${ARGN})
  get_filename_component(decl ${G_DECL} ABSOLUTE)
  set(outdir ${CMAKE_CURRENT_BINARY_DIR}/ymap_gen_${target})
  get_property(had0 TARGET ${target} PROPERTY YMAP_EXPORTS SET)
  if(had0)
    set(outdir ${outdir}_${G_LIB})
  endif()
  set(gen_srcs)
  foreach(m ${G_MODULES})
    string(TOLOWER ${m} ml)
    string(REPLACE "-" "_" mu ${ml})
    list(APPEND gen_srcs ${outdir}/ymap_${G_LIB}_${mu}_parser.cc ${outdir}/ymap_${G_LIB}_${mu}_auto.cc)
  endforeach()
  add_custom_command(OUTPUT ${outdir}/${G_LIB}.exports ${gen_srcs}
    COMMAND ${Python3_EXECUTABLE} ${YMAP_GEN_PY} ${decl} ${outdir}
    DEPENDS ${decl} ${YMAP_GEN_PY} ${YMAP_SHARED_DECLS}
    COMMENT "Generating mapping tables of ${target}")
  # Each generated file keeps its tables in a namespace of its own, so a
  # plug-in's generated files compile a few to a unit. They stay apart from
  # the hand-written files, whose definitions override their weak defaults.
  # A second declaration file of the same target gets units of its own.
  get_property(had TARGET ${target} PROPERTY YMAP_EXPORTS SET)
  if(had)
    set(unit ymap_${target}_${G_LIB})
  else()
    set(unit ymap_${target})
  endif()
  tessa_batch_units(units ${unit} 8 SOURCES ${gen_srcs})
  target_sources(${target} PRIVATE ${units} ${outdir}/${G_LIB}.exports)
  set_property(TARGET ${target} APPEND PROPERTY YMAP_EXPORTS ${outdir}/${G_LIB}.exports)
endfunction()
