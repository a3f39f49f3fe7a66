#!/usr/bin/env bash
# Installs the schema component twice: into a plain prefix, where it must arrive compiled and
# usable, and under DESTDIR, where only the XML goes (a package compiles it on installation).
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
schemas=share/glib-2.0/schemas

cmake --install "$build" --component schema --prefix "$work/prefix" >/dev/null
[ -f "$work/prefix/$schemas/org.keyslate.KeySlate.gschema.xml" ] || { echo "schema XML not installed"; exit 1; }
[ -f "$work/prefix/$schemas/gschemas.compiled" ] || { echo "schema not compiled on install"; exit 1; }
value=$(GSETTINGS_BACKEND=memory GSETTINGS_SCHEMA_DIR="$work/prefix/$schemas" \
        gsettings get org.keyslate.KeySlate read-mfc-key)
[ "$value" = "int64 99058117620288" ] || { echo "installed schema reads $value"; exit 1; }

DESTDIR="$work/dest" cmake --install "$build" --component schema --prefix /usr >/dev/null
[ -f "$work/dest/usr/$schemas/org.keyslate.KeySlate.gschema.xml" ] || { echo "schema XML missing under DESTDIR"; exit 1; }
[ ! -e "$work/dest/usr/$schemas/gschemas.compiled" ] || { echo "compiled under DESTDIR"; exit 1; }
echo "schema install ok"
