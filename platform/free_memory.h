// Memory given back to the system.
#pragma once

// Hands the pages that the C library holds free back to the system: after many blocks have gone
// at once (a journal that caught up with its disk), the process's resident memory falls back
// rather than staying at its highest. Any thread; it takes the allocator's locks a moment.
void ReturnFreeMemory() noexcept;
