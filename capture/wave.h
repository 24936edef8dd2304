// A PCM sound in memory: sample blocks, the sound value and its WAV writer.
//
// A block's samples are written by one thread (the capture's, while it fills the block) and only
// read once it is handed on: then any number of threads may read them at once, as the journal's
// thread and a save's do. Changing a block (Allocate, Adopt, CopyFrom, Free) or a sound is one
// thread's at a time, with no reader. All storage comes from AllocateSamples and goes back through
// FreeSamples; out of memory is std::bad_alloc, a file failure FileError.
#pragma once

#include "platform/files/file_error.h"
#include "platform/files/file_output.h"
#include "platform/wave_in/wave_format.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <string>
#include <vector>

// The WAV image: a RIFF chunk of form "WAVE" holding a format chunk and a data chunk, written as a
// header of every size and format field followed by the samples.
namespace wav {
inline constexpr std::uint32_t idSize = 4;                   // "RIFF", "WAVE", "fmt ", "data"
inline constexpr std::uint32_t chunkHeaderSize = idSize + 4; // id and u32 size
inline constexpr std::uint32_t formatChunkBodySize = 16;     // the six PCM fields, no cbSize
// What the RIFF size counts besides the data: "WAVE" + the fmt chunk + the data chunk header.
inline constexpr std::uint32_t riffSizeBesidesData =
    idSize + (chunkHeaderSize + formatChunkBodySize) + chunkHeaderSize;
static_assert(riffSizeBesidesData == 36);
inline constexpr std::uint32_t headerSize = chunkHeaderSize + riffSizeBesidesData;
static_assert(headerSize == 44);
// The most sound one file can hold: the RIFF size (the data + 36) is a u32.
inline constexpr std::uint64_t dataLimit =
    std::numeric_limits<std::uint32_t>::max() - riffSizeBesidesData;

// Past dataLimit the file is RF64 (EBU Tech 3306): "RF64" in place of "RIFF", 0xFFFFFFFF in the
// 32-bit sizes, and a "ds64" chunk first that holds the real ones.
inline constexpr std::uint32_t sizeInDs64 = std::numeric_limits<std::uint32_t>::max();
// The RIFF size, the data size and the sample count (u64 each), then the table's length (u32).
inline constexpr std::uint32_t ds64BodySize = 8 + 8 + 8 + 4;
// An RF64 file's samples start where a WAV's do within a file system block (a "JUNK" chunk fills
// the gap), so that a copy from the take's journal, whose samples start there too, can share the
// file system's blocks.
inline constexpr std::uint32_t rf64HeaderSize = std::uint32_t(::fileSystemBlock) + headerSize;
} // namespace wav

class CTakeSound;

// The one allocator behind every sample storage. Never returns null; a size of 0 still yields a
// storage of its own.
std::byte *AllocateSamples(std::size_t bytes);
void FreeSamples(std::byte *storage) noexcept;
// Makes the next `count` AllocateSamples calls fail as if memory had run out; returns how many
// failures an earlier call had still left.
int FailSampleAllocationsForTesting(int count);

// An owned run of frames: exactly count × width bytes of storage, or none.
class CSampleBlock {
public:
    CSampleBlock() = default;
    CSampleBlock(const CSampleBlock &) = delete;
    CSampleBlock &operator=(const CSampleBlock &) = delete;
    // Hands the storage over; the moved-from block is a new one.
    CSampleBlock(CSampleBlock &&other) noexcept;
    CSampleBlock &operator=(CSampleBlock &&other) noexcept;
    virtual ~CSampleBlock();

    // New storage of count × width bytes (contents undefined); the old storage is freed after
    // the new one has been had.
    void Allocate(std::uint32_t count, std::uint32_t width);
    // Takes buffer (from AllocateSamples) as the storage, freeing the old one. A null buffer
    // leaves no storage and count 0.
    void Adopt(std::byte *buffer, std::uint32_t count, std::uint32_t width) noexcept;
    // Fills the storage from source: allocates it first when there is none; copies at most the
    // storage's frames, never past its bytes, and zeroes the rest; does nothing when that is no
    // bytes at all.
    void CopyFrom(const void *source, std::uint32_t count, std::uint32_t width);
    // Frees the storage; the width stays.
    void Free() noexcept;

    std::byte *GetData() const noexcept { return m_data; }
    std::uint32_t GetCount() const noexcept { return m_count; }
    std::uint32_t GetWidth() const noexcept { return m_width; }

private:
    std::uint32_t m_width = 0;
    std::byte *m_data = nullptr;
    std::uint32_t m_count = 0;
};

// The capture's blocks, oldest first. A block is shared with the take's journal, which may still
// be writing it out after the list has let it go.
using CSampleBlockList = std::deque<std::shared_ptr<CSampleBlock>>;

// The bytes before the samples of a WAV image: "RIFF", its size (data size + 36), "WAVE", a
// 16-byte format chunk with the format's six PCM fields as they stand, "data" and the data size.
std::array<unsigned char, wav::headerSize> WavHeader(const WAVEFORMATEX &format,
                                                     std::uint32_t dataSize);
// Reads back what WavHeader writes, from the first size bytes at bytes: false unless they hold its
// four ids where it puts them and a 16-byte format chunk. The six fields go into format as they
// stand, unchecked, and the data chunk's size into dataSize; the RIFF size is not looked at, the
// data size saying all it does.
bool ReadWavHeader(const unsigned char *bytes, std::size_t size, WAVEFORMATEX &format,
                   std::uint32_t &dataSize);

// The bytes before dataSize bytes of samples in a saved file: the 44-byte WAV header while the
// data fit one (dataLimit), else RF64's of rf64HeaderSize bytes: "RF64", 0xFFFFFFFF, "WAVE", a
// "ds64" chunk (the RIFF size, the data size, the frames, no table), the 16-byte format chunk, a
// "JUNK" chunk of zeros, and "data" with 0xFFFFFFFF.
std::vector<unsigned char> SoundFileHeader(const WAVEFORMATEX &format, std::uint64_t dataSize);

// A sound value: a PCM format record and one block whose width is always the format's
// nBlockAlign. Copying copies the samples; moving hands them over and leaves the moved-from sound
// New (format tag 1, every other field 0, no storage).
class CWave {
public:
    CWave() = default;
    CWave(const CWave &other);
    CWave &operator=(const CWave &other);
    CWave(CWave &&other) noexcept;
    CWave &operator=(CWave &&other) noexcept;
    virtual ~CWave() = default;

    // Fills the format from the triple and drops the samples (a zero-frame storage remains).
    void SetFormat(std::uint32_t channels, std::uint32_t samplesPerSec,
                   std::uint32_t bitsPerSample);
    WAVEFORMATEX GetFormat() const noexcept { return m_format; }

    // Adopts buffer (frameCount × nBlockAlign bytes from AllocateSamples) as the samples.
    void TakeSamples(std::byte *buffer, std::uint32_t frameCount) noexcept;
    std::byte *GetSamples() const noexcept { return m_samples.GetData(); }
    std::uint32_t GetFrameCount() const noexcept { return m_samples.GetCount(); }

    // Writes the WAV image at the start of file, as SaveToFile does; the caller commits it.
    // Samples too many for a WAV file are refused (TooLarge) before a byte is written.
    void WriteTo(FileOutput &file) const;
    // Writes the WAV image to path, a 44-byte header and then the samples, as a take's save writes
    // it (CTakeSound::SaveToFile, over this sound's block); what the file held before stays whole
    // until the new image has been written in full and flushed, and stays as it was when the save
    // fails. Samples whose size + 36 does not fit in 32 bits are refused (TooLarge) before a file
    // is touched.
    void SaveToFile(const std::string &path) const;

private:
    // The bytes of the samples.
    std::uint64_t DataSize() const noexcept;
    // This sound as a take's, over its one block: the take's list only lends the block, and is
    // to go before this sound changes, so the block is never freed through it.
    CTakeSound AsTake() const;

    CSampleBlock m_samples;
    WAVEFORMATEX m_format;
};
