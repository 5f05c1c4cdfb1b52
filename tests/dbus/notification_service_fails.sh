#!/bin/sh
# A notification service that cannot start (no display, say): it notes the
# attempt in the file named by its argument and exits at once.
echo started >> "$1"
exit 1
