#!/usr/bin/python3
"""Makes the benchmark pairs in the folder given: the bundled sample pair; a 500 px pair and a
1400 px pair made from the sample base image enlarged (dense city texture); a 500 px pair made
from a real aerial photo; each photo a known perspective view of its base. Base images are PNG,
photos JPEG, as the georeferencing program's working copies.

With --large after the folders, only the full-resolution pairs instead: p31, a 4188 x 4224 base
with a 4200 x 3150 photo (31 megapixels), and p100, a 10050 x 10136 base with a 5200 x 3900
photo (122 megapixels)."""
import shutil
import sys

import cv2
import numpy as np

samples, photos, out = sys.argv[1], sys.argv[2], sys.argv[3]
large = sys.argv[4:] == ["--large"]
base = cv2.imread(f"{samples}/olinda_base.tif", cv2.IMREAD_COLOR)
aerial = cv2.imread(f"{photos}/aero1.jpg", cv2.IMREAD_COLOR)
if large:
    pairs = [("p31", base, 12.0, 4200, 3150), ("p100", base, 28.8, 5200, 3900)]
else:
    cv2.imwrite(f"{out}/sample_base.png", base)
    shutil.copy(f"{samples}/olinda_photo.jpg", f"{out}/sample_photo.jpg")
    pairs = [("p500", base, 1.43, 420, 340),
             ("aero500", aerial, 500 / 640, 420, 320),
             ("p1400", base, 4.0, 1150, 950)]
for name, source, factor, w, h in pairs:
    big = cv2.resize(source, None, fx=factor, fy=factor, interpolation=cv2.INTER_CUBIC)
    a = np.deg2rad(20)
    s = 0.85
    H = (np.array([[1, 0, big.shape[1] / 2], [0, 1, big.shape[0] / 2], [0, 0, 1.0]])
         @ np.array([[1, 0, 0], [0, 1, 0], [0.2 / big.shape[1], -0.15 / big.shape[0], 1]])
         @ np.array([[s * np.cos(a), -s * np.sin(a), 0], [s * np.sin(a), s * np.cos(a), 0], [0, 0, 1]])
         @ np.array([[1, 0, -w / 2], [0, 1, -h / 2], [0, 0, 1.0]]))
    photo = cv2.warpPerspective(big, H, (w, h), flags=cv2.INTER_CUBIC | cv2.WARP_INVERSE_MAP)
    cv2.imwrite(f"{out}/{name}_base.png", big)
    cv2.imwrite(f"{out}/{name}_photo.jpg", photo, [cv2.IMWRITE_JPEG_QUALITY, 92])
