#!/usr/bin/env python3
# Runs a command and prints the highest anonymous memory (RssAnon, KiB) it held, summed
# over its threads' process, sampled every half millisecond from /proc: mapped files and
# the page cache do not count. Usage: anon_peak.py COMMAND [ARGUMENT...]
import subprocess, sys, time

process = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL)
peak = 0
status = f'/proc/{process.pid}/status'
while process.poll() is None:
    try:
        with open(status) as f:
            for line in f:
                if line.startswith('RssAnon:'):
                    peak = max(peak, int(line.split()[1]))
    except OSError:
        break
    time.sleep(0.0005)
process.wait()
print(peak)
sys.exit(process.returncode)
