/*
 * Reads and writes the device choice and the sound format as an INI file, with the same five keys
 * on both sides. Loading takes the stored values only if the three format numbers form a
 * combination that recorder_formats::Takes accepts; otherwise the caller gets defaults, with kept
 * left false. Both directions ask filePath() for the location, so they agree as long as the
 * environment does.
 */
#include "app/recorder_settings.h"

#include "capture/recorder_formats.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>

namespace {
const QString deviceIdKey = QStringLiteral("device/id");
const QString deviceNameKey = QStringLiteral("device/name");
const QString channelsKey = QStringLiteral("format/channels");
const QString samplesPerSecKey = QStringLiteral("format/samplesPerSec");
const QString bitsPerSampleKey = QStringLiteral("format/bitsPerSample");

// A number kept, or -1 for one missing or not a number.
int NumberOf(const QSettings &settings, const QString &key) {
    bool ok = false;
    const int value = settings.value(key).toInt(&ok);
    return ok ? value : -1;
}
} // namespace

QString RecorderSettings::filePath() {
    // Asked every time rather than through QSettings' own path, which is fixed at its first use.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/tinglan-recorder/tinglan-recorder.conf");
}

RecorderSettings RecorderSettings::load() {
    const QString path = filePath();
    RecorderSettings kept;
    bool sound = false;
    {
        // The block ends this QSettings before the file may be removed and written again below.
        const QSettings settings(path, QSettings::IniFormat);
        if (settings.status() == QSettings::NoError) {
            kept.deviceId = settings.value(deviceIdKey).toString();
            kept.deviceName = settings.value(deviceNameKey).toString();
            kept.channels = NumberOf(settings, channelsKey);
            kept.samplesPerSec = NumberOf(settings, samplesPerSecKey);
            kept.bitsPerSample = NumberOf(settings, bitsPerSampleKey);
            // The signs are checked before the casts: a missing number is -1, which as
            // std::uint32_t would become 4294967295.
            sound = kept.channels >= 0 && kept.samplesPerSec >= 0 && kept.bitsPerSample >= 0 &&
                    recorder_formats::Takes(std::uint32_t(kept.channels),
                                            std::uint32_t(kept.samplesPerSec),
                                            std::uint32_t(kept.bitsPerSample));
        }
    }
    // With no file the numbers came back as -1 too, so this test keeps a first run from being
    // handled as damage; nothing is written.
    if (!QFile::exists(path))
        return RecorderSettings{};
    if (sound) {
        kept.kept = true;
        return kept;
    }
    // A damaged file is not mended in place: QSettings leaves a file it could not read alone.
    QFile::remove(path);
    // One bad format number also drops the stored device, since the whole file is replaced.
    const RecorderSettings defaults;
    defaults.Save();
    return defaults;
}

// The kept flag is not stored; load() sets it itself after a good read.
void RecorderSettings::Save() const {
    const QString path = filePath();
    QDir().mkpath(QFileInfo(path).path());
    QSettings settings(path, QSettings::IniFormat);
    settings.setValue(deviceIdKey, deviceId);
    settings.setValue(deviceNameKey, deviceName);
    settings.setValue(channelsKey, channels);
    settings.setValue(samplesPerSecKey, samplesPerSec);
    settings.setValue(bitsPerSampleKey, bitsPerSample);
    settings.sync();
}
