// How the window's pixels reach the X server.
#pragma once

// Hands the window's pixels to the X server over the connection instead of through a shared
// memory segment. Before each repaint into a segment that the server may still be reading, the
// toolkit waits for a round trip to the server; the waveform repaints part of the window every
// frame, and for a window this small sending the pixels costs less than the wait (measured with
// bench/recording_cpu_bench.sh). A choice the user has made in the environment stands. Call it
// before the application object is made; it changes nothing on other window systems.
void SendPixelsOverConnection();
