// Sample blocks, the sound value, the join of captured blocks and the WAV writer.
#include "capture/wave.h"

#include "platform/files/file_output.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

static_assert(sizeof(std::size_t) >= sizeof(std::uint64_t),
              "a block of 2^32 frames of 2^32 bytes must be sized without wrapping");

namespace {

constexpr std::uint32_t bitsPerByte = 8;

using wav::chunkHeaderSize;
using wav::formatChunkBodySize;
using wav::headerSize;
using wav::idSize;
using wav::riffSizeBesidesData;

std::atomic<int> sampleAllocationsToFail{0};

constexpr std::size_t maxStorageBytes = std::numeric_limits<std::ptrdiff_t>::max();

using Header = std::array<unsigned char, headerSize>;
constexpr std::size_t piecesPerWrite = 1024; // blocks gathered into one write call

class HeaderWriter {
public:
    explicit HeaderWriter(Header &header)
        : m_header(header) {}
    void Id(const char (&id)[idSize + 1]) {
        std::memcpy(m_header.data() + m_at, id, idSize);
        m_at += idSize;
    }
    void U16(std::uint16_t value) { Little(value, 2); }
    void U32(std::uint32_t value) { Little(value, 4); }
    std::size_t Written() const { return m_at; }

private:
    void Little(std::uint32_t value, std::size_t bytes) {
        for (std::size_t i = 0; i < bytes; ++i)
            m_header[m_at++] = static_cast<unsigned char>(value >> (bitsPerByte * i));
    }
    Header &m_header;
    std::size_t m_at = 0;
};

// The refusal of a sound too long for a WAV file to describe.
void CheckFitsWav(std::uint64_t dataSize, const std::string &fullPath) {
    if (dataSize > wav::dataLimit)
        throw FileError(FileErrorCause::TooLarge, std::error_code(EFBIG, std::system_category()),
                        fullPath);
}

void WriteHeader(FileOutput &file, const WAVEFORMATEX &format, std::uint32_t dataSize) {
    const Header header = WavHeader(format, dataSize);
    file.Write(header.data(), header.size());
}

// The bytes the blocks hold, in list order.
std::uint64_t HeldBytes(const CSampleBlockList &blocks) {
    std::uint64_t held = 0;
    for (const auto &block : blocks)
        if (block)
            held += std::uint64_t(block->GetCount()) * block->GetWidth();
    return held;
}

// The joined sound's size: whole frames of the format, a trailing partial frame left out.
std::uint64_t JoinedBytes(const CSampleBlockList &blocks, const WAVEFORMATEX &format) {
    if (format.nBlockAlign == 0)
        return 0;
    return HeldBytes(blocks) / format.nBlockAlign * format.nBlockAlign;
}

} // namespace

Header WavHeader(const WAVEFORMATEX &format, std::uint32_t dataSize) {
    Header header{};
    HeaderWriter out(header);
    out.Id("RIFF");
    out.U32(dataSize + riffSizeBesidesData);
    out.Id("WAVE");
    out.Id("fmt ");
    out.U32(formatChunkBodySize);
    out.U16(format.wFormatTag);
    out.U16(format.nChannels);
    out.U32(format.nSamplesPerSec);
    out.U32(format.nAvgBytesPerSec);
    out.U16(format.nBlockAlign);
    out.U16(format.wBitsPerSample);
    out.Id("data");
    out.U32(dataSize);
    return header;
}

int FailSampleAllocationsForTesting(int count) {
    return sampleAllocationsToFail.exchange(count);
}

std::byte *AllocateSamples(std::size_t bytes) {
    for (int left = sampleAllocationsToFail.load(); left > 0;) {
        if (sampleAllocationsToFail.compare_exchange_weak(left, left - 1))
            throw std::bad_alloc();
    }
    // No allocator could give this much; refusing it here keeps the answer std::bad_alloc.
    if (bytes > maxStorageBytes)
        throw std::bad_array_new_length();
    return new std::byte[bytes];
}

void FreeSamples(std::byte *storage) noexcept {
    delete[] storage;
}

CSampleBlock::CSampleBlock(CSampleBlock &&other) noexcept
    : m_width(std::exchange(other.m_width, 0))
    , m_data(std::exchange(other.m_data, nullptr))
    , m_count(std::exchange(other.m_count, 0)) {}

CSampleBlock &CSampleBlock::operator=(CSampleBlock &&other) noexcept {
    if (this != &other) {
        FreeSamples(m_data);
        m_width = std::exchange(other.m_width, 0);
        m_data = std::exchange(other.m_data, nullptr);
        m_count = std::exchange(other.m_count, 0);
    }
    return *this;
}

CSampleBlock::~CSampleBlock() {
    Free();
}

void CSampleBlock::Allocate(std::uint32_t count, std::uint32_t width) {
    std::byte *storage = AllocateSamples(std::size_t(count) * width);
    FreeSamples(m_data);
    m_data = storage;
    m_count = count;
    m_width = width;
}

void CSampleBlock::Adopt(std::byte *buffer, std::uint32_t count, std::uint32_t width) noexcept {
    if (buffer != m_data)
        FreeSamples(m_data);
    m_data = buffer;
    m_count = buffer != nullptr ? count : 0;
    m_width = width;
}

void CSampleBlock::CopyFrom(const void *source, std::uint32_t count, std::uint32_t width) {
    if (m_data == nullptr)
        Allocate(count, width);
    const std::uint32_t frames = std::min(m_count, count);
    const std::size_t wanted = std::size_t(frames) * width;
    if (wanted == 0)
        return;
    // A source frame wider than the storage's never writes past the storage.
    const std::size_t storage = std::size_t(m_count) * m_width;
    const std::size_t copied = std::min(wanted, storage);
    std::memcpy(m_data, source, copied);
    std::memset(m_data + copied, 0, storage - copied);
}

void CSampleBlock::Free() noexcept {
    FreeSamples(m_data);
    m_data = nullptr;
    m_count = 0;
}

CWave::CWave(const CWave &other)
    : m_format(other.m_format) {
    m_samples.Allocate(other.GetFrameCount(), other.m_format.nBlockAlign);
    m_samples.CopyFrom(other.GetSamples(), other.GetFrameCount(), other.m_format.nBlockAlign);
}

CWave &CWave::operator=(const CWave &other) {
    if (this == &other)
        return *this;
    // The copy is made in full before anything here changes, so running out of memory leaves
    // this sound as it was, its format still matching its samples.
    CSampleBlock copy;
    copy.Allocate(other.GetFrameCount(), other.m_format.nBlockAlign);
    copy.CopyFrom(other.GetSamples(), other.GetFrameCount(), other.m_format.nBlockAlign);
    m_samples = std::move(copy);
    m_format = other.m_format;
    return *this;
}

CWave::CWave(CWave &&other) noexcept
    : m_samples(std::move(other.m_samples))
    , m_format(std::exchange(other.m_format, WAVEFORMATEX{})) {}

CWave &CWave::operator=(CWave &&other) noexcept {
    if (this != &other) {
        m_samples = std::move(other.m_samples);
        m_format = std::exchange(other.m_format, WAVEFORMATEX{});
    }
    return *this;
}

void CWave::SetFormat(std::uint32_t channels, std::uint32_t samplesPerSec,
                      std::uint32_t bitsPerSample) {
    WAVEFORMATEX format = PcmFormat(channels, samplesPerSec, bitsPerSample);
    format.cbSize = m_format.cbSize; // stays as it is
    m_samples.Allocate(0, format.nBlockAlign);
    m_format = format;
}

void CWave::TakeSamples(std::byte *buffer, std::uint32_t frameCount) noexcept {
    m_samples.Adopt(buffer, frameCount, m_format.nBlockAlign);
}

std::uint64_t CWave::DataSize() const noexcept {
    return std::uint64_t(m_samples.GetCount()) * m_samples.GetWidth();
}

void CWave::WriteTo(FileOutput &file) const {
    CheckFitsWav(DataSize(), file.Path());
    WriteHeader(file, m_format, static_cast<std::uint32_t>(DataSize()));
    if (DataSize() > 0)
        file.Write(GetSamples(), DataSize());
}

void CWave::SaveToFile(const std::string &path) const {
    const std::string fullPath = FileOutput::FullPath(path);
    CheckFitsWav(DataSize(), fullPath); // before any file is touched
    FileOutput file(fullPath);
    WriteTo(file);
    file.Commit();
}

CWave JoinSampleBlocks(const CSampleBlockList &blocks, const WAVEFORMATEX &format) {
    const std::uint64_t frames =
        format.nBlockAlign == 0 ? 0 : JoinedBytes(blocks, format) / format.nBlockAlign;
    if (frames > std::numeric_limits<std::uint32_t>::max())
        throw std::bad_array_new_length();

    const std::size_t size = std::size_t(frames) * format.nBlockAlign;
    std::byte *buffer = AllocateSamples(size);
    std::size_t at = 0;
    for (const auto &block : blocks) {
        if (!block)
            continue;
        const std::size_t bytes =
            std::min(size - at, std::size_t(block->GetCount()) * block->GetWidth());
        if (bytes > 0)
            std::memcpy(buffer + at, block->GetData(), bytes);
        at += bytes;
    }

    CWave joined;
    joined.m_format = format;
    joined.TakeSamples(buffer, static_cast<std::uint32_t>(frames));
    return joined;
}

void SaveSampleBlocksToFile(const CSampleBlockList &blocks, const WAVEFORMATEX &format,
                            const std::string &path) {
    const std::string fullPath = FileOutput::FullPath(path);
    const std::uint64_t dataSize = JoinedBytes(blocks, format);
    CheckFitsWav(dataSize, fullPath); // before any file is touched
    FileOutput file(fullPath);
    WriteHeader(file, format, static_cast<std::uint32_t>(dataSize));
    // The blocks go out many to a call: one call for each block would cost more than the bytes.
    std::array<OutputPiece, piecesPerWrite> pieces;
    std::size_t gathered = 0;
    std::uint64_t left = dataSize;
    for (const auto &block : blocks) {
        if (!block || left == 0)
            continue;
        const std::uint64_t bytes =
            std::min(left, std::uint64_t(block->GetCount()) * block->GetWidth());
        if (bytes == 0)
            continue;
        pieces[gathered++] = OutputPiece{block->GetData(), std::size_t(bytes)};
        left -= bytes;
        if (gathered == pieces.size()) {
            file.Write(std::span(pieces.data(), gathered));
            gathered = 0;
        }
    }
    file.Write(std::span(pieces.data(), gathered));
    file.Commit();
}
