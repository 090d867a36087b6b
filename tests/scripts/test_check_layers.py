#!/usr/bin/env python3
"""The include-layer check on small trees of its own: what it lets pass and what it refuses."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'scripts', 'check_layers.py')

README = """# Folders

## Layers

1. `app` — the entry.
2. `feature_a` `feature_b` — features; `feature_a` is named again here in the prose.
3. `common` — shared.

## Other

1. `nothing` — not a layer.
"""


def run(files, readme=README):
    with tempfile.TemporaryDirectory() as root:
        with open(os.path.join(root, 'README.md'), 'w', encoding='utf-8') as out:
            out.write(readme)
        for path, text in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), 'w', encoding='utf-8') as out:
                out.write(text)
        done = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
        return done.returncode, done.stdout


class CheckLayersTest(unittest.TestCase):
    def test_downward_and_own_folder_includes_pass(self):
        status, out = run({
            'app/main.cpp': '#include "feature_a/a.h"\n#include "common/c.h"\n#include <QString>\n',
            'feature_a/a.h': '#pragma once\n#include "common/c.h"\n',
            'feature_a/a.cpp': '#include "feature_a/a.h"\n#include "feature_a/more.h"\n',
            'feature_a/more.h': '#pragma once\n',
            'common/c.h': '#pragma once\n',
        })
        self.assertEqual(status, 0, out)

    def test_each_broken_rule_names_file_line_and_rule(self):
        status, out = run({
            'common/c.cpp': '// the shared helper\n#include "app/startup.h"\n',
            'feature_a/a.cpp': '#include "feature_b/b.h"\n',
            'feature_b/b.h': '#pragma once\n',
            'app/startup.h': '#pragma once\n#include "nothing/n.h"\n',
            'stray/s.h': '#pragma once\n',
        })
        self.assertEqual(status, 1)
        lines = out.splitlines()
        self.assertIn('common/c.cpp:2: include "app/startup.h": "common" (layer 3) may not include "app" '
                      '(layer 1), which lies above it', lines)
        self.assertIn('feature_a/a.cpp:1: include "feature_b/b.h": "feature_a" and "feature_b" lie in the same '
                      'layer (2) and may not include each other', lines)
        self.assertIn('app/startup.h:2: include "nothing/n.h": folder "nothing" is not in the layer list of '
                      'src/README.md', lines)
        self.assertIn('stray/s.h:1: folder "stray" is not in the layer list of src/README.md', lines)
        self.assertEqual(lines[-1], '4 include rule(s) broken')

    def test_a_circle_through_source_files_is_found(self):
        # Neither header includes the other, but each class's source needs the other's header.
        status, out = run({
            'feature_a/bar.h': '#pragma once\n',
            'feature_a/bar.cpp': '#include "feature_a/bar.h"\n#include "feature_a/view.h"\n',
            'feature_a/view.h': '#pragma once\n',
            'feature_a/view.cpp': '#include "feature_a/view.h"\n\n#include "feature_a/bar.h"\n',
            'feature_a/alone.h': '#pragma once\n#include "feature_a/view.h"\n',
        })
        self.assertEqual(status, 1)
        self.assertIn('include cycle between feature_a/bar, feature_a/view:\n'
                      '    feature_a/bar.cpp:2 -> feature_a/view\n'
                      '    feature_a/view.cpp:3 -> feature_a/bar', out)
        self.assertNotIn('alone', out)

    def test_members_defined_in_another_file_count_with_their_class(self):
        # View's methods are spread over two files; the second one needs the bar, which needs View.
        status, out = run({
            'feature_a/view.h': '#pragma once\nclass View : public Base {\n};\n',
            'feature_a/view.cpp': '#include "feature_a/view.h"\n',
            'feature_a/view_commands.cpp': ('#include "feature_a/bar.h"\n#include "feature_a/view.h"\n\n'
                                            'bool View::run(int key)\n{\n    return Other::call(key);\n}\n'),
            'feature_a/bar.h': '#pragma once\nclass Bar;\n',
            'feature_a/bar.cpp': '#include "feature_a/bar.h"\n#include "feature_a/view.h"\n',
        })
        self.assertEqual(status, 1)
        self.assertIn('include cycle between feature_a/bar, feature_a/view:\n'
                      '    feature_a/bar.cpp:2 -> feature_a/view\n'
                      '    feature_a/view_commands.cpp:1 -> feature_a/bar', out)

    def test_a_tree_without_a_layer_list_fails(self):
        status, out = run({'app/main.cpp': ''}, readme='# Folders\n')
        self.assertEqual(status, 1)
        self.assertIn('names no layers', out)

    def test_the_graph_marks_upward_edges(self):
        with tempfile.TemporaryDirectory() as root:
            for path, text in {'README.md': README, 'app/m.cpp': '#include "common/c.h"\n',
                               'common/c.cpp': '#include "app/m.h"\n'}.items():
                os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                with open(os.path.join(root, path), 'w', encoding='utf-8') as out:
                    out.write(text)
            done = subprocess.run([sys.executable, CHECK, '--graph', root], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0)
        self.assertIn('"app" -> "common" [label=1];', done.stdout)
        self.assertIn('"common" -> "app" [label=1 color=red];', done.stdout)
        self.assertIn('{ rank=same; "feature_a"; "feature_b"; }  // layer 2', done.stdout)


if __name__ == '__main__':
    unittest.main()
