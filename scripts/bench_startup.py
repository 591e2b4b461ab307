#!/usr/bin/env python3
"""Start-up: from launch to the first visible window, the editor opening its
demonstration project beside a minimal Qt 6 Widgets program with a menu bar,
run in turn on the same X display. Uses $DISPLAY, or an Xvfb of its own.
Usage: bench_startup.py [BINDIR] [ROUNDS]"""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_common import bin_dir, print_line, run_in_turn  # noqa: E402


def own_display():
    """Starts Xvfb on a free display number; returns the process."""
    for n in range(90, 200):
        if os.path.exists(f'/tmp/.X11-unix/X{n}') or os.path.exists(f'/tmp/.X{n}-lock'):
            continue
        p = subprocess.Popen(['Xvfb', f':{n}', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(200):
            if os.path.exists(f'/tmp/.X11-unix/X{n}'):
                os.environ['DISPLAY'] = f':{n}'
                return p
            if p.poll() is not None:
                break
            time.sleep(0.05)
        if p.poll() is None:
            p.kill()
            p.wait()
    sys.exit('bench_startup: no X display could be started')


def main():
    bindir = bin_dir()
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    xvfb = None if os.environ.get('DISPLAY') else own_display()
    try:
        with tempfile.TemporaryDirectory() as home:
            env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, '.config'),
                       QT_QPA_PLATFORM='xcb')
            # The editor's own start-up is measured, its choice of OpenMP
            # wait policy included.
            env.pop('OMP_WAIT_POLICY', None)
            timer = os.path.join(bindir, 'first_window')

            def shown(program):
                def run():
                    out = subprocess.run([timer, '--timeout', '120', program], env=env,
                                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
                    # The program's own output comes first; the time is the last line.
                    return float(out.stdout.split()[-1]) if out.returncode == 0 else None
                return run

            print('== start-up (launch to visible window)', flush=True)
            result = run_in_turn(shown(os.path.join(bindir, 'plindrow')), shown(os.path.join(bindir, 'minimal_qt')),
                                 rounds)
            ok = print_line('demo window vs minimal Qt window with a menu bar', result, 2,
                            f'plindrow demo.qvk / minimal_qt, {rounds} pairs in turn')
    finally:
        if xvfb:
            xvfb.terminate()
            xvfb.wait()
    return 0 if ok else 1


if __name__ == '__main__':
    sys.exit(main())
