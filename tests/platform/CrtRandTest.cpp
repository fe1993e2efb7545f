// The C-runtime-compatible random generator: range, seeding and the platform's sequence.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "crt.h"

namespace {

// The platform runtime's recurrence: state x 214013 + 2531011, output bits 16 to 30.
std::vector<int> Recurrence(unsigned int seed, int count) {
    std::vector<int> values;
    unsigned int state = seed;
    for (int i = 0; i < count; ++i) {
        // Unsigned arithmetic wraps at 32 bits, which the recurrence depends on. Seed 1 gives
        // 214013 + 2531011 = 2745024, and shifted right by 16 that is 41, the first known value
        // below.
        state = state * 214013u + 2531011u;
        values.push_back(static_cast<int>((state >> 16) & 0x7FFF));
    }
    return values;
}

std::vector<int> Draw(unsigned int seed, int count) {
    crt_srand(seed);
    std::vector<int> values;
    for (int i = 0; i < count; ++i) values.push_back(crt_rand());
    return values;
}

TEST(CrtRand, SeedsGiveThePlatformSequence) {
    for (const unsigned int seed : {100u, 0u, 1u, 12345u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(seed);
        EXPECT_EQ(Draw(seed, 1000), Recurrence(seed, 1000));
    }
}

TEST(CrtRand, SeedOneStartsWithThePlatformsKnownValues) {
    EXPECT_EQ(Draw(1, 5), (std::vector<int>{41, 18467, 6334, 26500, 19169}));
}

TEST(CrtRand, ValuesSpanZeroTo32767) {
    crt_srand(100);
    int low = CRT_RAND_MAX, high = 0;
    // With 32768 possible values, 200000 draws give about six for each, enough to meet both ends;
    // the fixed seed makes the outcome repeatable.
    for (int i = 0; i < 200000; ++i) {
        const int v = crt_rand();
        ASSERT_GE(v, 0);
        ASSERT_LE(v, CRT_RAND_MAX);
        low = std::min(low, v);
        high = std::max(high, v);
    }
    EXPECT_EQ(low, 0);
    EXPECT_EQ(high, 32767);
}

TEST(CrtRand, ReseedingRestartsTheSequence) {
    const std::vector<int> first = Draw(100, 10);
    // Moves the state on, so the second Draw can match only if seeding really resets it.
    crt_rand();
    EXPECT_EQ(Draw(100, 10), first);
}

TEST(CrtRand, LibcRandDoesNotDisturbTheSequence) {
    crt_srand(100);
    const int a = crt_rand();
    // Both libc calls would shift the second value if the generator shared libc's state.
    srand(7);
    (void)rand();
    const int b = crt_rand();
    EXPECT_EQ((std::vector<int>{a, b}), Recurrence(100, 2));
}

}  // namespace
