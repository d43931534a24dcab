#!/usr/bin/env bash
# Rebuilds the recording movies of a folder converted by
# create_hls_from_mov.sh: movie-<res>-<W>x<H>.mov from each
# movie-<res>-<W>x<H>.m3u8. A movie that exists already is left alone. The
# key may be raw or packed without encryption; a key packed with a storage
# key cannot be opened here.
#
# Usage: create_mov_from_hls.sh <folder> <ffmpeg>
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 <folder> <ffmpeg>" >&2
  exit 2
fi
dir=$1
ffmpeg=$2

cd -- "$dir"
shopt -s nullglob
playlists=()
for res in high half small; do
  for playlist in movie-"$res"-*x*.m3u8; do playlists+=("$playlist"); done
done
if [ ${#playlists[@]} -eq 0 ]; then
  echo "no HLS playlists in $dir" >&2
  exit 3
fi

work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
key=$work/enc.key
# The packed container: marker, key identifier, payload.
marker=56869a4d544e4d4ca4b5b0f2f63b47bb
plain=81af4586d21540e88bac6f4776677f32
header=$(od -An -v -tx1 -N32 _segs_/enc.key | tr -d ' \n')
size=$(stat -c %s _segs_/enc.key)
if [ "$size" -gt 32 ] && [ "${header:0:32}" = "$marker" ]; then
  if [ "${header:32:32}" != "$plain" ]; then
    echo "the key of $dir is encrypted" >&2
    exit 4
  fi
  (umask 077 && tail -c +33 _segs_/enc.key > "$key")
else
  (umask 077 && cp _segs_/enc.key "$key")
fi

for playlist in "${playlists[@]}"; do
  name=${playlist%.m3u8}
  if [ -e "$name.mov" ]; then
    echo "exists: $name.mov"
    continue
  fi
  # A copy of the playlist beside the original, pointing at the opened key.
  sed "s|URI=\"_segs_/enc.key\"|URI=\"file:$key\"|g" "$playlist" > ".hls-restore-${name#movie-}.m3u8"
  "$ffmpeg" -nostdin -hide_banner -loglevel error -y -allowed_extensions ALL \
    -i ".hls-restore-${name#movie-}.m3u8" -map 0:v:0 -c copy -video_track_timescale 600 \
    -f mov "$name.mov.partial"
  rm -f -- ".hls-restore-${name#movie-}.m3u8"
  mv -f -- "$name.mov.partial" "$name.mov"
  echo "restored $name.mov"
done
