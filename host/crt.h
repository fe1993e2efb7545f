// The C runtime's pseudo-random pair as the plug-in's platform has it: rand yields 0 to 32767
// and srand re-seeds. Kept apart from the C library's own rand so that nothing else in the
// process changes its sequence. Implemented by libVelD3DX.
#pragma once

#include "VelExport.h"

#define CRT_RAND_MAX 32767

extern "C" {
VEL_EXPORT void crt_srand(unsigned int seed);
VEL_EXPORT int crt_rand(void);
}
