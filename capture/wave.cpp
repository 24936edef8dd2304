// Sample blocks, the sound value, and the headers of the files it is saved as: WAV, RF64 past it.
#include "capture/wave.h"

#include "capture/take_sound.h"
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

// Lays out and reads back little-endian WAV and RF64 headers, and manages the memory that samples
// live in. A block gets storage from AllocateSamples and returns it through FreeSamples; a sound
// pairs one block with a format, keeping the block's width equal to the format's nBlockAlign. To
// save, a sound checks its size against the plain WAV limit, then lends its block to a CTakeSound,
// which does the writing.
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

// Fields land wherever the cursor stands, so the order of calls is the layout. Nothing checks
// bounds: the buffer must have room for all that is written.
class HeaderWriter {
public:
    explicit HeaderWriter(unsigned char *header)
        : m_header(header) {}
    // The array type lets only four-character literals compile; their terminator is not copied.
    void Id(const char (&id)[idSize + 1]) {
        std::memcpy(m_header + m_at, id, idSize);
        m_at += idSize;
    }
    void U16(std::uint16_t value) { Little(value, 2); }
    void U32(std::uint32_t value) { Little(value, 4); }
    void U64(std::uint64_t value) { Little(value, 8); }
    void Zeros(std::size_t bytes) {
        std::memset(m_header + m_at, 0, bytes);
        m_at += bytes;
    }
    // The format chunk: its id, its size and the six PCM fields as the record holds them.
    void FormatChunk(const WAVEFORMATEX &format) {
        Id("fmt ");
        U32(formatChunkBodySize);
        U16(format.wFormatTag);
        U16(format.nChannels);
        U32(format.nSamplesPerSec);
        U32(format.nAvgBytesPerSec);
        U16(format.nBlockAlign);
        U16(format.wBitsPerSample);
    }

private:
    // Shifting puts the lowest byte first whatever the machine's own byte order: 44100 (0xAC44) as
    // a U32 becomes 44 AC 00 00.
    void Little(std::uint64_t value, std::size_t bytes) {
        for (std::size_t i = 0; i < bytes; ++i)
            m_header[m_at++] = static_cast<unsigned char>(value >> (bitsPerByte * i));
    }
    unsigned char *m_header;
    std::size_t m_at = 0;
};

// Reads the fields in the order HeaderWriter writes them.
class HeaderReader {
public:
    explicit HeaderReader(const unsigned char *header)
        : m_header(header) {}
    bool Id(const char (&id)[idSize + 1]) {
        const bool same = std::memcmp(m_header + m_at, id, idSize) == 0;
        // The cursor moves on a mismatch too, just as it does after a match.
        m_at += idSize;
        return same;
    }
    std::uint16_t U16() { return std::uint16_t(Little(2)); }
    std::uint32_t U32() { return std::uint32_t(Little(4)); }

private:
    std::uint64_t Little(std::size_t bytes) {
        std::uint64_t value = 0;
        // Each byte is widened before the shift; as an int, a high byte shifted by 24 would run
        // into the sign bit.
        for (std::size_t i = 0; i < bytes; ++i)
            value |= std::uint64_t(m_header[m_at++]) << (bitsPerByte * i);
        return value;
    }
    const unsigned char *m_header;
    std::size_t m_at = 0;
};

// What the RIFF size of an RF64 file counts besides the data: "WAVE", the ds64 chunk, the fmt
// chunk, the JUNK chunk and the data chunk's header.
constexpr std::uint32_t rf64RiffSizeBesidesData = wav::rf64HeaderSize - chunkHeaderSize;
// The JUNK chunk's body: what is left of the header once every other chunk is in.
constexpr std::uint32_t rf64JunkBodySize =
    rf64RiffSizeBesidesData - idSize - (chunkHeaderSize + wav::ds64BodySize) -
    (chunkHeaderSize + formatChunkBodySize) - chunkHeaderSize - chunkHeaderSize;
// An odd body would need a pad byte, which SoundFileHeader does not write. The subtraction above
// comes to fileSystemBlock - 44.
static_assert(rf64JunkBodySize % 2 == 0, "a chunk's body is of even length");
// This can hold only if fileSystemBlock is more than 44, which also keeps the unsigned JUNK size
// from wrapping.
static_assert(wav::rf64HeaderSize % fileSystemBlock == headerSize);

// The refusal of a sound too long for a WAV file to describe.
void CheckFitsWav(std::uint64_t dataSize, const std::string &fullPath) {
    // The limit is 4294967295 - 36 = 4294967259 bytes, and a sound of exactly that size still
    // passes.
    if (dataSize > wav::dataLimit)
        throw FileError(FileErrorCause::TooLarge, std::error_code(EFBIG, std::system_category()),
                        fullPath);
}

} // namespace

Header WavHeader(const WAVEFORMATEX &format, std::uint32_t dataSize) {
    Header header{};
    HeaderWriter out(header.data());
    out.Id("RIFF");
    // Wraps if dataSize is above wav::dataLimit, and nothing here checks it; SoundFileHeader calls
    // this only at or below the limit.
    out.U32(dataSize + riffSizeBesidesData);
    out.Id("WAVE");
    out.FormatChunk(format);
    out.Id("data");
    out.U32(dataSize);
    return header;
}

bool ReadWavHeader(const unsigned char *bytes, std::size_t size, WAVEFORMATEX &format,
                   std::uint32_t &dataSize) {
    // HeaderReader does not check bounds, so the length has to be settled before the first read.
    if (size < headerSize)
        return false;
    HeaderReader in(bytes);
    if (!in.Id("RIFF"))
        return false;
    in.U32(); // the RIFF size
    if (!in.Id("WAVE") || !in.Id("fmt ") || in.U32() != formatChunkBodySize)
        return false;
    // Read into a local first, so that a false return leaves the caller's format and dataSize
    // untouched.
    WAVEFORMATEX read;
    read.wFormatTag = in.U16();
    read.nChannels = in.U16();
    read.nSamplesPerSec = in.U32();
    read.nAvgBytesPerSec = in.U32();
    read.nBlockAlign = in.U16();
    read.wBitsPerSample = in.U16();
    read.cbSize = 0;
    if (!in.Id("data"))
        return false;
    dataSize = in.U32();
    format = read;
    return true;
}

std::vector<unsigned char> SoundFileHeader(const WAVEFORMATEX &format, std::uint64_t dataSize) {
    if (dataSize <= wav::dataLimit) {
        const Header header = WavHeader(format, static_cast<std::uint32_t>(dataSize));
        return {header.begin(), header.end()};
    }
    std::vector<unsigned char> header(wav::rf64HeaderSize);
    HeaderWriter out(header.data());
    out.Id("RF64");
    out.U32(wav::sizeInDs64);
    out.Id("WAVE");
    out.Id("ds64");
    out.U32(wav::ds64BodySize);
    out.U64(dataSize + rf64RiffSizeBesidesData);
    out.U64(dataSize);
    // A format with no frame size gets a count of 0 instead of a division by zero.
    out.U64(format.nBlockAlign == 0 ? 0 : dataSize / format.nBlockAlign);
    out.U32(0); // no table of other chunks' sizes
    out.FormatChunk(format);
    out.Id("JUNK");
    out.U32(rf64JunkBodySize);
    out.Zeros(rf64JunkBodySize);
    out.Id("data");
    // The cursor ends exactly at rf64HeaderSize: 12 + 36 (ds64) + 24 (fmt) + 8 + fileSystemBlock -
    // 44 (JUNK) + 8 = fileSystemBlock + 44.
    out.U32(wav::sizeInDs64);
    return header;
}

int FailSampleAllocationsForTesting(int count) {
    return sampleAllocationsToFail.exchange(count);
}

std::byte *AllocateSamples(std::size_t bytes) {
    for (int left = sampleAllocationsToFail.load(); left > 0;) {
        // A failed exchange reloads left, so the loop tries again with the current count and stops
        // at 0. Each pending failure is thus used up by one call, even with several threads
        // allocating.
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
    // Moving a block onto itself would free the storage and then keep the dangling pointer.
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
    // The cast makes the product 64-bit: 65536 frames of 65536 bytes would wrap to 0 in 32 bits. A
    // throw here leaves the old storage, count and width in place.
    std::byte *storage = AllocateSamples(std::size_t(count) * width);
    FreeSamples(m_data);
    m_data = storage;
    m_count = count;
    m_width = width;
}

void CSampleBlock::Adopt(std::byte *buffer, std::uint32_t count, std::uint32_t width) noexcept {
    // Handing back the block's own buffer only changes its count and width; freeing it would leave
    // m_data dangling.
    if (buffer != m_data)
        FreeSamples(m_data);
    m_data = buffer;
    m_count = buffer != nullptr ? count : 0;
    m_width = width;
}

void CSampleBlock::CopyFrom(const void *source, std::uint32_t count, std::uint32_t width) {
    if (m_data == nullptr)
        Allocate(count, width);
    // For a storage of 10 frames of 4 bytes and a source of 6 such frames, 24 bytes are copied and
    // the last 16 zeroed. The block's own count and width do not change.
    const std::uint32_t frames = std::min(m_count, count);
    const std::size_t wanted = std::size_t(frames) * width;
    // Also keeps a null source, as an empty sound passes, away from memcpy.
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
    // Cleared so that a second Free, or the destructor after it, deletes only null.
    m_data = nullptr;
    m_count = 0;
}

CWave::CWave(const CWave &other)
    : m_format(other.m_format) {
    // Even a source with no storage gives the copy a zero-frame one, with the width its format
    // calls for.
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
    // Done before the format changes: if it throws, the old samples still go with the old format.
    m_samples.Allocate(0, format.nBlockAlign);
    m_format = format;
}

void CWave::TakeSamples(std::byte *buffer, std::uint32_t frameCount) noexcept {
    // The width comes from the current format, so SetFormat must come first, and the buffer's size
    // is taken on trust.
    m_samples.Adopt(buffer, frameCount, m_format.nBlockAlign);
}

std::uint64_t CWave::DataSize() const noexcept {
    // Widened so that sounds past 32 bits show their true size to CheckFitsWav: 1200000000 frames
    // of 4 bytes are 4800000000.
    return std::uint64_t(m_samples.GetCount()) * m_samples.GetWidth();
}

CTakeSound CWave::AsTake() const {
    auto blocks = std::make_shared<CSampleBlockList>();
    // The block is a member of this sound, so the deleter does nothing. The cast is needed because
    // the list's pointers are to non-const blocks.
    blocks->push_back(std::shared_ptr<CSampleBlock>(const_cast<CSampleBlock *>(&m_samples),
                                                    [](CSampleBlock *) {}));
    return CTakeSound(m_format, nullptr, 0, 0, std::move(blocks));
}

void CWave::WriteTo(FileOutput &file) const {
    // Without this check a longer sound would be written as RF64, since the take chooses its
    // header by size.
    CheckFitsWav(DataSize(), file.Path());
    // The result can be ignored: with no progress callback nothing stops the write, and failures
    // come as exceptions.
    AsTake().WriteTo(file);
}

void CWave::SaveToFile(const std::string &path) const {
    CheckFitsWav(DataSize(), FileOutput::FullPath(path)); // before any file is touched
    AsTake().SaveToFile(path);
}
