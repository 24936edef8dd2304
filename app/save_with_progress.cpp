// The save of a take's sound through the job runner: what is written, and where, in the dialog.
#include "app/save_with_progress.h"

#include "app/take_file_types.h"
#include "platform/forms/job_runner.h"

#include <QDir>
#include <QFile>

namespace {
const QString savingTitle = QStringLiteral("保存录音");
const QString savingText = QStringLiteral("正在把录音保存为 %1 文件：\n%2");
} // namespace

bool SaveWithProgress(QWidget *window, const CTakeSound &sound, const QString &path) {
    const std::string native = QFile::encodeName(path).toStdString();
    const TakeFileType type = SavedTypeOf(native);
    // The job has its own copy of the snapshot, which the window may let go of meanwhile.
    const Job job = [sound, native, type](const JobProgress &progress) {
        const double whole = double(sound.Bytes());
        return SaveTake(sound, native, type, [&](std::uint64_t done) {
            return progress(whole > 0 ? double(done) / whole : 1.0);
        });
    };
    return RunJob(window, savingTitle,
                  savingText.arg(TypeNameOf(type), QDir::toNativeSeparators(path)),
                  job) == JobOutcome::Done;
}
