#!/usr/bin/python3
"""Prints which production folders include which (one line per folder) and, with --check,
fails when an include crosses the layering rule below: each folder may include only itself and
the folders listed for it."""
import os
import re
import subprocess
import sys

# Folder -> folders it may include (besides itself). Lower floors first.
ALLOWED = {
    'base': [],
    'dictionary': ['base'],
    'dicom': ['base', 'dictionary'],
    'listing': ['base', 'dictionary', 'dicom'],
    # Codecs: bytes in, samples out; they know nothing of DICOM.
    'pixel/rle': ['base'],
    'pixel/jpeg': ['base'],
    'pixel/jpeg/lossless': ['base', 'pixel/jpeg'],
    'pixel/jpeg/dct': ['base', 'pixel/jpeg'],
    'pixel/jpegls': ['base', 'pixel/jpeg'],
    'pixel/j2k': ['base'],
    'pixel/system': ['base'],
    # What a frame is in a file, and how stored samples become values.
    'pixel/image': ['base', 'dictionary', 'dicom'],
    # Transfer syntaxes and routing to the codecs.
    'pixel/codec': ['base', 'dictionary', 'dicom', 'pixel/image', 'pixel/rle', 'pixel/jpeg',
                    'pixel/jpeg/lossless', 'pixel/jpeg/dct', 'pixel/jpegls', 'pixel/j2k', 'pixel/system'],
    # Getting one frame out of a file (in memory, or by position on disk).
    'pixel/frame': ['base', 'dictionary', 'dicom', 'pixel/image', 'pixel/codec', 'pixel/system'],
    'display': ['base', 'dictionary', 'dicom', 'listing', 'pixel/image', 'pixel/frame', 'pixel/codec'],
}
TOP_FLOORS = ('plugin', 'content')
PRODUCTION = tuple(ALLOWED) + TOP_FLOORS


def folder_of(path):
    return os.path.dirname(path)


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
    os.chdir(root)
    files = subprocess.check_output(['git', 'ls-files', '--cached', '--others', '--exclude-standard'],
                                    text=True).split('\n')
    graph = {}
    faults = []
    for path in files:
        if not path.endswith(('.cpp', '.h')) or not os.path.isfile(path):
            continue
        here = folder_of(path)
        if here not in PRODUCTION:
            continue
        graph.setdefault(here, set())
        with open(path, encoding='utf-8') as f:
            for number, line in enumerate(f, 1):
                m = re.match(r'\s*#\s*include\s+"([^"]+)"', line)
                if not m:
                    continue
                target = folder_of(m.group(1))
                if target == here:
                    continue
                graph[here].add(target)
                if here in TOP_FLOORS:
                    ok = target not in TOP_FLOORS
                else:
                    ok = target in ALLOWED[here]
                if not ok:
                    faults.append(f'{path}:{number}: {here} may not include {m.group(1)}')
    for folder in sorted(graph):
        print(f'{folder} -> {", ".join(sorted(graph[folder])) or "(nothing)"}')
    if '--check' in sys.argv[1:]:
        for fault in faults:
            print(fault, file=sys.stderr)
        if faults:
            return 1
        if 'pixel/codec' not in graph or 'base' not in graph:
            print('no production folders found', file=sys.stderr)
            return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
