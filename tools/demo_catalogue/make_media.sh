#!/usr/bin/env bash
# Makes the demo catalogue's media and pictures with Debian's ffmpeg into
# OUT (a folder of the build tree; nothing here is committed):
#
#   titles/<id>_<level>.mp4   20 s of test pattern and tone, H.264/AAC, at
#                             level 1 320x180, 2 640x360, 3 1280x720
#   titles/<id>.flv           the first title as FLV (H.264/AAC)
#   titles/<id>.srt           a subtitle for the first title
#   posters/<id>.jpg          250x350 posters, posters/<id>_wide.jpg 288x216
#   icons/<channel>.png       channel icons, icons/<channel>_s.png selected
#   titles/<id>_2.srt, titles/<id>_2.en.srt
#                             the first title's subtitles beside its level-2
#                             file (Chinese and English)
#   titles/empty.mp4, titles/not_a_video.mp4, titles/truncated.mp4
#                             hostile media: no bytes, a text, the first
#                             title's level 2 cut to 64 KiB
#   titles/resize.ts          MPEG-TS whose picture is 640x360 for 3 s,
#                             then 320x180 for 3 s
#   titles/odd_318.mp4        5 s at 318x180 (a width the engine hands over
#                             as RGBA frames)
#   launch.jpg                the launch picture (1024x768)
#   pictures/image/loading.png, pictures/image/loading.gif
#                             the loading picture (1024x768) and its animation
#                             (an animated GIF of 12 frames, 160x40)
#   pictures/pic/<id>.jpg, <id>_<n>.jpg, …_retina.jpg, tab_movie.png, tab_movie_s.png
#                             the titles' posters and episode pictures, the movie
#                             channel's bar picture
#   pictures/pic/launch.png, pictures/pic/launch_old.png
#                             the launch advertisements' pictures (1024x768)
#   ads/<id>.mp4              5 s pre-roll advertisements (640x360), served
#                             as /ad/<id>.mp4
#   music/tone_5s.mp3, music/tone_65s.m4a, music/short.mp3
#                             music for the local tab: a 5 s tone (MP3), a
#                             65 s tone (AAC in M4A), a 0.5 s tone (MP3)
#   files/manual.pdf          a small PDF (a file the player does not play)
#   avatar.jpg                the demo members' picture (120x120)
#   union/<id>.png            the partner logins' icons (40x40)
#
# The service serves a picture of pictures/ in place of the document tree's
# stand-in of the same name (the tests' small ones).
#
#   make_media.sh OUT
set -euo pipefail
OUT="${1:?usage: make_media.sh OUT}"
FONT=/usr/share/fonts/truetype/wqy/wqy-microhei.ttc
[ -f "$FONT" ] || { echo "make_media.sh: the CJK font $FONT is missing (fonts-wqy-microhei)" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "make_media.sh: ffmpeg is missing" >&2; exit 1; }
mkdir -p "$OUT/titles" "$OUT/posters" "$OUT/icons"
TMP="$OUT/.tmp"
mkdir -p "$TMP"
FF=(ffmpeg -hide_banner -loglevel error -nostdin -y)

# The titles: id, name (drawn in the CJK font), tone frequency.
TITLES=(
  "1001|示例电影 Demo Film|440"
  "1002|示例剧集 Demo Series|523"
  "1005|测试节目 Test Show|659"
)
LEVELS=("1|320x180" "2|640x360" "3|1280x720")

# What it makes, a line each step (./run.sh shows them).
say() { echo "make_media.sh: $*"; }

# drawtext reads its text from a file, so any character is safe in it.
text_file() {
  printf '%s' "$2" > "$TMP/$1.txt"
  echo "$TMP/$1.txt"
}

say "the ${#TITLES[@]} titles' 20-second videos at ${#LEVELS[@]} levels, and their posters"
for t in "${TITLES[@]}"; do
  IFS='|' read -r id name freq <<<"$t"
  tf="$(text_file "$id" "$name")"
  for l in "${LEVELS[@]}"; do
    IFS='|' read -r level size <<<"$l"
    h="${size#*x}"
    "${FF[@]}" -f lavfi -i "testsrc2=size=$size:rate=25:duration=20" \
      -f lavfi -i "sine=frequency=$freq:sample_rate=44100:duration=20" \
      -vf "drawtext=fontfile=$FONT:textfile=$tf:fontsize=$((h / 10)):fontcolor=white:box=1:boxcolor=black@0.5:x=(w-tw)/2:y=h/8" \
      -c:v libx264 -preset ultrafast -crf 30 -pix_fmt yuv420p -g 50 -c:a aac -b:a 64k -ac 2 \
      -movflags +faststart -shortest "$OUT/titles/${id}_${level}.mp4"
  done
  # Posters: upright and wide.
  for p in "250x350|" "288x216|_wide"; do
    IFS='|' read -r size suffix <<<"$p"
    w="${size%x*}"
    "${FF[@]}" -f lavfi -i "color=c=0x2050a0:size=$size" -frames:v 1 \
      -vf "drawtext=fontfile=$FONT:textfile=$tf:fontsize=$((w / 12)):fontcolor=white:x=(w-tw)/2:y=(h-th)/2" \
      -q:v 3 "$OUT/posters/${id}${suffix}.jpg"
  done
done

first="${TITLES[0]%%|*}"
"${FF[@]}" -i "$OUT/titles/${first}_2.mp4" -c copy -f flv "$OUT/titles/${first}.flv"
cat > "$OUT/titles/${first}.srt" <<'SRT'
1
00:00:01,000 --> 00:00:05,000
示例字幕：第一句
Demo subtitle: the first line

2
00:00:06,000 --> 00:00:10,000
第二句字幕
The second line
SRT

cp "$OUT/titles/${first}.srt" "$OUT/titles/${first}_2.srt"
cat > "$OUT/titles/${first}_2.en.srt" <<'SRT'
1
00:00:01,000 --> 00:00:05,000
Demo subtitle: the first line

2
00:00:06,000 --> 00:00:10,000
The second line
SRT

# Hostile and unusual media for the player's tests and scripts.
say "the player's unusual media (empty, truncated, resized, odd-sized)"
: > "$OUT/titles/empty.mp4"
printf 'This is a text file, not a video.\n' > "$OUT/titles/not_a_video.mp4"
head -c 65536 "$OUT/titles/${first}_2.mp4" > "$OUT/titles/truncated.mp4"
for r in "a|640x360|660" "b|320x180|880"; do
  IFS='|' read -r part size freq <<<"$r"
  "${FF[@]}" -f lavfi -i "testsrc2=size=$size:rate=25:duration=3" \
    -f lavfi -i "sine=frequency=$freq:sample_rate=44100:duration=3" \
    -c:v libx264 -preset ultrafast -crf 30 -pix_fmt yuv420p -g 25 -c:a aac -b:a 64k -ac 2 \
    -shortest -f mpegts "$TMP/resize_$part.ts"
done
cat "$TMP/resize_a.ts" "$TMP/resize_b.ts" > "$OUT/titles/resize.ts"
"${FF[@]}" -f lavfi -i "testsrc2=size=318x180:rate=25:duration=5" \
  -f lavfi -i "sine=frequency=587:sample_rate=44100:duration=5" \
  -c:v libx264 -preset ultrafast -crf 30 -pix_fmt yuv420p -g 25 -c:a aac -b:a 64k -ac 2 \
  -movflags +faststart -shortest "$OUT/titles/odd_318.mp4"

# Channel icons, normal and selected.
# Posters of the demo titles the channel pages of 30 list (their names in the
# document tree's search list) and of the later titles only a channel's
# second page lists.
DIR="$(cd "$(dirname "$0")" && pwd)"
say "the posters of the catalogue's titles"
while IFS=$'\t' read -r id name; do
  [ -n "$id" ] || continue
  tf="$(text_file "$id" "$name")"
  # Both sizes from one ffmpeg run (its start costs more than the pictures).
  text="fontfile=$FONT:textfile=$tf:fontcolor=white:x=(w-tw)/2:y=(h-th)/2"
  "${FF[@]}" -filter_complex "color=c=0x305070:size=250x350,drawtext=$text:fontsize=25[p];color=c=0x305070:size=288x216,drawtext=$text:fontsize=28[w]" \
    -map '[p]' -frames:v 1 -q:v 3 "$OUT/posters/${id}.jpg" -map '[w]' -frames:v 1 -q:v 3 "$OUT/posters/${id}_wide.jpg"
done < <(cat "$DIR/documents/search/titles.txt" "$DIR/documents/list/later_titles.txt")

CHANNELS=("movie|电影" "tv|电视剧" "vip|会员" "dyy|微电影" "video|短视频" "yule|娱乐" "mtv|音乐" "anime|动漫"
          "documentary|纪录片" "lesson|公开课")
say "the ${#CHANNELS[@]} channels' icons, the launch pictures, the episode pictures, advertisements, music and account pictures"
for c in "${CHANNELS[@]}"; do
  IFS='|' read -r key label <<<"$c"
  tf="$(text_file "icon_$key" "$label")"
  for v in "|0x404040|0xcccccc" "_s|0x1e90ff|0xffffff"; do
    IFS='|' read -r suffix bg fg <<<"$v"
    "${FF[@]}" -f lavfi -i "color=c=$bg:size=96x64" -frames:v 1 \
      -vf "drawtext=fontfile=$FONT:textfile=$tf:fontsize=20:fontcolor=$fg:x=(w-tw)/2:y=(h-th)/2" \
      "$OUT/icons/${key}${suffix}.png"
  done
done

tf="$(text_file launch "Lumo 演示目录 Demo Catalogue")"
"${FF[@]}" -f lavfi -i "color=c=0x101820:size=1024x768" -frames:v 1 \
  -vf "drawtext=fontfile=$FONT:textfile=$tf:fontsize=48:fontcolor=white:x=(w-tw)/2:y=(h-th)/2" \
  -q:v 3 "$OUT/launch.jpg"

# The loading picture, its animation (a light running along a bar, placed
# by the configuration at (93, 429), under the picture's title) and the
# launch advertisements.
mkdir -p "$OUT/pictures/image" "$OUT/pictures/pic"
tf="$(text_file loading "Lumo 正在启动 Starting")"
"${FF[@]}" -f lavfi -i "color=c=0x14202e:size=1024x768" -frames:v 1 \
  -vf "drawtext=fontfile=$FONT:textfile=$tf:fontsize=44:fontcolor=white:x=93:y=360" \
  "$OUT/pictures/image/loading.png"
"${FF[@]}" -filter_complex "color=c=0x14202e:size=160x40:rate=12:duration=1,drawbox=x=8:y=16:w=144:h=8:color=0x2a3a4e:t=fill[bg];color=c=0x2f9be0:size=24x12:rate=12:duration=1[dot];[bg][dot]overlay=x='8+n*11':y=14:shortest=1" \
  -loop 0 "$OUT/pictures/image/loading.gif"
for a in "launch|春季片单 Spring selection — 点击打开|0x6a2d91" "launch_old|冬季片单 Winter selection — 点击打开|0x1d5c7a"; do
  IFS='|' read -r name label bg <<<"$a"
  tf="$(text_file "ad_$name" "$label")"
  "${FF[@]}" -f lavfi -i "color=c=$bg:size=1024x768" -frames:v 1 \
    -vf "drawtext=fontfile=$FONT:textfile=$tf:fontsize=40:fontcolor=white:x=(w-tw)/2:y=(h-th)/2" \
    "$OUT/pictures/pic/$name.png"
done

# The posters and episode pictures under /pic/ (in place of the document
# tree's 4x4 stand-ins), 250x350 and twice that for the retina name. Several
# titles of the documents share one of them, so they carry no title's name:
# "演示海报 <id>", an episode picture "演示剧照 <id>-<n>".
for stand_in in "$DIR"/documents/pic/[0-9]*.jpg; do
  base="$(basename "$stand_in" .jpg)"
  case "$base" in *_retina) continue ;; esac
  label="演示海报 $base"
  case "$base" in *_*) label="演示剧照 ${base/_/-}" ;; esac
  tf="$(text_file "pic_$base" "$label")"
  text="fontfile=$FONT:textfile=$tf:fontcolor=white:x=(w-tw)/2:y=(h-th)/2"
  "${FF[@]}" -filter_complex "color=c=0x3a5a2a:size=250x350,drawtext=$text:fontsize=22[p];color=c=0x3a5a2a:size=500x700,drawtext=$text:fontsize=44[r]" \
    -map '[p]' -frames:v 1 -q:v 3 "$OUT/pictures/pic/${base}.jpg" \
    -map '[r]' -frames:v 1 -q:v 3 "$OUT/pictures/pic/${base}_retina.jpg"
done
# The channel bar's picture for the movie channel, normal and selected.
tf="$(text_file tab_movie "电影")"
for v in "|0x404040|0xcccccc" "_s|0x1e90ff|0xffffff"; do
  IFS='|' read -r suffix bg fg <<<"$v"
  "${FF[@]}" -f lavfi -i "color=c=$bg:size=96x64" -frames:v 1 \
    -vf "drawtext=fontfile=$FONT:textfile=$tf:fontsize=20:fontcolor=$fg:x=(w-tw)/2:y=(h-th)/2" \
    "$OUT/pictures/pic/tab_movie${suffix}.png"
done

# The pre-roll advertisements of the player: id, label, colour, tone.
mkdir -p "$OUT/ads"
for a in "801|广告 页面 Advertisement — page|0x7a3d1d|330" "802|广告 外链 Advertisement — link|0x1d7a4a|392"; do
  IFS='|' read -r id label bg freq <<<"$a"
  tf="$(text_file "preroll_$id" "$label")"
  "${FF[@]}" -f lavfi -i "color=c=$bg:size=640x360:rate=25:duration=5" \
    -f lavfi -i "sine=frequency=$freq:sample_rate=44100:duration=5" \
    -vf "drawtext=fontfile=$FONT:textfile=$tf:fontsize=32:fontcolor=white:x=(w-tw)/2:y=(h-th)/2" \
    -c:v libx264 -preset ultrafast -crf 30 -pix_fmt yuv420p -g 25 -c:a aac -b:a 64k -ac 2 \
    -movflags +faststart -shortest "$OUT/ads/$id.mp4"
done

# Music and a document for the local tab (copied into a home's Documents).
mkdir -p "$OUT/music" "$OUT/files"
"${FF[@]}" -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=5" -c:a libmp3lame -b:a 96k "$OUT/music/tone_5s.mp3"
"${FF[@]}" -f lavfi -i "sine=frequency=330:sample_rate=44100:duration=65" -c:a aac -b:a 64k "$OUT/music/tone_65s.m4a"
"${FF[@]}" -f lavfi -i "sine=frequency=880:sample_rate=44100:duration=0.5" -c:a libmp3lame -b:a 96k "$OUT/music/short.mp3"
cat > "$OUT/files/manual.pdf" <<'PDF'
%PDF-1.4
1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj
2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj
3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >> endobj
trailer << /Root 1 0 R >>
%%EOF
PDF
# The members' picture and the partners' icons of the account web site.
tf="$(text_file avatar "演示")"
"${FF[@]}" -f lavfi -i "color=c=0xd07030:size=120x120" -frames:v 1 \
  -vf "drawtext=fontfile=$FONT:textfile=$tf:fontsize=36:fontcolor=white:x=(w-tw)/2:y=(h-th)/2" \
  -q:v 3 "$OUT/avatar.jpg"
mkdir -p "$OUT/union"
for u in "1|微博|0xe0402a" "2|人人|0x2a70c0" "5|演示|0x30a060" "6|六|0x806040" "7|七|0x604080" "9|旧|0x808080"; do
  IFS='|' read -r id label bg <<<"$u"
  tf="$(text_file "union_$id" "$label")"
  "${FF[@]}" -f lavfi -i "color=c=$bg:size=40x40" -frames:v 1 \
    -vf "drawtext=fontfile=$FONT:textfile=$tf:fontsize=14:fontcolor=white:x=(w-tw)/2:y=(h-th)/2" \
    "$OUT/union/$id.png"
done

rm -rf "$TMP"
