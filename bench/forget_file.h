// For the benches that write large files: a measurement must not start with a page cache full
// of another's bytes.
#pragma once

#include <string>

// Drops the file's pages, clean after its flush, and the file itself.
void Forget(const std::string &path);
