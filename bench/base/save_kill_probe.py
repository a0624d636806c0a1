#!/usr/bin/env python3
"""Kills saves of a large file at random moments and checks what is left.

    save_kill_probe.py DRIVER [--in-place N] [--one-link N] [--mb M] [--dir D]

DRIVER is build/<preset>/bench/base/replace_file_driver. In place: a file of
M MB with a second hard link, saved over (each byte 'o' -> 'n') and killed
with SIGKILL N times at a random moment of the save; after each kill every
file named `t.old-*` must be a whole copy of the old text, and the file must
hold the old or the new text whole unless such a copy exists. Whole copies
are then removed, as a user would; partial copies and save siblings are left
for the next save, which must remove them. One link: the same with a file of
one link, whose killed saves leave their siblings `.u.saving-*`.
"""
import argparse
import os
import random
import signal
import subprocess
import sys
import tempfile
import time


def whole(path, byte, size):
    """True when `path` holds `size` bytes, each `byte`."""
    if os.path.getsize(path) != size:
        return False
    chunk = byte * (1 << 20)
    with open(path, 'rb') as f:
        while True:
            block = f.read(1 << 20)
            if not block:
                return True
            if block != chunk[:len(block)]:
                return False


def fill(path, byte, size):
    with open(path, 'wb') as f:
        for _ in range(size >> 20):
            f.write(byte * (1 << 20))


def leftovers(folder, name):
    """The partial copies and save siblings a save of `name` leaves."""
    return sorted(e for e in os.listdir(folder)
                  if e.startswith('.' + name + '.old-') and e.endswith('.partial')
                  or e.startswith('.' + name + '.saving-'))


def run(driver, folder, name, linked, rounds, size):
    path = os.path.join(folder, name)

    def start_over():
        for e in (name, name + '.2'):
            if os.path.exists(os.path.join(folder, e)):
                os.remove(os.path.join(folder, e))
        fill(path, b'o', size)
        if linked:
            os.link(path, path + '.2')

    def save():
        return subprocess.Popen([driver, path, str(size), 'n'], stdout=subprocess.DEVNULL)

    start_over()
    begun = time.monotonic()
    if save().wait() != 0:
        sys.exit('the save failed')
    save_time = time.monotonic() - begun
    counts = {'old in file': 0, 'new in file': 0, 'mixed, old in a copy': 0, 'lost': 0,
              'whole copies': 0, 'partial copies seen': 0, 'siblings seen': 0,
              'named copies not whole': 0}
    most_left = 0
    for _ in range(rounds):
        start_over()
        child = save()
        time.sleep(random.uniform(0, save_time * 1.1))
        child.send_signal(signal.SIGKILL)
        child.wait()
        copies = [e for e in os.listdir(folder) if e.startswith(name + '.old-')]
        whole_copies = [e for e in copies if whole(os.path.join(folder, e), b'o', size)]
        counts['whole copies'] += len(whole_copies)
        counts['named copies not whole'] += len(copies) - len(whole_copies)
        if whole(path, b'o', size):
            counts['old in file'] += 1
        elif whole(path, b'n', size):
            counts['new in file'] += 1
        elif whole_copies:
            counts['mixed, old in a copy'] += 1
        else:
            counts['lost'] += 1
        left = leftovers(folder, name)
        most_left = max(most_left, len(left))
        counts['partial copies seen'] += sum(e.endswith('.partial') for e in left)
        counts['siblings seen'] += sum('.saving-' in e for e in left)
        for e in copies:
            os.remove(os.path.join(folder, e))
    counts['most leftovers at once'] = most_left
    before = len(leftovers(folder, name))
    if save().wait() != 0:
        sys.exit('the next save failed')
    counts['leftovers before the next save'] = before
    counts['leftovers after the next save'] = len(leftovers(folder, name))
    counts['new text whole after it'] = whole(path, b'n', size)
    return save_time, counts


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('driver')
    parser.add_argument('--in-place', type=int, default=100)
    parser.add_argument('--one-link', type=int, default=50)
    parser.add_argument('--mb', type=int, default=64)
    parser.add_argument('--dir')
    args = parser.parse_args()
    driver = os.path.abspath(args.driver)
    with tempfile.TemporaryDirectory(dir=args.dir) as scratch:
        scratch = os.path.abspath(scratch)
        os.chdir(scratch)
        for label, name, linked, rounds in (('in place (2 links)', 't', True, args.in_place),
                                            ('one link', 'u', False, args.one_link)):
            if rounds <= 0:
                continue
            save_time, counts = run(driver, scratch, name, linked, rounds, args.mb << 20)
            print(f'{label}: {rounds} kills of a {args.mb} MB save ({save_time:.2f} s unkilled)')
            for key, value in counts.items():
                print(f'  {key}: {value}')


if __name__ == '__main__':
    main()
