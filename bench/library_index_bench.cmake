# Approved folders and the File Index: "list_roots" as a whole process, and
# writing and loading a 100 MB index.
add_executable(list_roots_bench list_roots_bench.cpp)
target_link_libraries(list_roots_bench PRIVATE cinderwick_approved_folders cinderwick_bench_support)
target_compile_definitions(list_roots_bench PRIVATE CINDERWICK_EXECUTABLE="$<TARGET_FILE:cinderwick>")
add_dependencies(list_roots_bench cinderwick)

add_executable(index_store_bench index_store_bench.cpp)
target_link_libraries(index_store_bench PRIVATE cinderwick_approved_folders cinderwick_bench_support
                      nlohmann_json::nlohmann_json)
