// The scans over 32-byte vectors, for processors with AVX2: compiled with
// the compiler's AVX2 option, and reached only where the processor has it.
#define SCAN_KIND_NAME "avx2"
#define SCAN_KIND avx2
#include "scan_kernels.hpp"
