# Sourced by the checks that compare the cards two builds write: compare
# CARD_A CARD_B NAME, which fails (through the caller's fail) unless the two
# folders are byte-identical, the manifests but for the card files' times
# (their rows as the function named by rows_of gives them, manifestRows
# unless the caller sets it); the run records, which name each run's own
# source paths, are left out.

# The manifest without what no two runs share: each card file's own time,
# the check of a row added as its file landed (it covers that time), and the
# line that sums the rows up.
manifestRows() {
  awk -F'\t' 'BEGIN { OFS = "\t" }
    $1 == "T" { $8 = "-" }
    $1 == "+" && $2 == "T" { $9 = "-"; $NF = "-" }
    $1 != "end"' "$1"
}

compare() {
  local a=$1 b=$2 name=$3
  [ -n "$(ls -A "$a")" ] || fail "$name: no card was written"
  diff -r -x BRIMVALE.MAN -x BRIMVALE.RUN "$a" "$b" >/dev/null ||
    fail "$name: the cards differ: $(diff -rq -x BRIMVALE.MAN -x BRIMVALE.RUN "$a" "$b")"
  if [ -e "$a/BRIMVALE.MAN" ] || [ -e "$b/BRIMVALE.MAN" ]; then
    cmp -s <("${rows_of:-manifestRows}" "$a/BRIMVALE.MAN") <("${rows_of:-manifestRows}" "$b/BRIMVALE.MAN") ||
      fail "$name: the manifests differ"
  fi
}
