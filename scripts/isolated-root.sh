#!/usr/bin/env bash
# Runs a command in a private mount namespace whose root is a throwaway overlay
# of the real one, so the command may create /Applications (and anything else
# at the top level) without touching this machine. The working folder, /tmp,
# /proc, /sys, /dev and /run stay the real ones.
#
# Needs root and overlay support. Exits with 77 when the machine does not
# allow it, so callers can skip with a message.
set -euo pipefail

if [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null; then
  echo "isolated-root: needs root and unshare" >&2
  exit 77
fi

here=$PWD
scratch=$(mktemp -d /tmp/ta-isolated-XXXXXX)
trap 'rmdir "$scratch"' EXIT
unshare --mount --propagation private bash -s -- "$here" "$scratch" "$@" <<'INNER'
set -euo pipefail
here=$1
scratch=$2
shift 2
if ! mount -t tmpfs tmpfs "$scratch" 2>/dev/null; then
  echo "isolated-root: cannot mount in a private namespace here" >&2
  exit 77
fi
mkdir "$scratch/upper" "$scratch/work" "$scratch/root"
if ! mount -t overlay overlay -o "lowerdir=/,upperdir=$scratch/upper,workdir=$scratch/work" "$scratch/root" 2>/dev/null; then
  echo "isolated-root: overlay file systems are not available here" >&2
  exit 77
fi
for dir in /proc /sys /dev /run /tmp "$here"; do
  mkdir -p "$scratch/root$dir"
  mount --rbind "$dir" "$scratch/root$dir"
done
exec chroot "$scratch/root" /usr/bin/env -C "$here" "$@"
INNER
