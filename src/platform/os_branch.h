// Which system's branch of the platform layer is built: Windows, Linux,
// macOS or FreeBSD where they are the target, the generic POSIX one for
// every other system and wherever BRIMVALE_PLATFORM_POSIX asks for it.
// Included only inside src/platform. Each Windows file is whole under
// BRIMVALE_OS_WINDOWS, each file of the others under its negation.
#pragma once

#if defined(_WIN32)
#define BRIMVALE_OS_WINDOWS 1
#elif defined(BRIMVALE_PLATFORM_POSIX)
#define BRIMVALE_OS_POSIX 1
#elif defined(__linux__)
#define BRIMVALE_OS_LINUX 1
#elif defined(__APPLE__)
#define BRIMVALE_OS_MACOS 1
#elif defined(__FreeBSD__)
#define BRIMVALE_OS_FREEBSD 1
#else
#define BRIMVALE_OS_POSIX 1
#endif
