# shellcheck shell=bash
# The recipe of the emulated machine's disk image, sourced by machine: what
# goes into it and how.  The cache holds one image per recipe, so any change
# here (or to guest-init) makes a new image.
# Of its caller, machine, it uses the functions step and boot, and these
# variables, set by machine's prepare before it calls recipe:
#   here      machine's folder, which holds guest-init
#   root      the guest's root folder while it is made
#   work      the folder that becomes the image
#   prep_log  the preparation's log
suite=bookworm

# The Debian mirror this machine's apt uses, from its own sources.
mirror() {
  apt-cache policy 2>/dev/null | sed -n "s|^ *[0-9]* \([a-z]*://[^ ]*\) $suite/main amd64 Packages\$|\1|p" | head -1
}

# shellcheck disable=SC2154  # root is machine's
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"; }

install_in_root() {
  mount -t proc proc "$root/proc" || return 1
  in_root apt-get update -q &&
    in_root apt-get install -y -q --no-install-recommends "$@"
  local status=$?
  umount "$root/proc"
  return $status
}

# shellcheck disable=SC2154  # here is machine's
configure_root() {
  # No fsync per file: the image is written once, by this script.
  echo force-unsafe-io >"$root/etc/dpkg/dpkg.cfg.d/unsafe-io" &&
    in_root dpkg --add-architecture i386 &&
    mkdir -p "$root/etc/initramfs-tools/conf.d" &&
    # An initial ramdisk with just what mounts the root file system.
    echo MODULES=list >"$root/etc/initramfs-tools/conf.d/modules" &&
    printf '%s\n' virtio_pci virtio_blk ext4 >>"$root/etc/initramfs-tools/modules" &&
    install -m 755 "$here/guest-init" "$root/sbin/guest-init" &&
    mkdir -p "$root/job"
}

# shellcheck disable=SC2154  # work is machine's
finish_root() {
  cp -L "$root/vmlinuz" "$work/vmlinuz" && cp -L "$root/initrd.img" "$work/initrd.img" &&
    in_root apt-get clean && rm -rf "$root"/var/lib/apt/lists/* &&
    mkfs.ext4 -q -F -L guest -d "$root" "$work/disk.img" 4G &&
    rm -rf "$root"
}

# The first boot, in the guest's own root folder; its console log goes
# beside the preparation's log.
# shellcheck disable=SC2154  # prep_log is machine's
prepare_prefix() {
  local script
  script=$(mktemp) || return 1
  echo 'wineboot --init && wineserver -w' >"$script"
  # shellcheck disable=SC2034  # boot takes the names of its arrays
  local -a none=()
  boot "$work" off 900 / "$prep_log.console" none none "$script"
  local status=$?
  rm -f "$script"
  return $status
}

# The steps, in order.  busybox gives the guest its poweroff.
recipe() {
  step "Debian $suite from $1 (debootstrap)" \
      debootstrap --variant=minbase --arch=amd64 --include=kmod,python3,busybox "$suite" "$root" "$1" &&
    step "the guest's configuration" configure_root &&
    step "the kernel" install_in_root linux-image-amd64 &&
    step "32-bit Wine" install_in_root wine wine32:i386 &&
    step "the disk image" finish_root &&
    step "the Wine prefix, in a first boot" prepare_prefix
}
