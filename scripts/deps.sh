#!/usr/bin/env bash
# Installs the Debian packages of scripts/packages.txt that are missing, and those named
# as arguments (scripts/package.sh names its tools).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
missing=()
while read -r pkg; do
  [[ -z "$pkg" || "$pkg" == \#* ]] && continue
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done < <(cat "$here/packages.txt"; printf '%s\n' "$@")
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo=sudo
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  # Package scripts may start system instances of the servers; the tests run their own.
  for svc in nginx vsftpd squid danted; do
    $sudo service "$svc" stop >/dev/null 2>&1 || true
  done
fi
