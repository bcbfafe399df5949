#!/usr/bin/env python3
"""Writes the SVG benchmark documents of bench/svg_workers.py into a directory.

  bench/svg_documents.py OUTPUT_DIR

  zoom.json     one 1920x1080 SVG of 5,000 filled and stroked paths (zoom.svg) shown full-frame in a
                1920x1080 scene of 120 frames; the camera zooms linearly from 1x to 4x about the
                centre of the frame.
  slide.json    30 small SVGs (slide-NN.svg: circles and one text element each, all different)
                in a 6 x 5 grid on a 1920x1080 slide, 24 frames that do not change.
  plain.json    one 200x200 frame showing a rectangle: no SVG at all.
  icons.json    200 icons of the system icon theme (the regular .svg files under
                /usr/share/icons/Adwaita/scalable, sorted by path and taken at even steps so that
                every category has some), each its own image node of 64-96 px in a 20 x 10 grid on
                a 1920x1080 scene of 12 frames, each turning and growing and shrinking about its
                centre with its own phase. Left out, with a message, when the theme is not there.
  files.json    200 small SVGs (file-NNN.svg, 60-120 px, all different) in a 20 x 10 grid on one
                1920x1080 frame: a third blurred (feGaussianBlur) or drop-shadowed (feOffset,
                feGaussianBlur, feMerge), a fifth clipped (clip-path), some masked, some styled
                as drawing programs write them (a style attribute ending in marker:none), the
                rest plain shapes; gradients in all of them.
  text.json     one 1920x1080 SVG of 2,000 text elements (text.svg: short words, 9-48 px,
                sans-serif and serif, one in five rotated) shown full-frame, one frame.
  filter.json   one drawing of 1920x1080 units (filter.svg: linear and radial gradients, blurred
                and drop-shadowed shapes, a masked group and a clipped group, several elements
                each) shown full-frame in a 3840x2160 scene of 3 frames; the camera zooms
                linearly from 1x to 2x about the centre.
  many.json     48 different drawings of 1920x1080 units and 4,000 paths each (many-NN.svg, made as
                zoom.svg is, each from its own seed), each its own image node of 220x160 in an 8 x 6
                grid on a 1920x1080 scene of 24 frames, each turning by 120 degrees either way about
                its centre, starting from its own angle.

Everything is drawn from fixed seeds, so the same files come out on every run (the icons are
those the machine has). Image paths are absolute, so the documents must stay where they were
written.
"""

import argparse
import json
import math
import os
import random
import stat

PALETTE = ["#ff004d", "#29adff", "#00e436", "#ffa300", "#7e2553", "#1d2b53", "#ffec27", "#83769c",
           "#008751", "#ab5236", "#5f574f", "#ff77a8"]

ZOOM_FRAMES = 120
SLIDE_FRAMES = 24
ICON_FRAMES = 12
FILTER_FRAMES = 3
MANY_FRAMES = 24
MANY_COLUMNS, MANY_ROWS = 8, 6  # 48 drawings, cells of 240 x 180
MANY_W, MANY_H = 220, 160
WIDTH, HEIGHT = 1920, 1080
ICON_DIR = "/usr/share/icons/Adwaita/scalable"
GRID_COLUMNS, GRID_ROWS = 20, 10  # 200 images, cells of 96 x 108

WORDS = ["frame", "scene", "node", "path", "tween", "ease", "clip", "mask", "glyph", "pixel", "layer", "alpha",
         "zoom", "pivot", "cue", "text", "blur", "shadow", "stroke", "fill", "curve", "arc", "dash", "key"]


def write_json(path, doc):
    with open(path, "w") as f:
        json.dump(doc, f, separators=(",", ":"))


def write_text(path, text):
    with open(path, "w") as f:
        f.write(text)


def num(v):
    return f"{v:.1f}"


def path_data(rng, cx, cy, size):
    """One closed or open contour around (cx, cy): a polygon, cubic or quadratic curves, or arcs."""
    kind = rng.randrange(4)
    points = rng.randint(3, 7)
    pts = [(cx + rng.uniform(-size, size), cy + rng.uniform(-size, size)) for _ in range(points)]
    d = [f"M{num(pts[0][0])} {num(pts[0][1])}"]
    for x, y in pts[1:]:
        if kind == 0:
            d.append(f"L{num(x)} {num(y)}")
        elif kind == 1:
            d.append(f"C{num(x + rng.uniform(-size, size))} {num(y + rng.uniform(-size, size))} "
                     f"{num(x + rng.uniform(-size, size))} {num(y + rng.uniform(-size, size))} {num(x)} {num(y)}")
        elif kind == 2:
            d.append(f"Q{num(x + rng.uniform(-size, size))} {num(y + rng.uniform(-size, size))} {num(x)} {num(y)}")
        else:
            r = rng.uniform(size * 0.3, size)
            d.append(f"A{num(r)} {num(r * rng.uniform(0.4, 1))} {rng.randrange(0, 180)} 0 {rng.randrange(2)} "
                     f"{num(x)} {num(y)}")
    if rng.random() < 0.7:
        d.append("Z")
    return "".join(d)


def zoom_svg(paths=5000, seed=11):
    """A WIDTHxHEIGHT drawing of `paths` paths: filled, stroked or both, some translucent or dashed."""
    rng = random.Random(seed)
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{WIDTH}" height="{HEIGHT}" '
           f'viewBox="0 0 {WIDTH} {HEIGHT}">', f'<rect width="{WIDTH}" height="{HEIGHT}" fill="#f4f1ea"/>']
    for _ in range(paths):
        size = rng.choice([4, 8, 16, 32, 64, 120])
        d = path_data(rng, rng.uniform(0, WIDTH), rng.uniform(0, HEIGHT), size)
        style = rng.randrange(3)  # 0 filled, 1 stroked, 2 both
        attrs = []
        if style == 1:
            attrs.append('fill="none"')
        else:
            attrs.append(f'fill="{rng.choice(PALETTE)}"')
            if rng.random() < 0.4:
                attrs.append(f'fill-opacity="{rng.choice([0.3, 0.5, 0.8])}"')
            if rng.random() < 0.2:
                attrs.append('fill-rule="evenodd"')
        if style != 0:
            attrs.append(f'stroke="{rng.choice(PALETTE)}" stroke-width="{rng.choice([0.5, 1, 2, 3, 6])}"')
            attrs.append(f'stroke-linejoin="{rng.choice(["miter", "round", "bevel"])}"')
            attrs.append(f'stroke-linecap="{rng.choice(["butt", "round", "square"])}"')
            if rng.random() < 0.15:
                attrs.append(f'stroke-dasharray="{rng.choice([2, 4, 8])} {rng.choice([2, 3, 6])}"')
        out.append(f'<path d="{d}" {" ".join(attrs)}/>')
    out.append("</svg>\n")
    return "\n".join(out)


def badge_svg(index, w=280, h=180):
    """A small drawing of circles and one line of text; `index` makes each one different."""
    rng = random.Random(1000 + index)
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" viewBox="0 0 {w} {h}">',
           f'<rect width="{w}" height="{h}" rx="12" fill="{PALETTE[index % len(PALETTE)]}" fill-opacity="0.15"/>']
    for _ in range(rng.randint(4, 9)):
        out.append(f'<circle cx="{num(rng.uniform(20, w - 20))}" cy="{num(rng.uniform(20, h - 50))}" '
                   f'r="{num(rng.uniform(6, 40))}" fill="{rng.choice(PALETTE)}" fill-opacity="0.8" '
                   f'stroke="#1d2b53" stroke-width="{rng.choice([1, 2, 3])}"/>')
    out.append(f'<text x="14" y="{h - 16}" font-family="sans-serif" font-size="26" fill="#1d2b53">'
               f'Drawing {index + 1}</text>')
    out.append("</svg>\n")
    return "\n".join(out)


def zoom_document(svg_path):
    zoom = {"k": [[0, 1], [ZOOM_FRAMES - 1, 4, "linear"]]}
    scene = {"name": "zoom", "width": WIDTH, "height": HEIGHT, "background": "#ffffff", "frames": ZOOM_FRAMES,
             "camera_zoom": zoom, "children": [0],
             "nodes": [{"kind": "image", "file": svg_path, "x": 0, "y": 0, "w": WIDTH, "h": HEIGHT}]}
    return {"version": 1, "scenes": [scene]}


def slide_document(svg_paths, columns=6, w=280, h=180):
    cell_w, cell_h = WIDTH / columns, HEIGHT / ((len(svg_paths) + columns - 1) // columns)
    nodes = []
    for i, path in enumerate(svg_paths):
        col, row = i % columns, i // columns
        nodes.append({"kind": "image", "file": path, "x": round(col * cell_w + (cell_w - w) / 2, 1),
                      "y": round(row * cell_h + (cell_h - h) / 2, 1), "w": w, "h": h})
    scene = {"name": "slide", "width": WIDTH, "height": HEIGHT, "background": "#f4f1ea", "frames": SLIDE_FRAMES,
             "children": list(range(len(nodes))), "nodes": nodes}
    return {"version": 1, "scenes": [scene]}


def plain_document():
    rect = {"kind": "rect", "x": 50, "y": 50, "w": 100, "h": 100, "fill": "#3366cc"}
    scene = {"name": "plain", "width": 200, "height": 200, "background": "#ffffff", "frames": 1,
             "children": [0], "nodes": [rect]}
    return {"version": 1, "scenes": [scene]}


def icon_paths(directory=ICON_DIR, count=200):
    """`count` regular .svg files under `directory`, at even steps through the sorted paths (all
    of them when there are fewer); [] when the directory is missing."""
    found = []
    for parent, dirs, files in os.walk(directory):
        dirs.sort()
        for name in files:
            path = os.path.join(parent, name)
            if name.endswith(".svg") and stat.S_ISREG(os.lstat(path).st_mode):
                found.append(path)
    found.sort()
    if len(found) <= count:
        return found
    return [found[i * len(found) // count] for i in range(count)]


def grid_cell(i):
    """The top-left corner and size of cell `i` of the GRID_COLUMNS x GRID_ROWS grid."""
    cell_w, cell_h = WIDTH / GRID_COLUMNS, HEIGHT / GRID_ROWS
    return (i % GRID_COLUMNS) * cell_w, (i // GRID_COLUMNS) * cell_h, cell_w, cell_h


def icons_document(paths):
    """Each icon turns by up to 120 degrees either way and scales between 0.75 and 1.25 over the
    frames, starting from its own angle and point of the scale's cycle."""
    nodes = []
    for i, path in enumerate(paths):
        size = 64 + (i * 7) % 33
        x, y, cell_w, cell_h = grid_cell(i)
        start = (i * 37) % 360
        turn = 120 if i % 2 else -120
        phase = i / len(paths)
        scale = {"k": [[f, round(1 + 0.25 * math.sin(2 * math.pi * (f / ICON_FRAMES + phase)), 3), "linear"]
                       for f in range(ICON_FRAMES)]}
        nodes.append({"kind": "image", "file": path, "x": round(x + (cell_w - size) / 2, 1),
                      "y": round(y + (cell_h - size) / 2, 1), "w": size, "h": size,
                      "rotation": {"k": [[0, start], [ICON_FRAMES - 1, start + turn, "linear"]]},
                      "scale_x": scale, "scale_y": scale})
    scene = {"name": "icons", "width": WIDTH, "height": HEIGHT, "background": "#f4f1ea", "frames": ICON_FRAMES,
             "children": list(range(len(nodes))), "nodes": nodes}
    return {"version": 1, "scenes": [scene]}


def many_document(svg_paths):
    """Each drawing in its grid cell, turning about its centre over the frames from its own angle."""
    cell_w, cell_h = WIDTH / MANY_COLUMNS, HEIGHT / MANY_ROWS
    nodes = []
    for i, path in enumerate(svg_paths):
        col, row = i % MANY_COLUMNS, i // MANY_COLUMNS
        start = (i * 37) % 360
        turn = 120 if i % 2 else -120
        nodes.append({"kind": "image", "file": path, "x": round(col * cell_w + (cell_w - MANY_W) / 2, 1),
                      "y": round(row * cell_h + (cell_h - MANY_H) / 2, 1), "w": MANY_W, "h": MANY_H,
                      "pivot_x": MANY_W / 2, "pivot_y": MANY_H / 2,
                      "rotation": {"k": [[0, start], [MANY_FRAMES - 1, start + turn, "linear"]]}})
    scene = {"name": "many", "width": WIDTH, "height": HEIGHT, "background": "#f4f1ea", "frames": MANY_FRAMES,
             "children": list(range(len(nodes))), "nodes": nodes}
    return {"version": 1, "scenes": [scene]}


def gradient(rng, gid):
    """A linear or radial gradient of two or three palette colours."""
    stops = "".join(f'<stop offset="{o}" stop-color="{rng.choice(PALETTE)}"/>'
                    for o in ([0, 1] if rng.random() < 0.5 else [0, 0.5, 1]))
    if rng.random() < 0.5:
        return (f'<linearGradient id="{gid}" x1="0" y1="0" x2="{rng.choice([0, 1])}" y2="1">'
                f'{stops}</linearGradient>')
    return (f'<radialGradient id="{gid}" cx="{rng.uniform(0.3, 0.7):.2f}" cy="{rng.uniform(0.3, 0.7):.2f}" '
            f'r="{rng.uniform(0.4, 0.8):.2f}">{stops}</radialGradient>')


# What each small file has besides its gradients, by index: 5 in 15 a filter, 3 a clip-path, 2 a
# mask, 2 marker:none styles, 3 nothing more.
FILE_FEATURES = ["blur", "clip", "plain", "shadow", "mask", "blur", "marker", "clip", "plain", "shadow", "blur",
                 "mask", "clip", "marker", "plain"]


def small_svg(index):
    """A drawing of 60-120 px: a rounded background and a few shapes filled with gradients, and
    the feature FILE_FEATURES gives its index; the index seeds everything else."""
    rng = random.Random(2000 + index)
    feature = FILE_FEATURES[index % len(FILE_FEATURES)]
    w, h = rng.randint(60, 120), rng.randint(60, 120)
    defs = [gradient(rng, f"g{k}") for k in range(3)]
    shapes = []
    for k in range(rng.randint(3, 6)):
        fill = f"url(#g{rng.randrange(3)})" if rng.random() < 0.7 else rng.choice(PALETTE)
        stroke, width = rng.choice(PALETTE), rng.choice([0.5, 1, 2])
        kind = rng.randrange(3)
        if kind == 0:
            geometry = (f'<circle cx="{num(rng.uniform(10, w - 10))}" cy="{num(rng.uniform(10, h - 10))}" '
                        f'r="{num(rng.uniform(5, min(w, h) / 3))}"')
        elif kind == 1:
            rw, rh = rng.uniform(10, w / 2), rng.uniform(10, h / 2)
            geometry = (f'<rect x="{num(rng.uniform(0, w - rw))}" y="{num(rng.uniform(0, h - rh))}" '
                        f'width="{num(rw)}" height="{num(rh)}" rx="{rng.choice([0, 3, 6])}"')
        else:
            geometry = f'<path d="{path_data(rng, w / 2, h / 2, min(w, h) / 3)}"'
        if feature == "marker":
            # As drawing programs write their shapes: everything in one style attribute.
            shapes.append(f'{geometry} id="shape{k}" style="opacity:1;fill:{fill};fill-opacity:1;stroke:{stroke};'
                          f'stroke-width:{width};stroke-linecap:round;stroke-linejoin:round;stroke-miterlimit:4;'
                          f'stroke-dasharray:none;stroke-opacity:1;marker:none"/>')
        else:
            shapes.append(f'{geometry} fill="{fill}" stroke="{stroke}" stroke-width="{width}"/>')
    group = ""
    if feature == "blur":
        defs.append(f'<filter id="fx"><feGaussianBlur stdDeviation="{rng.choice([0.8, 1.5, 3])}"/></filter>')
        group = ' filter="url(#fx)"'
    elif feature == "shadow":
        defs.append(f'<filter id="fx" x="-20%" y="-20%" width="150%" height="150%">'
                    f'<feOffset in="SourceAlpha" dx="{rng.choice([1, 2, 3])}" dy="{rng.choice([1, 2, 3])}" result="o"/>'
                    f'<feGaussianBlur in="o" stdDeviation="{rng.choice([1, 2])}" result="b"/>'
                    '<feMerge><feMergeNode in="b"/><feMergeNode in="SourceGraphic"/></feMerge></filter>')
        group = ' filter="url(#fx)"'
    elif feature == "clip":
        defs.append(f'<clipPath id="cp"><circle cx="{w / 2}" cy="{h / 2}" r="{num(min(w, h) * rng.uniform(0.3, 0.5))}"/>'
                    f'<rect x="0" y="0" width="{w / 3:.1f}" height="{h / 3:.1f}"/></clipPath>')
        group = ' clip-path="url(#cp)"'
    elif feature == "mask":
        defs.append('<linearGradient id="mg" x1="0" y1="0" x2="1" y2="0"><stop offset="0" stop-color="#fff"/>'
                    '<stop offset="1" stop-color="#000"/></linearGradient>'
                    f'<mask id="mk"><rect width="{w}" height="{h}" fill="url(#mg)"/></mask>')
        group = ' mask="url(#mk)"'
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" viewBox="0 0 {w} {h}">',
           f'<defs>{"".join(defs)}</defs>',
           f'<rect width="{w}" height="{h}" rx="8" fill="url(#g0)" fill-opacity="0.35"/>',
           f'<g{group}>', *shapes, "</g>", "</svg>\n"]
    return "\n".join(out), w, h


def files_document(files):
    """`files`: (path, width, height) of each image, shown at its own size in its grid cell."""
    nodes = []
    for i, (path, w, h) in enumerate(files):
        x, y, cell_w, cell_h = grid_cell(i)
        nodes.append({"kind": "image", "file": path, "x": round(x + (cell_w - w) / 2, 1),
                      "y": round(y + (cell_h - h) / 2, 1), "w": w, "h": h})
    scene = {"name": "files", "width": WIDTH, "height": HEIGHT, "background": "#ffffff", "frames": 1,
             "children": list(range(len(nodes))), "nodes": nodes}
    return {"version": 1, "scenes": [scene]}


def text_svg(count=2000, seed=23):
    """A WIDTHxHEIGHT drawing of `count` one-word text elements."""
    rng = random.Random(seed)
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{WIDTH}" height="{HEIGHT}" '
           f'viewBox="0 0 {WIDTH} {HEIGHT}">', f'<rect width="{WIDTH}" height="{HEIGHT}" fill="#ffffff"/>']
    for _ in range(count):
        x, y = rng.uniform(0, WIDTH - 60), rng.uniform(20, HEIGHT)
        attrs = [f'x="{num(x)}" y="{num(y)}"', f'font-family="{rng.choice(["sans-serif", "serif"])}"',
                 f'font-size="{rng.choice([9, 11, 14, 18, 24, 32, 48])}"', f'fill="{rng.choice(PALETTE)}"']
        if rng.random() < 0.2:
            attrs.append(f'transform="rotate({rng.randrange(-90, 91)} {num(x)} {num(y)})"')
        out.append(f'<text {" ".join(attrs)}>{rng.choice(WORDS)}</text>')
    out.append("</svg>\n")
    return "\n".join(out)


def filter_svg(seed=31, each=8):
    """A WIDTHxHEIGHT drawing that keeps librsvg's filters, masks and clips busy: `each` blurred
    ellipses, drop-shadowed cards, masked and clipped shapes (those two in one group each), over
    a gradient background."""
    rng = random.Random(seed)
    defs = ['<linearGradient id="bg" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#1d2b53"/>'
            '<stop offset="1" stop-color="#7e2553"/></linearGradient>',
            '<filter id="blur" x="-30%" y="-30%" width="160%" height="160%"><feGaussianBlur stdDeviation="18"/>'
            '</filter>',
            '<filter id="shadow" x="-20%" y="-20%" width="150%" height="150%">'
            '<feOffset in="SourceAlpha" dx="12" dy="16" result="o"/>'
            '<feGaussianBlur in="o" stdDeviation="10" result="b"/>'
            '<feMerge><feMergeNode in="b"/><feMergeNode in="SourceGraphic"/></feMerge></filter>',
            '<radialGradient id="fade" cx="0.5" cy="0.5" r="0.5"><stop offset="0" stop-color="#fff"/>'
            '<stop offset="1" stop-color="#000"/></radialGradient>',
            f'<mask id="mask"><rect width="{WIDTH}" height="{HEIGHT}" fill="url(#fade)"/></mask>']
    for k in range(each):
        defs.append(gradient(rng, f"g{k}"))
        defs.append(f'<linearGradient id="l{k}" x1="0" y1="0" x2="1" y2="0">'
                    f'<stop offset="0" stop-color="{rng.choice(PALETTE)}"/>'
                    f'<stop offset="1" stop-color="{rng.choice(PALETTE)}"/></linearGradient>')
        defs.append(f'<radialGradient id="r{k}" cx="0.4" cy="0.4" r="0.7">'
                    f'<stop offset="0" stop-color="{rng.choice(PALETTE)}"/>'
                    f'<stop offset="1" stop-color="{rng.choice(PALETTE)}" stop-opacity="0.4"/></radialGradient>')
    clip = "".join(f'<circle cx="{num(rng.uniform(100, WIDTH - 100))}" cy="{num(rng.uniform(100, HEIGHT - 100))}" '
                   f'r="{num(rng.uniform(80, 220))}"/>' for _ in range(each))
    defs.append(f'<clipPath id="clip">{clip}</clipPath>')
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{WIDTH}" height="{HEIGHT}" '
           f'viewBox="0 0 {WIDTH} {HEIGHT}">', f'<defs>{"".join(defs)}</defs>',
           f'<rect width="{WIDTH}" height="{HEIGHT}" fill="url(#bg)"/>']
    for k in range(each):
        out.append(f'<ellipse cx="{num(rng.uniform(0, WIDTH))}" cy="{num(rng.uniform(0, HEIGHT))}" '
                   f'rx="{num(rng.uniform(80, 260))}" ry="{num(rng.uniform(60, 200))}" fill="url(#r{k})" '
                   'filter="url(#blur)"/>')
    out.append('<g mask="url(#mask)">')
    for k in range(each * 4):
        out.append(f'<path d="{path_data(rng, rng.uniform(0, WIDTH), rng.uniform(0, HEIGHT), 160)}" '
                   f'fill="url(#g{k % each})" fill-opacity="0.8"/>')
    out.append('</g><g clip-path="url(#clip)">')
    for k in range(each * 4):
        out.append(f'<rect x="{num(rng.uniform(0, WIDTH - 300))}" y="{num(rng.uniform(0, HEIGHT - 200))}" '
                   f'width="{num(rng.uniform(100, 300))}" height="{num(rng.uniform(60, 200))}" '
                   f'fill="url(#l{k % each})" stroke="#fff1e8" stroke-width="3"/>')
    out.append("</g>")
    for k in range(each):
        w, h = rng.uniform(160, 320), rng.uniform(100, 200)
        out.append(f'<rect x="{num(rng.uniform(40, WIDTH - w - 40))}" y="{num(rng.uniform(40, HEIGHT - h - 40))}" '
                   f'width="{num(w)}" height="{num(h)}" rx="18" fill="url(#l{k})" filter="url(#shadow)"/>')
    out.append("</svg>\n")
    return "\n".join(out)


def full_frame_document(name, svg_path, width=WIDTH, height=HEIGHT, frames=1, zoom=None):
    """One image filling a width x height scene; `zoom`, if given, is the camera_zoom value."""
    scene = {"name": name, "width": width, "height": height, "background": "#ffffff", "frames": frames,
             "children": [0], "nodes": [{"kind": "image", "file": svg_path, "x": 0, "y": 0, "w": width, "h": height}]}
    if zoom is not None:
        scene["camera_zoom"] = zoom
    return {"version": 1, "scenes": [scene]}


def write_all(out_dir, icon_dir=ICON_DIR):
    """Writes every file; returns {name: path} of the documents: "zoom", "slide", "plain", "icons"
    (only when `icon_dir` holds SVG files), "files", "text", "filter" and "many"."""
    out_dir = os.path.abspath(out_dir)
    os.makedirs(out_dir, exist_ok=True)
    zoom = os.path.join(out_dir, "zoom.svg")
    write_text(zoom, zoom_svg())
    badges = []
    for i in range(30):
        badges.append(os.path.join(out_dir, f"slide-{i + 1:02d}.svg"))
        write_text(badges[-1], badge_svg(i))
    docs = {"zoom": os.path.join(out_dir, "zoom.json"), "slide": os.path.join(out_dir, "slide.json"),
            "plain": os.path.join(out_dir, "plain.json")}
    write_json(docs["zoom"], zoom_document(zoom))
    write_json(docs["slide"], slide_document(badges))
    write_json(docs["plain"], plain_document())

    icons = icon_paths(icon_dir)
    if icons:
        docs["icons"] = os.path.join(out_dir, "icons.json")
        write_json(docs["icons"], icons_document(icons))
    files = []
    for i in range(200):
        text, w, h = small_svg(i)
        files.append((os.path.join(out_dir, f"file-{i + 1:03d}.svg"), w, h))
        write_text(files[-1][0], text)
    docs["files"] = os.path.join(out_dir, "files.json")
    write_json(docs["files"], files_document(files))
    text = os.path.join(out_dir, "text.svg")
    write_text(text, text_svg())
    docs["text"] = os.path.join(out_dir, "text.json")
    write_json(docs["text"], full_frame_document("text", text))
    drawing = os.path.join(out_dir, "filter.svg")
    write_text(drawing, filter_svg())
    docs["filter"] = os.path.join(out_dir, "filter.json")
    write_json(docs["filter"], full_frame_document("filter", drawing, 2 * WIDTH, 2 * HEIGHT, FILTER_FRAMES,
                                                   {"k": [[0, 1], [FILTER_FRAMES - 1, 2, "linear"]]}))
    many = []
    for i in range(MANY_COLUMNS * MANY_ROWS):
        many.append(os.path.join(out_dir, f"many-{i + 1:02d}.svg"))
        write_text(many[-1], zoom_svg(paths=4000, seed=100 + i))
    docs["many"] = os.path.join(out_dir, "many.json")
    write_json(docs["many"], many_document(many))
    return docs


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("output_dir")
    args = p.parse_args()
    docs = write_all(args.output_dir)
    if "icons" not in docs:
        print(f"no SVG icons under {ICON_DIR}: icons.json not written")
    for name, path in docs.items():
        print(f"{name:6s} {path}")


if __name__ == "__main__":
    main()
