#!/usr/bin/env python3
"""Checks the includes of src/ against the layers written in src/README.md.

A file may include files of its own folder and of folders in layers below its own; an include of
a folder above it, of another folder of the same layer, or of a folder the list does not name
breaks the layering. Files may also not include each other in a circle: a header and the source
file of the same name count as one, so that two classes whose sources need each other show up
even when neither header includes the other, and so does a source file that defines members of a
class declared in another header (a class whose methods are spread over several files).

  check_layers.py [--graph] [SRC]

Prints every offence as "file:line: include "x": rule" and ends with status 1 when there is one.
With --graph it prints the folders' include graph in Graphviz form instead (layers as ranks).
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
CLASS = re.compile(r'^[ \t]*(?:class|struct)[ \t]+([A-Za-z_]\w*)[ \t]*(?:final[ \t]*)?[:{]', re.M)
# A member defined at the start of a line, unindented: "Type Class::name(" or "Class::Class(".
MEMBER = re.compile(r'^(?:[\w:<>,*&][\w:<>,*& \t]*?[ \t]+[*&]*)?([A-Z]\w*)::~?\w+[ \t]*\(', re.M)
LAYER_LINE = re.compile(r'^\s*(\d+)\.\s+(.*)$')
FOLDER = re.compile(r'`([a-z_]+)/?`')


def read_layers(readme):
    """Folder name -> layer number (1 is the top), from the numbered list under "## Layers"."""
    layers = {}
    in_section = False
    with open(readme, encoding='utf-8') as text:
        for line in text:
            if line.startswith('## '):
                in_section = line.strip().lower().startswith('## layers')
                continue
            match = LAYER_LINE.match(line) if in_section else None
            if not match:
                continue
            # Only the names before the dash are the layer's folders; the rest describes them.
            names = match.group(2).split(' — ')[0]
            for folder in FOLDER.findall(names):
                layers[folder] = int(match.group(1))
    return layers


def source_files(src):
    for root, _, files in os.walk(src):
        for name in sorted(files):
            if name.endswith(('.h', '.cpp')):
                yield os.path.relpath(os.path.join(root, name), src).replace(os.sep, '/')


def includes(src, path):
    with open(os.path.join(src, path), encoding='utf-8', errors='replace') as text:
        for number, line in enumerate(text, 1):
            match = INCLUDE.match(line)
            if match:
                yield number, match.group(1)


def folder_of(path):
    return path.split('/', 1)[0]


def unit_of(path):
    return os.path.splitext(path)[0]


def layer_offences(src, files, layers):
    offences = []
    for path in files:
        own = folder_of(path)
        if own not in layers:
            offences.append(f'{path}:1: folder "{own}" is not in the layer list of src/README.md')
            continue
        for number, target in includes(src, path):
            other = folder_of(target)
            if other == own or '/' not in target:
                continue
            if other not in layers:
                rule = f'folder "{other}" is not in the layer list of src/README.md'
            elif layers[other] < layers[own]:
                rule = f'"{own}" (layer {layers[own]}) may not include "{other}" (layer {layers[other]}), which lies above it'
            elif layers[other] == layers[own]:
                rule = f'"{own}" and "{other}" lie in the same layer ({layers[own]}) and may not include each other'
            else:
                continue
            offences.append(f'{path}:{number}: include "{target}": {rule}')
    return offences


def read(src, path):
    with open(os.path.join(src, path), encoding='utf-8', errors='replace') as text:
        return text.read()


def owners(src, files):
    """For each file, the units it belongs to: its own, and for a source file also the unit of
    every class whose members it defines."""
    declared = {}
    for path in files:
        if path.endswith('.h'):
            for name in CLASS.findall(read(src, path)):
                declared.setdefault(name, unit_of(path))
    belongs = {}
    for path in files:
        units = {unit_of(path)}
        if path.endswith('.cpp'):
            units |= {declared[name] for name in MEMBER.findall(read(src, path)) if name in declared}
        belongs[path] = units
    return belongs


def unit_graph(src, files):
    known = {unit_of(path) for path in files}
    graph = {unit: set() for unit in known}
    lines = {}
    belongs = owners(src, files)
    for path in files:
        for number, target in includes(src, path):
            other = unit_of(target)
            if other not in known:
                continue
            for unit in belongs[path]:
                if other != unit:
                    graph[unit].add(other)
                    lines.setdefault((unit, other), f'{path}:{number}')
    return graph, lines


def cycles(graph):
    """The strongly connected components of more than one unit (Tarjan's algorithm, iterative)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []
    counter = 0
    for start in sorted(graph):
        if start in index:
            continue
        work = [(start, iter(sorted(graph[start])))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, successors = work[-1]
            advanced = False
            for succ in successors:
                if succ not in index:
                    index[succ] = low[succ] = counter
                    counter += 1
                    stack.append(succ)
                    on_stack.add(succ)
                    work.append((succ, iter(sorted(graph[succ]))))
                    advanced = True
                    break
                if succ in on_stack:
                    low[node] = min(low[node], index[succ])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                if len(component) > 1:
                    found.append(sorted(component))
    return found


def cycle_offences(graph, lines):
    offences = []
    for component in cycles(graph):
        members = set(component)
        edges = sorted(lines[(a, b)] + f' -> {b}' for a in component for b in graph[a] if b in members)
        offences.append('include cycle between ' + ', '.join(component) + ':\n    ' + '\n    '.join(edges))
    return offences


def folder_graph(src, files, layers):
    edges = {}
    for path in files:
        own = folder_of(path)
        for _, target in includes(src, path):
            other = folder_of(target)
            if '/' in target and other != own:
                edges[(own, other)] = edges.get((own, other), 0) + 1
    out = ['digraph layers {', '  rankdir=TB;', '  node [shape=box];']
    for layer in sorted(set(layers.values())):
        names = ' '.join(f'"{f}";' for f in sorted(f for f, n in layers.items() if n == layer))
        out.append(f'  {{ rank=same; {names} }}  // layer {layer}')
    for (a, b), count in sorted(edges.items()):
        upward = layers.get(b, 0) <= layers.get(a, 0)
        style = ' color=red' if upward else ''
        out.append(f'  "{a}" -> "{b}" [label={count}{style}];')
    out.append('}')
    return '\n'.join(out)


def main(argv):
    graph_only = '--graph' in argv
    args = [a for a in argv if a != '--graph']
    src = args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'src')
    layers = read_layers(os.path.join(src, 'README.md'))
    if not layers:
        print(f'{src}/README.md names no layers (a numbered list under "## Layers")')
        return 1
    files = list(source_files(src))
    if graph_only:
        print(folder_graph(src, files, layers))
        return 0
    graph, lines = unit_graph(src, files)
    offences = layer_offences(src, files, layers) + cycle_offences(graph, lines)
    for offence in offences:
        print(offence)
    if offences:
        print(f'{len(offences)} include rule(s) broken')
        return 1
    print(f'{len(files)} files in {len(layers)} folders keep their layers, with no include cycle')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
