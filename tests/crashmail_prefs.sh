# Sourced by the whole-program tests that toss with the real crashmail.
#   crashmail_prefs DIR AKA [NETMAIL_DIR] [LOGLEVEL] [EXTRA_LINE]
# writes DIR/cm.prefs for a crashmail whose in/, out/ and tmp/ lie in DIR:
# netmail for AKA is tossed into the *.MSG folder NETMAIL_DIR (default
# DIR/netmail), anything else into DIR/bad. EXTRA_LINE (a NODE line with a
# packet password, say) goes before the areas.
crashmail_prefs() {
  local cm=$1 aka=$2 netmail=${3:-$1/netmail} level=${4:-1} extra=${5:-}
  {
    cat <<EOF
SYSOP "Test Sysop"
LOGFILE "$cm/crashmail.log"
LOGLEVEL $level
DUPEFILE "$cm/dupes" 200
DUPEMODE IGNORE
DEFAULTZONE 2
INBOUND "$cm/in"
OUTBOUND "$cm/out"
TEMPDIR "$cm/tmp"
CREATEPKTDIR "$cm/tmp"
PACKETDIR "$cm/out"
STATSFILE "$cm/stats"
NOROUTE
AKA $aka
DOMAIN "FidoNet"
EOF
    [[ -z $extra ]] || printf '%s\n' "$extra"
    printf 'NETMAIL "NETMAIL" %s MSG "%s"\n' "$aka" "$netmail"
    printf 'AREA "BAD" %s MSG "%s"\n' "$aka" "$cm/bad"
  } >"$cm/cm.prefs"
}
