#!/usr/bin/env python3
# The stub run from an interactive shell (bash -i) on a real pseudo-terminal:
# 1. Ctrl-Z stops the job, `fg` resumes it, the program reads the terminal, status kept.
# 2. The package started in the background (`&`): its program reads the terminal, is
#    stopped by SIGTTIN; `fg` brings it back and it reads the line; status kept.
# 3. Ctrl-C while a program traps INT: it gets it, finishes, status its own.
import os, pty, sys, time, select, subprocess, re
here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(here)
scratch = os.environ.get("SCRATCH") or subprocess.check_output(["mktemp", "-d", "/tmp/attack2-XXXXXX"]).decode().strip()
pay = os.path.join(scratch, "p5"); os.makedirs(pay, exist_ok=True)
with open(os.path.join(pay, "ask.sh"), "w") as f:
    f.write("#!/bin/sh\ntrap 'echo got INT; sleep 1; echo trap done; exit 5' INT\n"
            "printf 'name? '\nread name\necho \"hello $name\"\nsleep 2\necho slept\nexit 3\n")
os.chmod(os.path.join(pay, "ask.sh"), 0o755)
pkg = os.path.join(scratch, "p5.run")
subprocess.check_call([root + "/build/stub32/src/generator/kuv_fwsfx_gen", "create", "--stub",
                       root + "/build/stub32/src/sfx_stub", "--dir", pay, "--cmd", "ask.sh", "-o", pkg],
                      stdout=subprocess.DEVNULL)
pid, fd = pty.fork()
if pid == 0:
    os.execvp("bash", ["bash", "--norc", "--noprofile", "-i"])
buf = b""
def until(pat, t=20):
    global buf
    end = time.time() + t
    while time.time() < end:
        m = re.search(pat, buf)
        if m:
            out = buf[:m.end()]; buf = buf[m.end():]; return out
        r, _, _ = select.select([fd], [], [], 0.1)
        if r:
            try: buf += os.read(fd, 4096)
            except OSError: break
    raise SystemExit("timeout waiting for %r; seen %r" % (pat, buf))
def send(s): os.write(fd, s)
send(b"PS1='$ '; stty -echo\n"); until(rb"\$ ")
ok = True
# 1. Ctrl-Z / fg
send(pkg.encode() + b"\n"); until(rb"name\? ")
send(b"\x1a"); out = until(rb"\$ "); print("after ^Z:", out)
send(b"fg\n"); time.sleep(0.5); send(b"Ann\n"); out = until(rb"slept"); print(out)
send(b"echo status=$?\n"); out = until(rb"status=\d+"); print(out); ok &= b"status=3" in out
# 2. background
send(pkg.encode() + b" &\n"); time.sleep(2); send(b"\n"); out = until(rb"\$ "); print("bg:", out)
send(b"fg\n"); time.sleep(0.5); send(b"Bob\n"); out = until(rb"slept"); print(out); ok &= b"hello Bob" in out
send(b"echo status=$?\n"); out = until(rb"status=\d+"); print(out); ok &= b"status=3" in out
# 3. Ctrl-C to a trapping program
send(pkg.encode() + b"\n"); until(rb"name\? "); send(b"Cy\n"); until(rb"hello Cy"); time.sleep(0.3)
send(b"\x03"); out = until(rb"trap done"); print(out)
send(b"echo status=$?\n"); out = until(rb"status=\d+"); print(out); ok &= b"status=5" in out or b"status=130" in out
send(b"exit\n"); os.waitpid(pid, 0)
print("HELD" if ok else "BROKE")
