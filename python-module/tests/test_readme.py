"""The README's Python examples run as written and print what the README says."""
import pathlib
import re
import subprocess
import sys

import pytest

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"


def examples():
    section = README.read_text(encoding="utf-8").split("## Use it from Python", 1)[1].split("\n## ", 1)[0]
    blocks = re.findall(r"```(python|text)\n(.*?)```", section, re.S)
    # Each program is followed by what it prints.
    assert [kind for kind, _ in blocks] == ["python", "text"] * (len(blocks) // 2), blocks
    return [(blocks[i][1], blocks[i + 1][1]) for i in range(0, len(blocks), 2)]


def test_readme_shows_the_paper_and_the_replay_account():
    programs = [program for program, _ in examples()]
    assert len(programs) == 2
    assert "Exchange.paper(" in programs[0]
    assert "Exchange.replay_trades(" in programs[1]


@pytest.mark.parametrize("program,shown", examples())
def test_readme_program_prints_what_it_shows(tmp_path, program, shown):
    # Run away from the checkout, as a user's own program would.
    done = subprocess.run([sys.executable, "-c", program], cwd=tmp_path, capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout == shown
