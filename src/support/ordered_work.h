// Work items computed on a few threads and taken in their order.
//
// compute_in_order runs compute(i) once for every i in [0, count): on up to
// `workers` threads, and on the calling thread for an item that no worker
// has claimed by the time it is needed (so also when no thread can start).
// Items are claimed in ascending order. take(i, result) runs on the calling
// thread for i = 0, 1, ... as soon as each result is there, so whatever it
// does (progress events, the first failure) happens in the order of a plain
// loop. compute must be safe to call from several threads at once; take
// runs on the calling thread only. Every thread is joined before the call
// returns.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

namespace cinderwick {

template <typename Compute, typename Take>
void compute_in_order(std::size_t count, std::size_t workers, Compute&& compute, Take&& take) {
    using Result = std::invoke_result_t<Compute&, std::size_t>;
    std::vector<std::optional<Result>> results(count);
    std::mutex mutex;
    std::condition_variable ready;
    std::size_t next = 0;  // the first item nobody has claimed

    // Claims the next item and computes it outside the lock; false when
    // every item is claimed.
    const auto claim = [&](std::unique_lock<std::mutex>& lock) {
        if (next >= count) return false;
        const std::size_t item = next++;
        lock.unlock();
        Result result = compute(item);
        lock.lock();
        results[item].emplace(std::move(result));
        ready.notify_all();
        return true;
    };
    std::vector<std::thread> threads;
    const std::size_t wanted = std::min(workers, count);
    for (std::size_t i = 0; i < wanted; ++i) {
        try {
            threads.emplace_back([&] {
                std::unique_lock lock(mutex);
                while (claim(lock)) {
                }
            });
        } catch (const std::system_error&) {
            break;  // the calling thread computes what no worker claims
        }
    }
    {
        std::unique_lock lock(mutex);
        for (std::size_t item = 0; item < count; ++item) {
            while (!results[item]) {
                if (next == item) {
                    claim(lock);
                } else {
                    ready.wait(lock);
                }
            }
            Result result = std::move(*results[item]);
            results[item].reset();
            lock.unlock();
            take(item, std::move(result));
            lock.lock();
        }
    }
    for (std::thread& thread : threads) thread.join();
}

}  // namespace cinderwick
