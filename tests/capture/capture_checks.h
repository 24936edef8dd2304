// What the capture tests look at: the WAV files the recorder writes (a 44-byte header, then the
// samples) and the runs of known bytes that the devices deliver.
#pragma once

#include <QByteArray>
#include <QString>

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

// True when `data` is the start of `source` and shorter than it: a run of a file-plugin source
// that every byte of which was compared with a known one.
bool IsStartOf(const QByteArray &data, const QByteArray &source);

// True when `data` begins with `source`, or with the start of it, and whatever comes past the
// source's end is the silence of 16-bit samples (zero bytes): what a file-plugin source gives
// once its file is read.
bool IsSourceThenSilence(const QByteArray &data, const QByteArray &source);

// Bytes [from, from + count) of the scripted device's running counter, what it delivers when
// given no data.
QByteArray CounterBytes(qsizetype from, qsizetype count);
