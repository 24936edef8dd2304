// The recorder component: keeps the chosen capture format and device (the default input device
// unless told), records from it into a take (its journal beside it), and hands the take over as a
// snapshot for a save, which writes it as any of the types take_file writes. Its commands answer 1
// for success and 0 for failure.
//
// Every command runs on the window's thread. The capture's driver thread reaches this object only
// to post deviceChanged to the window's thread; what it shares with the capture is guarded inside
// CWaveInCapture. The journal's thread
// reaches it only to post journalGivenUp and diskSpaceLow to the window's thread.
#pragma once

#include "capture/wave.h"
#include "capture/wave_in_capture.h"
#include "capture/wave_in_device.h"
#include "platform/forms/plain_component.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>
#include <string>

class WaveRecord : public PlainComponent {
    Q_OBJECT
public:
    // Why the last start did not begin a recording.
    enum class StartFailure {
        None,
        NoDevice,      // no input device, or no sound server to reach one through
        FormatRefused, // the device can't capture the stored format
        DeviceBusy,
        NoMemory,
        DeviceError, // the device failed in some other way
    };

    explicit WaveRecord(QWidget *parent = nullptr);
    // Ends any capture and releases the device; a recording not saved is lost.
    ~WaveRecord() override;

    // Whether the device takes the stored format now, as start asks it first, without opening
    // anything or touching the take held; startFailure says why not.
    int canStart();
    // Starts a new recording in the stored format, discarding the one held. Out of memory for
    // the capture's buffers is std::bad_alloc.
    int start();
    StartFailure startFailure() const { return m_startFailure; }
    // 1 while a take records or is paused, 0 otherwise: an int, as every command of the
    // recorder answers, where the questions of the window's own (isCapturing) answer with a bool.
    int isRecording() const;
    // Whether the take is taking sound now: started or continued, not paused, stopped or saved
    // since, and its device still there.
    bool isCapturing() const;
    // Whether the take is paused: a continue would go on with it.
    bool isPaused() const;
    int pause();
    int continueRecording();
    int stop();
    // Stores the format for the next start; only 1 or 2 channels, 8000, 11025, 22050, 44100 or
    // 48000 samples a second and 8 or 16 bits are taken, and only all three together.
    int setFormat(int channels, int samplesPerSec, int bitsPerSample);
    // The device of the next start, numbered as the wave-input layer numbered them last;
    // CWaveInDevice::defaultDevice for the one the desktop chooses at the start.
    void setDevice(int number) { m_device = CWaveInDevice(number); }
    int device() const { return m_device.GetNumber(); }
    // For a window nobody sees: the take's sound comes in fewer, longer deliveries, whole.
    void setUnhurried(bool unhurried) { m_capture.SetUnhurried(unhurried); }
    // The device the take records from now; false with no device held.
    bool recordedDevice(WAVEINCAPS &caps) const { return m_capture.GetStreamDevice(caps); }
    // Writes the stored format into each out-parameter given; always 1.
    int getFormat(int *channels, int *samplesPerSec, int *bitsPerSample) const;
    // Writes the take to a file by write(take, path), which answers whether it wrote it: true,
    // or false when it stopped (a user's 取消), leaving no file. The one way a take is saved.
    using TakeWriter = std::function<bool(const CTakeSound &take, const std::string &path)>;
    enum class SaveOutcome {
        Saved,
        NoTake,      // nothing ever started: no file touched
        NotReleased, // the device would not let go: no file written
        Stopped,     // write stopped: no file, the take still unsaved
        NotReadBack, // written, but the file can't be read afterwards
    };
    // Ends the capture and releases the device, writes the take's snapshot to fileName through
    // write (on the caller's thread or any other it hands it to), and once it is written takes the
    // file for the take's home (takeSaved). A file that can't be written is write's FileError.
    SaveOutcome saveWith(const QString &fileName, const TakeWriter &write);
    // saveWith, writing on this thread as the type fileName's ending names (SaveTake: FLAC, Opus,
    // MP3, or else WAV, RF64 past WAV's limit); an existing file is replaced only when overwrite
    // is set. 1 when saved and the file can be read afterwards, else 0.
    int save(const QString &fileName, bool overwrite);
    // The take as it stands, a snapshot that any thread may read or save while the window goes
    // on. End the capture first (stop) for a take that no longer grows.
    CTakeSound takeSound();
    // The take has a home in a saved file: its journal's name goes, so that it is not offered at
    // the next start; the take is still held (a second save writes the same file) until the next
    // start.
    void takeSaved();
    // Whether the recording has lost sound because memory ran out; cleared by start.
    bool lostSoundForWantOfMemory() const;
    // Bytes captured since the start or the last stop; -1 with no device held.
    qint64 bytePosition();

    // Whether a take is held: one has been started, if only with no sound yet.
    bool holdsTake() const;
    // Whether the take held has sound that no save has written: it has taken some since it began,
    // and has not been saved since (a saved take takes no more).
    bool hasUnsavedSound();
    // Ends the take and lets it go with its journal, which is not offered at the next start: the
    // user chose not to keep it. The sound stays in memory until the next start, as after a save.
    void discardTake();
    // The sound the take holds so far, in bytes of its own format (what a save would write, and
    // what the device is filling now); 0 with no take.
    qint64 takeBytes();
    // When the take held was begun; invalid with no take.
    QDateTime takeStartedAt() const;
    // The bytes per second of the take's own format; 0 with no take.
    int takeByteRate() const;
    // Holds a take left by an earlier run, its sound read from its journal, as the take held: it
    // plays and saves as a stopped take does, and a save or discardTake removes its journal
    // (through `remove`). The next start lets it go, its journal kept unless saved or discarded.
    void holdLeftTake(CTakeSound sound, const QDateTime &startedAt, std::function<bool()> remove);
    // Whether the take ended because its device went away; cleared by start.
    bool deviceLost() const;

    // Why the journal of the recording held has been given up; None while it is written, and
    // once the recording has been saved.
    JournalTrouble journalTrouble() const;
    std::optional<FileError> journalError() const;
    // The folder where the recordings' journals are kept; empty when the user has none.
    static std::string journalFolder();
    CWaveInCapture &capture() { return m_capture; }

signals:
    // The journal of the recording held has been given up; journalTrouble tells why.
    void journalGivenUp();
    // The journal's disk has room for little more of the take: about minutesLeft whole minutes
    // (0: less than one). folder is the journal's, on that disk.
    void diskSpaceLow(qint64 minutesLeft, const QString &folder);
    // The device under the take has changed: another one, or muted or unmuted (recordedDevice).
    void deviceChanged();

private:
    CWave m_wave; // the format of the recording started last
    CWaveInCapture m_capture;
    CWaveInDevice m_device;
    int m_channels = 1;
    int m_samplesPerSec = 8000;
    int m_bitsPerSample = 16;
    StartFailure m_startFailure = StartFailure::None;
    bool m_saved = false; // the take held has been written to a file
    // A take left by an earlier run, held in place of the capture's.
    struct LeftTake {
        CTakeSound sound;
        QDateTime startedAt;
        std::function<bool()> remove;
    };
    std::optional<LeftTake> m_left;
};
