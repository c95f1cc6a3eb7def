#!/usr/bin/env python3
"""Draws the built-in skin of the download window into resources/ with ImageMagick's convert.

The pictures are compiled into the program (scripts/embed_artwork.cmake), so run this only
when the skin changes and commit the results. Output is byte-stable across runs. The desktop
icons under resources/icons/ (the same mark, for the hicolor theme) are installed, not compiled in.

Colours are chosen to sit under the controls the window layer places on them: the bottom
panel is the window colour of the sample deployment (#1B1F27), the footer is the links'
background (#252525), the accent is the gauge fill (#F62E2E).
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

WIDTH, HEIGHT = 620, 500
TOP_BAR = "#111419"
TOP_LINE = "#2A2F3A"
NEWS_TOP, NEWS_BOTTOM = "#1C212A", "#13161C"
ACCENT = "#F62E2E"
ACCENT_DARK = "#B81C1C"
PANEL = "#1B1F27"
FIELD = "#252525"
FIELD_RING = "#3A404C"
GAUGE_RING = "#2E3440"
FOOTER = "#252525"
FOOTER_LINE = "#303030"
GLYPH = "#A3ABBA"

NEWS_Y0, NEWS_Y1 = 35, 349
ACCENT_Y0, ACCENT_Y1 = 350, 351
FOOTER_Y = 465
GAUGE = (20, 398, 444, 20)
FOLDER_FIELD = (20, 430, 444, 22)

CAPTION_SIZE = (101, 30)
SYSTEM_BUTTON = 35
ACTION_BUTTON = (135, 47)
FACE_HEIGHT = 42  # the label sits 5 px up (text offset 0,-5), centred on the face
PRESS_SHIFT = 3
ICON_SIZES = (16, 32, 48)
THEME_ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)
SVG_SIZE = 256
FONT_BOLD = "DejaVu-Sans-Bold"

# No time stamps or tool comments in the files, so a re-run changes nothing.
STABLE = ["-define", "png:exclude-chunks=date,time,tEXt,zTXt,iTXt", "+set", "date:create",
          "+set", "date:modify", "-strip"]


def convert(*args):
    subprocess.run(["convert", *args], check=True)


def rect(x, y, w, h):
    return f"rectangle {x},{y} {x + w - 1},{y + h - 1}"


def background(tmp, out):
    news = os.path.join(tmp, "news.png")
    convert("-size", f"{WIDTH}x{NEWS_Y1 - NEWS_Y0 + 1}", f"gradient:{NEWS_TOP}-{NEWS_BOTTOM}", news)
    gx, gy, gw, gh = GAUGE
    fx, fy, fw, fh = FOLDER_FIELD
    # A faint download arrow marks the news area while no page covers it.
    cx, cy = WIDTH // 2, (NEWS_Y0 + NEWS_Y1) // 2
    arrow = (f"polygon {cx - 14},{cy - 46} {cx + 14},{cy - 46} {cx + 14},{cy - 2} {cx + 34},{cy - 2} "
             f"{cx},{cy + 34} {cx - 34},{cy - 2} {cx - 14},{cy - 2}")
    convert("-size", f"{WIDTH}x{HEIGHT}", f"xc:{PANEL}",
            "-fill", TOP_BAR, "-draw", rect(0, 0, WIDTH, NEWS_Y0),
            "-fill", TOP_LINE, "-draw", rect(0, NEWS_Y0 - 1, WIDTH, 1),
            news, "-geometry", f"+0+{NEWS_Y0}", "-composite",
            "-fill", "#20252F", "-draw", arrow,
            "-fill", "#20252F", "-draw", rect(cx - 34, cy + 42, 68, 6),
            "-fill", ACCENT, "-draw", rect(0, ACCENT_Y0, WIDTH, ACCENT_Y1 - ACCENT_Y0 + 1),
            "-fill", GAUGE_RING, "-draw", rect(gx - 1, gy - 1, gw + 2, gh + 2),
            "-fill", "#424242", "-draw", rect(gx, gy, gw, gh),
            "-fill", FIELD_RING, "-draw", rect(fx - 1, fy - 1, fw + 2, fh + 2),
            "-fill", FIELD, "-draw", rect(fx, fy, fw, fh),
            "-fill", FOOTER, "-draw", rect(0, FOOTER_Y, WIDTH, HEIGHT - FOOTER_Y),
            "-fill", FOOTER_LINE, "-draw", rect(0, FOOTER_Y, WIDTH, 1),
            *STABLE, "-type", "TrueColor", "-depth", "8", "PNG24:" + out)


def arrow(size):
    """Corners of the mark's down arrow in a square of the given size."""
    u = size / 16.0
    c = size / 2.0
    return [(c - 2 * u, 3 * u), (c + 2 * u, 3 * u), (c + 2 * u, 7.5 * u), (c + 5 * u, 7.5 * u),
            (c, 12.5 * u), (c - 5 * u, 7.5 * u), (c - 2 * u, 7.5 * u)]


def mark(size, draw_arrow=True):
    """Draw commands for the product mark: a red rounded square with a white down arrow."""
    s = size - 1
    r = max(2, size // 5)
    cmds = ["-fill", ACCENT, "-draw", f"roundrectangle 0,0 {s},{s} {r},{r}"]
    if draw_arrow:
        poly = " ".join(f"{x:.2f},{y:.2f}" for x, y in arrow(size))
        cmds += ["-fill", "white", "-draw", f"polygon {poly}"]
    return cmds


def theme_icons(out):
    """The mark at the hicolor theme's sizes, as <size>x<size>/brisko.png, plus a scalable copy."""
    for size in THEME_ICON_SIZES:
        folder = os.path.join(out, f"{size}x{size}")
        os.makedirs(folder, exist_ok=True)
        convert("-size", f"{size}x{size}", "xc:none", *mark(size), *STABLE, "-depth", "8",
                "PNG32:" + os.path.join(folder, "brisko.png"))
    folder = os.path.join(out, "scalable")
    os.makedirs(folder, exist_ok=True)
    r = SVG_SIZE // 5
    poly = " ".join(f"{x:g},{y:g}" for x, y in arrow(SVG_SIZE))
    svg = (f'<svg xmlns="http://www.w3.org/2000/svg" width="{SVG_SIZE}" height="{SVG_SIZE}" '
           f'viewBox="0 0 {SVG_SIZE} {SVG_SIZE}">\n'
           f'  <rect width="{SVG_SIZE}" height="{SVG_SIZE}" rx="{r}" ry="{r}" fill="{ACCENT}"/>\n'
           f'  <polygon points="{poly}" fill="#FFFFFF"/>\n</svg>\n')
    with open(os.path.join(folder, "brisko.svg"), "w", encoding="utf-8") as f:
        f.write(svg)


def caption(tmp, out):
    w, h = CAPTION_SIZE
    icon = os.path.join(tmp, "caption_mark.png")
    convert("-size", "18x18", "xc:none", *mark(18), icon)
    convert("-size", f"{w}x{h}", f"xc:{TOP_BAR}", icon, "-geometry", "+9+6", "-composite",
            "-font", FONT_BOLD, "-pointsize", "12", "-fill", "#E8EBF0", "-kerning", "1",
            "-annotate", "+33+20", "BRISKO", *STABLE, "-quality", "95", out)


def system_button(out, kind, state):
    size = SYSTEM_BUTTON
    if kind == "close":
        bg = {"normal": TOP_BAR, "hover": ACCENT, "pressed": ACCENT_DARK}[state]
    else:
        bg = {"normal": TOP_BAR, "hover": "#262C38", "pressed": "#0B0D11"}[state]
    fg = GLYPH if state == "normal" else "#FFFFFF"
    c = size // 2
    if kind == "close":
        d = 5
        glyph = ["-stroke", fg, "-strokewidth", "1.6", "-draw",
                 f"line {c - d},{c - d} {c + d},{c + d}", "-draw", f"line {c + d},{c - d} {c - d},{c + d}"]
    else:
        glyph = ["-fill", fg, "-draw", rect(c - 6, c + 1, 12, 2)]
    # The normal pictures continue the top bar's bottom line; a highlighted button covers it.
    line = ["-fill", TOP_LINE, "-draw", rect(0, size - 1, size, 1)] if state == "normal" else []
    convert("-size", f"{size}x{size}", f"xc:{bg}", *line, "-stroke", "none", *glyph, *STABLE, "-type", "TrueColor",
            "-depth", "8", "PNG24:" + out)


def action_button(tmp, out, face_top, face_bottom, base, shift):
    w, h = ACTION_BUTTON
    face = os.path.join(tmp, "face.png")
    mask = os.path.join(tmp, "mask.png")
    convert("-size", f"{w}x{FACE_HEIGHT}", f"gradient:{face_top}-{face_bottom}", face)
    convert("-size", f"{w}x{FACE_HEIGHT}", "xc:black", "-fill", "white",
            "-draw", f"roundrectangle 0,0 {w - 1},{FACE_HEIGHT - 1} 6,6", mask)
    shaped = os.path.join(tmp, "shaped.png")
    convert(face, mask, "-alpha", "off", "-compose", "CopyOpacity", "-composite", shaped)
    highlight = "#FFFFFF40" if shift == 0 else "#FFFFFF18"
    convert("-size", f"{w}x{h}", "xc:none",
            "-fill", base, "-draw", f"roundrectangle 0,{h - FACE_HEIGHT} {w - 1},{h - 1} 6,6",
            shaped, "-geometry", f"+0+{shift}", "-compose", "Over", "-composite",
            "-fill", highlight, "-draw", f"line 6,{shift + 1} {w - 7},{shift + 1}",
            *STABLE, "-depth", "8", "PNG32:" + out)


def icon(tmp, out):
    parts = []
    for size in ICON_SIZES:
        part = os.path.join(tmp, f"icon{size}.png")
        convert("-size", f"{size}x{size}", "xc:none", *mark(size), "-depth", "8", "PNG32:" + part)
        parts.append(part)
    convert(*parts, out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    default_out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources")
    parser.add_argument("--out", default=default_out, help="folder to write the pictures into")
    args = parser.parse_args()
    if not shutil.which("convert"):
        sys.exit("ImageMagick's convert is needed (Debian package imagemagick)")
    out = os.path.abspath(args.out)
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        background(tmp, os.path.join(out, "background.png"))
        caption(tmp, os.path.join(out, "caption.jpg"))
        for kind in ("minimise", "close"):
            for state in ("normal", "hover", "pressed"):
                system_button(os.path.join(out, f"{kind}_{state}.png"), kind, state)
        colours = {
            "download": {"normal": ("#FF4B4B", "#DC2222", "#8A1414"),
                         "hover": ("#FF6464", "#EC3030", "#8A1414"),
                         "pressed": ("#D82222", "#B41818", "#6E1010")},
            "pause": {"normal": ("#505869", "#3B414E", "#20242C"),
                      "hover": ("#5E677A", "#474E5D", "#20242C"),
                      "pressed": ("#3E4451", "#323742", "#191C22")},
        }
        for kind, states in colours.items():
            for state, (top, bottom, base) in states.items():
                shift = PRESS_SHIFT if state == "pressed" else 0
                action_button(tmp, os.path.join(out, f"{kind}_{state}.png"), top, bottom, base, shift)
        icon(tmp, os.path.join(out, "brisko.ico"))
        theme_icons(os.path.join(out, "icons"))


if __name__ == "__main__":
    main()
