/*
 * Each constructor composes a configuration text and hands it to install, which writes it to the
 * object's temporary folder and points ALSA at it. The derived classes start from the protected
 * default constructor, so folder() is already there when they name their raw files. The settings
 * belong to the object, so it must outlive the playing or capture it serves.
 */
#include "tests/support/alsa_file_source.h"

#include <QFile>
#include <QtTest>

#include <cstdlib>

ScopedAlsaConfig::ScopedAlsaConfig(const QByteArray &config) {
    install(config);
}

void ScopedAlsaConfig::install(const QByteArray &config) {
    QVERIFY2(m_dir.isValid(), "no temporary folder for the ALSA configuration");
    const QString path = m_dir.filePath(QStringLiteral("asound.conf"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(config);
    // Closed before the variable names it, so that ALSA finds the whole text on disk.
    file.close();
    m_config.emplace("ALSA_CONFIG_PATH", QFile::encodeName(path));
    m_audio.emplace("TINGLAN_AUDIO", "alsa");
}

AlsaFileSource::AlsaFileSource(const QByteArray &bytes) {
    const QString raw = folder() + QStringLiteral("/source.raw");
    QFile file(raw);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
    file.close();
    // The "!" replaces an existing default instead of merging with it. infile feeds capture, while
    // the plugin's own output goes to /dev/null.
    install("pcm.null { type null }\n"
            "pcm.!default {\n"
            "    type file\n"
            "    slave.pcm \"null\"\n"
            "    file \"/dev/null\"\n"
            "    infile \"" +
            QFile::encodeName(raw) +
            "\"\n"
            "    format \"raw\"\n"
            "}\n");
}

AlsaFileSink::AlsaFileSink()
    : m_played(folder() + QStringLiteral("/played.raw")) {
    install("pcm.null { type null }\n"
            "pcm.!default {\n"
            "    type file\n"
            "    slave.pcm \"null\"\n"
            "    file \"" +
            QFile::encodeName(m_played) +
            "\"\n"
            "    format \"raw\"\n"
            "}\n");
}

AlsaNoDevice::AlsaNoDevice() {
    install("pcm.!default { type hw card 63 device 0 }\n");
}

QByteArray KnownBytes(qsizetype n, quint32 seed) {
    QByteArray bytes(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; ++i) {
        quint32 x = quint32(i) * 2654435761u + seed;
        // The shifts bring high bits down into the byte kept: the low byte of the product alone
        // depends on i mod 256 and would repeat every 256 bytes.
        x ^= x >> 15;
        x *= 2246822519u;
        x ^= x >> 13;
        bytes[i] = char(x & 0xff);
    }
    return bytes;
}
