// A FLAC, Ogg Opus or MP3 file written through libsndfile into the new file of a FileOutput, which
// puts it in place once the caller commits it: frames go in as they come, in blocks of any size,
// and the file is whole once Finish has returned. The encoding is libsndfile's; only the bytes go
// through here, so that a write the disk refuses is the FileOutput's FileError (a full disk, a
// read-only file system) and what the path held stays as it was. One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>

class FileOutput;
struct sf_private_tag;

enum class SoundFileType { Flac, Opus, Mp3 };

// The one rate of an Opus file's frames: every other is resampled to it.
inline constexpr int opusRate = 48000;

class SoundFileWriter {
public:
    // FLAC of any rate, in 8 or 16 bits a sample, holds the samples exactly. Opus takes 48000
    // frames a second only (a SoundResampler brings any other rate there) and is lossy; its bits
    // are the encoder's. MP3 (MPEG Layer III) takes each of the recorder's rates as it is, at a
    // variable bit rate, and is lossy too. FileError with the output's path when the file can't be
    // begun.
    SoundFileWriter(FileOutput &output, SoundFileType type, int channels, int rate, int bits);
    // Leaves the output as it is: a writer not finished has not written a whole file, and the
    // output removes its new file unless committed.
    ~SoundFileWriter();
    SoundFileWriter(const SoundFileWriter &) = delete;
    SoundFileWriter &operator=(const SoundFileWriter &) = delete;

    // Appends frames of interleaved samples: 16-bit (an 8-bit file keeps their high bytes, so
    // 8-bit sound goes in as its samples times 256), or floating point in -1 to 1.
    void Write(const std::int16_t *samples, std::size_t frames);
    void Write(const float *samples, std::size_t frames);
    // Writes what the encoder still holds and the header that counts it. The output may then be
    // committed.
    void Finish();

    // Kept by the file's own I/O: the output's first failure, rethrown on the caller's side of
    // libsndfile, which is C and must not be unwound through.
    struct Sink {
        FileOutput &output;
        std::uint64_t at = 0;   // where the next byte goes
        std::uint64_t size = 0; // how far the file reaches
        std::exception_ptr failure;
    };

private:
    template <typename Sample, typename WriteFrames>
    void WriteInCalls(const Sample *samples, std::size_t frames, WriteFrames write);
    [[noreturn]] void Fail();
    void Close() noexcept;

    Sink m_sink;
    sf_private_tag *m_file = nullptr;
    int m_channels;
};
