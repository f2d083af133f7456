#!/usr/bin/env python3
"""The PIL reference fingerprint of dedupe.sh, and the recall of planted pairs.

  dedupe_reference.py hash FOLDER WORKERS THRESHOLD OUT.json   (draft decode, 9 x 8 BILINEAR)
  dedupe_reference.py recall TRUTH.tsv GROUPS.json             (prints "found/planted")

The grouping is the prefix rule of moxafen: buckets by the first 16 bits in finishing order,
runs of images within THRESHOLD of a member of the current run.
"""
import json
import os
import sys
from concurrent.futures import ProcessPoolExecutor, as_completed

EXTENSIONS = ('.jpg', '.jpeg', '.png', '.bmp', '.gif', '.webp', '.tif', '.tiff')


def dhash(path):
    from PIL import Image
    try:
        with Image.open(path) as image:
            image.draft('L', (72, 64))
            if image.width < 50 or image.height < 50:
                return path, None
            grey = image.convert('L').resize((9, 8), Image.BILINEAR)
    except Exception:
        return path, None
    pixels = list(grey.getdata())
    value = 0
    for row in range(8):
        for col in range(8):
            value = (value << 1) | (1 if pixels[row * 9 + col + 1] > pixels[row * 9 + col] else 0)
    return path, value


def group(hashes, threshold):
    buckets = {}
    for path, value in hashes:
        buckets.setdefault(value >> 48, []).append((path, value))
    groups = []
    for members in buckets.values():
        run = []
        for path, value in members:
            if run and not any(bin(value ^ other).count('1') <= threshold for _, other in run):
                if len(run) > 1:
                    groups.append([p for p, _ in run])
                run = []
            run.append((path, value))
        if len(run) > 1:
            groups.append([p for p, _ in run])
    return groups


def main():
    if sys.argv[1] == 'hash':
        folder, workers, threshold, out = sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
        paths = sorted(os.path.join(folder, n) for n in os.listdir(folder) if n.lower().endswith(EXTENSIONS))
        hashes = []
        if workers == 1:
            hashes = [r for r in map(dhash, paths) if r[1] is not None]
        else:
            with ProcessPoolExecutor(workers) as pool:
                futures = [pool.submit(dhash, p) for p in paths]
                hashes = [f.result() for f in as_completed(futures) if f.result()[1] is not None]
        with open(out, 'w') as f:
            json.dump({'groups': group(hashes, threshold)}, f)
    else:
        truth, groups_file = sys.argv[2], sys.argv[3]
        with open(groups_file) as f:
            groups = json.load(f)['groups']
        where = {}
        for i, members in enumerate(groups):
            for path in members:
                where[os.path.realpath(path)] = i
        planted = found = 0
        for line in open(truth):
            a, b = (os.path.realpath(p) for p in line.rstrip('\n').split('\t'))
            planted += 1
            found += a in where and where.get(a) == where.get(b)
        print(f'{found}/{planted}')


if __name__ == '__main__':
    main()
