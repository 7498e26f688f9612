#!/bin/sh
# Stands in for the device's property tool in the test build: appends its
# arguments, one run per line, to $PROPERTY_TOOL_RECORD.
[ -n "$PROPERTY_TOOL_RECORD" ] || exit 0
printf '%s\n' "$*" >> "$PROPERTY_TOOL_RECORD"
