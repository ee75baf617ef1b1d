#!/usr/bin/env python3
"""The drawn textures read back by a decoder of their own (Python's zlib and
struct, none of the launcher's code): every skin's image is a whole PNG of at
least the size the frame needs, not flat, and leans to the colour its name
says (tests/data/texture_colours.txt); numbered variants differ visibly; two
runs draw the same bytes.

    texture_decoded.py TEXTURE_FILES_TOOL SOURCE_DIR

The tool writes every texture into a temporary folder, removed at the end.
Exit status 0 when every check holds, else 1 with one line per failure.
"""
import os
import struct
import subprocess
import sys
import tempfile
import zlib

# The frame is up to 1380 px wide and about 3,600 px tall, and no texture may
# be magnified more than 2 times to cover it.
MIN_WIDTH = 1380 // 2
MIN_HEIGHT = 3600 // 2


def read_png(path):
    """Gives (width, height, rows of RGB bytes) of an 8-bit RGB PNG."""
    data = open(path, 'rb').read()
    if data[:8] != b'\x89PNG\r\n\x1a\n':
        raise ValueError('no PNG signature')
    pos, chunks = 8, []
    while pos < len(data):
        length, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        (crc,) = struct.unpack('>I', data[pos + 8 + length:pos + 12 + length])
        if zlib.crc32(kind + body) != crc:
            raise ValueError('bad CRC in %r chunk' % kind)
        chunks.append((kind, body))
        pos += 12 + length
    if chunks[0][0] != b'IHDR' or chunks[-1][0] != b'IEND':
        raise ValueError('chunks out of order')
    width, height, depth, colour_type, _, _, interlace = struct.unpack('>IIBBBBB', chunks[0][1])
    if (depth, colour_type, interlace) != (8, 2, 0):
        raise ValueError('not 8-bit RGB without interlace')
    raw = zlib.decompress(b''.join(body for kind, body in chunks if kind == b'IDAT'))
    stride = 1 + 3 * width
    if len(raw) != stride * height:
        raise ValueError('pixel data of %d bytes, not %d' % (len(raw), stride * height))
    rows, previous = [], bytearray(3 * width)
    for y in range(height):
        line = raw[y * stride:(y + 1) * stride]
        rows.append(unfilter(line[0], bytearray(line[1:]), previous))
        previous = rows[-1]
    return width, height, rows


def unfilter(kind, line, previous):
    """Undoes one row's PNG filter."""
    if kind == 0:
        return line
    for i in range(len(line)):
        left = line[i - 3] if i >= 3 else 0
        up = previous[i]
        corner = previous[i - 3] if i >= 3 else 0
        if kind == 1:
            line[i] = (line[i] + left) & 255
        elif kind == 2:
            line[i] = (line[i] + up) & 255
        elif kind == 3:
            line[i] = (line[i] + (left + up) // 2) & 255
        elif kind == 4:
            p = left + up - corner
            pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
            line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        else:
            raise ValueError('unknown filter %d' % kind)
    return line


def sample(rows):
    """Every third pixel of every sixth row, as (r, g, b) triples."""
    pixels = []
    for line in rows[::6]:
        r, g, b = line[0::9], line[1::9], line[2::9]
        pixels.extend(zip(r, g, b))
    return pixels


def spread(pixels):
    """The standard deviation of brightness."""
    grey = [(r * 3 + g * 6 + b) / 10 for r, g, b in pixels]
    mean = sum(grey) / len(grey)
    return (sum((v - mean) ** 2 for v in grey) / len(grey)) ** 0.5


def share(pixels, test):
    return sum(1 for p in pixels if test(*p)) / len(pixels)


def leans(lean, pixels):
    """1 when the pixels lean to the named colour."""
    n = len(pixels)
    r = sum(p[0] for p in pixels) / n
    g = sum(p[1] for p in pixels) / n
    b = sum(p[2] for p in pixels) / n
    light = (r * 3 + g * 6 + b) / 10
    chroma = max(r, g, b) - min(r, g, b)
    checks = {
        'red': r > 1.6 * g and r > 1.6 * b,
        'blue': b > r + 25 and b > g + 10,
        'green': g > r + 15 and g > b + 25,
        'dark_grey': light < 100 and chroma < 20,
        'light': light > 185,
        'brown': r > g > b and r - b > 30 and light < 130,
        'orange': r > g + 20 and g > b and r > 1.4 * b,
        'grey': chroma < 20 and 100 <= light <= 200,
        'sand_water': share(pixels, lambda r, g, b: r > 150 and r > g > b and r - b > 30) > 0.2
        and share(pixels, lambda r, g, b: b > r + 40) > 0.2,
    }
    return checks[lean], 'mean (%d, %d, %d)' % (r, g, b)


def variant_stem(name):
    """The name without a trailing number (asphalt_03 -> asphalt), or None."""
    head, _, tail = name.rpartition('_')
    return head if tail.isdigit() and head else None


def look(rows):
    """Brightness and feature size of an image: its mean grey, and how often
    each row's grey (smoothed over 4 px) crosses the row's mean, per 1000 px."""
    mean_sum = count = crossings = pixels = 0
    for line in rows[::12]:
        grey = [(line[i] * 3 + line[i + 1] * 6 + line[i + 2]) // 10 for i in range(0, len(line), 3)]
        mean_sum += sum(grey)
        count += len(grey)
        smooth = [sum(grey[i:i + 4]) / 4 for i in range(len(grey) - 4)]
        middle = sum(smooth) / len(smooth)
        crossings += sum(1 for a, b in zip(smooth, smooth[1:]) if (a - middle) * (b - middle) < 0)
        pixels += len(smooth)
    return mean_sum / count, 1000 * crossings / pixels


def alike(a, b):
    """1 when two looks are too close to tell apart: brightness within 4
    levels, feature size within 5 % and contrast within 10 %."""
    return (abs(a[0] - b[0]) < 4 and abs(a[1] - b[1]) < 0.05 * max(a[1], b[1])
            and abs(a[2] - b[2]) < 0.1 * max(a[2], b[2]))


def main():
    tool, source = sys.argv[1], sys.argv[2]
    names = [n for n in open(os.path.join(source, 'tests/data/skins.txt')).read().split() if n]
    table = {}
    for line in open(os.path.join(source, 'tests/data/texture_colours.txt')):
        if line.strip() and not line.startswith('#'):
            name, lean = line.split()
            table[name] = lean
    failures, samples, looks = [], {}, {}
    with tempfile.TemporaryDirectory(prefix='pellax-textures-') as folder:
        subprocess.run([tool, folder], check=True)
        for name in names:
            try:
                width, height, rows = read_png(os.path.join(folder, name + '.png'))
            except (OSError, ValueError, zlib.error) as fault:
                failures.append('%s: not a whole PNG: %s' % (name, fault))
                continue
            if width < MIN_WIDTH or height < MIN_HEIGHT:
                failures.append('%s: %dx%d is smaller than %dx%d' % (name, width, height,
                                                                    MIN_WIDTH, MIN_HEIGHT))
            pixels = sample(rows)
            samples[name] = pixels
            looks[name] = look(rows) + (spread(pixels),)
            if spread(pixels) < 8 or len(set(pixels)) < 32:
                failures.append('%s: flat (spread %.1f, %d colours)' % (name, spread(pixels),
                                                                       len(set(pixels))))
            if name in table:
                ok, said = leans(table[name], pixels)
                if not ok:
                    failures.append('%s: does not lean %s, %s' % (name, table[name], said))
    # Numbered variants of one material (and the bare name, if a skin) must
    # differ visibly from each other: in brightness or in feature size.
    stems = {}
    for name in names:
        stem = variant_stem(name)
        if stem:
            stems.setdefault(stem, set()).add(name)
    for stem, group in sorted(stems.items()):
        group = sorted(group | ({stem} & set(names)))
        for i, a in enumerate(group):
            for b in group[i + 1:]:
                if a in looks and b in looks and alike(looks[a], looks[b]):
                    failures.append('%s and %s: too alike (%.1f, %.1f, %.1f against '
                                    '%.1f, %.1f, %.1f)' % ((a, b) + looks[a] + looks[b]))
    # Two more runs of the tool, in processes of their own, give the same bytes.
    runs = [subprocess.run([tool, '--digest'], check=True, capture_output=True).stdout
            for _ in range(2)]
    if runs[0] != runs[1] or len(runs[0].splitlines()) != len(names) + 1:
        failures.append('two runs of the tool drew different textures')
    missing = set(table) - set(names)
    failures += ['%s: in the colour table but no skin' % name for name in sorted(missing)]
    for failure in failures:
        print(failure)
    print('%d textures decoded, %d colour leans checked, %d groups of variants, %d failures'
          % (len(names), len(table), len(stems), len(failures)))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
