#!/usr/bin/env bash
# Builds the Debian package of the tree and checks it with lintian:
#   scripts/package.sh        -> build/package/tarvolin_VERSION_ARCH.deb
# The package is built by dpkg-buildpackage from a clean copy of the tree (the files git
# knows, with their local changes; nothing of build/), with the Build-Depends of
# debian/control checked, Debian's hardening flags and the tree's own install rules; the
# dependencies are computed from the programs (dpkg-shlibdeps). The version is the
# project version of CMakeLists.txt. Install it with
#   apt install ./build/package/tarvolin_*.deb
# The build itself needs no root; ccache is used when installed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out=$top/build/package

version=$(sed -n 's/^project(Tarvolin VERSION \([0-9][0-9.]*\)[ )].*/\1/p' "$top/CMakeLists.txt")
date=$(sed -n 's/^set(TQ_RELEASE_DATE "\([0-9-]*\)")$/\1/p' "$top/CMakeLists.txt")
if [[ -z $version || -z $date ]]; then
  echo "package.sh: no project version or TQ_RELEASE_DATE in CMakeLists.txt" >&2
  exit 1
fi
# What building needs (Build-Depends are in packages.txt), and the packaging tools.
bash "$top/scripts/deps.sh" dpkg-dev debhelper lintian >&2

# The copy: what git tracks or would add, as it is in the tree now.
src=$out/src/tarvolin-$version
rm -rf "$out/src"
mkdir -p "$src"
commit=
if git -C "$top" rev-parse --git-dir >/dev/null 2>&1; then
  commit=$(git -C "$top" rev-parse --short HEAD)
  [[ -z $(git -C "$top" status --porcelain --untracked-files=no) ]] || commit+=" with local changes"
  (cd "$top" && git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [[ -e $f || -L $f ]] && printf '%s\0' "$f"; done |
    tar --null -T - -cf -) | tar -xf - -C "$src"
else
  tar -C "$top" --exclude=./build --exclude=./.git -cf - . | tar -xf - -C "$src"
fi

# The version's changelog entry, dated with the release (so the build is the same
# whenever it is made).
cat > "$src/debian/changelog" <<EOF
tarvolin ($version) unstable; urgency=medium

  * Tarvolin $version${commit:+, built from commit $commit}.

 -- Tarvolin developers <dev@tarvolin.org>  $(LC_ALL=C date -u -d "$date" '+%a, %d %b %Y %H:%M:%S +0000')
EOF

if command -v ccache >/dev/null; then
  # debhelper gives the build a HOME of its own: the cache is named here.
  export CCACHE_DIR=${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/ccache}
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
fi
export DEB_BUILD_OPTIONS="parallel=$(nproc) ${DEB_BUILD_OPTIONS:-}"
(cd "$src" && dpkg-buildpackage -b -us -uc)

rm -f "$out"/*.deb
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
mv "$out/src/"*.deb "$out/"
deb=$out/tarvolin_${version}_${arch}.deb
echo "package: $deb"

if command -v lintian >/dev/null; then
  # Warnings fail as errors do; the ones we keep are explained in debian/ and README.md.
  lintian --fail-on error,warning --info "$deb"
else
  echo "package.sh: lintian is not installed; the package was not checked" >&2
fi
