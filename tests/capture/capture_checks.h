// What the capture tests look at: the WAV files the recorder writes (a 44-byte header, then the
// samples) and the runs of known bytes that the devices deliver.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

struct WavFile {
    bool valid = false; // "RIFF", "WAVEfmt ", a 16-byte format chunk, "data", sizes that agree
    quint32 riffSize = 0;
    quint16 formatTag = 0;
    quint16 channels = 0;
    quint32 samplesPerSec = 0;
    quint32 avgBytesPerSec = 0;
    quint16 blockAlign = 0;
    quint16 bitsPerSample = 0;
    QByteArray data;
};

WavFile ReadWav(const QString &path);

// A WAV image of a PCM format: the 44-byte header, then data. The header's data size is
// declaredDataSize when given (and the RIFF size 36 more), else data's size.
QByteArray WavImage(int channels, int samplesPerSec, int bitsPerSample, const QByteArray &data,
                    std::optional<quint32> declaredDataSize = std::nullopt);

// True when `data` is a start of `source`, not empty and shorter than it: a run of a file-plugin
// source that every byte of which was compared with a known one.
bool IsStartOf(const QByteArray &data, const QByteArray &source);

// True when every byte of `data` that lies within `source` equals it. A file-plugin source gives
// no known bytes past the end of its file, so a recording that ran past it (a stop that came late
// under load) is compared as far as the source goes.
bool AgreesWithSource(const QByteArray &data, const QByteArray &source);
// What a failure of the two checks above says: how long `data` is against `source`, the first
// byte within both at which it departs from it, and where in `source` the 64 bytes of `data` from
// there are found (-1: nowhere), which tells sound from before the take from sound lost or
// doubled within it.
QString DepartureFromSource(const QByteArray &data, const QByteArray &source);

// Bytes [from, from + count) of the scripted device's running counter, what it delivers when
// given no data.
QByteArray CounterBytes(qsizetype from, qsizetype count);
