/*
 * Checks which paths the program may touch on behalf of a caller: a path is resolved to its
 * canonical form and must then lie in the library or in one of a few data folders. The first test
 * covers the plain comparison of components, the next two the resolving with its error texts, and
 * the last the added demand for a regular file. Tests that touch the disk build their own tree
 * under a temporary home, which has to exist before any root is asked for.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/paths.h"
#include "output/allowed_paths.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;
using namespace lv;

TEST(PathWithin, ComparesWholeComponents) {
  struct Case {
    const char* path;
    const char* root;
    bool within;
  };
  // "/a/LumivaneOld/x.png" begins with the characters of "/a/Lumivane" but its second component
  // differs, so a plain prefix test would wrongly accept it. A slash at the end of the root
  // changes nothing.
  const Case cases[] = {
      {"/a/Lumivane", "/a/Lumivane", true},
      {"/a/Lumivane/x.png", "/a/Lumivane", true},
      {"/a/LumivaneOld/x.png", "/a/Lumivane", false},
      {"/a", "/a/Lumivane", false},
      {"/a/Lumivane/x", "/a/Lumivane/", true},
      {"/b/Lumivane/x", "/a/Lumivane", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(output::path_within(c.path, c.root), c.within) << c.path << " in " << c.root;
}

TEST(EnsureAllowedPath, Table) {
  test::TempHome home;
  const fs::path lib = output::library_root();
  ASSERT_EQ(lib, home.root() / "Pictures" / "Lumivane");
  test::write_file(lib / "Images" / "2027-01" / "a.png", "png");
  test::write_file(home.root() / "Pictures" / "LumivaneOld" / "b.png", "png");
  test::write_file(paths::thumbnails_dir() / "t.jpg", "jpg");
  test::write_file(paths::db_dir() / "index.db", "db");
  test::write_file(paths::webview_data_dir() / "ls.db", "ls");
  test::write_file(paths::capture_temp_dir() / "snap.png", "png");
  test::write_file(home.root() / "outside" / "secret.txt", "s");
  // Two links that cross a border: the first lies in the library but leads out and is refused, the
  // second leads from one permitted folder to another and is accepted as its target.
  fs::create_symlink(home.root() / "outside" / "secret.txt", lib / "link-out.txt");
  fs::create_symlink(lib / "Images" / "2027-01" / "a.png", paths::thumbnails_dir() / "link-in.png");

  struct Case {
    std::string path;
    std::string error;  // empty: allowed
    fs::path canonical;
  };
  const std::string a = (lib / "Images" / "2027-01" / "a.png").string();
  // The NUL case is built with an explicit length of 3, as a plain literal would end at once and
  // leave the valid path a. Paths with ".." are judged by where they end: back in the library is
  // allowed, out of it is not.
  const Case cases[] = {
      {lib.string(), "", lib},
      {a, "", a},
      {(lib / "Images" / ".." / "Images" / "2027-01" / "a.png").string(), "", a},
      {(paths::thumbnails_dir() / "t.jpg").string(), "", paths::thumbnails_dir() / "t.jpg"},
      {(paths::thumbnails_dir() / "link-in.png").string(), "", a},
      {(paths::capture_temp_dir() / "snap.png").string(), "", paths::capture_temp_dir() / "snap.png"},
      {(home.root() / "Pictures" / "LumivaneOld" / "b.png").string(), "path not allowed", {}},
      {(lib / "link-out.txt").string(), "path not allowed", {}},
      {(lib / ".." / ".." / "outside" / "secret.txt").string(), "path not allowed", {}},
      {(paths::db_dir() / "index.db").string(), "path not allowed", {}},
      {paths::db_dir().string(), "path not allowed", {}},
      {(paths::webview_data_dir() / "ls.db").string(), "path not allowed", {}},
      // The data folder itself holds the database: never as a whole.
      {paths::app_data_dir().string(), "path not allowed", {}},
      {"Pictures/Lumivane", "path not allowed", {}},
      {a + std::string("\0/x", 3), "path contains a NUL character", {}},
      {"", "path not allowed", {}},
      {(lib / "missing.png").string(), "path resolve: No such file or directory", {}},
  };
  for (const auto& c : cases) {
    auto r = output::ensure_allowed_path(c.path);
    if (c.error.empty()) {
      // ASSERT rather than EXPECT, because the next line dereferences the result.
      ASSERT_TRUE(r) << c.path << ": " << r.error();
      EXPECT_EQ(*r, c.canonical) << c.path;
    } else {
      EXPECT_FALSE(r) << c.path;
      EXPECT_EQ(r.error(), c.error) << c.path;
    }
  }
}

TEST(EnsureAllowedPath, MissingLibraryRootLeavesTheDataRoot) {
  test::TempHome home;
  test::write_file(paths::archive_dir() / "x.png", "png");
  // Asking for the library root does not create it, so here one of the roots cannot be resolved.
  // That must not fail the check for the others.
  ASSERT_FALSE(fs::exists(output::library_root()));
  EXPECT_TRUE(output::ensure_allowed_path((paths::archive_dir() / "x.png").string()));
  // This creates Pictures but no Lumivane in it: a missing root must not widen to its parent.
  test::write_file(home.root() / "Pictures" / "y.png", "png");
  EXPECT_EQ(output::ensure_allowed_path((home.root() / "Pictures" / "y.png").string()).error(),
            "path not allowed");
}

TEST(EnsureAllowedFile, OnlyRegularFilesInsideTheRoots) {
  test::TempHome home;
  const fs::path lib = output::library_root();
  const fs::path a = lib / "Images" / "2027-01" / "a.png";
  test::write_file(a, "png");
  fs::create_symlink(a, lib / "link.png");
  // The place is judged before the kind: Pictures is a folder too, but lies outside and gets the
  // shorter error. The root itself passes ensure_allowed_path, yet not this check.
  struct Case {
    fs::path path;
    std::string error;
  } cases[] = {
      {a, ""},
      {lib / "link.png", ""},
      {lib, "path not allowed: not a regular file"},
      {lib / "Images", "path not allowed: not a regular file"},
      {home.root() / "Pictures", "path not allowed"},
  };
  for (const auto& c : cases) {
    auto r = output::ensure_allowed_file(c.path.string());
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.path << ": " << r.error();
      // Both accepted cases give a, since the link is returned as its target.
      EXPECT_EQ(*r, a);
    } else {
      EXPECT_EQ(r.error(), c.error) << c.path;
    }
  }
}
