"""The README's walk-throughs, "A PRI call through the board" and "An R2 call
through the board", run as a newcomer runs them: every command as the README
prints it, in shells of their own, and the lines the README shows waited for.

The README marks the code blocks of a walk-through with a comment before
each (invisible when rendered):

    <!-- walk-through NAME: shells -->   each line a command, "# N: ..." names its shell;
                                         a shell already running must end first (quit)
    <!-- walk-through NAME: type N -->   lines typed into shell N
    <!-- walk-through NAME: see N -->    lines shell N prints after the last typed line,
                                         in any order
    <!-- walk-through NAME: pause N -->  (no block) the N seconds the README asks a user to wait

A shown line matches loosely only where a run cannot repeat it: clock stamps
(12:34:56), the exchange simulator's stamps (t=1.234), bracketed tick stamps
([-622473818]), and a line shown ending in " ..." matches any line it begins.

Where the commands run: the README's commands name build/ and build/sim-run,
and scripts/run.sh builds into the build directory. CI builds the same clone
twice at once (build, build-asan), so the test runs in mount, network and IPC
namespaces of its own: build/ is the test's own build directory (E1_BUILD_DIR,
mapped over build/ when it is another one; scripts/run.sh is given it as
BUILD_DIR, the same variable scripts/test.sh takes) and build/sim-run an empty
scratch directory, so neither a user's run nor the other build sees anything.
scripts/run.sh configures only an unconfigured build directory, so in a built
tree it builds nothing and relinks nothing under the tests running beside it.
The walk-throughs run one after the other (both call scripts/run.sh)."""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e1sys import BUILD_DIR, SOURCE_DIR, run  # noqa: E402
from mplink_sys import LineProc  # noqa: E402

# ctest-timeout: 400

README = os.path.join(SOURCE_DIR, "README.md")
MARK = re.compile(r"^<!-- walk-through ([\w-]+): (shells|type|see|pause)(?: (\d+))? -->$")
SHELL_OF = re.compile(r"#\s*(\d+):")
LOOSE = [(re.compile(r"\d\d:\d\d:\d\d"), r"\d\d:\d\d:\d\d"),
         (re.compile(r"\bt=\d+\.\d+"), r"t=\d+\.\d+"),
         (re.compile(r"\[-?\d+\]"), r"\[-?\d+\]")]
WAIT = 60.0     # for each shown line: generous, for a loaded machine
END_WAIT = 30.0  # for a shell told to quit


def walkthroughs(text):
    """{name: [(kind, shell, lines)]} from the README's marked code blocks."""
    out = {}
    lines = text.splitlines()
    i = 0
    while i < len(lines):
        m = MARK.match(lines[i].strip())
        i += 1
        if not m:
            continue
        if m.group(2) == "pause":
            out.setdefault(m.group(1), []).append(("pause", int(m.group(3)), []))
            continue
        while i < len(lines) and not lines[i].strip():
            i += 1
        block = []
        while i < len(lines) and (lines[i].startswith("    ") or not lines[i].strip()):
            if lines[i].strip():
                block.append(lines[i][4:].rstrip())
            i += 1
        assert block, f"README: no code block after {m.group(0)}"
        out.setdefault(m.group(1), []).append((m.group(2), int(m.group(3) or 0), block))
    return out


def pattern(shown):
    """A shown line as the pattern of the line a run prints."""
    text, prefix = shown, shown.endswith(" ...")
    if prefix:
        text = text[:-4]
    parts, pos = [], 0
    spans = sorted((m.start(), m.end(), rx) for pat, rx in LOOSE for m in pat.finditer(text))
    for start, end, rx in spans:
        if start < pos:
            continue
        parts.append(re.escape(text[pos:start]) + rx)
        pos = end
    parts.append(re.escape(text[pos:]))
    return "^" + "".join(parts) + ("" if prefix else r"\s*$")


class Shell(LineProc):
    """One of the user's shells: bash running the command line as written,
    in the repository, in a process group of its own."""

    def __init__(self, n, command, env):
        self.n, self.command = n, command
        self.proc = subprocess.Popen(["bash", "-c", command], cwd=SOURCE_DIR, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env,
                                     errors="replace", start_new_session=True)
        self.name = f"shell {n} ({command})"
        self.lines = []
        self._cv = threading.Condition()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.proc.stdout:
            with self._cv:
                self.lines.append(line.rstrip("\r\n").rstrip("\r"))
                self._cv.notify_all()
        with self._cv:
            self.lines.append(None)
            self._cv.notify_all()

    def stop(self):
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGTERM)
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
            except ProcessLookupError:
                pass
        # What it started in the background (the board under unshare, the MP
        # simulator of scripts/run.sh) is in its group too.
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def walk(name, steps, env):
    shells, marks = {}, {}
    try:
        for kind, n, block in steps:
            if kind == "shells":
                for command in block:
                    m = SHELL_OF.search(command)
                    assert m, f"{name}: no '# N:' shell in {command!r}"
                    k = int(m.group(1))
                    old = shells.get(k)
                    if old is not None:
                        try:
                            old.proc.wait(END_WAIT)
                        except subprocess.TimeoutExpired:
                            raise AssertionError(f"{name}: {old.name} did not end before {command!r}") from None
                    shells[k] = Shell(k, command, env)
                    marks[k] = 0
            elif kind == "pause":
                time.sleep(n)
            elif kind == "type":
                assert n in shells, f"{name}: typed into shell {n} before it started"
                marks = {k: s.mark() for k, s in shells.items()}
                for line in block:
                    shells[n].cmd(line)
            else:
                assert n in shells, f"{name}: lines of shell {n} before it started"
                used = set()
                for shown in block:
                    rx, i = pattern(shown), marks.get(n, 0)
                    while True:
                        i, _ = shells[n].expect(rx, WAIT, i)
                        if i not in used:
                            break
                        i += 1
                    used.add(i)
    except AssertionError as e:
        more = "\n".join(f"--- {s.name}\n" + "\n".join(l for l in s.lines[-150:] if l is not None)
                         for s in shells.values())
        raise AssertionError(f"{name}: {e}\n{more}") from None
    finally:
        if os.environ.get("E1_WALK_RECORD"):
            for s in shells.values():
                print(f"===== {s.name}\n" + "\n".join(l for l in s.lines if l is not None))
        for s in shells.values():
            s.stop()


def in_own_namespaces():
    """Runs this file again in mount, network and IPC namespaces of its own
    (loopback up); False where that cannot be done (not root)."""
    if os.environ.get("E1_WALK_NS") == "1":
        return True
    if os.geteuid() != 0 or not shutil.which("unshare"):
        return False
    env = dict(os.environ, E1_WALK_NS="1", E1_SYSTEM_TEST_NS="1")
    script = os.path.abspath(sys.argv[0])
    r = subprocess.run(["unshare", "--mount", "--propagation", "private", "--net", "--ipc", "sh", "-c",
                        'ip link set lo up && exec "$0" "$@"', sys.executable, script] + sys.argv[1:], env=env)
    sys.exit(r.returncode)


def map_build_dir():
    """build/ of the source tree is this test's build directory, build/sim-run
    an empty scratch directory (inside this mount namespace only)."""
    src, build = os.path.realpath(SOURCE_DIR), os.path.realpath(BUILD_DIR)
    scratch = tempfile.mkdtemp(prefix="e1walk-")
    os.makedirs(os.path.join(build, "sim-run"), exist_ok=True)
    subprocess.run(["mount", "--bind", scratch, os.path.join(build, "sim-run")], check=True)
    if build != os.path.join(src, "build"):
        os.makedirs(os.path.join(src, "build"), exist_ok=True)
        subprocess.run(["mount", "--rbind", build, os.path.join(src, "build")], check=True)
    return build, scratch


def test_readme_walkthroughs():
    with open(README) as f:
        found = walkthroughs(f.read())
    assert set(found) >= {"pri", "r2"}, f"README walk-throughs found: {sorted(found)}"
    build, scratch = map_build_dir()
    env = dict(os.environ, BUILD_DIR=build, PYTHONUNBUFFERED="1", PYTHONDONTWRITEBYTECODE="1",
               JOBS=os.environ.get("JOBS", "4"))
    wanted = os.environ.get("E1_WALKS", "").split()
    try:
        for name, steps in found.items():
            if not wanted or name in wanted:
                walk(name, steps, env)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def test_shown_lines_match_loosely_only_where_runs_differ():
    rx = pattern("09:30:38 board -> SETUP(0xA5) id=10000004 link=5 len=27 ...")
    assert re.search(rx, "14:02:11 board -> SETUP(0xA5) id=10000004 link=5 len=27 SETUP(05) BEARER=8090a3")
    assert not re.search(rx, "14:02:11 board -> SETUP(0xA5) id=10000005 link=5 len=27 SETUP(05)")
    rx = pattern("t=14.302 board cas c=01 abcd=13")
    assert re.search(rx, "t=3.5 board cas c=01 abcd=13")
    assert not re.search(rx, "t=3.5 board cas c=01 abcd=1")
    assert re.search(pattern("[-622473818]L2] Rx:02017F"), "[00001234]L2] Rx:02017F")
    steps = walkthroughs("x\n<!-- walk-through a: type 2 -->\n\n    call 5\n    hangup 5\n\ntext\n")
    assert steps == {"a": [("type", 2, ["call 5", "hangup 5"])]}


if __name__ == "__main__":
    if not in_own_namespaces():
        print("skipped: the walk-throughs run in namespaces of their own, which need root")
        sys.exit(0)
    run([test_shown_lines_match_loosely_only_where_runs_differ, test_readme_walkthroughs])
