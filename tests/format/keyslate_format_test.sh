#!/usr/bin/env bash
# Runs the keyslate-format command as an operator would and checks its output and exit status.
set -uo pipefail
tool=$1
failures=0
# The messages checked are the untranslated ones, and the system's reasons those of the C locale.
export LC_ALL=C
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

check() { # name expected actual
  if [ "$2" != "$3" ]; then
    echo "FAIL $1"; echo "  expected: $(printf '%q' "$2")"; echo "  actual:   $(printf '%q' "$3")"
    failures=$((failures + 1))
  fi
}

check "pattern" "123,12345" "$("$tool" --uid 017B3039 --pattern '%.3u,%.5u' --params 'b2 w01' </dev/null)"
check "option=value form" "123,12345" "$("$tool" --uid=017B3039 --pattern='%.3u,%.5u' --params='b2 w01' </dev/null)"
check "odd digit count keeps the top digit" "00017B3039" \
  "$("$tool" --uid 17B3039 --pattern '%.10X' --params 'm01234567' </dev/null)"
check "values" $'123\n12345\n-1' "$("$tool" --uid 017B3039 --params 'b2, w01, -1' --values </dev/null)"
check "preset" "550000017B303901" "$("$tool" --uid 017B3039 --preset 'Varnholt security' </dev/null)"
check "backslashes pass through" '123\k00F12345' "$("$tool" --uid 017B3039 --preset 'PERCo; Strazh; etc.' </dev/null)"

all=$("$tool" --uid 00017B3039 --all-presets </dev/null)
check "all presets: one line each" "58" "$(printf '%s\n' "$all" | wc -l | tr -d ' ')"
check "all presets: first line" $'777\t1\\t123\\t12345' "$(printf '%s\n' "$all" | head -1)"
check "all presets: hexadecimal row" $'Hexadecimal (max UID8)\t00017B3039' \
  "$(printf '%s\n' "$all" | grep '^Hexadecimal (max UID8)')"

check "bulk from standard input" $'123,12345\n123,12346\n000,00000' \
  "$(printf '017B3039\r\n\n  017B303A \n00\n' | "$tool" --pattern '%.3u,%.5u' --params 'b2 w01')"
check "bulk values are separated by a blank line" $'57\n\n58' \
  "$(printf '39\n3A\n' | "$tool" --params 'b0' --values)"
check "empty input is the empty identifier" "0,0" "$("$tool" --pattern '%u,%u' --params 'bl b0' </dev/null)"

err=$("$tool" --uid 01 --pattern '%u' --params 'b0 #' 2>&1 >/dev/null </dev/null); rc=$?
check "parse error status" "1" "$rc"
check "parse error text" "Unknown symbol (position 3)" "$err"
err=$("$tool" --uid 01 --pattern '%u%u' --params 'b0' 2>&1 >/dev/null </dev/null); rc=$?
check "pattern error status" "1" "$rc"
check "pattern error text" "Not enough parameters (position 3)" "$err"
err=$("$tool" --pattern '%2000000000u' --params 'b0' 2>&1 >/dev/null </dev/null); rc=$?
check "huge width is refused" "1" "$rc"
err=$("$tool" --uid 01 --pattern '%1024u%1024u%1024u%1024u%u' --params 'b0 b0 b0 b0 b0' 2>&1 >/dev/null </dev/null); rc=$?
check "overlong key status" "1" "$rc"
check "overlong key text" "The key is longer than 4096 bytes (position 25)" "$err"
err=$(printf '01\n12G4\n02\n' | "$tool" --pattern '%u' --params 'b0' 2>&1 >/dev/null); rc=$?
check "bad number status" "1" "$rc"
check "bad number names its line" "line 2: Not a card number '12G4'" "$err"
out=$(printf '01\n12G4\n02\n' | "$tool" --pattern '%u' --params 'b0' 2>/dev/null)
check "bulk stops at the first bad number" "1" "$out"
"$tool" --uid 0102030405060708091011121314151617181920212223FF --pattern x </dev/null >/dev/null 2>&1
check "overlong number status" "1" "$?"
"$tool" --preset 'No such preset' </dev/null >/dev/null 2>&1
check "unknown preset status" "1" "$?"
"$tool" --pattern x --values </dev/null >/dev/null 2>&1
check "two modes status" "2" "$?"
"$tool" --bogus </dev/null >/dev/null 2>&1
check "unknown option status" "2" "$?"
help=$("$tool" --help); rc=$?
check "help status" "0" "$rc"
case $help in *--all-presets*--uid*) ;; *) check "help text" "mentions the options" "$help" ;; esac

# Bulk runs over inputs an operator may hand over by mistake: what reaches standard output, what
# reaches standard error, and the exit status. The address space is limited, so that a run that
# holds an endless input fails at once instead of taking the machine's memory.
# A sanitized build reserves terabytes of shadow memory at start, so there the limit is left out
# and only the behaviour is checked; the normal build checks the memory as well.
limited() { # kilobytes command...
  local kb=$1; shift
  if [ -n "${KEYSLATE_SANITIZED:-}" ]; then "$@"; else (ulimit -v "$kb"; "$@"); fi
}
run() { # name expected-stdout expected-stderr expected-status command...
  local name=$1 out=$2 err=$3 rc=$4; shift 4
  limited 100000 "$@" >"$work/out" 2>"$work/err"
  check "$name: status" "$rc" "$?"
  check "$name: output" "$out" "$(cat "$work/out")"
  check "$name: message" "$err" "$(cat "$work/err")"
}
key() { "$tool" --pattern '%.3u,%.5u' --params 'b2 w01' "$@"; }
limit=65536
{ printf '%*s' $((limit - 8)) ''; printf '017B3039\n017B303A'; } >"$work/at-limit"
{ printf '017B3039\n'; printf '%*s' $((limit + 1)) '' | tr ' ' 7; printf '\n017B303A\n'; } >"$work/over-limit"
printf '%*s\n' 300 '' | tr ' ' x >"$work/long-word"
for _ in $(seq 100); do printf '\303\251'; done >"$work/long-accents"; printf '\n' >>"$work/long-accents"
x64=$(printf '%*s' 64 '' | tr ' ' x)
e64=$(for _ in $(seq 64); do printf '\303\251'; done)

run "a line of the longest length" $'123,12345\n123,12346' "" 0 key <"$work/at-limit"
run "a longer line" "123,12345" "line 2: Line longer than $limit bytes" 1 key <"$work/over-limit"
run "a line without end" "" "line 1: Line longer than $limit bytes" 1 key </dev/zero
run "a long wrong line is cut" "" "line 1: Not a card number '$x64...'" 1 key <"$work/long-word"
run "the cut keeps whole characters" "" "line 1: Not a card number '$e64...'" 1 key <"$work/long-accents"
run "standard input that cannot be read" "" "keyslate-format: cannot read standard input: Is a directory" 1 key </
run "standard output that cannot be written" "" "keyslate-format: cannot write standard output: No space left on device" 1 \
  sh -c '"$0" --pattern %u --params b0 >/dev/full' "$tool" <"$work/at-limit"
run "one card to a full device" "" "keyslate-format: cannot write standard output: No space left on device" 1 \
  sh -c '"$0" --uid 01 --pattern %u --params b0 >/dev/full' "$tool"
run "help to a full device" "" "keyslate-format: cannot write standard output: No space left on device" 1 \
  sh -c '"$0" --help >/dev/full' "$tool"

# One line is held at a time: three million numbers fit in an address space that the whole list
# would not.
count=$( (yes 017B3039 | head -n 3000000 | limited 60000 "$tool" --pattern '%u' --params 'b0' | wc -l) 2>&1)
check "three million lines in 60 MB" "3000000" "$count"

# Each key goes out before the next number comes in: a program that sends one number and waits for
# its key gets it. The read times out rather than hanging the test.
coproc feed { "$tool" --pattern '%.3u,%.5u' --params 'b2 w01' 2>&1; }
# Bash unsets feed_PID once the coprocess has ended, which may be before the wait below.
feed_pid=$feed_PID
for number in 017B3039 017B303A; do
  printf '%s\n' "$number" >&"${feed[1]}"
  answer="(nothing within 10 s)"
  IFS= read -r -t 10 answer <&"${feed[0]}"
  check "key of $number before the input ends" "123,$((0x${number:4}))" "$answer"
done
eval "exec ${feed[1]}>&-"
wait "$feed_pid"
check "streaming status" "0" "$?"

# The formats library from a terminal, as a provisioning script fills a desk's.
db="$work/desk.db"
printf 'title,pattern,parameters,choice\nDoor,%%u,b0,\nDesk,%%.5u,w01,+\n' >"$work/site.csv"
out=$("$tool" --import "$work/site.csv" --database "$db" 2>&1); rc=$?
check "import into a new database status" "0" "$rc"
check "import into a new database report" "2 formats from \"$work/site.csv\" in \"$db\"" "$out"
out=$("$tool" --export "$work/back.csv" --database "$db" 2>&1); rc=$?
check "export status" "0" "$rc"
check "export report" "2 formats from \"$db\" in \"$work/back.csv\"" "$out"
check "a new database holds the file's formats only" "Door Desk" \
  "$(tail -n +2 "$work/back.csv" | grep -o 'Door\|Desk' | tr '\n' ' ' | sed 's/ $//')"
printf 'title,pattern\nDoor,%%x\nNew,%%u\n' >"$work/more.csv"
"$tool" --import "$work/more.csv" --database "$db" >/dev/null 2>&1
check "import into an existing database status" "0" "$?"
"$tool" --export "$work/back.csv" --database "$db" >/dev/null 2>&1
check "an existing database is updated and added to" "3 %x" \
  "$(($(wc -l <"$work/back.csv") - 1)) $(grep 'Door' "$work/back.csv" | grep -o '%x')"
printf 'title,pattern\nGood,%%u\n,%%u\n' >"$work/skip.csv"
err=$("$tool" --import "$work/skip.csv" --database "$db" 2>&1 >/dev/null); rc=$?
check "a row not stored fails the run" "1" "$rc"
check "a row not stored is named by file and line" "$work/skip.csv: line 3:" "$(printf '%s' "$err" | cut -d' ' -f1-3)"
printf 'just,columns\n1,2\n' >"$work/wrong.csv"
"$tool" --import "$work/wrong.csv" --database "$work/new.db" >/dev/null 2>&1
check "a refused file status" "1" "$?"
check "a refused file leaves no new database" "no" "$([ -e "$work/new.db" ] && echo yes || echo no)"
"$tool" --export "$work/x.csv" --database "$work/missing.db" >/dev/null 2>&1
check "export of a missing database status" "1" "$?"
check "export of a missing database makes none" "no" "$([ -e "$work/missing.db" ] && echo yes || echo no)"
for args in "--import $work/site.csv" "--database $db" "--export $work/x.csv --database $db --uid 01"; do
  # shellcheck disable=SC2086
  "$tool" $args </dev/null >/dev/null 2>&1
  check "wrong options: $args" "2" "$?"
done

[ "$failures" -eq 0 ] && echo "keyslate-format ok"
exit $((failures > 0))
