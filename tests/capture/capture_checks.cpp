#include "tests/capture/capture_checks.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>

namespace {
constexpr qsizetype headerSize = 44;
}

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
    wav.valid = image.startsWith("RIFF") && image.mid(8, 8) == "WAVEfmt " &&
                qFromLittleEndian<quint32>(p + 16) == 16 && image.mid(36, 4) == "data" &&
                dataSize == wav.data.size() && wav.riffSize == dataSize + 36;
    return wav;
}

bool IsStartOf(const QByteArray &data, const QByteArray &source) {
    return !data.isEmpty() && data.size() < source.size() && source.startsWith(data);
}

bool AgreesWithSource(const QByteArray &data, const QByteArray &source) {
    const qsizetype known = std::min(data.size(), source.size());
    return QByteArrayView(data).first(known) == QByteArrayView(source).first(known);
}

QByteArray CounterBytes(qsizetype from, qsizetype count) {
    QByteArray bytes(count, Qt::Uninitialized);
    for (qsizetype i = 0; i < count; ++i)
        bytes[i] = char((from + i) & 0xff);
    return bytes;
}
