#pragma once
// The single-view player: one movie over the web view, run against the host clock with the
// reference and clip sound lanes, a sync click, meters and scrub grains. Flat functions, main
// thread only (the player commands hop there), one process-wide player that lives as long as
// the process. Statuses: 0 success, small codes per function, 9 "superseded" for a stale
// session generation (0 skips that check). Messages go into the caller's buffer, cut to
// size - 1 bytes and NUL-terminated; absent out-parameters are not written. Rectangles are
// points in the content area, origin at the bottom left.
#include <cstdint>
#include <optional>
#include <string>

#include "playback/vpn_platform.hpp"

// Clock and generations.
uint64_t vpn_host_now();
double vpn_host_ticks_per_sec();
uint64_t vpn_session_begin();
uint64_t vpn_session_gen();
uint64_t vpn_generation();

// View and geometry.
int vpn_mount(void* window, char* msg, long long size, double x, double y, double w, double h);
int vpn_set_rect(double x, double y, double w, double h);
int vpn_set_hidden(bool hidden);
int vpn_reattach(char* msg, long long size, double x, double y, double w, double h);
int vpn_layer_settle();
int vpn_layer_in_tree();
int vpn_layer_frames(tobrel::vpn::Rect* overlay, tobrel::vpn::Rect* host, int* agree);
int vpn_attach_attempts();
int vpn_zoom(uint64_t session_gen, char* msg, long long size, double level, double pan_x, double pan_y,
             double scale, double crop_x, double crop_y);
int vpn_zoom_state(double* level, double* pan_x, double* pan_y, double* scale);
int vpn_hint(const char* text, bool visible, uint64_t session_gen, char* msg, long long size);

// Movie.
int vpn_load(const char* path, char* msg, long long size);
int vpn_is_ready();
int vpn_item_error(char* msg, long long size);

// Transport.
int vpn_start(uint64_t session_gen, double* lead_remaining, char* msg, long long size, double lead,
              double media_start, double loop_secs, double video_delay);
int vpn_seek(char* msg, long long size, double delta, double lead);
int vpn_relock_now(char* msg, long long size, double lead);
int vpn_set_loop(bool enabled);
int vpn_hold(uint64_t session_gen, char* msg, long long size, double still_secs);
int vpn_hold_state(int* hold_on, int* landed, double* requested, double* current);
int vpn_teardown();

// Reports and probes (compact JSON into the buffer).
int vpn_report(double* current, double* since_start, double* residual, int* seek_count, int* mounted);
int vpn_loop_state(double* loop_secs, double* video_delay, double* media_start, int* loop_on);
int vpn_geometry_probe(void* window, char* text, long long size);
int vpn_clip_probe(char* text, long long size);

// Sound lanes and click.
std::optional<tobrel::vpn::PcmBuffer> vpn_read_wav(const std::string& path, std::string* error);
std::optional<tobrel::vpn::PcmBuffer> vpn_place_in_window(const tobrel::vpn::PcmBuffer* source, double window_secs,
                                                          double offset_secs, double trim_secs);
int vpn_audio_load(const char* ref_wav, const char* clip_wav, uint64_t session_gen, char* msg, long long size,
                   double window_secs, double clip_offset, double clip_trim);
int vpn_audio_mix(double ref_gain, double clip_gain, double ref_pan, double clip_pan);
int vpn_audio_click(char* msg, long long size);
int vpn_set_video_audio(bool enabled, double volume);
int vpn_video_audio_state(int* muted, double* volume);

// Meters: groups 0-2 of 16 slots (group 0 the single player: slot 0 reference, 1 clip).
int vpn_meter_measure(const float* samples, long long count, double* rms, double* peak);
void vpn_meter_read(int group, int slot, double* rms, double* peak);
int vpn_meters(double* ref_rms, double* ref_peak, double* clip_rms, double* clip_peak, int* live_taps);
int vpn_tap_counts(int* installed, int* removed, int* live);

// Scrub grains.
int vpn_scrub_grain(const char* const* wavs, const double* read_secs, const double* window_offsets,
                    const double* gains, const double* pans, int lane_count, uint64_t session_gen, char* msg,
                    double grain_secs, double fade_in_secs, double fade_out_secs, long long size);
void vpn_grain_kill();

// Diagnostics.
int vpn_engine_counts(int* created, int* alive);
int vpn_grain_counts(int* created, int* alive, int* lanes);
int vpn_audio_node_counts(int* attached, int* playing);
int vpn_audible_dump(char* text, long long size);

namespace tobrel::vpn {

// Meter taps over one engine player, shared with the grid player.
void meter_install(AudioEngine& engine, int player, int group, int slot);
void meter_remove(AudioEngine* engine, int player, int group, int slot);
// The tap body: one block of per-channel samples into the slot.
void meter_feed(int group, int slot, const float* const* channels, int channel_count, size_t frames);

// The one second of click at the sample rate; none for a rate of 0 or less.
std::optional<PcmBuffer> click_buffer(double sample_rate);
void apply_grain_fades(PcmBuffer& window, double fade_in_secs, double fade_out_secs);

// Rounds seconds to ticks, halves away from zero.
int64_t secs_to_ticks(double secs, double ticks_per_sec);
// Host ticks `secs` after `t` (never below 0).
uint64_t after_ticks(uint64_t t, double secs);
// Plays a paused, seeked movie so that movie_secs shows at `due`. A seek that landed too late
// for that (a loaded machine) starts `margin_secs` from now and that much further into the
// movie, so the picture keeps the clock instead of trailing it by the seek's lateness.
void play_on_clock(Movie& movie, double movie_secs, uint64_t due, double margin_secs);

}  // namespace tobrel::vpn
