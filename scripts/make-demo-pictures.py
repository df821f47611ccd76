#!/usr/bin/python3
# Makes the pictures of the shipped demonstrations (data/Images/*.jpg) from the
# astronaut photograph of Debian's python3-skimage (a public-domain NASA
# photograph); data/Images/SOURCES says what each one is. Needs the Debian
# packages python3-numpy, python3-pil and python3-skimage:
#   /usr/bin/python3 scripts/make-demo-pictures.py
import os

import numpy as np
from PIL import Image, ImageEnhance, ImageFilter

SOURCE = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png"
OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "Images")


def save(image, name):
    image.save(os.path.join(OUT, name), "JPEG", quality=90, optimize=True)


def add_spots(image, spots):
    """Dark spots (x, y, radius, darkening): each darkens the skin by one
    factor in all channels, as pigment does, with an edge one pixel soft."""
    a = np.asarray(image).astype(np.float64)
    h, w = a.shape[:2]
    yy, xx = np.mgrid[0:h, 0:w]
    for x, y, r, darkening in spots:
        d = np.hypot(xx - x, (yy - y) / 0.9)
        cover = np.clip(r + 0.5 - d, 0, 1)[..., None]
        a = a * (1 - cover * darkening)
    return Image.fromarray(np.clip(a + 0.5, 0, 255).astype(np.uint8))


astronaut = Image.open(SOURCE).convert("RGB")
big = astronaut.resize((768, 768), Image.LANCZOS)

# The whole photograph, 1.5 times its size.
save(big, "portrait.jpg")

# The face, three times its size.
face = astronaut.crop((130, 20, 322, 212)).resize((576, 576), Image.LANCZOS)
save(face, "face.jpg")

# The face with a few spots added on the cheeks, the chin and the forehead.
spotted = add_spots(face, [(215, 305, 5, 0.45), (385, 300, 4, 0.45), (310, 445, 4, 0.4),
                           (300, 200, 3, 0.4)])
save(spotted, "blemishes.jpg")

# A flat, underexposed copy of the photograph for brightness and contrast.
dull = ImageEnhance.Contrast(big).enhance(0.55)
dull = ImageEnhance.Brightness(dull).enhance(0.72)
save(dull, "dull.jpg")

# The upper half of the photograph lying on its side, for rotation.
save(big.crop((0, 0, 768, 520)).transpose(Image.ROTATE_270), "sideways.jpg")
