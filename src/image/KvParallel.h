#pragma once
// Pixel work shared among the processor's cores within one call: the calling
// thread takes a share itself and every thread is joined before the call
// returns, so callers see no threads and get the same result as on one thread.

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

// Threads for work of the given size: 1 below MinWork, otherwise the cores, at
// most 8 and at most Parts (the pieces the work can be split into).
inline int KvWorkerCount(int64_t Work, int64_t MinWork, int32_t Parts) {
    if (Work < MinWork || Parts <= 1)
        return 1;
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return std::min({cores, 8, static_cast<int>(Parts)});
}

// Runs Share (t) for t = 0 ... Threads - 1: share 0 on the calling thread, the
// others on threads of their own, and returns when all have ended. A share for
// which no thread can be started runs on the calling thread. Share must not throw.
template <class TShare>
void KvRunShares(int Threads, TShare Share) {
    std::vector<std::thread> workers;
    std::vector<int> own{0};
    workers.reserve(std::max(0, Threads - 1));
    own.reserve(std::max(1, Threads));
    for (int t = 1; t < Threads; ++t) {
        try {
            workers.emplace_back(Share, t);
        } catch (const std::system_error&) {
            own.push_back(t);
        }
    }
    for (int t : own)
        Share(t);
    for (std::thread& w : workers)
        w.join();
}
