# Sourced by the benchmarks: a FAT file system in an image, mounted as the
# machine allows (the kernel's vfat through a loop device, else fusefat).
# The caller sets fat_image and fat_dir; fat_mount says how it is mounted.
fat_mount=

# Unmounts the FAT image, if it is mounted.
unmount_fat() {
  if [ "$fat_mount" = vfat ]; then umount "$fat_dir" || umount -l "$fat_dir"; fi
  if [ "$fat_mount" = fusefat ]; then
    fusermount -u "$fat_dir" || fusermount -u -z "$fat_dir"
  fi
  fat_mount=
}

# A fresh FAT file system on $fat_dir; false when none can be mounted.
fresh_fat() {
  unmount_fat
  mkfs.vfat -F 32 "$fat_image" >/dev/null 2>&1 || return 1
  if mount -o loop -t vfat "$fat_image" "$fat_dir" >/dev/null 2>&1; then
    fat_mount=vfat
  elif fusefat -o rw+,big_writes,max_write=131072 "$fat_image" "$fat_dir" \
    >/dev/null 2>&1; then
    fat_mount=fusefat
  else
    return 1
  fi
}
