// The player's view over the web view: a window-less widget laid in the content overlay at the
// player's rectangle, black, clipped, unfocusable and transparent to the mouse. It draws the
// movie's latest frame at the picture frame (aspect kept) and the caption over a half-black veil.
// Outside file drops reach the page over it as over the web view.
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

#include "shell/player_internal.hpp"
#include "shell/shell_internal.hpp"

namespace tobrel::shell {
namespace {

class PlayerOverlay final : public vpn::Overlay {
 public:
  explicit PlayerOverlay(const vpn::Rect& frame) : frame_(frame) {
    build();
  }
  ~PlayerOverlay() override {
    show_movie(nullptr);
    destroy();
  }

  void set_frame(const vpn::Rect& f) override {
    frame_ = f;
    apply_frame();
  }
  vpn::Rect frame() const override { return frame_; }
  void set_hidden(bool hidden) override {
    hidden_ = hidden;
    if (area_) gtk_widget_set_visible(area_, !hidden);
  }
  void set_picture_frame(const vpn::Rect& f) override {
    picture_ = f;
    redraw();
  }
  vpn::Rect picture_frame() const override { return picture_; }
  void show_movie(vpn::Movie* movie) override {
    if (frames_) {
      std::lock_guard lock(frames_->mutex);
      frames_->widget = nullptr;
    }
    frames_ = movie ? movie_frames(movie) : nullptr;
    if (frames_) {
      std::lock_guard lock(frames_->mutex);
      frames_->widget = area_;
    }
    redraw();
  }
  void set_caption(const std::string& text, bool visible) override {
    caption_ = text;
    caption_visible_ = visible;
    redraw();
  }
  double backing_scale() const override { return area_ ? gtk_widget_get_scale_factor(area_) : 1; }
  bool in_window() const override { return area_ && gtk_widget_get_parent(area_); }
  bool rebuild(const vpn::Rect& f) override {
    if (!in_window()) return false;
    auto frames = frames_;
    show_movie(nullptr);
    destroy();
    frame_ = f;
    caption_.clear();
    caption_visible_ = false;
    build();
    if (frames) {
      frames_ = frames;
      std::lock_guard lock(frames_->mutex);
      frames_->widget = area_;
    }
    return true;
  }

 private:
  // The frame turned back to top-left coordinates of the content area: the area's margins and
  // size inside the overlay. Margins cannot be negative, so a frame reaching past the top or left
  // edge (a player scrolled partly out of view) keeps only its visible part in the area, and the
  // drawing is shifted by the part cut off: the picture stays where it was asked to be.
  void apply_frame() {
    if (!area_) return;
    GtkAllocation content;
    gtk_widget_get_allocation(content_overlay(), &content);
    const long left = std::lround(frame_.x), top = std::lround(content.height - (frame_.y + frame_.h));
    const long width = std::lround(frame_.w), height = std::lround(frame_.h);
    cut_x_ = std::max(0L, -left);
    cut_y_ = std::max(0L, -top);
    gtk_widget_set_margin_start(area_, static_cast<int>(std::max(0L, left)));
    gtk_widget_set_margin_top(area_, static_cast<int>(std::max(0L, top)));
    gtk_widget_set_size_request(area_, static_cast<int>(std::max(1L, width - cut_x_)),
                                static_cast<int>(std::max(1L, height - cut_y_)));
    redraw();
  }

  void build() {
    GtkWidget* parent = content_overlay();
    if (!parent) return;
    // A widget without a window of its own: the overlay's pass-through then lets the mouse
    // through to the web view (a drawing area's own window would take it).
    area_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_can_focus(area_, FALSE);
    gtk_widget_set_halign(area_, GTK_ALIGN_START);
    gtk_widget_set_valign(area_, GTK_ALIGN_START);
    g_signal_connect(area_, "draw", G_CALLBACK(&PlayerOverlay::on_draw), this);
    // Drops over the picture go where drops over the page go.
    static const GtkTargetEntry uri_list{const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_dest_set(area_, GtkDestDefaults(0), &uri_list, 1, GDK_ACTION_COPY);
    install_file_drop(area_);
    gtk_overlay_add_overlay(GTK_OVERLAY(parent), area_);
    gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(parent), area_, TRUE);
    apply_frame();
    gtk_widget_set_visible(area_, !hidden_);
  }

  void destroy() {
    if (area_) gtk_widget_destroy(area_);
    area_ = nullptr;
  }

  void redraw() {
    if (area_) gtk_widget_queue_draw(area_);
  }

  static gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer self_ptr) {
    auto* self = static_cast<PlayerOverlay*>(self_ptr);
    cairo_rectangle(cr, 0, 0, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget));
    cairo_clip(cr);
    // Drawn at the whole frame's size, moved by the part that lies past the overlay's edges.
    const double cut_x = static_cast<double>(self->cut_x_), cut_y = static_cast<double>(self->cut_y_);
    const double w = gtk_widget_get_allocated_width(widget) + cut_x, h = gtk_widget_get_allocated_height(widget) + cut_y;
    cairo_translate(cr, -cut_x, -cut_y);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    if (self->frames_) self->draw_picture(cr, h);
    if (self->caption_visible_) self->draw_caption(widget, cr, w, h);
    return TRUE;
  }

  void draw_picture(cairo_t* cr, double h) {
    std::lock_guard lock(frames_->mutex);
    const FrameStore& f = *frames_;
    if (f.width <= 0 || f.height <= 0 || f.bgrx.empty() || picture_.w <= 0 || picture_.h <= 0) return;
    // The picture frame has its origin at the bottom left, as the overlay's frame does.
    const double top = h - (picture_.y + picture_.h);
    const double fit = std::min(picture_.w / f.width, picture_.h / f.height);
    const double dw = f.width * fit, dh = f.height * fit;
    const double dx = picture_.x + (picture_.w - dw) / 2, dy = top + (picture_.h - dh) / 2;
    cairo_surface_t* s = cairo_image_surface_create_for_data(const_cast<unsigned char*>(f.bgrx.data()),
                                                            CAIRO_FORMAT_RGB24, f.width, f.height, f.stride);
    cairo_save(cr);
    cairo_translate(cr, dx, dy);
    cairo_scale(cr, fit, fit);
    cairo_set_source_surface(cr, s, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(s);
  }

  void draw_caption(GtkWidget* widget, cairo_t* cr, double w, double h) {
    cairo_set_source_rgba(cr, 0, 0, 0, 0.5);
    cairo_paint(cr);
    PangoLayout* layout = gtk_widget_create_pango_layout(widget, caption_.c_str());
    PangoFontDescription* font = pango_font_description_from_string("Monospace 9");
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_letter_spacing_new(static_cast<int>(0.9 * PANGO_SCALE)));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
    pango_layout_set_width(layout, static_cast<int>(w * PANGO_SCALE));
    pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    int text_w = 0, text_h = 0;
    pango_layout_get_pixel_size(layout, &text_w, &text_h);
    const double line = std::min<double>(std::ceil(text_h) + 2, h);
    cairo_set_source_rgb(cr, 226 / 255.0, 226 / 255.0, 230 / 255.0);
    cairo_move_to(cr, 0, std::floor((h - line) * 0.5) + 1);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
  }

  vpn::Rect frame_, picture_;
  long cut_x_ = 0, cut_y_ = 0;  // the frame's part past the overlay's left and top edges
  GtkWidget* area_ = nullptr;
  bool hidden_ = false;
  std::shared_ptr<FrameStore> frames_;
  std::string caption_;
  bool caption_visible_ = false;
};

}  // namespace

std::unique_ptr<vpn::Overlay> make_player_overlay(const vpn::Rect& frame) {
  return std::make_unique<PlayerOverlay>(frame);
}

std::optional<vpn::WindowProbe> probe_player_window(GtkWidget* window) {
  if (!window) return std::nullopt;
  vpn::WindowProbe probe;
  int x = 0, y = 0, w = 0, h = 0;
  gtk_window_get_position(GTK_WINDOW(window), &x, &y);
  gtk_window_get_size(GTK_WINDOW(window), &w, &h);
  probe.frame = {static_cast<double>(x), static_cast<double>(y), static_cast<double>(w), static_cast<double>(h)};
  probe.backing_scale = gtk_widget_get_scale_factor(window);
  GtkWidget* content = content_overlay();
  if (!content) return probe;
  GtkAllocation a;
  gtk_widget_get_allocation(content, &a);
  // Frames turned to the bottom-left origin the player's rectangles use.
  probe.content_frame = vpn::Rect{static_cast<double>(a.x), static_cast<double>(h - a.y - a.height),
                                  static_cast<double>(a.width), static_cast<double>(a.height)};
  probe.content_class = G_OBJECT_TYPE_NAME(content);
  GList* children = gtk_container_get_children(GTK_CONTAINER(content));
  for (GList* c = children; c; c = c->next) {
    GtkWidget* child = GTK_WIDGET(c->data);
    GtkAllocation ca;
    gtk_widget_get_allocation(child, &ca);
    probe.subviews.push_back({G_OBJECT_TYPE_NAME(child),
                              {static_cast<double>(ca.x), static_cast<double>(a.height - ca.y - ca.height),
                               static_cast<double>(ca.width), static_cast<double>(ca.height)}});
  }
  g_list_free(children);
  return probe;
}

}  // namespace tobrel::shell
