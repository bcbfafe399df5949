#!/usr/bin/env python3
"""Writes the SVG benchmark documents of bench/svg_workers.py into a directory.

  bench/svg_documents.py OUTPUT_DIR

  zoom.json     one 1920x1080 SVG of 5,000 filled and stroked paths (zoom.svg) shown full-frame in a
                1920x1080 scene of 120 frames; the camera zooms linearly from 1x to 4x about the
                centre of the frame.
  slide.json    30 small SVGs (slide-NN.svg: circles and one text element each, all different)
                in a 6 x 5 grid on a 1920x1080 slide, 24 frames that do not change.
  plain.json    one 200x200 frame showing a rectangle: no SVG at all.

Everything is drawn from fixed seeds, so the same files come out on every run. Image paths are
absolute, so the documents must stay where they were written.
"""

import argparse
import json
import os
import random

PALETTE = ["#ff004d", "#29adff", "#00e436", "#ffa300", "#7e2553", "#1d2b53", "#ffec27", "#83769c",
           "#008751", "#ab5236", "#5f574f", "#ff77a8"]

ZOOM_FRAMES = 120
SLIDE_FRAMES = 24
WIDTH, HEIGHT = 1920, 1080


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


def write_all(out_dir):
    """Writes every file; returns {"zoom": path, "slide": path, "plain": path} of the documents."""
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
    return docs


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("output_dir")
    args = p.parse_args()
    for name, path in write_all(args.output_dir).items():
        print(f"{name:6s} {path}")


if __name__ == "__main__":
    main()
