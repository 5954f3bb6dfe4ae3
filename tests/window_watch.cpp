// window_watch: tells which top-level windows appear and go on an X display,
// for the tests that run the real programs under an X server. A short-lived
// window can come and go between two looks at the window tree; watching the
// server's notices instead misses none.
//
// It connects to $DISPLAY, prints "ready" once it watches, then one line per
// notice about a child of the root window, in the order the server sent them:
//   map WINDOW TITLE      the window became visible; TITLE as it was then
//   hints WINDOW FLAGS FUNCTIONS DECORATIONS
//                         right after its map: its _MOTIF_WM_HINTS as then
//                         (numbers), or "hints WINDOW none"
//   unmap WINDOW          it was hidden
//   destroy WINDOW        it is gone
// WINDOW is the window's id in hex. When its standard input ends it makes a
// round trip to the server, prints what came before that, and exits 0; it
// exits 1 when the display cannot be reached.
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// xcb hands out replies and events that the caller frees with free().
struct FreeDeleter {
  void operator()(void* pointer) const { std::free(pointer); }
};
template <class T>
using XcbPtr = std::unique_ptr<T, FreeDeleter>;

xcb_atom_t Atom(xcb_connection_t* connection, const std::string& name) {
  xcb_intern_atom_cookie_t cookie = xcb_intern_atom(
      connection, 0, static_cast<std::uint16_t>(name.size()), name.c_str());
  XcbPtr<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(connection, cookie, nullptr));
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// The window's title: _NET_WM_NAME (UTF-8) when set, else WM_NAME; "" when
// it has neither or is gone already.
std::string Title(xcb_connection_t* connection, xcb_window_t window,
                  xcb_atom_t netWmName, xcb_atom_t utf8String) {
  struct Source {
    xcb_atom_t property;
    xcb_atom_t type;
  };
  const Source sources[] = {{netWmName, utf8String},
                            {XCB_ATOM_WM_NAME, XCB_ATOM_STRING}};
  for (const Source& source : sources) {
    xcb_get_property_cookie_t cookie = xcb_get_property(
        connection, 0, window, source.property, source.type, 0, 1024);
    XcbPtr<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(connection, cookie, nullptr));
    if (!reply) continue;
    int length = xcb_get_property_value_length(reply.get());
    if (length <= 0) continue;
    return std::string(
        static_cast<const char*>(xcb_get_property_value(reply.get())),
        static_cast<std::size_t>(length));
  }
  return std::string();
}

void RoundTrip(xcb_connection_t* connection) {
  XcbPtr<xcb_get_input_focus_reply_t> reply(xcb_get_input_focus_reply(
      connection, xcb_get_input_focus(connection), nullptr));
}

class Watcher {
 public:
  Watcher(xcb_connection_t* connection, xcb_window_t root)
      : connection_(connection),
        root_(root),
        netWmName_(Atom(connection, "_NET_WM_NAME")),
        motifHints_(Atom(connection, "_MOTIF_WM_HINTS")),
        utf8String_(Atom(connection, "UTF8_STRING")) {}

  // Prints every notice already received.
  void Drain() {
    while (XcbPtr<xcb_generic_event_t> event{xcb_poll_for_event(connection_)}) {
      Print(*event);
    }
    std::fflush(stdout);
  }

 private:
  void Print(const xcb_generic_event_t& event) {
    switch (event.response_type & 0x7F) {
      case XCB_MAP_NOTIFY: {
        const auto& map =
            reinterpret_cast<const xcb_map_notify_event_t&>(event);
        if (map.event != root_) return;
        std::printf(
            "map 0x%x %s\n", map.window,
            Title(connection_, map.window, netWmName_, utf8String_).c_str());
        PrintHints(map.window);
        return;
      }
      case XCB_UNMAP_NOTIFY: {
        const auto& unmap =
            reinterpret_cast<const xcb_unmap_notify_event_t&>(event);
        if (unmap.event == root_) std::printf("unmap 0x%x\n", unmap.window);
        return;
      }
      case XCB_DESTROY_NOTIFY: {
        const auto& destroy =
            reinterpret_cast<const xcb_destroy_notify_event_t&>(event);
        if (destroy.event == root_)
          std::printf("destroy 0x%x\n", destroy.window);
        return;
      }
    }
  }

  void PrintHints(xcb_window_t window) {
    XcbPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection_,
        xcb_get_property(connection_, 0, window, motifHints_, XCB_ATOM_ANY, 0,
                         5),
        nullptr));
    if (!reply || reply->format != 32 ||
        xcb_get_property_value_length(reply.get()) < 12) {
      std::printf("hints 0x%x none\n", window);
      return;
    }
    const auto* hints =
        static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    std::printf("hints 0x%x %u %u %u\n", window, hints[0], hints[1], hints[2]);
  }

  xcb_connection_t* connection_;
  xcb_window_t root_;
  xcb_atom_t netWmName_;
  xcb_atom_t motifHints_;
  xcb_atom_t utf8String_;
};

}  // namespace

int main() {
  int screenNumber = 0;
  xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
  if (xcb_connection_has_error(connection)) {
    std::fprintf(stderr, "window_watch: cannot reach the display\n");
    xcb_disconnect(connection);
    return 1;
  }
  xcb_screen_iterator_t screens =
      xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
    xcb_screen_next(&screens);
  }
  xcb_window_t root = screens.data->root;

  const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
  RoundTrip(connection);  // watching from here on
  Watcher watcher(connection, root);
  std::printf("ready\n");
  std::fflush(stdout);

  pollfd sources[2] = {{xcb_get_file_descriptor(connection), POLLIN, 0},
                       {STDIN_FILENO, POLLIN, 0}};
  bool inputOpen = true;
  while (inputOpen) {
    watcher.Drain();
    if (::poll(sources, 2, -1) < 0 && errno != EINTR) break;
    if (xcb_connection_has_error(connection)) break;
    if (sources[1].revents != 0) {
      char buffer[256];
      if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) inputOpen = false;
    }
  }
  RoundTrip(connection);
  watcher.Drain();
  xcb_disconnect(connection);
  return 0;
}
