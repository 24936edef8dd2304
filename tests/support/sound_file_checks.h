// What a test of FLAC, Opus and MP3 files looks at, through Debian's own tools rather than the
// program's libraries: sox decodes a FLAC to the samples it holds, opusinfo tells an Opus file's
// length, and opusdec decodes it for its tone to be measured; mpg123 decodes an MP3.
#pragma once

#include <QByteArray>
#include <QString>

// A sine of frequency Hz at half of full scale, the same on every channel, as a WAV's samples
// (8-bit unsigned, 16-bit signed little-endian).
QByteArray ToneBytes(int channels, int rate, int bits, double seconds, double frequency);

// The FLAC file's samples decoded by sox into the WAV layout of bits (8-bit unsigned, 16-bit
// signed little-endian), with its rate and channels; error says why when it can't be.
struct DecodedFlac {
    QByteArray samples;
    int rate = 0;
    int channels = 0;
    QString error;
};
DecodedFlac DecodeFlac(const QString &path, int bits);

// An Ogg Opus file as opusinfo and opusdec see it: its playback length, its channels, and the
// frequency of its tone from the zero crossings of its first channel (its first and last fifth of
// a second left out, where the encoder's edges lie).
struct OpusFile {
    double seconds = 0;
    int channels = 0;
    double frequency = 0;
    QString error;
};
OpusFile ReadOpus(const QString &path);

// An MP3 file as mpg123 decodes it (its encoder's delay and padding taken off, as the file's
// own header tells): its rate, channels, length, and its tone measured as ReadOpus measures it.
struct Mp3File {
    int rate = 0;
    int channels = 0;
    double seconds = 0;
    double frequency = 0;
    QString error;
};
Mp3File ReadMp3(const QString &path);
