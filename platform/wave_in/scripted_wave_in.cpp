// The scripted wave-input device: a backend whose sources deliver only what a test pushes, and
// which fails the calls it is told to fail.
#include "platform/wave_in/scripted_wave_in.h"

#include "platform/wave_in/wave_in_source.h"
#include "platform/wave_in/wave_in_stream.h"

#include <array>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t callKinds = static_cast<std::size_t>(WaveInCall::GetPosition) + 1;

// A source that never reads anything: the test pushes sound through the stream itself. Wait runs
// on the driver thread, Wake on any; m_mutex guards m_woken.
class ScriptedSource final : public WaveInSource {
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

struct Failure {
    MMRESULT code = MMSYSERR_NOERROR;
    int skip = 0;
    bool always = false;
};

// Safe from any thread; m_mutex guards every field.
class ScriptedBackend final : public WaveInBackend {
public:
    std::uint32_t DeviceCount() override {
        std::lock_guard lock(m_mutex);
        return m_deviceCount;
    }

    MMRESULT Query(std::uint32_t deviceId, const WAVEFORMATEX &) override {
        return CheckDevice(deviceId);
    }

    MMRESULT OpenSource(std::uint32_t deviceId, const WAVEFORMATEX &,
                        std::unique_ptr<WaveInSource> &source) override {
        if (const MMRESULT bad = CheckDevice(deviceId))
            return bad;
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

ScriptedWaveIn::ScriptedWaveIn() {
    auto backend = std::make_shared<ScriptedBackend>();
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
