/*
 * Reads and builds WAV images with one fixed 44-byte header, and compares runs of bytes with a
 * known source. ReadWav and WavImage use the same little-endian offsets, so what one writes the
 * other takes apart. The comparisons look only at the bytes both sides have, and
 * DepartureFromSource puts a failed one into words.
 */
#include "tests/capture/capture_checks.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace {
constexpr qsizetype headerSize = 44;
}

// A file that can't be opened or is shorter than the header gives the defaults, valid being false.
// Otherwise the fields are filled in even when valid ends up false.
WavFile ReadWav(const QString &path) {
    WavFile wav;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return wav;
    const QByteArray image = file.readAll();
    if (image.size() < headerSize)
        return wav;
    const auto *p = reinterpret_cast<const uchar *>(image.constData());
    wav.riffSize = qFromLittleEndian<quint32>(p + 4);
    wav.formatTag = qFromLittleEndian<quint16>(p + 20);
    wav.channels = qFromLittleEndian<quint16>(p + 22);
    wav.samplesPerSec = qFromLittleEndian<quint32>(p + 24);
    wav.avgBytesPerSec = qFromLittleEndian<quint32>(p + 28);
    wav.blockAlign = qFromLittleEndian<quint16>(p + 32);
    wav.bitsPerSample = qFromLittleEndian<quint16>(p + 34);
    const auto dataSize = qFromLittleEndian<quint32>(p + 40);
    wav.data = image.mid(headerSize);
    // The sizes must fit exactly: 1000 bytes of data need a data size of 1000 and a RIFF size of
    // 1036.
    wav.valid = image.startsWith("RIFF") && image.mid(8, 8) == "WAVEfmt " &&
                qFromLittleEndian<quint32>(p + 16) == 16 && image.mid(36, 4) == "data" &&
                dataSize == wav.data.size() && wav.riffSize == dataSize + 36;
    return wav;
}

QByteArray WavImage(int channels, int samplesPerSec, int bitsPerSample, const QByteArray &data,
                    std::optional<quint32> declaredDataSize) {
    const quint32 dataSize = declaredDataSize.value_or(quint32(data.size()));
    // Stereo at 16 bits gives 2 * 16 / 8 = 4 bytes a frame, and at 44100 Hz 176400 bytes a second.
    const int blockAlign = channels * bitsPerSample / 8;
    QByteArray image(headerSize, '\0');
    auto *p = reinterpret_cast<uchar *>(image.data());
    memcpy(p, "RIFF", 4);
    qToLittleEndian<quint32>(dataSize + 36, p + 4);
    memcpy(p + 8, "WAVEfmt ", 8);
    qToLittleEndian<quint32>(16, p + 16);
    qToLittleEndian<quint16>(1, p + 20);
    qToLittleEndian<quint16>(quint16(channels), p + 22);
    qToLittleEndian<quint32>(quint32(samplesPerSec), p + 24);
    qToLittleEndian<quint32>(quint32(samplesPerSec * blockAlign), p + 28);
    qToLittleEndian<quint16>(quint16(blockAlign), p + 32);
    qToLittleEndian<quint16>(quint16(bitsPerSample), p + 34);
    memcpy(p + 36, "data", 4);
    qToLittleEndian<quint32>(dataSize, p + 40);
    return image + data;
}

bool IsStartOf(const QByteArray &data, const QByteArray &source) {
    return !data.isEmpty() && data.size() < source.size() && source.startsWith(data);
}

// Empty data agrees with any source, unlike in IsStartOf.
bool AgreesWithSource(const QByteArray &data, const QByteArray &source) {
    const qsizetype known = std::min(data.size(), source.size());
    return QByteArrayView(data).first(known) == QByteArrayView(source).first(known);
}

QString DepartureFromSource(const QByteArray &data, const QByteArray &source) {
    const qsizetype known = std::min(data.size(), source.size());
    const char *const from = data.constData();
    // Stopping at the shorter length keeps the search inside both arrays; reaching it means no
    // difference was found.
    const qsizetype at = std::mismatch(from, from + known, source.constData()).first - from;
    const QString sizes =
        QStringLiteral("%1 bytes against a source of %2").arg(data.size()).arg(source.size());
    if (at == known)
        return sizes + QStringLiteral(", equal as far as both go");
    return sizes + QStringLiteral(", departing from it at byte %1; the 64 bytes from there are "
                                  "found at %2 in the source")
                       .arg(at)
                       .arg(source.indexOf(data.mid(at, 64)));
}

// The counter wraps at 256: four bytes from 254 are 254, 255, 0, 1.
QByteArray CounterBytes(qsizetype from, qsizetype count) {
    QByteArray bytes(count, Qt::Uninitialized);
    for (qsizetype i = 0; i < count; ++i)
        bytes[i] = char((from + i) & 0xff);
    return bytes;
}
