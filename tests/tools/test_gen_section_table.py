#!/usr/bin/env python3
"""The section-table generator accepts good definitions and fails the build
on bad ones."""
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

TOOL = Path(__file__).resolve().parents[2] / "tools" / "gen_section_table.py"
HOST_HEADER = "# name\taddress\n"


class GeneratorTest(unittest.TestCase):
    def run_tool(self, sources, host=HOST_HEADER, index=None):
        with tempfile.TemporaryDirectory() as d:
            d = Path(d)
            files = []
            for i, text in enumerate(sources):
                p = d / f"f{i}.cpp"
                p.write_text(text)
                files.append(str(p))
            (d / "host.tsv").write_text(host)
            extra = []
            if index is not None:
                (d / "index.tsv").write_text(index)
                extra = ["--address-index", str(d / "index.tsv")]
            r = subprocess.run([sys.executable, str(TOOL), "--host-addresses", str(d / "host.tsv"),
                                "--out-cpp", str(d / "out.cpp"), "--out-manifest", str(d / "out.tsv")] + extra + files,
                               capture_output=True, text=True)
            manifest = (d / "out.tsv").read_text() if r.returncode == 0 else ""
            cpp = (d / "out.cpp").read_text() if r.returncode == 0 else ""
            return r, manifest, cpp

    def rows(self, manifest):
        return [l.split("\t") for l in manifest.splitlines() if l and not l.startswith("#")]

    def test_sizes_sorting_and_kinds(self):
        r, manifest, cpp = self.run_tool([
            "GAME_FUNC(0x80000500, b) {}\nGAME_FUNC(0x80000450, a) {}\n",
            "RUNTIME_FUNC(0x800A0990, osRecvMesg_recomp) {}\nGAME_FUNC_ALTERED(0x800B0000, c, 0x20) {}\n"
            "HOST_FUNC(dzl_hook) {}\nGAME_FUNC(0x80000400, recomp_entrypoint, 0x38) {}\n",
        ], HOST_HEADER + "dzl_hook\t0x80F00100\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.rows(manifest), [
            ["recomp_entrypoint", "0x80000400", "game", "0x38"],
            ["a", "0x80000450", "game", "0xB0"],
            ["b", "0x80000500", "game", "0xA0490"],
            ["osRecvMesg_recomp", "0x800A0990", "runtime", "0x0"],
            ["c", "0x800B0000", "altered", "0x20"],
            ["dzl_hook", "0x80F00100", "host", "0x0"],
        ])
        self.assertIn("{ a, 0x0, 0xB0 }", cpp)
        self.assertIn("0x800B0000,", cpp)  # altered list

    def test_failures(self):
        cases = {
            "duplicate name": (["GAME_FUNC(0x80000450, a) {}\n", "GAME_FUNC(0x80000460, a) {}\n"], HOST_HEADER),
            "duplicate address": (["GAME_FUNC(0x80000450, a) {}\nGAME_FUNC(0x80000450, b) {}\n"], HOST_HEADER),
            "outside the code": (["GAME_FUNC(0x800C0000, a) {}\n"], HOST_HEADER),
            "misaligned": (["GAME_FUNC(0x80000452, a) {}\n"], HOST_HEADER),
            "overlap": (["GAME_FUNC(0x80000450, a, 0x20) {}\nGAME_FUNC(0x80000460, b) {}\n"], HOST_HEADER),
            "host without address": (["HOST_FUNC(h) {}\n"], HOST_HEADER),
            "address without host": ([""], HOST_HEADER + "h\t0x80F00000\n"),
            "host outside range": (["HOST_FUNC(h) {}\n"], HOST_HEADER + "h\t0x80E00000\n"),
            "game func in host range": (["GAME_FUNC(0x80F00000, a) {}\n"], HOST_HEADER),
            "malformed": (["GAME_FUNC(a, 0x80000450) {}\n"], HOST_HEADER),
        }
        for what, (sources, host) in cases.items():
            with self.subTest(what):
                r, _, _ = self.run_tool(sources, host)
                self.assertEqual(r.returncode, 1, what)
                self.assertIn("error:", r.stderr)

    def test_address_index(self):
        index = ("# name\tvram\tkind\tnote\n"
                 "a\t0x80000450\tfunction\t\n"
                 "b\t0x80000500\tfunction\t\n"
                 "tableData\t0x80000600\tdata\t\n")
        cases = {
            "agrees": (["GAME_FUNC(0x80000450, a) {}\nGAME_FUNC(0x80000600, c) {}\n"], index, 0, ""),
            "listed name elsewhere": (["GAME_FUNC(0x80000460, a) {}\n"], index, 1, "documented at 0x80000450"),
            "address of another function": (["GAME_FUNC(0x80000500, c) {}\n"], index, 1, "documented as b"),
            "name listed twice": ([""], index + "a\t0x80000470\tfunction\t\n", 1, "listed twice"),
            "address unreadable": ([""], "a\tnowhere\tfunction\t\n", 1, "not an address"),
        }
        for what, (sources, idx, code, text) in cases.items():
            with self.subTest(what):
                r, _, _ = self.run_tool(sources, index=idx)
                self.assertEqual(r.returncode, code, r.stderr)
                self.assertIn(text, r.stderr)


if __name__ == "__main__":
    unittest.main()
