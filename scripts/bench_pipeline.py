#!/usr/bin/env python3
"""The whole pipeline of a camera's photo: `qvk-tool render` of a project
holding one 6000 x 4000 JPEG under a Gaussian Blur and a Drop Shadow, beside
libvips's command-line tools doing the same work (add an alpha band, a
transparent border, gaussblur, the shadow from the blurred alpha, composite
over it and onto white, pngsave), whole processes run in turn. Each side
runs under /usr/bin/time: the time line compares wall times, the memory line
the largest resident set of any process of the side. Every run of ours
follows one of libvips, which uses and frees hundreds of MiB: the run after a
large process is the case that counts. A last line times ours right after a
process that used and freed 400 MiB, beside ours after a short command.
Usage: bench_pipeline.py [BINDIR] [ROUNDS]"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_common import bin_dir, print_line  # noqa: E402

WIDTH, HEIGHT, RADIUS = 6000, 4000, 0.012


def load():
    with open('/proc/loadavg') as f:
        return ' '.join(f.read().split()[:3])


def measured(cmd):
    """(wall ms, system s, peak KiB) of a command under /usr/bin/time, or
    None when it failed. A shell command's peak is that of its largest
    process."""
    with tempfile.NamedTemporaryFile('r', suffix='.time') as t:
        rc = subprocess.call(['/usr/bin/time', '-f', '%e %S %M', '-o', t.name] + cmd,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if rc != 0:
            return None
        wall, system, peak = t.read().split()[-3:]
        return float(wall) * 1000, float(system), int(peak)


def vips_script(photo, work, out):
    """libvips commands doing the pipeline's work on the same photo: the
    Gaussian Blur's border and sigma, the Drop Shadow's place, opacity and
    reach (a Gaussian of half the disk's radius standing in for the disk)."""
    m = max(WIDTH, HEIGHT)
    r = round(m * RADIUS)
    bw, bh = WIDTH + 2 * r, HEIGHT + 2 * r
    sigma = (r + 1) / 3.3290  # the filter's own radius-to-sigma rule
    ms = max(bw, bh)
    sp = round(ms * 0.03)
    d = round(round(ms * 0.04) * 0.7071)
    left, right = max(sp - d, 0), sp + d
    ow, oh = bw + left + right, bh + left + right
    v = lambda name: os.path.join(work, name + '.v')  # noqa: E731
    steps = [
        f'vips bandjoin_const {photo} {v("a")} 255',
        f'vips embed {v("a")} {v("e")} {r} {r} {bw} {bh}',
        f'vips gaussblur {v("e")} {v("b")} {sigma:.3f} --precision integer',
        f'vips extract_band {v("b")} {v("alpha")} 3',
        f'vips linear {v("alpha")} {v("sa")} 0.6 0 --uchar',
        f'vips gaussblur {v("sa")} {v("sb")} {sp / 2:.3f} --precision integer',
        f'vips black {v("k")} {bw} {bh} --bands 3',
        f'vips bandjoin "{v("k")} {v("sb")}" {v("s")}',
        f'vips copy {v("s")} {v("s2")} --interpretation srgb',
        f'vips embed {v("s2")} {v("sp")} {left + d} {left + d} {ow} {oh}',
        f'vips composite2 {v("sp")} {v("b")} {v("c")} over --x {left} --y {left}',
        f'vips crop {v("c")} {v("cc")} {r + left} {r + left} {WIDTH} {HEIGHT}',
        f'vips flatten {v("cc")} {v("f")} --background 255',
        f'vips pngsave {v("f")} {out}',
    ]
    return ['sh', '-ec', ' && '.join(steps) + f' && rm -f {work}/*.v']


def main():
    bindir = bin_dir()
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    work = os.path.join(os.path.dirname(os.path.abspath(bindir)), 'bench-pipeline')
    project, photo = os.path.join(work, 'pipeline.qvk'), os.path.join(work, 'photo.jpg')
    ours_out, ref_out = os.path.join(work, 'ours.png'), os.path.join(work, 'reference.png')
    if not (os.path.exists(project) and os.path.exists(photo)):
        subprocess.check_call([os.path.join(bindir, 'pipeline_fixture'), work, str(WIDTH), str(HEIGHT), str(RADIUS)])
    print(f'== pipeline ({WIDTH} x {HEIGHT} JPEG, Gaussian Blur, Drop Shadow, PNG), load {load()}', flush=True)
    if not shutil.which('vips'):
        print(f'  {"pipeline vs libvips":<60} NOT MEASURED (vips not installed: scripts/setup bench)')
        return 1
    scratch = tempfile.mkdtemp(prefix='vips-', dir=work)
    ours_cmd = [os.path.join(bindir, 'qvk-tool'), 'render', project, ours_out]
    ref_cmd = vips_script(photo, scratch, ref_out)
    # A process that uses and frees 400 MiB, and a short one.
    big = [sys.executable, '-c', 'b = bytearray(400 << 20); b[::4096] = b"\\1" * len(b[::4096])']
    short = ['true']
    try:
        ok = True
        if measured(ours_cmd) is None or measured(ref_cmd) is None:
            print(f'  {"pipeline vs libvips":<60} NOT MEASURED (a run failed)')
            return 1
        pairs = []
        for _ in range(rounds):
            r = measured(ref_cmd)
            o = measured(ours_cmd)
            if r is None or o is None:
                print(f'  {"pipeline vs libvips":<60} NOT MEASURED (a run failed)')
                return 1
            pairs.append((o, r))
        times = (statistics.median(o[0] for o, _ in pairs), statistics.median(r[0] for _, r in pairs),
                 statistics.median(o[0] / r[0] for o, r in pairs))
        ok &= print_line('time: qvk-tool render vs libvips commands', times, 0.10,
                         f'{rounds} pairs in turn, each of ours right after libvips; load {load()}')
        peak_o = max(o[2] for o, _ in pairs) / 1024
        peak_r = max(r[2] for _, r in pairs) / 1024
        met = peak_o <= 1.3 * peak_r
        print(f'  {"peak memory: qvk-tool render vs libvips commands":<60} ours {peak_o:7.1f} MiB  ref {peak_r:7.1f} MiB'
              f'  x{peak_o / peak_r:6.2f}  goal <= x1.3  {"met" if met else "NOT MET"}')
        ok &= met
        sys_o = statistics.median(o[1] for o, _ in pairs)
        # Ours after a short command and after a process of 400 MiB, in turn.
        after = []
        for _ in range(rounds):
            subprocess.call(short)
            a = measured(ours_cmd)
            subprocess.call(big)
            b = measured(ours_cmd)
            if a is None or b is None:
                break
            after.append((b, a))
        if len(after) == rounds:
            print_line('qvk-tool render after 400 MiB freed vs after a short command',
                       (statistics.median(b[0] for b, _ in after), statistics.median(a[0] for _, a in after),
                        statistics.median(b[0] / a[0] for b, a in after)), 1.2,
                       f'system time {statistics.median(b[1] for b, _ in after):.2f} s vs '
                       f'{statistics.median(a[1] for _, a in after):.2f} s, after libvips {sys_o:.2f} s; load {load()}')
        return 0 if ok else 1
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main())
