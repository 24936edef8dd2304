// The scripted wave-input device: a backend whose sources deliver only what a test pushes, and
// which fails the calls it is told to fail.
#include "platform/wave_in/scripted_wave_in.h"

#include "platform/wave_in/backend_choice.h"
#include "platform/wave_in/wave_in_stream.h"

#include "platform/worker_thread.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t callKinds = static_cast<std::size_t>(WaveInCall::GetPosition) + 1;

// A source that never reads anything: the test pushes sound through the stream itself. Wait runs
// on the driver thread, Wake on any; m_mutex guards m_woken.
class ScriptedSource : public WaveInSource {
public:
    SourceStatus Start() override { return SourceStatus::Ok; }
    void Stop() override {}
    std::size_t Captured() override { return 0; }
    SourceStatus Read(std::byte *, std::size_t, std::size_t &got) override {
        got = 0;
        return SourceStatus::Ok;
    }
    SourceStatus Wait(bool) override {
        std::unique_lock lock(m_mutex);
        m_wake.wait(lock, [this] { return m_woken; });
        m_woken = false;
        return SourceStatus::Ok;
    }
    std::size_t ReadSize() const override { return 0; }
    void Wake() override {
        {
            std::lock_guard lock(m_mutex);
            m_woken = true;
        }
        m_wake.notify_one();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_woken = false; // guarded by m_mutex
};

class SharedSource;

// One thread that serves every source woken, in turn, as a sound server's event loop does. It
// holds m_serving while it serves, as such a loop holds its own lock, so that a source can leave
// once no turn of it is under way; Wake takes only m_mutex, so a turn may wake any source. Lock
// order: m_serving, then a stream's lock, then m_mutex. m_mutex guards m_woken and m_quit.
class ServingThread {
public:
    ServingThread() {
        if (!m_thread.Start([this] { Run(); }))
            throw std::bad_alloc();
    }
    ~ServingThread() {
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_changed.notify_all();
        m_thread.Join();
    }
    ServingThread(const ServingThread &) = delete;
    ServingThread &operator=(const ServingThread &) = delete;

    void Wake(SharedSource *source) {
        {
            std::lock_guard lock(m_mutex);
            if (std::find(m_woken.begin(), m_woken.end(), source) == m_woken.end())
                m_woken.push_back(source);
        }
        m_changed.notify_all();
    }

    // Once it returns, `source` is served no more.
    void Forget(SharedSource *source) {
        std::lock_guard serving(m_serving);
        std::lock_guard lock(m_mutex);
        std::erase(m_woken, source);
    }

    std::mutex &Serving() { return m_serving; }

private:
    void Run();

    std::mutex m_serving;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<SharedSource *> m_woken;
    bool m_quit = false;
    WorkerThread m_thread;
};

// A scripted source served by the backend's one thread.
class SharedSource final : public ScriptedSource {
public:
    explicit SharedSource(std::shared_ptr<ServingThread> thread)
        : m_thread(std::move(thread)) {}
    ~SharedSource() override { m_thread->Forget(this); }

    bool ServeFromOwnThread(Serve serve) override {
        std::lock_guard serving(m_thread->Serving());
        m_serve = std::move(serve);
        return true;
    }
    void Wake() override { m_thread->Wake(this); }

    // On the serving thread, m_serving held.
    void Turn() {
        if (m_serve)
            m_serve(SourceStatus::Ok);
    }

private:
    const std::shared_ptr<ServingThread> m_thread;
    Serve m_serve; // guarded by the thread's m_serving
};

void ServingThread::Run() {
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return m_quit || !m_woken.empty(); });
            if (m_quit)
                return;
        }
        std::lock_guard serving(m_serving);
        SharedSource *source = nullptr;
        {
            std::lock_guard lock(m_mutex);
            if (m_woken.empty())
                continue;
            source = m_woken.front();
            m_woken.pop_front();
        }
        source->Turn();
    }
}

struct Failure {
    MMRESULT code = MMSYSERR_NOERROR;
    int skip = 0;
    bool always = false;
};

// Safe from any thread; m_mutex guards every field but m_serving, which is fixed.
class ScriptedBackend final : public WaveInBackend {
public:
    explicit ScriptedBackend(std::shared_ptr<ServingThread> serving)
        : m_serving(std::move(serving)) {}

    std::uint32_t DeviceCount() override {
        std::lock_guard lock(m_mutex);
        return m_deviceCount;
    }

    MMRESULT DeviceCaps(std::uint32_t deviceId, WAVEINCAPS &caps) override {
        if (const MMRESULT bad = CheckDevice(deviceId))
            return bad;
        const std::uint32_t number = deviceId == WAVE_MAPPER ? 0 : deviceId;
        caps = WAVEINCAPS{};
        caps.szId = "scripted-" + std::to_string(number);
        caps.szPname = "Scripted " + std::to_string(number);
        return MMSYSERR_NOERROR;
    }

    MMRESULT Query(std::uint32_t deviceId, const WAVEFORMATEX &) override {
        return CheckDevice(deviceId);
    }

    MMRESULT OpenSource(std::uint32_t deviceId, const WAVEFORMATEX &,
                        std::unique_ptr<WaveInSource> &source) override {
        if (const MMRESULT bad = CheckDevice(deviceId))
            return bad;
        if (m_serving)
            source = std::make_unique<SharedSource>(m_serving);
        else
            source = std::make_unique<ScriptedSource>();
        return MMSYSERR_NOERROR;
    }

    MMRESULT Intercept(WaveInCall call) override {
        std::lock_guard lock(m_mutex);
        const auto kind = static_cast<std::size_t>(call);
        ++m_calls[kind];
        Failure &failure = m_failures[kind];
        if (failure.code == MMSYSERR_NOERROR)
            return MMSYSERR_NOERROR;
        if (failure.always)
            return failure.code;
        if (failure.skip > 0) {
            --failure.skip;
            return MMSYSERR_NOERROR;
        }
        return std::exchange(failure.code, MMSYSERR_NOERROR);
    }

    void Opened(const std::shared_ptr<WaveInStream> &stream) override {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_streams, [](const auto &weak) {
            const auto s = weak.lock();
            return !s || s->Closed();
        });
        m_streams.push_back(stream);
    }

    void SetDeviceCount(std::uint32_t count) {
        std::lock_guard lock(m_mutex);
        m_deviceCount = count;
    }

    void SetFailure(WaveInCall call, Failure failure) {
        std::lock_guard lock(m_mutex);
        m_failures[static_cast<std::size_t>(call)] = failure;
    }

    void ClearFailures() {
        std::lock_guard lock(m_mutex);
        m_failures = {};
    }

    int CallCount(WaveInCall call) const {
        std::lock_guard lock(m_mutex);
        return m_calls[static_cast<std::size_t>(call)];
    }

    // The most recently opened device that is still open, or null.
    std::shared_ptr<WaveInStream> Current() const {
        std::lock_guard lock(m_mutex);
        for (auto it = m_streams.rbegin(); it != m_streams.rend(); ++it) {
            if (auto stream = it->lock(); stream && !stream->Closed())
                return stream;
        }
        return nullptr;
    }

    std::vector<std::shared_ptr<WaveInStream>> OpenStreams() const {
        std::lock_guard lock(m_mutex);
        std::vector<std::shared_ptr<WaveInStream>> open;
        for (const auto &weak : m_streams) {
            if (auto stream = weak.lock(); stream && !stream->Closed())
                open.push_back(std::move(stream));
        }
        return open;
    }

private:
    MMRESULT CheckDevice(std::uint32_t deviceId) const {
        std::lock_guard lock(m_mutex);
        const bool known = deviceId == WAVE_MAPPER ? m_deviceCount > 0 : deviceId < m_deviceCount;
        return known ? MMSYSERR_NOERROR : MMSYSERR_BADDEVICEID;
    }

    const std::shared_ptr<ServingThread> m_serving; // null when each stream has its own thread
    mutable std::mutex m_mutex;
    std::uint32_t m_deviceCount = 1;
    std::array<Failure, callKinds> m_failures{};
    std::array<int, callKinds> m_calls{};
    std::vector<std::weak_ptr<WaveInStream>> m_streams;
};

// The one live instance's backend (one instance at a time).
std::mutex instanceMutex;
std::shared_ptr<ScriptedBackend> instance; // guarded by instanceMutex

std::shared_ptr<ScriptedBackend> Backend() {
    std::lock_guard lock(instanceMutex);
    return instance;
}

} // namespace

ScriptedWaveIn::ScriptedWaveIn(Driver driver) {
    auto backend = std::make_shared<ScriptedBackend>(
        driver == Driver::SharedThread ? std::make_shared<ServingThread>() : nullptr);
    {
        std::lock_guard lock(instanceMutex);
        instance = backend;
    }
    InstallWaveInBackend(std::move(backend));
}

ScriptedWaveIn::~ScriptedWaveIn() {
    InstallWaveInBackend(nullptr);
    std::lock_guard lock(instanceMutex);
    instance.reset();
}

void ScriptedWaveIn::SetDeviceCount(std::uint32_t count) {
    Backend()->SetDeviceCount(count);
}

void ScriptedWaveIn::Fail(Call call, MMRESULT code, int skip) {
    Backend()->SetFailure(call, {code, skip, false});
}

void ScriptedWaveIn::FailAlways(Call call, MMRESULT code) {
    Backend()->SetFailure(call, {code, 0, true});
}

void ScriptedWaveIn::ClearFailures() {
    Backend()->ClearFailures();
}

std::uint32_t ScriptedWaveIn::Deliver(std::uint32_t bytes, const void *data) {
    const auto stream = Backend()->Current();
    return stream ? stream->Push(data, bytes) : 0;
}

bool ScriptedWaveIn::HandBack() {
    const auto stream = Backend()->Current();
    return stream && stream->HandBackHead();
}

void ScriptedWaveIn::Disappear() {
    if (const auto stream = Backend()->Current())
        stream->Disappear();
}

void ScriptedWaveIn::Flush() {
    for (const auto &stream : Backend()->OpenStreams())
        stream->WaitDelivered();
}

std::size_t ScriptedWaveIn::QueuedBuffers() const {
    const auto stream = Backend()->Current();
    return stream ? stream->QueuedBuffers() : 0;
}

bool ScriptedWaveIn::Running() const {
    const auto stream = Backend()->Current();
    return stream && stream->Running();
}

int ScriptedWaveIn::OpenDevices() const {
    return static_cast<int>(Backend()->OpenStreams().size());
}

int ScriptedWaveIn::CallCount(Call call) const {
    return Backend()->CallCount(call);
}
