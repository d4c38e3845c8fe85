#!/bin/sh
# Installs the build tree into an empty prefix and checks what a desktop relies on:
# the program under its package name, a valid desktop entry whose command and icon
# are the ones installed, and a version line that needs no user data at all.
#   install_test.sh CMAKE BUILD_DIR
set -eu
cmake=$1
build=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "$*"; exit 1; }
entry="$prefix/share/applications/app.tarvelon.nokrem.desktop"
[ -f "$entry" ] || fail "no desktop entry at $entry"
desktop-file-validate "$entry"
value() { sed -n "s/^$1=//p" "$entry"; }

program="$prefix/bin/$(value Exec | cut -d' ' -f1)"
[ "$program" = "$prefix/bin/tarvelon-nokrem" ] || fail "the entry starts $(value Exec)"
[ -x "$program" ] || fail "the entry's program $program is not installed"
icon="$prefix/share/icons/hicolor/256x256/apps/$(value Icon).png"
[ -f "$icon" ] || fail "the entry's icon $(value Icon) is not installed"
[ "$(value StartupWMClass)" = app.tarvelon.nokrem ] || fail "the entry names the window class $(value StartupWMClass)"

version=$(env HOME=/dev/null/unreachable XDG_DATA_HOME=/dev/null/unreachable "$program" --version)
[ "$version" = "Tarvelon AI Nokrem 1.1.0" ] || fail "--version printed: $version"
echo "installed: $(cd "$prefix" && find . -type f | sort | tr '\n' ' ')"
