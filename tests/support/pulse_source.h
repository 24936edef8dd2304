// The test run's private sound server, PulseAudio or PipeWire (tests/run_suite.sh starts it): a
// real-time source. A test plays known sound into its null sink and captures the sink's monitor,
// which is the default capture source. Start the playback before the capture: a stream that
// starts while the monitor is captured loses its first tenth of a second.
#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace PulseSource {

// True inside a test run whose sound server answers now.
bool Available();

// Which server the run has: "pulseaudio" or "pipewire".
QString ServerName();

// Starts, stops or kills the run's server (tests/sound_server.sh); true when that worked.
bool ControlServer(const char *command);

// A stereo 16-bit WAV image: the left channel a sine of `hz` at half of full scale, the right
// channel the frame number n mod 65536 as a signed 16-bit sample, so every lost, repeated or
// foreign frame shows.
QByteArray FrameCountingWav(int rate, double seconds, double hz = 440.0);
// The same sine on both channels, as a tone played to a microphone gives it: what a capture
// mixed down to mono keeps whole.
QByteArray ToneWav(int rate, double seconds, double hz = 440.0);

// A place where the right channel of interleaved stereo 16-bit samples does not follow the frame
// before it by one (mod 65536), counted from the first frame that is not silent (a server may give
// a few silent frames before the playback's first): the frame it is at, the count before it, and
// the count where it goes on again, none where it does not before the end. Silence, or frames
// whose count channel is garbled, in between are part of the break.
// On PipeWire, a run of silence of at most a quantum in place of as many frames of sound is not
// a break: its pulse server does that now and then on a loaded machine, for every client alike
// (parec too), and a capture that lost sound would skip the count, not fill it in with silence.
// Nor are up to four of its graph's quanta lost, or given with no count in them, where a quantum
// of the playback starts: its graph misses cycles for one record stream at a time so on a loaded
// machine.
struct Break {
    std::size_t at = 0;
    std::uint16_t before = 0;
    std::optional<std::uint16_t> after;
    std::size_t offCount = 0;     // frames from `at` on that do not carry the count
    std::size_t silentFrames = 0; // how many of those are silent
};
std::vector<Break> BreaksOf(const std::int16_t *stereoFrames, std::size_t frameCount);

// The breaks of a capture that the witness (Playback::witnessed) does not have too: a break that
// another client of the server got at the same place in the count is the server's, not the
// capture's (a graph or a player kept from the processor for a moment on a loaded machine).
std::vector<Break> BreaksBeyond(const std::int16_t *stereoFrames, std::size_t frameCount,
                                const QByteArray &witnessed);
int CountBreaks(const std::int16_t *stereoFrames, std::size_t frameCount,
                const QByteArray &witnessed);

// The first few breaks, for a failure's message.
QByteArray Describe(const std::vector<Break> &breaks);

// The length of such a run of silence starting at frame `at`, or 0.
std::size_t ServerSilenceAt(const std::int16_t *stereoFrames, std::size_t frameCount,
                            std::size_t at);

// The breaks of a take that was paused now and then, each pause for a tenth of a second or more:
// the long gaps, and the other breaks. On PipeWire, whose pulse server may drop a quantum within
// two quanta after a corked stream resumes, such a loss belongs to its pause; other breaks that the
// witness has too are the server's.
struct PauseBreaks {
    int pauses = 0;
    int others = 0;
};
PauseBreaks CountPauseBreaks(const std::int16_t *stereoFrames, std::size_t frameCount, int rate,
                             const QByteArray &witnessed);

// The longest run of silence taken for the server's: a quantum of a desktop's PipeWire, in frames.
constexpr std::size_t quantumFrames = 1024;
// The quantum of the test run's own PipeWire (tests/sound_server.sh).
constexpr std::size_t graphQuantumFrames = 512;

// A capture stream as the sound server lists it (`pactl list source-outputs`).
struct CaptureStream {
    int index = -1;      // the server's number for it
    int objectId = -1;   // on PipeWire, its node's number in the graph
    bool corked = false; // held, but the server puts no sound into it
    QString sampleSpec;  // as the server tells it: "s16le 1ch 11025Hz"
};
// The capture streams of process `pid` that the server has now.
QList<CaptureStream> CaptureStreamsOf(qint64 pid);
// How many of them are running, not corked.
int RunningCaptureStreamsOf(qint64 pid);
// Ends a capture stream from the server's side, as a mixer's kill does (PulseAudio's pacmd, or
// PipeWire's pw-cli destroying its node); true when the server took the command.
bool KillCaptureStream(const CaptureStream &stream);

// How fast the server delivers sound, in frames per second of the wall clock: a loaded machine's
// PipeWire graph misses cycles and runs slow, and a capture can hold no more than the server gave
// meanwhile. Fitted over the witness's progress, sampled often while a capture runs: one sample
// lags by up to a fragment of the witness, and more when it is kept from the processor; the line
// through many does not.
class ServerPace {
public:
    void sample(qint64 elapsedMs, qint64 witnessedFrames);
    double framesPerSecond() const; // 0 with fewer than two samples, or none apart in time
    int samples() const { return int(m_points.size()); }

private:
    std::vector<std::pair<double, double>> m_points; // seconds, frames
};

// Plays a WAV image into the null sink until destroyed or done. Once the sound is heard, a witness
// captures the monitor beside the test's own capture, as another client of the server would: the
// server's own recording tool, in the sound's format.
class Playback {
public:
    explicit Playback(const QByteArray &wav);
    ~Playback();
    bool waitStarted(); // true once the stream is audible on the monitor
    bool waitFinished(int msecs);
    // What the witness has captured, interleaved stereo 16-bit frames, up to half a second past
    // the moment of the call (less if the witness has ended, with its server).
    QByteArray witnessed();
    // How many frames the witness has received so far, without waiting.
    qint64 witnessedFrames() const;

private:
    QTemporaryDir m_dir;
    QProcess m_player;
    QProcess m_witness;
    int m_rate = 0;
};

// The server's own recorder on the default source (the null sink's monitor), in stereo 16-bit at
// `rate`, for what a player of ours gives the sink: start it before the player, since a stream that
// starts while the monitor is recorded loses its first tenth of a second.
class MonitorRecording {
public:
    explicit MonitorRecording(int rate);
    ~MonitorRecording();
    bool started();
    // Ends the recording: everything heard, interleaved stereo 16-bit frames.
    std::vector<std::int16_t> end();

private:
    QTemporaryDir m_dir;
    QProcess m_recorder;
};

// The breaks of what a monitor heard (BreaksOf), the silence after the last frame left out.
std::vector<Break> BreaksHeard(const std::vector<std::int16_t> &samples);

} // namespace PulseSource
