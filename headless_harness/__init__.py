"""The headless harness: every headless run of the Quorvane programs goes
through this package.

  profiles the programs (modes.txt) and their profiles
  server   a private X server, started by scripts/headless-x
  program  a running program: frame probe, valgrind, CPU set; keys, quit, status
  probe    the frame probe's records (frame_probe/ is the probe itself)
  screen   images: the probe's PPM frames and xwd screenshots
  oracle   what the screen must show: picture, texts, the meter's rule
  x11      the server's video mode; covering a window for an expose

The subcommands (scripts/harness --help, from any directory) are what
scripts/ and bench/ run: preview, screenshots, the package check's runs,
memcheck, the benchmark, its profile and the endurance run.

The end-to-end tests import this package; the names below are the ones they
use."""

from .oracle import (BAR, CLEAR, MASK, RULER, SLOTS, TEXT, bar_columns, bar_slot, compare_picture,
                     expected_bytes, expected_texts, fmt_rgb, follow_faults, fps_text,
                     layer_colour, layer_name, matches, meter_texts, picture_layers,
                     ruler_columns, ruler_rows, screen_faults, text_faults, text_pixels)
from .program import Run, send_keys, start, work_directory
from .probe import DrawnText, read_follow, read_texts
from .screen import Image, read_image, read_ppm, read_xwd, screenshot, take_xwd, top_left
from .server import Server
from .profiles import (Profile, all_profiles, mode_name, modes, names, probe_path, profile,
                       profile_of, program_path, sizes)
from .x11 import (cover_and_uncover, current_mode, current_rate, mode_viewport, server_grabbed,
                  window_mapped)

__all__ = [name for name in dir() if not name.startswith("_")]
