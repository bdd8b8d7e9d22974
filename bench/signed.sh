#!/usr/bin/env bash
# Signed packages: what checking the signature adds to a whole default run of the
# firmware-like bundle (the same bytes as bench/startup.sh's: 4 incompressible 32 MiB
# blobs, 2 MiB of text, a 3 MiB tool, a ca-bundle.crt and the `true` script; one Info-ZIP
# archive, level 6, 131 MiB), side by side in one hyperfine run:
#   - unsigned package, the default stub;
#   - the same package signed, the default stub (the block is trailing bytes to it);
#   - the same package signed, a stub built with the test key, which digests every byte
#     (in 512 KiB chunks on worker threads) while it carves and checks the signature
#     before it extracts;
#   - the trusted stub's run with --sfx-extract-only (carve, check, extract).
# The same three default runs again, interleaved round by round (ROUNDS, default 40), so
# that a neighbour's load falls on all three alike: their medians. Then the peak
# anonymous memory (RssAnon, sampled every 0.2 ms) of an extract-only run of either
# stub, and the digest rates on the i386 build that decided the construction:
# BLAKE2b-512 against SHA-512 (Ed25519ph's prehash) and SHA-256 on one core, and the
# BLAKE2b-512 leaves of 512 KiB on as many threads as there are CPUs less one, in
# process, 128 MiB from memory.
#
# Usage: bench/signed.sh
# Environment: SFX_BENCH_DIR (data, default /dev/shm/sfx-bench-signed, removed at the end),
#   RUNS (runs per command, default 20), ROUNDS (interleaved rounds, default 40).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${SFX_BENCH_DIR:-/dev/shm/sfx-bench-signed}
runs=${RUNS:-20}

bash "$root/scripts/build.sh" stub32 >/dev/null
tree=$root/build/stub32
stub=$tree/src/sfx_stub
trusted=$tree/src/sfx_stub_test_key
generator=$tree/src/generator/kuv_fwsfx_gen
for tool in hyperfine zip python3 gcc; do
  command -v "$tool" >/dev/null || { echo "bench/signed.sh: $tool is not installed" >&2; exit 1; }
done

rm -rf "$work"
mkdir -p "$work"
out=$(mktemp -d /tmp/sfx-bench-out.XXXXXX)
trap 'rm -rf "$work" "$out"' EXIT
cd "$work"

python3 "$root/bench/make_payload.py" bundle bundle
printf '#!/bin/sh\nexit 0\n' > bundle/true
chmod 755 bundle/true
(cd bundle && zip -q -r -X ../bundle.zip .)
"$generator" create -q --stub "$stub" --zip bundle.zip --cmd true -o unsigned.pkg
"$generator" create -q --stub "$stub" --zip bundle.zip --cmd true --sign "$tree/test_keys/first.key" -o signed.pkg
"$generator" create -q --stub "$trusted" --zip bundle.zip --cmd true --sign "$tree/test_keys/first.key" \
  -o trusted.pkg

hyperfine -N --style basic --warmup 2 --runs "$runs" --export-json signed.json \
  --prepare "sh -c 'rm -rf $out/x && mkdir $out/x'" \
  -n "unsigned package, default stub" "$work/unsigned.pkg" \
  -n "signed package, default stub" "$work/signed.pkg" \
  -n "signed package, stub with the key (checks it)" "$work/trusted.pkg" \
  -n "signed package, stub with the key, --sfx-extract-only" \
     "$work/trusted.pkg --sfx-extract-dir $out/x --sfx-extract-only" \
  -n "unsigned package, default stub, --sfx-extract-only" \
     "$work/unsigned.pkg --sfx-extract-dir $out/x --sfx-extract-only" >/dev/null

cat > rates.c <<'C'
#include <pthread.h>
#include <sodium.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
static double now(void) { struct timespec t; clock_gettime(CLOCK_MONOTONIC, &t); return t.tv_sec + t.tv_nsec / 1e9; }
static unsigned char block[1 << 20];
static const size_t total = 128u << 20;
static size_t next_leaf, leaves;
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static void *leaf_worker(void *unused) {
  (void)unused;
  unsigned char salt[16] = {0}, personal[16] = "kuv_fwsfx leaf", leaf[64];
  for (;;) {
    pthread_mutex_lock(&lock);
    size_t i = next_leaf++;
    pthread_mutex_unlock(&lock);
    if (i >= leaves) return NULL;
    memcpy(salt, &i, sizeof i);
    crypto_generichash_blake2b_salt_personal(leaf, 64, block + (i % 2) * (512u << 10), 512u << 10, NULL, 0, salt,
                                             personal);
  }
}
int main(void) {
  if (sodium_init() < 0) return 1;
  unsigned char digest[64];
  memset(block, 0x5a, sizeof block);
  double t = now();
  crypto_generichash_state b; crypto_generichash_init(&b, NULL, 0, 64);
  for (size_t i = 0; i < total; i += sizeof block) crypto_generichash_update(&b, block, sizeof block);
  crypto_generichash_final(&b, digest, 64);
  printf("| BLAKE2b-512 (chosen), one core | %.0f MB/s |\n", total / 1e6 / (now() - t));
  t = now();
  crypto_hash_sha512_state s; crypto_hash_sha512_init(&s);
  for (size_t i = 0; i < total; i += sizeof block) crypto_hash_sha512_update(&s, block, sizeof block);
  crypto_hash_sha512_final(&s, digest);
  printf("| SHA-512 (Ed25519ph's prehash), one core | %.0f MB/s |\n", total / 1e6 / (now() - t));
  t = now();
  crypto_hash_sha256_state h; crypto_hash_sha256_init(&h);
  for (size_t i = 0; i < total; i += sizeof block) crypto_hash_sha256_update(&h, block, sizeof block);
  crypto_hash_sha256_final(&h, digest);
  printf("| SHA-256, one core | %.0f MB/s |\n", total / 1e6 / (now() - t));
  long threads = sysconf(_SC_NPROCESSORS_ONLN) - 1;
  if (threads < 1) threads = 1;
  pthread_t workers[64];
  if (threads > 64) threads = 64;
  leaves = total / (512u << 10);
  t = now();
  for (long i = 0; i < threads; ++i) pthread_create(&workers[i], NULL, leaf_worker, NULL);
  for (long i = 0; i < threads; ++i) pthread_join(workers[i], NULL);
  printf("| BLAKE2b-512 leaves of 512 KiB, %ld threads | %.0f MB/s |\n", threads, total / 1e6 / (now() - t));
  return 0;
}
C
gcc -m32 -static -O2 -pthread rates.c -o rates32 -lsodium

python3 - "$(du -m bundle.zip | cut -f1)" <<'PY'
import json, sys
results = {r['command']: r for r in json.load(open('signed.json'))['results']}
def ms(r):
    return f"{r['mean'] * 1e3:.1f} ± {r['stddev'] * 1e3:.1f} ms"
base = results['unsigned package, default stub']
print(f"Bundle, {sys.argv[1]} MiB archive, {len(base['times'])} runs each (mean ± standard deviation)")
print()
print('| | time | ÷ unsigned run |')
print('|---|---|---|')
for name, r in results.items():
    print(f"| {name} | {ms(r)} | {r['mean'] / base['mean']:.2f}x |")
PY
echo
echo "Interleaved: the three default runs one after the other, ${ROUNDS:-40} rounds (median, and its ratio):"
echo
python3 - "$work" "${ROUNDS:-40}" <<'PY'
import statistics, subprocess, sys, time
work, rounds = sys.argv[1], int(sys.argv[2])
names = [("unsigned package, default stub", "unsigned.pkg"), ("signed package, default stub", "signed.pkg"),
         ("signed package, stub with the key (checks it)", "trusted.pkg")]
times = {name: [] for name, _ in names}
for _ in range(2):
    for _, package in names:
        subprocess.run([f"{work}/{package}"], stdout=subprocess.DEVNULL, check=True)
for _ in range(rounds):
    for name, package in names:
        start = time.perf_counter()
        subprocess.run([f"{work}/{package}"], stdout=subprocess.DEVNULL, check=True)
        times[name].append(time.perf_counter() - start)
base = statistics.median(times[names[0][0]])
print("| | median | ÷ unsigned run |")
print("|---|---|---|")
for name, _ in names:
    median = statistics.median(times[name])
    print(f"| {name} | {median * 1e3:.1f} ms | {median / base:.2f}x |")
PY
echo
echo "Peak anonymous memory of an extract-only run (RssAnon, largest of 5 runs):"
echo
python3 - "$work" "$out" <<'PY'
import os, shutil, subprocess, sys, time
work, out = sys.argv[1], sys.argv[2]
def peak(package):
    best = 0
    for _ in range(5):
        shutil.rmtree(f"{out}/x", ignore_errors=True)
        os.mkdir(f"{out}/x")
        run = subprocess.Popen([package, "--sfx-extract-dir", f"{out}/x", "--sfx-extract-only"],
                               stdout=subprocess.DEVNULL)
        while run.poll() is None:
            try:
                with open(f"/proc/{run.pid}/status") as status:
                    for line in status:
                        if line.startswith("RssAnon:"):
                            best = max(best, int(line.split()[1]))
            except OSError:
                pass
            time.sleep(0.0002)
    return best
print("| stub | peak RssAnon |")
print("|---|---|")
print(f"| default stub, unsigned package | {peak(work + '/unsigned.pkg')} KiB |")
print(f"| stub with the key, signed package | {peak(work + '/trusted.pkg')} KiB |")
PY
echo
echo "Digest rates, i386 static, in process, 128 MiB from memory:"
echo
echo "| digest | rate |"
echo "|---|---|"
./rates32
echo
echo "Machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(free -g | awk '/Mem:/ {print $2}') GiB, Linux $(uname -r | cut -d- -f1); /tmp on $(df -T /tmp | awk 'NR==2 {print $2}'), data on $(df -T "$work" | awk 'NR==2 {print $2}')"
