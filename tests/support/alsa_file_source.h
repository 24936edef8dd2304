// ALSA configurations made by a test for its own process, through ALSA_CONFIG_PATH. While one
// lives, the wave-input layer opens its devices on ALSA (TINGLAN_AUDIO=alsa), even where a sound
// server answers.
#pragma once

#include "tests/support/scoped_env.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <optional>

// Makes `config` the whole ALSA configuration of this process, and ALSA its sound, while the
// object lives.
class ScopedAlsaConfig {
public:
    explicit ScopedAlsaConfig(const QByteArray &config);
    ScopedAlsaConfig(const ScopedAlsaConfig &) = delete;
    ScopedAlsaConfig &operator=(const ScopedAlsaConfig &) = delete;

    QString folder() const { return m_dir.path(); }

protected:
    ScopedAlsaConfig() = default;
    void install(const QByteArray &config);

private:
    QTemporaryDir m_dir;
    std::optional<ScopedEnv> m_config;
    std::optional<ScopedEnv> m_audio;
};

// A capture source of exact, known bytes: the default PCM is ALSA's file plugin reading `bytes`
// from a raw file over the null device. Capture returns those bytes in order, in whatever format
// the PCM was opened with, and unpaced: as fast as they are read. Past their end come no known
// bytes: not the null device's silence, but bytes that were given before, again.
class AlsaFileSource : public ScopedAlsaConfig {
public:
    explicit AlsaFileSource(const QByteArray &bytes);
};

// An output device that keeps exact bytes: the default PCM is ALSA's file plugin writing what is
// played to a raw file, over the null device, which takes it unpaced: as fast as it is written.
class AlsaFileSink : public ScopedAlsaConfig {
public:
    AlsaFileSink();
    QString played() const { return m_played; }

private:
    QString m_played;
};

// No device at all: the default PCM names a card that does not exist.
class AlsaNoDevice : public ScopedAlsaConfig {
public:
    AlsaNoDevice();
};

// n bytes that never repeat within 65536 frames of any width: byte i is a hash of i.
QByteArray KnownBytes(qsizetype n, quint32 seed = 1);
