"""Prints a TOML file as JSON, read by an independent parser (Python's tomllib)."""
import json
import sys
import tomllib

with open(sys.argv[1], "rb") as f:
    document = tomllib.load(f)
json.dump(document, sys.stdout, ensure_ascii=True, default=str)
