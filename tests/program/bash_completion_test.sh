# The bash completion in a real bash, without bash's own start-up files:
# for each line typed, the candidates it offers, exactly, in a folder whose
# names hold pattern characters, blanks and quotes. Then its options must
# be the options that the program's --help lists.
#
#   bash --norc --noprofile bash_completion_test.sh COMPLETION PROGRAM
set -u
completion=$1
program=$(realpath "$2") || exit 1
source "$completion" || exit 1

folder=$(mktemp -d) || exit 1
trap 'rm -rf "$folder"' EXIT
cd "$folder" || exit 1
mkdir sub sub/deep old.map
touch 'a[1].map' a1.map 'b c.map' "it's.map" E1M1.MAP 'x*y.map' 'q?.map' 'd"q.map' \
  ./-dash.map notes.txt sub/e1m1.map

failures=0

# The words in C byte order, one a line, each between brackets.
listed() {
  if (($# > 0)); then
    printf '[%s]\n' "$@" | LC_ALL=C sort
  fi
}

# check WHAT LINE WORD... gives CANDIDATE...
# LINE is the line typed up to the cursor, the WORDs it as bash splits it
# for a completion (an = is a word of its own), the last one the word
# completed. Readline sorts the candidates, so their order is free.
check() {
  local what=$1 line=$2
  shift 2
  local words=()
  while [[ $1 != gives ]]; do
    words+=("$1")
    shift
  done
  shift
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMP_WORDS=("${words[@]}")
  COMP_CWORD=$((${#words[@]} - 1))
  COMPREPLY=()
  _vantrel
  local got expected
  got=$(listed "${COMPREPLY[@]}")
  expected=$(listed "$@")
  if [[ $got != "$expected" ]]; then
    printf 'FAILED: %s\n  line:     %s\n  expected: %s\n  got:      %s\n' "$what" "$line" \
      "${expected//$'\n'/ }" "${got//$'\n'/ }"
    ((failures++))
  fi
}

maps=('a[1].map' a1.map 'b c.map' "it's.map" E1M1.MAP 'x*y.map' 'q?.map' 'd"q.map' -dash.map)
options=(--check --list --keep --keep= --keep-from --keep-from= --keep-line-ends --restore -q
  --quiet - --help -h --version -V --)

check 'every map, in any case, and every folder; no other file' \
  'vantrel ' vantrel '' gives "${maps[@]}" sub old.map
check 'a pattern character is part of the name, not a pattern' \
  'vantrel a[' vantrel 'a[' gives 'a[1].map'
check 'a name with pattern characters is offered as it is' \
  'vantrel a' vantrel a gives 'a[1].map' a1.map
check 'a * typed is the character' 'vantrel x*' vantrel 'x*' gives 'x*y.map'
check 'a ? typed is the character' 'vantrel q?' vantrel 'q?' gives 'q?.map'
check 'a blank escaped' 'vantrel b\ ' vantrel 'b\ ' gives 'b c.map'
check 'a blank in single quotes' "vantrel 'b " vantrel "'b " gives 'b c.map'
check 'a blank in double quotes' 'vantrel "b ' vantrel '"b ' gives 'b c.map'
check 'a single quote in the name' 'vantrel it' vantrel it gives "it's.map"
check 'a single quote escaped' "vantrel it\\'" vantrel "it\\'" gives "it's.map"
check 'a single quote in double quotes' "vantrel \"it'" vantrel "\"it'" gives "it's.map"
check 'a double quote escaped' 'vantrel d\"' vantrel 'd\"' gives 'd"q.map'
check 'a double quote in single quotes' "vantrel 'd\"" vantrel "'d\"" gives 'd"q.map'
check 'a double quote escaped in double quotes' 'vantrel "d\"' vantrel '"d\"' gives 'd"q.map'
check 'a folder, once, though its name ends in .map' 'vantrel o' vantrel o gives old.map
check 'in a folder' 'vantrel sub/' vantrel sub/ gives sub/deep sub/e1m1.map
check 'a name has its case' 'vantrel e' vantrel e gives
check 'no file but maps' 'vantrel n' vantrel n gives
check 'every option' 'vantrel -' vantrel - gives "${options[@]}"
check 'the forms of --keep' 'vantrel --ke' vantrel --ke gives --keep --keep= --keep-from \
  --keep-from= --keep-line-ends
check 'one option' 'vantrel --q' vantrel --q gives --quiet
check 'the restore' 'vantrel --r' vantrel --r gives --restore
check 'names after --restore' 'vantrel --restore a[' vantrel --restore 'a[' gives 'a[1].map'
check 'names after options' 'vantrel -q --check a[' vantrel -q --check 'a[' gives 'a[1].map'
check 'after --, a word that begins with - is a name' \
  'vantrel -- -' vantrel -- - gives -dash.map
check 'the key after --keep: any word' 'vantrel --keep ' vantrel --keep '' gives
check 'the key after --keep=: any word' 'vantrel --keep=' vantrel --keep = gives
check 'the list after --keep-from: any file' 'vantrel --keep-from n' vantrel --keep-from n \
  gives notes.txt
check 'the key after --keep=, begun' 'vantrel --keep=li' vantrel --keep = li gives
check 'names after a key' 'vantrel --keep light a[' vantrel --keep light 'a[' gives 'a[1].map'
check 'a -- that is a key ends no options' \
  'vantrel --keep -- --q' vantrel --keep -- --q gives --quiet
check 'nor after --keep=' 'vantrel --keep=-- --q' vantrel --keep = -- --q gives --quiet
check 'after --, --keep is a name' 'vantrel -- --keep a[' vantrel -- --keep 'a[' gives 'a[1].map'

# The options the program's --help lists: each line that begins with two
# blanks and a -, up to its text, each form without its KEY.
listed_by_help=$("$program" --help | awk '/^  -/ {
  forms = substr($0, 3)
  sub(/  .*/, "", forms)
  n = split(forms, form, ", ")
  for (i = 1; i <= n; i++) {
    sub(/ .*/, "", form[i])
    sub(/=.*/, "=", form[i])
    print form[i]
  }
}')
mapfile -t listed_options <<<"$listed_by_help"
if [[ ${#listed_options[@]} -lt 10 ]]; then
  printf 'FAILED: --help lists too few options: %s\n' "${listed_options[*]}"
  ((failures++))
fi
check "the options --help lists (${listed_options[*]})" 'vantrel -' vantrel - \
  gives "${listed_options[@]}"

if ((failures > 0)); then
  printf '%d failed\n' "$failures"
  exit 1
fi
echo 'all passed'
