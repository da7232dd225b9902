# shellcheck shell=bash
# The recipe of the emulated machine's disk image: what goes into it and
# how.  The cache holds one image per recipe, so any change here (or to
# guest-init) makes a new image.  wine32vm/machine runs `recipe MIRROR' with
# bash, as root, with these variables in its environment:
#   here      machine's folder, which holds guest-init
#   root      the guest's root folder while it is made
#   work      the folder that becomes the image
#   prep_log  the preparation's log
# and then boots the image once, with the script that recipe leaves in
# $work/first-boot.sh, before it writes the image's mark.
# shellcheck disable=SC2154  # here, root, work and prep_log are machine's
suite=bookworm

# The Debian mirror this machine's apt uses, from its own sources.
mirror() {
  apt-cache policy 2>/dev/null | sed -n "s|^ *[0-9]* \([a-z]*://[^ ]*\) $suite/main amd64 Packages\$|\1|p" | head -1
}

say() { echo "wine32vm: $*" >&2; }

# Each step says what it does and how long it took; its output goes to the
# log, whose end is shown when it fails.
step() {  # step WHAT COMMAND...
  local what=$1 started=$SECONDS
  shift
  say "preparing the image: $what..."
  if ! "$@" >>"$prep_log" 2>&1; then
    tail -25 "$prep_log" >&2
    say "preparing the image failed at: $what (log: $prep_log)"
    return 1
  fi
  say "  done in $((SECONDS - started)) s"
}

in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"; }

install_in_root() {
  mount -t proc proc "$root/proc" || return 1
  in_root apt-get update -q &&
    in_root apt-get install -y -q --no-install-recommends "$@"
  local status=$?
  umount "$root/proc"
  return $status
}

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

finish_root() {
  cp -L "$root/vmlinuz" "$work/vmlinuz" && cp -L "$root/initrd.img" "$work/initrd.img" &&
    in_root apt-get clean && rm -rf "$root"/var/lib/apt/lists/* &&
    mkfs.ext4 -q -F -L guest -d "$root" "$work/disk.img" 4G &&
    rm -rf "$root"
}

# The steps, in order.  busybox gives the guest its poweroff, perl the
# setting of its clock and random state, python3 the scripts its tests run.
# The first boot prepares the Wine prefix.
recipe() {  # recipe MIRROR
  step "Debian $suite from $1 (debootstrap)" \
      debootstrap --variant=minbase --arch=amd64 --include=kmod,python3,busybox,perl-base "$suite" "$root" "$1" &&
    step "the guest's configuration" configure_root &&
    step "the kernel" install_in_root linux-image-amd64 &&
    step "32-bit Wine" install_in_root wine wine32:i386 &&
    step "the disk image" finish_root &&
    echo 'wineboot --init && wineserver -w' >"$work/first-boot.sh"
}
