#!/usr/bin/env bash
# Fetches and unpacks Debian's source packages of the libraries the browser edition compiles to
# WebAssembly: the same versions as the native build's -dev packages, so that the song plays on
# the same engine. The machine's apt sources are left as they are: a private apt configuration
# under the cache folder reads the same archives as deb-src. Unpacked trees are kept in the cache
# and fetched only once.
#
#   web/fetch_sources.sh CACHE_DIR      prints one line "NAME DIR" per library
set -euo pipefail

cache=${1:?usage: fetch_sources.sh CACHE_DIR}
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)

# The -dev package each library's headers and version come from on this machine.
LIBRARIES=(libadplug-dev libbinio-dev zlib1g-dev)

apt_dir="$cache/apt"
APT=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
     -o "Dir::State=$apt_dir/state" -o "Dir::State::status=/var/lib/dpkg/status"
     -o "Dir::Cache=$apt_dir/cache" -o "Debug::NoLocking=1" -o "APT::Sandbox::User=root")

# The machine's own deb sources, read as deb-src too (deb822 .sources and one-line .list files).
write_private_sources() {
  rm -rf "$apt_dir/sources.list.d"
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/state/lists/partial" "$apt_dir/cache/archives/partial"
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    case "$f" in
      *.sources) sed -E 's/^Types:.*/Types: deb-src/' "$f" >"$apt_dir/sources.list.d/$(basename "$f")" ;;
      *) sed -nE 's/^[[:space:]]*deb[[:space:]]+/deb-src /p' "$f" >"$apt_dir/sources.list.d/$(basename "$f" .list)-$RANDOM.list" ;;
    esac
  done
}

updated=0
for dev in "${LIBRARIES[@]}"; do
  source=$(dpkg-query -W -f='${source:Package} ${source:Version} ${source:Upstream-Version}' "$dev" 2>/dev/null) || {
    echo "fetch_sources: $dev is not installed; the browser build takes the version the native build uses" >&2
    exit 1
  }
  read -r name version upstream <<<"$source"
  dir="$cache/src/$name-${version#*:}"  # no epoch: a colon in a path upsets make
  if [ ! -f "$dir/.unpacked" ]; then
    if [ "$updated" -eq 0 ]; then
      write_private_sources
      echo "fetch_sources: reading the Debian source index" >&2
      apt-get "${APT[@]}" -qq update >&2
      updated=1
    fi
    work="$cache/download/$name-$version"
    rm -rf "$work" "$dir"
    mkdir -p "$work" "$cache/src"
    echo "fetch_sources: fetching the source package $name $version" >&2
    if ! (cd "$work" && apt-get "${APT[@]}" -qq source --download-only "$name=$version" >&2); then
      # An archive may list a source it does not hold (a security update's, say): take the
      # newest other revision of the same upstream version that it does hold.
      fetched=""
      for other in $(apt-cache "${APT[@]}" showsrc "$name" 2>/dev/null | sed -n 's/^Version: //p' |
                     sort -u | sort -r -V); do
        [ "$other" != "$version" ] || continue
        [ "$(sed -E 's/^[0-9]+://; s/-[^-]*$//' <<<"$other")" = "$upstream" ] || continue
        rm -rf "$work" && mkdir -p "$work"
        if (cd "$work" && apt-get "${APT[@]}" -qq source --download-only "$name=$other" >&2); then
          fetched=$other
          break
        fi
      done
      if [ -z "$fetched" ]; then
        echo "fetch_sources: no source of $name $upstream could be fetched" >&2
        exit 1
      fi
      echo "fetch_sources: $name $version is not in the archive; took $fetched, of the same upstream version" >&2
    fi
    dsc=$(ls "$work"/*.dsc)
    dpkg-source --no-check -x "$dsc" "$dir" >&2
    touch "$dir/.unpacked"
    rm -rf "$work"
  fi
  echo "$name $dir"
done
