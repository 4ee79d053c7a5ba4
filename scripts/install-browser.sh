#!/usr/bin/env bash
# Installs the browser hand-over for the current user (no root needed):
#   scripts/install-browser.sh [HOST]     install, or bring up to date
#   scripts/install-browser.sh --remove   take away what install wrote
# HOST is the built tarvolin-native-host (default: build/release/app/, where
# scripts/run.sh builds it); it starts the tarvolin beside it. Writes the
# native-messaging host manifests of Firefox, Chromium and Google Chrome, naming HOST
# and the extension allowed to use it, and the extension ready to load, one folder per
# browser, under $XDG_DATA_HOME/tarvolin-browser. Nothing outside the user's folders is
# touched.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
name=org.tarvolin.host
firefox_id=handover@tarvolin.org
config=${XDG_CONFIG_HOME:-$HOME/.config}
data=${XDG_DATA_HOME:-$HOME/.local/share}
extensions=$data/tarvolin-browser
firefox_hosts=$HOME/.mozilla/native-messaging-hosts
chromium_hosts=("$config/chromium/NativeMessagingHosts" "$config/google-chrome/NativeMessagingHosts")

if [[ ${1:-} == --remove ]]; then
  rm -f "$firefox_hosts/$name.json"
  for dir in "${chromium_hosts[@]}"; do rm -f "$dir/$name.json"; done
  rm -rf "$extensions"
  echo "browser hand-over removed"
  exit 0
fi

host=${1:-$top/build/release/app/tarvolin-native-host}
if [[ ! -x $host ]]; then
  echo "install-browser.sh: no program at $host (build the tarvolin target first)" >&2
  exit 1
fi
host=$(realpath "$host")
if [[ $host == *[[:cntrl:]]* ]]; then
  echo "install-browser.sh: the path of the host holds control characters: $host" >&2
  exit 1
fi
# The path as a JSON string.
host_json=${host//\\/\\\\}
host_json=\"${host_json//\"/\\\"}\"

# An unpacked Chromium extension's ID comes from the public key in its manifest: the
# first 32 hex digits of the key's SHA-256, written with the letters a-p.
key=$(sed -n 's/^ *"key": *"\([^"]*\)".*/\1/p' "$top/browser/chromium/manifest.json")
chromium_id=$(printf '%s' "$key" | base64 -d | sha256sum | cut -c1-32 | tr 0-9a-f a-p)

# write_manifest DIR ALLOWED: the host manifest in DIR, replaced whole.
write_manifest() {
  mkdir -p "$1"
  local tmp
  tmp=$(mktemp "$1/.$name.XXXXXX")
  cat > "$tmp" <<EOF
{
  "name": "$name",
  "description": "云棹 (tarvolin) download hand-over",
  "path": $host_json,
  "type": "stdio",
  $2
}
EOF
  chmod 644 "$tmp"
  mv -f "$tmp" "$1/$name.json"
}

write_manifest "$firefox_hosts" "\"allowed_extensions\": [\"$firefox_id\"]"
for dir in "${chromium_hosts[@]}"; do
  write_manifest "$dir" "\"allowed_origins\": [\"chrome-extension://$chromium_id/\"]"
done

# The extension: the shared files and each browser's manifest in a folder to load.
for browser in chromium firefox; do
  mkdir -p "$extensions"
  tmp=$(mktemp -d "$extensions/.$browser.XXXXXX")
  cp -R "$top/browser/common/." "$tmp/"
  cp "$top/browser/$browser/manifest.json" "$tmp/manifest.json"
  chmod -R u=rwX,go=rX "$tmp"
  rm -rf "${extensions:?}/$browser"
  mv "$tmp" "$extensions/$browser"
done

echo "browser hand-over installed for $host"
echo "  Chromium, Chrome: chrome://extensions, developer mode, \"Load unpacked\": $extensions/chromium (ID $chromium_id)"
echo "  Firefox: about:debugging#/runtime/this-firefox, \"Load Temporary Add-on...\": $extensions/firefox/manifest.json"
