// The player's GStreamer side: the host clock, the movie (playbin into an appsink), the audio
// engines (appsrc lanes into audiomixer) and the recording sinks the window tests read.
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gtk/gtk.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/log.hpp"
#include "playback/player_dispatch.hpp"
#include "shell/player_internal.hpp"
#include "shell/shell.hpp"
#include "shell/player_records.hpp"

namespace tobrel::shell {
namespace {

constexpr const char* k_player_tag = "[PLAYER]";
// The caps strings in launch and add_lane spell this rate out as 48000; they have to change
// together with it.
constexpr int k_mix_rate = 48000;
// At 48000 frames a second one push holds about 21 ms of sound.
constexpr size_t k_push_frames = 1024;
// About 43 ms at the mix rate, so a meter gets some 23 blocks a second.
constexpr size_t k_meter_frames = 2048;
constexpr size_t k_max_recorded_pictures = 2000;
// Sixteen 1080p tiles converted and copied at full size do not keep up on two cores; a tile is a
// fraction of the window, so its pictures are scaled to this height before they are converted.
constexpr int k_tile_picture_height = 360;

// Guards the two lists below: streaming threads append to them while player_records copies or
// clears them.
std::mutex g_records_mutex;
std::vector<player_records::Picture> g_pictures;
std::vector<player_records::Sound> g_sounds;
int g_engine_launches = 0;
int g_movies_opened = 0;

// Nanoseconds on the clock that the movies and the sound pipelines run on, so recorded times and
// start times can be compared directly.
uint64_t clock_now() { return gst_clock_get_time(host_clock()); }

// When a buffer of this sink should render, on the pipeline's clock.
uint64_t intended_time(GstAppSink* sink, GstSample* sample) {
  // Base time, running time and latency add up to a time on the host clock. With a base time of 10
  // s, a buffer 2 s into the run and 20 ms of latency, the result is 12.02 s.
  GstBuffer* buf = gst_sample_get_buffer(sample);
  const GstSegment* seg = gst_sample_get_segment(sample);
  guint64 rt = gst_segment_to_running_time(seg, GST_FORMAT_TIME, GST_BUFFER_PTS(buf));
  return gst_element_get_base_time(GST_ELEMENT(sink)) + rt + gst_base_sink_get_latency(GST_BASE_SINK(sink));
}

// ---- the movie ---------------------------------------------------------------------------------

// A late picture tells the decoder to skip ahead by twice its lateness, a guess that suits a
// decoder slower than the clock but not a one-off stall: a tile a second late after a re-lock on a
// busy machine would then show nothing for two more. The skip is held to what is already late and
// one frame beyond; a lateness within that frame goes on as it came.
constexpr GstClockTimeDiff k_qos_skip_beyond_late = 40 * GST_MSECOND;

// Sits on the picture sink's pad and rewrites the lateness reports it sends upstream. For a
// picture 1000 ms late the report becomes (1000 + 40) / 2 = 520 ms, so the decoder skips 1040 ms
// ahead instead of 2000.
GstPadProbeReturn hold_qos_skip_to_lateness(GstPad*, GstPadProbeInfo* info, gpointer) {
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (!event || GST_EVENT_TYPE(event) != GST_EVENT_QOS) return GST_PAD_PROBE_OK;
  GstQOSType type;
  gdouble proportion = 1;
  GstClockTimeDiff diff = 0;
  GstClockTime timestamp = GST_CLOCK_TIME_NONE;
  gst_event_parse_qos(event, &type, &proportion, &diff, &timestamp);
  // Early pictures, whose difference is negative, pass unchanged here too.
  if (diff <= k_qos_skip_beyond_late) return GST_PAD_PROBE_OK;
  // The decoder skips to timestamp + 2 × diff: that lands one frame past the picture's lateness.
  GST_PAD_PROBE_INFO_DATA(info) = gst_event_new_qos(type, proportion, (diff + k_qos_skip_beyond_late) / 2, timestamp);
  // The probe now carries the new event in place of the old one, whose reference therefore has to
  // be dropped here.
  gst_event_unref(event);
  return GST_PAD_PROBE_OK;
}

// Copies one picture into the store that the widget paints from and, when recording, notes when it
// was due and when it came. It works on the streaming thread, so shared data is touched only under
// a lock.
void store_frame(GstAppSink* sink, GstSample* sample, FrameStore& store, int movie, bool preroll) {
  GstBuffer* buf = gst_sample_get_buffer(sample);
  GstStructure* s = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
  int w = 0, h = 0;
  gst_structure_get_int(s, "width", &w);
  gst_structure_get_int(s, "height", &h);
  GstMapInfo map;
  // A picture without a size or readable memory is skipped, and the store keeps the one before it.
  if (w <= 0 || h <= 0 || !gst_buffer_map(buf, &map, GST_MAP_READ)) return;
  // Bytes per row, taken from the real buffer size so that any row padding is counted: 8294400
  // bytes over 1080 rows give 7680, which is 1920 pixels of 4 bytes.
  const int stride = static_cast<int>(map.size / static_cast<size_t>(h));
  // Seconds of movie time; -1 stands for a picture without a timestamp.
  const double pts = GST_BUFFER_PTS_IS_VALID(buf) ? GST_BUFFER_PTS(buf) / 1e9 : -1;
  {
    // Size, stride, pixels and time change under one lock, so a reader never pairs the pixels of
    // one picture with the size of another.
    std::lock_guard lock(store.mutex);
    store.width = w;
    store.height = h;
    store.stride = stride;
    store.bgrx.assign(map.data, map.data + static_cast<size_t>(stride) * h);
    store.pts_secs = pts;
  }
  if (recording_sinks()) {
    player_records::Picture p;
    p.movie = movie;
    // A preroll picture is delivered while paused, without waiting for the clock, so it has no due
    // time and records 0.
    p.intended = preroll ? 0 : intended_time(sink, sample);
    p.actual = clock_now();
    p.pts_secs = pts;
    p.preroll = preroll;
    p.width = w;
    p.height = h;
    p.stride = stride;
    // In the times-only mode the pixels are left out and the record keeps just the times and
    // sizes.
    if (recording_pictures()) p.bgrx.assign(map.data, map.data + static_cast<size_t>(stride) * h);
    std::lock_guard lock(g_records_mutex);
    // Times alone are small; pixels are capped.
    if (!recording_pictures() || g_pictures.size() < k_max_recorded_pictures) g_pictures.push_back(std::move(p));
  }
  gst_buffer_unmap(buf, &map);
}

// One movie in its own playbin. Pictures arrive on a streaming thread and go to the shared frame
// store; bus messages arrive on the main loop, where the status changes and finished seeks are
// answered. The rest of the state has no lock and belongs to the main thread.
class GstMovie final : public vpn::Movie {
 public:
  // max_height 0 keeps the movie's own size; else larger pictures are scaled down, aspect kept.
  GstMovie(const std::string& path, int max_height)
      : serial_(++g_movies_opened), frames_(std::make_shared<FrameStore>()) {
    playbin_ = gst_element_factory_make("playbin", nullptr);
    if (!playbin_) {
      status_ = -1;
      error_ = "GStreamer's playbin is not installed";
      return;
    }
    // A new element has a floating reference; sinking it makes it ours, to be given back in the
    // destructor.
    gst_object_ref_sink(playbin_);
    GstElement* vsink = gst_element_factory_make("appsink", "picture");
    std::string picture_caps = "video/x-raw,format=BGRx";
    // The height may be anything up to the limit, and square pixels make the width follow the
    // aspect: with a limit of 360 a 1920x1080 movie comes out as 640x360, while a 240-row one
    // keeps its size.
    if (max_height > 0) picture_caps += ",height=[1," + std::to_string(max_height) + "],pixel-aspect-ratio=1/1";
    GstCaps* caps = gst_caps_from_string(picture_caps.c_str());
    // With sync on, pictures are handed over when they are due. A full queue makes the stream wait
    // instead of dropping pictures, and qos makes the sink send the lateness reports that the
    // probe below adjusts.
    g_object_set(vsink, "caps", caps, "sync", TRUE, "max-buffers", 2, "drop", FALSE, "qos", TRUE, nullptr);
    gst_caps_unref(caps);
    GstAppSinkCallbacks cb{};
    cb.new_sample = [](GstAppSink* s, gpointer self) { return static_cast<GstMovie*>(self)->on_sample(s, false); };
    cb.new_preroll = [](GstAppSink* s, gpointer self) { return static_cast<GstMovie*>(self)->on_sample(s, true); };
    // The callbacks hold a bare pointer to this object, so the destructor must stop the pipeline
    // before the members go away.
    gst_app_sink_set_callbacks(GST_APP_SINK(vsink), &cb, this, nullptr);
    GstPad* sink_pad = gst_element_get_static_pad(vsink, "sink");
    // Lateness reports travel from the sink towards the decoder, hence a probe for upstream events
    // on the sink's own pad.
    gst_pad_add_probe(sink_pad, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, &hold_qos_skip_to_lateness, nullptr, nullptr);
    gst_object_unref(sink_pad);
    // While recording, the movie's sound goes to a sink that needs no audio device but still keeps
    // to the clock.
    GstElement* asink = gst_element_factory_make(recording_sinks() ? "fakesink" : "autoaudiosink", nullptr);
    if (asink && recording_sinks()) g_object_set(asink, "sync", TRUE, nullptr);
    GError* err = nullptr;
    // The conversion accepts absolute paths only; a relative one ends here with an error status.
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &err);
    if (!uri) {
      status_ = -1;
      error_ = err ? err->message : "not a file path";
      if (err) g_error_free(err);
      return;
    }
    // Starts silent, in agreement with the initial values of muted_ and volume_.
    g_object_set(playbin_, "uri", uri, "video-sink", vsink, "mute", TRUE, "volume", 0.0, nullptr);
    if (asink) g_object_set(playbin_, "audio-sink", asink, nullptr);
    g_free(uri);
    // Sharing the host clock is what allows play_at to take a host time directly as the base time.
    gst_pipeline_use_clock(GST_PIPELINE(playbin_), host_clock());
    // We place running time 0 on the host clock ourselves at every start.
    gst_element_set_start_time(playbin_, GST_CLOCK_TIME_NONE);
    GstBus* bus = gst_element_get_bus(playbin_);
    // Messages are dispatched from the main loop, so on_bus can change members and call
    // completions without a lock.
    bus_watch_ = gst_bus_add_watch(bus, &GstMovie::on_bus, this);
    gst_object_unref(bus);
    // Pausing makes playbin open the file and decode a first picture. This usually goes on in the
    // background, and status_ stays 0 until on_bus reports the end of it.
    if (gst_element_set_state(playbin_, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE && status_ == 0) {
      status_ = -1;
      if (!error_) error_ = "the movie could not be opened";
    }
  }

  // The store can outlive the movie, so its widget is cleared first to stop redraws still in the
  // queue. Then the bus watch goes, so that no message reaches a dying object. Seeks still waiting
  // are dropped without a call to their completions.
  ~GstMovie() override {
    {
      std::lock_guard lock(frames_->mutex);
      frames_->widget = nullptr;
    }
    if (bus_watch_) g_source_remove(bus_watch_);
    if (playbin_) {
      // Going to NULL stops the streaming threads, after which no sample callback can use this
      // object.
      gst_element_set_state(playbin_, GST_STATE_NULL);
      gst_object_unref(playbin_);
    }
  }

  int status() const override { return status_; }
  std::optional<std::string> error() const override { return error_; }
  void set_muted(bool m) override {
    muted_ = m;
    if (playbin_) g_object_set(playbin_, "mute", m ? TRUE : FALSE, nullptr);
  }
  bool muted() const override { return muted_; }
  void set_volume(double v) override {
    volume_ = v;
    if (playbin_) g_object_set(playbin_, "volume", v, nullptr);
  }
  double volume() const override { return volume_; }
  // Tells what was last asked for with play_at or pause, not a measured speed.
  double rate() const override { return playing_ ? 1 : 0; }

  void pause() override {
    playing_ = false;
    // The movie may have run on since the last seek, so that position no longer counts.
    paused_at_.reset();
    if (playbin_) gst_element_set_state(playbin_, GST_STATE_PAUSED);
  }

  // Shows movie time movie_secs at host time host_ticks, in nanoseconds. Started at 12.5 s for
  // time T, the picture of 13.5 s is due at T + 1000000000. Movies given the same ticks therefore
  // run in step.
  void play_at(double movie_secs, uint64_t host_ticks) override {
    if (!playbin_) return;
    // The clock must not run on while the position and the base time are being replaced.
    gst_element_set_state(playbin_, GST_STATE_PAUSED);
    // A movie an exact seek has just left paused at movie_secs (a re-lock's tile) is there already,
    // its running time reset by that seek's flush: a second seek would only decode it again.
    if (paused_at_ != movie_secs)
      gst_element_seek_simple(playbin_, GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                              to_ns(movie_secs));
    paused_at_.reset();
    // After the flush, running time 0 is movie time movie_secs: it shows at host_ticks.
    gst_element_set_base_time(playbin_, host_ticks);
    gst_element_set_state(playbin_, GST_STATE_PLAYING);
    playing_ = true;
  }

  // While the position cannot be queried, for example during opening, the target of the last seek
  // stands in; before any seek that is 0.
  double current_secs() const override {
    gint64 pos = 0;
    if (playbin_ && gst_element_query_position(playbin_, GST_FORMAT_TIME, &pos)) return pos / 1e9;
    return last_seek_secs_;
  }

  // Moves to the exact time rather than the nearest keyframe. The completion runs later on the
  // main loop: with true once the pipeline has settled, with false on an error or a refused seek.
  void seek_exact(double movie_secs, std::function<void(bool)> done) override {
    last_seek_secs_ = movie_secs;
    paused_at_.reset();
    bool ok = playbin_ && gst_element_seek_simple(playbin_, GST_FORMAT_TIME,
                                                  GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                                  to_ns(movie_secs));
    if (ok) {
      // Answered together by finish_seeks: a later flushing seek overtakes an earlier one, and a
      // single settled pipeline completes all that wait.
      pending_seeks_.push_back(std::move(done));
      return;
    }
    // A refused seek still completes, unfinished, on the main loop.
    auto* heap = new std::function<void(bool)>(std::move(done));
    // Deferred although the outcome is known, so that the completion never runs inside the
    // caller's own call. The last argument frees the heap copy when the source goes.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer d) -> gboolean {
          (*static_cast<std::function<void(bool)>*>(d))(false);
          return G_SOURCE_REMOVE;
        },
        heap, [](gpointer d) { delete static_cast<std::function<void(bool)>*>(d); });
  }

  std::shared_ptr<FrameStore> frames() const { return frames_; }

 private:
  // Negative times are held at 0 before the cast to unsigned, and the rest is rounded to whole
  // nanoseconds: 1.5 becomes 1500000000.
  static guint64 to_ns(double secs) { return static_cast<guint64>(std::llround(std::max(secs, 0.0) * 1e9)); }

  // Called on a streaming thread for both kinds of picture. The preroll has its own pull function,
  // as appsink keeps it apart from the queue of samples.
  GstFlowReturn on_sample(GstAppSink* sink, bool preroll) {
    GstSample* sample = preroll ? gst_app_sink_pull_preroll(sink) : gst_app_sink_pull_sample(sink);
    // Nothing to pull, as at the end of the stream or during a stop, is not an error.
    if (!sample) return GST_FLOW_OK;
    store_frame(sink, sample, *frames_, serial_, preroll);
    gst_sample_unref(sample);
    // Redraw on the main loop; the store says which widget shows it at that moment.
    auto* weak = new std::weak_ptr<FrameStore>(frames_);
    // GTK may be used only on the main thread, so the redraw is sent there. The weak pointer keeps
    // a waiting redraw from prolonging the life of a closed movie's pictures.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_HIGH,
        [](gpointer d) -> gboolean {
          if (auto store = static_cast<std::weak_ptr<FrameStore>*>(d)->lock()) {
            GtkWidget* w;
            {
              // The lock covers just the read of the pointer and is released before GTK is called.
              std::lock_guard lock(store->mutex);
              w = store->widget;
            }
            if (w) gtk_widget_queue_draw(w);
          }
          return G_SOURCE_REMOVE;
        },
        weak, [](gpointer d) { delete static_cast<std::weak_ptr<FrameStore>*>(d); });
    return GST_FLOW_OK;
  }

  static gboolean on_bus(GstBus*, GstMessage* m, gpointer self_ptr) {
    auto* self = static_cast<GstMovie*>(self_ptr);
    switch (GST_MESSAGE_TYPE(m)) {
      case GST_MESSAGE_ERROR: {
        GError* err = nullptr;
        gst_message_parse_error(m, &err, nullptr);
        // A failure is final: the branch below raises the status only from 0, so a later
        // ASYNC_DONE does not turn -1 back into 1.
        self->status_ = -1;
        self->error_ = err ? err->message : "the movie could not be played";
        logf(k_player_tag, "movie error: {}", *self->error_);
        if (err) g_error_free(err);
        self->finish_seeks(false);
        break;
      }
      case GST_MESSAGE_ASYNC_DONE:
        // Only the playbin's own message tells that the pipeline as a whole has settled, after
        // opening or after a seek.
        if (GST_MESSAGE_SRC(m) == GST_OBJECT(self->playbin_)) {
          if (self->status_ == 0) self->status_ = 1;
          self->finish_seeks(true);
        }
        break;
      default:
        break;
    }
    return G_SOURCE_CONTINUE;
  }

  // Remembers the position for play_at if a seek finished while paused; the first opening, with no
  // seek waiting, leaves it unset.
  void finish_seeks(bool finished) {
    if (finished && !playing_ && !pending_seeks_.empty()) paused_at_ = last_seek_secs_;
    // The list is taken out before the calls, so a completion that seeks again adds to a fresh
    // list and not to the one being walked.
    auto pending = std::move(pending_seeks_);
    pending_seeks_.clear();
    for (auto& done : pending) done(finished);
  }

  const int serial_;
  GstElement* playbin_ = nullptr;
  guint bus_watch_ = 0;
  // 0 while opening, 1 once opened, -1 after a failure.
  int status_ = 0;
  std::optional<std::string> error_;
  bool muted_ = true, playing_ = false;
  double volume_ = 0, last_seek_secs_ = 0;
  // Where the last exact seek left the movie while it stays paused.
  std::optional<double> paused_at_;
  std::vector<std::function<void(bool)>> pending_seeks_;
  std::shared_ptr<FrameStore> frames_;
};

// ---- audio engines -----------------------------------------------------------------------------

// One lane's samples, interleaved, read by its appsrc's streaming thread.
struct LaneFeed {
  // The feed has its own copy of the samples, so the streaming thread never reads the Player that
  // the main thread may change.
  std::vector<float> interleaved;
  int channels = 1;
  int rate = k_mix_rate;
  bool looping = false;
  size_t at = 0;         // next frame of the buffer
  uint64_t pushed = 0;   // frames pushed so far: the timestamps run on across loops
};

// Cuts a lane's stereo output into 2048-frame blocks for its meter (streaming thread).
struct MeterFeed {
  vpn::TapBody body;
  // Samples still waiting for a full block; they carry over from one buffer to the next.
  std::vector<float> left, right;
};

// The players are only descriptions until something is scheduled. Then launch builds one pipeline
// holding every lane marked as playing and replaces the one before it, so a new start also
// restarts the lanes that still carry the mark.
class GstAudioEngine final : public vpn::AudioEngine {
 public:
  ~GstAudioEngine() override { stop(); }

  double output_rate() const override { return k_mix_rate; }

  // The id is the index in players_, which never shrinks, so ids stay valid. The other methods use
  // it unchecked and must be given an id from here.
  int add_player(const vpn::PcmBuffer& format, bool own_mixer) override {
    Player p;
    p.channels = std::max<int>(1, static_cast<int>(format.channels.size()));
    p.rate = static_cast<int>(std::lround(format.sample_rate));
    p.own_mixer = own_mixer;
    players_.push_back(std::move(p));
    return static_cast<int>(players_.size()) - 1;
  }
  // The value is kept as given and clamped only for the element, whose range is 0 to 10. Without a
  // pipeline it waits in the player until add_lane applies it.
  void set_volume(int id, double v) override {
    players_[id].volume = v;
    if (players_[id].volume_el) g_object_set(players_[id].volume_el, "volume", std::clamp(v, 0.0, 10.0), nullptr);
  }
  double volume(int id) const override { return players_[id].volume; }
  void set_pan(int id, double pan) override {
    players_[id].pan = pan;
    // Only a lane with its own mixer has this element; for others the value is just kept.
    if (players_[id].pan_el) g_object_set(players_[id].pan_el, "panorama", static_cast<float>(std::clamp(pan, -1.0, 1.0)), nullptr);
  }
  // The lane's probe takes a copy of the body when it is built, so a change here takes effect at
  // the next launch.
  void install_tap(int id, vpn::TapBody body) override { players_[id].tap = std::move(body); }
  void remove_tap(int id) override { players_[id].tap = nullptr; }

  // Only checks that the needed elements are installed, so that a missing one is reported before
  // anything is scheduled. No pipeline exists until launch.
  Result<void> start() override {
    for (const char* f : {"appsrc", "audioconvert", "audioresample", "volume", "audiopanorama", "audiomixer",
                          recording_sinks() ? "appsink" : "autoaudiosink"}) {
      GstElementFactory* factory = gst_element_factory_find(f);
      if (!factory) return fail(std::string("audio engine failed to start: GStreamer's ") + f + " is not installed");
      gst_object_unref(factory);
    }
    running_ = true;
    return {};
  }
  bool running() const override { return running_; }

  void play_looping_at(int id, const vpn::PcmBuffer& buffer, uint64_t host_ticks) override {
    schedule(id, buffer, true, host_ticks, nullptr);
  }
  void play_once_at(int id, const vpn::PcmBuffer& buffer, uint64_t host_ticks) override {
    schedule(id, buffer, false, host_ticks, nullptr);
  }
  void play_once(int id, const vpn::PcmBuffer& buffer, std::function<void()> done) override {
    schedule(id, buffer, false, 0, std::move(done));
  }
  // Clears the mark that launch reads, so the next launch leaves this lane out; the pipeline
  // already built is not touched here.
  void stop_player(int id) override { players_[id].playing = false; }
  bool playing(int id) const override { return players_[id].playing; }

  void stop() override {
    // A launch still waiting is cancelled first, or it would build a new pipeline after the
    // teardown.
    if (launch_source_) g_source_remove(launch_source_);
    launch_source_ = 0;
    teardown_pipeline();
    for (auto& p : players_) p.playing = false;
    running_ = false;
  }

 private:
  struct Player {
    int channels = 1, rate = k_mix_rate;
    bool own_mixer = false;
    double volume = 1, pan = 0;
    vpn::TapBody tap;
    bool playing = false, looping = false;
    std::optional<vpn::PcmBuffer> buffer;
    std::function<void()> done;
    // These two are borrowed from the pipeline: set in add_lane and cleared in teardown_pipeline,
    // so the setters never reach a freed element.
    GstElement* volume_el = nullptr;
    GstElement* pan_el = nullptr;
  };

  void schedule(int id, const vpn::PcmBuffer& buffer, bool looping, uint64_t at, std::function<void()> done) {
    Player& p = players_[id];
    p.buffer = buffer;
    p.looping = looping;
    p.done = std::move(done);
    p.playing = true;
    // One start time serves the whole launch, and the last call sets it. 0 means no fixed time:
    // the pipeline starts as soon as it can.
    start_at_ = at;
    // Every lane of one start is scheduled in the same turn of the main loop: launch them together.
    if (!launch_source_)
      launch_source_ = g_idle_add_full(G_PRIORITY_HIGH, [](gpointer self) -> gboolean {
        auto* e = static_cast<GstAudioEngine*>(self);
        // Returning G_SOURCE_REMOVE ends this source, so its id is forgotten first; otherwise stop
        // could try to remove it again and schedule would queue no further launch.
        e->launch_source_ = 0;
        e->launch();
        return G_SOURCE_REMOVE;
      }, this, nullptr);
  }

  // The bin takes ownership of the element. Null means that the factory is missing, which the
  // callers check for.
  static GstElement* add(GstElement* bin, const char* factory) {
    GstElement* e = gst_element_factory_make(factory, nullptr);
    if (e) gst_bin_add(GST_BIN(bin), e);
    return e;
  }

  // Rebuilds everything: the lanes feed one audiomixer, and its output is converted for the sink.
  // On a failure the half-built pipeline is torn down again.
  void launch() {
    teardown_pipeline();
    pipeline_ = gst_pipeline_new(nullptr);
    gst_object_ref_sink(pipeline_);
    gst_pipeline_use_clock(GST_PIPELINE(pipeline_), host_clock());
    GstElement* mixer = add(pipeline_, "audiomixer");
    GstElement* convert = add(pipeline_, "audioconvert");
    GstElement* sink = add(pipeline_, recording_sinks() ? "appsink" : "autoaudiosink");
    if (!mixer || !convert || !sink) return launch_failed("an audio element is missing");
    if (recording_sinks()) {
      // record_sound reads the buffers as interleaved stereo floats, so the format is fixed here.
      GstCaps* caps = gst_caps_from_string("audio/x-raw,format=F32LE,layout=interleaved,rate=48000,channels=2");
      g_object_set(sink, "caps", caps, "sync", TRUE, nullptr);
      gst_caps_unref(caps);
      // Each launch has its own number, which lets a reader of the records tell a restarted sound
      // from the one before. It travels inside the pointer itself, so there is nothing to free.
      const int launch_no = ++g_engine_launches;
      GstAppSinkCallbacks cb{};
      cb.new_sample = [](GstAppSink* s, gpointer n) { return record_sound(s, GPOINTER_TO_INT(n)); };
      gst_app_sink_set_callbacks(GST_APP_SINK(sink), &cb, GINT_TO_POINTER(launch_no), nullptr);
    }
    gst_element_link_many(mixer, convert, sink, nullptr);
    for (auto& p : players_) {
      if (!p.playing || !p.buffer) continue;
      if (!add_lane(p, mixer)) return launch_failed("a lane could not be linked");
    }
    GstBus* bus = gst_element_get_bus(pipeline_);
    bus_watch_ = gst_bus_add_watch(bus, &GstAudioEngine::on_bus, this);
    gst_object_unref(bus);
    // As in GstMovie::play_at, GStreamer is kept from choosing a base time and running time 0 is
    // placed at the given host time. Sound and movies given the same ticks thus start together.
    if (start_at_) {
      gst_element_set_start_time(pipeline_, GST_CLOCK_TIME_NONE);
      gst_element_set_base_time(pipeline_, start_at_);
    }
    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
      launch_failed("the sound output could not start");
  }

  // Builds one lane: source, conversion, resampling, volume, optional panorama, then stereo at the
  // mix rate into the mixer.
  bool add_lane(Player& p, GstElement* mixer) {
    auto feed = std::make_shared<LaneFeed>();
    const vpn::PcmBuffer& b = *p.buffer;
    feed->channels = p.channels;
    feed->rate = p.rate;
    feed->looping = p.looping;
    const size_t frames = b.frames();
    feed->interleaved.resize(frames * p.channels);
    // Turns separate channel arrays into one run of samples: in stereo, frame 3 of the right
    // channel lands at 3 * 2 + 1 = 7.
    for (size_t f = 0; f < frames; ++f)
      for (int c = 0; c < p.channels; ++c) feed->interleaved[f * p.channels + c] = b.channels[c][f];

    GstElement* src = add(pipeline_, "appsrc");
    GstElement* conv = add(pipeline_, "audioconvert");
    GstElement* resample = add(pipeline_, "audioresample");
    p.volume_el = add(pipeline_, "volume");
    p.pan_el = p.own_mixer ? add(pipeline_, "audiopanorama") : nullptr;
    GstElement* conv2 = add(pipeline_, "audioconvert");
    GstElement* filter = add(pipeline_, "capsfilter");
    // Elements already added belong to the pipeline, and the caller's launch_failed frees them
    // with it.
    if (!src || !conv || !resample || !p.volume_el || (p.own_mixer && !p.pan_el) || !conv2 || !filter) return false;
    GstCaps* in = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "F32LE", "layout", G_TYPE_STRING,
                                      "interleaved", "rate", G_TYPE_INT, p.rate, "channels", G_TYPE_INT, p.channels,
                                      nullptr);
    // GStreamer requires a channel mask for more than two channels; 0 says that they have no
    // speaker positions.
    if (p.channels > 2)
      gst_caps_set_simple(in, "channel-mask", GST_TYPE_BITMASK, static_cast<guint64>(0), nullptr);
    // Time format, because push_lane stamps its buffers with times. Pushing happens when the
    // source asks for data, so it need not block.
    g_object_set(src, "caps", in, "format", GST_FORMAT_TIME, "is-live", FALSE, "block", FALSE, nullptr);
    gst_caps_unref(in);
    GstCaps* out = gst_caps_from_string("audio/x-raw,format=F32LE,layout=interleaved,rate=48000,channels=2");
    g_object_set(filter, "caps", out, nullptr);
    gst_caps_unref(out);
    g_object_set(p.volume_el, "volume", std::clamp(p.volume, 0.0, 10.0), nullptr);
    if (p.pan_el) {
      // A centred mono lane is heard at its own level: the default law halves both sides.
      gst_util_set_object_arg(G_OBJECT(p.pan_el), "method", "simple");
      g_object_set(p.pan_el, "panorama", static_cast<float>(std::clamp(p.pan, -1.0, 1.0)), nullptr);
    }

    GstAppSrcCallbacks cb{};
    cb.need_data = [](GstAppSrc* s, guint, gpointer d) { push_lane(s, *static_cast<std::shared_ptr<LaneFeed>*>(d)); };
    // The source gets its own shared pointer on the heap, and GStreamer deletes it when the
    // callbacks are released. The samples therefore last as long as the source can ask for them.
    gst_app_src_set_callbacks(GST_APP_SRC(src), &cb, new std::shared_ptr<LaneFeed>(feed),
                              [](gpointer d) { delete static_cast<std::shared_ptr<LaneFeed>*>(d); });
    bool linked = p.pan_el ? gst_element_link_many(src, conv, resample, p.volume_el, p.pan_el, conv2, filter, nullptr)
                           : gst_element_link_many(src, conv, resample, p.volume_el, conv2, filter, nullptr);
    if (!linked || !gst_element_link(filter, mixer)) return false;
    // Tapped behind the volume, panorama and caps filter: the meter sees this lane alone, as
    // stereo at the mix rate and at the level it enters the mix.
    if (p.tap) {
      auto* meter = new MeterFeed{p.tap, {}, {}};
      GstPad* pad = gst_element_get_static_pad(filter, "src");
      gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &GstAudioEngine::on_meter_probe, meter,
                        [](gpointer d) { delete static_cast<MeterFeed*>(d); });
      gst_object_unref(pad);
    }
    return true;
  }

  // Streaming thread: the next piece of the window, again from its start when it loops.
  static void push_lane(GstAppSrc* src, const std::shared_ptr<LaneFeed>& f) {
    const size_t total = f->interleaved.size() / f->channels;
    // An empty buffer ends even when it loops, as there would be nothing to push.
    if (total == 0 || (!f->looping && f->at >= total)) {
      gst_app_src_end_of_stream(src);
      return;
    }
    if (f->at >= total) f->at = 0;
    // The last piece may be shorter: 2500 frames go out as 1024, 1024 and 452, and a loop then
    // goes on from frame 0.
    const size_t n = std::min(k_push_frames, total - f->at);
    GstBuffer* buf = gst_buffer_new_allocate(nullptr, n * f->channels * sizeof(float), nullptr);
    gst_buffer_fill(buf, 0, f->interleaved.data() + f->at * f->channels, n * f->channels * sizeof(float));
    // Computed from the total count, so rounding errors do not add up. At 44100 Hz the second
    // piece starts at 23219954 ns, and its length is the difference to the next start, 23219955
    // ns, which leaves no gap.
    GST_BUFFER_PTS(buf) = gst_util_uint64_scale(f->pushed, GST_SECOND, f->rate);
    GST_BUFFER_DURATION(buf) = gst_util_uint64_scale(f->pushed + n, GST_SECOND, f->rate) - GST_BUFFER_PTS(buf);
    GST_BUFFER_OFFSET(buf) = f->pushed;
    f->pushed += n;
    f->at += n;
    // The push takes over the buffer, so it is not released here.
    gst_app_src_push_buffer(src, buf);
  }

  // Only reads the sound passing by and lets it go on unchanged. The meter body runs on the
  // streaming thread, so it must be quick and do its own locking.
  static GstPadProbeReturn on_meter_probe(GstPad*, GstPadProbeInfo* info, gpointer d) {
    auto* m = static_cast<MeterFeed*>(d);
    GstBuffer* buf = GST_PAD_PROBE_INFO_BUFFER(info);
    GstMapInfo map;
    if (!buf || !gst_buffer_map(buf, &map, GST_MAP_READ)) return GST_PAD_PROBE_OK;
    const auto* s = reinterpret_cast<const float*>(map.data);
    // The caps filter in front guarantees two floats, that is 8 bytes, for each frame.
    const size_t frames = map.size / (2 * sizeof(float));
    for (size_t i = 0; i < frames; ++i) {
      m->left.push_back(s[2 * i]);
      m->right.push_back(s[2 * i + 1]);
      // Buffer sizes need not match the block size: with buffers of 1000 frames, the first block
      // goes out 48 frames into the third.
      if (m->left.size() == k_meter_frames) {
        const float* chans[] = {m->left.data(), m->right.data()};
        m->body(chans, 2, k_meter_frames);
        m->left.clear();
        m->right.clear();
      }
    }
    gst_buffer_unmap(buf, &map);
    return GST_PAD_PROBE_OK;
  }

  static GstFlowReturn record_sound(GstAppSink* sink, int launch_no) {
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_OK;
    player_records::Sound rec;
    rec.intended = intended_time(sink, sample);
    // Read straight after the pull, before the samples are copied, so the copying does not count
    // as lateness.
    rec.actual = clock_now();
    rec.engine = launch_no;
    GstMapInfo map;
    GstBuffer* buf = gst_sample_get_buffer(sample);
    if (gst_buffer_map(buf, &map, GST_MAP_READ)) {
      const auto* f = reinterpret_cast<const float*>(map.data);
      rec.stereo.assign(f, f + map.size / sizeof(float));
      gst_buffer_unmap(buf, &map);
    }
    gst_sample_unref(sample);
    std::lock_guard lock(g_records_mutex);
    g_sounds.push_back(std::move(rec));
    return GST_FLOW_OK;
  }

  static gboolean on_bus(GstBus*, GstMessage* m, gpointer self_ptr) {
    auto* self = static_cast<GstAudioEngine*>(self_ptr);
    // The mixer ends only when all its lanes have ended, so a looping lane in the same pipeline
    // holds the completions back.
    if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS) {
      // Played once and heard: the completions run here, on the main loop.
      self->bus_watch_ = 0;
      // The completions are moved to a local list, and self is not used once they run. The watch
      // id is already 0 by then, because this source removes itself by its return value and a
      // teardown from a completion must not remove it too.
      std::vector<std::function<void()>> done;
      for (auto& p : self->players_)
        if (p.done) done.push_back(std::move(p.done));
      for (auto& p : self->players_) p.done = nullptr;
      for (auto& fn : done) fn();  // may destroy this engine
      return G_SOURCE_REMOVE;
    }
    // A sound error is only logged; the pipeline stays until the next launch or stop.
    if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) {
      GError* err = nullptr;
      gst_message_parse_error(m, &err, nullptr);
      logf(k_player_tag, "sound error: {}", err ? err->message : "unknown");
      if (err) g_error_free(err);
    }
    return G_SOURCE_CONTINUE;
  }

  void launch_failed(const char* why) {
    logf(k_player_tag, "sound could not start: {}", why);
    teardown_pipeline();
  }

  // Safe to call with nothing built, and used before each launch, on failure and on stop. The
  // watch goes first so that no message of the old pipeline is handled later; the players keep
  // their marks and buffers for a new launch.
  void teardown_pipeline() {
    if (bus_watch_) g_source_remove(bus_watch_);
    bus_watch_ = 0;
    if (pipeline_) {
      // Stops the streaming threads before the last reference goes.
      gst_element_set_state(pipeline_, GST_STATE_NULL);
      gst_object_unref(pipeline_);
      pipeline_ = nullptr;
    }
    for (auto& p : players_) p.volume_el = p.pan_el = nullptr;
  }

  std::vector<Player> players_;
  GstElement* pipeline_ = nullptr;
  guint bus_watch_ = 0, launch_source_ = 0;
  uint64_t start_at_ = 0;
  bool running_ = false;
};

// ---- the platform ------------------------------------------------------------------------------

class GstPlayerPlatform final : public vpn::Platform {
 public:
  // The host clock counts nanoseconds, which is why there are 1e9 ticks in a second.
  uint64_t host_now() override { return clock_now(); }
  double host_ticks_per_sec() override { return 1e9; }
  std::unique_ptr<vpn::Overlay> make_overlay(void* window, const vpn::Rect& frame) override {
    // The player lives in the main window only; another window, or one without its content overlay
    // yet, gets no overlay.
    if (window != static_cast<void*>(main_window()) || !content_overlay()) return nullptr;
    return make_player_overlay(frame);
  }
  std::unique_ptr<vpn::Movie> open_movie(const std::string& path) override { return open_gst_movie(path); }
  std::unique_ptr<vpn::Movie> open_tile_movie(const std::string& path) override { return open_gst_tile_movie(path); }
  std::unique_ptr<vpn::AudioEngine> make_audio_engine() override { return make_gst_audio_engine(); }
  std::optional<vpn::WindowProbe> probe_window(void* window) override {
    if (window != static_cast<void*>(main_window())) return std::nullopt;
    return probe_player_window(GTK_WIDGET(main_window()));
  }
  void after(double secs, std::function<void()> fn) override {
    auto* heap = new std::function<void()>(std::move(fn));
    // Runs the function once on the main loop. The delay is rounded to whole milliseconds, so
    // 0.0334 s becomes 33 ms, and a negative one becomes 0.
    g_timeout_add_full(
        G_PRIORITY_HIGH, static_cast<guint>(std::max(0.0, std::round(secs * 1000))),
        [](gpointer d) -> gboolean {
          (*static_cast<std::function<void()>*>(d))();
          return G_SOURCE_REMOVE;
        },
        heap, [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
  }
};

}  // namespace

// GStreamer's first start in a home scans every plugin to build its registry (seconds on a busy
// machine): it runs beside the window's start rather than before it, and whatever plays waits
// here until it is done (gst_init holds later callers until the first has finished).
namespace {
void gst_ready() { gst_init(nullptr, nullptr); }
}  // namespace

// Created on first use, with other threads waiting until it is done, and kept for the whole run.
GstClock* host_clock() {
  static GstClock* clock = [] {
    gst_ready();
    GstClock* c = gst_system_clock_obtain();
    // The monotonic clock does not jump when the system's date or time is changed.
    g_object_set(c, "clock-type", GST_CLOCK_TYPE_MONOTONIC, nullptr);
    return c;
  }();
  return clock;
}

// Read from the environment once and then fixed, so a movie or engine never changes sinks halfway
// through a run.
bool recording_sinks() {
  static const bool on = [] {
    const char* v = std::getenv("TOBREL_PLAYER_SINKS");
    return v && (std::strcmp(v, "record") == 0 || std::strcmp(v, "record-times") == 0);
  }();
  return on;
}

bool recording_pictures() {
  static const bool on = [] {
    const char* v = std::getenv("TOBREL_PLAYER_SINKS");
    return v && std::strcmp(v, "record") == 0;
  }();
  return on;
}

// Null for a null pointer or for a movie of another class.
std::shared_ptr<FrameStore> movie_frames(vpn::Movie* movie) {
  auto* m = dynamic_cast<GstMovie*>(movie);
  return m ? m->frames() : nullptr;
}

std::unique_ptr<vpn::Movie> open_gst_movie(const std::string& path) {
  gst_ready();
  return std::make_unique<GstMovie>(path, 0);
}
std::unique_ptr<vpn::Movie> open_gst_tile_movie(const std::string& path) {
  gst_ready();
  return std::make_unique<GstMovie>(path, k_tile_picture_height);
}
std::unique_ptr<vpn::AudioEngine> make_gst_audio_engine() {
  gst_ready();
  return std::make_unique<GstAudioEngine>();
}

void install_player_platform() {
  static GstPlayerPlatform platform;
  // Nothing waits for this thread directly: host_clock and the functions that open movies and
  // engines call gst_ready themselves.
  std::thread(gst_ready).detach();
  vpn::install_platform(&platform);
  playback::install_main_window_lookup([] {
    // Widgets are measured on the main thread, whichever thread asks.
    auto measured = playback::on_main_thread<std::optional<playback::MainWindow>>([] {
      std::optional<playback::MainWindow> w;
      if (!main_window() || !content_overlay()) return w;
      // The content area is the overlay the web view fills, in points.
      GtkAllocation a;
      gtk_widget_get_allocation(content_overlay(), &a);
      w = playback::MainWindow{main_window(), static_cast<double>(a.width), static_cast<double>(a.height),
                               static_cast<double>(gtk_widget_get_scale_factor(content_overlay()))};
      return w;
    });
    // The outer value tells whether the call went through, the inner one whether there is a
    // window; the caller sees no window in both cases.
    return measured ? *measured : std::nullopt;
  });
}

namespace player_records {
// Returns a copy made under the lock, so it can be read while playback goes on adding records.
std::vector<Picture> pictures() {
  std::lock_guard lock(g_records_mutex);
  return g_pictures;
}
std::vector<Sound> sounds() {
  std::lock_guard lock(g_records_mutex);
  return g_sounds;
}
void clear() {
  std::lock_guard lock(g_records_mutex);
  g_pictures.clear();
  g_sounds.clear();
}
}  // namespace player_records

}  // namespace tobrel::shell
