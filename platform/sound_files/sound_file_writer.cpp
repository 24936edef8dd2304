// The FLAC, Ogg Opus and MP3 writer: libsndfile over a virtual file whose bytes go to a FileOutput.
#include "platform/sound_files/sound_file_writer.h"

#include "platform/files/file_output.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>
#include <utility>

namespace {

// libsndfile's compression level 0.9: about 64 kbit/s for stereo (libopus's own variable rate),
// at which a lecture or a meeting sounds as it did; bench/encode_bench prints the sizes.
constexpr double opusCompressionLevel = 0.9;
// libsndfile's compression level for MP3 at a variable rate, its quality 0 (best) to 1; LAME's
// -V is ten times it. 0.5, LAME's -V5: about 128 kbit/s for a stereo lecture at 44100 Hz, the
// rate people expect of an MP3 they share, and a take that players anywhere play.
// bench/encode_bench prints the size; 1.0 itself fails in libsndfile.
constexpr double mp3CompressionLevel = 0.5;
// FLAC's own default level, the one its command-line encoder takes unasked.
constexpr double flacCompressionLevel = 5.0 / 8.0;
// libsndfile's calls take counts that fit its sf_count_t; no block of ours comes near.
constexpr std::size_t maxFramesACall = std::size_t(1) << 24;

SoundFileWriter::Sink &SinkOf(void *user) {
    return *static_cast<SoundFileWriter::Sink *>(user);
}

sf_count_t FileLength(void *user) {
    return sf_count_t(SinkOf(user).size);
}

sf_count_t Seek(sf_count_t offset, int whence, void *user) {
    SoundFileWriter::Sink &sink = SinkOf(user);
    sf_count_t to = offset;
    if (whence == SEEK_CUR)
        to += sf_count_t(sink.at);
    else if (whence == SEEK_END)
        to += sf_count_t(sink.size);
    if (to < 0)
        return -1;
    sink.at = std::uint64_t(to);
    return to;
}

// The file is written, never read: nothing is there to read back.
sf_count_t Read(void *, sf_count_t, void *) {
    return 0;
}

// A FileError may not cross libsndfile: it is kept, and the short count tells libsndfile.
sf_count_t Write(const void *data, sf_count_t bytes, void *user) {
    SoundFileWriter::Sink &sink = SinkOf(user);
    if (sink.failure)
        return 0;
    try {
        sink.output.WriteAt(sink.at, data, std::size_t(bytes));
    } catch (...) {
        sink.failure = std::current_exception();
        return 0;
    }
    sink.at += std::uint64_t(bytes);
    sink.size = std::max(sink.size, sink.at);
    return bytes;
}

sf_count_t Tell(void *user) {
    return sf_count_t(SinkOf(user).at);
}

SF_VIRTUAL_IO virtualIo{FileLength, Seek, Read, Write, Tell};

int FormatOf(SoundFileType type, int bits) {
    if (type == SoundFileType::Opus)
        return SF_FORMAT_OGG | SF_FORMAT_OPUS;
    if (type == SoundFileType::Mp3)
        return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    return SF_FORMAT_FLAC | (bits == 8 ? SF_FORMAT_PCM_S8 : SF_FORMAT_PCM_16);
}

} // namespace

SoundFileWriter::SoundFileWriter(FileOutput &output, SoundFileType type, int channels, int rate,
                                 int bits)
    : m_sink{output, 0, 0, nullptr}
    , m_channels(channels) {
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = rate;
    info.format = FormatOf(type, bits);
    if (type == SoundFileType::Opus && rate != opusRate)
        Fail();
    m_file = sf_open_virtual(&virtualIo, SFM_WRITE, &info, &m_sink);
    if (m_file == nullptr)
        Fail();
    // Both before the first write, which fixes the encoder's settings.
    if (type == SoundFileType::Mp3) {
        int mode = SF_BITRATE_MODE_VARIABLE;
        // libsndfile 1.2.0 answers this one with 0 even when it takes it: the mode read back says.
        sf_command(m_file, SFC_SET_BITRATE_MODE, &mode, sizeof mode);
        if (sf_command(m_file, SFC_GET_BITRATE_MODE, nullptr, 0) != SF_BITRATE_MODE_VARIABLE)
            Fail();
    }
    double level = type == SoundFileType::Opus  ? opusCompressionLevel
                   : type == SoundFileType::Mp3 ? mp3CompressionLevel
                                                : flacCompressionLevel;
    if (sf_command(m_file, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level) != SF_TRUE)
        Fail();
}

SoundFileWriter::~SoundFileWriter() {
    Close();
}

// In calls of at most maxFramesACall frames, each of which must take all it is given.
template <typename Sample, typename WriteFrames>
void SoundFileWriter::WriteInCalls(const Sample *samples, std::size_t frames, WriteFrames write) {
    while (frames > 0) {
        const std::size_t now = std::min(frames, maxFramesACall);
        if (write(m_file, samples, sf_count_t(now)) != sf_count_t(now))
            Fail();
        samples += now * std::size_t(m_channels);
        frames -= now;
    }
}

void SoundFileWriter::Write(const std::int16_t *samples, std::size_t frames) {
    WriteInCalls(samples, frames, sf_writef_short);
}

void SoundFileWriter::Write(const float *samples, std::size_t frames) {
    WriteInCalls(samples, frames, sf_writef_float);
}

void SoundFileWriter::Finish() {
    SNDFILE *const file = std::exchange(m_file, nullptr);
    const int closed = sf_close(file);
    if (m_sink.failure)
        std::rethrow_exception(m_sink.failure);
    if (closed != 0)
        Fail();
}

void SoundFileWriter::Close() noexcept {
    if (m_file != nullptr)
        sf_close(std::exchange(m_file, nullptr));
}

// The output's own failure first: a full disk is told as such, not as libsndfile's complaint.
void SoundFileWriter::Fail() {
    Close();
    if (m_sink.failure)
        std::rethrow_exception(m_sink.failure);
    throw FileError(FileErrorCause::Other, std::error_code(EIO, std::system_category()),
                    m_sink.output.Path());
}
