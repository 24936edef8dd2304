// The count of overruns behind waveInOverrunCount, which the backends' drivers add to.
#pragma once

// A backend's driver has recovered from an overrun: sound was lost and capturing goes on.
void CountWaveInOverrun();
