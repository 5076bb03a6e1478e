#include "estudio/video/gl_frame_upload.hpp"

#include <epoxy/gl.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "common/log.hpp"

namespace ov {
namespace {

// Idle textures kept for the next frames: a picture holds one, the renderer the one drawn last, and a
// crossfade shows two decks; more than this are deleted.
constexpr std::size_t kKeepIdle = 6;

struct Texture {
  GLuint id = 0;
  int width = 0;
  int height = 0;
  bool smooth = false;  // sampled linearly (drawn at another size) rather than texel for texel
};

struct Uploader {
  GdkGLContext* context = nullptr;  // strong, for the life of the process
  bool unusable = false;
  int made = 0;
  int sized = 0;  // storage (re)allocations
  // Textures no GdkTexture holds any more. Filled by the textures' release, which may run in the middle
  // of a render (the renderer dropping its last frame): no GL call may be made there, so the textures
  // wait here for the next upload.
  std::mutex mutex;
  std::vector<Texture> idle;
  // Our textures alive now, by the GdkTexture that holds each.
  std::unordered_map<const GdkTexture*, Texture*> shown;
};

Uploader& uploader() {
  static auto* u = new Uploader;  // outlives every texture, whenever the last one goes
  return *u;
}

// GTK's GL renderer draws the window unless another one is asked for by name.
bool gl_renderer_chosen() {
  const char* r = g_getenv("GSK_RENDERER");
  return r == nullptr || *r == '\0' || g_str_equal(r, "gl") || g_str_equal(r, "ngl") || g_str_equal(r, "opengl");
}

bool ready(Uploader& u) {
  if (u.context != nullptr) return true;
  if (u.unusable) return false;
  u.unusable = true;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !gl_renderer_chosen()) return false;
  GError* err = nullptr;
  GdkGLContext* context = gdk_display_create_gl_context(display, &err);
  if (context != nullptr && gdk_gl_context_realize(context, &err) && !gdk_gl_context_get_use_es(context)) {
    u.context = context;
    u.unusable = false;
    return true;
  }
  log().info("Vídeo: sin contexto GL propio ({}); las imágenes se entregan en memoria",
             err != nullptr ? err->message : "OpenGL ES");
  if (err != nullptr) g_error_free(err);
  if (context != nullptr) g_object_unref(context);
  return false;
}

void release_texture(gpointer data) {
  auto* t = static_cast<Texture*>(data);
  Uploader& u = uploader();
  {
    std::lock_guard lock(u.mutex);
    u.idle.push_back(*t);
    for (auto it = u.shown.begin(); it != u.shown.end(); ++it) {
      if (it->second == t) {
        u.shown.erase(it);
        break;
      }
    }
  }
  delete t;
}

// Makes a context of the display current for GL calls on our textures; gives back the one to restore
// (null: ours was made current and none is to be restored, or the current one was used).
// Any context of the display shares its textures with ours: the one current (the renderer's, left current
// after its last draw) is used as it is. Making another context current would make the driver set up the
// window's buffers again at the renderer's next draw: an allocation and a clear of the whole window.
struct Entered {
  GdkGLContext* previous = nullptr;  // strong; to be made current again
  bool switched = false;
};
Entered enter(Uploader& u) {
  Entered e;
  GdkGLContext* current = gdk_gl_context_get_current();
  e.switched = current == nullptr || gdk_draw_context_get_display(GDK_DRAW_CONTEXT(current)) !=
                                         gdk_draw_context_get_display(GDK_DRAW_CONTEXT(u.context));
  if (e.switched) {
    if (current != nullptr) e.previous = GDK_GL_CONTEXT(g_object_ref(current));
    gdk_gl_context_make_current(u.context);
  }
  return e;
}

void leave(Uploader& /*u*/, const Entered& e) {
  if (!e.switched) return;
  // The renderer reads the textures from its own context.
  glFlush();
  if (e.previous != nullptr) {
    gdk_gl_context_make_current(e.previous);
    g_object_unref(e.previous);
  } else {
    gdk_gl_context_clear_current();
  }
}

// The context is current. An idle texture of this size if there is one, else any idle one, else a new
// one; bound. `sized` tells whether its storage is of this size already.
Texture take_texture(Uploader& u, int width, int height, bool& sized) {
  std::vector<Texture> surplus;
  Texture t;
  {
    std::lock_guard lock(u.mutex);
    auto it = std::find_if(u.idle.begin(), u.idle.end(),
                           [&](const Texture& x) { return x.width == width && x.height == height; });
    if (it == u.idle.end() && !u.idle.empty()) it = u.idle.begin();
    if (it != u.idle.end()) {
      t = *it;
      u.idle.erase(it);
    }
    while (u.idle.size() > kKeepIdle) {
      surplus.push_back(u.idle.front());
      u.idle.erase(u.idle.begin());
    }
  }
  for (const Texture& s : surplus) {
    glDeleteTextures(1, &s.id);
    --u.made;
  }
  if (t.id == 0) {
    glGenTextures(1, &t.id);
    ++u.made;
  }
  glBindTexture(GL_TEXTURE_2D, t.id);
  sized = t.width == width && t.height == height;
  if (!sized) {
    // No mipmaps. The frame is made at the size it is drawn at, so the renderer samples it pixel for
    // pixel and the nearest texel is the exact one (a linear filter costs the software rasteriser
    // several times as much for the same picture).
    t.smooth = false;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    t.width = width;
    t.height = height;
    ++u.sized;
  }
  return t;
}

}  // namespace

GdkTexture* upload_frame_texture(const std::uint8_t* data, int width, int height, std::size_t stride) {
  Uploader& u = uploader();
  if (data == nullptr || width <= 0 || height <= 0 || stride % 4 != 0 || stride < static_cast<std::size_t>(width) * 4 ||
      !ready(u)) {
    return nullptr;
  }
  const Entered current = enter(u);
  // The renderer keeps its own account of the GL state: whatever this changes is put back.
  GLint bound = 0;
  GLint unpack_buffer = 0;
  GLint alignment = 4;
  GLint row_length = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpack_buffer);
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
  glGetIntegerv(GL_UNPACK_ROW_LENGTH, &row_length);
  if (unpack_buffer != 0) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  bool sized = false;
  const Texture t = take_texture(u, width, height, sized);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(stride / 4));
  if (sized) {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, data);
  } else {
    // Storage made with the frame in it: made empty, the driver would clear it first, at many times the
    // cost of the copy. Unsized RGBA with BGRA rows lets the driver keep the frame's own layout (a sized
    // internal format makes it convert every pixel).
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, data);
  }
  glPixelStorei(GL_UNPACK_ROW_LENGTH, row_length);
  glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
  if (unpack_buffer != 0) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(unpack_buffer));
  leave(u, current);
  auto* held = new Texture(t);
  GdkTexture* texture = gdk_gl_texture_new(u.context, t.id, width, height, release_texture, held);
  std::lock_guard lock(u.mutex);
  u.shown[texture] = held;
  return texture;
}

void set_frame_texture_smooth(GdkTexture* texture, bool smooth) {
  Uploader& u = uploader();
  if (u.context == nullptr) return;
  GLuint id = 0;
  {
    std::lock_guard lock(u.mutex);
    const auto it = u.shown.find(texture);
    if (it == u.shown.end() || it->second->smooth == smooth) return;
    it->second->smooth = smooth;
    id = it->second->id;
  }
  const Entered current = enter(u);
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  glBindTexture(GL_TEXTURE_2D, id);
  const GLint filter = smooth ? GL_LINEAR : GL_NEAREST;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
  leave(u, current);
}

void draw_software_gl_unthreaded() { g_setenv("LP_NUM_THREADS", "0", FALSE); }

FrameTextureCounts frame_texture_counts() {
  Uploader& u = uploader();
  std::lock_guard lock(u.mutex);
  return FrameTextureCounts{u.made, static_cast<int>(u.idle.size()), u.sized};
}

}  // namespace ov
