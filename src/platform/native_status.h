// The system's struct stat as a fileStatus; for src/platform alone.
#pragma once

#include <sys/stat.h>

#include <optional>

#include "platform/file_io.h"

// st as a fileStatus when result (of the stat call that filled it) is 0.
std::optional<fileStatus> statusFrom(int result, const struct stat& st);
