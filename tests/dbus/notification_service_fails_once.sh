#!/bin/sh
# A notification service whose first start fails (at login, before the
# display is ready, say): every start is noted in $1; the first exits at once,
# the later ones run the fake server program ($2, recording into $3).
echo started >> "$1"
[ "$(wc -l < "$1")" -gt 1 ] || exit 1
exec "$2" "$3"
