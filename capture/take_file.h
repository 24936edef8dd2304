// A take saved as a file of one of the types the recorder writes: WAV (RF64 past WAV's limit) as
// CTakeSound writes it, FLAC holding its samples exactly, or Ogg Opus at 48000 Hz, resampled from
// the take's own rate. The save reads the take in pieces, so that it needs little memory however
// long the take, and goes through a new file beside the target that takes the target's place only
// once whole; the caller sees its progress and may stop it. Any thread may save a take; one save
// is one thread's.
#pragma once

#include "capture/take_sound.h"

#include <optional>
#include <string>

enum class TakeFileType { Wav, Flac, Opus };

// The type that a name's ending says (.wav, .flac or .opus, in any case); none for other names.
std::optional<TakeFileType> TakeFileTypeOf(const std::string &path);
// The ending of a type's files, without its dot: "wav", "flac", "opus".
const char *EndingOf(TakeFileType type);

// Writes take to path as type. progress is called after each piece with the bytes of the take's
// sound written so far, out of take.Bytes(); false stops the save. True once the file is in
// place; false when stopped, and then no file is left and what path held is as it was, as when a
// FileError leaves (a full disk, a folder that is not there, a journal that can't be read).
bool SaveTake(const CTakeSound &take, const std::string &path, TakeFileType type,
              const CTakeSound::Progress &progress = {});
