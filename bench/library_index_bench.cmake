# Approved folders and the File Index: "list_roots" as a whole process, and
# writing and loading a 100 MB index.
add_executable(list_roots_bench list_roots_bench.cpp)
target_link_libraries(list_roots_bench PRIVATE cinderwick_approved_folders cinderwick_bench_support)
target_compile_definitions(list_roots_bench PRIVATE CINDERWICK_EXECUTABLE="$<TARGET_FILE:cinderwick>")
add_dependencies(list_roots_bench cinderwick)

add_executable(index_store_bench index_store_bench.cpp)
target_link_libraries(index_store_bench PRIVATE cinderwick_approved_folders cinderwick_bench_support
                      nlohmann_json::nlohmann_json)

# The File Index on the test file system with a delay on every call, as on
# a network share (needs the tests' file system).
if(TARGET cinderwick_test_fs)
  add_executable(share_index_bench share_index_bench.cpp)
  target_link_libraries(share_index_bench PRIVATE cinderwick_approved_folders cinderwick_bench_support
                        cinderwick_fuse_test_support)
  target_compile_definitions(share_index_bench PRIVATE CINDERWICK_EXECUTABLE="$<TARGET_FILE:cinderwick>")
  add_dependencies(share_index_bench cinderwick)
endif()
