#!/bin/sh
# Starts Tessoral in its own folder: it finds its language files and help in its working folder.
here=$(dirname "$(readlink -f "$0")")
cd "$here/../lib/tessoral" && exec ./tessoral "$@"
