"""The README's Python example runs as written and prints what the README says."""
import pathlib
import re
import subprocess
import sys

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"


def test_readme_program_prints_what_it_shows(tmp_path):
    section = README.read_text(encoding="utf-8").split("## Use it from Python", 1)[1].split("\n## ", 1)[0]
    program, shown = re.findall(r"```(?:python|text)\n(.*?)```", section, re.S)
    # Run away from the checkout, as a user's own program would.
    done = subprocess.run([sys.executable, "-c", program], cwd=tmp_path, capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout == shown
