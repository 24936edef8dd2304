// Every test program keeps the recorder's journals and its settings in fresh folders of its own,
// removed when it ends: a take that one test leaves unsaved is then never offered to another
// test's window, nor to the same test's next run, and a format or device one test chooses is not
// where another's window starts. A test that sets XDG_STATE_HOME or XDG_CONFIG_HOME itself still
// may. The run's other settings (the sound server's client files) are linked into the new
// settings folder, so that the sound server is reached as before; a server started again by a
// test gets the run's own (TINGLAN_RUN_CONFIG_HOME).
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
        const std::filesystem::path config = std::filesystem::path(m_folder) / "config";
        std::error_code ignored;
        std::filesystem::create_directory(config, ignored);
        if (const char *before = std::getenv("XDG_CONFIG_HOME"); before != nullptr) {
            ::setenv("TINGLAN_RUN_CONFIG_HOME", before, 0);
            for (const auto &entry : std::filesystem::directory_iterator(before, ignored)) {
                if (entry.path().filename() != "tinglan-recorder")
                    std::filesystem::create_symlink(entry.path(), config / entry.path().filename(),
                                                    ignored);
            }
        }
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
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
