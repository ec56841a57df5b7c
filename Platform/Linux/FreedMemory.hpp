// FreedMemory: giving the allocator's free pages back to the system.
//
// glibc keeps what a thread frees in its arena for later allocations, and
// raises its mmap threshold to the largest large block freed (up to 32 MiB),
// so the buffers of a large piece of work -- an index brought up to date --
// stay with the process once they are freed. A process that lives all day
// calls giveBack() when such work is done.
//
// Thread safety: any thread; the allocator locks each arena while it trims it.
#pragma once

namespace quarn::FreedMemory {

// Returns the free pages of every arena to the system. Returns true iff some
// memory went back. It walks the free blocks, a few milliseconds at the most:
// call it after large work, not after each allocation.
bool giveBack() noexcept;

}  // namespace quarn::FreedMemory
