#!/bin/sh
# debian_source.sh PACKAGE DEST: unpacks Debian's source package PACKAGE
# (apt-get source, with the release's patches applied) into DEST. The newest
# version the archive serves is taken; the deb-src entries come from .ci/deps.
set -eu
package=$1
dest=$2
if [ -f "$dest/.ox-unpacked" ]; then
    exit 0
fi
if ! command -v dpkg-source >/dev/null 2>&1; then
    echo "debian_source: dpkg-source is missing (install dpkg-dev; bash .ci/deps does)" >&2
    exit 1
fi
versions=$(apt-cache showsrc "$package" 2>/dev/null | sed -n 's/^Version: //p' | sort -u)
if [ -z "$versions" ]; then
    echo "debian_source: no source package '$package' is known to apt; run bash .ci/deps (it adds deb-src)" >&2
    exit 1
fi
# Newest first, in Debian's own version order.
ordered=$(for v in $versions; do echo "$v"; done | sort -V -r)
work=$(mktemp -d "${dest}.part.XXXXXX")
trap 'rm -rf "$work"' EXIT
for v in $ordered; do
    if (cd "$work" && apt-get source -qq "$package=$v" >/dev/null 2>&1); then
        dir=$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -n 1)
        if [ -n "$dir" ]; then
            rm -rf "$dest"
            mv "$dir" "$dest"
            echo "$package $v" >"$dest/.ox-unpacked"
            echo "debian_source: $package $v unpacked into $dest"
            exit 0
        fi
    fi
    rm -rf "${work:?}"/*
done
echo "debian_source: no version of '$package' could be fetched ($ordered)" >&2
exit 1
