#!/usr/bin/env python3
"""The include check on small source trees: what it must report and what it must let pass."""

import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import check_include_deps  # noqa: E402

CMAKE = """
vesk_area(base DIRS src/base
  DEPS fmt::fmt)
vesk_area(graph DIRS src/graph DEPS vesk_base SQLite::SQLite3)
vesk_area(indexer DIRS src/indexer src/indexer/documents
  DEPS vesk_base vesk_graph)
"""

CLEAN = {
    "src/base/error.hpp": '#include <string>\n#include "base/error.hpp"\n',
    "src/graph/rows.hpp": '#include "base/error.hpp"\n',
    "src/indexer/indexer.cpp": '#include "graph/rows.hpp"\n#include "indexer/documents/pdf.hpp"\n',
    "src/indexer/documents/pdf.hpp": '#include "base/error.hpp"\n#include "tree_sitter/api.h"\n',
}

CASES = [
    ("a_tree_whose_lists_match_passes", CMAKE, {}, []),
    ("an_undeclared_include_names_the_file_and_the_header", CMAKE,
     {"src/graph/rows.hpp": '#include "base/error.hpp"\n#include "indexer/indexer.hpp"\n'},
     ['src/graph/rows.hpp includes "indexer/indexer.hpp", but vesk_graph does not list vesk_indexer in its DEPS']),
    ("an_include_from_a_subfolder_counts_for_its_library", CMAKE,
     {"src/graph/rows.hpp": '#include "base/error.hpp"\n  #  include "indexer/documents/pdf.hpp"\n'},
     ['src/graph/rows.hpp includes "indexer/documents/pdf.hpp", but vesk_graph does not list vesk_indexer '
      'in its DEPS']),
    ("an_unused_dependency_is_reported", CMAKE.replace("DEPS vesk_base SQLite::SQLite3", "DEPS vesk_base vesk_indexer SQLite::SQLite3"), {},
     ["vesk_graph lists vesk_indexer in its DEPS, but no file in src/graph includes a header of vesk_indexer"]),
    ("a_dependency_used_only_from_a_second_folder_counts", CMAKE,
     {"src/indexer/indexer.cpp": '#include "indexer/documents/pdf.hpp"\n#include "base/error.hpp"\n',
      "src/indexer/documents/pdf.hpp": '#include "graph/rows.hpp"\n'}, []),
    ("a_folder_without_a_library_is_reported", CMAKE, {"src/extra/thing.hpp": "\n"},
     ["src/extra: no vesk_area in CMakeLists.txt builds this folder"]),
]


class IncludeDepsCheck(unittest.TestCase):
    def test_cases(self):
        for name, cmake, changes, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as directory:
                root = pathlib.Path(directory)
                (root / "CMakeLists.txt").write_text(cmake, encoding="utf-8")
                for relative, text in {**CLEAN, **changes}.items():
                    (root / relative).parent.mkdir(parents=True, exist_ok=True)
                    (root / relative).write_text(text, encoding="utf-8")
                self.assertEqual(check_include_deps.check(root), expected)


if __name__ == "__main__":
    unittest.main()
