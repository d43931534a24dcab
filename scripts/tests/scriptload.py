"""Loads one of the scripts beside this folder (their names hold dashes, so
they cannot be imported by name)."""

import importlib.util
from pathlib import Path

SCRIPTS = Path(__file__).resolve().parent.parent


def load_script(file_name):
    module_name = file_name.removesuffix(".py").replace("-", "_")
    spec = importlib.util.spec_from_file_location(module_name, SCRIPTS / file_name)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module
