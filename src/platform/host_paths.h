// How the running system writes paths, and the folder a run starts in.
#pragma once

#include <string>

// The path rules of a system: POSIX ("/" alone separates) or Windows
// (drive letters and shares; "\" and "/" both separate).
enum class pathStyle { posix, windows };

// The rules of the system the program runs on.
pathStyle hostPathStyle();
// The current folder as an absolute path in UTF-8; "" when the system does
// not tell.
std::string currentFolder();
