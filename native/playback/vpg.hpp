#pragma once
// The grid player: up to sixteen muted camera tiles over the web view and up to sixteen sound
// lanes on one shared engine, all started on one host instant. Same conventions as the
// single-view player (vpn.hpp): main thread only, the same clock and session generations,
// statuses with 9 for a stale generation, messages into the caller's buffer. Tiles have no zoom
// and lanes play their window once.
#include <cstdint>

inline constexpr int k_vpg_tiles = 16;
inline constexpr int k_vpg_lanes = 16;

// Tiles.
int vpg_mount(void* window, int index, char* msg, long long size, double x, double y, double w, double h);
int vpg_set_rect(int index, double x, double y, double w, double h);
int vpg_set_hidden(bool hidden);
int vpg_hint(int index, const char* text, bool visible, uint64_t session_gen, char* msg, long long size);
int vpg_layer_ready(int index, int* parented, int* agree);
int vpg_load_video(int index, const char* path, uint64_t session_gen, char* msg, long long size, double media_start,
                   double video_delay);
// 1 every tile with a movie is ready, -1 one failed once all have settled, else 0.
int vpg_ready(int* ready_count, int* loaded_count, char* msg, long long size);

// Lanes and the transport.
int vpg_load_audio(int lane, const char* wav, uint64_t session_gen, char* msg, long long size, double window_secs,
                   double offset_secs, double trim_secs, double gain);
int vpg_start(uint64_t session_gen, double* lead_remaining, char* msg, long long size, double lead,
              double window_secs);
int vpg_relock(char* msg, long long size, double lead);
int vpg_hold_audio_off();
int vpg_hold_seek(int index, char* msg, long long size, double still_secs);
int vpg_hold_state(int index, int* hold_on, int* landed, double* requested, double* current);
int vpg_teardown();

// Reports.
int vpg_report(int* tiles, int* lanes, int* playing, double* since_start, int* relocks);
int vpg_meters(double* rms, double* peak, int* present, int count, int* present_count);
int vpg_audible_dump(char* text, long long size);
int vpg_engine_counts(int* created, int* alive);
uint64_t vpg_start_instant();  // host ticks, 0 without a running group
