#!/usr/bin/env python3
"""The unity-source check finds file-scope using-directives and nothing else."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import check_unity_sources  # noqa: E402


class FileScopeDirectives(unittest.TestCase):
    CASES = [
        # (source, the lines reported)
        ("using namespace platform;\n", [1]),
        ("#include <x>\n\nusing namespace a::b;\nint f();\n", [3]),
        # An unnamed namespace at file scope is the batch's, so its directives reach every source.
        ("namespace {\nusing namespace platform;\n}\n", [2]),
        ('extern "C" {\nusing namespace platform;\n}\n', [2]),
        ("namespace mine {\nusing namespace platform;\n}\n", []),
        ("namespace a::b {\nnamespace {\nusing namespace platform;\n}\n}\n", []),
        ("void f() {\n    using namespace std::chrono_literals;\n}\n", []),
        ("struct S {\n    void g() { using namespace x; }\n};\nusing namespace y;\n", [4]),
        # An alias is not a scope: what follows it is still at file scope.
        ("namespace Text = platform::Text;\nusing namespace platform;\n", [2]),
        # Comments, strings, raw strings and preprocessor lines are not code.
        ("// using namespace a;\n/* using namespace b; { */\nint x;\n", []),
        ('const char* s = "using namespace a; {";\nusing namespace b;\n', [2]),
        ('auto r = R"json({"a": "}"})json";\nusing namespace c;\n', [2]),
        ('auto r = R"(\n{\n)";\nusing namespace d;\n', [4]),
        ("#define OPEN {\nusing namespace e;\n", [2]),
        ("char c = '{';\nusing namespace f;\n", [2]),
    ]

    def test_cases(self):
        for source, lines in self.CASES:
            with self.subTest(source=source):
                found = [line for line, _ in check_unity_sources.file_scope_directives(source)]
                self.assertEqual(found, lines)


if __name__ == "__main__":
    unittest.main()
