#!/usr/bin/env python3
"""Draws the application mark (symbol and lettering) from the symbol, and
renders both as PNG pictures with rsvg-convert (Debian librsvg2-bin).

The lettering is drawn with strokes, not set in a font, so the mark looks
the same everywhere. The output goes to ui/public/brand/ and is committed.
"""
import pathlib
import subprocess

BRAND = pathlib.Path(__file__).resolve().parent.parent / "ui" / "public" / "brand"

SYMBOL_BODY = """  <defs>
    <linearGradient id="g" x1="0" y1="0" x2="1" y2="1">
      <stop offset="0" stop-color="#5b6cf9"/>
      <stop offset="1" stop-color="#3a3fc4"/>
    </linearGradient>
  </defs>
  <rect x="2" y="2" width="60" height="60" rx="16" fill="url(#g)"/>
  <path d="M18 20 L32 46 L46 20" fill="none" stroke="#fff" stroke-width="6" stroke-linecap="round" stroke-linejoin="round"/>
  <circle cx="32" cy="17" r="4" fill="#c7ccff"/>
"""

LETTERS = " ".join([
    "M82 16L95 48L108 16",                       # V
    "M118 37h21a10.5 10.5 0 1 0-3 7.5",          # e
    "M150 12V48",                                # l
    "M162 48V29M162 35a8 8 0 0 1 16 0V48M178 35a8 8 0 0 1 16 0V48",  # m
    "M225 29V48M225 38.5a10.5 10.5 0 1 1 0-.01",  # a
    "M238 48V29M238 37a9 9 0 0 1 13-7",          # r
])

APP = f"""<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 260 64" width="260" height="64" role="img" aria-label="Velmar">
{SYMBOL_BODY}  <path d="{LETTERS}" fill="none" stroke="#3a3fc4" stroke-width="6" stroke-linecap="round" stroke-linejoin="round"/>
</svg>
"""


def main() -> None:
    BRAND.mkdir(parents=True, exist_ok=True)
    (BRAND / "velmar-app.svg").write_text(APP, encoding="utf-8")
    for name, width in (("velmar-app", 520), ("velmar-symbol", 256)):
        subprocess.run(["rsvg-convert", "-w", str(width), "-o", str(BRAND / f"{name}.png"), str(BRAND / f"{name}.svg")],
                       check=True)


if __name__ == "__main__":
    main()
