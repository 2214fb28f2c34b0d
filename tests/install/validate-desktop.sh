#!/usr/bin/env bash
# Checks the desktop entry with desktop-file-validate and the AppStream metainfo with
# appstreamcli, offline.
# Usage: validate-desktop.sh DESKTOP_FILE METAINFO_FILE
set -uo pipefail
for tool in desktop-file-validate appstreamcli; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing (Debian packages desktop-file-utils, appstream)"; exit 77; }
done
status=0
out=$(desktop-file-validate "$1" 2>&1) && [ -z "$out" ] || { echo "$out"; echo "FAIL: desktop-file-validate $1"; status=1; }
appstreamcli validate --no-net "$2" || { echo "FAIL: appstreamcli validate $2"; status=1; }
exit $status
