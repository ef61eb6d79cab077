// Package paths as Windows compares them, and their parts: what the
// planner and the base searches match files by.
#pragma once

#include <string>

namespace delta {

// `path` with letter case ignored, by the same upper-casing that orders
// the listing: two paths that Windows takes for one fold to the same text.
std::wstring FoldCase(const std::wstring& path);

// The folder that holds `path` (".\a" for ".\a\b"); empty for the root.
std::wstring ParentOf(const std::wstring& path);

// The last component of `path` ("b" for ".\a\b").
std::wstring NameOf(const std::wstring& path);

}  // namespace delta
