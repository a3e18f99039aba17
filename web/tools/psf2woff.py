#!/usr/bin/env python3
"""psf2woff.py FONT.psf.gz OUT.woff2 FAMILY
A PC console font (PSF1 or PSF2 with its Unicode table) as a web font: every pixel a square, one
em the glyph's height, so that at a font size of 16 px an 8x16 font draws one pixel per CSS pixel.
"""
import gzip
import struct
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen

UNIT = 64  # font units per pixel


def read_psf(path):
    """(width, height, glyph bitmaps, {code point: glyph index})"""
    data = gzip.open(path).read() if path.endswith('.gz') else open(path, 'rb').read()
    if data[:2] == b'\x36\x04':  # PSF1: 8 pixels wide
        mode, height = data[2], data[3]
        count, width, header = (512 if mode & 1 else 256), 8, 4
        size = height
        glyphs = [data[header + i * size:header + (i + 1) * size] for i in range(count)]
        table, pos = {}, header + count * size
        if mode & 2:
            for i in range(count):
                while True:
                    (u,) = struct.unpack_from('<H', data, pos)
                    pos += 2
                    if u == 0xFFFF:
                        break
                    if u != 0xFFFE:
                        table.setdefault(u, i)
        return width, height, glyphs, table
    magic, _, header, flags, count, size, height, width = struct.unpack_from('<8I', data)
    if magic != 0x864AB572:
        sys.exit(f'{path}: not a PSF font')
    glyphs = [data[header + i * size:header + (i + 1) * size] for i in range(count)]
    table, pos = {}, header + count * size
    if flags & 1:
        for i in range(count):
            while data[pos] != 0xFF:
                if data[pos] == 0xFE:  # a sequence follows: only single characters are kept
                    pos += 1
                    continue
                n = 1 if data[pos] < 0x80 else 2 if data[pos] < 0xE0 else 3 if data[pos] < 0xF0 else 4
                table.setdefault(ord(data[pos:pos + n].decode('utf-8')), i)
                pos += n
            pos += 1
    return width, height, glyphs, table


def outline(bitmap, width, height, ascent):
    """The glyph as one rectangle per horizontal run of pixels."""
    pen = TTGlyphPen(None)
    row_bytes = (width + 7) // 8
    for y in range(height):
        row = int.from_bytes(bitmap[y * row_bytes:(y + 1) * row_bytes], 'big')
        x = 0
        while x < width:
            if row >> (row_bytes * 8 - 1 - x) & 1:
                start = x
                while x < width and row >> (row_bytes * 8 - 1 - x) & 1:
                    x += 1
                top, bottom = ascent - y * UNIT, ascent - (y + 1) * UNIT
                pen.moveTo((start * UNIT, bottom))
                pen.lineTo((start * UNIT, top))
                pen.lineTo((x * UNIT, top))
                pen.lineTo((x * UNIT, bottom))
                pen.closePath()
            else:
                x += 1
    return pen.glyph()


def main():
    src, out, family = sys.argv[1:4]
    width, height, bitmaps, table = read_psf(src)
    em = height * UNIT
    descent = (height // 4) * UNIT  # the bottom quarter holds the descenders
    ascent = em - descent
    names = ['.notdef'] + [f'g{i}' for i in range(len(bitmaps))]
    glyphs = {'.notdef': TTGlyphPen(None).glyph()}
    for i, b in enumerate(bitmaps):
        glyphs[f'g{i}'] = outline(b, width, height, ascent)
    fb = FontBuilder(em, isTTF=True)
    fb.setupGlyphOrder(names)
    fb.setupCharacterMap({u: f'g{i}' for u, i in table.items() if u >= 0x20})
    fb.setupGlyf(glyphs)
    fb.setupHorizontalMetrics({n: (width * UNIT, 0) for n in names})
    fb.setupHorizontalHeader(ascent=ascent, descent=-descent, lineGap=0)
    fb.setupNameTable({'familyName': family, 'styleName': 'Regular',
                       'copyright': f'Converted from the console font {src.split("/")[-1]}'})
    fb.setupOS2(version=4, sTypoAscender=ascent, sTypoDescender=-descent, sTypoLineGap=0,
                usWinAscent=ascent, usWinDescent=descent, fsSelection=0x40 | 0x80,
                xAvgCharWidth=width * UNIT)
    fb.setupPost(isFixedPitch=1)
    fb.font.flavor = 'woff2'
    fb.save(out)


if __name__ == '__main__':
    main()
