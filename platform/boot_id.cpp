// The running boot's id, from /proc.
#include "platform/boot_id.h"

#include <fstream>

namespace {
constexpr std::size_t idDigits = 32;
}

std::string BootId() {
    std::ifstream file("/proc/sys/kernel/random/boot_id");
    std::string text;
    // Fails as well when the file could not be opened.
    if (!std::getline(file, text))
        return {};
    std::string id;
    for (const char c : text) {
        if (c == '-')
            continue;
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return {};
        id += c;
    }
    // A shorter or longer id is refused whole: 36 characters less four dashes leave the 32
    // expected.
    return id.size() == idDigits ? id : std::string();
}
