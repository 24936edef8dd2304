// A take's sound as a snapshot: read back, joined, or saved as WAV or RF64.
#include "capture/take_sound.h"

#include "platform/files/file_output.h"
#include "platform/files/readable_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <new>
#include <system_error>
#include <utility>

namespace {
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The progress is looked at after each piece, so that a stop is seen within a fraction of a
// second. A piece is at most 512 KiB, a twentieth of a second where the disk takes 10 MB a
// second (the file output keeps the disk's pace), and smaller where the disk is slower still:
// about what it writes in pieceTime. 512 KiB costs a fast disk nothing: a call and a look each.
constexpr auto pieceTime = 40ms;
constexpr std::uint64_t mostStep = std::uint64_t(512) << 10;
constexpr std::uint64_t firstStep = mostStep;
constexpr std::uint64_t leastStep = std::uint64_t(64) << 10;
constexpr std::size_t piecesPerWrite = 1024; // blocks gathered into one write call at most

std::uint64_t BytesOf(const CSampleBlock &block) {
    return std::uint64_t(block.GetCount()) * block.GetWidth();
}

// The size of the next piece from how long the last one of `step` bytes took: as much as the
// disk writes in pieceTime, a whole number of file system blocks, so that a copy that shares
// them stays aligned.
std::uint64_t NextStep(std::uint64_t step, Clock::duration took) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(took).count();
    const double scale =
        ns <= 0 ? 2.0 : double(std::chrono::nanoseconds(pieceTime).count()) / double(ns);
    const auto wanted = std::uint64_t(double(step) * std::min(scale, 2.0));
    return std::clamp(wanted / fileSystemBlock * fileSystemBlock, leastStep, mostStep);
}
} // namespace

CTakeSound::CTakeSound(const WAVEFORMATEX &format)
    : m_format(format) {}

// The sound is fileBytes of the file from fileOffset on, followed by the blocks in order. Without
// a file its byte count is taken as 0, so Read never reaches for a file that isn't there.
CTakeSound::CTakeSound(const WAVEFORMATEX &format, std::shared_ptr<const ReadableFile> file,
                       std::uint64_t fileOffset, std::uint64_t fileBytes,
                       std::shared_ptr<const CSampleBlockList> blocks)
    : m_format(format)
    , m_file(std::move(file))
    , m_fileOffset(fileOffset)
    , m_fileBytes(m_file ? fileBytes : 0)
    , m_blocks(std::move(blocks)) {
    std::uint64_t held = 0;
    if (m_blocks)
        for (const auto &block : *m_blocks)
            if (block)
                held += BytesOf(*block);
    const std::uint64_t all = m_fileBytes + held;
    // Only whole frames count: with nBlockAlign 4, 10 bytes held give m_bytes 8, and the last 2
    // are neither read nor saved. A format with nBlockAlign 0 makes the sound empty rather than
    // dividing by zero.
    m_bytes = format.nBlockAlign == 0 ? 0 : all / format.nBlockAlign * format.nBlockAlign;
}

// The file and the block list are shared, not duplicated. The block index isn't copied, so other's
// lock isn't needed; the copy builds its own when a read first needs it.
CTakeSound::CTakeSound(const CTakeSound &other)
    : m_format(other.m_format)
    , m_file(other.m_file)
    , m_fileOffset(other.m_fileOffset)
    , m_fileBytes(other.m_fileBytes)
    , m_blocks(other.m_blocks)
    , m_bytes(other.m_bytes) {}

// The source is left with zero bytes, so Read and Frames on it return 0 before touching the
// pointers moved away.
CTakeSound::CTakeSound(CTakeSound &&other) noexcept
    : m_format(other.m_format)
    , m_file(std::move(other.m_file))
    , m_fileOffset(other.m_fileOffset)
    , m_fileBytes(std::exchange(other.m_fileBytes, 0))
    , m_blocks(std::move(other.m_blocks))
    , m_bytes(std::exchange(other.m_bytes, 0)) {
    std::lock_guard lock(other.m_indexLock);
    m_indexed = std::exchange(other.m_indexed, false);
    m_blockEnds = std::move(other.m_blockEnds);
}

// The parameter is already a copy or a moved value, private to this call, so only this object's
// lock is taken. Its index state comes along with its blocks, so an old index never stays beside a
// new list.
CTakeSound &CTakeSound::operator=(CTakeSound other) noexcept {
    std::lock_guard lock(m_indexLock);
    m_format = other.m_format;
    m_file = std::move(other.m_file);
    m_fileOffset = other.m_fileOffset;
    m_fileBytes = other.m_fileBytes;
    m_blocks = std::move(other.m_blocks);
    m_bytes = other.m_bytes;
    m_indexed = other.m_indexed;
    m_blockEnds = std::move(other.m_blockEnds);
    return *this;
}

CTakeSound::~CTakeSound() = default;

std::uint64_t CTakeSound::Frames() const noexcept {
    return m_format.nBlockAlign == 0 ? 0 : m_bytes / m_format.nBlockAlign;
}

// Finds the block holding byte at of the memory part, building the running end offsets on first
// use. Blocks of 4 bytes, null and 4 bytes give ends 4, 4, 8; for at 4, upper_bound passes both 4s
// and returns index 2.
std::size_t CTakeSound::BlockAt(std::uint64_t at) const {
    std::lock_guard lock(m_indexLock);
    if (!m_indexed) {
        // With the room reserved first, the pushes below can't fail halfway and leave a partial
        // index.
        m_blockEnds.reserve(m_blocks->size());
        std::uint64_t held = 0;
        for (const auto &block : *m_blocks) {
            if (block)
                held += BytesOf(*block);
            m_blockEnds.push_back(held);
        }
        m_indexed = true;
    }
    return std::size_t(std::upper_bound(m_blockEnds.begin(), m_blockEnds.end(), at) -
                       m_blockEnds.begin());
}

std::size_t CTakeSound::Read(std::uint64_t offset, void *buffer, std::size_t bytes) const {
    if (offset >= m_bytes)
        return 0;
    bytes = std::size_t(std::min<std::uint64_t>(bytes, m_bytes - offset));
    auto *out = static_cast<unsigned char *>(buffer);
    std::size_t done = 0;
    if (offset < m_fileBytes) {
        const auto wanted = std::size_t(std::min<std::uint64_t>(bytes, m_fileBytes - offset));
        const std::size_t got = m_file->ReadAt(m_fileOffset + offset, out, wanted);
        // The file was cut short meanwhile: what is read would not be the take.
        if (got != wanted)
            throw FileError(FileErrorCause::Other, std::error_code(EIO, std::system_category()),
                            m_file->Path());
        done = got;
    }
    // A read that ends within the file part returns here, before m_blocks is dereferenced, since a
    // sound without blocks may have none.
    if (done == bytes)
        return done;
    // The index is made once and never changed after, so it is read here without the lock.
    const CSampleBlockList &blocks = *m_blocks;
    // With 100 bytes in the file and two blocks of 40, a read of 20 at offset 130 starts in block
    // 0 at byte 30, takes 10, then takes 10 from the start of block 1. A null or empty block gives
    // a piece of 0 and is passed over without being dereferenced.
    for (std::size_t i = BlockAt(offset + done - m_fileBytes); done < bytes; ++i) {
        const std::uint64_t at = offset + done - m_fileBytes; // within the memory part
        const std::uint64_t start = i == 0 ? 0 : m_blockEnds[i - 1];
        const auto piece = std::size_t(std::min<std::uint64_t>(bytes - done, m_blockEnds[i] - at));
        if (piece > 0)
            std::memcpy(out + done, blocks[i]->GetData() + (at - start), piece);
        done += piece;
    }
    return done;
}

CWave CTakeSound::Join() const {
    const std::uint64_t frames = Frames();
    // The frame count is handed on as 32 bits below. The exception is a kind of std::bad_alloc, so
    // callers handling lack of memory catch this too.
    if (frames > std::numeric_limits<std::uint32_t>::max())
        throw std::bad_array_new_length();
    std::byte *buffer = AllocateSamples(std::size_t(m_bytes));
    // The buffer is a raw allocation until TakeSamples gets it, so a failed read must free it
    // here.
    try {
        Read(0, buffer, std::size_t(m_bytes));
    } catch (...) {
        FreeSamples(buffer);
        throw;
    }
    CWave joined;
    joined.SetFormat(m_format.nChannels, m_format.nSamplesPerSec, m_format.wBitsPerSample);
    joined.TakeSamples(buffer, static_cast<std::uint32_t>(frames));
    return joined;
}

bool CTakeSound::SaveToFile(const std::string &path, const Progress &progress) const {
    FileOutput file(path);
    if (!WriteTo(file, progress))
        return false; // the output removes its new file
    file.Commit();
    return true;
}

bool CTakeSound::WriteTo(FileOutput &file, const Progress &progress) const {
    const auto goOn = [&](std::uint64_t done) {
        return !progress || progress(done);
    };
    const std::vector<unsigned char> header = SoundFileHeader(m_format, m_bytes);
    file.Write(header.data(), header.size());
    file.Reserve(header.size() + m_bytes);

    std::uint64_t done = 0;
    std::uint64_t step = firstStep;
    for (const std::uint64_t inFile = BytesInFile(); done < inFile;) {
        const std::uint64_t now = std::min(step, inFile - done);
        const auto start = Clock::now();
        file.CopyFrom(*m_file, m_fileOffset + done, now);
        done += now;
        if (!goOn(done))
            return false;
        step = NextStep(now, Clock::now() - start);
    }
    // The blocks go out many to a call: one call for each block would cost more than the bytes.
    std::array<OutputPiece, piecesPerWrite> pieces;
    std::size_t gathered = 0;
    std::uint64_t gatheredBytes = 0;
    if (m_blocks)
        for (const auto &block : *m_blocks) {
            if (!block || done >= m_bytes)
                continue;
            const auto bytes = std::size_t(std::min(BytesOf(*block), m_bytes - done));
            if (bytes == 0)
                continue;
            pieces[gathered++] = OutputPiece{block->GetData(), bytes};
            gatheredBytes += bytes;
            done += bytes;
            if (gathered == pieces.size() || gatheredBytes >= step) {
                const auto start = Clock::now();
                file.Write(std::span(pieces.data(), gathered));
                if (!goOn(done))
                    return false;
                step = NextStep(gatheredBytes, Clock::now() - start);
                gathered = 0;
                gatheredBytes = 0;
            }
        }
    file.Write(std::span(pieces.data(), gathered));
    return goOn(done);
}
