#!/usr/bin/env bash
# The GIMP plug-in, headless: GIMP (gimp -i, in a private home folder) runs
# Filters > Enhance > Retouch in Visella on small RGBA layers with a selection,
# with the fake program standing in for Visella. With OK the changed pixels
# come back, alpha kept and unchanged 16-bit pixels exact, as a change of the
# image (its undo step; the PDB cannot undo, so undoing it was checked by hand,
# see docs/filter-plugin.md);
# with Cancel the layer and the image stay as they were. A grey image is
# refused with a message.
#   gimp-test.sh BIN_DIR
set -euo pipefail
bin=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "gimp test: $*" >&2; exit 1; }

export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_CACHE_HOME="$scratch/cache"
export XDG_DATA_HOME="$scratch/data" XDG_CONFIG_DIRS="$scratch/etc" TMPDIR="$scratch/tmp"
export XDG_RUNTIME_DIR="$scratch/runtime"
mkdir -p "$HOME" "$TMPDIR" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/Korvane/Photo Zevarar"
chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY
# GIMP's and GLib's own allocations outlive the plug-in's main.
export ASAN_OPTIONS="detect_leaks=0"
plugins="$XDG_CONFIG_HOME/GIMP/2.10/plug-ins/visella-gimp"
mkdir -p "$plugins" "$XDG_CONFIG_HOME/GIMP/2.10/gradients"
cp "$bin/visella-gimp" "$plugins/visella-gimp"
echo "$bin/visella-fake-editor" > "$XDG_CONFIG_HOME/Korvane/Photo Zevarar/Visella"

# Prints "after X Y: R G B A" for pixels inside and outside the selection of
# an 8-bit layer, whether the image holds a change (an undo step), the bytes of
# an unchanged pixel of a 16-bit linear layer ("deep"), and what a grey image
# gets.
script='
(define (bytes v)
  (let loop ((i 0) (text ""))
    (if (= i (vector-length v)) text
        (loop (+ i 1) (string-append text " " (number->string (vector-ref v i)))))))
(define (show tag layer x y)
  (gimp-message (string-append tag " " (number->string x) " " (number->string y) ":"
                               (bytes (cadr (gimp-drawable-get-pixel layer x y))))))
(define (picture precision)
  (let* ((image (car (gimp-image-new-with-precision 8 6 RGB precision)))
         (layer (car (gimp-layer-new image 8 6 RGBA-IMAGE "L" 100 LAYER-MODE-NORMAL))))
    (gimp-image-insert-layer image layer 0 0)
    (gimp-context-set-foreground (list 10 20 30))
    (gimp-drawable-fill layer FILL-FOREGROUND)
    (gimp-image-select-rectangle image CHANNEL-OP-REPLACE 2 1 4 3)
    (gimp-image-clean-all image)
    (list image layer)))
(gimp-message-set-handler CONSOLE)
(let* ((made (picture PRECISION-U8-GAMMA)) (image (car made)) (layer (cadr made)))
  (catch (gimp-message "filter failed")
    (plug-in-visella-retouch RUN-NONINTERACTIVE image layer))
  (show "after" layer 3 1)
  (show "after" layer 3 2)
  (show "after" layer 0 0)
  (gimp-message (if (= (car (gimp-image-is-dirty image)) 0) "image clean" "image changed")))
(let* ((made (picture PRECISION-U16-LINEAR)) (image (car made)) (layer (cadr made)))
  (gimp-drawable-set-pixel layer 3 2 8 #(1 2 3 4 5 6 255 255))
  (catch (gimp-message "filter failed")
    (plug-in-visella-retouch RUN-NONINTERACTIVE image layer))
  (show "deep" layer 3 2))
(let* ((grey (car (gimp-image-new 4 4 GRAY)))
       (layer (car (gimp-layer-new grey 4 4 GRAY-IMAGE "G" 100 LAYER-MODE-NORMAL))))
  (gimp-image-insert-layer grey layer 0 0)
  (catch (gimp-message "grey refused")
    (plug-in-visella-retouch RUN-NONINTERACTIVE grey layer)))'

run_gimp() {
    VISELLA_FAKE_MODE=$1 timeout 300 gimp -i -d -f --no-shm -b "$script" -b '(gimp-quit 0)' \
        >"$scratch/$1.log" 2>&1 || { cat "$scratch/$1.log"; fail "GIMP ended with an error ($1)"; }
}
expect() {
    grep -qF "$2" "$scratch/$1.log" || { cat "$scratch/$1.log"; fail "$1: no line \"$2\""; }
}

# The fake program inverts the selection's top row only.
run_gimp rewrite-top-row
expect rewrite-top-row "after 3 1: 245 235 225 255"
expect rewrite-top-row "after 3 2: 10 20 30 255"
expect rewrite-top-row "after 0 0: 10 20 30 255"
expect rewrite-top-row "image changed"
# A pixel that Visella left alone keeps its 16-bit value exactly.
expect rewrite-top-row "deep 3 2: 1 2 3 4 5 6 255 255"
expect rewrite-top-row "grey refused"
expect rewrite-top-row "RGB pictures only"
run_gimp cancel
expect cancel "after 3 1: 10 20 30 255"
expect cancel "image clean"
[ -z "$(ls -A "$TMPDIR" | grep PSPF || true)" ] || fail "an exchange file was left in $TMPDIR"
echo "gimp test: passed"
