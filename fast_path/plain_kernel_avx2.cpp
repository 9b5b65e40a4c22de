// The AVX2 kernel that reads each word's sign from the byte before its digits.
#include "fast_path/plain_kernel_avx2.h"

const plain_kernel avx2_kernel = kernel_of<sign_source::lanes>("avx2");
