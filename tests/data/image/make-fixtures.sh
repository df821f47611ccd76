#!/usr/bin/env bash
# Remakes the committed picture fixtures of the image tests and, for each PNG,
# TIFF and BMP fixture, the samples an independent decoder (ImageMagick) reads
# from it: <fixture>.rgba holds its rows top to bottom as red, green, blue and
# alpha, 16 bits each, little-endian (the test rounds them to 8 bits and lays
# alpha over white, as the decoders must). Needs imagemagick, exiv2 and the profiles of
# icc-profiles-free (ICC=folder holding compatibleWithAdobeRGB1998.icc and
# sRGB.icc). The tests themselves need none of these tools.
# png_text_chunk_longer_than_file.png is not made here: a fuzzer found it.
set -euo pipefail
cd "$(dirname "$0")"
IM=/usr/bin/convert
ICC=${ICC:-/usr/share/color/icc}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# A 23 x 17 picture (odd sizes exercise row padding) with smooth and sharp colour.
$IM -size 23x17 -seed 7 plasma:red-blue -fill yellow -draw 'rectangle 2,2 8,6' \
    -fill '#00c040' -draw 'circle 16,10 19,12' -depth 8 -type TrueColor "$tmp/base.png"
# The same with a varying alpha channel.
$IM "$tmp/base.png" \( -size 23x17 gradient:white-black -rotate 90 -resize 23x17\! \) \
    -alpha off -compose CopyOpacity -composite "$tmp/alpha.png"

png() { $IM "$1" "${@:3}" "$2"; }
png "$tmp/base.png" png_rgb8.png -define png:color-type=2
png "$tmp/base.png" png_rgb16.png -depth 16 -define png:color-type=2 -define png:bit-depth=16
png "$tmp/base.png" png_gray8.png -colorspace Gray -define png:color-type=0
png "$tmp/base.png" png_gray16.png -colorspace Gray -depth 16 -define png:color-type=0 \
    -define png:bit-depth=16
png "$tmp/base.png" png_gray1.png -colorspace Gray -threshold 50% -define png:color-type=0 \
    -define png:bit-depth=1
png "$tmp/base.png" png_palette8.png -colors 60 -define png:color-type=3
png "$tmp/alpha.png" png_palette_transparent.png -colors 30 -channel A -threshold 50% +channel \
    -define png:color-type=3
png "$tmp/alpha.png" png_rgba8.png -define png:color-type=6
png "$tmp/alpha.png" png_rgba16.png -depth 16 -define png:color-type=6 -define png:bit-depth=16
png "$tmp/alpha.png" png_gray_alpha.png -colorspace Gray -define png:color-type=4
png "$tmp/base.png" png_interlaced.png -interlace PNG -define png:color-type=2

tif() { $IM "$1" "${@:3}" "$2"; }
tif "$tmp/base.png" tiff_rgb8_none.tif -compress None
tif "$tmp/base.png" tiff_rgb8_lzw.tif -compress LZW
tif "$tmp/base.png" tiff_rgb8_deflate.tif -compress Zip
tif "$tmp/base.png" tiff_rgb8_packbits.tif -compress RLE
tif "$tmp/base.png" tiff_rgb8_tiled.tif -compress LZW -define tiff:tile-geometry=16x16
tif "$tmp/base.png" tiff_rgb16.tif -depth 16 -compress LZW
tif "$tmp/base.png" tiff_gray8.tif -colorspace Gray -compress LZW
tif "$tmp/base.png" tiff_gray16.tif -colorspace Gray -depth 16
tif "$tmp/base.png" tiff_palette8.tif -colors 60 -type Palette
tif "$tmp/base.png" tiff_cmyk8.tif -colorspace CMYK
tif "$tmp/alpha.png" tiff_rgba8.tif -compress LZW
# JPEG compression is lossy: compared with a tolerance, not exactly.
tif "$tmp/base.png" tiff_rgb8_jpeg.tif -compress JPEG -quality 95
# Two pages: the first is the picture.
$IM "$tmp/base.png" \( "$tmp/base.png" -negate \) tiff_two_pages.tif

$IM "$tmp/base.png" -type TrueColor BMP3:bmp_rgb24.bmp
$IM "$tmp/base.png" -colorspace Gray -threshold 50% -type Bilevel BMP3:bmp_mono1.bmp
$IM "$tmp/base.png" -colors 16 -type Palette -compress None BMP3:bmp_palette4.bmp
$IM "$tmp/base.png" -colors 60 -type Palette -compress None BMP3:bmp_palette8.bmp
$IM "$tmp/base.png" -colors 60 -type Palette -compress RLE BMP3:bmp_rle8.bmp
$IM "$tmp/base.png" -depth 5 -define bmp:subtype=RGB555 BMP:bmp_rgb555.bmp
$IM "$tmp/base.png" -define bmp:subtype=RGB565 BMP:bmp_rgb565.bmp
$IM "$tmp/alpha.png" -define bmp:format=bmp4 BMP:bmp_argb32.bmp

for f in png_*.png tiff_*.tif bmp_*.bmp; do
    $IM "$f[0]" -endian LSB -depth 16 "rgba:$f.rgba"
done

# JPEG variants; their pixels are compared with ImageMagick's decoding within
# the usual IDCT rounding.
$IM "$tmp/base.png" -quality 92 jpeg_baseline.jpg
$IM "$tmp/base.png" -quality 92 -interlace JPEG jpeg_progressive.jpg
$IM "$tmp/base.png" -colorspace Gray -quality 92 jpeg_gray.jpg
# libjpeg stores CMYK as YCCK (Adobe transform 2) unless told otherwise.
$IM "$tmp/base.png" -colorspace CMYK -quality 95 jpeg_cmyk_as_ycck.jpg
for f in jpeg_*.jpg; do $IM "$f" -colorspace sRGB -depth 8 "bgr:$f.bgr"; done

# 40 x 24 (not a multiple of 8 in height after the turn) with orientation 6,
# a GPS position, camera tags and a thumbnail: it shows upright as 24 x 40.
$IM -size 40x24 gradient:red-blue -fill white -draw 'rectangle 0,0 9,5' -quality 95 \
    jpeg_orientation6_exif.jpg
$IM -size 16x10 xc:green -quality 80 "$tmp/thumb.jpg"
exiv2 -q -M"set Exif.Image.Orientation Short 6" -M"set Exif.Image.Make Ascii Visella Test" \
    -M"set Exif.Image.Model Ascii Fixture One" \
    -M"set Exif.Image.DateTime Ascii 2024:05:06 07:08:09" \
    -M"set Exif.Photo.ExposureTime Rational 1/250" -M"set Exif.Photo.ISOSpeedRatings Short 200" \
    -M"set Exif.Photo.UserComment comment charset=Ascii hello" \
    -M"set Exif.GPSInfo.GPSLatitudeRef Ascii N" \
    -M"set Exif.GPSInfo.GPSLatitude Rational 48/1 51/1 2400/100" \
    -M"set Exif.Image.XResolution Rational 300/1" -M"set Exif.Image.YResolution Rational 300/1" \
    -M"set Exif.Image.ResolutionUnit Short 2" jpeg_orientation6_exif.jpg
exiv2 -q -it "$tmp/thumb.jpg" jpeg_orientation6_exif.jpg 2>/dev/null || \
    (cp "$tmp/thumb.jpg" "$tmp/jpeg_orientation6_exif-thumb.jpg" && \
     exiv2 -q -it -l "$tmp" jpeg_orientation6_exif.jpg)

# IPTC records (a caption and two keywords) in Photoshop's APP13 block.
cp jpeg_baseline.jpg jpeg_iptc_caption.jpg
exiv2 -q -M"set Iptc.Application2.Caption String A caption from the agency" \
    -M"add Iptc.Application2.Keywords String portrait" \
    -M"add Iptc.Application2.Keywords String studio" jpeg_iptc_caption.jpg

# Colours authored in Adobe RGB (1998) with the profile embedded; .srgb.bgr is
# ImageMagick's conversion into sRGB.
$IM -size 6x1 xc:black -fill 'rgb(255,0,0)' -draw 'point 0,0' -fill 'rgb(0,160,0)' \
    -draw 'point 1,0' -fill 'rgb(30,60,200)' -draw 'point 2,0' -fill 'rgb(128,128,128)' \
    -draw 'point 3,0' -fill 'rgb(240,200,150)' -draw 'point 4,0' -fill white -draw 'point 5,0' \
    -scale 600% -depth 8 -type TrueColor "$tmp/adobe.png"
$IM "$tmp/adobe.png" -profile "$ICC/compatibleWithAdobeRGB1998.icc" -define png:color-type=2 \
    png_adobergb.png
$IM "$tmp/adobe.png" -profile "$ICC/compatibleWithAdobeRGB1998.icc" -quality 98 jpeg_adobergb.jpg
$IM png_adobergb.png -profile "$ICC/sRGB.icc" -depth 8 bgr:png_adobergb.png.srgb.bgr
$IM png_adobergb.png -depth 8 bgr:png_adobergb.png.bgr
