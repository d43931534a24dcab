#!/usr/bin/env python3
"""The folder layer check over small trees: which circles and includes it
refuses, and the layer order it prints."""

import contextlib
import io
import sys
import tempfile
import unittest
from pathlib import Path

from scriptload import load_script, write_tree


def run(files):
    """The check's exit status and output over a tree of files."""
    check = load_script("check-folder-layers.py")
    with tempfile.TemporaryDirectory() as root:
        root = Path(root)
        write_tree(root, files)
        check.ROOT = root.resolve()
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            status = check.main([])
    return status, out.getvalue()


BASE = {
    "kit/db/Store.h": '#include "common/Date.h"\n',
    "kit/common/Date.h": "",
    "kit/recorder/Frame.h": '#include "db/Store.h"\n',
    "app/ui/Button.h": "",
    "app/settings/AppConfig.h": '#include "ui/Button.h"\n#include "db/Store.h"\n',
    "platform/Display.h": "#include <xcb/xcb.h>\n",
}

CASES = [
    # (what, added files, failure text or None, text of the output)
    ("one way: the layers, lowest first", {}, None,
     ["kit/ in layers, lowest first: common, db, recorder", "app/ in layers, lowest first: ui, settings"]),
    ("a record type kept above the store that writes it closes a circle",
     {"kit/db/Table.cpp": '#include "recorder/Frame.h"\n'}, "2 folders of kit/ include each other",
     ["kit/db -> kit/recorder", "kit/recorder -> kit/db"]),
    ("a circle through three folders, by a relative include",
     {"app/ui/Theme.cpp": '#include "../settings/AppConfig.h"\n',
      "app/settings/Window.cpp": '#include "shell/Quit.h"\n', "app/shell/Quit.h": '#include "ui/Button.h"\n'},
     "3 folders of app/ include each other in a circle: settings, shell, ui",
     ["app/settings -> app/shell", "app/shell -> app/ui", "app/ui -> app/settings"]),
    ("tests and bench are left out",
     {"kit/db/tests/StoreTest.cpp": '#include "recorder/Frame.h"\n',
      "bench/B.cpp": '#include "recorder/Frame.h"\n'}, None, ["kit/ in layers"]),
    ("the kit includes nothing of the app",
     {"kit/db/Prefs.cpp": '#include "../../app/settings/AppConfig.h"\n'}, "against the areas' order",
     ["kit/db -> app/settings"]),
    ("the system's interfaces only in platform",
     {"app/shell/Start.cpp": "#include <xcb/xcb.h>\n#include <QDBusMessage>\n#include <QString>\n"},
     "the system's interfaces included outside platform/",
     ["app/shell/Start.cpp:1  <xcb/xcb.h>", "app/shell/Start.cpp:2  <QDBusMessage>"]),
]


class CheckFolderLayersTest(unittest.TestCase):
    def test_cases(self):
        for what, added, failure, texts in CASES:
            with self.subTest(what):
                status, out = run({**BASE, **added})
                self.assertEqual(status, 1 if failure else 0, out)
                if failure:
                    self.assertIn(failure, out)
                for text in texts:
                    self.assertIn(text, out)
                self.assertNotIn("QString", out)


if __name__ == "__main__":
    sys.exit(unittest.main())
