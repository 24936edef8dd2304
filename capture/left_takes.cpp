// Journals left behind, read back, saved and removed.
#include "capture/left_takes.h"

#include "capture/recorder_formats.h"
#include "capture/take_journal.h"
#include "capture/take_sound.h"
#include "capture/wave.h"
#include "platform/boot_id.h"
#include "platform/files/journal_file.h"

#include <algorithm>
#include <array>

// The outputs are written only after every check has passed, so on false the caller's format and
// dataSize keep their values.
bool ReadJournalHeader(const unsigned char *bytes, std::size_t size, WAVEFORMATEX &format,
                       std::uint32_t &dataSize) {
    WAVEFORMATEX read;
    std::uint32_t readDataSize = 0;
    if (!ReadWavHeader(bytes, size, read, readDataSize))
        return false;
    // The derived fields must agree with the rest: 44100 Hz stereo 16-bit has to say 4 bytes a
    // frame and 176400 bytes a second. This also keeps nBlockAlign above zero, which the
    // constructor divides by.
    if (read.wFormatTag != WAVE_FORMAT_PCM ||
        !recorder_formats::Takes(read.nChannels, read.nSamplesPerSec, read.wBitsPerSample) ||
        read.nBlockAlign != read.nChannels * read.wBitsPerSample / 8 ||
        read.nAvgBytesPerSec != read.nSamplesPerSec * read.nBlockAlign)
        return false;
    format = read;
    dataSize = readDataSize;
    return true;
}

CLeftTakes::CLeftTakes(const std::string &folder) {
    if (folder.empty())
        return;
    std::vector<std::string> names;
    try {
        m_folder = std::make_unique<JournalFolder>(folder, false);
        names = m_folder->Names();
    } catch (const FileError &) {
        // The listing may fail after the folder has opened; without a folder, Remove returns false
        // and PathOf gives the bare name.
        m_folder.reset();
        return;
    }
    const std::string boot = BootId();
    for (const std::string &name : names) {
        const std::optional<CJournalNameParts> parts = ParseJournalName(name);
        if (!parts)
            continue;
        CLeftTake take;
        take.startedAt = parts->startedAt;
        JournalReader::Status status;
        std::unique_ptr<JournalReader> file = JournalReader::Open(*m_folder, name, status);
        if (status == JournalReader::Status::NotAFile) {
            m_folder->Remove(name);
            continue;
        }
        if (!file)
            continue; // in use by a running copy, or not ours to read
        std::array<unsigned char, wav::headerSize> header{};
        std::size_t got = 0;
        try {
            got = file->ReadAt(0, header.data(), header.size());
        } catch (const FileError &) {
            // A failed read says nothing about the contents, so the journal keeps its name and
            // place.
            continue;
        }
        std::uint32_t headerData = 0;
        if (!ReadJournalHeader(header.data(), got, take.format, headerData)) {
            // With no format, its frames can't be known; but what lies past a header may be sound.
            if (file->Size() > wav::headerSize)
                m_folder->Rename(name, damagedPrefix + name);
            else
                m_folder->Remove(name);
            continue;
        }
        const std::uint64_t inFile = file->Size() - wav::headerSize;
        // When the running boot's id is empty, a journal that names a boot counts as an earlier
        // boot's, and the stricter limit applies.
        const bool sameBoot = !parts->boot || (!boot.empty() && *parts->boot == boot);
        // The header's size is kept modulo 2^32, so whole multiples are added back from the file's
        // length: a header of 1000 with 2^32 + 1500 bytes in the file gives 2^32 + 1000.
        const std::uint64_t data = sameBoot ? inFile : JournalDataBytes(headerData, inFile);
        // The division drops a partial last frame: 10 bytes at 4 a frame make 2 frames.
        take.frames = data / take.format.nBlockAlign;
        if (take.frames == 0) {
            m_folder->Remove(name);
            continue;
        }
        take.name = name;
        take.file = std::move(file);
        m_takes.push_back(std::move(take));
    }
    std::sort(m_takes.begin(), m_takes.end(), [](const CLeftTake &a, const CLeftTake &b) {
        // Takes begun in the same second are ordered by name as text, so sequence 10 comes before
        // 2.
        return a.startedAt != b.startedAt ? a.startedAt < b.startedAt : a.name < b.name;
    });
}

// Defined here, where JournalFolder is a complete type, as its unique_ptr needs.
CLeftTakes::~CLeftTakes() = default;

void CLeftTakes::Save(const CLeftTake &take, const std::string &path) const {
    Sound(take).SaveToFile(path);
}

// The sound starts past the header and ends at the last trusted whole frame, leaving out any bytes
// after it.
CTakeSound CLeftTakes::Sound(const CLeftTake &take) const {
    const std::uint64_t bytes = take.frames * take.format.nBlockAlign;
    return CTakeSound(take.format, take.file, wav::headerSize, bytes, nullptr);
}

// Takes() still lists the take afterwards; only its name in the folder goes.
bool CLeftTakes::Remove(const CLeftTake &take) const {
    if (!m_folder || !m_folder->Remove(take.name))
        return false;
    try {
        m_folder->Sync();
    } catch (const FileError &) {
        // The name is gone from the running system; should a power cut come before the folder
        // reaches the disk, the take is offered once more, which loses nothing.
    }
    return true;
}

std::string CLeftTakes::PathOf(const CLeftTake &take) const {
    return m_folder ? m_folder->PathOf(take.name) : take.name;
}
