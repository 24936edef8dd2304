// The journals that copies of the program no longer running have left behind: each read as far
// as it can be trusted, saved as a WAV (RF64 past WAV's limit) of its whole frames, or removed.
//
// What a journal is trusted with depends on whether the machine has been restarted since it was
// written, which its name tells (the boot it was written in). A journal of the running boot is
// read to its last whole frame: its process ended, but the kernel still holds everything it wrote.
// One of an earlier boot, after a power cut or a crash of the system, is read only as far as its
// header counts: the data are flushed before the header that counts them, so only that much is
// known to be on the disk, and what lies past it may be anything. A journal whose name records no
// boot was written before boots were recorded, and is read to its last whole frame as then.
// One thread at a time.
#pragma once

#include "capture/take_sound.h"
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
    std::uint64_t frames = 0;
    std::shared_ptr<JournalReader> file; // holds the journal's lock while it is looked at
};

class CLeftTakes {
public:
    // Looks through folder: journals a running copy holds are passed over; those that hold no
    // whole frame (empty, too short, a symlink, a folder) are removed quietly; one whose header
    // can't be read as a recorder's (not a WAV, a format the recorder has not) is kept aside under
    // damagedPrefix + its name, which is offered no more. A folder that is missing or can't be
    // read holds none.
    explicit CLeftTakes(const std::string &folder);
    ~CLeftTakes();
    CLeftTakes(const CLeftTakes &) = delete;
    CLeftTakes &operator=(const CLeftTakes &) = delete;

    // Oldest first.
    const std::vector<CLeftTake> &Takes() const noexcept { return m_takes; }

    // Writes the take to path as a WAV of its format and whole frames, RF64 when they are more
    // than WAV holds, as safely as any save (a new file put in place once whole), the journal's
    // bytes copied by the kernel. FileError when it can't; the journal stays.
    void Save(const CLeftTake &take, const std::string &path) const;
    // The take's whole frames as a sound that any save may write; it holds the journal open.
    CTakeSound Sound(const CLeftTake &take) const;
    // Removes the journal, and flushes the folder so that it stays removed through a power cut.
    // False when it is still there.
    bool Remove(const CLeftTake &take) const;
    // Where the take's journal is.
    std::string PathOf(const CLeftTake &take) const;

    // What a journal whose header can't be read is renamed to begin with.
    static constexpr const char *damagedPrefix = "damaged-";

private:
    std::unique_ptr<JournalFolder> m_folder;
    std::vector<CLeftTake> m_takes;
};

// The format and the data size of a journal's first bytes (size of them): true when they are a WAV
// header of a format the recorder records in.
bool ReadJournalHeader(const unsigned char *bytes, std::size_t size, WAVEFORMATEX &format,
                       std::uint32_t &dataSize);
