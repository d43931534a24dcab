"""Loads one of the scripts beside this folder (their names hold dashes, so
they cannot be imported by name), and writes the small trees their tests run on."""

import importlib.util
import textwrap
from pathlib import Path

SCRIPTS = Path(__file__).resolve().parent.parent


def load_script(file_name):
    module_name = file_name.removesuffix(".py").replace("-", "_")
    spec = importlib.util.spec_from_file_location(module_name, SCRIPTS / file_name)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def write_tree(root, files):
    """Writes {relative path: text} under root, each text dedented."""
    for name, text in files.items():
        path = Path(root) / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(textwrap.dedent(text))
