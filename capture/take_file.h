// A take saved as a file of one of the types the recorder writes: WAV (RF64 past WAV's limit) as
// CTakeSound writes it, FLAC holding its samples exactly, Ogg Opus at 48000 Hz, resampled from
// the take's own rate, or MP3 at the take's own rate. The save reads the take in pieces, so that it
// needs little memory however long the take, and goes through a new file beside the target that
// takes the target's place only once whole; the caller sees its progress and may stop it. Any
// thread may save a take; one save is one thread's.
#pragma once

#include "capture/take_sound.h"

#include <array>
#include <optional>
#include <string>

enum class TakeFileType { Wav, Flac, Opus, Mp3 };

// What is said of each type the recorder writes, in the order the save dialog lists them: the
// dialog's entries, the endings that decide a file's type, and the names the save tells are all
// made from this table.
struct TakeFileTypeWords {
    TakeFileType type;
    const char *ending; // of its files, without the dot, in lower case
    const char *name;   // as the progress of a save names it: "正在把录音保存为 WAV 文件"
    const char *description; // its entry in the save dialog's list of types
};
inline constexpr std::array<TakeFileTypeWords, 4> takeFileTypes{{
    {TakeFileType::Wav, "wav", "WAV", "声音文件 WAV"},
    {TakeFileType::Flac, "flac", "FLAC", "FLAC 无损压缩"},
    {TakeFileType::Opus, "opus", "Opus", "Opus"},
    {TakeFileType::Mp3, "mp3", "MP3", "MP3"},
}};
const TakeFileTypeWords &WordsOf(TakeFileType type);

// The type that a name's ending says (any of the table's, in any case); none for other names.
std::optional<TakeFileType> TakeFileTypeOf(const std::string &path);
// The type a save to path writes: the one its ending says, WAV for any other name.
TakeFileType SavedTypeOf(const std::string &path);

// Writes take to path as type. progress is called after each piece with the bytes of the take's
// sound written so far, out of take.Bytes(); false stops the save. True once the file is in
// place; false when stopped, and then no file is left and what path held is as it was, as when a
// FileError leaves (a full disk, a folder that is not there, a journal that can't be read).
bool SaveTake(const CTakeSound &take, const std::string &path, TakeFileType type,
              const CTakeSound::Progress &progress = {});
