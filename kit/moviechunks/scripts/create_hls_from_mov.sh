#!/usr/bin/env bash
# Converts the recording movies of one folder to HLS, in place:
#   movie-<res>-<W>x<H>.m3u8                   one media playlist per movie
#   _segs_/movie-<res>-<W>x<H>/seg<n>.m4s      its segments, AES-128 encrypted
#   _segs_/enc.key                             the 16-byte key of the segments
#   converted_to_hls                           written last, after everything else
# The movies stay; whoever asked for the conversion removes them.
#
# The segments hold MPEG-TS under the .m4s names the rest of the system
# selects segments by: FFmpeg 5.1 cannot seek in fragmented-MP4 playlists
# (it reads the next fragment at stale offsets), and the frame player seeks.
# Each segment gets its own IV, written in the playlist, under the folder's
# one key; the key is read from a file, never passed on a command line (other
# users can read those).
#
# Usage: create_hls_from_mov.sh <folder> <ffmpeg>
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 <folder> <ffmpeg>" >&2
  exit 2
fi
dir=$1
ffmpeg=$2

cd -- "$dir"
if [ -e converted_to_hls ]; then
  echo "already converted: $dir"
  exit 0
fi

shopt -s nullglob
movies=()
for res in high half small; do
  for movie in movie-"$res"-*x*.mov; do movies+=("$movie"); done
done
if [ ${#movies[@]} -eq 0 ]; then
  echo "no recording movies in $dir" >&2
  exit 3
fi

work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
mkdir -p _segs_
(umask 077 && head -c 16 /dev/urandom > _segs_/enc.key.partial)
mv -f _segs_/enc.key.partial _segs_/enc.key
# The key's address in the playlists (relative to them), then its file.
printf '%s\n%s\n' "_segs_/enc.key" "$PWD/_segs_/enc.key" > "$work/keyinfo"

for movie in "${movies[@]}"; do
  name=${movie%.mov}
  segs=_segs_/$name
  partial=.hls-partial-${name#movie-}.m3u8
  rm -rf -- "$segs" "$partial"
  mkdir -p -- "$segs"
  # FFmpeg takes a segment's sequence number for its IV (periodic_rekey
  # reads the key info, which names none, again for every segment): a random
  # first number per movie keeps the IVs of all renditions under the folder's
  # key apart (counted from 0 each, their segments would share theirs). At
  # least 2^32, so no name clashes with the renumbered ones below.
  set -- $(od -An -N8 -tu4 /dev/urandom)
  start=$(( ($1 % 1073741824 + 1) * 4294967296 + $2 ))
  # Timestamps from 0 like the movie's (no mux delay). FFmpeg
  # reads our movies' frames as one tick of 1/600 s long (it takes the
  # track's time base for a frame when the stream names a frame rate), so
  # the last segment's EXTINF, all of a short movie's, came out ten times
  # short and seeks past it failed: each frame lasts until the next one.
  "$ffmpeg" -nostdin -hide_banner -loglevel error -y -i "$movie" -map 0:v:0 -c copy \
    -bsf:v "setts=duration=NEXT_DTS-DTS" -muxdelay 0 -muxpreload 0 \
    -f hls -hls_time 6 -hls_playlist_type vod -hls_segment_type mpegts \
    -hls_flags periodic_rekey -hls_key_info_file "$work/keyinfo" -start_number "$start" \
    -hls_base_url "$segs/" -hls_segment_filename "$segs/seg%d.m4s" "$partial"
  # The segments renamed seg00000.m4s, seg00001.m4s, ... as they always were;
  # each keeps its IV in the playlist.
  n=0
  while IFS= read -r line; do
    case $line in
      "$segs"/seg*.m4s)
        segment=$(printf '%s/seg%05d.m4s' "$segs" "$n")
        mv -f -- "$line" "$segment"
        printf '%s\n' "$segment"
        n=$((n + 1))
        ;;
      '#EXT-X-MEDIA-SEQUENCE:'*) printf '#EXT-X-MEDIA-SEQUENCE:0\n' ;;
      *) printf '%s\n' "$line" ;;
    esac
  done < "$partial" > "$partial.renamed"
  # FFmpeg writes each segment's length rounded to the microsecond and its
  # HLS demuxer places a segment at the sum of the lengths before it:
  # rounded up, the start lies just after the segment's key frame and a seek
  # there drops the frames up to the next key frame. Each start goes to a
  # microsecond at or before the true one (the sum less half a microsecond
  # for every length before it); the end stays. The mark says so to the
  # local server, which does the same for playlists written without it.
  awk -v mark="# segment starts rounded down" '
    function micro(text,   parts, n, whole, decimals, v) {
      n = split(text, parts, ".")
      whole = parts[1]
      decimals = n > 1 ? parts[2] : ""
      v = whole * 1000000 + substr(decimals "000000", 1, 6)
      if (length(decimals) > 6 && substr(decimals, 7, 1) >= "5") v++
      return v
    }
    {
      line[NR] = $0
      if (index($0, "#EXTINF:") == 1) {
        rest = substr($0, 9)
        comma = index(rest, ",")
        value = comma ? substr(rest, 1, comma - 1) : rest
        tail[NR] = comma ? substr(rest, comma) : ""
        length_[NR] = micro(value)
        count++
      }
    }
    END {
      sum = 0; start = 0; k = 0
      for (i = 1; i <= NR; i++) {
        if (i in length_) {
          sum += length_[i]
          k++
          next_start = k < count ? sum - int((k + 1) / 2) : sum
          d = next_start - start
          start = next_start
          printf "#EXTINF:%d.%06d%s\n", int(d / 1000000), d % 1000000, tail[i]
        } else {
          print line[i]
        }
        if (i == 1) print mark
      }
    }' "$partial.renamed" > "$partial.starts"
  rm -f -- "$partial" "$partial.renamed"
  mv -f -- "$partial.starts" "$name.m3u8"
  echo "converted $movie: $(grep -c '^_segs_/' "$name.m3u8") segments"
done

touch converted_to_hls
