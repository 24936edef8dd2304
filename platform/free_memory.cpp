#include "platform/free_memory.h"

#include <malloc.h>

void ReturnFreeMemory() noexcept {
    // Its result says only whether any memory went back, which changes nothing here.
    static_cast<void>(::malloc_trim(0));
}
