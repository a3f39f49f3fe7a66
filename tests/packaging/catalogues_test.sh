#!/usr/bin/env bash
# Every catalogue po/LINGUAS lists is complete: msgfmt finds no fuzzy or untranslated entry, and
# msgcmp finds a translation for every text the sources hold today (a template extracted afresh,
# so a text added to the code without its translations fails here).
#   catalogues_test.sh SOURCE_DIR
set -euo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash "$src/po/extract.sh" "$work/keyslate.pot"
langs=$(grep -v '^#' "$src/po/LINGUAS" | tr -s ' \t' '\n' | sed '/^$/d')
[ -n "$langs" ] || { echo "po/LINGUAS lists no language"; exit 1; }
status=0
for lang in $langs; do
  stats=$(LC_ALL=C msgfmt --check --statistics -o /dev/null "$src/po/$lang.po" 2>&1)
  echo "$lang: $stats"
  if grep -Eq 'fuzzy|untranslated' <<<"$stats"; then
    echo "$lang.po is not complete"; status=1
  fi
  if ! msgcmp "$src/po/$lang.po" "$work/keyslate.pot"; then
    echo "$lang.po lacks texts of the sources"; status=1
  fi
done
exit $status
