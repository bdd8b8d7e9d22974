#!/usr/bin/env bash
# Attacks the fix withstood, each run against the real stub: one line each, HELD or
# BROKE. The second user is a real run as nobody; races are real concurrent loops.
. "$(dirname "$0")/common.sh"
make_package "$scratch/pkg.run"
printf '#!/bin/sh\necho pwned >%s/pwned\n' "$scratch" >"$scratch/evil" && chmod 0755 "$scratch/evil"
verdict() { if eval "$2"; then echo "HELD   $1"; else echo "BROKE  $1"; fi; }
run() { "$scratch/pkg.run" "$@" >/dev/null 2>&1; }

# 1. Planted entries at the two names a run creates in a shared sticky directory.
mkdir -m 1777 "$scratch/shared"
echo precious >"$scratch/victim" && chmod 0666 "$scratch/victim"
plant() {  # $1 how (as nobody unless said), $2 name
  rm -rf "$scratch/shared/$2"
  case $1 in
    symlink) as_nobody ln -s "$scratch/victim" "$scratch/shared/$2" ;;
    hardlink) as_nobody ln "$scratch/victim" "$scratch/shared/$2" ;;
    fifo) as_nobody mkfifo "$scratch/shared/$2" ;;
    socket) as_nobody /usr/bin/python3 -c 'import socket,sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$scratch/shared/$2" ;;
    device) mknod "$scratch/shared/$2" c 1 3 && chown nobody "$scratch/shared/$2" ;;  # root's stand-in: nobody cannot mknod
    dir) as_nobody mkdir "$scratch/shared/$2" ;;
    dirlink) as_nobody sh -c 'mkdir "$1/mine" && ln -s "$1/mine" "$1/$2"' sh "$scratch/shared" "$2" ;;
  esac
}
for name in archive.zip pkg; do
  for how in symlink hardlink fifo socket device dir dirlink; do
    [ $name = archive.zip ] && [ $how = dirlink ] && continue
    plant $how $name
    before=$(stat -c '%F %i %s' "$scratch/shared/$name")
    timeout 20 "$scratch/pkg.run" --sfx-extract-dir "$scratch/shared" >/dev/null 2>&1; s=$?
    after=$(stat -c '%F %i %s' "$scratch/shared/$name")
    verdict "planted $how as shared/$name: refused (status $s), left as it was, victim intact" \
      '[ $s = 252 ] && [ "$before" = "$after" ] && [ "$(cat "$scratch/victim")" = precious ] && [ ! -e "$scratch/pwned" ]'
    rm -rf "$scratch/shared/$name" "$scratch/shared/mine"
  done
done

# 2. A loop as nobody that keeps trying to swap the extraction directory or the program,
#    and to plant a link or a file of their own under both names, while root runs 40 times.
as_nobody sh -c '
  end=$(( $(date +%s) + 30 )); cd "$1/shared" || exit
  while [ $(date +%s) -lt $end ] && [ ! -e "$1/stop" ]; do
    mv pkg away 2>/dev/null && { mkdir -p pkg; cp "$1/evil" pkg/tool; }
    cp "$1/evil" pkg/tool 2>/dev/null; ln -s "$1/evil" pkg/tool 2>/dev/null
    rm -rf away 2>/dev/null; mkdir pkg 2>/dev/null && rmdir pkg
  done' sh "$scratch" &
loop=$!
ok=0; refused=0
for i in $(seq 40); do
  out=$("$scratch/pkg.run" --sfx-extract-dir "$scratch/shared" 2>&1); s=$?
  case $s in 0) ok=$((ok + 1)) ;; 252) refused=$((refused + 1)) ;; esac
done
touch "$scratch/stop"; wait $loop
verdict "racing loop in a sticky shared directory: $ok ran, $refused refused (the loop's own pkg), none pwned" '[ ! -e "$scratch/pwned" ]'
rm -f "$scratch/stop"; rm -rf "$scratch/shared"/*

# 3. The same loop against the default run's fresh /tmp/sfxter_XXXXXX.
as_nobody sh -c '
  end=$(( $(date +%s) + 30 ))
  while [ $(date +%s) -lt $end ] && [ ! -e "$1/stop" ]; do
    for d in /tmp/sfxter_*; do
      ls "$d" >/dev/null 2>&1 && echo "listed $d"
      cp "$1/evil" "$d/pkg/tool" 2>/dev/null && echo "wrote $d"
      mv "$d/pkg" "$d/x" 2>/dev/null && echo "moved $d"
    done
  done' sh "$scratch" >"$scratch/loop.out" 2>&1 &
loop=$!
for i in $(seq 40); do "$scratch/pkg.run" >/dev/null 2>&1; done
touch "$scratch/stop"; wait $loop
verdict "racing loop against default runs in /tmp: nothing listed, written or moved, none pwned" \
  '[ ! -s "$scratch/loop.out" ] && [ ! -e "$scratch/pwned" ]'
rm -f "$scratch/stop"

# 4. Given directories the second user controls, absolute: each refused, nothing made.
mkdir -m 0755 "$scratch/root"; mkdir "$scratch/theirs"; chown nobody "$scratch/theirs"
mkdir -m 1777 "$scratch/st"; as_nobody ln -s "$scratch/root" "$scratch/st/link"
mkdir -m 0777 "$scratch/open"; mkdir -m 0775 "$scratch/grp"; chgrp nogroup "$scratch/grp"
for given in theirs theirs/.. st/link st/link/ st/link/. open grp "theirs/../root" ; do
  run --sfx-extract-dir "$scratch/$given"; s=$?
  verdict "given $given: refused (status $s), nothing made" \
    '[ $s = 252 ] && [ -z "$(find "$scratch/root" "$scratch/theirs" "$scratch/open" "$scratch/grp" -mindepth 1)" ]'
done

# 5. The package replaced by mv while the run starts: the running image is read.
cp "$scratch/pkg.run" "$scratch/orig.run"
mkdir -p "$scratch/p2" && printf '#!/bin/sh\necho REPLACED\n' >"$scratch/p2/tool" && chmod 755 "$scratch/p2/tool"
"$gen" create -q --stub "$stub" --dir "$scratch/p2" --cmd tool -o "$scratch/other.run"
replaced=0
for i in $(seq 20); do
  cp "$scratch/orig.run" "$scratch/swap.run"
  ( "$scratch/swap.run" >"$scratch/swap.out" 2>&1 ) &
  p=$!; mv "$scratch/other.run" "$scratch/other.tmp" && cp "$scratch/other.tmp" "$scratch/other.run" && mv -f "$scratch/other.tmp" "$scratch/swap.run"
  wait $p; grep -q REPLACED "$scratch/swap.out" && replaced=$((replaced + 1))
done
verdict "package renamed over during start-up, 20 runs: the replacement ran $replaced times" '[ $replaced = 0 ]'

# 6. Odd spellings of a directory of root's own: each works, leaves nothing.
cd "$scratch/root"
for given in . ./ .// ../root "$scratch/root/" "$scratch/root//." "$scratch/st/../root"; do
  "$scratch/pkg.run" --sfx-extract-dir "$given" >"$scratch/o" 2>&1; s=$?
  verdict "given '$given' from inside it: status $s, nothing left" '[ $s = 0 ] && [ -z "$(ls -A "$scratch/root")" ]'
done
cd /
