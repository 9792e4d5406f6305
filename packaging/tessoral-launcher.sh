#!/bin/sh
# Starts Tessoral in its own folder: it finds its language files and help in its working folder.
# Signing from the command line keeps the caller's folder for relative paths; it finds the
# language files beside the program.
here=$(dirname "$(readlink -f "$0")")
for argument in "$@"; do
    case $argument in
    --sign | --help | -h | --version) exec "$here/../lib/tessoral/tessoral" "$@" ;;
    esac
done
cd "$here/../lib/tessoral" && exec ./tessoral "$@"
