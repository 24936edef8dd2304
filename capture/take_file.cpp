// A take written as WAV, FLAC, Opus or MP3: the first by the take itself, the others read a piece
// at a time and encoded by libsndfile, Opus after libsoxr has brought the take to 48000 Hz.
#include "capture/take_file.h"

#include "platform/files/file_output.h"
#include "platform/sound_files/sound_file_writer.h"
#include "platform/sound_files/sound_resampler.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr std::size_t framesPerPiece = 65536; // a second or so: the progress moves, memory stays
constexpr int unsigned8Middle = 128;          // an 8-bit WAV sample's silence
constexpr int high8 = 256;                    // an 8-bit sample as the high byte of a 16-bit one
constexpr float fullScale16 = 32768.0F;

std::string Lower(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The piece's samples as 16-bit ones: 8-bit WAV samples are unsigned around 128.
void ToSixteenBits(const unsigned char *bytes, std::size_t samples, unsigned bits,
                   std::vector<std::int16_t> &out) {
    out.resize(samples);
    if (bits == 8) {
        for (std::size_t i = 0; i < samples; ++i)
            out[i] = std::int16_t((int(bytes[i]) - unsigned8Middle) * high8);
        return;
    }
    for (std::size_t i = 0; i < samples; ++i)
        out[i] = std::int16_t(std::uint16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
}

SoundFileType EncodedAs(TakeFileType type) {
    switch (type) {
    case TakeFileType::Opus:
        return SoundFileType::Opus;
    case TakeFileType::Mp3:
        return SoundFileType::Mp3;
    case TakeFileType::Wav:
    case TakeFileType::Flac:
        break;
    }
    return SoundFileType::Flac;
}

bool Encode(const CTakeSound &take, FileOutput &output, TakeFileType type,
            const CTakeSound::Progress &progress) {
    const WAVEFORMATEX &format = take.Format();
    const unsigned channels = format.nChannels;
    const unsigned rate = format.nSamplesPerSec;
    const bool opus = type == TakeFileType::Opus;
    SoundFileWriter writer(output, EncodedAs(type), int(channels), opus ? int(opusRate) : int(rate),
                           format.wBitsPerSample);
    std::unique_ptr<SoundResampler> resampler;
    if (opus && rate != unsigned(opusRate))
        resampler = std::make_unique<SoundResampler>(rate, unsigned(opusRate), channels);

    const std::size_t pieceBytes = framesPerPiece * format.nBlockAlign;
    std::vector<unsigned char> bytes(pieceBytes);
    std::vector<std::int16_t> samples;
    std::vector<float> floats;
    for (std::uint64_t done = 0; done < take.Bytes();) {
        const std::size_t read = take.Read(done, bytes.data(), pieceBytes);
        const std::size_t frames = read / format.nBlockAlign;
        if (frames == 0)
            break;
        ToSixteenBits(bytes.data(), frames * channels, format.wBitsPerSample, samples);
        // FLAC takes the samples as they are; the lossy encoders take them as floating point,
        // which for MP3 is also what libsndfile 1.2.0 encodes right: its 16-bit path garbles
        // stereo.
        if (type == TakeFileType::Flac) {
            writer.Write(samples.data(), frames);
        } else {
            floats.resize(samples.size());
            std::ranges::transform(samples, floats.begin(),
                                   [](std::int16_t s) { return float(s) / fullScale16; });
            if (resampler) {
                const std::vector<float> &out = resampler->Process(floats.data(), frames);
                writer.Write(out.data(), out.size() / channels);
            } else {
                writer.Write(floats.data(), frames);
            }
        }
        done += std::uint64_t(frames) * format.nBlockAlign;
        if (progress && !progress(done))
            return false;
    }
    if (resampler) {
        const std::vector<float> &rest = resampler->Flush();
        writer.Write(rest.data(), rest.size() / channels);
    }
    writer.Finish();
    return true;
}

} // namespace

std::optional<TakeFileType> TakeFileTypeOf(const std::string &path) {
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::nullopt;
    const std::string ending = Lower(path.substr(dot + 1));
    for (const TakeFileTypeWords &words : takeFileTypes)
        if (ending == words.ending)
            return words.type;
    return std::nullopt;
}

TakeFileType SavedTypeOf(const std::string &path) {
    return TakeFileTypeOf(path).value_or(TakeFileType::Wav);
}

const TakeFileTypeWords &WordsOf(TakeFileType type) {
    for (const TakeFileTypeWords &words : takeFileTypes)
        if (words.type == type)
            return words;
    return takeFileTypes.front();
}

bool SaveTake(const CTakeSound &take, const std::string &path, TakeFileType type,
              const CTakeSound::Progress &progress) {
    if (type == TakeFileType::Wav)
        return take.SaveToFile(path, progress);
    FileOutput output(path);
    if (!Encode(take, output, type, progress))
        return false; // the output removes its new file
    output.Commit();
    return true;
}
