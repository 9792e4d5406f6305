#!/bin/sh
# Starts Tessoral in its own folder: it finds its language files and help in its working folder.
# Signing from the command line keeps the caller's folder for relative paths; it finds the
# language files beside the program. A folder or photos given to the window are made absolute
# first, from the caller's folder.
here=$(dirname "$(readlink -f "$0")")
for argument in "$@"; do
    case $argument in
    --sign | --help | -h | --version) exec "$here/../lib/tessoral/tessoral" "$@" ;;
    esac
done
for argument in "$@"; do
    shift
    case $argument in
    /* | -*) set -- "$@" "$argument" ;;
    *) set -- "$@" "$PWD/$argument" ;;
    esac
done
cd "$here/../lib/tessoral" && exec ./tessoral "$@"
