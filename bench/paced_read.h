// Holds the reads of one file, the source ALSA's file plugin reads from, to a bounded rate, so that
// a source faster than real time does not also outrun the disk the journal goes to.
//
// The bench's executable defines read() itself, and libasound's calls come to it before the C
// library's: every read of the process passes through, and only those of the paced file (the same
// device and inode, whichever descriptor) wait. The plugin reads once for every read of the
// device, so the pace is that of the recording. Any thread may read; one lock guards the clock.
#pragma once

#include <cstdint>
#include <string>

// From now on, the reads of path are held to bytesPerSecond, counted in the bytes asked for (a
// read at the file's end waits as any other). False when path can't be looked at.
bool PaceReadsOf(const std::string &path, double bytesPerSecond);

// The bytes asked of the paced file so far, and the seconds since its first read.
std::uint64_t PacedBytes();
double PacedSeconds();
