#!/usr/bin/python3
"""Makes the synthetic skin picture skin.png (and crops astronaut.png from the
astronaut photograph that python3-skimage ships). Run from this folder:
    /usr/bin/python3 make_skin.py
Needs python3-numpy, python3-pil and python3-skimage (Debian packages)."""
import io

import numpy as np
from PIL import Image, ImageFilter

rng = np.random.default_rng(2026)
W = H = 192
y, x = np.mgrid[0:H, 0:W].astype(np.float64)

# Shading: light from the upper left, a rounded cheek.
shade = 1.0 - 0.0011 * (x + 0.6 * y) - 0.08 * (((x - 110) / 120) ** 2 + ((y - 100) / 130) ** 2)

# Fine texture: smoothed noise of two scales, the same in every channel.
def smooth_noise(sigma):
    n = Image.fromarray(((rng.standard_normal((H, W)) * 40) + 128).clip(0, 255).astype(np.uint8))
    n = np.asarray(n.filter(ImageFilter.GaussianBlur(sigma)), dtype=np.float64) - 128
    return n / max(1e-9, n.std())

texture = 0.022 * smooth_noise(0.8) + 0.015 * smooth_noise(2.5)

# Pores: small soft darker dots, about one per 40 pixels.
pores = np.zeros((H, W))
for _ in range(W * H // 40):
    cx, cy = rng.uniform(0, W), rng.uniform(0, H)
    r = rng.uniform(0.6, 1.3)
    depth = rng.uniform(0.04, 0.10)
    d2 = (x - cx) ** 2 + (y - cy) ** 2
    pores = np.maximum(pores, depth * np.exp(-d2 / (2 * r * r)))

gain = shade * (1 + texture) * (1 - pores)
base = np.array([222.0, 170.0, 146.0])
rgb = np.stack([base[c] * gain + rng.normal(0, 0.8, (H, W)) for c in range(3)], axis=-1)
img = Image.fromarray(rgb.clip(0, 255).round().astype(np.uint8))

# A little JPEG noise.
buf = io.BytesIO()
img.save(buf, format="JPEG", quality=88)
Image.open(io.BytesIO(buf.getvalue())).convert("RGB").save("skin.png", optimize=True)

# The astronaut's face, 128 x 128, at the photograph's own resolution.
from skimage import data
Image.fromarray(data.astronaut()[56:184, 160:288]).save("astronaut.png", optimize=True)
