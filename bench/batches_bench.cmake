# Rename batches in an approved folder: the engine after approval against a
# plain loop of the same system calls, planning against a plain walk, and
# the batch with durable metadata against the same without its syncs, and
# a batch whose videos have companions against the same without them.
foreach(bench rename_batch_bench batch_planning_bench metadata_durability_bench companion_batch_bench)
  add_executable(${bench} ${CMAKE_CURRENT_LIST_DIR}/${bench}.cpp)
  target_link_libraries(${bench} PRIVATE cinderwick_batches cinderwick_bench_support)
endforeach()
