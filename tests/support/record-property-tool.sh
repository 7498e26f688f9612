#!/bin/sh
# Stands in for the device's property tool in the test build: appends its
# arguments, one run per line, to $PROPERTY_TOOL_RECORD. With
# PROPERTY_TOOL_EXIT it then exits with that code; with PROPERTY_TOOL_HANG
# set it writes "hangs <pid>" and waits for ever in a child of its own,
# ignoring SIGTERM, as a tool stuck on the power daemon would.
[ -n "$PROPERTY_TOOL_RECORD" ] || exit 0
printf '%s\n' "$*" >> "$PROPERTY_TOOL_RECORD"
if [ -n "$PROPERTY_TOOL_HANG" ]; then
    trap '' TERM
    sleep 1000 &
    printf 'hangs %s %s\n' "$$" "$!" >> "$PROPERTY_TOOL_RECORD"
    wait
fi
exit "${PROPERTY_TOOL_EXIT:-0}"
