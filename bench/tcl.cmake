# libvktcl's APDU round trip against libvkkrn's transparent exchange of the same
# request block with the same simulated card, over loopback TCP and a
# pseudo-terminal, measured in the same run.
if(TARGET vktcl AND TARGET vkkrn AND TARGET vktcp AND TARGET vkcom AND TARGET simkrn)
  vk_add_benchmark(bench_tcl SOURCES ${CMAKE_CURRENT_LIST_DIR}/tcl_bench.cpp
                   LIBS vktcl vkkrn vktcp vktcp_headers vkcom simkrn RUNTIME_DEPS vktcl vkkrn vktcp vkcom)
endif()
