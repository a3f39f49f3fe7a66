#!/usr/bin/env bash
# Extracts every translatable text of KeySlate into a PO template (text domain "keyslate"):
# _() and N_() in the C++ sources of src/ and tools/, translatable attributes of the GtkBuilder
# files, the summaries and descriptions of the GSettings schema, the desktop entry and the
# AppStream metainfo.
#   po/extract.sh [OUTPUT]     (default: po/keyslate.pot)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/po/keyslate.pot}
cd "$root"
version=$(sed -n 's/^project(KeySlate VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
list=$(mktemp)
tmp=$(mktemp)
trap 'rm -f "$list" "$tmp" "$tmp.xml"' EXIT
common=(--package-name=keyslate --package-version="$version" --msgid-bugs-address=https://keyslate.org/
        --from-code=UTF-8 --add-comments=TRANSLATORS: --sort-by-file --no-wrap)

# Sorted, so that the template changes only when the texts do.
find src tools -name '*.cpp' -o -name '*.h' | LC_ALL=C sort > "$list"
xgettext "${common[@]}" --language=C++ --keyword=_ --keyword=N_ --flag=_:1:pass-c-format \
    --files-from="$list" --output="$tmp"

LC_ALL=C ls src/ui/resources/*.ui > "$list"
xgettext "${common[@]}" --join-existing --files-from="$list" --output="$tmp"

# The schema's gettext-domain is "keyslate", so its texts belong to this template.
xgettext "${common[@]}" --join-existing --its=/usr/share/gettext/its/gschema.its \
    src/ui/resources/org.keyslate.KeySlate.gschema.xml --output="$tmp"
xgettext "${common[@]}" --join-existing --language=Desktop packaging/org.keyslate.KeySlate.desktop --output="$tmp"
xgettext "${common[@]}" --join-existing packaging/org.keyslate.KeySlate.metainfo.xml --output="$tmp"

# The creation date alone would make every run a change.
sed '/^"POT-Creation-Date:/d' "$tmp" > "$out"
