#!/usr/bin/env python3
"""The folder layer check over small trees: which includes, circles and
declarations it refuses, and what it prints of the layers; and the real
tree passing."""

import contextlib
import io
import sys
import tempfile
import unittest
from pathlib import Path

from scriptload import load_script, write_tree


def architecture(files):
    """ARCHITECTURE.md's lists, written out by hand from the tree's LAYERS."""
    text = "## Layers\n\n"
    for relative, title in (("LAYERS", "The areas"), ("kit/LAYERS", "`kit/`"), ("app/LAYERS", "`app/`")):
        lines = [line for line in files.get(relative, "").splitlines() if line and not line.startswith("#")]
        text += f"{title} (`{relative}`), lowest first:\n\n"
        text += "".join(f"{n}. {', '.join(sorted(line.split()))}\n" for n, line in enumerate(lines, 1)) + "\n"
    for area in ("kit", "app"):
        names = [n for line in files.get(f"{area}/LAYERS", "").splitlines() if not line.startswith("#")
                 for n in line.split()]
        text += f"### {area}/\n\n" + "".join(f"| `{n}` | |\n" for n in names) + "\n"
    return text


def output(check):
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        status = check.main([])
    return status, out.getvalue()


def run(files):
    """The check's exit status and output over a tree of files; the tree's
    ARCHITECTURE.md agrees with its LAYERS unless the files give one."""
    check = load_script("check-folder-layers.py")
    with tempfile.TemporaryDirectory() as root:
        root = Path(root)
        write_tree(root, {"ARCHITECTURE.md": architecture(files), **files})
        check.ROOT = root.resolve()
        return output(check)


BASE = {
    "LAYERS": "# areas\nplatform\ncommunicator\nkit\napp\n",
    "kit/LAYERS": "common\ndb\nrecorder\n",
    "app/LAYERS": "ui\nsettings\n",
    "kit/db/Store.h": '#include "common/Date.h"\n',
    "kit/common/Date.h": "",
    "kit/recorder/Frame.h": '#include "db/Store.h"\n',
    "app/ui/Button.h": "",
    "app/settings/AppConfig.h": '#include "ui/Button.h"\n#include "db/Store.h"\n',
    "platform/Display.h": "#include <xcb/xcb.h>\n",
    "communicator/Peer.h": '#include "platform/Display.h"\n',
}

# The app with config and xray on its lowest line and the kit with db and
# storage on one line: neither pair may include the other.
BESIDE = {
    "app/LAYERS": "config xray\nui\nsettings\n",
    "app/config/Prefs.h": "",
    "app/xray/Lens.h": "",
    "kit/LAYERS": "common\ndb storage\nrecorder\n",
    "kit/storage/Storage.h": '#include "common/Date.h"\n',
}

CASES = [
    # (what, added files, failure text or None, text of the output)
    ("one way: the declared layers and their figures", {}, None,
     ["kit/LAYERS: 3 folders in 3 layers, 2 edges; lowest first: common | db | recorder",
      "app/LAYERS: 2 folders in 2 layers, 1 edges; lowest first: ui | settings",
      "LAYERS: 4 areas in 4 layers"]),
    ("a record type kept above the store that writes it closes a circle",
     {"kit/db/Table.cpp": '#include "recorder/Frame.h"\n'}, "2 folders of kit/ include each other",
     ["kit/db -> kit/recorder", "kit/recorder -> kit/db"]),
    ("a circle through three folders, by a relative include",
     {"app/LAYERS": "ui\nshell\nsettings\n", "app/ui/Theme.cpp": '#include "../settings/AppConfig.h"\n',
      "app/settings/Window.cpp": '#include "shell/Quit.h"\n', "app/shell/Quit.h": '#include "ui/Button.h"\n'},
     "3 folders of app/ include each other in a circle: settings, shell, ui",
     ["app/settings -> app/shell", "app/shell -> app/ui", "app/ui -> app/settings"]),
    ("tests and bench are left out",
     {"kit/db/tests/StoreTest.cpp": '#include "recorder/Frame.h"\n',
      "bench/B.cpp": '#include "recorder/Frame.h"\n'}, None, ["kit/LAYERS: 3 folders"]),
    ("the kit includes nothing of the app",
     {"kit/db/Prefs.cpp": '#include "../../app/settings/AppConfig.h"\n'}, "against the areas' order",
     ["kit/db -> app/settings", "kit/db -> app/settings: LAYERS puts kit on layer 3, app on layer 4",
      'kit/db/Prefs.cpp:1  "../../app/settings/AppConfig.h"']),
    ("the system's interfaces only in platform",
     {"app/LAYERS": "ui\nshell\nsettings\n",
      "app/shell/Start.cpp": "#include <xcb/xcb.h>\n#include <QDBusMessage>\n#include <QString>\n"},
     "the system's interfaces included outside platform/",
     ["app/shell/Start.cpp:1  <xcb/xcb.h>", "app/shell/Start.cpp:2  <QDBusMessage>"]),
    ("the configuration reaching up to a folder of its own line closes no circle and still fails",
     {**BESIDE, "app/config/Zoom.cpp": '#include "xray/Lens.h"\n'}, "against the folders' layers",
     ["app/config -> app/xray: app/LAYERS puts config on layer 1, xray on layer 1",
      'app/config/Zoom.cpp:1  "xray/Lens.h"']),
    ("the store reaching a folder of its own line closes no circle and still fails",
     {**BESIDE, "kit/db/Offline.cpp": '#include "storage/Storage.h"\n'}, "against the folders' layers",
     ["kit/db -> kit/storage: kit/LAYERS puts db on layer 2, storage on layer 2",
      'kit/db/Offline.cpp:1  "storage/Storage.h"']),
    ("a folder reaching lines above it closes no circle and still fails",
     {**BESIDE, "app/xray/Zoom.cpp": '#include "settings/AppConfig.h"\n'}, "against the folders' layers",
     ["app/xray -> app/settings: app/LAYERS puts xray on layer 1, settings on layer 3"]),
    ("folders and entry points the declaration does not place",
     {"app/search/Find.h": "", "app/main.cpp": '#include "search/Find.h"\n', "app/tests/AppTest.cpp": ""},
     "the declared layers do not match the tree",
     ["folders of app/ that app/LAYERS does not place: main.cpp, search"]),
    ("the entry point placed at the top passes",
     {"app/LAYERS": "ui\nsettings\nmain.cpp\n", "app/main.cpp": '#include "settings/AppConfig.h"\n'}, None,
     ["app/LAYERS: 3 folders in 3 layers, 2 edges; lowest first: ui | settings | main.cpp"]),
    ("a placed folder gone from the tree, a folder placed twice, an area gone",
     {"kit/LAYERS": "common\ndb\nrecorder common\nocr\n", "LAYERS": "platform\ncommunicator\nkit\napp\ntools\n"},
     "the declared layers do not match the tree",
     ["kit/LAYERS places what the tree does not hold: ocr", "kit/LAYERS:3 places common a second time",
      "LAYERS places what the tree does not hold: tools"]),
    ("an area's declaration missing",
     {"app/LAYERS": None}, "app/LAYERS is missing", ["folders of app/ that app/LAYERS does not place: settings, ui"]),
    ("ARCHITECTURE.md listing the kit's layers in another order",
     {"ARCHITECTURE.md": architecture({**BASE, "kit/LAYERS": "common\nrecorder\ndb\n"})},
     "ARCHITECTURE.md and the LAYERS files disagree",
     ["lists the layers of kit/LAYERS other than it declares them", "layer 2: the list has recorder, kit/LAYERS db"]),
    ("ARCHITECTURE.md without the app's list",
     {"ARCHITECTURE.md": architecture({**BASE, "app/LAYERS": ""}).replace("`app/` (`app/LAYERS`)", "`app/`")},
     "ARCHITECTURE.md lists no layers of app/LAYERS", []),
    ("ARCHITECTURE.md one layer short of the app's list",
     {"ARCHITECTURE.md": architecture({**BASE, "app/LAYERS": "ui\n"})},
     "ARCHITECTURE.md and the LAYERS files disagree", ["layer 2: the list has (none), app/LAYERS settings"]),
    ("ARCHITECTURE.md's table of the app without a folder the app places",
     {"ARCHITECTURE.md": architecture(BASE).replace("| `ui` | |\n", "")},
     "ARCHITECTURE.md and the LAYERS files disagree", ["the table of app/ does not name ui"]),
    ("production code including test code or bench",
     {"kit/db/tests/Fixture.h": "", "kit/db/Store.cpp": '#include "db/tests/Fixture.h"\n',
      "tests/rig/Rig.h": "", "app/ui/Rig.cpp": '#include "tests/rig/Rig.h"\n',
      "bench/Timer.h": "", "kit/recorder/Timing.cpp": "#include <bench/Timer.h>\n"},
     "production code includes test code or files outside the areas",
     ['kit/db/Store.cpp:1  "db/tests/Fixture.h"  (kit/db/tests/Fixture.h)',
      'app/ui/Rig.cpp:1  "tests/rig/Rig.h"  (tests/rig/Rig.h)', "kit/recorder/Timing.cpp:1  <bench/Timer.h>"]),
    ("a project header in angle brackets is held to the layers",
     {"kit/db/Frames.cpp": '#include "db/Store.h"\n\n#include <recorder/Frame.h>\n'}, "against the folders' layers",
     ["kit/db -> kit/recorder: kit/LAYERS puts db on layer 2, recorder on layer 3",
      "kit/db/Frames.cpp:3  <recorder/Frame.h>", "2 folders of kit/ include each other"]),
    ("the platform reaching the kit by its path from the root in angle brackets",
     {"platform/Clock.cpp": "#include <kit/common/Date.h>\n"}, "against the areas' order",
     ["platform -> kit/common: LAYERS puts platform on layer 1, kit on layer 3", "platform/Clock.cpp:1  <kit/common/Date.h>"]),
    ("a generated header counts as its source's folder",
     {"app/settings/Version.h.in": "", "kit/db/Messages.proto": "",
      "app/ui/About.cpp": '#include "settings/Version.h"\n', "kit/common/Wire.cpp": '#include "db/Messages.pb.h"\n'},
     "against the folders' layers",
     ["app/ui -> app/settings", 'app/ui/About.cpp:1  "settings/Version.h"', "kit/common -> kit/db",
      'kit/common/Wire.cpp:1  "db/Messages.pb.h"']),
]


class CheckFolderLayersTest(unittest.TestCase):
    def test_cases(self):
        for what, added, failure, texts in CASES:
            with self.subTest(what):
                files = {name: text for name, text in {**BASE, **added}.items() if text is not None}
                status, out = run(files)
                self.assertEqual(status, 1 if failure else 0, out)
                if failure:
                    self.assertIn(failure, out)
                for text in texts:
                    self.assertIn(text, out)
                self.assertNotIn("QString", out)

    def test_the_tree_keeps_its_declared_layers(self):
        status, out = output(load_script("check-folder-layers.py"))
        self.assertEqual(status, 0, out)
        for declaration in ("LAYERS: ", "kit/LAYERS: ", "app/LAYERS: "):
            self.assertIn(declaration, out)


if __name__ == "__main__":
    sys.exit(unittest.main())
