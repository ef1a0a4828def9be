#!/usr/bin/env bash
# Builds the workbench and opens it: scripts/run.sh [Zem_Developer arguments...]
#
# When there is no session bus it provides one (dbus-run-session); when no core
# service is on the bus and the bus cannot start one itself (no installed
# org.zem.Core.service, see README "Install") it starts the built zem-core in
# the background for the session;
# without a display it runs the window on a virtual one (xvfb-run), or says how
# to get one. ZEM_BUILD_DIR chooses the build folder (default: build).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${ZEM_BUILD_DIR:-$root/build}

has_bus() {
  [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || [ -S "${XDG_RUNTIME_DIR:-/nonexistent}/bus" ]
}

core_on_bus() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.zem.Core 2>/dev/null | grep -q 'boolean true'
}

# The bus starts the core on the first call when its service file is installed.
core_activatable() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.ListActivatableNames 2>/dev/null | grep -q '"org.zem.Core"'
}

if [ "${ZEM_RUN_STAGE:-}" != session ]; then
  "$root/scripts/setup.sh"
  "$root/scripts/build.sh" "$dir" -DZEM_BUILD_TESTS=OFF
  wrap=()
  if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]; then
    if ! command -v xvfb-run >/dev/null 2>&1; then
      echo "run: no display; start it from a desktop session, or install xvfb (apt-get install xvfb) to run it on a virtual one." >&2
      exit 2
    fi
    echo "run: no display; the window runs on a virtual display (xvfb-run)." >&2
    wrap+=(xvfb-run -a)
  fi
  if ! has_bus; then
    wrap+=(dbus-run-session --)
  fi
  export ZEM_RUN_STAGE=session ZEM_BUILD_DIR="$dir"
  exec "${wrap[@]}" "$0" "$@"
fi

# Inside the session: a bus is there; a core is started when none answers and
# the bus cannot start one.
if core_on_bus; then
  :
elif core_activatable; then
  echo "run: the session bus starts the installed zem-core on demand." >&2
else
  "$dir/bin/zem-core" &
  core_pid=$!
  trap 'kill "$core_pid" 2>/dev/null || true' EXIT
  for _ in $(seq 1 50); do
    core_on_bus && break
    kill -0 "$core_pid" 2>/dev/null || { echo "run: zem-core did not start; the workbench runs without a core." >&2; break; }
    sleep 0.1
  done
fi
"$dir/bin/Zem_Developer" "$@"
