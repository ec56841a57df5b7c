// BlasThreads: OpenBLAS runs every call on the calling thread, and its own
// thread pool does not run at all.
//
// The threads of the system (indexing workers, the search, the encoder's own
// split of its rows) are the parallelism; OpenBLAS's pool would oversubscribe
// the processors, and its idle threads spin-yield before they sleep. A build
// of OpenBLAS that has a pool starts it when the library loads, whatever it
// is later told, so the pool is stopped rather than merely left unused.
//
// Thread safety: both functions may be called from any thread, but not while
// another thread runs a BLAS call on more than one thread.
#pragma once

namespace quarn::BlasThreads {

// Holds OpenBLAS to one thread per call and stops its pool, once per process;
// cheap after the first call. Runs before main in every program that links
// this component; call it anyway before the first BLAS operation of a
// component.
void holdToOneThread();

// Holds OpenBLAS to one thread per call and stops its pool threads now, for a
// program that asked OpenBLAS for more threads after holdToOneThread (a
// benchmark comparing against OpenBLAS's own threading). OpenBLAS starts the
// whole pool again whenever it is told a thread count (one included), so
// nothing else calls openblas_set_num_threads after holdToOneThread.
void stopPool();

}  // namespace quarn::BlasThreads
