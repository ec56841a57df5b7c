// BlasThreads: OpenBLAS runs every call on the calling thread.
//
// The threads of the system (indexing workers, the search, the encoder's own
// split of its rows) are the parallelism; OpenBLAS's own thread pool would
// oversubscribe the processors and spin-yield between calls.
#pragma once

namespace quarn::BlasThreads {

// Holds OpenBLAS to one thread per call, process-wide; cheap after the first
// call. Call before the first BLAS operation of a component.
void holdToOneThread();

}  // namespace quarn::BlasThreads
