#include "Platform/Blas/BlasThreads.hpp"

#include <cblas.h>

#include <mutex>

namespace quarn::BlasThreads {

void holdToOneThread() {
    static std::once_flag once;
    std::call_once(once, [] { openblas_set_num_threads(1); });
}

}  // namespace quarn::BlasThreads
