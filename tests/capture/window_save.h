// A take saved as the window saves it: through the recorder's saveWith, the snapshot written on a
// job's thread of its own (the job runner's BackgroundJob) as the type its name's ending says,
// while this thread waits. For the component's tests, which have no window.
#pragma once

#include "capture/take_file.h"
#include "capture/wave_record.h"
#include "platform/background_job.h"

#include <QString>

// 1 once saved and read back, else 0, as the recorder's save answers; a file that can't be
// written is the save's FileError, thrown here.
inline int SaveAsTheWindowDoes(WaveRecord &recorder, const QString &path) {
    const auto write = [](const CTakeSound &take, const std::string &native) {
        BackgroundJob job([&](const BackgroundJob::Progress &progress) {
            return SaveTake(take, native, SavedTypeOf(native), [&](std::uint64_t done) {
                return progress(take.Bytes() > 0 ? double(done) / double(take.Bytes()) : 1.0);
            });
        });
        return job.Finish();
    };
    return recorder.saveWith(path, write) == WaveRecord::SaveOutcome::Saved ? 1 : 0;
}
