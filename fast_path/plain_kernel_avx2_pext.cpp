// The AVX2 kernel that gathers the window's signs by PEXT.
#include "fast_path/plain_kernel_avx2.h"

const plain_kernel avx2_pext_kernel = kernel_of<sign_source::bits>("avx2_pext");
