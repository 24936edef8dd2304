/*
 * Carries the recorder's commands to one capture and keeps what surrounds a take: the chosen
 * format, why a start failed, whether the take is saved. A take left by an earlier run, while
 * m_left holds it, stands in for the capture's, and the questions about its sound, size, start
 * time and rate answer from it first. A start goes through canStart, Open and Start, and gives up
 * the take held only once Open has succeeded. A save releases the device, writes a snapshot, lets
 * the journal go and then tries the file.
 */
#include "capture/wave_record.h"

#include "capture/recorder_formats.h"
#include "capture/take_file.h"
#include "platform/files/journal_file.h"

#include <QFile>

#include <cstdio>
#include <string>

namespace {
constexpr std::uint32_t bufferBytes = 4096;
const std::string stateFolderName = "tinglan-recorder";

bool CanRead(const std::string &path) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    std::fclose(file);
    return true;
}

// A code not listed becomes DeviceError, even MMSYSERR_NOERROR, so a failed start never reports
// None.
WaveRecord::StartFailure FailureOf(MMRESULT result) {
    switch (result) {
    case MMSYSERR_BADDEVICEID:
    case MMSYSERR_NODRIVER:
        return WaveRecord::StartFailure::NoDevice;
    case WAVERR_BADFORMAT:
        return WaveRecord::StartFailure::FormatRefused;
    case MMSYSERR_ALLOCATED:
        return WaveRecord::StartFailure::DeviceBusy;
    case MMSYSERR_NOMEM:
        return WaveRecord::StartFailure::NoMemory;
    default:
        return WaveRecord::StartFailure::DeviceError;
    }
}
} // namespace

WaveRecord::WaveRecord(QWidget *parent)
    : PlainComponent(parent) {
    // On the journal's thread: the signal goes to the window's. A call still queued when this
    // object goes is dropped with it.
    m_capture.Journal().SetGiveUpNotice([this] {
        QMetaObject::invokeMethod(this, &WaveRecord::journalGivenUp, Qt::QueuedConnection);
    });
    m_capture.SetDeviceChangeNotice([this] {
        QMetaObject::invokeMethod(this, &WaveRecord::deviceChanged, Qt::QueuedConnection);
    });
    m_capture.Journal().SetLowDiskNotice([this](std::uint64_t minutes, const std::string &folder) {
        // Converted here and captured by value: the posted call runs later, when the string behind
        // the reference may be gone.
        const QString where = QFile::decodeName(QByteArray::fromStdString(folder));
        QMetaObject::invokeMethod(
            this, [this, minutes, where] { emit diskSpaceLow(qint64(minutes), where); },
            Qt::QueuedConnection);
    });
}

WaveRecord::~WaveRecord() = default;

int WaveRecord::canStart() {
    m_startFailure = StartFailure::None;
    m_wave.SetFormat(m_channels, m_samplesPerSec, m_bitsPerSample);
    // Zero means the device takes the format; any other result is the reason it doesn't.
    if (const MMRESULT refused = m_device.QueryFormat(m_wave.GetFormat())) {
        m_startFailure = FailureOf(refused);
        return 0;
    }
    return 1;
}

int WaveRecord::start() {
    if (canStart() != 1)
        return 0;
    const WAVEFORMATEX format = m_wave.GetFormat();
    // Format, device and folder act on the next Open or Start, so they are set before both.
    m_capture.SetFormat(format);
    m_capture.SetDevice(m_device);
    m_capture.SetJournalFolder(journalFolder());
    // Open lets go of the device of a take still recording, but when it fails the take itself
    // stays held, with m_saved and m_left as they were.
    if (!m_capture.Open()) {
        m_startFailure = FailureOf(m_capture.GetLastResult());
        return 0;
    }
    m_saved = false; // the take held goes with the start
    // Dropped without calling remove, so the left take's journal stays on disk, unlike after
    // discardTake.
    m_left.reset();
    if (!m_capture.Start(bufferBytes)) {
        m_startFailure = FailureOf(m_capture.GetLastResult());
        return 0;
    }
    return 1;
}

int WaveRecord::isRecording() const {
    return m_capture.IsRecording() ? 1 : 0;
}

bool WaveRecord::isCapturing() const {
    return m_capture.IsCapturing();
}

bool WaveRecord::isPaused() const {
    return m_capture.IsPaused();
}

int WaveRecord::pause() {
    return m_capture.Pause() ? 1 : 0;
}

int WaveRecord::continueRecording() {
    return m_capture.Continue() ? 1 : 0;
}

int WaveRecord::stop() {
    return m_capture.Stop() ? 1 : 0;
}

// The sign is checked before the casts, since -1 as std::uint32_t would be 4294967295.
int WaveRecord::setFormat(int channels, int samplesPerSec, int bitsPerSample) {
    // A negative value, as a list without a selection gives, is refused with the rest.
    if (channels < 0 || samplesPerSec < 0 || bitsPerSample < 0 ||
        !recorder_formats::Takes(std::uint32_t(channels), std::uint32_t(samplesPerSec),
                                 std::uint32_t(bitsPerSample)))
        return 0;
    m_channels = channels;
    m_samplesPerSec = samplesPerSec;
    m_bitsPerSample = bitsPerSample;
    return 1;
}

int WaveRecord::getFormat(int *channels, int *samplesPerSec, int *bitsPerSample) const {
    if (channels)
        *channels = m_channels;
    if (samplesPerSec)
        *samplesPerSec = m_samplesPerSec;
    if (bitsPerSample)
        *bitsPerSample = m_bitsPerSample;
    return 1;
}

int WaveRecord::save(const QString &fileName, bool overwrite) {
    // Refused before saveWith closes the capture, so a take still recording goes on.
    if (!overwrite && CanRead(QFile::encodeName(fileName).toStdString()))
        return 0;
    const SaveOutcome outcome =
        saveWith(fileName, [](const CTakeSound &take, const std::string &path) {
            return SaveTake(take, path, SavedTypeOf(path));
        });
    // Both Stopped and NotReadBack give 0 here, though after NotReadBack a file has been written;
    // callers that must tell them apart use saveWith.
    return outcome == SaveOutcome::Saved ? 1 : 0;
}

WaveRecord::SaveOutcome WaveRecord::saveWith(const QString &fileName, const TakeWriter &write) {
    if (!holdsTake())
        return SaveOutcome::NoTake;
    // A take left from the last run holds no device.
    if (!m_left && !m_capture.Close())
        return SaveOutcome::NotReleased;
    const std::string path = QFile::encodeName(fileName).toStdString();
    // The snapshot is taken after Close, so it no longer grows. If write stops or throws,
    // takeSaved is not reached and the journal stays.
    if (!write(takeSound(), path))
        return SaveOutcome::Stopped;
    // takeSaved sets m_saved to true, so it must run before the read-back result is stored, or
    // that result would be overwritten.
    takeSaved();
    // A file that can't be read back is not taken for the take's home: closing still asks.
    m_saved = CanRead(path);
    return m_saved ? SaveOutcome::Saved : SaveOutcome::NotReadBack;
}

bool WaveRecord::hasUnsavedSound() {
    // A take is held from its start on, before any sound has arrived; the byte count keeps such an
    // empty one from counting as unsaved.
    return holdsTake() && !m_saved && takeBytes() > 0;
}

void WaveRecord::discardTake() {
    // Once m_left is reset, the questions about the take answer from the capture again.
    if (m_left) {
        m_left->remove();
        m_left.reset();
        return;
    }
    // Released first, so that no block reaches the journal after it has gone.
    m_capture.Close();
    m_capture.Journal().RemoveTake();
}

CTakeSound WaveRecord::takeSound() {
    return m_left ? m_left->sound : m_capture.TakeSound();
}

void WaveRecord::takeSaved() {
    // m_left stays set so that the take can be saved again; each further save calls remove once
    // more, so it must bear repeated calls.
    if (m_left)
        m_left->remove();
    else
        m_capture.Journal().RemoveTake();
    m_saved = true;
}

bool WaveRecord::lostSoundForWantOfMemory() const {
    return m_capture.LostSoundForWantOfMemory();
}

qint64 WaveRecord::bytePosition() {
    return m_capture.GetPosition();
}

JournalTrouble WaveRecord::journalTrouble() const {
    return m_capture.Journal().Trouble();
}

std::optional<FileError> WaveRecord::journalError() const {
    return m_capture.Journal().TroubleError();
}

std::string WaveRecord::journalFolder() {
    return StateFolder(stateFolderName);
}

bool WaveRecord::holdsTake() const {
    return m_left || m_capture.HasRecording();
}

qint64 WaveRecord::takeBytes() {
    if (m_left)
        return static_cast<qint64>(m_left->sound.Bytes());
    return static_cast<qint64>(m_capture.GetRecordedBytes());
}

QDateTime WaveRecord::takeStartedAt() const {
    if (m_left)
        return m_left->startedAt;
    // Without a take the capture's start time is 0, which would otherwise pass for a valid time at
    // the Unix epoch.
    return holdsTake() ? QDateTime::fromSecsSinceEpoch(m_capture.GetStartTime()) : QDateTime();
}

// Read from the take itself, as setFormat may have changed the stored format since it began. A
// 44100 Hz stereo 16-bit take gives 44100 * 2 * 2 = 176400.
int WaveRecord::takeByteRate() const {
    if (m_left)
        return static_cast<int>(m_left->sound.Format().nAvgBytesPerSec);
    return static_cast<int>(m_capture.GetRecordingFormat().nAvgBytesPerSec);
}

void WaveRecord::holdLeftTake(CTakeSound sound, const QDateTime &startedAt,
                              std::function<bool()> remove) {
    // Ends any capture before the left take hides it: from then on stop and pause still act on the
    // capture, while takeSound gives the left take.
    m_capture.Close();
    m_left = LeftTake{std::move(sound), startedAt, std::move(remove)};
    m_saved = false;
}

bool WaveRecord::deviceLost() const {
    return m_capture.DeviceLost();
}
