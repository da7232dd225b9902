# shellcheck shell=bash
# The recipe of the emulated machine's disk image: what goes into it and
# how.  The cache holds one image per recipe, so any change here (or to
# guest-init) makes a new image.  wine32vm/machine runs, as root and with
# bash, each step that `steps' lists, `FUNCTION MIRROR', its output in the
# preparation's log, with these variables in its environment:
#   here      machine's folder, which holds guest-init
#   recipe    this file
#   root      the guest's root folder while it is made
#   work      the folder that becomes the image
# and then boots the image once, which makes the Wine prefix and is saved,
# before it writes the image's mark.
# shellcheck disable=SC2154  # here, recipe, root and work are machine's
suite=bookworm

# The Debian mirror this machine's apt uses, from its own sources.
mirror() {
  apt-cache policy 2>/dev/null | sed -n "s|^ *[0-9]* \([a-z]*://[^ ]*\) $suite/main amd64 Packages\$|\1|p" | head -1
}

# The steps, a line each: at most how many seconds it may take (about ten
# times what it takes on an idle machine), its function, and what it makes.
steps() {
  cat <<STEPS
1500 system Debian $suite from MIRROR, its kernel and 32-bit Wine, in one apt run (mmdebstrap)
300 disk the disk image
STEPS
}

# The modules a guest loads, as /proc/modules lists them: the kernel's
# other modules stay out of the image, but for what these depend on.
modules="9p 9pnet 9pnet_virtio crc16 crc32c_generic crc32c_intel ext4 fscache jbd2 mbcache netfs psmouse
  virtio virtio_blk virtio_console virtio_pci virtio_pci_legacy_dev virtio_pci_modern_dev virtio_ring"

# One apt run: the minimal system, busybox for the guest's poweroff, perl
# for the setting of its clock and random state, python3 for the scripts
# its tests run, the kernel and 32-bit Wine; no documentation, manuals or
# translations, and apt retries each download.  The initial ramdisk, made
# once as the kernel is installed, holds just what mounts the root file
# system.
# shellcheck disable=SC2016  # the hooks' own, run by mmdebstrap
system() {  # system MIRROR
  mmdebstrap --variant=minbase --architectures=amd64,i386 --mode=root --format=directory \
    --include=kmod,busybox,perl-base,python3,linux-image-amd64,wine,wine32:i386 \
    --aptopt='Acquire::Retries "3"' --aptopt='APT::Install-Recommends "false"' \
    --dpkgopt=force-unsafe-io \
    --dpkgopt='path-exclude=/usr/share/doc/*' --dpkgopt='path-exclude=/usr/share/man/*' \
    --dpkgopt='path-exclude=/usr/share/info/*' --dpkgopt='path-exclude=/usr/share/locale/*' \
    --dpkgopt='path-include=/usr/share/locale/locale.alias' \
    --hook-dir=/usr/share/mmdebstrap/hooks/merged-usr \
    --essential-hook='bash -c '\''source "$recipe" && before_kernel "$1"'\'' - "$1"' \
    --customize-hook='bash -c '\''source "$recipe" && customize "$1"'\'' - "$1"' \
    "$suite" "$root" "deb $1 $suite main"
}

before_kernel() {  # before_kernel ROOT
  mkdir -p "$1/etc/initramfs-tools/conf.d" "$1/usr/share/initramfs-tools/modules.d" &&
    echo MODULES=list >"$1/etc/initramfs-tools/conf.d/modules" &&
    printf '%s\n' virtio_pci virtio_blk ext4 >"$1/usr/share/initramfs-tools/modules.d/guest"
}

customize() {  # customize ROOT
  install -m 755 "$here/guest-init" "$1/sbin/guest-init" && mkdir -p "$1/job" || return 1
  local dir kept
  for dir in "$1"/usr/lib/modules/*; do
    # Each module the guest loads, and those it depends on, by modules.dep.
    kept=$(awk -v want="$modules" '
      BEGIN { n = split(want, w, /[ \n]+/); for (i = 1; i <= n; i++) if (w[i] != "") wanted[w[i]] = 1 }
      { name = $1; sub(/:$/, "", name); base = name; sub(/.*\//, "", base); sub(/\.ko(\.[a-z]+)?$/, "", base)
        gsub(/-/, "_", base)
        if (base in wanted) { print name; for (i = 2; i <= NF; i++) print $i } }' "$dir/modules.dep" | sort -u) &&
      (cd "$dir" && find kernel -type f | sort | comm -23 - <(printf '%s\n' "$kept") | xargs -r rm -f &&
        find kernel -type d -empty -delete) &&
      chroot "$1" depmod "${dir##*/}" || return 1
  done
}

disk() {
  cp -L "$root/vmlinuz" "$work/vmlinuz" && cp -L "$root/initrd.img" "$work/initrd.img" &&
    mkfs.ext4 -q -F -L guest -d "$root" "$work/disk.img" 4G &&
    rm -rf "$root"
}
