#!/bin/sh
# Writes the linker options that make a program need the same shared
# libraries as the executable $1, in its order, into the response file $2.
set -eu
{
  printf '%s\n' '-Wl,--no-as-needed'
  readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/-l:\1/p'
} > "$2.tmp"
mv "$2.tmp" "$2"
