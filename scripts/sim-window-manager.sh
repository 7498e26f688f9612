#!/bin/sh
# The simulator's window manager on $DISPLAY: every window full screen and
# undecorated, no menus or key bindings (scripts/sim-openbox.xml). The
# settings are named by an absolute path: the window manager works in its
# home folder, wherever it was started.
#   scripts/sim-window-manager.sh
here=$(cd "$(dirname "$0")" && pwd)
exec openbox --sm-disable --config-file "$here/sim-openbox.xml"
