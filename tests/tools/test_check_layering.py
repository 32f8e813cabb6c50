#!/usr/bin/env python3
"""The layering check passes a graph that follows the layer order and fails
on every way a graph can break it."""
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

TOOL = Path(__file__).resolve().parent / "check_layering.py"

LAYOUT = """# Layout

## Layers

| level | targets | what |
|---|---|---|
| 1 | `base` | bottom |
| 2 | `os`, `zip` | two of a level |
| 3 | `runtime` | above both |
| 4 | `app` | the program |

Text after the table.
"""


class LayeringTest(unittest.TestCase):
    def setUp(self):
        self.dir = Path(tempfile.mkdtemp())

    def tearDown(self):
        shutil.rmtree(self.dir)

    def archive(self, name, source):
        """A static library built from one C source."""
        c = self.dir / f"{name}.c"
        c.write_text(source)
        obj = self.dir / f"{name}.o"
        subprocess.run(["cc", "-c", "-o", str(obj), str(c)], check=True)
        lib = self.dir / f"lib{name}.a"
        subprocess.run(["ar", "rcs", str(lib), str(obj)], check=True)
        return str(lib)

    def run_tool(self, rows, layout=LAYOUT):
        (self.dir / "layout.md").write_text(layout)
        lines = []
        for name, kind, links, *rest in rows:
            built, source, includes = (rest + ["-", "", []])[:3]
            lines.append("\t".join([name, kind, built, ",".join(links), source, ";".join(includes)]))
        (self.dir / "graph.tsv").write_text("\n".join(lines) + "\n")
        return subprocess.run([sys.executable, str(TOOL), str(self.dir / "layout.md"), str(self.dir / "graph.tsv")],
                              capture_output=True, text=True)

    GOOD = [
        ("base", "INTERFACE_LIBRARY", []),
        ("os", "STATIC_LIBRARY", ["base"]),
        ("zip", "STATIC_LIBRARY", []),
        ("runtime", "STATIC_LIBRARY", ["os", "zip"]),
        ("app", "EXECUTABLE", ["runtime"]),
        ("some_test", "EXECUTABLE", ["os", "runtime", "zip"]),
    ]

    def replace(self, name, links):
        return [(n, k, links if n == name else l) for n, k, l in self.GOOD]

    def test_a_graph_that_follows_the_order_passes(self):
        r = self.run_tool(self.GOOD)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_a_link_upwards_fails_and_names_the_cycle(self):
        r = self.run_tool(self.replace("os", ["base", "runtime"]))
        self.assertEqual(r.returncode, 1)
        self.assertIn("os (level 2) links runtime (level 3)", r.stdout)
        self.assertRegex(r.stdout, r"cycle: (os -> runtime -> os|runtime -> os -> runtime)\n")

    def test_a_link_within_a_level_fails(self):
        r = self.run_tool(self.replace("os", ["zip"]))
        self.assertEqual(r.returncode, 1)
        self.assertIn("os (level 2) links zip (level 2)", r.stdout)

    def test_a_library_links_no_program(self):
        r = self.run_tool(self.replace("runtime", ["os", "app"]))
        self.assertEqual(r.returncode, 1)
        self.assertIn("runtime (level 3) links app", r.stdout)

    def test_a_library_without_a_level_fails(self):
        r = self.run_tool(self.GOOD + [("extra", "STATIC_LIBRARY", [])])
        self.assertEqual(r.returncode, 1)
        self.assertIn("extra has no level", r.stdout)

    def test_a_placed_name_that_is_no_target_fails(self):
        r = self.run_tool([row for row in self.GOOD if row[0] != "zip"])
        self.assertEqual(r.returncode, 1)
        self.assertIn("places zip, which is no target", r.stdout)

    def test_the_table_goes_from_the_bottom_up(self):
        r = self.run_tool(self.GOOD, LAYOUT.replace("| 3 | `runtime`", "| 1 | `runtime`"))
        self.assertEqual(r.returncode, 1)
        self.assertIn("level 1 follows level 2", r.stdout)

    def test_a_symbol_of_an_unlinked_library_fails(self):
        os_lib = self.archive("os", "int runtime_flag(void);\nint os_wait(void) { return runtime_flag(); }\n")
        runtime_lib = self.archive("runtime", "int runtime_flag(void) { return 1; }\n")
        rows = [("base", "INTERFACE_LIBRARY", []), ("os", "STATIC_LIBRARY", [], os_lib),
                ("zip", "STATIC_LIBRARY", []), ("runtime", "STATIC_LIBRARY", ["os"], runtime_lib),
                ("app", "EXECUTABLE", ["runtime"])]
        r = self.run_tool(rows)
        self.assertEqual(r.returncode, 1)
        self.assertIn("os uses runtime_flag of runtime, which it does not link", r.stdout)

    def test_a_symbol_reached_through_links_passes(self):
        base_lib = self.archive("base", "int base_helper(void) { return 2; }\n")
        runtime_lib = self.archive("runtime", "int base_helper(void);\nint run(void) { return base_helper(); }\n")
        rows = [("base", "STATIC_LIBRARY", [], base_lib), ("os", "STATIC_LIBRARY", ["base"]),
                ("zip", "STATIC_LIBRARY", []), ("runtime", "STATIC_LIBRARY", ["os"], runtime_lib),
                ("app", "EXECUTABLE", ["runtime"])]
        r = self.run_tool(rows)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def folders(self, includes_of_os):
        """GOOD with source folders, and the OS layer's include folders."""
        src = str(self.dir / "src")
        sources = {"base": "base", "os": "os", "zip": "zip", "runtime": "runtime", "app": "."}
        rows = []
        for name, kind, links in self.GOOD:
            source = f"{src}/{sources.get(name, 'tests')}"
            includes = [f"{source}/include"] if kind != "EXECUTABLE" else []
            if name == "os":
                includes += [f"{src}/{folder}" for folder in includes_of_os]
            rows.append((name, kind, links, "-", source, includes))
        return rows

    def test_headers_of_a_linked_library_pass(self):
        r = self.run_tool(self.folders(["base/include", "os/src"]))
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_headers_of_a_library_not_linked_fail_unless_the_layout_allows_them(self):
        r = self.run_tool(self.folders(["runtime/include"]))
        self.assertEqual(r.returncode, 1)
        self.assertIn(f"os compiles against the headers in {self.dir}/src/runtime/include of runtime, "
                      "which it does not link", r.stdout)

        allowed = LAYOUT + """
### Headers of libraries not linked

| library | compiles against the headers of | for |
|---|---|---|
| `os` | `runtime` | its constants |
"""
        r = self.run_tool(self.folders(["runtime/include"]), allowed)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)


if __name__ == "__main__":
    unittest.main()
