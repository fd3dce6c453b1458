#!/bin/sh
# tools/version in a repository of its own: a release commit is its changelog's version, any
# other commit a snapshot that says so and sorts between that release and the next, and a
# source without git the changelog's version.
#   version_rules.sh SOURCE_DIR
set -eu
source_dir=$1

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
repo=$work/repo
mkdir -p "$repo/tools" "$repo/debian"
cp "$source_dir/tools/version" "$repo/tools/version"
cp "$source_dir/debian/control" "$repo/debian/control"
cat >"$repo/debian/changelog" <<'END'
dorvale-script-editor (1.2) unstable; urgency=medium

  * Second.

 -- A Maintainer <a@example.org>  Wed, 23 Dec 2026 23:30:00 -0200

dorvale-script-editor (1.0) unstable; urgency=medium

  * First.

 -- A Maintainer <a@example.org>  Tue, 22 Dec 2026 15:05:14 +0000
END
echo one >"$repo/file"
git() { command git -C "$repo" -c user.name=T -c user.email=t@example.org "$@"; }
git init -q
git add -A
GIT_COMMITTER_DATE='2026-12-25T06:01:11Z' git commit -q -m one
hash=$(git rev-parse --short=7 HEAD)

# Dates are UTC: the trailer's -0200 puts 1.2 on the 24th.
said=$("$repo/tools/version")
expected="1.2.1~git20261225.1.$hash 2026-12-25
1.2 2026-12-24
1.0 2026-12-22"
[ "$said" = "$expected" ] || fail "a commit that is not a release: '$said'"
snapshot=${said%% *}
dpkg --compare-versions 1.2 lt "$snapshot" || fail "$snapshot is not after 1.2"
dpkg --compare-versions "$snapshot" lt 1.2.1 || fail "$snapshot is not before 1.2.1"

# The entry the package build puts on top, as Debian's own parser reads it.
{ "$repo/tools/version" --snapshot-entry; cat "$repo/debian/changelog"; } >"$work/changelog"
[ "$(dpkg-parsechangelog -l "$work/changelog" -SVersion)" = "$snapshot" ] ||
    fail "the snapshot entry is not of $snapshot"
[ "$(dpkg-parsechangelog -l "$work/changelog" -STimestamp)" = 1798178471 ] ||
    fail "the snapshot entry is not dated by the commit"
[ "$(dpkg-parsechangelog -l "$work/changelog" -SMaintainer)" = \
    "$(sed -n 's/^Maintainer: //p' "$repo/debian/control")" ] ||
    fail "the snapshot entry is not the package maintainer's"

[ "$("$repo/tools/version" --changelog-only | sed -n 1p)" = "1.2 2026-12-24" ] ||
    fail "--changelog-only gave a snapshot"

# A tag of another version, or of another commit, makes no release.
git tag v1.0
[ "$("$repo/tools/version" | sed -n 1p)" = "1.2.1~git20261225.1.$hash 2026-12-25" ] ||
    fail "the tag v1.0 made 1.2 a release"
git tag v1.2
[ "$("$repo/tools/version" | sed -n 1p)" = "1.2 2026-12-24" ] || fail "the release v1.2 is not 1.2"
[ -z "$("$repo/tools/version" --snapshot-entry)" ] || fail "a release got a snapshot entry"

# An uncommitted change to a tracked file is no release either.
echo two >"$repo/file"
[ "$("$repo/tools/version" | sed -n 1p)" = "1.2.1~git20261225.1.$hash+dirty 2026-12-25" ] ||
    fail "a changed tree: '$("$repo/tools/version" | sed -n 1p)'"
# The next commit of the same day: after the one before, whatever the hashes.
GIT_COMMITTER_DATE='2026-12-25T06:01:11Z' git commit -q -a -m two
later=$("$repo/tools/version" | sed -n 1p | cut -d' ' -f1)
[ "$later" = "1.2.1~git20261225.2.$(git rev-parse --short=7 HEAD)" ] ||
    fail "the commit after the release: '$later'"
dpkg --compare-versions "$snapshot" lt "$later" || fail "$later is not after $snapshot"

# Without git (a source unpacked from an archive, or inside another repository's tree):
# the changelog as it stands.
mkdir -p "$work/plain"
cp -r "$repo/tools" "$repo/debian" "$work/plain/"
[ "$("$work/plain/tools/version" | sed -n 1p)" = "1.2 2026-12-24" ] ||
    fail "a source without git: '$("$work/plain/tools/version" | sed -n 1p)'"
mkdir -p "$repo/inner"
cp -r "$repo/tools" "$repo/debian" "$repo/inner/"
[ "$("$repo/inner/tools/version" | sed -n 1p)" = "1.2 2026-12-24" ] ||
    fail "a source inside another repository took that one's commit"

# A version of another form gets its snapshot after it.
sed -i '1s/(1.2)/(1.2~rc1)/' "$work/plain/debian/changelog"
cp -r "$work/plain/debian" "$repo/"
git commit -q -a -m three
snapshot=$("$repo/tools/version" | sed -n 1p | cut -d' ' -f1)
dpkg --compare-versions 1.2~rc1 lt "$snapshot" || fail "$snapshot is not after 1.2~rc1"
echo "tools/version: releases, snapshots, changed trees and plain sources as they should be"
