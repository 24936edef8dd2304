// A take as it stood when it was looked at: its format, and its sound, the start of which may lie
// in the take's journal on disk and the rest in blocks in memory. It is a snapshot: nothing
// changes its sound once made, so any thread may read it or save it while the recorder goes on
// (a new take, another save), and one object may be read from several threads at once. It holds
// what it reads: the journal's descriptor (so the sound stays even once the journal's name is
// gone) and the list of blocks it shares with the capture.
#pragma once

#include "capture/wave.h"
#include "platform/wave_in/wave_format.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ReadableFile;

class CTakeSound {
public:
    // Called after each piece of a save with the bytes of sound written so far; false stops it.
    using Progress = std::function<bool(std::uint64_t bytesDone)>;

    // No sound, of a format.
    explicit CTakeSound(const WAVEFORMATEX &format = WAVEFORMATEX{});
    // fileBytes of sound from fileOffset in file (none without a file), then the blocks' bytes
    // in order (none without a list); a trailing partial frame of the format is left out. The
    // list is shared, not copied, so that a take that fills memory can still be saved; its owner
    // changes it no more while the sound holds it.
    CTakeSound(const WAVEFORMATEX &format, std::shared_ptr<const ReadableFile> file,
               std::uint64_t fileOffset, std::uint64_t fileBytes,
               std::shared_ptr<const CSampleBlockList> blocks);
    CTakeSound(const CTakeSound &other);
    CTakeSound(CTakeSound &&other) noexcept;
    CTakeSound &operator=(CTakeSound other) noexcept;
    ~CTakeSound();

    const WAVEFORMATEX &Format() const noexcept { return m_format; }
    // The sound's bytes, whole frames of the format.
    std::uint64_t Bytes() const noexcept { return m_bytes; }
    std::uint64_t Frames() const noexcept;
    // How many of them lie in the file.
    std::uint64_t BytesInFile() const noexcept { return std::min(m_fileBytes, m_bytes); }

    // Reads up to bytes of the sound from offset into buffer: fewer only at its end. FileError
    // when the file can't be read, or holds less than it did.
    std::size_t Read(std::uint64_t offset, void *buffer, std::size_t bytes) const;
    // The whole sound as one sound in memory. Out of memory (or more than a CWave holds) is
    // std::bad_alloc.
    CWave Join() const;
    // Writes the sound to path as a WAV file (RF64 when SoundFileHeader says so), the file's part
    // copied by the kernel, what path held staying whole until the new file is complete and
    // flushed. True once it is in place; false when progress stopped it, and then no file is left
    // and what path held is as it was, as when a FileError leaves.
    bool SaveToFile(const std::string &path, const Progress &progress = {}) const;
    // What SaveToFile writes, from the start of file, which the caller commits: true once all of
    // it is written, false when progress stopped it.
    bool WriteTo(FileOutput &file, const Progress &progress = {}) const;

private:
    // Index of the block holding byte `at` of the memory part; builds the index the first time.
    std::size_t BlockAt(std::uint64_t at) const;

    WAVEFORMATEX m_format;
    std::shared_ptr<const ReadableFile> m_file;
    std::uint64_t m_fileOffset = 0;
    std::uint64_t m_fileBytes = 0;
    std::shared_ptr<const CSampleBlockList> m_blocks;
    std::uint64_t m_bytes = 0;
    // Where each block ends within the memory part: made by the first Read, since a save needs
    // none, and a save must not need memory. m_indexLock guards both.
    mutable std::mutex m_indexLock;
    mutable bool m_indexed = false;
    mutable std::vector<std::uint64_t> m_blockEnds;
};
