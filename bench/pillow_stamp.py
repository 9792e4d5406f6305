#!/usr/bin/python3
"""The same stamp done with Pillow, for bench/compare.sh: every JPEG of FOLDER is opened, a date
drawn at its bottom right, and saved over itself at quality 90, 4:2:0, progressive when the source
was. Prints the loop's CPU time (user + system) and wall time, as run_bench --folder does.
    bench/pillow_stamp.py FOLDER
"""
import os
import resource
import sys
import time

from PIL import Image, ImageDraw, ImageFont

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
TEXT = "15.12.2026"
MARGIN = 10


def cpu_ms():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return (usage.ru_utime + usage.ru_stime) * 1000.0


def stamp(path, font):
    with Image.open(path) as image:
        progressive = bool(image.info.get("progressive"))
        image.load()
    draw = ImageDraw.Draw(image)
    left, top, right, bottom = draw.textbbox((0, 0), TEXT, font=font)
    at = (image.width - MARGIN - right, image.height - MARGIN - bottom)
    draw.text(at, TEXT, font=font, fill=(0, 0, 0))
    image.save(path, "JPEG", quality=90, subsampling="4:2:0", progressive=progressive)


def main():
    folder = sys.argv[1]
    names = sorted(n for n in os.listdir(folder) if n.lower().endswith((".jpg", ".jpeg")))
    font = ImageFont.truetype(FONT, 24)
    cpu, wall = cpu_ms(), time.perf_counter()
    for name in names:
        stamp(os.path.join(folder, name), font)
    print(f"photos={len(names)} cpu_ms={cpu_ms() - cpu:.1f} "
          f"wall_ms={(time.perf_counter() - wall) * 1000.0:.1f}")
    return 0 if names else 1


if __name__ == "__main__":
    sys.exit(main())
