#!/usr/bin/env bash
# Every systemd unit of deploy/ checked with systemd-analyze verify, which
# must pass without a word: the system units (pi-service.service, the
# replicas of pi-service@.service, an instance of it) with their ExecStart
# pointed at the built program, and the user units as cmake --install puts
# them under a prefix (their ExecStart the installed program's path).
#
#   deploy/verify_units.sh BUILD_DIR PI_SERVICE WORK_DIR
set -euo pipefail
build=$(realpath "$1")
service=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
work=$3
rm -rf "$work"
mkdir -p "$work/system" "$work/runtime"
chmod 700 "$work/runtime"
work=$(realpath "$work")
failed=0

check() {  # label, systemd-analyze arguments...
  local label=$1 out
  shift
  if ! out=$(systemd-analyze "$@" 2>&1) || [ -n "$out" ]; then
    echo "FAIL $label:" >&2
    echo "$out" >&2
    failed=1
  else
    echo "ok   $label"
  fi
}

for unit in pi-service.service pi-service@.service; do
  sed "s|/usr/local/bin/pi-service|$service|" "$here/$unit" >"$work/system/$unit"
done
check "system pi-service.service" verify --man=no "$work/system/pi-service.service"
check "system pi-service@.service" verify --man=no "$work/system/pi-service@.service"
check "system pi-service@8316.service" verify --man=no "$work/system/pi-service@8316.service"

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" --component pi-service-user-units >/dev/null
units=$prefix/lib/systemd/user
mkdir -p "$prefix/bin"
cp "$service" "$prefix/bin/pi-service"
grep -qx "ExecStart=$prefix/bin/pi-service" "$units/pi-service.service" || {
  echo "FAIL the installed user service does not start $prefix/bin/pi-service:" >&2
  cat "$units/pi-service.service" >&2
  failed=1
}
XDG_RUNTIME_DIR=$work/runtime check "user pi-service.socket + pi-service.service" --user verify --man=no \
  "$units/pi-service.socket" "$units/pi-service.service"
exit $failed
