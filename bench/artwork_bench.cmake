# Artwork benchmarks: they reuse the loopback HTTPS server of the artwork
# tests, so they exist only where the tests are built.
if(TARGET cinderwick_artwork_test_server)
  foreach(bench artwork_reuse_bench artwork_memory_bench)
    add_executable(${bench} ${CMAKE_CURRENT_LIST_DIR}/${bench}.cpp)
    target_link_libraries(${bench} PRIVATE cinderwick_metadata cinderwick_artwork_test_server
                          cinderwick_bench_support)
  endforeach()
endif()
