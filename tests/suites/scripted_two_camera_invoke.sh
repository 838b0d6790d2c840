#!/usr/bin/env bash
# The scripted shoot of scripted_shoot_invoke.sh with a second camera rolling on every take, walked
# and checked the same way: camera A at 23.976 with camera B at 29.97 drop frame, and both at 25
# with camera B's label three frames ahead of the time of day. The camera log lists camera B's
# runs after camera A's; the editor log has one row per take.
set -eu
TOBREL_SCRIPTED_VARIANTS="${TOBREL_SCRIPTED_VARIANTS:-ab_23976_2997df ab_25_ahead3}" \
  exec bash "$(dirname "$0")/scripted_shoot_invoke.sh"
