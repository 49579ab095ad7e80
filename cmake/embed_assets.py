#!/usr/bin/env python3
"""Turns the built page (a folder) into an assembly file that embeds every file with
.incbin and a C++ table that maps each URL path to its bytes and MIME type."""
import os
import sys

MIME = {
    ".html": "text/html", ".js": "text/javascript", ".mjs": "text/javascript",
    ".css": "text/css", ".json": "application/json", ".svg": "image/svg+xml",
    ".png": "image/png", ".jpg": "image/jpeg", ".jpeg": "image/jpeg", ".gif": "image/gif",
    ".webp": "image/webp", ".ico": "image/x-icon", ".woff": "font/woff", ".woff2": "font/woff2",
    ".ttf": "font/ttf", ".mp3": "audio/mpeg", ".wav": "audio/wav", ".txt": "text/plain",
    ".wasm": "application/wasm", ".map": "application/json",
}


def main():
    src, out_s, out_cpp = sys.argv[1], sys.argv[2], sys.argv[3]
    files = []
    for root, _, names in os.walk(src):
        for n in sorted(names):
            full = os.path.join(root, n)
            rel = "/" + os.path.relpath(full, src).replace(os.sep, "/")
            files.append((rel, os.path.abspath(full)))
    files.sort()
    s = ['.section .rodata.lv_assets,"a"']
    for i, (_, full) in enumerate(files):
        esc = full.replace("\\", "\\\\").replace('"', '\\"')
        s += [f".balign 16", f"lv_asset_{i}_begin:", f'.incbin "{esc}"', f"lv_asset_{i}_end:",
              ".byte 0", f".global lv_asset_{i}_begin", f".global lv_asset_{i}_end"]
    s.append('.section .note.GNU-stack,"",@progbits')
    cpp = ['#include "assets/assets.h"', "", "extern \"C\" {"]
    for i in range(len(files)):
        cpp.append(f"extern const unsigned char lv_asset_{i}_begin[];")
        cpp.append(f"extern const unsigned char lv_asset_{i}_end[];")
    cpp += ["}", "", "namespace lv::assets {", "const std::vector<Asset>& all() {",
            "  static const std::vector<Asset> table = {"]
    for i, (rel, _) in enumerate(files):
        mime = MIME.get(os.path.splitext(rel)[1].lower(), "application/octet-stream")
        cpp.append(f'    {{"{rel}", "{mime}", lv_asset_{i}_begin, '
                   f"static_cast<std::size_t>(lv_asset_{i}_end - lv_asset_{i}_begin)}},")
    cpp += ["  };", "  return table;", "}", "}  // namespace lv::assets", ""]
    for path, text in ((out_s, "\n".join(s) + "\n"), (out_cpp, "\n".join(cpp))):
        old = open(path).read() if os.path.exists(path) else None
        if old != text:
            with open(path, "w") as f:
                f.write(text)


if __name__ == "__main__":
    main()
