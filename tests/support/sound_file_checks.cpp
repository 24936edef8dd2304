/*
 * Makes sine samples for tests to encode, and reads the finished sound files back by running
 * command-line tools. The readers share Run, which waits for a tool and hands back its output;
 * DecodeFlac takes raw samples from a temporary folder, while ReadOpus and ReadMp3 have a WAV
 * written there and pass it through ReadWav to ToneOf. A reader stops at the first stage that
 * leaves text in its result's error field, so the other fields mean something only while that text
 * is empty.
 */
#include "tests/support/sound_file_checks.h"

#include "tests/capture/capture_checks.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>

#include <cmath>
#include <numbers>

namespace {
// Holds for each run of a tool, not for a whole check: DecodeFlac may wait this long three times.
constexpr int toolPatienceMs = 120000;

// The tool's output, or an error that says what it said.
QString Run(const QString &program, const QStringList &arguments, QString *error) {
    QProcess process;
    process.start(program, arguments);
    // A tool that can't be started also ends up here; its standard error is then empty and
    // errorString gives the reason. The error is written only on failure and never cleared, so
    // callers can make several runs and look once.
    if (!process.waitForFinished(toolPatienceMs) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        *error = program + u' ' + arguments.join(u' ') + QStringLiteral(" failed: ") +
                 QString::fromLocal8Bit(process.readAllStandardError()) + process.errorString();
        return {};
    }
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}
// The frequency of a decoded 16-bit WAV's tone from the zero crossings of its first channel, its
// first and last fifth of a second left out, where the encoder's edges lie.
double ToneOf(const WavFile &file) {
    // The caller must have checked for 16-bit samples and at least one channel, since the frame
    // size is a divisor.
    const qsizetype frameBytes = 2 * file.channels;
    const qsizetype frames = file.data.size() / frameBytes;
    const qsizetype edge = file.samplesPerSec / 5;
    int crossings = 0;
    qint16 last = 0;
    for (qsizetype i = edge; i < frames - edge; ++i) {
        const auto s = qFromLittleEndian<qint16>(file.data.constData() + i * frameBytes);
        // The first sample has none before it to compare with. Zero counts as positive, so -5, 0,
        // 5 is one crossing, not two.
        if (i > edge && (last < 0) != (s < 0))
            ++crossings;
        last = s;
    }
    const double measured = double(frames - 2 * edge) / file.samplesPerSec;
    // A period crosses zero twice: one second of 440 Hz at 48000 leaves 0.6 s between the edges,
    // about 528 crossings, and 528 / 2 / 0.6 = 440. A file of two fifths of a second or less has
    // nothing left to measure and gives 0.
    return measured > 0 ? crossings / 2.0 / measured : 0;
}
} // namespace

QByteArray ToneBytes(int channels, int rate, int bits, double seconds, double frequency) {
    // Rounded, since a product just under a whole number would lose a frame if cut off.
    const auto frames = qsizetype(std::llround(seconds * rate));
    QByteArray bytes;
    bytes.reserve(frames * channels * (bits / 8));
    for (qsizetype i = 0; i < frames; ++i) {
        const double x = 0.5 * std::sin(2 * std::numbers::pi * frequency * double(i) / rate);
        for (int c = 0; c < channels; ++c) {
            if (bits == 8) {
                // Unsigned samples rest at 128; at half scale they run from 65 to 192.
                bytes.append(char(std::lround(128 + 127 * x)));
            } else {
                const auto s = qint16(std::lround(32767 * x));
                char le[2];
                qToLittleEndian(s, le);
                bytes.append(le, 2);
            }
        }
    }
    return bytes;
}

DecodedFlac DecodeFlac(const QString &path, int bits) {
    DecodedFlac decoded;
    decoded.rate =
        Run(QStringLiteral("soxi"), {QStringLiteral("-r"), path}, &decoded.error).trimmed().toInt();
    decoded.channels =
        Run(QStringLiteral("soxi"), {QStringLiteral("-c"), path}, &decoded.error).trimmed().toInt();
    // One look covers both soxi runs, as a later success leaves an earlier error standing.
    if (!decoded.error.isEmpty())
        return decoded;
    QTemporaryDir dir;
    const QString raw = dir.filePath(QStringLiteral("decoded.raw"));
    // No dither: the samples go from one layout to another of as many bits.
    Run(QStringLiteral("sox"),
        {QStringLiteral("-D"), path, QStringLiteral("-t"), QStringLiteral("raw"),
         QStringLiteral("-e"),
         bits == 8 ? QStringLiteral("unsigned-integer") : QStringLiteral("signed-integer"),
         QStringLiteral("-b"), QString::number(bits), QStringLiteral("-L"), raw},
        &decoded.error);
    QFile file(raw);
    // Opened only after sox succeeded, so that its own message isn't replaced by this one.
    if (decoded.error.isEmpty() && !file.open(QIODevice::ReadOnly))
        decoded.error = QStringLiteral("sox wrote no samples");
    decoded.samples = file.readAll();
    return decoded;
}

OpusFile ReadOpus(const QString &path) {
    OpusFile opus;
    const QString info = Run(QStringLiteral("opusinfo"), {path}, &opus.error);
    if (!opus.error.isEmpty())
        return opus;
    const QRegularExpressionMatch length =
        QRegularExpression(QStringLiteral("Playback length: (\\d+)m:([0-9.]+)s")).match(info);
    const QRegularExpressionMatch channels =
        QRegularExpression(QStringLiteral("Channels: (\\d+)")).match(info);
    if (!length.hasMatch() || !channels.hasMatch()) {
        opus.error = QStringLiteral("opusinfo told no length or channels: ") + info;
        return opus;
    }
    // For example, 1m:02.50s gives 1 * 60 + 2.5 = 62.5.
    opus.seconds = length.captured(1).toDouble() * 60 + length.captured(2).toDouble();
    opus.channels = channels.captured(1).toInt();

    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("decoded.wav"));
    Run(QStringLiteral("opusdec"),
        {QStringLiteral("--quiet"), QStringLiteral("--rate"), QStringLiteral("48000"), path, wav},
        &opus.error);
    if (!opus.error.isEmpty())
        return opus;
    const WavFile file = ReadWav(wav);
    if (!file.valid || file.bitsPerSample != 16 || file.channels == 0) {
        opus.error = QStringLiteral("opusdec wrote no 16-bit WAV that can be read");
        return opus;
    }
    opus.frequency = ToneOf(file);
    return opus;
}

Mp3File ReadMp3(const QString &path) {
    Mp3File mp3;
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("decoded.wav"));
    Run(QStringLiteral("mpg123"), {QStringLiteral("--quiet"), QStringLiteral("-w"), wav, path},
        &mp3.error);
    if (!mp3.error.isEmpty())
        return mp3;
    const WavFile file = ReadWav(wav);
    // The rate is checked too, because the length below is divided by it.
    if (!file.valid || file.bitsPerSample != 16 || file.channels == 0 || file.samplesPerSec == 0) {
        mp3.error = QStringLiteral("mpg123 wrote no 16-bit WAV that can be read");
        return mp3;
    }
    mp3.rate = int(file.samplesPerSec);
    mp3.channels = int(file.channels);
    // Bytes to frames to seconds: 176400 bytes of stereo are 44100 frames, one second at 44100.
    mp3.seconds = double(file.data.size()) / (2 * file.channels) / file.samplesPerSec;
    mp3.frequency = ToneOf(file);
    return mp3;
}
