// A foreign X client for the desktop tests: one window of a solid colour with a title, at a
// given place. Prints the window id once the window is mapped and exposed, and stays until
// its standard input closes.
//   snapshot_test_client X Y W H RRGGBB TITLE OVERRIDE(0|1)
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc != 8) return 2;
  int x = std::atoi(argv[1]), y = std::atoi(argv[2]), w = std::atoi(argv[3]), h = std::atoi(argv[4]);
  auto colour = std::uint32_t(std::strtoul(argv[5], nullptr, 16));
  std::string title = argv[6];
  bool override_redirect = std::string(argv[7]) == "1";
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return 3;
  xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_window_t win = xcb_generate_id(c);
  std::uint32_t values[] = {colour, std::uint32_t(override_redirect), XCB_EVENT_MASK_EXPOSURE};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, win, s->root, std::int16_t(x), std::int16_t(y),
                    std::uint16_t(w), std::uint16_t(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  auto intern = [&](const char* name) {
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    xcb_atom_t a = r ? r->atom : 0;
    std::free(r);
    return a;
  };
  xcb_atom_t net_name = intern("_NET_WM_NAME"), utf8 = intern("UTF8_STRING");
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, net_name, utf8, 8, std::uint32_t(title.size()), title.data());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      std::uint32_t(title.size()), title.data());
  // A 16 x 16 icon of the window's colour.
  std::uint32_t icon[2 + 256];
  icon[0] = icon[1] = 16;
  for (int i = 0; i < 256; ++i) icon[2 + i] = 0xff000000u | colour;
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, intern("_NET_WM_ICON"), XCB_ATOM_CARDINAL, 32, 258, icon);
  // Ask the window manager for the exact position.
  std::uint32_t hints[18] = {};
  hints[0] = 1 | 2 | 4 | 8;  // USPosition | USSize | PPosition | PSize
  hints[1] = std::uint32_t(x);
  hints[2] = std::uint32_t(y);
  hints[3] = std::uint32_t(w);
  hints[4] = std::uint32_t(h);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
  xcb_map_window(c, win);
  xcb_flush(c);
  while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
    bool exposed = (e->response_type & 0x7f) == XCB_EXPOSE;
    std::free(e);
    if (exposed) break;
  }
  std::printf("%u\n", win);
  std::fflush(stdout);
  char buf[16];
  while (::read(0, buf, sizeof buf) > 0) {
  }
  xcb_disconnect(c);
  return 0;
}
