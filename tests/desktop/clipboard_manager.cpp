// A plain X client for desktop tests: a clipboard manager that keeps the clipboard only when
// its owner hands it over (the SAVE_TARGETS request of the freedesktop clipboard manager
// protocol), never by watching it change, so whatever outlives its owner was handed over.
// It then owns the clipboard and serves what it keeps. It makes the file argv[1], empty, once
// it is the manager, and after each hand-over writes there the targets it keeps, one
// "name size" a line.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

Display* d;
Window me;
Atom clipboard, manager, save_targets, targets_atom, incr, multiple, timestamp, delete_atom, prop;
std::map<Atom, std::vector<unsigned char>> kept;

std::string name_of(Atom a) {
  char* n = XGetAtomName(d, a);
  std::string s = n ? n : "?";
  if (n) XFree(n);
  return s;
}

// Reads and deletes the property on our window, following an INCR transfer to its end.
// The answer to request `r`, naming `property` (None: refused).
XSelectionEvent notify_of(const XSelectionRequestEvent& r, Atom property) {
  XSelectionEvent e{};
  e.type = SelectionNotify;
  e.requestor = r.requestor;
  e.selection = r.selection;
  e.target = r.target;
  e.property = property;
  e.time = r.time;
  return e;
}

bool take_property(Atom property, std::vector<unsigned char>& out, Atom* type_out) {
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, me, property, 0, 0x7fffffff, True, AnyPropertyType, &type, &format, &n, &after, &data) !=
      Success)
    return false;
  if (type_out) *type_out = type;
  if (type != incr) {
    const unsigned long bytes = n * (format == 32 ? sizeof(long) : format / 8);
    out.assign(data, data + bytes);
    if (data) XFree(data);
    return type != None;
  }
  if (data) XFree(data);
  out.clear();
  for (;;) {
    XEvent e;
    do XWindowEvent(d, me, PropertyChangeMask, &e);
    while (e.xproperty.atom != property || e.xproperty.state != PropertyNewValue);
    if (XGetWindowProperty(d, me, property, 0, 0x7fffffff, True, AnyPropertyType, &type, &format, &n, &after, &data) !=
        Success)
      return false;
    if (type_out) *type_out = type;
    const unsigned long bytes = n * (format == 32 ? sizeof(long) : format / 8);
    if (bytes == 0) {
      if (data) XFree(data);
      return true;
    }
    out.insert(out.end(), data, data + bytes);
    if (data) XFree(data);
  }
}

// Asks the clipboard's owner for one target; false when it refuses.
bool convert(Atom target, std::vector<unsigned char>& out, Atom* type) {
  XConvertSelection(d, clipboard, target, prop, me, CurrentTime);
  XEvent e;
  for (;;) {
    XNextEvent(d, &e);
    if (e.type == SelectionNotify && e.xselection.selection == clipboard && e.xselection.target == target) break;
  }
  if (e.xselection.property == None) return false;
  return take_property(prop, out, type);
}

void save(const XSelectionRequestEvent& r, const char* record) {
  // The targets to keep: those the owner names on its window, else all it offers.
  std::vector<Atom> wanted;
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  if (r.property != None &&
      XGetWindowProperty(d, r.requestor, r.property, 0, 0x7fffffff, False, XA_ATOM, &type, &format, &n, &after, &data) ==
          Success &&
      type == XA_ATOM && n > 0) {
    const Atom* a = reinterpret_cast<const Atom*>(data);
    wanted.assign(a, a + n);
  } else {
    std::vector<unsigned char> list;
    Atom t;
    if (convert(targets_atom, list, &t)) {
      const Atom* a = reinterpret_cast<const Atom*>(list.data());
      wanted.assign(a, a + list.size() / sizeof(Atom));
    }
  }
  if (data) XFree(data);
  kept.clear();
  for (Atom t : wanted) {
    if (t == targets_atom || t == multiple || t == timestamp || t == save_targets || t == delete_atom) continue;
    std::vector<unsigned char> bytes;
    Atom got;
    if (convert(t, bytes, &got)) kept[t] = std::move(bytes);
  }
  XSetSelectionOwner(d, clipboard, me, CurrentTime);
  if (FILE* f = std::fopen((std::string(record) + ".tmp").c_str(), "w")) {
    for (const auto& [t, bytes] : kept) std::fprintf(f, "%s %zu\n", name_of(t).c_str(), bytes.size());
    std::fclose(f);
    std::rename((std::string(record) + ".tmp").c_str(), record);
  }
  XSelectionEvent reply = notify_of(r, r.property);
  if (r.property != None) XChangeProperty(d, r.requestor, r.property, XInternAtom(d, "NULL", False), 32, PropModeReplace, nullptr, 0);
  XSendEvent(d, r.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
  XFlush(d);
}

void serve(const XSelectionRequestEvent& r) {
  XSelectionEvent reply = notify_of(r, None);
  const Atom into = r.property == None ? r.target : r.property;
  if (r.target == targets_atom) {
    std::vector<Atom> list{targets_atom};
    for (const auto& kv : kept) list.push_back(kv.first);
    XChangeProperty(d, r.requestor, into, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(list.data()), int(list.size()));
    reply.property = into;
  } else if (auto it = kept.find(r.target);
             it != kept.end() && it->second.size() < static_cast<std::size_t>(XMaxRequestSize(d)) * 4 - 1024) {
    XChangeProperty(d, r.requestor, into, r.target, 8, PropModeReplace, it->second.data(), int(it->second.size()));
    reply.property = into;
  }
  XSendEvent(d, r.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
  XFlush(d);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: lv_clipboard_manager <record-file>\n");
    return 2;
  }
  d = XOpenDisplay(nullptr);
  if (!d) return 1;
  me = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(d, me, PropertyChangeMask);
  clipboard = XInternAtom(d, "CLIPBOARD", False);
  manager = XInternAtom(d, "CLIPBOARD_MANAGER", False);
  save_targets = XInternAtom(d, "SAVE_TARGETS", False);
  targets_atom = XInternAtom(d, "TARGETS", False);
  incr = XInternAtom(d, "INCR", False);
  multiple = XInternAtom(d, "MULTIPLE", False);
  timestamp = XInternAtom(d, "TIMESTAMP", False);
  delete_atom = XInternAtom(d, "DELETE", False);
  prop = XInternAtom(d, "LV_CLIPBOARD_MANAGER", False);
  XSetSelectionOwner(d, manager, me, CurrentTime);
  if (XGetSelectionOwner(d, manager) != me) {
    std::fprintf(stderr, "lv_clipboard_manager: another clipboard manager runs\n");
    return 1;
  }
  XFlush(d);
  if (FILE* f = std::fopen(argv[1], "w")) std::fclose(f);
  for (;;) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type != SelectionRequest) continue;
    const auto& r = e.xselectionrequest;
    if (r.selection == manager && r.target == save_targets) save(r, argv[1]);
    else if (r.selection == clipboard) serve(r);
    else {
      XSelectionEvent no = notify_of(r, None);
      XSendEvent(d, r.requestor, False, 0, reinterpret_cast<XEvent*>(&no));
      XFlush(d);
    }
  }
}
