// The scans over 16-byte vectors: SSE2, which every x86-64 has, or plain
// code where the compiler offers no vectors.
#ifdef __SSE2__
#define SCAN_KIND_NAME "sse2"
#else
#define SCAN_KIND_NAME "plain"
#endif
#define SCAN_KIND narrow
#include "scan_kernels.hpp"
