// A FAT file system like a memory card's, made in an image file and mounted
// for a test's lifetime where the machine allows it.
#pragma once

#include <sys/mount.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace testutil {

// How a fatMount was mounted; none when the machine refused.
enum class mountKind { none, vfat, fusefat };

// A fresh FAT image of the given size in image (made with mkfs.vfat and
// mkfsOptions, "-s 64 -S 512" for 32 KiB clusters), mounted on dir with the
// kernel's vfat through a loop device, else with fusefat (the kernel keeping
// no file status of its own, so that what a test sees does not hang on how
// loaded the machine is); unmounted when it goes, lazily when something
// still holds it.
class fatMount {
 public:
  fatMount(const std::filesystem::path& dir, const std::filesystem::path& image,
           std::size_t bytes, const std::string& mkfsOptions = "")
      : dir_(dir), image_(image) {
    const std::string img = quoted(image.string());
    const std::string at = quoted(dir.string());
    if (!run("truncate -s " + std::to_string(bytes) + " " + img +
             " && mkfs.vfat " + mkfsOptions + " " + img)) {
      return;
    }
    if (run("mount -o loop -t vfat " + img + " " + at)) {
      kind_ = mountKind::vfat;
    } else if (run("fusefat -o rw+,attr_timeout=0 " + img + " " + at)) {
      kind_ = mountKind::fusefat;
    }
  }
  fatMount(const fatMount&) = delete;
  fatMount& operator=(const fatMount&) = delete;
  ~fatMount() {
    const std::string at = quoted(dir_.string());
    const bool gone =
        kind_ == mountKind::none ||
        (kind_ == mountKind::vfat && run("umount " + at)) ||
        (kind_ == mountKind::fusefat && run("fusermount -u " + at));
    if (!gone) umount2(dir_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return kind_ != mountKind::none; }
  // Mounts the image again, read-only (a card's write-protect switch);
  // false when it cannot be, and then it may be mounted no more.
  bool remountReadOnly() {
    const std::string at = quoted(dir_.string());
    if (kind_ == mountKind::vfat) return run("mount -o remount,ro " + at);
    if (kind_ != mountKind::fusefat || !run("fusermount -u " + at)) {
      return false;
    }
    if (run("fusefat -o ro,attr_timeout=0 " + quoted(image_.string()) + " " +
            at)) {
      return true;
    }
    kind_ = mountKind::none;
    return false;
  }
  mountKind kind() const { return kind_; }
  // True when the card's clusters cannot be told on this mount: the
  // generic platform branch knows neither the user-space file system nor
  // the image behind it.
  bool clustersUnknown() const {
#ifdef BRIMVALE_PLATFORM_POSIX
    return kind_ == mountKind::fusefat;
#else
    return false;
#endif
  }

 private:
  static std::string quoted(const std::string& word) {
    std::string out = "'";
    for (const char c : word) {
      out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
  }
  // Runs a shell command quietly; true when it succeeded.
  static bool run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
  }

  std::filesystem::path dir_;
  std::filesystem::path image_;
  mountKind kind_ = mountKind::none;
};

// The folder dir bound read-only over itself for the object's lifetime,
// where the machine allows it.
class readOnlyBind {
 public:
  explicit readOnlyBind(const std::filesystem::path& dir) : dir_(dir) {
    if (mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      return;
    }
    bound_ = mount(nullptr, dir.c_str(), nullptr,
                   MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    if (!bound_) umount2(dir.c_str(), MNT_DETACH);
  }
  readOnlyBind(const readOnlyBind&) = delete;
  readOnlyBind& operator=(const readOnlyBind&) = delete;
  ~readOnlyBind() {
    if (bound_) umount2(dir_.c_str(), MNT_DETACH);
  }
  bool bound() const { return bound_; }

 private:
  std::filesystem::path dir_;
  bool bound_ = false;
};

}  // namespace testutil
