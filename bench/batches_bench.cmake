# Rename batches in an approved folder: the engine after approval against a
# plain loop of the same system calls, and planning against a plain walk.
foreach(bench rename_batch_bench batch_planning_bench)
  add_executable(${bench} ${CMAKE_CURRENT_LIST_DIR}/${bench}.cpp)
  target_link_libraries(${bench} PRIVATE cinderwick_batches cinderwick_bench_support)
endforeach()
