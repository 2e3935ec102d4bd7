// The batch both batch benchmarks run over make_show_of_videos()'s show:
// every video from its name before to its name after (or back), without
// metadata. Benchmark code only.
#pragma once

#include <string>

#include "bench_support.h"
#include "protocol/request.h"

namespace cinderwick::bench {

inline ExecuteRequest show_batch(int files, bool renamed) {
    ExecuteRequest request;
    request.show_name = "Show";
    for (int i = 0; i < files; ++i) {
        request.operations.push_back({std::to_string(i), video_name(i, renamed), video_name(i, renamed),
                                      video_name(i, !renamed), 0, std::nullopt});
    }
    return request;
}

}  // namespace cinderwick::bench
