// Every test program keeps the recorder's journals in a fresh folder of its own, removed when it
// ends: a take that one test leaves unsaved is then never offered to another test's window, nor
// to the same test's next run. A test that sets XDG_STATE_HOME itself still may.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

class PrivateStateFolder {
public:
    PrivateStateFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tinglan-state.XXXXXX");
        if (::mkdtemp(pattern.data()) == nullptr)
            return;
        m_folder = pattern;
        ::setenv("XDG_STATE_HOME", m_folder.c_str(), 1);
    }
    ~PrivateStateFolder() {
        if (m_folder.empty())
            return;
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    PrivateStateFolder(const PrivateStateFolder &) = delete;
    PrivateStateFolder &operator=(const PrivateStateFolder &) = delete;

private:
    std::string m_folder;
};

const PrivateStateFolder privateStateFolder;

} // namespace
