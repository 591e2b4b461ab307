#!/usr/bin/env python3
"""Image input and output as whole processes beside libvips (the `vips`
command, package libvips-tools) on the same camera-size pictures, run in
turn: export through `qvk-tool render` of a project holding one 6000 x 4000
picture (a JPEG, an opaque RGBA PNG, a translucent PNG on a transparent
canvas) against `vips copy` of the same file to a PNG at compression level 6,
and a level-6 RGB PNG read and decoded as File > Import does (import_image),
and as bytes held in memory are (import_image --held), each against `vips
avg` of it (decoded whole and summed). Each line gives the
median time, the median of the pairs' time ratios and the peak resident
memory of each side (wait4 rusage), with the load average at the line; the
exports also compare the files' sizes.
Usage: bench_vips_io.py [BINDIR] [ROUNDS]"""
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_common import bin_dir, run_in_turn  # noqa: E402

WIDTH, HEIGHT = 6000, 4000


def measured(cmd, peaks):
    """Wall time of a process in ms (None when it failed); its peak resident
    memory in MiB is appended to peaks."""
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    ms = (time.perf_counter() - start) * 1000
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        return None
    peaks.append(usage.ru_maxrss / 1024)
    return ms


def load():
    with open('/proc/loadavg') as f:
        return f.read().split()[0]


def fixtures(bindir, work):
    """The pictures and their projects, made once: a photograph-like picture
    (photos_fixture) turned by vips into each kind of file."""
    names = ['photo.jpg', 'rgb6.png', 'rgba.png', 'translucent.png', 'jpg.qvk', 'rgba.qvk', 'translucent.qvk']
    if all(os.path.exists(os.path.join(work, n)) for n in names):
        return
    os.makedirs(work, exist_ok=True)

    def run(*cmd):
        subprocess.check_call(list(cmd), cwd=work, stdout=subprocess.DEVNULL)

    run(os.path.join(bindir, 'photos_fixture'), '--files', 'photos', '1', str(WIDTH), str(HEIGHT))
    run('vips', 'extract_band', 'photos/photo_1.png', 'rgb.v', '0', '--n', '3')
    run('vips', 'copy', 'rgb.v', 'photo.jpg[Q=90]')
    run('vips', 'copy', 'rgb.v', 'rgb6.png[compression=6]')
    run('vips', 'bandjoin_const', 'rgb.v', 'rgba.v', '255')
    run('vips', 'copy', 'rgba.v', 'rgba.png[compression=6]')
    # Alpha rising from 0 to 255 along every 256 columns.
    run('vips', 'xyz', 'xy.v', str(WIDTH), str(HEIGHT))
    run('vips', 'extract_band', 'xy.v', 'x.v', '0')
    run('vips', 'remainder_const', 'x.v', 'r.v', '256')
    run('vips', 'cast', 'r.v', 'alpha.v', 'uchar')
    run('vips', 'bandjoin', 'rgb.v alpha.v', 'translucent.v')
    run('vips', 'copy', 'translucent.v', 'translucent.png[compression=6]')
    project = os.path.join(bindir, 'picture_project')
    run(project, 'photo.jpg', 'jpg.qvk')
    run(project, 'rgba.png', 'rgba.qvk')
    run(project, '--transparent', 'translucent.png', 'translucent.qvk')
    for n in ['rgb.v', 'rgba.v', 'xy.v', 'x.v', 'r.v', 'alpha.v', 'translucent.v']:
        os.remove(os.path.join(work, n))
    shutil.rmtree(os.path.join(work, 'photos'))


def compare(goal, ours_cmd, ref_cmd, rounds, limit, peak_limit, pair, files=None):
    ours_peaks, ref_peaks = [], []
    at = load()
    result = run_in_turn(lambda: measured(ours_cmd, ours_peaks), lambda: measured(ref_cmd, ref_peaks), rounds)
    if result is None:
        print(f'  {goal:<60} NOT MEASURED (a run failed)')
        return False
    ours, ref, ratio = result
    peak, ref_peak = max(ours_peaks), max(ref_peaks)
    peak_met = peak_limit is None or peak <= peak_limit * ref_peak
    ok = ratio <= limit and peak_met
    print(f'  {goal:<60} ours {ours:10.3f} ms  ref {ref:10.3f} ms  x{ratio:6.2f}'
          f'  goal <= x{limit:g}  {"met" if ratio <= limit else "NOT MET"}  (load {at} -> {load()})')
    print(f'  {"":<60}   peak ours {peak:7.1f} MiB  ref {ref_peak:7.1f} MiB  x{peak / ref_peak:5.2f}'
          + (f'  goal <= x{peak_limit:g}  {"met" if peak_met else "NOT MET"}' if peak_limit else '  (no goal)'))
    if files:
        size, ref_size = (os.path.getsize(f) for f in files)
        print(f'  {"":<60}   file ours {size / 2**20:7.2f} MiB  ref {ref_size / 2**20:7.2f} MiB'
              f'  x{size / ref_size:5.2f}  goal <= x1  {"met" if size <= ref_size else "NOT MET"}')
        ok = ok and size <= ref_size
    print(f'  {"":<60}   ({pair}; {rounds} pairs in turn, median of the pairs\' ratios)', flush=True)
    return ok


def main():
    bindir = os.path.abspath(bin_dir())
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    if not shutil.which('vips'):
        print('  vips io: NOT MEASURED (no `vips` command: install libvips-tools)')
        return 1
    work = os.path.join(os.path.dirname(os.path.abspath(bindir)), 'bench-vips-io')
    fixtures(bindir, work)
    tool = os.path.join(bindir, 'qvk-tool')
    print(f'== vips io ({WIDTH} x {HEIGHT} pictures, whole processes beside libvips)', flush=True)
    ok = True
    for project, picture, kind in [('jpg.qvk', 'photo.jpg', 'an RGB JPEG'), ('rgba.qvk', 'rgba.png', 'an opaque RGBA PNG'),
                                   ('translucent.qvk', 'translucent.png', 'a translucent PNG')]:
        ours_out, ref_out = os.path.join(work, 'ours.png'), os.path.join(work, 'vips.png')
        ok &= compare(f'export of {kind} vs vips copy to PNG level 6',
                      [tool, 'render', os.path.join(work, project), ours_out],
                      ['vips', 'copy', os.path.join(work, picture), ref_out + '[compression=6]'],
                      rounds, 0.5, 2, f'qvk-tool render {project} / vips copy {picture}', (ours_out, ref_out))
    png = os.path.join(work, 'rgb6.png')
    ok &= compare('PNG decode (level-6 RGB, as Import reads it) vs vips avg',
                  [os.path.join(bindir, 'import_image'), png], ['vips', 'avg', png], rounds, 1, None,
                  'import_image rgb6.png / vips avg rgb6.png')
    ok &= compare('PNG decode (level-6 RGB, of bytes held in memory) vs vips avg',
                  [os.path.join(bindir, 'import_image'), '--held', png], ['vips', 'avg', png], rounds, 1, None,
                  'import_image --held rgb6.png / vips avg rgb6.png')
    return 0 if ok else 1


if __name__ == '__main__':
    sys.exit(main())
