#!/usr/bin/env bash
# Installs what is missing, builds the program, installs its menu entry and icon for the
# user, and starts the window with the given arguments (tarvolin --help lists them).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/deps.sh" >&2
build="$top/build/release"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTQ_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target tarvolin tarvolin-cli >&2
bash "$top/scripts/install-user.sh" "$build/app/tarvolin"
bash "$top/scripts/install-browser.sh" "$build/app/tarvolin-native-host" >/dev/null
exec "$build/app/tarvolin" "$@"
