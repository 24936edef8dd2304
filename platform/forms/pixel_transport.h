// How the window's pixels reach the X server.
#pragma once

// Has the toolkit send each repaint's pixels over the X connection instead of through shared
// memory, unless the user chose for it (QT_XCB_NO_MITSHM set, to anything). Through shared memory
// the toolkit waits for a round trip to the server before it paints again over pixels it sent
// last, and each waveform repaint, some fifty a second, overlaps the strip it sent last by the
// column that joins them: two wake-ups of the window thread and one of the connection's reader for
// each, against a strip of a few tens of kilobytes written to the socket. Call before the
// application object exists.
void SendPixelsOverTheConnection();
