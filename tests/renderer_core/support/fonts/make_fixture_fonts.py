#!/usr/bin/python3
# Regenerates the small test fonts next to this script (run once; the outputs are committed).
# Needs Debian's fonttools and python3-brotli, and fonts-dejavu-core.
#
# VellTestSerif.woff2: DejaVu Serif cut down to the space and the ASCII letters, renamed
# "Velloran Test Serif", so that digits and other characters must come from a fallback font.
import os
from fontTools import subset
from fontTools.ttLib import TTFont

here = os.path.dirname(os.path.abspath(__file__))
src = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"
family = "Velloran Test Serif"

options = subset.Options()
options.flavor = "woff2"
options.name_IDs = [1, 2, 4, 6, 16, 17]
options.layout_features = ["kern"]
options.hinting = False
font = TTFont(src)
sub = subset.Subsetter(options)
sub.populate(unicodes=[0x20] + list(range(0x41, 0x5B)) + list(range(0x61, 0x7B)))
sub.subset(font)
name = font["name"]
for rec in list(name.names):
    if rec.nameID in (1, 16):
        rec.string = family
    elif rec.nameID == 4:
        rec.string = family
    elif rec.nameID == 6:
        rec.string = family.replace(" ", "")
font.flavor = "woff2"
font.save(os.path.join(here, "VellTestSerif.woff2"))
