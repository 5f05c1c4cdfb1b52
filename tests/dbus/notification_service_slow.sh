#!/bin/sh
# A notification service that takes its time to start: the fake server
# program ($1, recording into $2) after a few seconds.
sleep 5
exec "$1" "$2"
