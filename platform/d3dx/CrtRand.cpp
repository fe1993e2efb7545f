// The C runtime's linear congruential generator: state x 214013 + 2531011, output bits 16 to 30.
// One state per process, as the runtime has it; only the frame thread draws from it.

#include "crt.h"

namespace {
unsigned int g_state = 1;
}

void crt_srand(unsigned int seed) { g_state = seed; }

int crt_rand(void) {
    g_state = g_state * 214013u + 2531011u;
    return static_cast<int>((g_state >> 16) & 0x7FFF);
}
