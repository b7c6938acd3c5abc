# shellcheck shell=bash disable=SC2034,SC2154  # sets variables for the caller, reads its $work
# Loop images of the file systems people keep files on, made, mounted and undone; sourced by
# scripts/test-filesystems and bench/run-filesystem-benchmarks. The caller sets $work (a
# folder on a disk, where the images and mount points go) and calls undo_all_mounts on exit.
#
# set_up NAME (ext4 xfs btrfs tmpfs fat exfat ntfs) makes a 512 MiB image and mounts it, through
# the kernel's driver where the running kernel has one, else through FUSE (fusefat, exfat-fuse,
# ntfs-3g). It sets mnt, current (the driver: ext4 ... fusefat exfat-fuse ntfs-3g vfat exfat
# ntfs3), label ("exfat (exfat-fuse)"), image and device; or sets why and returns 1.
# Works under `set -e` too: the undoing steps never fail.

mounts=() # mount points made here, innermost last
loops=()  # loop devices attached here

unmount() { # mount point
    local point=$1 i
    for i in 1 2 3 4 5; do
        grep -q " $point " /proc/mounts || return 0
        umount "$point" 2>/dev/null && return 0
        sleep 0.2
    done
    umount -l "$point" 2>/dev/null || true
}
undo_all_mounts() {
    local i loop
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do unmount "${mounts[i]}"; done
    for loop in "${loops[@]}"; do losetup -d "$loop" 2>/dev/null || true; done
}

have() { command -v "$1" >/dev/null; }
kernel_has() { grep -qw "$1" /proc/filesystems; }

current="" # the driver of the file system set up last
label=""   # how it is shown
image=""   # its image
device=""  # the image's loop device
mnt=""     # where it is mounted
daemon=""  # the FUSE driver's process serving the mount, if any
why=""     # why set_up failed
mount_cmd=()

image_bytes=$((512 << 20)) # the size of every image

set_up() {
    local name=$1 size=$image_bytes
    image=$work/$name.img
    mnt=$work/$name
    mkdir -p "$mnt"
    current=$name
    label=$name
    local mkfs=() need=()
    case $name in
        ext4) need=(mkfs.ext4 e2fsprogs) mkfs=(mkfs.ext4 -q -F -m 0) ;;
        xfs) need=(mkfs.xfs xfsprogs) mkfs=(mkfs.xfs -q -f) ;;
        btrfs) need=(mkfs.btrfs btrfs-progs) mkfs=(mkfs.btrfs -q -f) ;;
        fat) need=(mkfs.vfat dosfstools) mkfs=(mkfs.vfat -F 32) ;;
        exfat) need=(mkfs.exfat exfatprogs) mkfs=(mkfs.exfat) ;;
        ntfs) need=(mkfs.ntfs ntfs-3g) mkfs=(mkfs.ntfs -F -Q) ;;
    esac
    case $name in
        tmpfs) mount_cmd=(mount -t tmpfs -o "size=$size" tmpfs "$mnt") ;;
        ext4 | xfs | btrfs)
            kernel_has "$name" || { why="the kernel has no $name driver"; return 1; }
            mount_cmd=(mount -t "$name") ;;
        fat)
            if kernel_has vfat; then
                current=vfat mount_cmd=(mount -t vfat)
            elif have fusefat; then
                current=fusefat mount_cmd=(fusefat -o rw+)
            else
                why="no vfat driver in the kernel and no fusefat (Debian: fusefat)"; return 1
            fi ;;
        exfat)
            if kernel_has exfat; then
                current=exfat mount_cmd=(mount -t exfat)
            elif have mount.exfat-fuse; then
                current=exfat-fuse mount_cmd=(mount.exfat-fuse)
            else
                why="no exfat driver in the kernel and no exfat-fuse (Debian: exfat-fuse)"; return 1
            fi ;;
        ntfs)
            if kernel_has ntfs3; then
                current=ntfs3 mount_cmd=(mount -t ntfs3)
            elif have ntfs-3g; then
                current=ntfs-3g mount_cmd=(ntfs-3g)
            else
                why="no ntfs3 driver in the kernel and no ntfs-3g (Debian: ntfs-3g)"; return 1
            fi ;;
    esac
    [[ $current == "$name" ]] || label="$name ($current)"
    if ((${#need[@]})) && ! have "${need[0]}"; then
        why="no ${need[0]} (Debian: ${need[1]})"
        return 1
    fi
    if [[ $name != tmpfs ]]; then
        truncate -s "$size" "$image"
        "${mkfs[@]}" "$image" >/dev/null 2>&1 || { why="${mkfs[*]} failed"; return 1; }
        device=$(losetup -f --show "$image") || { why="no free loop device"; return 1; }
        loops+=("$device")
    fi
    do_mount || { why="mounting failed: ${mount_cmd[*]}"; return 1; }
}

do_mount() {
    if [[ ${mount_cmd[0]} == mount && ${mount_cmd[*]} == *tmpfs* ]]; then
        "${mount_cmd[@]}" >/dev/null 2>&1
    else
        "${mount_cmd[@]}" "$device" "$mnt" >/dev/null 2>&1
    fi
    grep -q " $mnt " /proc/mounts || return 1
    [[ " ${mounts[*]} " == *" $mnt "* ]] || mounts+=("$mnt")
    # A FUSE driver started here: its process, found by the mount point among its arguments,
    # so that unmounting can wait until it has written everything out and let go of the device.
    daemon=""
    if [[ ${mount_cmd[0]} != mount ]]; then
        local cmdline arg args
        for cmdline in /proc/[0-9]*/cmdline; do
            mapfile -d '' args 2>/dev/null <"$cmdline" || continue
            for arg in "${args[@]:1}"; do
                if [[ $arg == "$mnt" ]]; then
                    daemon=${cmdline#/proc/}
                    daemon=${daemon%/cmdline}
                    break 2
                fi
            done
        done
    fi
}

unmount_current() {
    unmount "$mnt"
    if [[ -n $daemon ]]; then
        local i
        for ((i = 0; i < 100; i++)); do
            [[ -e /proc/$daemon ]] || break
            sleep 0.1
        done
        daemon=""
    fi
}

tear_down() {
    unmount_current
    if [[ -n $device ]]; then losetup -d "$device" 2>/dev/null || true; fi
    device=""
    rm -f -- "$image"
}

# Unmounts the current image, runs the command given on it (mtools), and mounts it again.
offline() {
    local status
    unmount_current
    "$@"
    status=$?
    do_mount || return 1
    return $status
}

