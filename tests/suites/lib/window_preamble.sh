# What the window suites share, sourced by each (this folder is not itself a suite).

# The speech model in place under $HOME, sparse (no disk is used): the program starts without its
# first-launch download.
place_sparse_speech_model() {
  mkdir -p "$HOME/.local/share/com.velmora.tobrel/models" && truncate -s 1533763059 "$HOME/.local/share/com.velmora.tobrel/models/ggml-medium.bin"
}
