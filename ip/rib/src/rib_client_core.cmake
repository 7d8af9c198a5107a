# rib_client_core(<target> <af>): one family's build of the client core
# (lib_coprin6, libcoprin4): the same sources with RIB_AF 6 or 4.
#
# The platform libraries are not copied into the shared libraries: each
# process has one instance of them (event managers, channels, catalogue),
# linked into its program, which the libraries use.
include_guard(GLOBAL)
set(RIB_CLIENT_SRC_DIR ${CMAKE_CURRENT_LIST_DIR} CACHE INTERNAL "client core sources")

# The client libraries' catalogue, once for both builds.
add_library(coprin_msg SHARED ${RIB_CLIENT_SRC_DIR}/rib_errors.cc ${RIB_CLIENT_SRC_DIR}/rib_batch_text.cc)
target_include_directories(coprin_msg PUBLIC ${RIB_CLIENT_SRC_DIR})
kelvo_catalog(coprin_msg ${RIB_CLIENT_SRC_DIR}/rib_lib.msg HEADER rib_lib_catalog.h)
target_link_libraries(coprin_msg INTERFACE plat_kelvo plat_zumet)
set_property(TARGET coprin_msg PROPERTY LINK_LIBRARIES "")
target_include_directories(coprin_msg PRIVATE $<TARGET_PROPERTY:plat_kelvo,INTERFACE_INCLUDE_DIRECTORIES>
  $<TARGET_PROPERTY:plat_zumet,INTERFACE_INCLUDE_DIRECTORIES>)

function(rib_client_core target af)
  add_library(${target} SHARED ${RIB_CLIENT_SRC_DIR}/rib_client_core.cc ${RIB_CLIENT_SRC_DIR}/rib_client_batch.cc
    ${RIB_CLIENT_SRC_DIR}/rib_client_batch_path.cc ${RIB_CLIENT_SRC_DIR}/rib_client_batch_path_attr.cc
    ${RIB_CLIENT_SRC_DIR}/rib_client_batch_route_steps.cc ${RIB_CLIENT_SRC_DIR}/rib_client_batch_aft.cc ${RIB_CLIENT_SRC_DIR}/rib_client_batch_rpf.cc ${RIB_CLIENT_SRC_DIR}/rib_client_batch_attr_set.cc
    ${RIB_CLIENT_SRC_DIR}/rib_client_fetch.cc ${RIB_CLIENT_SRC_DIR}/rib_client_stream.cc
    ${RIB_CLIENT_SRC_DIR}/rib_client_requests.cc ${RIB_CLIENT_SRC_DIR}/rib_client_lookup.cc
    ${RIB_CLIENT_SRC_DIR}/rib_client_route_legacy.cc ${RIB_CLIENT_SRC_DIR}/rib_client_registrations.cc
    ${RIB_CLIENT_SRC_DIR}/coprin_srv6_sid.cc ${ARGN})
  # The SID validation its SID-list setters run; kept out of the shared
  # units, as in libcoprin.
  set_source_files_properties(${RIB_CLIENT_SRC_DIR}/coprin_srv6_sid.cc PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  set_target_properties(${target} PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden)
  target_compile_definitions(${target} PRIVATE RIB_AF=${af})
  target_include_directories(${target} PUBLIC ${RIB_CLIENT_SRC_DIR}
    PRIVATE $<TARGET_PROPERTY:plat_msg,INTERFACE_INCLUDE_DIRECTORIES>
            $<TARGET_PROPERTY:plat_kelvo,INTERFACE_INCLUDE_DIRECTORIES>
            $<TARGET_PROPERTY:plat_runtime,INTERFACE_INCLUDE_DIRECTORIES>
            $<TARGET_PROPERTY:plat_event,INTERFACE_INCLUDE_DIRECTORIES>
            $<TARGET_PROPERTY:plat_zumet,INTERFACE_INCLUDE_DIRECTORIES>
            $<TARGET_PROPERTY:plat_srv6util,INTERFACE_INCLUDE_DIRECTORIES>
            $<TARGET_PROPERTY:plat_ovra,INTERFACE_INCLUDE_DIRECTORIES>)
  target_link_libraries(${target} PUBLIC coprin_msg tarnel
    INTERFACE plat_msg plat_event plat_kelvo plat_runtime plat_zumet plat_srv6util plat_ovra)
  add_dependencies(${target} tarnel coprin_msg)
endfunction()
