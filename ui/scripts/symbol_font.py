#!/usr/bin/python3
"""Builds the page's symbol font and prints it as CSS.

The page draws its icons with symbol characters (arrows, shapes, the power sign, the fullwidth
plus…) that not every desktop's fonts hold. This finds every such character in the page's sources,
cuts the glyphs it needs out of the distribution's fonts (DejaVu Sans first, then Symbola), makes the
fullwidth forms none of them holds from their ASCII glyphs, and prints @font-face rules of the family
"Vorn Symbols" whose fonts are WOFF2 data, so that the stylesheet carries them and the page stays five
files. A character that no source can give stops the build with its name.

Usage: symbol_font.py SRC_DIR   (the page's src folder; the CSS goes to standard output)
"""

import base64
import io
import logging
import pathlib
import sys
import unicodedata

from fontTools import subset
from fontTools.ttLib import TTFont
from fontTools.ttLib.tables._g_l_y_f import Glyph, GlyphComponent

SOURCES = [
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",  # fonts-dejavu-core
    "/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf",  # fonts-symbola
]
FAMILY = "Vorn Symbols"
# Symbol blocks: arrows, mathematical operators, technical signs, shapes, dingbats and the
# fullwidth forms. Letters and punctuation are left to the text fonts, emoji to the emoji font.
RANGES = [(0x2190, 0x2BFF), (0xFF01, 0xFF5E)]
SOURCE_FILES = (".ts", ".tsx", ".css", ".json")


def wanted_chars(src: pathlib.Path) -> list[int]:
    found: set[int] = set()
    for path in sorted(src.rglob("*")):
        if path.suffix not in SOURCE_FILES or not path.is_file():
            continue
        for ch in path.read_text(encoding="utf-8"):
            cp = ord(ch)
            if any(lo <= cp <= hi for lo, hi in RANGES):
                found.add(cp)
    return sorted(found)


def add_fullwidth(font: TTFont, cp: int) -> bool:
    """Gives a fullwidth form (U+FF01..FF5E) the font's ASCII glyph, centred on a full em."""
    cmap = font.getBestCmap()
    base = cmap.get(cp - 0xFEE0)
    if base is None or "glyf" not in font:
        return False
    upem = font["head"].unitsPerEm
    advance, lsb = font["hmtx"][base]
    dx = (upem - advance) // 2
    name = f"uni{cp:04X}"
    component = GlyphComponent()
    component.glyphName = base
    component.x, component.y = dx, 0
    component.flags = 0x4  # round the offset to the grid
    glyph = Glyph()
    glyph.numberOfContours = -1
    glyph.components = [component]
    glyf = font["glyf"]
    glyf[name] = glyph
    glyph.recalcBounds(glyf)
    font["hmtx"][name] = (upem, lsb + dx)
    for table in font["cmap"].tables:
        if table.isUnicode():
            table.cmap[cp] = name
    return True


def woff2(path: str, codepoints: list[int], fullwidth: list[int]) -> bytes:
    font = TTFont(path)
    # tables of per-glyph device metrics do not follow added glyphs; the subset drops hinting anyway
    for tag in ("hdmx", "LTSH", "VDMX"):
        if tag in font:
            del font[tag]
    for cp in fullwidth:
        add_fullwidth(font, cp)
    options = subset.Options()
    options.flavor = "woff2"
    options.hinting = False
    options.name_IDs = ["*"]  # the copyright and licence notices travel with the glyphs
    options.name_languages = ["*"]
    options.notdef_outline = True
    options.layout_features = []
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=codepoints + fullwidth)
    subsetter.subset(font)
    font.flavor = "woff2"
    out = io.BytesIO()
    font.save(out)
    return out.getvalue()


def unicode_range(codepoints: list[int]) -> str:
    spans: list[list[int]] = []
    for cp in codepoints:
        if spans and spans[-1][1] == cp - 1:
            spans[-1][1] = cp
        else:
            spans.append([cp, cp])
    return ", ".join(f"U+{lo:X}" if lo == hi else f"U+{lo:X}-{hi:X}" for lo, hi in spans)


def main() -> int:
    logging.getLogger("fontTools").setLevel(logging.ERROR)  # tables it drops are no news
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    wanted = wanted_chars(pathlib.Path(sys.argv[1]))
    fonts = []
    for path in SOURCES:
        try:
            fonts.append((path, TTFont(path, lazy=True).getBestCmap()))
        except OSError as e:
            print(f"symbol_font: cannot read {path} ({e.strerror}); run scripts/install-deps", file=sys.stderr)
            return 1
    chosen: dict[str, list[int]] = {path: [] for path, _ in fonts}
    made: list[int] = []
    missing: list[int] = []
    for cp in wanted:
        holder = next((path for path, cmap in fonts if cp in cmap), None)
        if holder is not None:
            chosen[holder].append(cp)
        elif 0xFF01 <= cp <= 0xFF5E and (cp - 0xFEE0) in fonts[0][1]:
            made.append(cp)
        else:
            missing.append(cp)
    if missing:
        names = ", ".join(f"U+{cp:04X} {unicodedata.name(chr(cp), '?')}" for cp in missing)
        print(f"symbol_font: no font to draw {names}", file=sys.stderr)
        return 1
    rules = []
    for i, (path, _) in enumerate(fonts):
        codepoints = chosen[path]
        extra = made if i == 0 else []
        if not codepoints and not extra:
            continue
        data = base64.b64encode(woff2(path, codepoints, extra)).decode("ascii")
        rules.append(
            "@font-face {\n"
            f"  font-family: '{FAMILY}';\n"
            f"  src: url(data:font/woff2;base64,{data}) format('woff2');\n"
            f"  unicode-range: {unicode_range(sorted(codepoints + extra))};\n"
            "}\n"
        )
    sys.stdout.write(f"/* {len(wanted)} symbols of the page, from the distribution's fonts */\n" + "".join(rules))
    return 0


if __name__ == "__main__":
    sys.exit(main())
