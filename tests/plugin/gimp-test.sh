#!/usr/bin/env bash
# The GIMP plug-in, headless: GIMP (gimp -i, in a private home folder) runs
# Filters > Enhance > Retouch in Visella on a small RGBA layer with a selection,
# with the fake program standing in for Visella. With OK the selected pixels
# come back inverted, alpha kept, as a change of the image (its undo step; the
# PDB cannot undo, so undoing it is checked by hand, see docs/filter-plugin.md);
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

# Prints "after X Y: R G B A" for a pixel inside and one outside the
# selection, whether the image holds a change (an undo step), and what a grey
# image gets.
script='
(let* ((image (car (gimp-image-new 8 6 RGB)))
       (layer (car (gimp-layer-new image 8 6 RGBA-IMAGE "L" 100 LAYER-MODE-NORMAL)))
       (show (lambda (tag x y)
               (let ((p (cadr (gimp-drawable-get-pixel layer x y))))
                 (gimp-message (string-append tag " " (number->string x) " " (number->string y) ": "
                   (number->string (vector-ref p 0)) " " (number->string (vector-ref p 1)) " "
                   (number->string (vector-ref p 2)) " " (number->string (vector-ref p 3))))))))
  (gimp-message-set-handler CONSOLE)
  (gimp-image-insert-layer image layer 0 0)
  (gimp-context-set-foreground (list 10 20 30))
  (gimp-drawable-fill layer FILL-FOREGROUND)
  (gimp-layer-set-opacity layer 100)
  (gimp-image-select-rectangle image CHANNEL-OP-REPLACE 2 1 4 3)
  (gimp-image-clean-all image)
  (catch (gimp-message "filter failed")
    (plug-in-visella-retouch RUN-NONINTERACTIVE image layer))
  (show "after" 3 2)
  (show "after" 0 0)
  (gimp-message (if (= (car (gimp-image-is-dirty image)) 0) "image clean" "image changed"))
  (let* ((grey (car (gimp-image-new 4 4 GRAY)))
         (glayer (car (gimp-layer-new grey 4 4 GRAY-IMAGE "G" 100 LAYER-MODE-NORMAL))))
    (gimp-image-insert-layer grey glayer 0 0)
    (catch (gimp-message "grey refused")
      (plug-in-visella-retouch RUN-NONINTERACTIVE grey glayer))))'

run_gimp() {
    VISELLA_FAKE_MODE=$1 timeout 300 gimp -i -d -f --no-shm -b "$script" -b '(gimp-quit 0)' \
        >"$scratch/$1.log" 2>&1 || { cat "$scratch/$1.log"; fail "GIMP ended with an error ($1)"; }
}
expect() {
    grep -qF "$2" "$scratch/$1.log" || { cat "$scratch/$1.log"; fail "$1: no line \"$2\""; }
}

run_gimp rewrite
expect rewrite "after 3 2: 245 235 225 255"
expect rewrite "after 0 0: 10 20 30 255"
expect rewrite "image changed"
expect rewrite "grey refused"
expect rewrite "RGB pictures only"
run_gimp cancel
expect cancel "after 3 2: 10 20 30 255"
expect cancel "image clean"
[ -z "$(ls -A "$TMPDIR" | grep PSPF || true)" ] || fail "an exchange file was left in $TMPDIR"
echo "gimp test: passed"
