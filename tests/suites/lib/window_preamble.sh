# What the window suites share, sourced by each (this folder is not itself a suite).

# The speech model in place under $HOME, sparse (no disk is used): the program starts without its
# first-launch download.
place_sparse_speech_model() {
  mkdir -p "$HOME/.local/share/com.velmora.tobrel/models" && truncate -s 1533763059 "$HOME/.local/share/com.velmora.tobrel/models/ggml-medium.bin"
}

# The page kit as one expression for a page folder (the build's page unless named): evaluated in
# the window until it answers true, it makes `__page`, the page's modules' exports
# (`answer "$(page_kit)"`, then `__page.name` in later scripts).
page_kit() {
  python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); from testhost_window import page_kit; print(page_kit(sys.argv[2]))' \
    "$(dirname "${BASH_SOURCE[0]}")" "${1:-${B:?}/page}"
}
