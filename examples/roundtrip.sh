#!/bin/sh
# A round trip through both tools: a text and a file sent with oxtx and
# recovered with oxrx, through a pipe and through a WAV file.
# OXTX and OXRX name the tools when they are not on the PATH.
set -eu
oxtx=${OXTX:-oxtx}
oxrx=${OXRX:-oxrx}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A text through a pipe: raw PCM on standard output and input.
got=$("$oxtx" --text "Hello through a pipe" -q -o - | "$oxrx" -q -)
[ "$got" = "Hello through a pipe" ]

# A file through a WAV, encrypted under a passphrase from the environment.
printf 'a small file\n' > "$work/note.txt"
mkdir "$work/inbox"
OX_PASSPHRASE='correct horse' "$oxtx" --file "$work/note.txt" --encrypt -q -o "$work/note.wav"
OX_PASSPHRASE='correct horse' "$oxrx" -q "$work/note.wav" --out-dir "$work/inbox"
cmp "$work/note.txt" "$work/inbox/note.txt"
echo "round trip: ok"
