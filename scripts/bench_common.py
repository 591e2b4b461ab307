"""What the process benchmarks (start-up, export) share: running two programs
in turn and printing their line the way bench_goals.py prints its lines."""
import os
import statistics
import subprocess
import sys
import time


def run_in_turn(ours, ref, rounds):
    """Runs each once to warm the caches, then ref, ours, ref, ours ...
    `ours` and `ref` are callables returning a time in ms (or None on
    failure). Returns (median ours, median ref, median of the ratios of each
    pair), or None when a run failed."""
    if ours() is None or ref() is None:
        return None
    pairs = []
    for _ in range(rounds):
        r = ref()
        o = ours()
        if r is None or o is None:
            return None
        pairs.append((o, r))
    return (statistics.median(o for o, _ in pairs), statistics.median(r for _, r in pairs),
            statistics.median(o / r for o, r in pairs))


def timed(cmd, env=None):
    """Wall time of a process in ms, or None when it failed."""
    start = time.perf_counter()
    rc = subprocess.call(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ms = (time.perf_counter() - start) * 1000
    return ms if rc == 0 else None


def print_line(goal, result, limit, pair):
    if result is None:
        print(f'  {goal:<60} NOT MEASURED (a run failed)')
        return False
    ours, ref, ratio = result
    print(f'  {goal:<60} ours {ours:10.3f} ms  ref {ref:10.3f} ms  x{ratio:6.2f}'
          f'  goal <= x{limit:g}  {"met" if ratio <= limit else "NOT MET"}')
    print(f'  {"":<60}   ({pair}; median of the pairs\' ratios)')
    return True


def bin_dir():
    return sys.argv[1] if len(sys.argv) > 1 else os.path.join('build', 'bin')
