#!/bin/sh
# The editor as a desktop sees it: its desktop entry valid, "*.scr" known as
# text/x-dorvale-script, the editor that type's default, and the manual page found.
#   desktop_integration.sh PREFIX   files installed under PREFIX (cmake --install);
#                                   builds the MIME and desktop databases there itself
#   desktop_integration.sh          the installed package in /usr, whose triggers must
#                                   have built them; DEB names its .deb, which is read
#                                   where dpkg is told to leave manual pages out
# Runs in a home of its own, so the caller's own defaults cannot answer for the system's.
set -eu

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

if [ $# -gt 0 ]; then
    share=$1/share
    # One database with the system's own types, as an installed package has it: the
    # weights only compare inside one.
    cp /usr/share/mime/packages/*.xml "$share/mime/packages/"
    XDG_DATA_DIRS=$share update-mime-database "$share/mime"
    update-desktop-database "$share/applications"
    data_dirs=$share
    man_path=$share/man
else
    share=/usr/share
    data_dirs=/usr/local/share:/usr/share
    man_path=
fi

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
printf '; Created using DV-Script Editor 1.0\r\n' >"$home/route.scr"
# A Windows screen saver: a DOS header whose offset 60 points at a "PE" header.
printf 'MZ\220\0\3\0\0\0\4\0\0\0\377\377\0\0' >"$home/saver.scr"
head -c 44 /dev/zero >>"$home/saver.scr"
printf '\100\0\0\0PE\0\0\114\1' >>"$home/saver.scr"
head -c 200 /dev/zero >>"$home/saver.scr"
clean() {
    env -i PATH=/usr/bin:/bin HOME="$home" LC_ALL=C.UTF-8 XDG_DATA_HOME="$home/data" \
        XDG_CONFIG_HOME="$home/config" XDG_DATA_DIRS="$data_dirs" "$@"
}

entry=$share/applications/org.dorvale.ScriptEditor.desktop
# Hints too: a clean entry prints nothing at all.
said=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $said"
[ -z "$said" ] || fail "desktop-file-validate: $said"
# What a launcher and a menu read: startup notification (the program reports that it is
# up), a name that says what the program is, words to find it by.
for line in 'StartupNotify=true' 'Name=Dorvale Script Editor' 'GenericName=Script Editor'; do
    grep -qxF "$line" "$entry" || fail "the desktop entry lacks $line"
done
grep -qE '^Keywords=.*\bscript\b' "$entry" || fail "the desktop entry has no Keywords"

xdg_type() { clean xdg-mime query filetype "$1"; }
# GNOME's file manager asks GIO, which weighs names against contents its own way.
gio_type() {
    clean gio info -a standard::content-type "$1" | sed -n 's/^ *standard::content-type: //p'
}
type=$(xdg_type "$home/route.scr")
[ "$type" = text/x-dorvale-script ] || fail "xdg-mime calls route.scr '$type'"
[ "$(gio_type "$home/route.scr")" = text/x-dorvale-script ] ||
    fail "GIO calls route.scr '$(gio_type "$home/route.scr")'"
# Where the system knows a Windows type for "*.scr" (shared-mime-info 2.4 on), a
# Windows program stays that type, by its contents.
if grep -v '^#' "$share/mime/globs2" | grep -v ':text/x-dorvale-script:' | grep -q ':\*\.scr$'; then
    for guess in xdg_type gio_type; do
        saver=$($guess "$home/saver.scr")
        case $saver in
        application/x-msdownload | application/vnd.microsoft.portable-executable) ;;
        *) fail "$guess calls a Windows program named saver.scr '$saver'" ;;
        esac
    done
    windows=", saver.scr stays $saver"
fi
# A kind of plain text, so that every text editor is offered for it too.
grep -qx 'text/x-dorvale-script text/plain' "$share/mime/subclasses" ||
    fail "text/x-dorvale-script is no subclass of text/plain"
default=$(clean xdg-mime query default text/x-dorvale-script)
[ "$default" = org.dorvale.ScriptEditor.desktop ] ||
    fail "xdg-mime names '$default' as the default for text/x-dorvale-script"

if [ -n "$man_path" ]; then
    page=$(clean env MANPATH="$man_path" man -w dorvale-script-editor) || fail "man -w finds no page"
elif ! page=$(clean man -w dorvale-script-editor 2>/dev/null); then
    # Minimal images tell dpkg to leave manual pages out; then the package must carry it.
    grep -qsE '^path-exclude[= ][[:space:]]*/usr/share/man/' /etc/dpkg/dpkg.cfg.d/* ||
        fail "man -w finds no page"
    [ -n "${DEB:-}" ] && dpkg-deb -c "$DEB" | grep -q '/man1/dorvale-script-editor\.1\.gz$' ||
        fail "man -w finds no page, and the package (DEB=${DEB:-unset}) carries none"
    echo "dpkg leaves manual pages out here (/etc/dpkg/dpkg.cfg.d); ${DEB##*/} carries it"
    page=
fi
if [ -n "$page" ]; then
    warnings=$(clean env MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "the manual page has warnings: $warnings"
fi
echo "desktop entry valid; route.scr is $type, opened by $default${windows:-}; manual page ${page:-listed}"
