#include "tests/support/pulse_source.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace PulseSource {

bool Available() {
    if (!qEnvironmentVariableIsSet("TINGLAN_TEST_PULSE"))
        return false;
    QProcess pactl;
    pactl.setStandardOutputFile(QProcess::nullDevice());
    pactl.setStandardErrorFile(QProcess::nullDevice());
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("info")});
    return pactl.waitForFinished(10000) && pactl.exitStatus() == QProcess::NormalExit &&
           pactl.exitCode() == 0;
}

QString ServerName() {
    const QString name = qEnvironmentVariable("TINGLAN_SOUND_SERVER");
    return name.isEmpty() ? QStringLiteral("pulseaudio") : name;
}

bool ControlServer(const char *command) {
    // The server keeps the run's own settings folder, not the one this test program has for the
    // recorder's settings (support/private_state.cpp): it finds its configuration there.
    QProcess script;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (const QString run = qEnvironmentVariable("TINGLAN_RUN_CONFIG_HOME"); !run.isEmpty())
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), run);
    script.setProcessEnvironment(environment);
    script.setProcessChannelMode(QProcess::ForwardedChannels);
    script.start(QStringLiteral(TINGLAN_TESTS_DIR "/sound_server.sh"),
                 {QString::fromLatin1(command)});
    return script.waitForFinished(60000) && script.exitStatus() == QProcess::NormalExit &&
           script.exitCode() == 0;
}

namespace {

// A stereo 16-bit WAV image of `seconds`, frame n's two samples given by `frame`.
template <class Frame> QByteArray StereoWav(int rate, double seconds, Frame frame) {
    const auto frames = static_cast<quint32>(std::lround(rate * seconds));
    const quint32 dataSize = frames * 4;
    QByteArray wav(44 + qsizetype(dataSize), Qt::Uninitialized);
    auto *p = reinterpret_cast<uchar *>(wav.data());
    memcpy(p, "RIFF", 4);
    qToLittleEndian<quint32>(dataSize + 36, p + 4);
    memcpy(p + 8, "WAVEfmt ", 8);
    qToLittleEndian<quint32>(16, p + 16);
    qToLittleEndian<quint16>(1, p + 20);
    qToLittleEndian<quint16>(2, p + 22);
    qToLittleEndian<quint32>(rate, p + 24);
    qToLittleEndian<quint32>(rate * 4, p + 28);
    qToLittleEndian<quint16>(4, p + 32);
    qToLittleEndian<quint16>(16, p + 34);
    memcpy(p + 36, "data", 4);
    qToLittleEndian<quint32>(dataSize, p + 40);
    for (quint32 n = 0; n < frames; ++n) {
        const auto [left, right] = frame(n);
        qToLittleEndian<qint16>(left, p + 44 + 4 * n);
        qToLittleEndian<qint16>(right, p + 46 + 4 * n);
    }
    return wav;
}

qint16 SineAt(quint32 n, int rate, double hz) {
    return qint16(std::lround(std::sin(2.0 * M_PI * hz * n / rate) * 16383.0));
}

} // namespace

QByteArray FrameCountingWav(int rate, double seconds, double hz) {
    return StereoWav(rate, seconds, [rate, hz](quint32 n) {
        return std::pair{SineAt(n, rate, hz), qint16(quint16(n & 0xffff))};
    });
}

QByteArray ToneWav(int rate, double seconds, double hz) {
    return StereoWav(rate, seconds, [rate, hz](quint32 n) {
        const qint16 s = SineAt(n, rate, hz);
        return std::pair{s, s};
    });
}

std::size_t ServerSilenceAt(const std::int16_t *stereoFrames, std::size_t frameCount,
                            std::size_t at) {
    if (at == 0 || ServerName() != QLatin1String("pipewire"))
        return 0;
    std::size_t end = at;
    while (end < frameCount && end - at <= quantumFrames && stereoFrames[2 * end] == 0 &&
           stereoFrames[2 * end + 1] == 0)
        ++end;
    if (end == at || end == frameCount || end - at > quantumFrames)
        return 0;
    const auto before = static_cast<quint16>(stereoFrames[2 * (at - 1) + 1]);
    const auto after = static_cast<quint16>(stereoFrames[2 * end + 1]);
    if (after != quint16(before + (end - at) + 1))
        return 0;
    qInfo("the server gave %zu frames of silence in place of sound at frame %zu", end - at, at);
    return end - at;
}

namespace {

bool Silent(const std::int16_t *stereoFrames, std::size_t n) {
    return stereoFrames[2 * n] == 0 && stereoFrames[2 * n + 1] == 0;
}

// The break at frame `at` as one: from it to the first frame that carries the count on (not
// silent, and the next frame follows it), so that a run of silence, or of frames whose count
// channel is garbled, is one break and not one a frame.
Break BreakAt(const std::int16_t *stereoFrames, std::size_t frameCount, std::size_t at,
              std::uint16_t before) {
    const auto count = [stereoFrames](std::size_t n) {
        return static_cast<std::uint16_t>(stereoFrames[2 * n + 1]);
    };
    std::size_t resumed = at;
    while (resumed < frameCount &&
           (Silent(stereoFrames, resumed) ||
            (resumed + 1 < frameCount && std::uint16_t(count(resumed) + 1) != count(resumed + 1))))
        ++resumed;
    Break found{at, before, std::nullopt, resumed - at, 0};
    if (resumed < frameCount)
        found.after = count(resumed);
    for (std::size_t n = at; n < resumed; ++n)
        found.silentFrames += Silent(stereoFrames, n) ? 1 : 0;
    return found;
}

// On PipeWire, whole quanta of its graph lost, or given with no count in them (silence, or the
// sound garbled), starting where a quantum of the playback starts: each record stream of the
// server is a node of the graph, which on a loaded machine misses a cycle now and then, one
// stream at a time (the witness, a client that reads a tenth of a second at a time, has as many
// as the capture has). A capture that lost sound itself would lose it by its own reads, not by the
// graph's quanta. Up to four quanta (46 ms); a capture that ends within such a run is taken to
// end in it. Gives the frame where the count goes on again, or none.
std::optional<std::size_t> ServerQuantaAt(const std::int16_t *stereoFrames, std::size_t frameCount,
                                          std::size_t at) {
    if (ServerName() != QLatin1String("pipewire"))
        return std::nullopt;
    constexpr std::size_t quantum = graphQuantumFrames;
    constexpr std::size_t most = 4 * quantum;
    // Silence that begins where the count comes round to 0 looks, at its first frame, like the
    // count going on.
    std::size_t start = at;
    while (start > 1 && Silent(stereoFrames, start - 1))
        --start;
    if (start == 0)
        return std::nullopt;
    const auto before = static_cast<std::uint16_t>(stereoFrames[2 * (start - 1) + 1]);
    const Break found = BreakAt(stereoFrames, frameCount, start, before);
    if ((before + 1) % quantum != 0 || found.offCount > most)
        return std::nullopt;
    if (!found.after) {
        qInfo("the capture ended %zu frames into a quantum the server's graph gave with no count "
              "in it, at frame %zu",
              found.offCount, start);
        return frameCount;
    }
    const std::size_t missing = std::uint16_t(*found.after - before - 1);
    if (found.offCount % quantum != 0 || missing % quantum != 0 || missing > most ||
        found.offCount + missing == 0)
        return std::nullopt;
    qInfo("the server's graph missed %zu frames and gave %zu with no count in them (%zu silent) at "
          "frame %zu",
          missing, found.offCount, found.silentFrames, start);
    return start + found.offCount;
}

// Calls onBreak(n, before) for each frame n, from the first frame that is not silent on, whose
// count does not follow the count `before` of the frame before it, passing over silence that the
// server put in place of sound and the quanta its graph missed; onBreak returns the frame after
// which to go on looking.
template <typename OnBreak>
void ForEachBreak(const std::int16_t *stereoFrames, std::size_t frameCount, OnBreak onBreak) {
    std::size_t first = 0;
    while (first < frameCount && stereoFrames[2 * first] == 0 && stereoFrames[2 * first + 1] == 0)
        ++first;
    for (std::size_t n = first + 1; n < frameCount; ++n) {
        const auto before = static_cast<quint16>(stereoFrames[2 * (n - 1) + 1]);
        const auto now = static_cast<quint16>(stereoFrames[2 * n + 1]);
        if (quint16(before + 1) == now)
            continue;
        if (const std::size_t silence = ServerSilenceAt(stereoFrames, frameCount, n))
            n += silence; // the frame after the silence follows the one before it
        else if (const std::optional<std::size_t> resumed =
                     ServerQuantaAt(stereoFrames, frameCount, n))
            n = *resumed;
        else
            n = onBreak(n, before);
    }
}

} // namespace

std::vector<Break> BreaksOf(const std::int16_t *stereoFrames, std::size_t frameCount) {
    std::vector<Break> breaks;
    ForEachBreak(stereoFrames, frameCount, [&](std::size_t n, quint16 before) {
        const Break found = BreakAt(stereoFrames, frameCount, n, before);
        breaks.push_back(found);
        return n + found.offCount;
    });
    return breaks;
}

namespace {

// Whether the witness had the same break: the same count before it, and the same count after it
// unless the capture ended in the silence.
bool Witnessed(const Break &mine, const std::vector<Break> &witness) {
    return std::any_of(witness.begin(), witness.end(), [&mine](const Break &theirs) {
        return theirs.before == mine.before && (!mine.after || theirs.after == mine.after);
    });
}

std::vector<Break> BreaksOfWitness(const QByteArray &stereo16) {
    return BreaksOf(reinterpret_cast<const std::int16_t *>(stereo16.constData()),
                    std::size_t(stereo16.size()) / 4);
}

} // namespace

std::vector<Break> BreaksBeyond(const std::int16_t *stereoFrames, std::size_t frameCount,
                                const QByteArray &witnessed) {
    const std::vector<Break> witness = BreaksOfWitness(witnessed);
    std::vector<Break> beyond;
    for (const Break &mine : BreaksOf(stereoFrames, frameCount)) {
        if (Witnessed(mine, witness))
            qInfo("the witness has the break at frame %zu too (%u then %u): the server's", mine.at,
                  unsigned(mine.before), unsigned(mine.after.value_or(0)));
        else
            beyond.push_back(mine);
    }
    return beyond;
}

int CountBreaks(const std::int16_t *stereoFrames, std::size_t frameCount,
                const QByteArray &witnessed) {
    const std::vector<Break> beyond = BreaksBeyond(stereoFrames, frameCount, witnessed);
    if (!beyond.empty()) {
        qInfo("%s", Describe(beyond).constData());
        qInfo("the witness: %s", Describe(BreaksOfWitness(witnessed)).constData());
    }
    return int(beyond.size());
}

QByteArray Describe(const std::vector<Break> &breaks) {
    QByteArray told = QByteArray::number(qulonglong(breaks.size())) + " breaks";
    for (std::size_t i = 0; i < breaks.size() && i < 5; ++i) {
        const Break &b = breaks[i];
        told += (i == 0 ? ": " : "; ") + QByteArray("at frame ") +
                QByteArray::number(qulonglong(b.at)) + ", " + QByteArray::number(b.before) +
                " then ";
        if (b.offCount > 0)
            told += QByteArray::number(qulonglong(b.offCount)) + " frames off the count (" +
                    QByteArray::number(qulonglong(b.silentFrames)) + " silent) then ";
        told += b.after ? QByteArray::number(*b.after) : QByteArray("the end");
    }
    return told;
}

PauseBreaks CountPauseBreaks(const std::int16_t *stereoFrames, std::size_t frameCount, int rate,
                             const QByteArray &witnessed) {
    const std::vector<Break> witness = BreaksOfWitness(witnessed);
    const auto pauseGap = static_cast<std::uint16_t>(rate / 10);
    const bool pipewire = ServerName() == QLatin1String("pipewire");
    PauseBreaks found;
    std::size_t lastPause = 0;
    ForEachBreak(stereoFrames, frameCount, [&](std::size_t n, quint16 before) {
        // A stream connected anew at a start begins on PipeWire with up to a quantum of silence.
        std::size_t silent = 0;
        while (pipewire && n + silent < frameCount && silent <= quantumFrames &&
               stereoFrames[2 * (n + silent)] == 0 && stereoFrames[2 * (n + silent) + 1] == 0)
            ++silent;
        const std::size_t resumed = silent <= quantumFrames ? n + silent : n;
        const auto skipped =
            resumed < frameCount
                ? static_cast<quint16>(static_cast<quint16>(stereoFrames[2 * resumed + 1]) -
                                       before - 1)
                : quint16(0);
        if (skipped >= pauseGap) {
            ++found.pauses;
            lastPause = n;
            return resumed;
        }
        if (pipewire && found.pauses > 0 && n - lastPause <= 2 * quantumFrames && skipped > 0 &&
            skipped <= quantumFrames) {
            qInfo("the server dropped %u frames as the stream resumed, at frame %zu (%zu after the "
                  "pause)",
                  unsigned(skipped), n, n - lastPause);
            return n;
        }
        const Break mine = BreakAt(stereoFrames, frameCount, n, before);
        if (Witnessed(mine, witness)) {
            qInfo("the witness has the break at frame %zu too: the server's", n);
        } else {
            qInfo("%s", Describe({mine}).constData());
            ++found.others;
        }
        return n + mine.offCount;
    });
    if (found.others > 0)
        qInfo("the witness: %s", Describe(witness).constData());
    return found;
}

QList<CaptureStream> CaptureStreamsOf(qint64 pid) {
    QProcess list;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C")); // the field names as read
    list.setProcessEnvironment(environment);
    list.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("source-outputs")});
    list.waitForFinished(5000);
    const QString owner = QStringLiteral("application.process.id = \"%1\"").arg(pid);
    QList<CaptureStream> streams;
    const QStringList blocks =
        QString::fromUtf8(list.readAllStandardOutput()).split(QStringLiteral("Source Output #"));
    for (const QString &block : blocks) {
        if (!block.contains(owner))
            continue;
        CaptureStream stream;
        stream.index = block.section(u'\n', 0, 0).trimmed().toInt();
        const QString specField = QStringLiteral("Sample Specification: ");
        const QString objectField = QStringLiteral("object.id = \"");
        for (const QString &line : block.split(u'\n')) {
            const QString field = line.trimmed();
            if (field.startsWith(objectField))
                stream.objectId = field.mid(objectField.size()).chopped(1).toInt();
            if (field == QLatin1String("Corked: yes"))
                stream.corked = true;
            if (field.startsWith(specField))
                stream.sampleSpec = field.mid(specField.size());
        }
        streams << stream;
    }
    return streams;
}

bool KillCaptureStream(const CaptureStream &stream) {
    if (ServerName() == QLatin1String("pipewire"))
        return stream.objectId >= 0 &&
               QProcess::execute(QStringLiteral("pw-cli"), {QStringLiteral("destroy"),
                                                            QString::number(stream.objectId)}) == 0;
    return QProcess::execute(QStringLiteral("pacmd"), {QStringLiteral("kill-source-output"),
                                                       QString::number(stream.index)}) == 0;
}

int RunningCaptureStreamsOf(qint64 pid) {
    int running = 0;
    for (const CaptureStream &stream : CaptureStreamsOf(pid))
        running += stream.corked ? 0 : 1;
    return running;
}

Playback::Playback(const QByteArray &wav) {
    const QString path = m_dir.filePath(QStringLiteral("source.wav"));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(wav);
        file.close();
    }
    if (wav.size() >= 28)
        m_rate = int(qFromLittleEndian<quint32>(wav.constData() + 24));
    // Two seconds buffered in the server, as PulseAudio gives by default and PipeWire does not: a
    // player kept from the processor by a loaded machine must not run dry and leave silence.
    m_player.start(QStringLiteral("paplay"), {QStringLiteral("--latency-msec=2000"), path});
}

Playback::~Playback() {
    for (QProcess *process : {&m_witness, &m_player}) {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(3000);
        }
    }
}

bool Playback::waitStarted() {
    if (!m_player.waitForStarted(5000))
        return false;
    // The sink input shows once the stream is connected; give it a little more to be heard.
    for (int i = 0; i < 100; ++i) {
        QProcess list;
        list.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"),
                                             QStringLiteral("sink-inputs")});
        list.waitForFinished(3000);
        if (!list.readAllStandardOutput().trimmed().isEmpty()) {
            QThread::msleep(200);
            // A tenth of a second's fragments: the witness keeps up closely, and the server holds
            // seconds for it should it fall behind.
            m_witness.setStandardOutputFile(m_dir.filePath(QStringLiteral("witness.raw")));
            m_witness.start(QStringLiteral("parec"),
                            {QStringLiteral("--raw"), QStringLiteral("--format=s16le"),
                             QStringLiteral("--channels=2"),
                             QStringLiteral("--rate=%1").arg(m_rate),
                             QStringLiteral("--latency-msec=100")});
            return m_witness.waitForStarted(5000);
        }
        QThread::msleep(50);
    }
    return false;
}

bool Playback::waitFinished(int msecs) {
    return m_player.waitForFinished(msecs);
}

QByteArray Playback::witnessed() {
    const QString path = m_dir.filePath(QStringLiteral("witness.raw"));
    const qint64 wanted = QFileInfo(path).size() + qint64(m_rate) * 4 / 2;
    QElapsedTimer waited;
    waited.start();
    while (QFileInfo(path).size() < wanted && !waited.hasExpired(3000)) {
        if (m_witness.state() == QProcess::NotRunning || m_witness.waitForFinished(20))
            break; // ended with its server
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray frames = file.readAll();
    frames.truncate(frames.size() / 4 * 4);
    return frames;
}

qint64 Playback::witnessedFrames() const {
    return QFileInfo(m_dir.filePath(QStringLiteral("witness.raw"))).size() / 4;
}

void ServerPace::sample(qint64 elapsedMs, qint64 witnessedFrames) {
    m_points.emplace_back(double(elapsedMs) / 1000.0, double(witnessedFrames));
}

double ServerPace::framesPerSecond() const {
    // The least-squares slope.
    const auto n = double(m_points.size());
    if (n < 2)
        return 0;
    double meanT = 0, meanF = 0;
    for (const auto &[t, f] : m_points) {
        meanT += t / n;
        meanF += f / n;
    }
    double covariance = 0, variance = 0;
    for (const auto &[t, f] : m_points) {
        covariance += (t - meanT) * (f - meanF);
        variance += (t - meanT) * (t - meanT);
    }
    return variance > 0 ? covariance / variance : 0;
}

MonitorRecording::MonitorRecording(int rate) {
    m_recorder.setStandardOutputFile(m_dir.filePath(QStringLiteral("heard.raw")));
    m_recorder.start(QStringLiteral("parec"),
                     {QStringLiteral("--raw"), QStringLiteral("--format=s16le"),
                      QStringLiteral("--channels=2"), QStringLiteral("--rate=%1").arg(rate),
                      QStringLiteral("--latency-msec=100")});
}

MonitorRecording::~MonitorRecording() {
    end();
}

bool MonitorRecording::started() {
    return m_recorder.waitForStarted(5000);
}

std::vector<std::int16_t> MonitorRecording::end() {
    if (m_recorder.state() != QProcess::NotRunning) {
        m_recorder.terminate();
        if (!m_recorder.waitForFinished(3000))
            m_recorder.kill();
        m_recorder.waitForFinished(3000);
    }
    QFile file(m_dir.filePath(QStringLiteral("heard.raw")));
    std::vector<std::int16_t> samples;
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        samples.resize(std::size_t(bytes.size()) / 4 * 2);
        std::memcpy(samples.data(), bytes.constData(), samples.size() * 2);
    }
    return samples;
}

std::vector<Break> BreaksHeard(const std::vector<std::int16_t> &samples) {
    const std::size_t frames = samples.size() / 2;
    std::vector<Break> breaks = BreaksOf(samples.data(), frames);
    if (!breaks.empty() && !breaks.back().after &&
        breaks.back().offCount == frames - breaks.back().at)
        breaks.pop_back();
    return breaks;
}

} // namespace PulseSource
