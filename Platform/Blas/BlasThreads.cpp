#include "Platform/Blas/BlasThreads.hpp"

#include <cblas.h>
#include <dlfcn.h>

#include <mutex>

namespace quarn::BlasThreads {
namespace {

// Builds with a pthread pool export its shutdown (the hook OpenBLAS uses
// around fork); the serial and OpenMP builds have none, and need none.
using Shutdown = void (*)();
Shutdown poolShutdown() {
    static const auto shutdown = reinterpret_cast<Shutdown>(::dlsym(RTLD_DEFAULT, "blas_thread_shutdown_"));
    return shutdown;
}

// Stops the pool before main, so that a process that never reaches a BLAS
// call has no pool threads either.
[[maybe_unused]] const bool stoppedAtStart = (holdToOneThread(), true);

}  // namespace

void holdToOneThread() {
    static std::once_flag once;
    std::call_once(once, stopPool);
}

void stopPool() {
    openblas_set_num_threads(1);
    if (const Shutdown shutdown = poolShutdown()) shutdown();
}

}  // namespace quarn::BlasThreads
