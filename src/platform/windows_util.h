// What the Windows branch of the platform layer shares: text between UTF-8
// and the system's UTF-16, paths as the system's calls take them, handles
// behind descriptors, and the system's errors as errno values. For
// src/platform alone, on Windows alone.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/file_io.h"

// What separates a path's parts here.
inline constexpr std::string_view kPathSeparators = "\\/";

// text as UTF-16; an invalid UTF-8 sequence becomes U+FFFD.
std::wstring wideOf(std::string_view text);
// text as UTF-8; a lone surrogate becomes U+FFFD.
std::string utf8Of(std::wstring_view text);

// path as the system's wide calls take it: absolute, each separator '\\',
// with the long-path prefix ("\\?\", "\\?\UNC\") that lifts the limit of
// 260 characters. A device's name ("\\.\...") stays as it is.
std::wstring systemPath(const std::string& path);
// The path of the folder or file handle is open on, as systemPath writes
// paths; empty when the system does not tell.
std::wstring pathOfHandle(HANDLE handle);
// The entry name of the folder open as folder, as systemPath writes it.
std::wstring entryPath(fileRef folder, const std::string& name);

// Opens the file at path (as systemPath writes it) with access (0: only
// its status), flags and disposition, every other opener let read, write
// and remove it; INVALID_HANDLE_VALUE when it cannot.
HANDLE openSystemPath(const std::wstring& path, DWORD access, DWORD flags,
                      DWORD disposition);
// A new handle on the file handle is open on, with access;
// INVALID_HANDLE_VALUE when none can be had.
HANDLE reopenedFor(HANDLE handle, DWORD access);
// The status of what handle is open on; nullopt, errno set, when the
// system does not tell.
std::optional<fileStatus> statusOfHandle(HANDLE handle);

// The system's handle behind a descriptor; INVALID_HANDLE_VALUE when none.
HANDLE handleOf(fileRef file);
// A descriptor that owns handle (closed with it); empty, and handle
// closed, when none can be made. An invalid handle gives an empty one,
// errno set from the system's last error.
uniqueFd descriptorOf(HANDLE handle);

// The errno value that stands for the system's error code.
int errnoOf(DWORD error);
// Sets errno from the system's last error; for a call that just failed.
void keepSystemError();
