#!/usr/bin/env bash
# Runs a command of the project as a new machine would: in a fresh minimal
# Debian 12 root (mmdebstrap's minbase with git and the CA certificates, and
# this machine's apt sources), on a fresh clone of this repository's HEAD,
# as root, pinned to the given cores, with /proc, /sys and /dev from this
# machine. The root is a plain directory, so the run is in a plain chroot.
# The command runs with CI=true and a clean environment; its status is the
# script's. The root is removed at the end unless --keep is given.
#
#   bash tools/fresh_root.sh [--cores=LIST] [--keep] [--without-sys-admin] [-- COMMAND...]
#
#   --cores=LIST         taskset's CPU list (default 0,1: two cores)
#   --without-sys-admin  the command runs without CAP_SYS_ADMIN, as in a
#                        container: no mounting, no mount namespaces
#   COMMAND              default: bash .ci/run
#
# Needs root (mmdebstrap's root mode, chroot, mount).
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
cores=0,1
keep=0
without_sys_admin=0
while (($#)); do
  case $1 in
    --cores=*) cores=${1#--cores=} ;;
    --keep) keep=1 ;;
    --without-sys-admin) without_sys_admin=1 ;;
    --) shift; break ;;
    *) echo "usage: bash tools/fresh_root.sh [--cores=LIST] [--keep] [--without-sys-admin] [-- COMMAND...]" >&2
       exit 2 ;;
  esac
  shift
done
command=("$@")
((${#command[@]})) || command=(bash .ci/run)
((EUID == 0)) || { echo "fresh_root: run as root" >&2; exit 1; }

source "$repo/tools/packages.sh"
kelbo_install_missing mmdebstrap

target="$(mktemp -d /var/tmp/kelbo2wav-root.XXXXXX)"
cleanup() {
  for mount in dev sys proc; do
    umount -R "$target/$mount" 2>/dev/null || umount -lR "$target/$mount" 2>/dev/null || true
  done
  if ((keep)); then
    echo "fresh_root: the root is kept in $target"
  else
    rm -rf --one-file-system "$target"
  fi
}
trap cleanup EXIT

sources=/etc/apt/sources.list.d/debian.sources
[[ -f $sources ]] || sources=/etc/apt/sources.list
echo "fresh_root: a minimal Debian 12 root in $target"
mmdebstrap --quiet --variant=minbase --include=git,ca-certificates bookworm "$target" "$sources"
# This machine's own certificate authorities (a network that inspects TLS,
# such as a company proxy, has one) are the root's too, and so are the
# variables that point programs (Node.js, curl, git) at them.
if compgen -G '/usr/local/share/ca-certificates/*.crt' >/dev/null; then
  cp /usr/local/share/ca-certificates/*.crt "$target/usr/local/share/ca-certificates/"
  chroot "$target" update-ca-certificates >/dev/null
fi
git clone -q "$repo" "$target/work/kelbo2wav"

mount -t proc proc "$target/proc"
for mount in sys dev; do
  mount --rbind "/$mount" "$target/$mount"
  mount --make-rslave "$target/$mount"
done

certificates=()
for variable in NODE_EXTRA_CA_CERTS SSL_CERT_FILE SSL_CERT_DIR CURL_CA_BUNDLE GIT_SSL_CAINFO; do
  if [[ -n ${!variable:-} && -e $target${!variable} ]]; then
    certificates+=("$variable=${!variable}")
  fi
done
inner=(env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
       LANG=C.UTF-8 CI=true TERM=dumb "${certificates[@]}"
       bash -c 'cd /work/kelbo2wav && exec "$@"' bash "${command[@]}")
if ((without_sys_admin)); then
  inner=(setpriv --bounding-set=-sys_admin --inh-caps=-sys_admin "${inner[@]}")
fi
echo "fresh_root: ${command[*]} on cores $cores"
started=$SECONDS
status=0
taskset -c "$cores" chroot "$target" "${inner[@]}" </dev/null || status=$?
echo "fresh_root: exit status $status after $((SECONDS - started)) s"
exit "$status"
