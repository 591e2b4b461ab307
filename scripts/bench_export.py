#!/usr/bin/env python3
"""Export: `qvk-tool render` of a project holding one opaque 4096 x 4096
picture beside a plain OpenCV program (imread, source-over onto white,
imwrite as RGB at OpenCV's PNG settings: one thread, Sub filter, fastest
level) on the same picture, run in turn; and the size of the two files, both
RGB since the picture is opaque.
Usage: bench_export.py [BINDIR] [ROUNDS]"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_common import bin_dir, print_line, run_in_turn, timed  # noqa: E402


def main():
    bindir = bin_dir()
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    work = os.path.join(os.path.dirname(os.path.abspath(bindir)), 'bench-export')
    picture, project = os.path.join(work, 'picture.png'), os.path.join(work, 'picture.qvk')
    ours_out, ref_out = os.path.join(work, 'ours.png'), os.path.join(work, 'reference.png')
    if not (os.path.exists(picture) and os.path.exists(project)):
        subprocess.check_call([os.path.join(bindir, 'export_fixture'), work, '4096'])
    print('== export (4096 x 4096 opaque picture to PNG)', flush=True)
    result = run_in_turn(lambda: timed([os.path.join(bindir, 'qvk-tool'), 'render', project, ours_out]),
                         lambda: timed([os.path.join(bindir, 'export_opencv'), picture, ref_out]), rounds)
    ok = print_line('qvk-tool render vs OpenCV imread, over white, imwrite', result, 0.5,
                    f'qvk-tool render / export_opencv, {rounds} pairs in turn')
    if result is not None:
        ours, ref = os.path.getsize(ours_out), os.path.getsize(ref_out)
        ratio = ours / ref
        met = abs(ratio - 1) <= 0.10
        print(f'  {"file size vs the OpenCV program":<60} ours {ours / 2**20:7.2f} MiB  ref {ref / 2**20:7.2f} MiB'
              f'  x{ratio:6.2f}  goal within 10%  {"met" if met else "NOT MET"}')
        ok = ok and met
    return 0 if ok else 1


if __name__ == '__main__':
    sys.exit(main())
