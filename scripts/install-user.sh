#!/usr/bin/env bash
# Installs the program's menu entry and icon for the current user (no root needed):
#   scripts/install-user.sh PROGRAM
# PROGRAM is the tarvolin binary the entry starts. Nothing outside the user's folders is
# touched; the entry does not claim http/ftp links (the options do that on request).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
program=$(realpath "${1:?usage: scripts/install-user.sh PROGRAM}")
data=${XDG_DATA_HOME:-$HOME/.local/share}
mkdir -p "$data/applications"
for dir in "$top"/app/icons/hicolor/*/apps; do
  size=$(basename "$(dirname "$dir")")
  mkdir -p "$data/icons/hicolor/$size/apps"
  cp -f "$dir"/tarvolin.* "$data/icons/hicolor/$size/apps/"
done
sed -e "s|^Exec=tarvolin|Exec=$program|" -e "s|^TryExec=tarvolin|TryExec=$program|" "$top/app/tarvolin.desktop" > "$data/applications/tarvolin.desktop.tmp"
mv -f "$data/applications/tarvolin.desktop.tmp" "$data/applications/tarvolin.desktop"
command -v update-desktop-database >/dev/null && update-desktop-database "$data/applications" >/dev/null 2>&1 || true
command -v gtk-update-icon-cache >/dev/null && gtk-update-icon-cache -q -t "$data/icons/hicolor" >/dev/null 2>&1 || true
