// The journals that copies of the program no longer running have left behind: each read as far
// as it is whole, saved as a WAV of its whole frames, or removed.
//
// A journal's header may lag its data, since the data is flushed before the header. So only the
// header's format is taken from it; the frames are the file's whole frames past the header, never
// more than a WAV file can hold and never past the end of the file. One thread at a time.
#pragma once

#include "platform/wave_in/wave_format.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

class JournalFolder;
class JournalReader;

struct CLeftTake {
    std::string name;
    std::time_t startedAt = 0;
    WAVEFORMATEX format;
    std::uint32_t frames = 0;
    std::shared_ptr<JournalReader> file; // holds the journal's lock while it is looked at
};

class CLeftTakes {
public:
    // Looks through folder: journals a running copy holds are passed over; those that hold no
    // whole frame (empty, too short, not a WAV of a recorder's format, a symlink, a folder) are
    // removed quietly. A folder that is missing or can't be read holds none.
    explicit CLeftTakes(const std::string &folder);
    ~CLeftTakes();
    CLeftTakes(const CLeftTakes &) = delete;
    CLeftTakes &operator=(const CLeftTakes &) = delete;

    // Oldest first.
    const std::vector<CLeftTake> &Takes() const noexcept { return m_takes; }

    // Writes the take to path as a WAV of its format and whole frames, as safely as any save (a
    // new file put in place once whole). FileError when it can't; the journal stays.
    void Save(const CLeftTake &take, const std::string &path) const;
    // Removes the journal. False when it is still there.
    bool Remove(const CLeftTake &take) const;

private:
    std::unique_ptr<JournalFolder> m_folder;
    std::vector<CLeftTake> m_takes;
};

// The format of a journal's first bytes (size of them): true when they are a WAV header of a
// format the recorder records in.
bool ReadJournalHeader(const unsigned char *bytes, std::size_t size, WAVEFORMATEX &format);
