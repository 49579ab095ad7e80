#pragma once
// Package identity and store updates. Linux builds are never store packages, so the layer
// only answers "not packaged"; the callers run their plain-executable paths.
namespace lv::platform {

// False: no package identity, no startup task, no store.
inline bool is_packaged_build() { return false; }

}  // namespace lv::platform
