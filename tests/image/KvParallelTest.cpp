/*
 * Checks that KvRunShares calls its function exactly once for each share index and that every call
 * has ended when it returns. Also checks that KvWorkerCount gives one thread for small work or a
 * single part.
 */
#include "image/KvParallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

TEST(Parallel, EveryShareRunsOnceAndHasEndedWhenTheCallReturns) {
    for (int threads : {1, 2, 5}) {
        std::vector<std::atomic<int>> runs(threads);
        // The counters are atomic because the shares may run on different threads.
        KvRunShares(threads, [&](int t) { ++runs[t]; });
        for (int t = 0; t < threads; ++t)
            EXPECT_EQ(runs[t].load(), 1) << threads << " threads, share " << t;
    }
}

TEST(Parallel, SmallWorkOrOnePartStaysOnOneThread) {
    EXPECT_EQ(KvWorkerCount(10, 100, 50), 1);
    EXPECT_EQ(KvWorkerCount(1000, 100, 1), 1);
    const int many = KvWorkerCount(1000, 100, 50);
    EXPECT_GE(many, 1);
    EXPECT_LE(many, 8);
    EXPECT_LE(KvWorkerCount(1000, 100, 2), 2);
}

} // namespace
