#!/usr/bin/env bash
# Installs what is missing, builds and starts the newest program of the project.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$root/build
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$dir" -DZEM_BUILD_TESTS=OFF
if [ -x "$dir/bin/Zem_Developer" ]; then
  exec "$dir/bin/Zem_Developer" "$@"
elif [ -x "$dir/bin/zem-run" ]; then
  exec "$dir/bin/zem-run" "${@:-$root/examples/Example1.xml}"
else
  echo "Nothing to run yet: the libraries are built in $dir."
fi
